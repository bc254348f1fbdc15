/*
 * Checks how the tracks of a Matroska source become the sound inputs and expectations of a new
 * .m4v, along with the cleaned names, language codes, stream numbers and left-out picture notes
 * that go with them. The sound tests share one path: open the fixture, fill a plan, give
 * Converter::prepareSound a fresh work folder, then compare the inputs, the expected tracks, the
 * reported progress and the files left behind. Expected tracks are flattened into short strings so
 * that a mismatch is easy to read. Where the fixture lacks a case, a small file is built from EBML
 * elements instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "convert/conversion_tracks.h"
#include "foundation/run_control.h"
#include "support/ebml_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

using Audio = ConvertPlanSnapshot::Audio;
using Sub = ConvertPlanSnapshot::Sub;
using Expected = ConvertVerify::Expected;

struct Step {
    double fraction;
    std::string text;
    bool operator==(const Step&) const = default;
};

// Records every progress report of a step.
struct Steps {
    std::vector<Step> seen;
    // The returned callback holds a pointer to this object, so the Steps must stay in place and
    // outlive every call made through it.
    Converter::JobProgress callback() {
        return [this](double f, const std::string& t) { seen.push_back({f, t}); };
    }
};

// Turns an expected track into one line, its kind followed by its language, or "-" when it has
// none. An AAC of two channels made from track 3 in German reads "aac 2ch of 3 ger".
std::string describe(const Expected& e) {
    std::string kind = std::visit(
        [](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            // The visitor receives a const reference, so the type is decayed first; without that
            // no comparison here would match and no branch would return.
            if constexpr (std::is_same_v<K, Expected::Video>) return fmt::format("video {}", k.track);
            if constexpr (std::is_same_v<K, Expected::AudioCopy>) return fmt::format("copy {}", k.track);
            if constexpr (std::is_same_v<K, Expected::AudioAAC>) return fmt::format("aac {}ch of {}", k.channels, k.source);
            if constexpr (std::is_same_v<K, Expected::AudioAC3>) return fmt::format("ac3 of {}", k.source);
            if constexpr (std::is_same_v<K, Expected::Sub>) return k.forced ? "sub forced" : "sub";
        },
        e.kind);
    return kind + " " + e.language.value_or("-");
}

// Keeps the order of the list, so comparing the result also checks the order of the tracks.
std::vector<std::string> describe(const std::vector<Expected>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(describe(e));
    return out;
}

// The conversion fixture: 1 H.264, 2 AC3 5.1 eng, 3 FLAC 7.1 ger, 4 AAC stereo fre, 5 FLAC mono spa,
// 6 SRT eng.
std::unique_ptr<MKVFile> source() {
    auto mkv = MKVFile::open(test::fixture("conversion.mkv"));
    // ASSERT macros need a function returning void, so this only records the failure and a null
    // pointer goes back. Callers must assert the pointer themselves before they dereference it.
    if (!mkv) ADD_FAILURE() << "conversion fixture unreadable";
    return mkv;
}

TEST(ConversionNames, CleaningAndLanguages) {
    EXPECT_EQ(Converter::cleanName("Commentary: Director"), "Commentary - Director");
    // Quotes are dropped and the colon with its space becomes " - ", so no doubled space is left
    // behind.
    EXPECT_EQ(Converter::cleanName("The \"Best\": Cut"), "The Best - Cut");
    // Each row holds the given code, the stored one and the expected one. The two functions part
    // only on "ENG": it is stored in lower case but expected as written. Three letters pass even
    // when they name no known language, as "xyz" does; a region suffix, a digit or an empty code
    // gives "und".
    const std::vector<std::tuple<std::string, std::string, std::string>> languages{
        {"eng", "eng", "eng"}, {"ENG", "eng", "ENG"}, {"pt-BR", "und", "und"}, {"xyz", "xyz", "xyz"},
        {"", "und", "und"},   {"e1g", "und", "und"}};
    for (const auto& [given, stored, expected] : languages) {
        EXPECT_EQ(Converter::storedLanguage(given), stored) << given;
        EXPECT_EQ(Converter::expectedLanguage(given), expected) << given;
    }
}

TEST(ConversionStreams, IndexesFollowFfmpegsListingRule) {
    namespace eb = test::ebml;
    test::TempDir dir;
    const auto path = dir / "crafted.mkv";
    // The arguments are track number, Matroska track type and codec ID. Tracks 2, 3 and 8 have a
    // sound or picture type with a codec that is empty or of another kind, and track 6 is a button
    // track; these four get no index. The subtitle and metadata tracks 4, 5 and 9 do.
    eb::write(path, eb::file(eb::el(eb::id::tracks, eb::cat({
                                                        eb::trackEntry(1, 1, "V_MPEG4/ISO/AVC"),
                                                        eb::trackEntry(2, 2, ""),
                                                        eb::trackEntry(3, 2, "S_TEXT/UTF8"),
                                                        eb::trackEntry(4, 17, "S_TEXT/UTF8"),
                                                        eb::trackEntry(5, 33, "D_WEBVTT/SUBTITLES"),
                                                        eb::trackEntry(6, 18, "B_VOBBTN"),
                                                        eb::trackEntry(7, 2, "A_AAC"),
                                                        eb::trackEntry(8, 1, "A_AAC"),
                                                        eb::trackEntry(9, 17, "D_WEBVTT"),
                                                    }))));
    const auto mkv = MKVFile::open(path);
    ASSERT_TRUE(mkv);
    using O = std::optional<int64_t>;
    // One entry per track in file order. An unlisted track uses up no index, so track 7, seventh
    // in the file, is stream 3: only tracks 1, 4 and 5 count before it.
    EXPECT_EQ(Converter::streamIndexes(*mkv),
              (std::vector<O>{0, std::nullopt, std::nullopt, 1, 2, std::nullopt, 3, std::nullopt, 4}));
    // The single lookup takes a track number, not a position. A track without an index and a
    // number the file lacks both give nullopt, so the result can't tell them apart.
    EXPECT_EQ(Converter::streamIndex(*mkv, 7), O(3));
    EXPECT_EQ(Converter::streamIndex(*mkv, 2), std::nullopt);
    EXPECT_EQ(Converter::streamIndex(*mkv, 42), std::nullopt);

    // ffprobe agrees on the real fixture, where every track is listed.
    const auto real = source();
    ASSERT_TRUE(real);
    const auto streams = test::probeStreams(test::fixture("conversion.mkv"));
    const auto indexes = Converter::streamIndexes(*real);
    ASSERT_EQ(streams.size(), indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], O(static_cast<int64_t>(i)));
}

// A new .m4v keeps the plan's picture; each other picture track is named by its number and any name.
TEST(ConversionPictures, EveryPictureButThePlansIsNamedAsLeftOut) {
    namespace eb = test::ebml;
    test::TempDir dir;
    const auto path = dir / "pictures.mkv";
    eb::write(path,
              eb::file(eb::el(eb::id::tracks,
                              eb::cat({
                                  eb::trackEntry(1, 1, "V_MPEG4/ISO/AVC", eb::textEl(eb::id::name, "Main")),
                                  eb::trackEntry(2, 2, "A_AAC", eb::textEl(eb::id::name, "Sound")),
                                  eb::trackEntry(3, 1, "V_MPEG4/ISO/AVC"),
                                  eb::trackEntry(4, 1, "V_MPEGH/ISO/HEVC", eb::textEl(eb::id::name, " Angle\n2 ")),
                                  eb::trackEntry(5, 1, "V_MJPEG", eb::textEl(eb::id::name, "  ")),
                              }))));
    const auto mkv = MKVFile::open(path);
    ASSERT_TRUE(mkv);
    ConvertPlanSnapshot plan;
    // The plan names its picture by track number. Keeping 3 leaves out 1, 4 and 5, while the sound
    // track 2 is never mentioned.
    plan.video = 3;
    // Names are tidied for the sentence: " Angle\n2 " is trimmed and its line break becomes a
    // space, and a name of blanks alone loses its parentheses just as a missing one would.
    EXPECT_EQ(Converter::leftOutPictures(*mkv, plan),
              (std::vector<std::string>{
                  "Picture track 1 (Main): a new .m4v keeps one picture track; left out",
                  "Picture track 4 (Angle 2): a new .m4v keeps one picture track; left out",
                  "Picture track 5: a new .m4v keeps one picture track; left out",
              }));
    // Now tracks 3, 4 and 5 are left out, which shows that the kept track follows the plan and not
    // the file order.
    plan.video = 1;
    EXPECT_EQ(Converter::leftOutPictures(*mkv, plan).size(), 3u);
    const auto one = source();
    ASSERT_TRUE(one);
    plan.video = 1;
    EXPECT_THAT(Converter::leftOutPictures(*one, plan), testing::IsEmpty());
}

TEST(ConversionSound, CopiesOnlyNeedNoWorkFiles) {
    struct Case {
        std::string label;
        std::vector<Audio> audio;
        std::vector<SoundInput> inputs;
        std::vector<std::string> expected;
    };
    // A copied input carries the source track number and an empty path, while a made one carries a
    // path and no number. In the second case the input takes the cleaned name and stored code
    // "eng", while the expectation keeps "ENG". Neither track of the first case is promoted to
    // default, and the third entry asks for no copy, surround or stereo, so it yields nothing.
    const std::vector<Case> cases{
        {"two tracks, neither default",
         {{.track = 2, .language = "eng", .name = "English", .copy = true},
          {.track = 4, .language = "fre", .name = "French", .copy = true}},
         {{false, 2, {}, "eng", "English"}, {false, 4, {}, "fre", "French"}},
         {"copy 2 eng", "copy 4 fre"}},
        {"a colon, double quotes and odd language codes",
         {{.track = 2, .language = "ENG", .name = "Main: \"Theatre\"", .copy = true, .isDefault = true},
          {.track = 4, .language = "pt-BR", .name = "Commentary: Director", .copy = true}},
         {{true, 2, {}, "eng", "Main - Theatre"}, {false, 4, {}, "und", "Commentary - Director"}},
         {"copy 2 ENG", "copy 4 und"}},
        {"an entry that keeps nothing adds nothing",
         {{.track = 3, .language = "ger", .name = "German"}},
         {},
         {}},
    };
    const auto mkv = source();
    ASSERT_TRUE(mkv);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir work;
        ConvertPlanSnapshot plan;
        plan.audio = c.audio;
        ConversionTracks tracks;
        Steps steps;
        RunControl control;
        Converter::prepareSound(*mkv, plan, work.path(), control, steps.callback(), tracks);
        EXPECT_EQ(tracks.sound, c.inputs);
        EXPECT_EQ(describe(tracks.expected), c.expected);
        // Copying is only noted here, not carried out, so there is no progress to report and no
        // file to write.
        EXPECT_TRUE(steps.seen.empty());
        EXPECT_TRUE(fs::is_empty(work.path()));
    }
}

TEST(ConversionSound, ConvertsTracksWithFlagsNamesAndSteps) {
    const auto mkv = source();
    ASSERT_TRUE(mkv);
    test::TempDir work;
    ConvertPlanSnapshot plan;
    plan.audio = {
        // A copied default AC3 that is also made into AAC: only the copy carries the flag.
        {.track = 2, .language = "eng", .name = "Main", .copy = true, .makeStereo = true, .channels = 6,
         .rate = 48000, .isDefault = true},
        // Not copied: the AC3 takes the flag, the AAC does not.
        {.track = 3, .language = "ger", .name = "German", .makeSurround = true, .makeStereo = true, .channels = 8,
         .rate = 48000, .isDefault = true},
        // A code outside the table is upper-cased in texts and names; mono stays mono.
        {.track = 5, .language = "xyz", .name = "Mono", .makeStereo = true, .channels = 1, .rate = 44100},
    };
    ConversionTracks tracks;
    Steps steps;
    RunControl control;
    Converter::prepareSound(*mkv, plan, work.path(), control, steps.callback(), tracks);

    const auto w = work.path();
    // Within an entry the order is copy, then AC3, then AAC, and the default flag goes to the
    // first of them alone. The copy keeps the plan's name; made tracks are named after their
    // language, with a suffix for the surround and for a stereo mixed down from more channels.
    // Track 5 stays mono, so it is plain "XYZ".
    EXPECT_EQ(tracks.sound, (std::vector<SoundInput>{
                                {true, 2, {}, "eng", "Main"},
                                {false, std::nullopt, w / "a2.m4a", "eng", "English · Stereo"},
                                {true, std::nullopt, w / "a3.ac3", "ger", "German · Surround 5.1"},
                                {false, std::nullopt, w / "a3.m4a", "ger", "German · Stereo"},
                                {false, std::nullopt, w / "a5.m4a", "xyz", "XYZ"},
                            }));
    // Runs in the same order as the inputs. The AAC has at most two channels: 6 and 8 become 2,
    // and 1 stays 1.
    EXPECT_EQ(describe(tracks.expected),
              (std::vector<std::string>{"copy 2 eng", "aac 2ch of 2 eng", "ac3 of 3 ger", "aac 2ch of 3 ger",
                                        "aac 1ch of 5 xyz"}));
    // Each converted track opens at 0.05 + 0.1 × k; the AAC's own progress runs inside its span.
    std::vector<Step> opening;
    for (const auto& s : steps.seen) {
        EXPECT_GE(s.fraction, 0.05);
        // Three converted tracks of 0.1 each after 0.05 end at 0.35; the small allowance absorbs
        // floating-point rounding.
        EXPECT_LE(s.fraction, 0.35 + 1e-9);
        // Keeps just the first report of each run of equal texts, which is the moment a track
        // opens.
        if (opening.empty() || opening.back().text != s.text) opening.push_back(s);
    }
    // Must stop the test on failure, since the lines below index three elements.
    ASSERT_EQ(opening.size(), 3u);
    EXPECT_EQ(opening[0].text, "Converting sound (English)");
    EXPECT_EQ(opening[1].text, "Converting sound (German)");
    EXPECT_EQ(opening[2].text, "Converting sound (XYZ)");
    EXPECT_NEAR(opening[0].fraction, 0.05, 1e-9);
    EXPECT_NEAR(opening[1].fraction, 0.15, 1e-9);
    EXPECT_NEAR(opening[2].fraction, 0.25, 1e-9);
    // The last report comes at 0.05 + 0.28 = 0.33, which is 0.8 of the way through the third
    // track's span and not at its end.
    EXPECT_NEAR(steps.seen.back().fraction, 0.05 + 0.1 * (2 + 0.3 + 0.5), 1e-9);

    // The WAV and FLAC are gone; the one-track copies and the made files stay for the build.
    std::set<std::string> left;
    // Directory order is unspecified, so the names go into a set before they are compared.
    for (const auto& entry : fs::directory_iterator(w)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"t2.mkv", "a2.m4a", "t3.mkv", "a3.ac3", "a3.m4a", "t5.mkv", "a5.m4a"}));
    for (const auto& made : {"a2.m4a", "a3.ac3", "a5.m4a"}) {
        const auto streams = test::probeStreams(w / made);
        ASSERT_EQ(streams.size(), 1u) << made;
    }
    // The 7.1 source of track 3 comes down to the six channels of 5.1.
    EXPECT_EQ(test::probeStreams(w / "a3.ac3")[0]["channels"], 6);
    EXPECT_EQ(test::probeStreams(w / "a5.m4a")[0]["channels"], 1);
}

// A stereo source made into AAC keeps its two channels and the plain language name, and takes the
// flag when nothing is copied.
TEST(ConversionSound, StereoSourceBecomesStereoAACUnderItsLanguageName) {
    const auto mkv = source();
    ASSERT_TRUE(mkv);
    test::TempDir work;
    ConvertPlanSnapshot plan;
    plan.audio = {{.track = 4, .language = "fre", .name = "Commentary", .makeStereo = true, .channels = 2,
                   .rate = 48000, .isDefault = true}};
    ConversionTracks tracks;
    Steps steps;
    RunControl control;
    Converter::prepareSound(*mkv, plan, work.path(), control, steps.callback(), tracks);

    // The plan's name "Commentary" is not used for a made track. No " · Stereo" is added either,
    // because two channels went in and two came out.
    EXPECT_EQ(tracks.sound,
              (std::vector<SoundInput>{{true, std::nullopt, work.path() / "a4.m4a", "fre", "French"}}));
    EXPECT_EQ(describe(tracks.expected), (std::vector<std::string>{"aac 2ch of 4 fre"}));
    const auto streams = test::probeStreams(work.path() / "a4.m4a");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["channels"], 2);
    EXPECT_EQ(streams[0]["codec_name"], "aac");
}

TEST(ConversionSound, RefusesMissingTracksAndSurroundOfTooFewChannels) {
    const auto mkv = source();
    ASSERT_TRUE(mkv);
    struct Case {
        Audio entry;
        std::string sentence;
        std::set<std::string> files;
    };
    // The fixture's tracks run from 1 to 6, so number 9 fails before anything is written. Track 5
    // exists but has one channel, so its extract t5.mkv is already in the folder when the surround
    // request is refused.
    const std::vector<Case> cases{
        {{.track = 9, .language = "eng", .name = "Gone", .makeStereo = true, .channels = 2, .rate = 48000},
         "sound track 9 not found",
         {}},
        // The check comes after extraction; the sound is decoded into no file of its own.
        {{.track = 5, .language = "spa", .name = "Mono", .makeSurround = true, .channels = 1, .rate = 44100},
         "surround conversion needs 6 or 8 channels",
         {"t5.mkv"}},
    };
    for (const auto& c : cases) {
        test::TempDir work;
        ConvertPlanSnapshot plan;
        plan.audio = {c.entry};
        ConversionTracks tracks;
        Steps steps;
        RunControl control;
        EXPECT_EQ(test::errorOf([&] {
                      Converter::prepareSound(*mkv, plan, work.path(), control, steps.callback(), tracks);
                  }),
                  c.sentence);
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(work.path())) left.insert(entry.path().filename().string());
        // A failed run leaves its extract in the work folder, so clearing that folder falls to
        // whoever owns it.
        EXPECT_EQ(left, c.files) << c.sentence;
    }
}

}  // namespace
}  // namespace corvel
