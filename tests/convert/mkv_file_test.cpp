#include "convert/mkv_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_set>

#include "foundation/text.h"
#include "support/ebml_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace test::ebml;

std::unique_ptr<MKVFile> openBytes(const test::TempDir& dir, const Bytes& bytes) {
    write(dir / "crafted.mkv", bytes);
    return MKVFile::open(dir / "crafted.mkv");
}

const Bytes oneTrack = el(id::tracks, trackEntry(1, 2, "A_AAC"));

TEST(MKVFileOpen, RefusesWhatIsNotMatroska) {
    struct Case {
        std::string what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty file", {}},
        {"no EBML element", Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {"an ID longer than four bytes", cat({Bytes{0x08, 0x45, 0xDF, 0xA3, 0x80}, el(id::segment, oneTrack)})},
        {"EBML header and no Segment", header()},
        {"EBML header and something else", cat({header(), el(id::info, uintEl(id::timestampScale, 1000))})},
        {"unknown-size first element", cat({unknown(id::ebmlHeader, {}), el(id::segment, oneTrack)})},
        {"no Tracks", file(el(id::info, el(id::duration, f64(1000))))},
        {"Tracks of unknown size", file(unknown(id::tracks, trackEntry(1, 2, "A_AAC")))},
        {"Tracks without an entry", file(el(id::tracks, {}))},
        {"TrackEntry of unknown size", file(el(id::tracks, unknown(id::trackEntry, uintEl(id::trackNumber, 1))))},
        {"Tracks behind a Cluster of unknown size", file(cat({unknown(id::cluster, Bytes(20, 0xA3)), oneTrack}))},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openBytes(dir, c.bytes), nullptr);
    }
    EXPECT_EQ(MKVFile::open(dir / "missing.mkv"), nullptr);
    EXPECT_EQ(MKVFile::open(dir.path()), nullptr);
}

TEST(MKVFileOpen, FindsTheSegmentAndItsEnd) {
    test::TempDir dir;
    const Bytes tracks = oneTrack;
    const auto prefix = header().size();

    // Known size: the Segment ends where it says, even with bytes after it.
    const auto known = openBytes(dir, cat({file(tracks), Bytes(10, 0)}));
    ASSERT_TRUE(known);
    EXPECT_EQ(known->segmentStart(), prefix + 5);
    EXPECT_EQ(known->segmentEnd(), prefix + 5 + tracks.size());
    EXPECT_EQ(known->size(), prefix + 5 + tracks.size() + 10);

    // Unknown size runs to the end of the file; a size past the end is cut there.
    const auto open = openBytes(dir, cat({header(), unknown(id::segment, tracks)}));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->segmentStart(), prefix + 12);
    EXPECT_EQ(open->segmentEnd(), open->size());
    const auto lying = openBytes(dir, cat({header(), rawSized(id::segment, vint(1'000'000, 4), tracks)}));
    ASSERT_TRUE(lying);
    EXPECT_EQ(lying->segmentEnd(), lying->size());
    EXPECT_EQ(lying->tracks().size(), 1u);

    // Elements before the Segment are stepped over by their size, whatever they are.
    const auto stepped = openBytes(dir, cat({header(), el(id::voidElement, Bytes(300, 0)), el(id::segment, tracks)}));
    ASSERT_TRUE(stepped);
    EXPECT_EQ(stepped->tracks().size(), 1u);
    EXPECT_FALSE(stepped->firstClusterOffset());
}

TEST(MKVFileOpen, ReadsInfoWithTheLaterScale) {
    struct Case {
        std::string what;
        Bytes info;
        std::optional<double> seconds;
        uint64_t scale;
        std::optional<std::string> title;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"8-byte duration, default scale", el(id::duration, f64(2500.5)), 2.5005, 1'000'000, {}},
        {"4-byte duration", el(id::duration, f32(1000.0f)), 1.0, 1'000'000, {}},
        {"duration before the scale", cat({el(id::duration, f64(2000)), uintEl(id::timestampScale, 500'000'000)}),
         1000.0, 500'000'000, {}},
        {"2-byte duration is 0 s", el(id::duration, Bytes{0x40, 0x00}), 0.0, 1'000'000, {}},
        {"duration of 0 stays 0 s", el(id::duration, f64(0)), 0.0, 1'000'000, {}},
        {"NaN gives none", el(id::duration, f64(nan)), std::nullopt, 1'000'000, {}},
        {"infinity gives none", el(id::duration, f32(inf)), std::nullopt, 1'000'000, {}},
        {"overflow to infinity gives none", cat({uintEl(id::timestampScale, ~0ULL), el(id::duration, f64(1e300))}),
         std::nullopt, ~0ULL, {}},
        {"no duration", textEl(id::title, "Only a title"), std::nullopt, 1'000'000, "Only a title"},
        {"later title wins, cut at a zero byte",
         cat({textEl(id::title, "First"), el(id::title, cat({text("Second"), Bytes{0}, text("junk")}))}),
         std::nullopt, 1'000'000, "Second"},
        {"invalid UTF-8 is replaced", el(id::title, Bytes{'B', 0xC3, 0x28}), std::nullopt, 1'000'000,
         "B\xEF\xBF\xBD("},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mkv = openBytes(dir, file(cat({el(id::info, c.info), oneTrack})));
        ASSERT_TRUE(mkv);
        EXPECT_EQ(mkv->timecodeScale(), c.scale);
        EXPECT_EQ(mkv->title(), c.title);
        ASSERT_EQ(mkv->durationSeconds().has_value(), c.seconds.has_value());
        if (c.seconds) {
            EXPECT_DOUBLE_EQ(*mkv->durationSeconds(), *c.seconds);
        }
    }
}

TEST(MKVFileTracks, ReadsEveryFieldOfAnEntry) {
    const Bytes entry = el(id::trackEntry, cat({
        uintEl(id::trackNumber, 7), uintEl(id::trackUID, 0xFEDCBA9876543210ULL), uintEl(id::trackType, 1),
        textEl(id::codecID, "V_MPEGH/ISO/HEVC"), textEl(id::language, "ger"), textEl(id::name, "Hauptfilm"),
        uintEl(id::flagDefault, 0), uintEl(id::flagForced, 1), uintEl(id::flagEnabled, 0),
        el(id::codecPrivate, Bytes{1, 2, 0, 4}), uintEl(id::defaultDuration, 41'708'333),
        uintEl(id::codecDelay, 6'500'000), uintEl(id::seekPreRoll, 80'000'000),
        el(id::video, cat({uintEl(id::pixelWidth, 3840), uintEl(id::pixelHeight, 2160),
                           el(id::colour, cat({uintEl(id::bitsPerChannel, 10), uintEl(id::transferCharacteristics, 16)}))})),
        el(id::audio, cat({uintEl(id::channels, 6), el(id::samplingFrequency, f64(48000)), uintEl(id::bitDepth, 24)})),
        el(id::blockAdditionMapping, uintEl(id::blockAddIDType, 0x64766343)),
    }));
    test::TempDir dir;
    const auto mkv = openBytes(dir, file(el(id::tracks, entry)));
    ASSERT_TRUE(mkv);
    MKVTrack expected;
    expected.number = 7;
    expected.uid = 0xFEDCBA9876543210ULL;
    expected.type = 1;
    expected.codecID = "V_MPEGH/ISO/HEVC";
    expected.language = "ger";
    expected.name = "Hauptfilm";
    expected.isDefault = false;
    expected.isForced = true;
    expected.isEnabled = false;
    expected.codecPrivate = {1, 2, 0, 4};
    expected.pixelWidth = 3840;
    expected.pixelHeight = 2160;
    expected.bitsPerChannel = 10;
    expected.hasHDRColour = true;
    expected.channels = 6;
    expected.sampleRate = 48000.0;
    expected.bitDepth = 24;
    expected.defaultDurationNs = 41'708'333;
    expected.hasDolbyVisionConfig = true;
    expected.codecDelayNs = 6'500'000;
    expected.seekPreRollNs = 80'000'000;
    ASSERT_EQ(mkv->tracks().size(), 1u);
    EXPECT_EQ(mkv->tracks()[0], expected);
    EXPECT_EQ(std::hash<MKVTrack>{}(mkv->tracks()[0]), std::hash<MKVTrack>{}(expected));

    // Equality and hashing see every field: tracks that differ in one field only are told apart.
    std::unordered_set<MKVTrack> distinct{expected};
    const std::vector<std::function<void(MKVTrack&)>> changes{
        [](MKVTrack& t) { t.number = 8; }, [](MKVTrack& t) { t.uid = 1; }, [](MKVTrack& t) { t.type = 2; },
        [](MKVTrack& t) { t.codecID = "V_AV1"; }, [](MKVTrack& t) { t.language = "eng"; },
        [](MKVTrack& t) { t.name.reset(); }, [](MKVTrack& t) { t.isDefault = true; },
        [](MKVTrack& t) { t.isForced = false; }, [](MKVTrack& t) { t.isEnabled = true; },
        [](MKVTrack& t) { t.codecPrivate.push_back(9); }, [](MKVTrack& t) { t.pixelWidth = 1; },
        [](MKVTrack& t) { t.pixelHeight = 1; }, [](MKVTrack& t) { t.bitsPerChannel.reset(); },
        [](MKVTrack& t) { t.hasHDRColour = false; }, [](MKVTrack& t) { t.channels = 2; },
        [](MKVTrack& t) { t.sampleRate = 44100.0; }, [](MKVTrack& t) { t.bitDepth = 16; },
        [](MKVTrack& t) { t.defaultDurationNs.reset(); }, [](MKVTrack& t) { t.hasDolbyVisionConfig = false; },
        [](MKVTrack& t) { t.codecDelayNs = 0; }, [](MKVTrack& t) { t.seekPreRollNs = 0; },
        [](MKVTrack& t) { t.contentEncodings.push_back({}); },
    };
    for (const auto& change : changes) {
        MKVTrack other = expected;
        change(other);
        EXPECT_NE(other, expected);
        distinct.insert(other);
    }
    EXPECT_EQ(distinct.size(), changes.size() + 1);
}

TEST(MKVFileTracks, DefaultsLanguagesAndFlags) {
    struct Case {
        std::string what;
        Bytes children;
        std::function<void(MKVTrack&)> expect;  // changes from the reader's defaults
    };
    const uint64_t tooLarge = 0x8000000000000000ULL;
    const Case cases[] = {
        {"nothing: the reader's defaults", {}, [](MKVTrack&) {}},
        {"BCP47 alone", textEl(id::languageBCP47, "pt-BR"), [](MKVTrack& t) { t.language = "pt-BR"; }},
        {"Language before BCP47 keeps it", cat({textEl(id::language, "ger"), textEl(id::languageBCP47, "de-DE")}),
         [](MKVTrack& t) { t.language = "ger"; }},
        {"BCP47 before Language loses", cat({textEl(id::languageBCP47, "fr"), textEl(id::language, "fre")}),
         [](MKVTrack& t) { t.language = "fre"; }},
        {"BCP47 replaces an explicit eng", cat({textEl(id::language, "eng"), textEl(id::languageBCP47, "en-GB")}),
         [](MKVTrack& t) { t.language = "en-GB"; }},
        {"BCP47 replaces an empty Language", cat({el(id::language, {}), textEl(id::languageBCP47, "it")}),
         [](MKVTrack& t) { t.language = "it"; }},
        {"empty Audio", el(id::audio, {}), [](MKVTrack&) {}},
        {"a sound track without Channels and SamplingFrequency has Matroska's defaults",
         cat({uintEl(id::trackType, 2), el(id::audio, {})}),
         [](MKVTrack& t) {
             t.type = 2;
             t.channels = 1;
             t.sampleRate = 8000.0;
         }},
        {"a sound track without an Audio element too", uintEl(id::trackType, 2),
         [](MKVTrack& t) {
             t.type = 2;
             t.channels = 1;
             t.sampleRate = 8000.0;
         }},
        {"a sound track's Channels of 6 stands, Audio before TrackType",
         cat({el(id::audio, cat({uintEl(id::channels, 6), el(id::samplingFrequency, f64(48000))})),
              uintEl(id::trackType, 2)}),
         [](MKVTrack& t) {
             t.type = 2;
             t.channels = 6;
             t.sampleRate = 48000.0;
         }},
        {"4-byte sampling frequency", el(id::audio, el(id::samplingFrequency, f32(44100.0f))),
         [](MKVTrack& t) { t.sampleRate = 44100.0; }},
        {"3-byte sampling frequency", el(id::audio, el(id::samplingFrequency, Bytes{1, 2, 3})), [](MKVTrack&) {}},
        {"transfer 18 is HDR", el(id::video, el(id::colour, uintEl(id::transferCharacteristics, 18))),
         [](MKVTrack& t) { t.hasHDRColour = true; }},
        {"transfer 1 is not", el(id::video, el(id::colour, uintEl(id::transferCharacteristics, 1))), [](MKVTrack&) {}},
        {"empty mastering metadata is HDR", el(id::video, el(id::colour, el(id::masteringMetadata, {}))),
         [](MKVTrack& t) { t.hasHDRColour = true; }},
        {"empty BitsPerChannel is 0", el(id::video, el(id::colour, el(id::bitsPerChannel, {}))),
         [](MKVTrack& t) { t.bitsPerChannel = 0; }},
        {"dvvC", el(id::blockAdditionMapping, uintEl(id::blockAddIDType, 0x64767643)),
         [](MKVTrack& t) { t.hasDolbyVisionConfig = true; }},
        {"another mapping", el(id::blockAdditionMapping, uintEl(id::blockAddIDType, 0x6D766343)), [](MKVTrack&) {}},
        {"Video of unknown size is not entered", unknown(id::video, uintEl(id::pixelWidth, 640)), [](MKVTrack&) {}},
        {"a child of unknown size reads as 0 and ends the entry",
         cat({uintEl(id::channels, 2), rawSized(id::flagDefault, {0xFF}, {}), textEl(id::name, "never read")}),
         [](MKVTrack& t) { t.isDefault = false; }},
        {"2^63 leaves a signed field at its default",
         cat({el(id::trackNumber, be(tooLarge, 8)), el(id::audio, el(id::channels, be(tooLarge, 8))),
              el(id::video, el(id::pixelWidth, be(~0ULL, 8)))}),
         [](MKVTrack&) {}},
        {"2^63 − 1 fits", el(id::trackNumber, be(tooLarge - 1, 8)),
         [&](MKVTrack& t) { t.number = static_cast<int64_t>(tooLarge - 1); }},
        {"of more than eight bytes the first eight count", el(id::trackUID, Bytes{0, 0, 0, 0, 0, 0, 1, 2, 3}),
         [](MKVTrack& t) { t.uid = 0x102; }},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mkv = openBytes(dir, file(el(id::tracks, el(id::trackEntry, c.children))));
        ASSERT_TRUE(mkv);
        ASSERT_EQ(mkv->tracks().size(), 1u);
        MKVTrack expected;
        c.expect(expected);
        EXPECT_EQ(mkv->tracks()[0], expected);
    }
}

TEST(MKVFileTracks, KeepsEntriesInOrderAcrossTracksElements) {
    const Bytes segment = cat({
        el(id::tracks, cat({trackEntry(1, 1, "V_MPEG4/ISO/AVC"), el(id::voidElement, Bytes(4, 0)),
                            trackEntry(2, 2, "A_AC3")})),
        el(id::info, uintEl(id::timestampScale, 1000)),
        el(id::tracks, trackEntry(3, 17, "S_TEXT/UTF8")),
        unknown(id::cluster, {}),
        el(id::tracks, trackEntry(4, 2, "A_OPUS")),
    });
    test::TempDir dir;
    const auto mkv = openBytes(dir, file(segment));
    ASSERT_TRUE(mkv);
    std::vector<std::string> codecs;
    for (const auto& track : mkv->tracks()) codecs.push_back(track.codecID);
    EXPECT_EQ(codecs, (std::vector<std::string>{"V_MPEG4/ISO/AVC", "A_AC3", "S_TEXT/UTF8"}));
    EXPECT_EQ(mkv->timecodeScale(), 1000u);
    // The Cluster's ID offset, behind the header, the Segment's header and the elements before it.
    const Bytes before = cat({el(id::tracks, cat({trackEntry(1, 1, "V_MPEG4/ISO/AVC"),
                                                   el(id::voidElement, Bytes(4, 0)), trackEntry(2, 2, "A_AC3")})),
                              el(id::info, uintEl(id::timestampScale, 1000)),
                              el(id::tracks, trackEntry(3, 17, "S_TEXT/UTF8"))});
    EXPECT_EQ(mkv->firstClusterOffset(), header().size() + 5 + before.size());
}

TEST(MKVFileTracks, DamageKeepsWhatWasRead) {
    const Bytes whole = file(cat({el(id::info, el(id::duration, f64(1000))),
                                  el(id::tracks, cat({trackEntry(1, 1, "V_A"), trackEntry(2, 2, "A_B")}))}));
    test::TempDir dir;
    // Every cut ends the walk cleanly; a file is accepted once an entry has been read.
    size_t accepted = 0;
    for (size_t length = 0; length <= whole.size(); ++length) {
        const auto mkv = openBytes(dir, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        if (!mkv) continue;
        ++accepted;
        EXPECT_LE(mkv->tracks().size(), 2u);
        // An entry cut inside its TrackNumber still counts, with the number read as far as it goes.
        EXPECT_TRUE(mkv->tracks()[0].number == 0 || mkv->tracks()[0].number == 1) << length;
    }
    EXPECT_GT(accepted, 0u);
    // A size byte of 0 (invalid) inside the Tracks ends its walk after the first entry.
    const auto damaged = openBytes(dir, file(el(id::tracks, cat({trackEntry(1, 1, "V_A"), Bytes{0xAE, 0x00, 0x83},
                                                                 trackEntry(2, 2, "A_B")}))));
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->tracks().size(), 1u);
    // An entry claiming more than its Tracks holds is cut at the Tracks' end.
    const auto lying = openBytes(dir, file(cat({el(id::tracks, rawSized(id::trackEntry, vint(500, 2),
                                                                         uintEl(id::trackNumber, 5))),
                                                el(id::info, textEl(id::title, "After"))})));
    ASSERT_TRUE(lying);
    ASSERT_EQ(lying->tracks().size(), 1u);
    EXPECT_EQ(lying->tracks()[0].number, 5);
    EXPECT_EQ(lying->title(), "After");
}

// A file whose Segment, Tracks and TrackEntry claim `claimed` bytes for one value element, laid out
// sparsely so that the test writes only the headers.
std::unique_ptr<MKVFile> openWithLargeValue(const test::TempDir& dir, uint32_t valueID, uint64_t claimed) {
    const Bytes value = rawSized(valueID, vint(claimed, 8), {});
    const Bytes entryHead = cat({uintEl(id::trackNumber, 1), textEl(id::codecID, "A_X")});
    const uint64_t entrySize = entryHead.size() + value.size() + claimed;
    const Bytes entry = cat({idBytes(id::trackEntry), vint(entrySize, 8), entryHead, value});
    const uint64_t tracksSize = 9 + entrySize;
    const Bytes tracks = cat({idBytes(id::tracks), vint(tracksSize, 8), entry});
    const Bytes bytes = cat({header(), idBytes(id::segment), vint(12 + tracksSize, 8), tracks});
    write(dir / "large.mkv", bytes);
    std::filesystem::resize_file(dir / "large.mkv", bytes.size() + claimed);
    return MKVFile::open(dir / "large.mkv");
}

TEST(MKVFileTracks, IgnoresValuesClaimingMoreThanSixteenMebibytes) {
    test::TempDir dir;
    const uint64_t limit = MKVFile::valueReadLimit;
    const auto atLimit = openWithLargeValue(dir, id::codecPrivate, limit);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->tracks().at(0).codecPrivate.size(), limit);
    const auto pastLimit = openWithLargeValue(dir, id::codecPrivate, limit + 1);
    ASSERT_TRUE(pastLimit);
    EXPECT_TRUE(pastLimit->tracks().at(0).codecPrivate.empty());
    const auto longName = openWithLargeValue(dir, id::name, limit + 1);
    ASSERT_TRUE(longName);
    EXPECT_EQ(longName->tracks().at(0).name, std::nullopt);
    EXPECT_EQ(longName->tracks().at(0).codecID, "A_X");
}

std::vector<std::pair<uint64_t, std::string>> startsAndTitles(const MKVFile& mkv) {
    std::vector<std::pair<uint64_t, std::string>> out;
    for (const auto& chapter : mkv.chapters()) out.emplace_back(chapter.startNs, chapter.title);
    return out;
}

TEST(MKVFileChapters, ChoosesTheEditionFlattensAndSorts) {
    using List = std::vector<std::pair<uint64_t, std::string>>;
    struct Case {
        std::string what;
        Bytes chaptersElement;
        List expected;
    };
    const Atom hidden{.startNs = 1, .title = "Hidden", .hidden = true};
    // An edition flagged as the one players follow.
    const auto byDefault = [](const std::vector<Atom>& atoms) {
        Bytes children = uintEl(0x45DB, 1);
        for (const Atom& atom : atoms) children = cat({children, chapterAtom(atom)});
        return el(id::editionEntry, children);
    };
    const Case cases[] = {
        {"first edition only",
         chapters({edition({{.startNs = 0, .title = "A"}}), edition({{.startNs = 0, .title = "B"}})}),
         {{0, "A"}}},
        {"the default edition, though not the first",
         chapters({edition({{.startNs = 0, .title = "A"}}),
                   byDefault({{.startNs = 5, .title = "B"}, {.startNs = 9, .title = "C"}})}),
         {{5, "B"}, {9, "C"}}},
        {"an all-hidden default edition gives way",
         chapters({edition({{.startNs = 0, .title = "A"}}), byDefault({hidden})}),
         {{0, "A"}}},
        {"an all-hidden edition gives way",
         chapters({edition({hidden, hidden}), edition({{.startNs = 9, .title = "B"}})}),
         {{9, "B"}}},
        {"an empty edition gives way", chapters({edition({}), edition({{.startNs = 9, .title = "B"}})}), {{9, "B"}}},
        {"hidden atom's nested atoms are read",
         chapters({edition({{.startNs = 3,
                             .title = "H",
                             .hidden = true,
                             .nested = {{.startNs = 4, .title = "N1"}, {.startNs = 2, .title = "N2"}}}})}),
         {{2, "N2"}, {4, "N1"}}},
        {"10 s, 5 s, 5 s sort stably",
         chapters({edition({{.startNs = 10'000'000'000, .title = "ten"},
                            {.startNs = 5'000'000'000, .title = "first five"},
                            {.startNs = 5'000'000'000, .title = "second five"}})}),
         {{5'000'000'000, "first five"}, {5'000'000'000, "second five"}, {10'000'000'000, "ten"}}},
        {"an atom before its nested atoms at the same start",
         chapters({edition({{.startNs = 5, .title = "outer", .nested = {{.startNs = 5, .title = "inner"}}},
                            {.startNs = 5, .title = "next"}})}),
         {{5, "outer"}, {5, "inner"}, {5, "next"}}},
        {"depth first, nested in order",
         chapters({edition({{.startNs = 0,
                             .title = "a",
                             .nested = {{.startNs = 0, .title = "b", .nested = {{.startNs = 0, .title = "c"}}},
                                        {.startNs = 0, .title = "d"}}}})}),
         {{0, "a"}, {0, "b"}, {0, "c"}, {0, "d"}}},
        {"no ChapString", chapters({edition({{.startNs = 7}})}), {{7, ""}}},
        {"edition of unknown size ends the chapters", cat({idBytes(id::chapters), vint(0, 1)}), {}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mkv = openBytes(dir, file(cat({oneTrack, c.chaptersElement})));
        ASSERT_TRUE(mkv);
        EXPECT_EQ(startsAndTitles(*mkv), c.expected);
    }

    // The title and language are the first of any display; an atom without them has none.
    const Bytes displays = el(id::chapterAtom, cat({uintEl(id::chapterTimeStart, 1),
                                                    el(id::chapterDisplay, textEl(id::chapLanguage, "ger")),
                                                    el(id::chapterDisplay, cat({textEl(id::chapString, "Eins"),
                                                                                textEl(id::chapLanguage, "eng")})),
                                                    el(id::chapterDisplay, textEl(id::chapString, "One"))}));
    const auto mkv = openBytes(dir, file(cat({oneTrack, el(id::chapters, el(id::editionEntry, cat({displays,
                                                          chapterAtom({.startNs = 2})})))})));
    ASSERT_TRUE(mkv);
    EXPECT_EQ(mkv->chapters(), (std::vector<MKVChapter>{{1, "Eins", "ger"}, {2, "", std::nullopt}}));
}

TEST(MKVFileChapters, AnOrderedEditionIsOneThatPlayersFollow) {
    constexpr uint32_t flagDefault = 0x45DB, flagOrdered = 0x45DD;
    const auto flagged = [](std::optional<uint64_t> isDefault, std::optional<uint64_t> isOrdered) {
        return el(id::editionEntry, cat({isDefault ? uintEl(flagDefault, *isDefault) : Bytes{},
                                         isOrdered ? uintEl(flagOrdered, *isOrdered) : Bytes{},
                                         chapterAtom({.startNs = 0, .title = "Part A"})}));
    };
    struct Case {
        std::string what;
        Bytes chaptersElement;
        bool isOrdered;
    };
    const Case cases[] = {
        {"no chapters", {}, false},
        {"one plain edition", chapters({flagged(std::nullopt, std::nullopt)}), false},
        {"one ordered edition", chapters({flagged(std::nullopt, 1)}), true},
        {"an ordered flag of 0", chapters({flagged(std::nullopt, 0)}), false},
        {"the first edition plays without a default",
         chapters({flagged(std::nullopt, 1), flagged(std::nullopt, std::nullopt)}), true},
        {"an ordered edition that is not played", chapters({flagged(std::nullopt, std::nullopt), flagged(0, 1)}),
         false},
        {"an ordered default after a plain edition", chapters({flagged(std::nullopt, std::nullopt), flagged(1, 1)}),
         true},
        {"a plain default after an ordered edition", chapters({flagged(std::nullopt, 1), flagged(1, 0)}), false},
        {"the first of two defaults", chapters({flagged(1, 0), flagged(1, 1)}), false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mkv = openBytes(dir, file(cat({oneTrack, c.chaptersElement})));
        ASSERT_TRUE(mkv);
        EXPECT_EQ(mkv->isOrdered(), c.isOrdered);
    }
    const auto made = MKVFile::open(test::fixture("ordered_edition.mkv"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isOrdered());
    EXPECT_EQ(startsAndTitles(*made),
              (std::vector<std::pair<uint64_t, std::string>>{{0, "Part A"}, {6'000'000'000, "Part B"}}));
}

TEST(MKVFileChapters, ReadsDeepNestingWithoutRecursion) {
    // 100,000 atoms each nested in the one before (far deeper than a call stack would allow), written
    // front to back with their sizes worked out.
    constexpr size_t depth = 100'000;
    const Bytes start = uintEl(id::chapterTimeStart, 0);
    const size_t atomHead = 1 + 8;
    Bytes nesting;
    nesting.reserve(depth * (atomHead + start.size()));
    for (size_t level = 0; level < depth; ++level) {
        const size_t inner = (depth - level - 1) * (atomHead + start.size()) + start.size();
        const Bytes head = cat({idBytes(id::chapterAtom), vint(inner, 8), start});
        nesting.insert(nesting.end(), head.begin(), head.end());
    }
    test::TempDir dir;
    const auto mkv = openBytes(dir, file(cat({oneTrack, el(id::chapters, el(id::editionEntry, nesting))})));
    ASSERT_TRUE(mkv);
    EXPECT_EQ(mkv->chapters().size(), depth);
}

TEST(MKVFileChapters, OverlappingAtomsAreReadOnce) {
    // Each level: an atom E running to the end, an atom F whose data is only the header of an atom G,
    // and G claiming to run to the end. Were G's walk not cut at F's end, G would read the next E again
    // beside E's own walk, doubling the work at every level (2^60 atoms here).
    constexpr int levels = 60;
    const Bytes finalAtom = chapterAtom({.startNs = 1, .title = "end"});
    Bytes tail = finalAtom;
    for (int level = 0; level < levels; ++level) {
        const Bytes g = cat({idBytes(id::chapterAtom), vint(tail.size() + 1000, 8)});
        const Bytes f = cat({idBytes(id::chapterAtom), vint(g.size(), 1), g});
        const Bytes e = cat({idBytes(id::chapterAtom), vint(f.size() + tail.size() + 1000, 8), f, tail});
        tail = e;
    }
    test::TempDir dir;
    const auto mkv = openBytes(dir, file(cat({oneTrack, el(id::chapters, el(id::editionEntry, tail))})));
    ASSERT_TRUE(mkv);
    EXPECT_EQ(mkv->chapters().size(), static_cast<size_t>(3 * levels + 1));
}

// What the fixtures hold, as mkvmerge -J and mkvinfo report it.
struct Listing {
    nlohmann::json json;
    std::vector<std::string> languages;  // by the reader's rule over the elements actually written
};

Listing listing(const std::filesystem::path& file) {
    Listing out;
    const auto identified = test::runCommand({"mkvmerge", "-J", file.string()});
    EXPECT_EQ(identified.exitCode, 0) << identified.output;
    out.json = nlohmann::json::parse(identified.output);
    const auto info = test::runCommand({"mkvinfo", "--ui-language", "en_US", file.string()});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    std::istringstream lines(info.output);
    std::string line;
    bool inTracks = false;
    const std::string language = "|  + Language: ", bcp47 = "|  + Language (IETF BCP 47): ";
    while (std::getline(lines, line)) {
        if (line.rfind("|+ ", 0) == 0) inTracks = line == "|+ Tracks";
        if (!inTracks) continue;
        if (line == "| + Track") out.languages.emplace_back("eng");
        if (out.languages.empty()) continue;
        std::string& current = out.languages.back();
        if (line.rfind(language, 0) == 0) current = line.substr(language.size());
        if (line.rfind(bcp47, 0) == 0 && (current == "eng" || current.empty())) current = line.substr(bcp47.size());
    }
    return out;
}

TEST(MKVFileFixtures, AgreeWithMkvmerge) {
    const std::map<std::string, int64_t> types{{"video", 1}, {"audio", 2}, {"subtitles", 17}};
    for (const std::string name : {"ffmpeg.mkv", "mkvmerge.mkv", "sound_kinds.mkv", "chapters.mkv"}) {
        SCOPED_TRACE(name);
        const auto path = test::fixture(name);
        const auto expected = listing(path);
        const auto mkv = MKVFile::open(path);
        ASSERT_TRUE(mkv);
        const auto& container = expected.json["container"]["properties"];
        ASSERT_TRUE(mkv->durationSeconds());
        EXPECT_NEAR(*mkv->durationSeconds(), container["duration"].get<double>() / 1e9, 1e-6);
        if (container.contains("title")) {
            EXPECT_EQ(mkv->title(), container["title"].get<std::string>());
        }
        const auto& tracks = expected.json["tracks"];
        ASSERT_EQ(mkv->tracks().size(), tracks.size());
        ASSERT_EQ(expected.languages.size(), tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& p = tracks[i]["properties"];
            const MKVTrack& got = mkv->tracks()[i];
            EXPECT_EQ(got.number, p["number"].get<int64_t>());
            EXPECT_EQ(got.uid, p["uid"].get<uint64_t>());
            EXPECT_EQ(got.type, types.at(tracks[i]["type"].get<std::string>()));
            EXPECT_EQ(got.codecID, p["codec_id"].get<std::string>());
            EXPECT_EQ(got.language, expected.languages[i]);
            EXPECT_EQ(got.name, p.contains("track_name") ? std::optional(p["track_name"].get<std::string>())
                                                         : std::nullopt);
            EXPECT_EQ(got.isDefault, p["default_track"].get<bool>());
            EXPECT_EQ(got.isForced, p["forced_track"].get<bool>());
            EXPECT_EQ(got.isEnabled, p["enabled_track"].get<bool>());
            EXPECT_EQ(got.channels, p.value("audio_channels", int64_t{0}));
            EXPECT_EQ(got.sampleRate, p.value("audio_sampling_frequency", 0.0));
            EXPECT_EQ(got.codecPrivate.size(), p.value("codec_private_length", size_t{0}));
            EXPECT_EQ(got.codecDelayNs, p.value("codec_delay", uint64_t{0}));
            if (p.contains("default_duration")) {
                EXPECT_EQ(got.defaultDurationNs, p["default_duration"].get<uint64_t>());
            }
            if (p.contains("pixel_dimensions")) {
                EXPECT_EQ(fmt::format("{}x{}", got.pixelWidth, got.pixelHeight),
                          p["pixel_dimensions"].get<std::string>());
            }
        }
    }
}

// mkvmerge leaves Channels out of a mono track's entry, as Matroska's default of 1 allows.
TEST(MKVFileFixtures, MkvmergeMonoSoundHasOneChannel) {
    test::TempDir dir;
    const auto mka = dir / "mono.mka";
    const auto made =
        test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                          "sine=frequency=770:sample_rate=44100:duration=1", "-ac", "1", "-c:a", "flac", mka.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto merged = test::runCommand({"mkvmerge", "-q", "-o", (dir / "mono.mkv").string(), mka.string()});
    ASSERT_EQ(merged.exitCode, 0) << merged.output;
    const auto mkv = MKVFile::open(dir / "mono.mkv");
    ASSERT_TRUE(mkv);
    ASSERT_EQ(mkv->tracks().size(), 1u);
    EXPECT_EQ(mkv->tracks()[0].channels, 1);
    EXPECT_EQ(mkv->tracks()[0].sampleRate, 44100.0);
}

// A file cut short, as a download in progress leaves it: its Segment, or its last Cluster when the
// Segment's size is unknown, claims more than the file holds.
TEST(MKVFileFixtures, AFileCutShortEndsEarly) {
    test::TempDir dir;
    const std::string whole = test::readFile(test::fixture("mkvmerge.mkv"));
    test::writeFile(dir / "whole.mkv", whole);
    test::writeFile(dir / "cut.mkv", whole.substr(0, whole.size() / 2));
    const auto full = MKVFile::open(dir / "whole.mkv");
    const auto cut = MKVFile::open(dir / "cut.mkv");
    ASSERT_TRUE(full && cut);
    EXPECT_FALSE(full->endsEarly());
    EXPECT_TRUE(cut->endsEarly());

    const Bytes entry = el(id::tracks, el(id::trackEntry, cat({uintEl(id::trackNumber, 1), uintEl(id::trackType, 2)})));
    const Bytes cluster = el(id::cluster, cat({uintEl(id::timestamp, 0), Bytes(200, 0xEC)}));
    const Bytes open = cat({header(), idBytes(id::segment), unknownSize, entry, cluster});
    const auto streamed = openBytes(dir, open);
    ASSERT_TRUE(streamed);
    EXPECT_FALSE(streamed->endsEarly());
    const auto streamedCut = openBytes(dir, Bytes(open.begin(), open.end() - 100));
    ASSERT_TRUE(streamedCut);
    EXPECT_TRUE(streamedCut->endsEarly());
}

TEST(MKVFileFixtures, SoundKindsAndForcedSubtitle) {
    const auto sounds = MKVFile::open(test::fixture("sound_kinds.mkv"));
    ASSERT_TRUE(sounds);
    ASSERT_EQ(sounds->tracks().size(), 3u);
    const MKVTrack& flac = sounds->tracks()[1];
    EXPECT_EQ(flac.codecID, "A_FLAC");
    EXPECT_EQ(flac.channels, 8);
    EXPECT_FALSE(flac.isDefault);
    const MKVTrack& opus = sounds->tracks()[2];
    EXPECT_EQ(opus.codecID, "A_OPUS");
    EXPECT_EQ(opus.codecDelayNs, 6'500'000u);
    EXPECT_EQ(opus.seekPreRollNs, 80'000'000u);
    EXPECT_EQ(opus.name, "Opus Commentary");

    const auto forced = MKVFile::open(test::fixture("chapters.mkv"));
    ASSERT_TRUE(forced);
    ASSERT_EQ(forced->tracks().size(), 2u);
    EXPECT_TRUE(forced->tracks()[1].isForced);
    EXPECT_EQ(forced->tracks()[1].language, "en");
}

// The chapters of the XML the fixture script gave mkvmerge: the first edition with a visible
// chapter, atoms in document order (an atom before the atoms nested in it), hidden ones left out,
// sorted by start.
std::vector<MKVChapter> chaptersOfXML(const std::string& xml) {
    const Regex token("<(/?)(EditionEntry|ChapterAtom|ChapterTimeStart|ChapterFlagHidden|ChapterString|"
                      "ChapterLanguage)>([^<]*)");
    std::vector<MKVChapter> chapters;
    std::vector<std::pair<MKVChapter, bool>> edition;  // each atom with its hidden flag
    std::vector<size_t> open;                          // the atoms being read, innermost last
    for (const auto& match : token.allMatches(xml)) {
        const bool closing = !match.group(1)->empty();
        const std::string tag = *match.group(2), value = *match.group(3);
        if (tag == "EditionEntry" && closing) {
            std::vector<MKVChapter> visible;
            for (const auto& [chapter, hidden] : edition)
                if (!hidden) visible.push_back(chapter);
            if (chapters.empty()) chapters = visible;
            edition.clear();
        }
        if (tag == "ChapterAtom" && !closing) {
            open.push_back(edition.size());
            edition.push_back({MKVChapter{}, false});
        }
        if (tag == "ChapterAtom" && closing) open.pop_back();
        if (closing || open.empty()) continue;
        auto& [chapter, hidden] = edition[open.back()];
        if (tag == "ChapterTimeStart") {
            const uint64_t h = std::stoull(value.substr(0, 2)), m = std::stoull(value.substr(3, 2));
            const uint64_t s = std::stoull(value.substr(6, 2)), ns = std::stoull(value.substr(9));
            chapter.startNs = ((h * 60 + m) * 60 + s) * 1'000'000'000 + ns;
        }
        if (tag == "ChapterFlagHidden") hidden = value == "1";
        if (tag == "ChapterString") chapter.title = value;
        if (tag == "ChapterLanguage" && !chapter.language) chapter.language = value;
    }
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const MKVChapter& a, const MKVChapter& b) { return a.startNs < b.startNs; });
    return chapters;
}

TEST(MKVFileFixtures, ChaptersMatchTheXMLGivenToMkvmerge) {
    const auto expected = chaptersOfXML(test::readFile(test::fixture("chapters.xml")));
    ASSERT_EQ(expected.size(), 3u);
    const auto mkv = MKVFile::open(test::fixture("chapters.mkv"));
    ASSERT_TRUE(mkv);
    EXPECT_EQ(mkv->chapters(), expected);
}

// Editions and chapters as mkvmerge writes them from chapter XML: a hidden edition is never followed
// while a visible one exists, first or flagged as the default, ordered or not; with none visible the
// first is; and a disabled chapter is left out with the chapter nested in it.
TEST(MKVFileFixtures, HiddenEditionsAndDisabledChaptersAreNotFollowed) {
    using List = std::vector<std::pair<uint64_t, std::string>>;
    struct Case {
        const char* fixture;
        List chapters;
    };
    const List visible{{0, "Opening"}, {2'000'000'000, "Closing"}};
    const Case cases[] = {
        {"hidden_edition.mkv", visible},
        {"hidden_default_edition.mkv", visible},
        {"hidden_editions_only.mkv", {{1'000'000'000, "First Hidden"}}},
        {"disabled_chapter.mkv", visible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto mkv = MKVFile::open(test::fixture(c.fixture));
        ASSERT_TRUE(mkv);
        EXPECT_EQ(startsAndTitles(*mkv), c.chapters);
        EXPECT_FALSE(mkv->isOrdered());
    }
}

}  // namespace
}  // namespace corvel
