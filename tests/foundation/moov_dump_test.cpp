/*
 * Checks the three text dumps of an MP4 file's index box: its box tree, each track's sample
 * descriptions and the metadata items. The expected lines are compared as exact text, so
 * indentation, box sizes and shortening marks are all part of what is tested. Some cases read a
 * stored fixture; others write small files into a temporary directory, so that the sizes follow
 * from the bytes put in. The last two tests cover nesting beyond the depth limit and files of
 * other formats.
 */
#include "foundation/moov_dump.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/tag_items.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace mp4 = test::mp4;
using namespace std::string_literals;

// Compares the whole line, leading spaces included, so a match also proves the depth at which the
// box was listed.
bool hasLine(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// For lines that end in a long value. Searching backwards from position 0 can match only at the
// start of the line.
bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

TEST(MoovDump, TreeListsContainersAndPayloads) {
    const auto lines = moovTree(test::fixture("episode.m4v"));
    ASSERT_FALSE(lines.empty());
    // The movie header's 100 payload bytes are shown whole.
    EXPECT_EQ(lines[0].rfind("mvhd [108] ", 0), 0u);
    // Two digits for each of the 100 bytes; the exact length also shows that nothing follows them.
    EXPECT_EQ(lines[0].size(), std::string("mvhd [108] ").size() + 200);
    EXPECT_TRUE(hasLine(lines, "trak [1202]"));
    EXPECT_TRUE(hasLine(lines, "  mdia [1066]"));
    EXPECT_TRUE(hasLine(lines, "      stbl [917]"));
    EXPECT_TRUE(hasLine(lines, "        stsd [193]"));  // its entries are not listed
    EXPECT_FALSE(hasPrefix(lines, "          avc1"));
    EXPECT_TRUE(hasLine(lines, "udta [244]"));
    // Bracketed sizes count the box's own header: 236 is 8 for the header, 4 for version and
    // flags, 33 for hdlr and 191 for ilst.
    EXPECT_TRUE(hasLine(lines, "  meta [236]"));
    EXPECT_TRUE(hasPrefix(lines, "    hdlr [33] 00000000000000006d646972"));
    EXPECT_TRUE(hasLine(lines, "    ilst [191]"));
    EXPECT_TRUE(hasPrefix(lines, "        stsz [320] (312 bytes)"));

    // A payload above 120 bytes is only counted; one of 120 or fewer is shown whole.
    test::TempDir dir;
    mp4::SynthTrack sound;
    sound.sizes = {10};
    mp4::SynthFile file;
    file.tracks = {sound};
    file.moovExtra = {mp4::box("zzzz", std::string(192, '\x01')), mp4::box("yyyy", std::string(120, '\x02'))};
    mp4::write(dir / "x.mp4", file);
    const auto synthetic = moovTree(dir / "x.mp4");
    EXPECT_TRUE(hasLine(synthetic, "zzzz [200] (192 bytes)"));
    std::string hex;
    for (int i = 0; i < 120; ++i) hex += "02";
    EXPECT_TRUE(hasLine(synthetic, "yyyy [128] " + hex));
}

TEST(MoovDump, SampleDescriptionsPerTrack) {
    const auto blocks = stsdDump(test::fixture("episode.m4v"));
    ASSERT_EQ(blocks.size(), 2u);
    // Each block opens with a line break, so its first entry stands on the block's second line.
    EXPECT_EQ(blocks[0].rfind("\n  avc1 size=177 header=", 0), 0u) << blocks[0];
    EXPECT_NE(blocks[0].find("\n    avcC size="), std::string::npos);
    EXPECT_EQ(blocks[1].rfind("\n  mp4a size=90 header=", 0), 0u) << blocks[1];
    EXPECT_NE(blocks[1].find("\n    esds size="), std::string::npos);
    // The picture header is 78 bytes, shown as 156 hexadecimal digits.
    const auto headerAt = blocks[0].find("header=") + 7;
    EXPECT_EQ(blocks[0].find('\n', headerAt) - headerAt, 156u);

    // Other entries show their first 64 payload bytes and a mark when there is more; a track
    // without a sample description gives an empty block.
    test::TempDir dir;
    mp4::SynthTrack text;
    text.handler = "text";
    text.codec = "tx3g";
    text.sizes = {4};
    text.sampleEntryExtra = std::string(100, '\x07');
    mp4::SynthTrack bare;
    bare.id = 2;
    bare.sizes = {4};
    bare.omitStbl = true;
    mp4::SynthFile file;
    file.tracks = {text, bare};
    mp4::write(dir / "t.mp4", file);
    const auto synthetic = stsdDump(dir / "t.mp4");
    ASSERT_EQ(synthetic.size(), 2u);
    EXPECT_EQ(synthetic[0].rfind("\n  tx3g size=", 0), 0u);
    // The mark is one character but three bytes in UTF-8, hence the last three bytes.
    EXPECT_EQ(synthetic[0].substr(synthetic[0].size() - 3), "…");
    // The track still gets its block, so blocks keep the same positions as the tracks.
    EXPECT_EQ(synthetic[1], "\n");
}

TEST(MoovDump, MetadataItemsWithTheirValues) {
    const auto lines = ilstDump(test::fixture("episode.m4v"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "meta at udta/meta: children = hdlr(33) ilst(191)");
    // A text item's size is 8 bytes for its own header, 16 for the data box's header, flags and
    // locale, and then the text: 8 + 16 + 5 = 29.
    EXPECT_TRUE(hasLine(lines, "  ©nam  boxSize=29  data[flags=1 locale=0 len=5] \"Pilot\""));
    EXPECT_TRUE(hasLine(lines, "  tvsh  boxSize=36  data[flags=1 locale=0 len=12] \"Fixture Show\""));
    EXPECT_TRUE(hasPrefix(lines, "  tvsn  boxSize=28  data[flags=21 locale=0 len=4] 0x00000001"));

    test::TempDir dir;
    mp4::SynthTrack sound;
    sound.sizes = {10};
    // The s suffix keeps the zero bytes, at which a plain literal would end when made into a
    // string. The header chunk gives a width of 0x100 and a height of 0x80, so 256 by 128.
    const std::string png = "\x89PNG\r\n\x1A\n"s + "\x00\x00\x00\x0DIHDR"s + "\x00\x00\x01\x00\x00\x00\x00\x80"s +
                            std::string(20, '\0');
    // 90 characters with the line break as the 80th. The dump keeps those 80, writes the break as
    // a backslash and an n so that the item stays on one line, and drops the ten b's behind the
    // mark.
    const std::string longText = std::string(79, 'a') + "\n" + std::string(10, 'b');
    mp4::SynthFile file;
    file.tracks = {sound};
    file.items = {mp4::dataItem("covr", 14, png), mp4::textItem("desc", longText),
                  mp4::dataItem("stik", 21, std::string(30, '\x0A')),
                  mp4::box("----", mp4::box("mean", "com.apple.iTunes") + mp4::box("name", "x"))};
    mp4::write(dir / "items.mp4", file);
    const auto synthetic = ilstDump(dir / "items.mp4");
    EXPECT_TRUE(hasLine(synthetic, "  covr  boxSize=" + std::to_string(8 + 16 + png.size()) +
                                       "  data[flags=14 locale=0 len=" + std::to_string(png.size()) + "] " +
                                       imageInfo(Bytes(png.begin(), png.end()))));
    EXPECT_TRUE(hasLine(synthetic, "  desc  boxSize=114  data[flags=1 locale=0 len=90] \"" + std::string(79, 'a') +
                                       "\\n…\""));
    // Of the 30 bytes, the first 24 are shown and the mark stands for the other six.
    std::string hex;
    for (int i = 0; i < 24; ++i) hex += "0a";
    EXPECT_TRUE(hasLine(synthetic, "  stik  boxSize=54  data[flags=21 locale=0 len=30] 0x" + hex + "…"));
    // Children other than data are listed by name and full size: 8 + 16 = 24 and 8 + 1 = 9, which
    // with the item's own header make 41.
    EXPECT_TRUE(hasLine(synthetic, "  ----  boxSize=41  mean(24B) | name(9B)"));
}

// `depth` boxes of `type`, each the only child of the one before, each `header` bytes of zeros
// after its own eight: written straight, as wrapping them one by one would copy them all each time.
std::string nested(const std::string& type, size_t depth, size_t header) {
    std::string out;
    out.reserve(depth * (8 + header));
    // Each size covers the box and everything inside it: depth 3 without extra header bytes gives
    // 24, 16 and 8.
    for (size_t level = 0; level < depth; ++level)
        out += mp4::be32(static_cast<uint32_t>((depth - level) * (8 + header))) + type + std::string(header, '\0');
    return out;
}

std::vector<std::string> split(const std::string& block) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = block.find('\n'); at != std::string::npos; from = at + 1, at = block.find('\n', from))
        lines.push_back(block.substr(from, at - from));
    // The piece after the last line break counts even when empty, and a leading break gives an
    // empty first line.
    lines.push_back(block.substr(from));
    return lines;
}

TEST(MoovDump, BoxesNestedDeeperThanTheDumpGoesEndInOneLine) {
    const std::string ftyp = mp4::box("ftyp", "isom" + mp4::be32(0) + "isom");
    const auto indent = [](size_t depth) { return std::string(2 * depth, ' '); };
    const auto depthLimit = static_cast<size_t>(dumpDepth);
    test::TempDir dir;
    // A walk that called itself once per level without a limit could run out of stack on the
    // deepest case.
    for (const size_t depth : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}, size_t{150'000}}) {
        SCOPED_TRACE(depth);
        // The tree of the index box, its first box one level in.
        test::writeFile(dir / "tree.mp4", ftyp + mp4::box("moov", nested("udta", depth, 0)));
        const auto tree = moovTree(dir / "tree.mp4");
        const size_t listed = std::min(depth, depthLimit);
        // Checked before the loop, which indexes by level. At exactly the limit every box is
        // listed and no closing line follows.
        ASSERT_EQ(tree.size(), listed + (depth > listed ? 1 : 0));
        for (size_t level = 0; level < listed; ++level)
            ASSERT_EQ(tree[level], indent(level) + "udta [" + std::to_string(8 * (depth - level)) + "]");
        if (depth > listed) {
            EXPECT_EQ(tree.back(), indent(depthLimit) + deeperNotShown);
        }

        // Sample entries each inside the one before, the first listed one level further in.
        const std::string stsd = mp4::box("stsd", mp4::be32(0) + mp4::be32(1) + nested("mp4a", depth, 28));
        const std::string trak = mp4::box("trak", mp4::box("mdia", mp4::box("minf", mp4::box("stbl", stsd))));
        test::writeFile(dir / "entries.mp4", ftyp + mp4::box("moov", trak));
        const auto blocks = stsdDump(dir / "entries.mp4");
        ASSERT_EQ(blocks.size(), 1u);
        const auto lines = split(blocks[0]);
        // The entries start at level 1, so one fewer fits under the same limit, and the closing
        // line lands at the same indent as in the tree.
        const size_t entries = std::min(depth, depthLimit - 1);
        ASSERT_EQ(lines.size(), 1 + entries + (depth > entries ? 1 : 0));
        // Each entry takes 8 + 28 = 36 bytes, so the outermost of 63 has size 2268; its 28 zero
        // bytes print as 56 digits.
        for (size_t level = 1; level <= entries; ++level)
            ASSERT_EQ(lines[level], indent(level) + "mp4a size=" + std::to_string(36 * (depth - level + 1)) +
                                        " header=" + std::string(56, '0'));
        if (depth > entries) {
            EXPECT_EQ(lines.back(), indent(depthLimit) + deeperNotShown);
        }
    }
}

TEST(MoovDump, UnreadableFilesGiveNoLines) {
    // A Matroska film and a subtitle file have no index box to dump; the answer is an empty list,
    // not an exception.
    for (const std::string name : {"ffmpeg.mkv", "subs.srt"}) {
        EXPECT_TRUE(stsdDump(test::fixture(name)).empty());
        EXPECT_TRUE(ilstDump(test::fixture(name)).empty());
        EXPECT_TRUE(moovTree(test::fixture(name)).empty());
    }
}

}  // namespace
}  // namespace corvel
