/*
 * Checks the reader that takes duration, title and track list from the start of a Matroska file.
 * EBML::parse() works on bytes in memory, and EBML::read() does the same for a file on disk.
 * Synthetic inputs are nested from el(), which writes an element with its true size, and
 * rawSized(), which writes the size bytes it is given, so damage and unknown sizes can be placed
 * exactly. One test compares real files with the output of mkvmerge and mkvinfo, which it has to
 * be able to run. A rule runs through the tests: damage ends the walk of the element it is in, and
 * what was read before it is kept.
 */
#include "foundation/matroska_header.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "support/ebml_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using test::ebml::be;
using test::ebml::cat;
using test::ebml::el;
using test::ebml::f32;
using test::ebml::f64;
using test::ebml::header;
using test::ebml::rawSized;
using test::ebml::text;
using test::ebml::unknownSize;
using Kind = TrackInfo::Kind;

// IDs are written with their length marker, so the leading bits give the number of bytes: 0xAE
// takes one, 0x4489 two, 0x2AD7B1 three and 0x1A45DFA3 four.
constexpr uint32_t ebmlHeader = 0x1A45DFA3, segment = 0x18538067, seekHead = 0x114D9B74, voidEl = 0xEC,
                   info = 0x1549A966, scale = 0x2AD7B1, duration = 0x4489, title = 0x7BA9, tracks = 0x1654AE6B,
                   entry = 0xAE, type = 0x83, codec = 0x86, name = 0x536E, language = 0x22B59C,
                   cluster = 0x1F43B675, muxingApp = 0x4D80;

// A plain entry that fills kind, codec and language, for the tests that just need some track; type
// 2 is audio.
Bytes audioEntry() { return el(entry, cat({el(type, {2}), el(codec, text("A_AAC")), el(language, text("eng"))})); }

// Without a language or name argument the expected value is none: the reader doesn't fill in a
// default for a missing element.
TrackInfo track(Kind kind, std::string codecID, std::optional<std::string> lang = {},
                std::optional<std::string> trackName = {}) {
    return TrackInfo{kind, std::move(codecID), std::move(lang), std::move(trackName)};
}

TEST(MatroskaHeader, ReadsTheSixtyByteHeader) {
    // Spelled out byte by byte instead of built with the helpers, so a mistake shared by builder
    // and parser can't cancel itself out here.
    const Bytes bytes{0x1A, 0x45, 0xDF, 0xA3, 0x80, 0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xFF, 0x15, 0x49, 0xA9, 0x66, 0x8E, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42,
                      0x40, 0x44, 0x89, 0x84, 0x47, 0xAF, 0xC8, 0x00, 0x16, 0x54, 0xAE, 0x6B, 0x93, 0xAE,
                      0x91, 0x83, 0x81, 0x02, 0x86, 0x85, 0x41, 0x5F, 0x41, 0x41, 0x43, 0x22, 0xB5, 0x9C,
                      0x83, 0x65, 0x6E, 0x67};
    ASSERT_EQ(bytes.size(), 60u);
    const auto parsed = EBML::parse(bytes);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->duration);
    EXPECT_DOUBLE_EQ(*parsed->duration, 90.0);
    EXPECT_EQ(parsed->tracks, std::vector{track(Kind::audio, "A_AAC", "eng")});
    EXPECT_FALSE(parsed->title);
}

TEST(MatroskaHeader, ComputesDurationsFromTicksAndScale) {
    struct Case {
        std::string what;
        Bytes infoData;
        std::optional<double> expected;
    };
    // Seconds are ticks times scale divided by 1e9, so 2500.5 ticks at a scale of 1,000,000 make
    // 2.5005 s; that scale is also the default. The two are combined only after the whole Info is
    // read, as the scale may follow the duration. A float of two bytes is not read, and a zero,
    // negative, infinite or NaN duration counts as none.
    const Case cases[] = {
        {"four-byte float", cat({el(scale, be(1'000'000, 3)), el(duration, f32(1000.0f))}), 1.0},
        {"eight-byte double", cat({el(scale, be(1'000'000, 3)), el(duration, f64(2500.5))}), 2.5005},
        {"no scale: ticks are milliseconds", el(duration, f64(42'000.0)), 42.0},
        {"scale after duration", cat({el(duration, f64(3.0)), el(scale, be(1'000'000'000, 4))}), 3.0},
        {"later duration wins", cat({el(duration, f64(1000.0)), el(duration, f64(2000.0))}), 2.0},
        {"two-byte duration", el(duration, {0x40, 0x00}), std::nullopt},
        {"empty scale", cat({el(scale, {}), el(duration, f64(1000.0))}), std::nullopt},
        {"NaN", el(duration, f64(std::numeric_limits<double>::quiet_NaN())), std::nullopt},
        {"infinite", el(duration, f32(std::numeric_limits<float>::infinity())), std::nullopt},
        {"overflowing", cat({el(scale, be(~0ULL, 8)), el(duration, f64(1e300))}), std::nullopt},
        {"zero", el(duration, f64(0.0)), std::nullopt},
        {"negative", el(duration, f64(-5000.0)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a track the header is always answered, so only the duration differs.
        const auto withTrack = EBML::parse(cat({header(), el(segment, cat({el(info, c.infoData),
                                                                          el(tracks, audioEntry())}))}));
        ASSERT_TRUE(withTrack);
        EXPECT_EQ(withTrack->tracks.size(), 1u);
        if (c.expected) {
            ASSERT_TRUE(withTrack->duration);
            EXPECT_NEAR(*withTrack->duration, *c.expected, 1e-9);
        } else {
            EXPECT_FALSE(withTrack->duration);
        }
        // Without tracks an unusable duration leaves nothing to describe.
        const auto alone = EBML::parse(cat({header(), el(segment, el(info, c.infoData))}));
        EXPECT_EQ(alone.has_value(), c.expected.has_value());
    }
}

TEST(MatroskaHeader, NeedsADurationOrATrack) {
    // A title is an extra: without a duration or a track the whole answer is none.
    const auto titleOnly = cat({header(), el(segment, el(info, el(title, text("Lonely"))))});
    EXPECT_FALSE(EBML::parse(titleOnly));

    const auto tracksOnly = EBML::parse(cat({header(), el(segment, el(tracks, audioEntry()))}));
    ASSERT_TRUE(tracksOnly);
    EXPECT_FALSE(tracksOnly->duration);
    EXPECT_EQ(tracksOnly->tracks.size(), 1u);

    EXPECT_FALSE(EBML::parse(Bytes{}));
    EXPECT_FALSE(EBML::parse(header()));
}

TEST(MatroskaHeader, ReadsTrackEntries) {
    // 0xC3 opens a two-byte sequence that 0x28, an opening bracket, can't continue. Only the 0xC3
    // is replaced by U+FFFD; the bracket stays.
    const Bytes invalidUtf8{'B', 0xC3, 0x28, 'd'};
    // Of a repeated element the last one wins: the second title, A_EAC3 over A_AC3, de over ger. A
    // type stored in eight bytes is read like one stored in a single byte. The void element
    // between the entries adds no track, but the empty entry does, with the kind other and a
    // question mark for its codec, so positions in the list still match the file.
    const auto segmentData = cat({
        el(info, cat({el(title, text("First")), el(muxingApp, text("test")), el(title, text("Zweiter Titel"))})),
        el(tracks, cat({
                       el(entry, cat({el(type, {1}), el(codec, text("V_MPEG4/ISO/AVC"))})),
                       el(entry, cat({el(type, {0x11}), el(codec, text("S_TEXT/UTF8")), el(name, text("Forced")),
                                      el(language, text("fre"))})),
                       el(entry, {}),
                       el(entry, cat({el(type, be(2, 8)), el(codec, text("A_AC3")), el(codec, text("A_EAC3")),
                                      el(language, text("ger")), el(language, text("de")), el(name, invalidUtf8)})),
                       el(voidEl, Bytes(3, 0)),
                       el(entry, cat({el(type, {0x20}), el(codec, text("B_VOBBTN"))})),
                   })),
    });
    const auto parsed = EBML::parse(cat({header(), el(segment, segmentData)}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, "Zweiter Titel");
    const std::vector expected{
        track(Kind::video, "V_MPEG4/ISO/AVC"),
        track(Kind::subtitle, "S_TEXT/UTF8", "fre", "Forced"),
        track(Kind::other, "?"),
        track(Kind::audio, "A_EAC3", "de", "B\xEF\xBF\xBD(d"),
        track(Kind::other, "B_VOBBTN"),
    };
    EXPECT_EQ(parsed->tracks, expected);
}

TEST(MatroskaHeader, StepsOverElementsAndFollowsUnknownSizes) {
    struct Case {
        std::string what;
        Bytes bytes;
        std::optional<double> duration;
        size_t trackCount;
    };
    // It has no scale, so the 5000 ticks are milliseconds and a row that reads it expects 5.0.
    const auto infoEl = el(info, el(duration, f64(5000.0)));
    const auto tracksEl = el(tracks, audioEntry());
    // An element of unknown size is taken to reach the end of its parent. For the Segment, or for
    // Tracks that come last, nothing is lost, but an Info of unknown size swallows the Tracks
    // behind it: 5.0 s and no track. A Cluster without a size can't be stepped over and ends the
    // walk, while one with a known size is skipped. At the top level a first element of unknown
    // size covers the Segment, and nothing is found.
    const Case cases[] = {
        {"with seek head and void", cat({header(), el(segment, cat({el(seekHead, Bytes(20, 0x42)),
                                                                  el(voidEl, Bytes(200, 0)), infoEl, tracksEl}))}),
         5.0, 1},
        {"no EBML header", el(segment, cat({infoEl, tracksEl})), 5.0, 1},
        {"unknown-size segment", cat({header(), rawSized(segment, unknownSize, cat({infoEl, tracksEl}))}), 5.0, 1},
        {"one-byte unknown size", cat({header(), rawSized(segment, {0xFF}, cat({infoEl, tracksEl}))}), 5.0, 1},
        {"unknown-size cluster ends the walk",
         cat({header(), rawSized(segment, unknownSize,
                                 cat({infoEl, rawSized(cluster, unknownSize, Bytes(30, 0xA3)), tracksEl}))}),
         5.0, 0},
        {"known-size cluster is stepped over",
         cat({header(), el(segment, cat({infoEl, el(cluster, Bytes(300, 0xA3)), tracksEl}))}), 5.0, 1},
        {"unknown-size info reaches the segment's end",
         cat({header(), el(segment, cat({rawSized(info, unknownSize, el(duration, f64(5000.0))), tracksEl}))}), 5.0,
         0},
        {"unknown-size tracks", cat({header(), el(segment, cat({infoEl, rawSized(tracks, {0xFF}, audioEntry())}))}),
         5.0, 1},
        {"only the first segment", cat({header(), el(segment, infoEl), el(segment, tracksEl)}), 5.0, 0},
        {"unknown-size top-level element hides the segment",
         cat({rawSized(ebmlHeader, unknownSize, {}), el(segment, cat({infoEl, tracksEl}))}), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = EBML::parse(c.bytes);
        // With neither duration nor tracks parse() gives no answer at all, so there is nothing
        // further to compare.
        if (!c.duration && c.trackCount == 0) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->duration, c.duration);
        EXPECT_EQ(parsed->tracks.size(), c.trackCount);
    }
}

TEST(MatroskaHeader, CutsElementsThatRunPastTheirParent) {
    // A TrackEntry claiming more than its Tracks holds, whose CodecID in turn claims more than is left.
    const auto entryData = cat({el(type, {2}), rawSized(codec, {0x90}, text("A_OPUS"))});
    const auto lyingEntry = rawSized(entry, {0xC0}, entryData);
    const auto tracksEl = el(tracks, lyingEntry);
    // Gives the overlong claims something real to run into: if the cut failed, bytes of this
    // element could end up in the codec name.
    const auto afterSegment = el(title, text("outside"));
    const auto parsed = EBML::parse(cat({header(), el(segment, tracksEl), afterSegment}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tracks, std::vector{track(Kind::audio, "A_OPUS")});

    // A Title larger than its Info is cut at the Info's end; the Tracks after the Info still count.
    const auto infoEl = el(info, cat({el(duration, f64(1000.0)), rawSized(title, {0xA0}, text("Short"))}));
    const auto withTitle = EBML::parse(cat({header(), el(segment, cat({infoEl, el(tracks, audioEntry())}))}));
    ASSERT_TRUE(withTitle);
    EXPECT_EQ(withTitle->title, "Short");
    EXPECT_EQ(withTitle->duration, 1.0);
    EXPECT_EQ(withTitle->tracks.size(), 1u);

    // A header that itself runs past the Info ends the walk of the Info; what came before stays.
    const auto brokenInfo = el(info, cat({el(duration, f64(2000.0)), Bytes{0x7B}}));
    const auto cutInfo = EBML::parse(cat({header(), el(segment, brokenInfo)}));
    ASSERT_TRUE(cutInfo);
    EXPECT_EQ(cutInfo->duration, 2.0);
}

TEST(MatroskaHeader, KeepsWhatWasReadBeforeDamage) {
    const auto good = cat({header(), el(segment, cat({el(info, el(duration, f64(1000.0))),
                                                     el(tracks, cat({audioEntry(), audioEntry()}))}))});
    // Every truncation point must end the walk cleanly, never reading past the bytes.
    for (size_t length = 0; length <= good.size(); ++length) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        const auto parsed = EBML::parse(cut);
        if (parsed) {
            EXPECT_LE(parsed->tracks.size(), 2u);
        }
    }

    // A zero size byte inside the Tracks ends its walk after the first entry.
    const auto damaged = cat({header(), el(segment, cat({el(info, el(duration, f64(1000.0))),
                                                        el(tracks, cat({audioEntry(), Bytes{0xAE, 0x00, 0x83},
                                                                        audioEntry()}))}))});
    const auto parsed = EBML::parse(damaged);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->duration, 1.0);
    EXPECT_EQ(parsed->tracks.size(), 1u);

    // A damaged EBML header (an ID longer than four bytes) leaves nothing to read.
    EXPECT_FALSE(EBML::parse(cat({Bytes{0x0A, 0x45, 0xDF, 0xA3, 0x80}, el(segment, audioEntry())})));

    // A type too large for a signed 64-bit number ends the entry with what was read before it.
    const auto hugeType = el(entry, cat({el(codec, text("A_AAC")), el(type, be(0x8000000000000000ULL, 8)),
                                         el(language, text("eng"))}));
    const auto huge = EBML::parse(cat({header(), el(segment, el(tracks, hugeType))}));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->tracks, std::vector{track(Kind::other, "A_AAC")});
    // Of a type field longer than eight bytes the last eight count.
    const auto longType = el(entry, el(type, Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0, 0x11}));
    EXPECT_EQ(EBML::parse(cat({header(), el(segment, el(tracks, longType))}))->tracks,
              std::vector{track(Kind::subtitle, "?")});
}

TEST(MatroskaHeader, ReadRefusesTinyAndMissingFiles) {
    test::TempDir dir;
    // A missing path and a directory both give none instead of an exception.
    EXPECT_FALSE(EBML::read(dir / "missing.mkv"));
    EXPECT_FALSE(EBML::read(dir.path()));

    // Sixteen bytes are refused even when they hold a usable header.
    const auto small = cat({el(segment, el(tracks, el(entry, el(codec, text("AB")))))});
    ASSERT_EQ(small.size(), 16u);
    test::writeFile(dir / "sixteen.mkv", std::string(small.begin(), small.end()));
    EXPECT_TRUE(EBML::parse(small));
    EXPECT_FALSE(EBML::read(dir / "sixteen.mkv"));

    // A longer file still needs usable content; a run of one repeated byte gives none.
    test::writeFile(dir / "seventeen.mkv", std::string(17, '\x42'));
    EXPECT_FALSE(EBML::read(dir / "seventeen.mkv"));
}

TEST(MatroskaHeader, LooksOnlyAtTheFirstFourMebibytes) {
    test::TempDir dir;
    // A void element pushes the Tracks past the limit; the Info before it is still read.
    const auto bytes = cat({header(), el(segment, cat({el(info, el(duration, f64(1000.0))),
                                                      el(voidEl, Bytes(EBML::headerReadLimit, 0)),
                                                      el(tracks, audioEntry())}))});
    test::writeFile(dir / "big.mkv", std::string(bytes.begin(), bytes.end()));
    const auto parsed = EBML::read(dir / "big.mkv");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->duration, 1.0);
    EXPECT_TRUE(parsed->tracks.empty());
    EXPECT_EQ(EBML::parse(bytes)->tracks.size(), 1u);
}

// The Language elements actually written, per track in file order, as mkvinfo lists them (mkvmerge -J
// fills in a default for tracks without one).
std::vector<std::optional<std::string>> writtenLanguages(const std::filesystem::path& file) {
    // The interface language is fixed because the lines below are matched by their English text.
    const auto listing = test::runCommand({"mkvinfo", "--ui-language", "en_US", file.string()});
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    std::vector<std::optional<std::string>> languages;
    std::istringstream lines(listing.output);
    std::string line;
    bool inTracks = false;
    while (std::getline(lines, line)) {
        // Depth shows in the indentation. A line that starts with |+ opens a new element one level
        // below the Segment, so the flag turns on at the Tracks and off again at the next such
        // element.
        if (line.rfind("|+ ", 0) == 0) inTracks = line == "|+ Tracks";
        if (!inTracks) continue;
        // Each track starts out with none and a Language line fills in the latest one, so the list
        // stays in step with the tracks, gaps included.
        if (line == "| + Track") languages.emplace_back();
        const std::string prefix = "|  + Language: ";
        if (line.rfind(prefix, 0) == 0 && !languages.empty()) languages.back() = line.substr(prefix.size());
    }
    return languages;
}

TEST(MatroskaHeader, AgreesWithMkvmergeOnFixtures) {
    // The lookup with at() throws for a type that isn't listed, so a fixture with another kind of
    // track needs an entry here.
    const std::map<std::string, Kind> kinds{{"video", Kind::video}, {"audio", Kind::audio},
                                            {"subtitles", Kind::subtitle}};
    for (const std::string name : {"ffmpeg.mkv", "mkvmerge.mkv"}) {
        SCOPED_TRACE(name);
        const auto file = test::fixture(name);
        const auto identified = test::runCommand({"mkvmerge", "-J", file.string()});
        ASSERT_EQ(identified.exitCode, 0) << identified.output;
        const auto json = nlohmann::json::parse(identified.output);
        const auto languages = writtenLanguages(file);

        const auto parsed = EBML::read(file);
        ASSERT_TRUE(parsed);
        const auto& container = json["container"]["properties"];
        EXPECT_EQ(parsed->title, container["title"].get<std::string>());
        ASSERT_TRUE(parsed->duration);
        // mkvmerge gives the duration in nanoseconds, the parser in seconds.
        EXPECT_NEAR(*parsed->duration, container["duration"].get<double>() / 1e9, 1e-6);

        // Both sizes are asserted before the loop, which uses one index for all three lists.
        ASSERT_EQ(parsed->tracks.size(), json["tracks"].size());
        ASSERT_EQ(languages.size(), json["tracks"].size());
        for (size_t i = 0; i < parsed->tracks.size(); ++i) {
            const auto& expected = json["tracks"][i];
            const auto& properties = expected["properties"];
            const TrackInfo& got = parsed->tracks[i];
            EXPECT_EQ(got.kind, kinds.at(expected["type"].get<std::string>())) << i;
            EXPECT_EQ(got.codec, properties["codec_id"].get<std::string>()) << i;
            EXPECT_EQ(got.language, languages[i]) << i;
            // A track without a name has no track_name key. The JSON object is const, and [] on a
            // const object must not be used for a missing key, so contains() has to come first.
            const std::optional<std::string> trackName =
                properties.contains("track_name") ? std::optional(properties["track_name"].get<std::string>())
                                                  : std::nullopt;
            EXPECT_EQ(got.name, trackName) << i;
        }
    }
    // The mkvmerge fixture's second subtitle is English, for which mkvmerge writes no Language.
    const auto merged = EBML::read(test::fixture("mkvmerge.mkv"));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->tracks.back().language, std::nullopt);
    EXPECT_EQ(merged->tracks[1], track(Kind::audio, "A_AAC", std::nullopt, "Main Sound"));
}

TEST(MatroskaHeader, TruncatedFixtureKeepsTheTracksBeforeTheCut) {
    const auto whole = test::readFile(test::fixture("mkvmerge.mkv"));
    const auto full = EBML::read(test::fixture("mkvmerge.mkv"));
    ASSERT_TRUE(full);
    bool partSeen = false;
    // A view into the string, not a copy, so the string has to stay alive and unchanged through
    // the loop.
    const ByteView bytes(reinterpret_cast<const uint8_t*>(whole.data()), whole.size());
    // Tries each shorter length below the cap of 16384 bytes, which bounds the number of parses
    // however large the fixture is.
    for (size_t length = 0; length < std::min<size_t>(whole.size(), 16384); ++length) {
        const auto parsed = EBML::parse(bytes.first(length));
        if (!parsed) continue;
        ASSERT_LE(parsed->tracks.size(), full->tracks.size()) << length;
        // Every entry but the one the cut went through is read whole.
        for (size_t i = 0; i + 1 < parsed->tracks.size(); ++i) EXPECT_EQ(parsed->tracks[i], full->tracks[i]) << length;
        // Keeps the test from passing without proof: at least one cut has to fall where some
        // tracks are read and others are missing, or the comparison above never met a partial
        // list.
        partSeen = partSeen || (!parsed->tracks.empty() && parsed->tracks.size() < full->tracks.size());
    }
    EXPECT_TRUE(partSeen);
}

}  // namespace
}  // namespace corvel
