/*
 * Tests the step of a conversion that puts the prepared tracks into one MP4 with ffmpeg. The first
 * tests check the pure parts: which track is enabled, the argument list, the chapter list and the
 * room reserved for the index. The next ones run Converter::build against a script that passes
 * altered arguments to the real ffmpeg, so that layouts that are too long or rooms that are too
 * small can be produced at will. The last runs the real order, prepareSound, prepareSubtitles,
 * build and ConvertVerify::run, and inspects the file. Work holds the state these steps share:
 * folder, source, plan and tracks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "convert/conversion_build.h"
#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"
#include "foundation/sound_layout.h"
#include "foundation/tool_location.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// A work folder with the conversion fixture linked in as the source.
struct Work {
    // Declared first and therefore destroyed last, so the folder is still there when the open
    // source file is closed.
    test::TempDir dir;
    std::unique_ptr<MKVFile> mkv;
    ConvertPlanSnapshot plan;
    ConversionTracks tracks;
    Work() {
        // A link spares copying the fixture, and source.mkv is the name under which the build
        // passes the source to ffmpeg.
        fs::create_symlink(test::fixture("conversion.mkv"), dir / "source.mkv");
        // The result can be null, so tests assert `mkv` before they use it.
        mkv = MKVFile::open(dir / "source.mkv");
        plan.video = 1;
        plan.videoCodec = "V_MPEG4/ISO/AVC";
        plan.duration = 3.0;
    }
    // The setup points into this object. Changes made later to the plan or tracks are seen through
    // it, and the Work has to outlive it.
    Converter::BuildSetup setup() const { return {dir.path(), mkv.get(), &plan, &tracks}; }
};

TEST(ConversionBuild, EnabledTracks) {
    using S = SoundInput;
    using T = SubtitleInput;
    // No sound gives no index. Sound with nothing marked falls back to the first track, and when
    // several are marked the first of them wins.
    EXPECT_EQ(Converter::enabledSound({}), std::nullopt);
    EXPECT_EQ(Converter::enabledSound({S{false}, S{false}}), 0u);
    EXPECT_EQ(Converter::enabledSound({S{false}, S{true}, S{true}}), 1u);
    // Subtitles have no such fallback: when none is marked, none is enabled.
    EXPECT_EQ(Converter::enabledSubtitle({T{false}, T{false}}), std::nullopt);
    EXPECT_EQ(Converter::enabledSubtitle({T{false}, T{true}, T{true}}), 1u);
}

TEST(ConversionBuild, ArgumentsNameEveryStreamOnItsOwn) {
    Work w;
    ASSERT_TRUE(w.mkv);
    const auto d = w.dir.path().string();
    // A sound entry has either a track number in the source or a file of its own. Tracks 2 and 4
    // become 0:1 and 0:3, since ffmpeg counts streams from 0, while the two files become inputs 1
    // and 2.
    w.tracks.sound = {{true, 2, {}, "eng", "Main - Theatre"},
                      {false, std::nullopt, w.dir / "a3.ac3", "ger", "German · Surround 5.1"},
                      {false, std::nullopt, w.dir / "a3.m4a", "und", "PT-BR · Stereo"},
                      {false, 4, {}, "fre", "French"}};
    // The side files follow the sound files as inputs 3 and 4, which leaves 5 for the chapter
    // list. An output stream's number in the -metadata options follows the -map order: video 0,
    // sound 1 to 4, subtitles 5 and 6.
    w.tracks.subtitles = {{false, w.dir / "s1.srt", "eng", "English", 3}, {true, w.dir / "s2.srt", "fre", "Forced", 1}};
    const std::vector<std::string> expected{"-nostdin",
                                            "-hide_banner",
                                            "-v",
                                            "error",
                                            "-y",
                                            "-progress",
                                            "pipe:1",
                                            "-nostats",
                                            "-copyts",
                                            "-i",
                                            "file:" + d + "/source.mkv",
                                            "-i",
                                            "file:" + d + "/a3.ac3",
                                            "-i",
                                            "file:" + d + "/a3.m4a",
                                            "-i",
                                            "file:" + d + "/s1.srt",
                                            "-i",
                                            "file:" + d + "/s2.srt",
                                            "-i",
                                            "file:" + d + "/chapters.txt",
                                            "-map",
                                            "0:0",
                                            "-map",
                                            "0:1",
                                            "-map",
                                            "1:a:0",
                                            "-map",
                                            "2:a:0",
                                            "-map",
                                            "0:3",
                                            "-map",
                                            "3:s:0",
                                            "-map",
                                            "4:s:0",
                                            "-map_chapters",
                                            "5",
                                            "-c",
                                            "copy",
                                            "-c:s",
                                            "mov_text",
                                            "-time_base:s",
                                            "1:1000",
                                            "-metadata:s:0",
                                            "handler_name=Video",
                                            "-metadata:s:1",
                                            "language=eng",
                                            "-metadata:s:1",
                                            "handler_name=Main - Theatre",
                                            "-metadata:s:2",
                                            "language=ger",
                                            "-metadata:s:2",
                                            "handler_name=German · Surround 5.1",
                                            "-metadata:s:3",
                                            "language=und",
                                            "-metadata:s:3",
                                            "handler_name=PT-BR · Stereo",
                                            "-metadata:s:4",
                                            "language=fre",
                                            "-metadata:s:4",
                                            "handler_name=French",
                                            "-metadata:s:5",
                                            "language=eng",
                                            "-metadata:s:5",
                                            "handler_name=English",
                                            "-metadata:s:6",
                                            "language=fre",
                                            "-metadata:s:6",
                                            "handler_name=Forced",
                                            "-chunk_duration",
                                            "250000",
                                            "-moov_size",
                                            "123456",
                                            "-f",
                                            "mp4",
                                            "-brand",
                                            "M4V ",
                                            "file:" + d + "/built.mp4"};
    // The slice is passed in milliseconds and ffmpeg wants microseconds, so 250 appears as 250000
    // in the list; the room for the index goes in unchanged.
    EXPECT_EQ(Converter::buildArguments(w.setup(), 250, 123456), expected);

    // HEVC is tagged the way Apple TV expects; the slice goes in microseconds.
    w.plan.videoCodec = "V_MPEGH/ISO/HEVC";
    // Only the sound copied from the source is left, so no side files are opened and the chapter
    // list moves up from input 5 to input 1.
    w.tracks.sound.resize(1);
    w.tracks.subtitles.clear();
    const auto hevc = Converter::buildArguments(w.setup(), 100, 99);
    EXPECT_THAT(hevc, testing::ElementsAreArray(std::vector<std::string>{"-nostdin",
                                                                         "-hide_banner",
                                                                         "-v",
                                                                         "error",
                                                                         "-y",
                                                                         "-progress",
                                                                         "pipe:1",
                                                                         "-nostats",
                                                                         "-copyts",
                                                                         "-i",
                                                                         "file:" + d + "/source.mkv",
                                                                         "-i",
                                                                         "file:" + d + "/chapters.txt",
                                                                         "-map",
                                                                         "0:0",
                                                                         "-map",
                                                                         "0:1",
                                                                         "-map_chapters",
                                                                         "1",
                                                                         "-c",
                                                                         "copy",
                                                                         "-c:s",
                                                                         "mov_text",
                                                                         "-time_base:s",
                                                                         "1:1000",
                                                                         "-tag:v",
                                                                         "hvc1",
                                                                         "-metadata:s:0",
                                                                         "handler_name=Video",
                                                                         "-metadata:s:1",
                                                                         "language=eng",
                                                                         "-metadata:s:1",
                                                                         "handler_name=Main - Theatre",
                                                                         "-chunk_duration",
                                                                         "100000",
                                                                         "-moov_size",
                                                                         "99",
                                                                         "-f",
                                                                         "mp4",
                                                                         "-brand",
                                                                         "M4V ",
                                                                         "file:" + d + "/built.mp4"}));
}

// The chapters go to ffmpeg in a list of their own, each to the next one's start and the last to the
// film's end, its title escaped as ffmpeg's metadata files need; a source without chapters gives none.
TEST(ConversionBuild, ChaptersGoInFromAListOfTheirOwn) {
    // Starts are in nanoseconds and the film's length in seconds, so 10.0 becomes an END of
    // 10000000000. The second title holds each character that needs a backslash: =, ;, #, the
    // backslash itself and the line break.
    const std::vector<MKVChapter> chapters{{0, "One", "eng"}, {2'500'000'000, "Two = 2; #2\\\nthree", std::nullopt}};
    EXPECT_EQ(Converter::chapterList(chapters, 10.0),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/1000000000\nSTART=0\nEND=2500000000\ntitle=One\n"
              "[CHAPTER]\nTIMEBASE=1/1000000000\nSTART=2500000000\nEND=10000000000\n"
              "title=Two \\= 2\\; \\#2\\\\\\\nthree\n");
    // With no known film length the last chapter has nothing to run to, so it ends where it
    // starts.
    EXPECT_EQ(Converter::chapterList({{7, "Last", std::nullopt}}, std::nullopt),
              ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000000000\nSTART=7\nEND=7\ntitle=Last\n");
    // A start later than ffmpeg can read is given as the latest it can.
    EXPECT_EQ(Converter::chapterList({{UINT64_MAX, "", std::nullopt}}, 1.0),
              ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000000000\nSTART=9223372036854775807\nEND=9223372036854775807\n"
              "title=\n");

    test::TempDir dir;
    fs::create_symlink(test::fixture("sound_kinds.mkv"), dir / "source.mkv");
    const auto mkv = MKVFile::open(dir / "source.mkv");
    ASSERT_TRUE(mkv);
    ASSERT_TRUE(mkv->chapters().empty());
    ConvertPlanSnapshot plan;
    // The tracks stay empty, so the source should be the only input left once there is no chapter
    // list.
    plan.video = 1;
    const ConversionTracks tracks;
    const auto args = Converter::buildArguments({dir.path(), mkv.get(), &plan, &tracks}, 500, 99);
    const auto map = std::find(args.begin(), args.end(), "-map_chapters");
    ASSERT_NE(map, args.end());
    // -1 tells ffmpeg to take chapters from no input. Without the option ffmpeg would choose an
    // input to copy them from by itself.
    EXPECT_EQ(*(map + 1), "-1");
    EXPECT_EQ(std::count(args.begin(), args.end(), "-i"), 1);
}

TEST(ConversionBuild, RoomFollowsSamplesAndChunks) {
    Work w;
    ASSERT_TRUE(w.mkv);
    // Picture at 25 frames a second (the fixture's default duration); AC3 48 kHz copied, a made AAC,
    // one subtitle of 3 cues, two chapters: 5 tracks with the chapter track.
    w.tracks.sound = {{true, 2, {}, "eng", "Main"}, {false, std::nullopt, w.dir / "a3.m4a", "ger", "German"}};
    // The 3 is the number of cues. Each cue counts as two samples in the sum below, as does each
    // of the two chapters, which gives the 6 and the 4.
    w.tracks.subtitles = {{false, w.dir / "s1.srt", "eng", "English", 3}};
    ASSERT_EQ(w.mkv->chapters().size(), 2u);
    const auto video = w.mkv->tracks()[0];
    ASSERT_TRUE(video.defaultDurationNs);
    const double pictureRate = 1e9 / static_cast<double>(*video.defaultDurationNs);
    // An AC3 frame covers 1536 samples and an AAC frame 1024. At 25 frames a second this comes to
    // 75 + 93.75 + 140.625 + 6 + 4 = 319.375 samples.
    const double samples = 3 * pictureRate + 3 * 48000.0 / 1536 + 3 * 48000.0 / 1024 + 6 + 4;
    // Each of the five tracks needs one chunk per 500 ms slice and one more: 3000 / 500 + 1 = 7,
    // so 35 in all. With 16 bytes a sample and 20 a chunk the room is 100 + 4096 + 65536 + 5110 +
    // 700 = 75542 bytes.
    const double chunks = 5 * (3000.0 / 500 + 1);
    EXPECT_EQ(Converter::moovSize(w.setup(), 100, 500), static_cast<uint64_t>(100 + 4096 + 65536 + 16 * samples + 20 * chunks));
    // Without a duration only the counted samples and one chunk a track are left.
    w.plan.duration.reset();
    EXPECT_EQ(Converter::moovSize(w.setup(), 100, 500), static_cast<uint64_t>(100 + 4096 + 65536 + 16 * 10 + 20 * 5));
    // An absurd length has to stop at 2147483647, the largest signed 32-bit number, instead of
    // overflowing.
    w.plan.duration = 1e12;
    EXPECT_EQ(Converter::moovSize(w.setup(), 100, 100), 2147483647u);
}

// A stand-in for ffmpeg that runs the real one with some of its arguments changed by `body`, a bash
// snippet that sees the call's number in $n, the output path in $out and can call
// `set_after OPTION VALUE`. Each call's arguments land in args<n>.txt.
fs::path fakeFFmpeg(const test::TempDir& dir, const std::string& body) {
    const auto real = ToolLocation::find("ffmpeg");
    if (!real) ADD_FAILURE() << "no ffmpeg";
    // Joining with an empty name leaves a slash at the end, which lets the script write
    // "${d}count" and "${d}args$n.txt" without adding one.
    const std::string d = (dir / "").string();
    // The arguments are saved before `body` runs, so args<n>.txt shows what the build asked for
    // and not what the body made of it. The count is kept in a file because each call is a new
    // process. The body can end with `exit 0` to leave out the real ffmpeg, or change `args`,
    // which the final exec passes on.
    return test::writeScript(dir / "ffmpeg",
                             "d='" + d + "'\n"
                             "n=$(( $(cat \"${d}count\" 2>/dev/null || echo 0) + 1 )); echo $n > \"${d}count\"\n"
                             "printf '%s\\n' \"$@\" > \"${d}args$n.txt\"\n"
                             "out=\"${@: -1}\"; out=\"${out#file:}\"\n"
                             "args=(\"$@\")\n"
                             "set_after() { for i in \"${!args[@]}\"; do [ \"${args[$i]}\" = \"$1\" ] && "
                             "args[$((i+1))]=\"$2\"; done; return 0; }\n" +
                                 body + "\nexec '" + real->string() + "' \"${args[@]}\"\n");
}

// Works on the saved list with one argument per line, so an option's value is the line after it.
// The first match counts, and an option that is missing or comes last gives an empty string.
std::string argumentAfter(const fs::path& argsFile, const std::string& option) {
    std::istringstream in(test::readFile(argsFile));
    std::string line;
    while (std::getline(in, line)) {
        if (line == option && std::getline(in, line)) return line;
    }
    return "";
}

// What one call of Converter::build left behind. `error` is the text from errorOf, which reads "no
// error" after a success, and `runs` is how often the script was started.
struct Outcome {
    std::string error;
    std::vector<std::pair<double, std::string>> steps;
    std::vector<std::string> notes;
    int runs = 0;
};

// The script and its records live in `tools`, apart from the Work folder, so they do not mix with
// the files of the build. The atoms are a single title, since these tests look at the building and
// not at the details.
Outcome buildWith(Work& w, const test::TempDir& tools, const std::string& body) {
    const auto ffmpeg = fakeFFmpeg(tools, body);
    Outcome outcome;
    RunControl control;
    outcome.error = test::errorOf([&] {
        Converter::build(ffmpeg, w.setup(), {IlstEditor::text("\xC2\xA9nam", "Built")}, control,
                         [&](double f, const std::string& t) {
                             // The run's own progress repeats the first text; only the openings count here.
                             if (outcome.steps.empty() || t != "Building the new file") outcome.steps.emplace_back(f, t);
                         },
                         outcome.notes);
    });
    // The script writes the count as plain digits. The 0 in front lets an empty text parse as 0
    // runs, and stoi still reads the rest as decimal.
    outcome.runs = std::stoi("0" + test::readFile(tools / "count"));
    return outcome;
}

TEST(ConversionBuild, RetriesWithFinerSlicesOnlyWhileTheLayoutIsTooLong) {
    // 5000000 microseconds is longer than the 3-second film, so the slice the build asked for no
    // longer breaks up the sound.
    const std::string flat = "set_after -chunk_duration 5000000";
    struct Case {
        std::string label;
        std::string body;
        std::string error;
        std::vector<std::pair<double, std::string>> openings;
        std::vector<std::string> notes;
        int runs;
    };
    // The measured length follows this text in the real message, so the errors are compared only
    // by how they start.
    const std::string longMessage =
        "Corvel could not make this file Apple TV-safe: even with the sound stored in 0.5, 0.25 and 0.1 s slices the "
        "longest stretch with sound stored together is still ";
    // Only a layout that is too long leads to finer slices, from 500 to 250 to 100 ms and then the
    // error, which makes three runs at most. An empty or unreadable result ends the build after
    // one run. Too little room is tried once more and then reported. Cases that end in an error
    // leave the openings and notes empty because those are not compared.
    const std::vector<Case> cases{
        {"good at once", "", "no error", {{0.40, "Building the new file"}, {0.68, "Writing details"}}, {}, 1},
        {"flat at 500 and 250 ms",
         "[ $n -le 2 ] && " + flat,
         "no error",
         {{0.40, "Building the new file"},
          {0.43, "Building again with finer sound slices (250 ms)"},
          {0.46, "Building again with finer sound slices (100 ms)"},
          {0.68, "Writing details"}},
         {"sound interleaved in 100 ms slices to stay under the limit"},
         3},
        {"flat every time", flat, longMessage, {}, {}, 3},
        {"an empty result", ": > \"$out\"; exit 0", "ffmpeg produced no output", {}, {}, 1},
        {"junk instead of boxes", "printf 'not an mp4 file at all' > \"$out\"; exit 0", "ffmpeg failed (exit 0): ", {}, {}, 1},
        {"too little room twice", "set_after -moov_size 1000", "ffmpeg failed (exit 0): ", {}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Work w;
        ASSERT_TRUE(w.mkv);
        // Two sound tracks are copied from the source, so no sound has to be encoded before the
        // build.
        w.tracks.sound = {{true, 2, {}, "eng", "Main"}, {false, 4, {}, "fre", "French"}};
        test::TempDir tools;
        const auto outcome = buildWith(w, tools, c.body);
        EXPECT_THAT(outcome.error, testing::StartsWith(c.error));
        EXPECT_EQ(outcome.runs, c.runs);
        // The steps, notes and finished layout are compared only after a success. The assert on
        // the count has to come before the loop, which uses the same index in both lists.
        if (c.error == "no error") {
            ASSERT_EQ(outcome.steps.size(), c.openings.size());
            for (size_t i = 0; i < c.openings.size(); ++i) {
                EXPECT_NEAR(outcome.steps[i].first, c.openings[i].first, 1e-9);
                EXPECT_EQ(outcome.steps[i].second, c.openings[i].second);
            }
            EXPECT_EQ(outcome.notes, c.notes);
            // The finished file is measured again here, so a success also means that the longest
            // stretch stays within 1.0.
            EXPECT_LE(measureInterleave(w.dir / "built.mp4"), 1.0);
        }
    }
}

TEST(ConversionBuild, TooLittleRoomOnceIsBuiltAgainWithMore) {
    Work w;
    ASSERT_TRUE(w.mkv);
    w.tracks.sound = {{true, 2, {}, "eng", "Main"}};
    test::TempDir tools;
    // Only the first call is given the small room; the second reaches ffmpeg just as the build
    // wrote it.
    const auto outcome = buildWith(w, tools, "[ $n -eq 1 ] && set_after -moov_size 1000");
    EXPECT_EQ(outcome.error, "no error");
    EXPECT_EQ(outcome.runs, 2);
    // The slice is the same in both runs: lack of room is answered with more room and does not use
    // up one of the finer slices.
    EXPECT_EQ(argumentAfter(tools / "args1.txt", "-chunk_duration"), "500000");
    EXPECT_EQ(argumentAfter(tools / "args2.txt", "-chunk_duration"), "500000");
    // This is the room the build asked for, recorded before the script cut it to 1000. It has to
    // be above 65536 because moovSize adds that much in any case.
    const auto first = std::stoull(argumentAfter(tools / "args1.txt", "-moov_size"));
    const auto second = std::stoull(argumentAfter(tools / "args2.txt", "-moov_size"));
    EXPECT_GT(first, 65536u);
    EXPECT_GT(second, 1000u);
    (void)first;
    EXPECT_TRUE(Converter::builtLayout(w.dir / "built.mp4").good);
}

TEST(ConversionBuild, RealBuildPassesVerificationWithTheTracksSetRight) {
    Work w;
    ASSERT_TRUE(w.mkv);
    w.plan.hasChapters = true;
    // Three source tracks become four sound streams: track 3 has eight channels and is made into a
    // surround and a stereo version, while tracks 2 and 4 are copied. The colon and quotes in the
    // first name are there to be tidied; it comes out as Main - Theatre.
    w.plan.audio = {
        {.track = 2, .language = "eng", .name = "Main: \"Theatre\"", .copy = true, .channels = 6, .rate = 48000, .isDefault = true},
        {.track = 3, .language = "ger", .name = "German", .makeSurround = true, .makeStereo = true, .channels = 8, .rate = 48000},
        {.track = 4, .language = "fre", .name = "French", .copy = true, .channels = 2, .rate = 48000},
    };
    // Both subtitles come from track 6, the second with the forced lines only. Its language is
    // written ENG and has to end up as eng.
    w.plan.subs = {
        {.track = 6, .kind = 0, .language = "eng", .name = "English"},
        {.track = 6, .kind = 1, .language = "ENG", .name = "Forced", .forced = true, .splitForced = true},
    };
    RunControl control;
    std::vector<std::pair<double, std::string>> steps;
    const Converter::JobProgress progress = [&](double f, const std::string& t) { steps.emplace_back(f, t); };
    // The two prepare steps fill w.tracks with the inputs, the expected streams and the notes.
    // Both have to run before build, which reads the inputs through w.setup().
    Converter::prepareSound(*w.mkv, w.plan, w.dir.path(), control, progress, w.tracks);
    Converter::prepareSubtitles(*w.mkv, w.plan, w.dir.path(), control, progress,
                                [](const MKVFile&, const MKVTrack&, std::string_view, bool forcedOnly, RunControl&) {
                                    // Takes the place of the real reader and gives one cue from
                                    // 500 to 1500. The text shows whether only forced lines were
                                    // asked for, which keeps the two subtitles from track 6 apart.
                                    return std::vector<Cue>{{500, 1500, forcedOnly ? "Forced line" : "Line"}};
                                },
                                w.tracks);
    const std::vector<IlstEditor::Atom> atoms{IlstEditor::text("\xC2\xA9nam", "The Film"), IlstEditor::integer("stik", 9, 1)};
    const auto ffmpeg = ToolLocation::find("ffmpeg");
    ASSERT_TRUE(ffmpeg);
    Converter::build(*ffmpeg, w.setup(), atoms, control, progress, w.tracks.notes);
    const auto built = w.dir / "built.mp4";

    // The prepare steps list only sound and subtitles, so the video is put in front by hand. The
    // order is that of the streams in the built file.
    std::vector<ConvertVerify::Expected> expected{{ConvertVerify::Expected::Video{1}, std::nullopt}};
    expected.insert(expected.end(), w.tracks.expected.begin(), w.tracks.expected.end());
    const auto report = ConvertVerify::run(*w.mkv, w.plan, built, expected, control, [](double) {});
    EXPECT_THAT(report.reasons, testing::IsEmpty());

    // The index box comes first with room left after the details.
    const auto layout = Converter::builtLayout(built);
    // Asserted because the offset means something only when the layout was accepted.
    ASSERT_TRUE(layout.good);
    EXPECT_EQ(layout.moovAt, 36u);
    // Lists the top-level boxes by hopping from one to the next: four bytes of big-endian size,
    // four of type, then on by the size. This needs boxes whose whole size is in the 32-bit field,
    // and the loop stops when fewer than eight bytes are left for a header.
    const auto top = [&] {
        std::vector<std::pair<std::string, uint64_t>> boxes;
        const auto bytes = test::readFile(built);
        for (uint64_t at = 0; at + 8 <= bytes.size();) {
            const ByteView view(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            const uint64_t size = u32(view, static_cast<int64_t>(at));
            boxes.emplace_back(bytes.substr(at + 4, 4), size);
            at += size;
        }
        return boxes;
    }();
    ASSERT_GE(top.size(), 4u);
    // The free box comes third. At least 4096 bytes have to remain in it after the details are
    // written, the same amount that moovSize includes as a fixed part.
    EXPECT_EQ(top[2].first, "free");
    EXPECT_GE(top[2].second, 4096u);
    // The first try uses slices of 500 ms, so the longest stretch should be about half a second;
    // 0.02 is the leeway.
    EXPECT_LE(measureInterleave(built), 0.52);
    EXPECT_EQ(IlstEditor::currentIlst(built), atoms);

    // The fix-up: picture on in group 0; only the default copy of the sound on, all in group 1; the
    // forced subtitle on and flagged, both in group 2.
    const auto moov = loadMoov(built);
    const auto details = ConvertVerify::trakDetails(moov);
    const auto streams = test::probeStreams(built);
    std::vector<std::string> seen;
    // Boils each stream down to type, language, handler name and default flag in one line. The
    // fallbacks matter because a stream may lack tags, and reading a missing key from a const
    // object is not allowed.
    for (const auto& s : streams) {
        const auto& tags = s.value("tags", nlohmann::json::object());
        seen.push_back(s.value("codec_type", "") + " " + tags.value("language", "") + " " + tags.value("handler_name", "") +
                       " " + std::to_string(s["disposition"].value("default", 0)));
    }
    // German appears twice, as surround and stereo, each named after its language and layout. The
    // closing data stream is the chapter track, of which only the type is checked.
    EXPECT_THAT(seen, testing::ElementsAre("video und Video 1", "audio eng Main - Theatre 1",
                                           "audio ger German · Surround 5.1 0", "audio ger German · Stereo 0",
                                           "audio fre French 0", "subtitle eng English 0", "subtitle eng Forced 1",
                                           testing::StartsWith("data ")));
    // Streams 5 and 6 are the subtitles, after the video and four sound tracks, so at least seven
    // entries are needed before they are read.
    ASSERT_GE(details.size(), 7u);
    // A track without display flags counts as 0, so it passes as not forced here but would fail
    // the check for the forced one.
    EXPECT_FALSE(details[5].displayFlags.value_or(0) & 0x40000000u);
    EXPECT_TRUE(details[6].displayFlags.value_or(0) & 0x40000000u);
    const auto summary = parseSummary(moov, built, true);
    // Pairs each track's alternate group with its enabled state. Tracks in the same group are
    // alternatives to each other, so no more than one in groups 1 and 2 may be on. The wildcard at
    // the end stands for the chapter track.
    std::vector<std::pair<int64_t, bool>> groups;
    for (const auto& t : summary.tracks) groups.emplace_back(t.altGroup, t.isEnabled());
    EXPECT_THAT(groups, testing::ElementsAre(std::pair<int64_t, bool>{0, true}, std::pair<int64_t, bool>{1, true},
                                             std::pair<int64_t, bool>{1, false}, std::pair<int64_t, bool>{1, false},
                                             std::pair<int64_t, bool>{1, false}, std::pair<int64_t, bool>{2, false},
                                             std::pair<int64_t, bool>{2, true}, testing::_));
    // The two chapters of the source also have to be in the chapter list box, in addition to the
    // chapter track seen above.
    EXPECT_EQ(summary.chpl.size(), 2u);
    // Decodes the whole file and throws the result away. At the error level ffmpeg prints nothing
    // unless something goes wrong, so empty output means that it read every stream it decoded
    // without complaint.
    const auto decode = test::runCommand({"ffmpeg", "-v", "error", "-i", built.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.output, "");
}

}  // namespace
}  // namespace corvel
