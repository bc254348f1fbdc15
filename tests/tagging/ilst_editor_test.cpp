#include "tagging/ilst_editor.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/run_control.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"
#include "tagging/top_level.h"

namespace corvel {
namespace {

namespace mp4 = test::mp4;
using IlstEditor::Atom;
using IlstEditor::Layout;
using test::TempDir;

std::string str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A list box of exactly `length` bytes (at least 8; 9 to 31 can't be made of one text item).
Bytes ilstOfLength(size_t length) {
    if (length == 8) return IlstEditor::ilstBox({});
    return IlstEditor::ilstBox({IlstEditor::text("\u00A9nam", std::string(length - 32, 'n'))});
}

// An index box whose list holds `items` (raw item boxes), or with no "udta" at all.
std::string moovWith(const std::optional<std::vector<std::string>>& items) {
    std::string payload = mp4::box("mvhd", std::string(100, '\0'));
    if (items) payload += mp4::udtaMetaIlst(*items);
    return mp4::box("moov", payload);
}

std::string ftyp() { return mp4::box("ftyp", "isom" + mp4::be32(512) + "isomiso2"); }
std::string mdat(size_t size = 64) { return mp4::box("mdat", std::string(size - 8, 'M')); }
std::string freeBox(size_t size) { return mp4::box("free", std::string(size - 8, '\0')); }

const std::vector<std::string> kOldItems{mp4::textItem("\u00A9nam", std::string(200, 'o'))};

std::filesystem::path writeBoxes(const TempDir& dir, const std::vector<std::string>& boxes, const char* name = "f.mp4") {
    std::string all;
    for (const auto& b : boxes) all += b;
    const auto path = dir / name;
    test::writeFile(path, all);
    return path;
}

// The whole file's bytes outside the edited range must not move.
void expectSameBytes(const std::string& before, const std::string& after, size_t from, size_t length) {
    ASSERT_GE(after.size(), from + length);
    EXPECT_TRUE(before.compare(from, length, after, from, length) == 0) << "bytes at " << from << " changed";
}

TEST(IlstEditorItems, ByteLayouts) {
    const Atom title = IlstEditor::text("\u00A9nam", "A");
    EXPECT_EQ(title.name, "\u00A9nam");
    EXPECT_EQ(str(title.bytes), mp4::be32(25) + "\xA9nam" + mp4::be32(17) + "data" + mp4::be32(1) + mp4::be32(0) + "A");

    const Atom stik = IlstEditor::integer("stik", 10, 1);
    EXPECT_EQ(str(stik.bytes), mp4::be32(25) + "stik" + mp4::be32(17) + "data" + mp4::be32(21) + mp4::be32(0) + "\x0A");
    EXPECT_EQ(str(IlstEditor::integer("tvsn", -2, 2).bytes).substr(24), "\xFF\xFE");
    EXPECT_EQ(str(IlstEditor::integer("tvsn", -1, 10).bytes).substr(24), std::string(10, '\xFF'));
    EXPECT_EQ(str(IlstEditor::integer("tvsn", 258, 10).bytes).substr(24), std::string(8, '\0') + "\x01\x02");

    const Atom extc = IlstEditor::freeform("iTunEXTC", "mpaa|R|400|");
    EXPECT_EQ(extc.name, "----");
    EXPECT_EQ(extc.bytes.size(), 8u + 28 + (12 + 8) + (16 + 11));
    EXPECT_EQ(str(extc.bytes), mp4::be32(8 + 28 + 20 + 27) + "----" + mp4::be32(28) + "mean" + mp4::be32(0) +
                                   "com.apple.iTunes" + mp4::be32(20) + "name" + mp4::be32(0) + "iTunEXTC" +
                                   mp4::be32(27) + "data" + mp4::be32(1) + mp4::be32(0) + "mpaa|R|400|");

    const Atom cover = IlstEditor::covers({{bytes("JPG"), false}, {bytes("PNG!"), true}});
    EXPECT_EQ(str(cover.bytes), mp4::be32(8 + 19 + 20) + "covr" + mp4::be32(19) + "data" + mp4::be32(13) +
                                    mp4::be32(0) + "JPG" + mp4::be32(20) + "data" + mp4::be32(14) + mp4::be32(0) +
                                    "PNG!");
    EXPECT_EQ(str(IlstEditor::covers({}).bytes), mp4::be32(8) + "covr");
    EXPECT_EQ(str(IlstEditor::ilstBox({})), mp4::be32(8) + "ilst");
}

TEST(IlstEditorItems, TextValue) {
    struct Case {
        Atom atom;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {IlstEditor::text("\u00A9nam", "Caf\u00E9"), "Caf\u00E9"},
        {IlstEditor::text("\u00A9nam", ""), ""},
        {IlstEditor::freeform("iTunEXTC", "us-tv|TV-MA|600|"), "us-tv|TV-MA|600|"},
        {IlstEditor::text("\u00A9nam", "bad \xFF byte"), "bad \uFFFD byte"},
        {IlstEditor::integer("stik", 9, 1), std::nullopt},
        {IlstEditor::covers({{bytes("x"), false}}), std::nullopt},
        {{"\u00A9nam", IlstEditor::box("\u00A9nam", IlstEditor::box("free", {}))}, std::nullopt},
        {{"\u00A9nam", IlstEditor::box("\u00A9nam", IlstEditor::box("data", {0, 0, 0, 1}))}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(IlstEditor::textValue(c.atom), c.expected);
}

TEST(IlstEditorItems, ParseGivesTheItemsBack) {
    const std::vector<Atom> atoms{IlstEditor::text("\u00A9nam", "T"), IlstEditor::integer("tves", 3, 4),
                                  IlstEditor::freeform("iTunMOVI", "<plist/>"), IlstEditor::covers({{bytes("p"), true}})};
    EXPECT_EQ(IlstEditor::parse(IlstEditor::ilstBox(atoms)), atoms);
    EXPECT_TRUE(IlstEditor::parse(IlstEditor::ilstBox({})).empty());
    EXPECT_EQ(IlstEditor::personal(), (std::set<std::string>{"apID", "ownr", "purd", "akID"}));
}

TEST(TagRestoreTopLevel, ReadsHeadersStraightFromTheFile) {
    TempDir dir;
    // A last box of size 0 runs to the end of the file.
    auto path = writeBoxes(dir, {ftyp(), mdat(), mp4::be32(0) + "moov" + std::string(40, 'x')});
    auto tops = TagRestore::topLevel(path);
    ASSERT_EQ(tops.size(), 3u);
    EXPECT_EQ(tops[2], (TagRestore::Top{"moov", 24 + 64, 48, 8}));

    // 5 stray bytes at the end are not a box; a 64-bit size has a 16-byte header.
    path = writeBoxes(dir, {ftyp(), mp4::box64("mdat", std::string(20, 'M')), moovWith(std::nullopt), "12345"});
    tops = TagRestore::topLevel(path);
    ASSERT_EQ(tops.size(), 3u);
    EXPECT_EQ(tops[1], (TagRestore::Top{"mdat", 24, 36, 16}));
    EXPECT_EQ(tops[2].type, "moov");

    // A box claiming to reach past the end is recorded and ends the walk.
    path = writeBoxes(dir, {ftyp(), mp4::be32(1000) + "mdat" + std::string(10, 'M'), mdat()});
    tops = TagRestore::topLevel(path);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[1].size, 1000u);
}

TEST(IlstEditorLayout, RefusesShapesItCannotEditInPlace) {
    const std::string moov = moovWith(kOldItems);
    struct Case {
        std::vector<std::string> boxes;
        std::string error;
    };
    const Case cases[] = {
        {{ftyp(), mdat(), moov, moov}, "the file has no single index box (moov)"},
        {{ftyp(), mdat()}, "the file has no single index box (moov)"},
        {{ftyp(), mdat(), mp4::box64("moov", moov.substr(8))}, "the index box uses a 64-bit size"},
        {{ftyp(), moov, freeBox(100)}, "the file has no media data box"},
        {{ftyp(), mdat(), moov, mdat()}, "unusual box order; not edited in place"},
        {{ftyp(), mdat(), moov, mp4::box("uuid", "x")}, "unusual box order; not edited in place"},
        {{freeBox(16), moov, mdat()}, "unusual box order; not edited in place"},
        {{ftyp(), mp4::box("uuid", "x"), moov, mdat()}, "unexpected boxes beside the index; not edited in place"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto path = writeBoxes(dir, c.boxes);
        try {
            IlstEditor::layout(path);
            ADD_FAILURE() << "accepted, expected: " << c.error;
        } catch (const MFError& e) {
            EXPECT_EQ(e.description(), c.error);
        }
        // currentIlst does not find the list some other way.
        EXPECT_THROW(IlstEditor::currentIlst(path), MFError);
    }
}

TEST(IlstEditorLayout, DescribesBothAcceptedShapes) {
    TempDir dir;
    const std::string moov = moovWith(kOldItems);
    auto last = IlstEditor::layout(writeBoxes(dir, {ftyp(), freeBox(8), mdat(100), moov, freeBox(100), mp4::box("skip", "")}));
    EXPECT_EQ(last.kind, Layout::Kind::last);
    EXPECT_EQ(last.moovPos, 24u + 8 + 100);
    EXPECT_EQ(last.moovSize, moov.size());
    EXPECT_EQ(last.trailingFree, 108u);
    EXPECT_EQ(last.total, 24u + 8 + 100 + moov.size() + 108);
    EXPECT_EQ(last.mdatPos, 32u);

    auto front = IlstEditor::layout(writeBoxes(dir, {ftyp(), freeBox(40), moov, freeBox(16), mdat()}));
    EXPECT_EQ(front.kind, Layout::Kind::front);
    EXPECT_EQ(front.gapStart, 24u);
    EXPECT_EQ(front.leadingFree, 40u);
    EXPECT_EQ(front.moovPos, 64u);
    EXPECT_EQ(front.mdatPos, 64u + moov.size() + 16);
    EXPECT_EQ(front.trailingFree, 0u);
}

struct LastCase {
    size_t trailingFree;
    int64_t spare;  // old region minus the new index box
    bool keepsSize;
};

TEST(IlstEditorPlan, IndexBoxLast) {
    const std::string moov = moovWith(kOldItems);
    const size_t oldIlst = 8 + kOldItems[0].size();
    const LastCase cases[] = {
        {100, 8, true},  {100, 0, true},   {100, 5, false}, {100, 1, false}, {100, -10, false}, {100, 150, true},
        {9000, 8, true}, {9000, 7, false}, {9000, -1, false}, {9000, 9000, true},
        {0, -40, false}, {0, 20, false},   {0, 0, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "free " << c.trailingFree << " spare " << c.spare);
        std::vector<std::string> boxes{ftyp(), freeBox(8), mdat(200), moov};
        if (c.trailingFree) boxes.push_back(freeBox(c.trailingFree));
        const auto path = writeBoxes(dir, boxes);
        const std::string before = test::readFile(path);
        const uint64_t moovPos = 24 + 8 + 200;

        const int64_t growth = static_cast<int64_t>(c.trailingFree) - c.spare;
        const Bytes newIlst = ilstOfLength(static_cast<size_t>(static_cast<int64_t>(oldIlst) + growth));
        const auto plan = IlstEditor::plan(path, newIlst);
        EXPECT_EQ(plan.offset, moovPos);
        EXPECT_EQ(plan.newMoovSize, moov.size() + growth);
        EXPECT_EQ(str(plan.oldRegion), before.substr(moovPos));
        EXPECT_EQ(plan.newTotal, c.keepsSize ? before.size() : moovPos + plan.newMoovSize);
        EXPECT_EQ(plan.region.size(), c.keepsSize ? moov.size() + c.trailingFree : plan.newMoovSize);

        IlstEditor::apply(plan, path);
        const std::string after = test::readFile(path);
        EXPECT_EQ(after.size(), plan.newTotal);
        expectSameBytes(before, after, 0, moovPos);
        const auto tops = TagRestore::topLevel(path);
        ASSERT_EQ(tops.size(), c.keepsSize && c.spare >= 8 ? 5u : 4u);
        EXPECT_EQ(tops[3].size, plan.newMoovSize);
        if (tops.size() == 5) {
            EXPECT_EQ(tops[4], (TagRestore::Top{"free", moovPos + plan.newMoovSize, uint64_t(c.spare), 8}));
        }
        EXPECT_EQ(IlstEditor::currentIlst(path), IlstEditor::parse(newIlst));
    }
}

TEST(IlstEditorPlan, IndexBoxFrontWithoutPadding) {
    const std::string moov = moovWith(kOldItems);
    const size_t oldIlst = 8 + kOldItems[0].size();
    TempDir dir;
    const auto path = writeBoxes(dir, {ftyp(), moov, mdat()});
    const std::string before = test::readFile(path);

    try {
        IlstEditor::plan(path, ilstOfLength(oldIlst + 10));
        ADD_FAILURE() << "a larger index box was planned";
    } catch (const IlstEditor::NoRoom& e) {
        EXPECT_EQ(e.description(), "the tag block grew by 10 bytes and the padding beside it is 0 bytes");
    }
    // A shrink of 1 to 7 bytes can't leave a "free" box either; the first number may be negative.
    try {
        IlstEditor::plan(path, ilstOfLength(oldIlst - 3));
        ADD_FAILURE() << "a 3-byte gap was planned";
    } catch (const IlstEditor::NoRoom& e) {
        EXPECT_EQ(e.description(), "the tag block grew by -3 bytes and the padding beside it is 0 bytes");
    }
    EXPECT_EQ(test::readFile(path), before);

    for (int64_t shrink : {0, 8, 12}) {
        const auto plan = IlstEditor::plan(path, ilstOfLength(oldIlst - shrink));
        EXPECT_EQ(plan.offset, 24u);
        EXPECT_EQ(plan.region.size(), moov.size());
        EXPECT_EQ(plan.newTotal, before.size());
        const auto copy = dir / "copy.mp4";
        test::writeFile(copy, before);
        IlstEditor::apply(plan, copy);
        const std::string after = test::readFile(copy);
        EXPECT_EQ(after.size(), before.size());
        expectSameBytes(before, after, 24 + moov.size(), 64);
        EXPECT_EQ(IlstEditor::currentIlst(copy), IlstEditor::parse(ilstOfLength(oldIlst - shrink)));
    }
}

TEST(IlstEditorPlan, IndexBoxFrontWithPadding) {
    const std::string moov = moovWith(kOldItems);
    const size_t oldIlst = 8 + kOldItems[0].size();
    TempDir dir;
    struct Case {
        size_t trailing;  // padding after the index box
        int64_t growth;
        bool keepsLead;
        std::optional<std::string> noRoom;
    };
    const Case cases[] = {
        // Fits after the kept 8000 bytes of leading padding.
        {200, 100, true, {}},
        {200, 192, true, {}},
        {200, 200, true, {}},
        // Doesn't fit after it: the index box moves up to the end of "ftyp".
        {0, 100, false, {}},
        {200, 300, false, {}},
        {200, 8192, false, {}},
        {0, 8000, false, {}},
        // 1 to 7 bytes after the kept padding are refused although dropping it would make room.
        {200, 195, true, "the tag block grew by 195 bytes and the padding beside it is 8200 bytes"},
        {0, 8197, false, "the tag block grew by 8197 bytes and the padding beside it is 8000 bytes"},
        {0, 8001, false, "the tag block grew by 8001 bytes and the padding beside it is 8000 bytes"},
        {0, 7995, false, "the tag block grew by 7995 bytes and the padding beside it is 8000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "trailing " << c.trailing << " growth " << c.growth);
        std::vector<std::string> boxes{ftyp(), freeBox(8000), moov};
        if (c.trailing) boxes.push_back(freeBox(c.trailing));
        boxes.push_back(mdat());
        const auto path = writeBoxes(dir, boxes);
        const std::string before = test::readFile(path);
        const Bytes newIlst = ilstOfLength(oldIlst + c.growth);
        if (c.noRoom) {
            try {
                IlstEditor::plan(path, newIlst);
                ADD_FAILURE() << "planned";
            } catch (const IlstEditor::NoRoom& e) {
                EXPECT_EQ(e.description(), *c.noRoom);
            }
            continue;
        }
        const auto plan = IlstEditor::plan(path, newIlst);
        const size_t regionLength = 8000 + moov.size() + c.trailing;
        EXPECT_EQ(plan.offset, 24u);
        EXPECT_EQ(plan.region.size(), regionLength);
        EXPECT_EQ(str(plan.oldRegion), before.substr(24, regionLength));
        IlstEditor::apply(plan, path);
        const std::string after = test::readFile(path);
        ASSERT_EQ(after.size(), before.size());
        expectSameBytes(before, after, 24 + regionLength, 64);
        const auto tops = TagRestore::topLevel(path);
        const uint64_t newMoovPos = c.keepsLead ? 24 + 8000 : 24;
        const int64_t spare = static_cast<int64_t>(regionLength - (c.keepsLead ? 8000 : 0) - moov.size()) - c.growth;
        std::vector<TagRestore::Top> expected{{"ftyp", 0, 24, 8}};
        if (c.keepsLead) expected.push_back({"free", 24, 8000, 8});
        expected.push_back({"moov", newMoovPos, uint64_t(moov.size() + c.growth), 8});
        if (spare) expected.push_back({"free", newMoovPos + moov.size() + c.growth, uint64_t(spare), 8});
        expected.push_back({"mdat", 24 + regionLength, 64, 8});
        EXPECT_EQ(tops, expected);
        EXPECT_EQ(IlstEditor::currentIlst(path), IlstEditor::parse(newIlst));
    }
}

TEST(IlstEditorPlan, CreatesOrGrowsTheContainers) {
    const Bytes newIlst = IlstEditor::ilstBox({IlstEditor::text("\u00A9nam", "New")});
    const std::string mvhd = mp4::box("mvhd", std::string(100, '\0'));
    const std::string hdlr = mp4::fullBox("hdlr", 0, 0, mp4::be32(0) + "mdirappl" + std::string(9, '\0'));
    struct Case {
        std::string moov;
        size_t growth;
    };
    const Case cases[] = {
        {mp4::box("moov", mvhd), 53 + newIlst.size()},
        {mp4::box("moov", mvhd + mp4::box("udta", mp4::box("name", "x"))), 45 + newIlst.size()},
        {mp4::box("moov", mvhd + mp4::box("udta", mp4::fullBox("meta", 0, 0, hdlr))), newIlst.size()},
        {moovWith(kOldItems), newIlst.size() - 8 - kOldItems[0].size()},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const Bytes grown = IlstEditor::replaceIlst(bytes(c.moov), newIlst);
        ASSERT_EQ(grown.size(), c.moov.size() + c.growth);
        EXPECT_EQ(u32(grown, 0), grown.size());
        const auto udta = find(grown, 8, static_cast<int64_t>(grown.size()), {"udta"});
        ASSERT_TRUE(udta);
        EXPECT_EQ(udta->end, static_cast<int64_t>(grown.size()));
        EXPECT_EQ(u32(grown, udta->boxStart), udta->size());
        const auto path = writeBoxes(dir, {ftyp(), mdat(), c.moov});
        IlstEditor::apply(IlstEditor::plan(path, newIlst), path);
        EXPECT_EQ(IlstEditor::currentIlst(path), IlstEditor::parse(newIlst));
    }
    // A new "meta" has its 33-byte handler box naming "mdir".
    const Bytes fresh = IlstEditor::replaceIlst(bytes(mp4::box("moov", mvhd)), newIlst);
    EXPECT_EQ(str(fresh).substr(8 + mvhd.size()), mp4::box("udta", mp4::fullBox("meta", 0, 0, hdlr + str(newIlst))));
    EXPECT_EQ(hdlr.size(), 33u);
}

TEST(IlstEditorPlan, RefusesTagContainersWithSpecialSizes) {
    const Bytes newIlst = IlstEditor::ilstBox({IlstEditor::text("\u00A9nam", "New")});
    const std::string mvhd = mp4::box("mvhd", std::string(100, '\0'));
    const std::string ilst = mp4::box("ilst", mp4::textItem("\u00A9nam", "Old"));
    const std::string hdlr = mp4::fullBox("hdlr", 0, 0, mp4::be32(0) + "mdirappl" + std::string(9, '\0'));
    const std::string cases[] = {
        mp4::box("moov", mvhd + mp4::box64("udta", mp4::fullBox("meta", 0, 0, hdlr + ilst))),
        mp4::box("moov", mvhd + mp4::box("udta", mp4::box64("meta", mp4::be32(0) + hdlr + ilst))),
        mp4::box("moov", mvhd + mp4::box("udta", mp4::be32(0) + "meta" + mp4::be32(0) + hdlr + ilst)),
    };
    TempDir dir;
    for (const auto& moov : cases) {
        const auto path = writeBoxes(dir, {ftyp(), mdat(), moov});
        try {
            IlstEditor::plan(path, newIlst);
            ADD_FAILURE() << "planned";
        } catch (const MFError& e) {
            EXPECT_EQ(e.description(), "a tag container uses a 64-bit size; not edited");
        }
    }
}

// Items directly in the index box show over those in "udta" for every reader, so the editor leaves
// such a file alone rather than write a list nobody would see; the lists it does take are the ones
// the readers find, QuickTime's plain "meta" included.
TEST(IlstEditorPlan, EditsOnlyWhereEveryReaderLooks) {
    const Bytes newIlst = IlstEditor::ilstBox({IlstEditor::text("\u00A9nam", "New")});
    const std::string mvhd = mp4::box("mvhd", std::string(100, '\0'));
    const std::string hdlr = mp4::fullBox("hdlr", 0, 0, mp4::be32(0) + "mdirappl" + std::string(9, '\0'));
    const std::string old = mp4::box("ilst", kOldItems[0]);
    TempDir dir;

    const std::string refused[] = {
        mp4::box("moov", mvhd + mp4::fullBox("meta", 0, 0, hdlr + old)),
        mp4::box("moov", mvhd + mp4::box("udta", mp4::fullBox("meta", 0, 0, hdlr + old)) +
                             mp4::box("meta", hdlr + old)),
    };
    for (const auto& moov : refused) {
        const auto path = writeBoxes(dir, {ftyp(), mdat(), moov});
        const std::string before = test::readFile(path);
        for (const auto& step : std::vector<std::function<void()>>{
                 [&] { IlstEditor::currentIlst(path); }, [&] { IlstEditor::plan(path, newIlst); },
                 [&] { IlstEditor::replaceIlst(bytes(moov), newIlst); }}) {
            try {
                step();
                ADD_FAILURE() << "edited";
            } catch (const MFError& e) {
                EXPECT_EQ(e.description(),
                          "this file keeps its details directly in its index box, where Corvel doesn't change them, "
                          "so it was left untouched");
            }
        }
        EXPECT_EQ(test::readFile(path), before);
    }

    const std::string edited[] = {
        // An empty list there hides nothing.
        mp4::box("moov", mvhd + mp4::fullBox("meta", 0, 0, hdlr + mp4::box("ilst", ""))),
        mp4::box("moov", mvhd + mp4::box("udta", mp4::box("meta", hdlr + old))),
    };
    for (const auto& moov : edited) {
        const auto path = writeBoxes(dir, {ftyp(), mdat(), moov});
        const bool hadItems = moov.find(kOldItems[0]) != std::string::npos;
        EXPECT_EQ(IlstEditor::currentIlst(path).size(), hadItems ? 1u : 0u);
        IlstEditor::apply(IlstEditor::plan(path, newIlst), path);
        EXPECT_EQ(IlstEditor::currentIlst(path), IlstEditor::parse(newIlst));
        // Replaced where it was, not added beside it.
        EXPECT_EQ(test::readFile(path).find(kOldItems[0]), std::string::npos);
    }
}

TEST(IlstEditorPlan, RefusesARegionOver256MiB) {
    TempDir dir;
    const std::string moov = moovWith(kOldItems);
    // A padding box that takes the region just past the limit, and one far past it; sparse, so
    // they take no room on disk, and refused before anything is read into memory.
    const uint64_t limit = 256ull << 20;
    for (const uint64_t padding : {limit - moov.size() + 1, uint64_t{0x40000000}}) {
        const auto path = writeBoxes(dir, {ftyp(), mdat(), moov});
        const uint64_t before = std::filesystem::file_size(path);
        test::writeFile(path, test::readFile(path) + mp4::be32(static_cast<uint32_t>(padding)) + "free");
        std::filesystem::resize_file(path, before + padding);
        try {
            IlstEditor::plan(path, ilstOfLength(64));
            ADD_FAILURE() << "planned";
        } catch (const MFError& e) {
            EXPECT_EQ(e.description(),
                      fmt::format("the padding beside the index box is too large to rewrite in place ({} bytes)",
                                  padding));
        }
    }
}

TEST(IlstEditorPlan, AnIndexBoxClaimingMoreThanTheFileIsNotRead) {
    TempDir dir;
    // The index box says it runs 200 MiB past the file's end.
    const auto path = writeBoxes(dir, {ftyp(), mdat(), mp4::be32(200u << 20) + "moov" + std::string(100, '\0')});
    for (const auto& run : std::vector<std::function<void()>>{[&] { IlstEditor::plan(path, ilstOfLength(64)); },
                                                              [&] { IlstEditor::currentIlst(path); }}) {
        try {
            run();
            ADD_FAILURE() << "read";
        } catch (const MFError& e) {
            EXPECT_EQ(e.description(), "could not read the index box");
        }
    }
}

TEST(IlstEditorApply, UndoBySwappingRegionsRestoresTheFile) {
    TempDir dir;
    const std::string moov = moovWith(kOldItems);
    const size_t oldIlst = 8 + kOldItems[0].size();
    const std::vector<std::vector<std::string>> files{
        {ftyp(), mdat(), moov, freeBox(100)},  // shrinks to end at the new index box
        {ftyp(), mdat(), moov},                // grows
        {ftyp(), freeBox(500), moov, mdat()},  // front, index box moves up
    };
    for (const auto& boxes : files) {
        const auto path = writeBoxes(dir, boxes);
        const std::string before = test::readFile(path);
        const auto plan = IlstEditor::plan(path, ilstOfLength(oldIlst + 95));
        IlstEditor::apply(plan, path);
        ASSERT_NE(test::readFile(path), before);
        IlstEditor::Plan undo = plan;
        std::swap(undo.region, undo.oldRegion);
        undo.newTotal = plan.layout.total;
        IlstEditor::apply(undo, path);
        EXPECT_EQ(test::readFile(path), before);
    }
}

TEST(IlstEditorApply, AFailedFlushIsAnError) {
    TempDir dir;
    const auto path = writeBoxes(dir, {ftyp(), mdat(), moovWith(kOldItems)});
    const auto plan = IlstEditor::plan(path, ilstOfLength(64));
    try {
        IlstEditor::apply(plan, path, test::failingFlush());
        ADD_FAILURE() << "applied";
    } catch (const MFError& e) {
        EXPECT_EQ(e.description(), "cannot flush f.mp4 to the disk: Input/output error");
    }
}

TEST(IlstEditorApply, FailsToOpenAMissingFile) {
    TempDir dir;
    const auto path = writeBoxes(dir, {ftyp(), mdat(), moovWith(kOldItems)});
    const auto plan = IlstEditor::plan(path, ilstOfLength(64));
    try {
        IlstEditor::apply(plan, dir / "gone.mp4");
        ADD_FAILURE() << "applied";
    } catch (const MFError& e) {
        EXPECT_EQ(e.description(), "cannot open the file to write the tags: No such file or directory");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.mp4"));
}

}  // namespace
}  // namespace corvel
