// The Matroska conversion job from request to saved .m4v, on a fixture made by mkvmerge with the real
// ffmpeg, ffprobe, libFLAC and libav: its refusals, failures and cancellations, the work folder and
// its release, the progress it reports and the file it saves.
#include "convert/converter.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "convert/conversion_build.h"
#include "convert/job_helpers.h"
#include "convert/job_plan.h"
#include "convert/subtitle_text.h"
#include "foundation/byte_format.h"
#include "foundation/mp4_box.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/sound_layout.h"
#include "foundation/text.h"
#include "foundation/work_area.h"
#include "support/ebml_builder.h"
#include "support/pgs_builder.h"
#include "tagging/ilst_editor.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
namespace pgs = test::pgs;
using Status = WriteOutcome::Status;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using Cues = std::vector<Cue>;

// The DTS track made into AC3 and AAC between the two copies.
ConvertPlanSnapshot convertingPlan() {
    ConvertPlanSnapshot plan = test::copyPlan();
    // Placed at index 1 because the saved file keeps the plan's order: English, then the two
    // German tracks, then French. With copy left unset, the DTS sound itself does not reach the
    // new file, only the surround and the stereo made from it.
    plan.audio.insert(plan.audio.begin() + 1, {.track = 3,
                                               .language = "ger",
                                               .name = "German",
                                               .makeSurround = true,
                                               .makeStereo = true,
                                               .channels = 6,
                                               .rate = 48000});
    return plan;
}

// The details that requests built here carry into the job. The end-to-end test compares them whole
// with the atoms read back from the saved file, so an atom added, dropped or reordered by the job
// fails there.
const std::vector<IlstEditor::Atom> atoms{IlstEditor::text("\xC2\xA9nam", "The Film"),
                                          IlstEditor::integer("stik", 9, 1)};

// A film of `picture` (an ffmpeg source) with `srt` as its text track, and `srt` again beside it: the plan
// takes both.
ConvertPlanSnapshot textFilm(const fs::path& source, const std::string& picture, const std::string& srt);

// What one run leaves to check: its result and the progress reports that led to it.
struct Ran {
    WriteOutcome outcome;
    // Fraction and step text of each report in the order of arrival, repeats included, so a test
    // can check both the sequence of steps and that the fraction does not fall.
    std::vector<std::pair<double, std::string>> steps;
};

// Gives each test its own folder with a private copy of the fixture film as the source. Tests may
// replace that source, but must then read `original` again, since the teardown compares the two.
class ConverterJobTest : public testing::Test {
protected:
    // Declared before `source` and `out`, whose initialisers use it; members are initialised in
    // the order of their declaration.
    test::TempDir dir;
    test::ResetSeams seams;
    fs::path source = dir / "Film.mkv";
    fs::path out = dir / "out";
    // The source's bytes as they were when the job was started. It is also cut in half to make the
    // truncated film of the refusals.
    std::string original;
    RunControl control;

    // The work folders lie outside the test's own folder, so leftovers of an earlier run are
    // cleared here. Otherwise the checks that WorkArea::folders() is empty, or holds exactly one
    // folder, would count them too.
    void SetUp() override {
        fs::copy_file(test::fixture("conversion_job.mkv"), source);
        original = test::readFile(source);
        fs::remove_all(Paths::workDir());
    }

    // Runs even when an ASSERT ended the test early. The comparison is made inside EXPECT_TRUE, so
    // a difference prints the short message and not the bytes of two films.
    void TearDown() override {
        // The source is never written, whatever the job did.
        EXPECT_TRUE(test::readFile(source) == original) << "the source changed";
    }

    // The output folder is named here but not created: making it is the job's work, and the
    // refusals check at which point that happens. An empty optional stands for a request without a
    // plan.
    ConvertRequest request(std::optional<ConvertPlanSnapshot> plan) const {
        return {source, std::move(plan), atoms, out};
    }

    // Runs the job with the fixture's one RunControl and records each report before handing it to
    // `also`. A test that cancels several jobs needs a new control for each, so the cancellation
    // test calls Converter::run itself.
    Ran run(const ConvertRequest& r, const std::function<void(double, const std::string&)>& also = {}) {
        Ran ran;
        ran.outcome = Converter::run(r, control, [&](double f, const std::string& step) {
            ran.steps.emplace_back(f, step);
            if (also) also(f, step);
        });
        return ran;
    }

    // Used to show that nothing was saved as well, including after refusals that end before the
    // output folder exists.
    std::vector<std::string> saved() const { return test::namesIn(out); }

    // The outcome of converting `textFilm` made at the source.
    WriteOutcome convertTextFilm(const std::string& picture, const std::string& srt) {
        // textFilm writes a new film over the source, so `original` can be read only after it; in
        // the other order the teardown would compare against the fixture film that was replaced.
        const ConvertPlanSnapshot plan = textFilm(source, picture, srt);
        original = test::readFile(source);
        return run(request(plan)).outcome;
    }
};

// The need is the size times 1.15, cut to whole bytes, plus 768,000 bytes for each second of
// sound. An hour gives 3600 x 768,000 = 2,764,800,000. A duration that is missing, negative, NaN
// or infinite counts as two hours, 5,529,600,000; zero is a real duration and adds nothing.
TEST(ConverterWorkSpace, NeedIsTheSourceAndItsDecodedSoundSaturating) {
    // The result must stop at this value: converting a double beyond the range of int64_t is
    // undefined in C++, so the size and the sound have to be limited before the conversion.
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        uint64_t size;
        std::optional<double> duration;
        int64_t need;
    };
    // Two rows worked out: 123,456,789 x 1.15 = 141,975,307.35 loses its fraction, and 1.5 s adds
    // 1,152,000. In the last row the size gives about 9.2230e18 and the sound 7.68e14, each below
    // the largest int64_t of about 9.2234e18, while the sum is about 9.2238e18.
    const std::vector<Case> cases{
        {0, std::nullopt, 5'529'600'000},
        {0, 3600.0, 2'764'800'000},
        {1'000'000, 0.0, 1'150'000},
        {123'456'789, 1.5, 141'975'307 + 1'152'000},
        {1'000'000, -1.0, 1'150'000 + 5'529'600'000},
        {1'000'000, std::nan(""), 1'150'000 + 5'529'600'000},
        {1'000'000, inf, 1'150'000 + 5'529'600'000},
        {std::numeric_limits<uint64_t>::max(), 1.0, most},
        {1'000'000, 1e300, most},
        {8'020'000'000'000'000'000ull, 1e9, most},  // each part fits, their sum does not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            fmt::format("{} bytes, {}", c.size, c.duration ? fmt::format("{} s", *c.duration) : "no duration"));
        EXPECT_EQ(Converter::workSpaceNeed(c.size, c.duration), c.need);
    }
    // The output folder is checked with the factor 1.1. The fraction is cut off, not rounded:
    // 123,456,789 x 1.1 = 135,802,467.9 gives 135,802,467.
    EXPECT_EQ(Converter::scaledSize(1'000'000, 1.1), 1'100'000);
    EXPECT_EQ(Converter::scaledSize(123'456'789, 1.1), 135'802'467);
}

// Walks through the job's checks in their order. Tools, the Media Library guard, the source and
// the presence of a plan are settled before a work folder is claimed; work space comes next,
// before the output folder is made; the output folder's space and the planned tracks come last.
TEST_F(ConverterJobTest, RefusalsEndBeforeAnythingIsSavedAndAlwaysRelease) {
    const uint64_t size = fs::file_size(source);
    const int64_t needWithoutDuration = Converter::workSpaceNeed(size, std::nullopt);
    const int64_t needFor3600 = Converter::workSpaceNeed(size, 3600.0);
    // The formula is written out again here, so that the byte-exact limits in the table do not
    // rest on workSpaceNeed alone.
    ASSERT_EQ(needWithoutDuration, static_cast<int64_t>(static_cast<double>(size) * 1.15) + 5'529'600'000);
    ASSERT_EQ(needFor3600, static_cast<int64_t>(static_cast<double>(size) * 1.15) + 2'764'800'000);
    // Serves both as PATH and as the helpers folder, which leaves no place where a tool could be
    // found.
    const test::TempDir empty;
    // Lets the search for ffmpeg succeed, so that the job gets as far as missing ffprobe.
    const test::TempDir onlyFFmpeg;
    // Must come before the loop, while the real PATH is still in force: a case's environment would
    // hide the ffmpeg that is linked here.
    fs::create_symlink(*ToolLocation::find("ffmpeg"), onlyFFmpeg / "ffmpeg");

    struct Case {
        std::string label;
        // Variables set for this case alone, by name.
        std::map<std::string, std::optional<std::string>> environment;
        // Folder in which to look for the tools; left empty, there is no override.
        std::optional<fs::path> helpers;
        // Alters the otherwise valid request just before the run. It may be empty, when the
        // environment alone causes the refusal.
        std::function<void(ConvertRequest&)> change;
        // What the freeSpace hook answers for the work folder; the next field is its answer for
        // the output folder.
        int64_t workFree;
        int64_t outputFree;
        Status status;
        std::string message;
        bool claimed;  // the work folder was made (and must be gone again)
        // Whether the job had already created the output folder when it gave up; the folder then
        // stays, but empty.
        bool outputMade;
    };
    // As large as the type allows, so that free space does not decide a case that is about
    // something else.
    constexpr int64_t plenty = std::numeric_limits<int64_t>::max();
    // The literal is split after the opening quotation mark because a hex escape takes in all hex
    // digits that follow: \x9C directly before "Allow" would swallow the A.
    const std::string guard =
        "This file is in your Media Library and \xE2\x80\x9C"
        "Allow changes to my Media Library\xE2\x80\x9D is off in Settings";
    // Where space decides, the limits are tested to the byte. Exactly needFor3600 is enough to
    // pass the first check, so the bound is inclusive, and one byte below size x 1.1 then stops
    // the job at the output folder. The plan with video = 2 points at a sound track, which is why
    // the message names its kind.
    const std::vector<Case> cases{
        {"no ffmpeg",
         {{"PATH", empty.path().string()}},
         empty.path(),
         {},
         plenty,
         plenty,
         Status::failed,
         "the media tool (ffmpeg) is not installed on this computer",
         false,
         false},
        {"no ffprobe",
         {{"PATH", empty.path().string()}},
         onlyFFmpeg.path(),
         {},
         plenty,
         plenty,
         Status::failed,
         "the media tool (ffprobe) is not installed on this computer",
         false,
         false},
        {"output inside a Media Library in an automated run",
         {{"CORVEL_NO_KEYCHAIN", "1"}},
         {},
         [&](ConvertRequest& r) { r.outputDir = dir / "Media Library" / "New"; },
         plenty,
         plenty,
         Status::failed,
         guard,
         false,
         false},
        {"a text file",
         {},
         {},
         [&](ConvertRequest& r) {
             // The name says Matroska while the content is plain text, so this refusal has to come
             // from reading the file. The request's source is changed, not the fixture's, which
             // stays as it was for the teardown.
             r.source = dir / "notes.mkv";
             test::writeFile(r.source, "not a film\n");
         },
         plenty,
         plenty,
         Status::skipped,
         "this file isn't a Matroska file Corvel can read yet",
         false,
         false},
        {"a file cut short, as a download in progress leaves it",
         {},
         {},
         [&](ConvertRequest& r) {
             // The first half keeps the header, so the file is still recognised as Matroska; what
             // gives it away is that the data stops before the length it declares.
             r.source = dir / "cut.mkv";
             test::writeFile(r.source, original.substr(0, original.size() / 2));
         },
         plenty,
         plenty,
         Status::skipped,
         "this file ends early (it may be still downloading or damaged), so Corvel left it untouched",
         false,
         false},
        {"an ordered edition, whose chapters choose the parts that play",
         {},
         {},
         [&](ConvertRequest& r) {
             r.source = dir / "ordered.mkv";
             fs::copy_file(test::fixture("ordered_edition.mkv"), r.source);
         },
         plenty,
         plenty,
         Status::skipped,
         orderedEditionSentence,
         false,
         false},
        {"no plan",
         {},
         {},
         [](ConvertRequest& r) { r.plan.reset(); },
         plenty,
         plenty,
         Status::failed,
         "no plan for this file",
         false,
         false},
        {"work space short without a duration",
         {},
         {},
         [](ConvertRequest& r) { r.plan->duration.reset(); },
         needWithoutDuration - 1,
         plenty,
         Status::stopped,
         "Not enough free space on the internal disk for the temporary files (need about " +
             formatBytes(static_cast<uint64_t>(needWithoutDuration)) + ").",
         true,
         false},
        {"work space short for an hour, all sound copied",
         {},
         {},
         [](ConvertRequest& r) { r.plan->duration = 3600.0; },
         needFor3600 - 1,
         plenty,
         Status::stopped,
         "Not enough free space on the internal disk for the temporary files (need about " +
             formatBytes(static_cast<uint64_t>(needFor3600)) + ").",
         true,
         false},
        {"work space just enough, output folder one byte short",
         {},
         {},
         [](ConvertRequest& r) { r.plan->duration = 3600.0; },
         needFor3600,
         static_cast<int64_t>(static_cast<double>(size) * 1.1) - 1,
         Status::stopped,
         "Not enough free space in the output folder.",
         true,
         true},
        {"the picture is not where the plan says",
         {},
         {},
         [](ConvertRequest& r) { r.plan->video = 2; },
         plenty,
         plenty,
         Status::failed,
         "track 2 is not the kind of track Corvel expected (audio)",
         true,
         true},
        {"a sound track missing from the source",
         {},
         {},
         [](ConvertRequest& r) {
             // The plan asks for a track number the film does not have. This shows up only when
             // the sounds are prepared, after both space checks, so the work folder and the output
             // folder already exist.
             r.plan->audio.push_back(
                 {.track = 9, .language = "eng", .name = "Gone", .makeStereo = true, .channels = 2, .rate = 48000});
         },
         plenty,
         plenty,
         Status::failed,
         "sound track 9 not found",
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Earlier cases may have made the folder, and whether this case makes it is one of the
        // results checked.
        fs::remove_all(out);
        test::JobEnvironment environment(c.environment);
        // Called for each case, also with an empty optional, so that the folder set by one case
        // does not stay in force for the next.
        ToolLocation::setHelpersDirForTests(c.helpers);
        std::vector<std::string> steps;
        // The step's name is copied into a string, because a string_view is not sure to stay valid
        // after the hook returns.
        Converter::testHooks.step = [&](std::string_view step) { steps.emplace_back(step); };
        // The `important` flag tells the two questions apart: set for the work folder, clear for
        // the output folder. The work folder's own name is not known beforehand, so its parent is
        // compared.
        Converter::testHooks.freeSpace = [&](const fs::path& folder, bool important) {
            EXPECT_EQ(important ? folder.parent_path() : folder, important ? Paths::workDir() : out);
            return important ? c.workFree : c.outputFree;
        };
        ConvertRequest r = request(test::copyPlan());
        // Calling an empty std::function would throw std::bad_function_call, and the first cases
        // have nothing to change.
        if (c.change) c.change(r);
        const auto outcome = run(r).outcome;

        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.message, c.message);
        // A claimed work folder is the first step reported. A refusal before that reports
        // something else first, yet ends with the release like the others, so there is at least
        // one step to look at.
        EXPECT_EQ(steps.front() == "claimed", c.claimed);
        EXPECT_EQ(steps.back(), "released");
        // Looks at the request's folder and not at `out`, since the Media Library case sends its
        // output elsewhere.
        EXPECT_EQ(fs::exists(r.outputDir), c.outputMade);
        EXPECT_THAT(saved(), testing::IsEmpty());
        EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
        EXPECT_FALSE(outcome.before || outcome.after || outcome.output || outcome.rebuilt);
        EXPECT_THAT(outcome.changes, testing::IsEmpty());
        // The size is known from the snapshot on.
        EXPECT_EQ(outcome.size, c.claimed ? size : 0u);
        // The hooks hold references to `steps` and `c`, which end with this turn of the loop, so
        // they must be taken down before then.
        Converter::testHooks = {};
    }
}

// A plain file takes the place of a folder, so creating anything below it fails with the system's
// "Not a directory". The job has to turn that into a failed outcome whose message names the
// folder, and not let the error escape.
TEST_F(ConverterJobTest, ACachesFolderThatCantBeWrittenIsSaidInASentence) {
    // A file where the caches folder, which holds the work folders, should be.
    const test::TempDir blocked;
    const fs::path caches = blocked / Paths::folderName();
    test::writeFile(caches, "");
    // Set only after the blocking file is in place; from here on the job looks for its caches
    // below `blocked`.
    test::JobEnvironment environment({{"XDG_CACHE_HOME", blocked.path().string()}});
    const auto outcome = run(request(test::copyPlan())).outcome;
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "Corvel can't write in its caches folder " + caches.string() + " (Not a directory)");
    EXPECT_THAT(saved(), testing::IsEmpty());
}

// The verification's own notes on the copied tracks follow the job's.
const std::vector<std::string> copiedNotes{"video: 75 frames identical to the original",
                                           "English: 94 frames identical to the original",
                                           "French: 142 frames identical to the original"};

// Needs no film: describeSaved works from the path and the notes alone, and the path does not have
// to exist. The list of changes and the message open with different words for the same file name.
TEST(ConverterOutcome, TheSavedNameComesFirstThenEveryNote) {
    struct Case {
        std::vector<std::string> notes;
        std::vector<std::string> changes;
        std::string message;
    };
    // Without notes the message ends at the file name. Otherwise a middle dot, \xC2\xB7 in UTF-8,
    // sets off the first note and semicolons part the rest.
    const std::vector<Case> cases{
        {{}, {"converted to Film.m4v"}, "New file Film.m4v"},
        {{"stereo mix lowered by 1.5 dB to avoid clipping",
          "sound interleaved in 100 ms slices to stay under the limit"},
         {"converted to Film.m4v", "stereo mix lowered by 1.5 dB to avoid clipping",
          "sound interleaved in 100 ms slices to stay under the limit"},
         "New file Film.m4v \xC2\xB7 stereo mix lowered by 1.5 dB to avoid clipping; sound interleaved in 100 ms "
         "slices to "
         "stay under the limit"},
    };
    for (const auto& c : cases) {
        WriteOutcome outcome;
        // Set beforehand to show that describeSaved fills in the outcome it is given and leaves
        // the size alone.
        outcome.size = 7;
        Converter::describeSaved(outcome, "/films/out/Film.m4v", c.notes);
        EXPECT_EQ(outcome.status, Status::done);
        EXPECT_EQ(outcome.output, fs::path("/films/out/Film.m4v"));
        EXPECT_EQ(outcome.changes, c.changes);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.size, 7u);
        EXPECT_FALSE(outcome.before || outcome.after || outcome.rebuilt);
    }
}

// With no sound to convert there is no "Converting sound" report: the second report is already the
// subtitles at 0.36, so the share kept for sound is passed in one jump.
TEST_F(ConverterJobTest, AllCopiedSavesTheFileAndGoesStraightToSubtitles) {
    const auto ran = run(request(test::copyPlan()));
    ASSERT_EQ(ran.outcome.status, Status::done) << ran.outcome.message;
    std::vector<std::string> changes{"converted to Film.m4v"};
    // The full list is compared, so a note too many fails as well as one missing.
    changes.insert(changes.end(), copiedNotes.begin(), copiedNotes.end());
    EXPECT_EQ(ran.outcome.changes, changes);
    EXPECT_EQ(ran.outcome.output, out / "Film.m4v");
    EXPECT_EQ(saved(), std::vector<std::string>{"Film.m4v"});
    // Ends the test here if there are too few reports, since the next two checks index into them.
    ASSERT_GE(ran.steps.size(), 2u);
    EXPECT_EQ(ran.steps[0], (std::pair<double, std::string>{0.02, "Preparing the tracks"}));
    EXPECT_EQ(ran.steps[1], (std::pair<double, std::string>{0.36, "Preparing subtitles"}));
    EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
}

TEST_F(ConverterJobTest, ANameThatIsNotUtf8IsConvertedIntoAFolderNamedSo) {
    // Byte 0xE9 of a share mounted with a Latin-1 character set, in the source's name and the folder's.
    const fs::path latin = dir / "Caf\xE9.mkv";
    fs::copy_file(source, latin);
    // 0xE9 opens a three-byte sequence in UTF-8. Here the name ends right after it and in the
    // file's name a full stop follows, so neither name can be decoded; the job must carry both as
    // bytes.
    const fs::path folder = dir / "Sorti\xE9";
    fs::create_directories(folder);
    // Built by hand, because request() is bound to the fixture's source and output folder.
    const auto ran = run({latin, test::copyPlan(), atoms, folder});
    ASSERT_EQ(ran.outcome.status, Status::done) << ran.outcome.message;
    EXPECT_EQ(ran.outcome.output, folder / "Caf\xE9.m4v");
    EXPECT_EQ(test::namesIn(folder), std::vector<std::string>{"Caf\xE9.m4v"});
    EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
}

// One film with copied, converted, recognised and sidecar tracks together. The outcome, the saved
// file and the progress reports are checked in turn, so a change to the order of tracks, notes or
// steps shows up here.
TEST_F(ConverterJobTest, EndToEndWithEveryKindOfTrack) {
    // A forced picture-subtitle track after the fixture's own, and a sidecar beside the source.
    const auto sup = dir / "forced.sup";
    // The picture is on from 1000 ms and cleared at 2500 ms, the same times as the cue that the
    // recognition hook hands back below.
    pgs::DisplaySet shown = pgs::showing(1000, {{1, pgs::strokes(200, 40)}}, true);
    test::writeFile(sup, pgs::sup({shown, pgs::clearing(2500)}));
    // mkvmerge numbers the tracks in the order of its inputs, so the one from the .sup file comes
    // after the fixture's five and becomes track 6, the number used in the plan and in the hook.
    const auto muxed = test::runCommand({"mkvmerge", "-q", "-o", source.string() + ".new",
                                         test::fixture("conversion_job.mkv").string(), "--language", "0:eng",
                                         "--forced-display-flag", "0:1", "--compression", "0:none", sup.string()});
    // mkvmerge ends with 1 for mere warnings, so asking for 0 also rejects a film made with
    // warnings.
    ASSERT_EQ(muxed.exitCode, 0) << muxed.output;
    fs::rename(source.string() + ".new", source);
    original = test::readFile(source);
    const auto sidecar = dir / "Film.spa.srt";
    test::writeFile(sidecar,
                    "1\n00:00:00,200 --> 00:00:01,000\nHola\n\n2\n00:00:01,200 --> 00:00:02,000\nAdi\xC3\xB3s\n");

    ConvertPlanSnapshot plan = convertingPlan();
    plan.subs.push_back(
        {.id = "6", .track = 6, .kind = 1, .language = "eng", .name = "English (forced)", .forced = true});
    // A subtitle from a file beside the film has a path in place of a track number.
    plan.subs.push_back({.id = "side", .sidecar = sidecar, .kind = 2, .language = "spa", .name = "Spanish"});
    int recognised = 0;
    // Stands in for the text recognition, so the result does not hang on a recogniser. It also
    // checks what the job passes on: the number of the forced track and the language from the
    // plan, not one read elsewhere.
    Converter::testHooks.pictureCues = [&](const MKVFile&, const MKVTrack& track, std::string_view language, bool,
                                           RunControl&) {
        ++recognised;
        EXPECT_EQ(track.number, 6);
        EXPECT_EQ(language, "eng");
        return std::vector<Cue>{{1000, 2500, "Stay here."}};
    };
    const auto ran = run(request(plan));
    ASSERT_EQ(ran.outcome.status, Status::done) << ran.outcome.message;
    // Three subtitles are planned, but only the picture track goes through recognition; the text
    // track and the sidecar are read as text.
    EXPECT_EQ(recognised, 1);

    // The outcome as the job fills it: notes after the name, in both the changes and the message.
    const auto& o = ran.outcome;
    // Must be fatal: changes[0] and begin() + 1 below need at least one entry.
    ASSERT_FALSE(o.changes.empty());
    EXPECT_EQ(o.changes[0], "converted to Film.m4v");
    const std::vector<std::string> notes(o.changes.begin() + 1, o.changes.end());
    std::string message = "New file Film.m4v";
    // Rebuilds the message from the list of changes, so the two must tell the same notes in the
    // same order, whatever the notes are.
    for (size_t i = 0; i < notes.size(); ++i) message += (i == 0 ? " \xC2\xB7 " : "; ") + notes[i];
    EXPECT_EQ(o.message, message);
    // The size reported is that of the source, not of the new file.
    EXPECT_EQ(o.size, fs::file_size(source));
    EXPECT_FALSE(o.before);
    EXPECT_FALSE(o.rebuilt);
    ASSERT_TRUE(o.after);
    const fs::path saved = out / "Film.m4v";
    ASSERT_EQ(o.output, saved);
    // The figure in the outcome must hold for the file at its final place, not just for the one in
    // the work folder, and stay within the limit of 1.0 s.
    EXPECT_EQ(*o.after, measureInterleave(saved));
    EXPECT_LE(*o.after, 1.0);
    EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());

    // The saved file: brand "M4V ", the index box right after "ftyp", the planned streams.
    const std::string bytes = test::readFile(saved);
    // An MP4 box starts with four bytes of size and four of type; in "ftyp" the brand follows
    // directly, which gives these eight characters at offset 4.
    EXPECT_EQ(bytes.substr(4, 8), "ftypM4V ");
    // The first four bytes are the size of "ftyp", big-endian. As that box starts at 0, its size
    // is also the offset of what follows it: with a size of 32, "moov" has to be at 32.
    EXPECT_EQ(Converter::builtLayout(saved).moovAt,
              u32(ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), 8), 0));
    std::vector<std::string> streams;
    for (const auto& s : test::probeStreams(saved)) {
        // A stream may have no tags at all; the empty object lets the lookups below fall back to
        // their defaults and not throw.
        const auto& tags = s.value("tags", nlohmann::json::object());
        streams.push_back(s.value("codec_type", "") + " " + s.value("codec_name", "") + " " +
                          tags.value("language", "") + " " + tags.value("handler_name", "") + " " +
                          std::to_string(s["disposition"].value("default", 0)));
    }
    // The picture comes first, then the sounds in plan order with Surround before Stereo, then the
    // texts. The number at the end is the default flag: one sound carries it, and among the texts
    // the forced one.
    EXPECT_THAT(streams, ElementsAre("video h264 und Video 1", "audio ac3 eng English 1",
                                     "audio ac3 ger German \xC2\xB7 Surround 5.1 0",
                                     "audio aac ger German \xC2\xB7 Stereo 0", "audio aac fre French 0",
                                     "subtitle mov_text eng English 0", "subtitle mov_text eng English (forced) 1",
                                     "subtitle mov_text spa Spanish 0", StartsWith("data ")));
    const auto chapters = test::runCommand({"ffprobe", "-v", "error", "-show_chapters", "-of", "json", saved.string()});
    // The last argument turns exceptions off, so output that is not JSON gives a discarded value,
    // which the next line reports together with the text.
    const auto chapterList = nlohmann::json::parse(chapters.output, nullptr, false);
    ASSERT_FALSE(chapterList.is_discarded()) << chapters.output;
    std::vector<std::string> titles;
    for (const auto& chapter : chapterList["chapters"]) titles.push_back(chapter["tags"].value("title", ""));
    EXPECT_THAT(titles, ElementsAre("Opening", "Ending"));
    EXPECT_EQ(IlstEditor::currentIlst(saved), atoms);
    // Decodes the streams ffmpeg picks and throws the result away. At this log level only errors
    // are printed, so empty output means that decoding met none.
    const auto decode = test::runCommand({"ffmpeg", "-v", "error", "-i", saved.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.output, "");

    // Progress in the table's order, rising but for a repeated build.
    const std::vector<std::string> order{"Preparing the tracks",  "Converting sound (German)", "Preparing subtitles",
                                         "Building the new file", "Writing details",           "Verifying",
                                         "Saving the new file",   "Checking the new file",     "Done"};
    std::vector<std::string> seen;
    for (const auto& [f, step] : ran.steps) {
        // Reports of the same step in a row count once. A step that came back later would be
        // listed again, so the comparison below also catches a wrong order.
        if (seen.empty() || seen.back() != step) seen.push_back(step);
    }
    EXPECT_EQ(seen, order);
    for (size_t i = 1; i < ran.steps.size(); ++i)
        EXPECT_GE(ran.steps[i].first, ran.steps[i - 1].first) << ran.steps[i].second;
    // Gives the fraction of a step's first report. It holds only for a step that was reported, as
    // the iterator is dereferenced directly.
    auto first = [&](const std::string& step) {
        return std::find_if(ran.steps.begin(), ran.steps.end(), [&](const auto& s) { return s.second == step; })->first;
    };
    // The fraction at which each step opens. Together they show the shares: building has 0.40 to
    // 0.68, writing the details up to 0.70 and verifying up to 0.87.
    EXPECT_DOUBLE_EQ(first("Converting sound (German)"), 0.05);
    EXPECT_DOUBLE_EQ(first("Building the new file"), 0.40);
    EXPECT_DOUBLE_EQ(first("Writing details"), 0.68);
    EXPECT_DOUBLE_EQ(first("Verifying"), 0.70);
    EXPECT_DOUBLE_EQ(first("Saving the new file"), 0.87);
    EXPECT_DOUBLE_EQ(ran.steps.back().first, 1.0);
}

// A film of two editions: the default one plays the whole of it, the second, ordered, only parts. The
// film converts whole, with the default edition's chapter alone, never the other's beside it.
TEST_F(ConverterJobTest, TheDefaultEditionsChaptersAloneAreCarried) {
    // SetUp already put the usual film there, and copy_file fails on an existing target without
    // this option.
    fs::copy_file(test::fixture("two_editions.mkv"), source, fs::copy_options::overwrite_existing);
    original = test::readFile(source);
    const auto mkv = MKVFile::open(source);
    ASSERT_TRUE(mkv);
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    // Taken from the film itself, as the plan is built from nothing here and has no duration of
    // its own.
    plan.duration = mkv->durationSeconds();
    const auto outcome = run(request(plan)).outcome;
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    const auto probed =
        test::runCommand({"ffprobe", "-v", "error", "-show_chapters", "-of", "json", (out / "Film.m4v").string()});
    const auto chapterList = nlohmann::json::parse(probed.output, nullptr, false);
    ASSERT_FALSE(chapterList.is_discarded()) << probed.output;
    std::vector<std::pair<std::string, double>> chapters;
    for (const auto& chapter : chapterList["chapters"])
        chapters.emplace_back(chapter["tags"].value("title", ""), std::stod(chapter.value("start_time", "-1")));
    // Compares the whole list, so a chapter of the ordered edition would fail the test even with
    // the right one in first place.
    EXPECT_EQ(chapters, (std::vector<std::pair<std::string, double>>{{"Whole", 0.0}}));
}

// ffprobe's start of every stream of `file`, in seconds, in stream order.
std::vector<double> streamStarts(const fs::path& file) {
    std::vector<double> starts;
    // A stream without a start time becomes NaN, which fails the comparisons made with it. A
    // default of 0 could pass for a real start.
    for (const auto& s : test::probeStreams(file)) starts.push_back(std::stod(s.value("start_time", "nan")));
    return starts;
}

// Each delay is tried on one sound that is copied and converted in a single plan entry, so the
// three results can be held against the same start in the source.
TEST_F(ConverterJobTest, DelayedSoundKeepsItsPlaceInEveryTrackMade) {
    // mkvmerge moves the sound later, or earlier by cutting what would come before the picture.
    for (const std::string sync : {"300", "-200"}) {
        SCOPED_TRACE("sync " + sync);
        // Both turns save under the name Film.m4v; removing the folder makes that name free again.
        fs::remove_all(out);
        // The number before the colon picks track 0 of the input that follows, the sound, and the
        // delay after it is in milliseconds.
        const auto delayed = test::runCommand({"mkvmerge", "-q", "-o", source.string() + ".new",
                                               test::fixture("video.h264.mp4").string(), "--sync", "0:" + sync,
                                               test::fixture("sound.ac3").string()});
        ASSERT_EQ(delayed.exitCode, 0) << delayed.output;
        fs::rename(source.string() + ".new", source);
        original = test::readFile(source);
        const std::vector<double> from = streamStarts(source);
        ASSERT_EQ(from.size(), 2u);
        // An AC3 frame at 48 kHz lasts 1536 / 48000 = 32 ms. Moved 200 ms earlier, the first frame
        // that does not begin before zero is the eighth, at 7 x 32 - 200 = 24 ms, which still lies
        // above this bound.
        ASSERT_GT(from[1], 0.02);  // the sound really starts after the picture

        ConvertPlanSnapshot plan = test::copyPlan();
        // The film made above has one picture and one sound, so the chapters and subtitles of the
        // copy plan are taken out.
        plan.hasChapters = false;
        plan.subs.clear();
        // One entry with all three flags yields three sound tracks, which makes four streams with
        // the picture.
        plan.audio = {{.track = 2,
                       .language = "eng",
                       .name = "English",
                       .copy = true,
                       .makeSurround = true,
                       .makeStereo = true,
                       .channels = 6,
                       .rate = 48000,
                       .isDefault = true}};
        const auto outcome = run(request(plan)).outcome;
        ASSERT_EQ(outcome.status, Status::done) << outcome.message;

        // The copy, the AC3 and the AAC all start with the source's sound, within one AAC frame.
        const std::vector<double> starts = streamStarts(out / "Film.m4v");
        ASSERT_EQ(starts.size(), 4u);
        // The picture may move by 1 ms at most; the sounds below get 1024 / 48000 s, about 21 ms.
        EXPECT_NEAR(starts[0], from[0], 0.001);
        for (size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(starts[i], from[1], 1024.0 / 48000) << "stream " << i;
    }
}

// Runs ffmpeg quietly with `args`, overwriting its output.
void ffmpeg(const std::vector<std::string>& args) {
    // Without -nostdin ffmpeg could read from the terminal of the test run, and without -y it
    // would refuse to replace an existing file.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = test::runCommand(argv);
    // A failed ASSERT leaves only this helper; the calling test goes on and meets the missing
    // file. The macro is also why the function returns void.
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// Text tracks as ffmpeg copies them from another Matroska file, bytes unchanged: UTF-8 with a NUL
// inside a cue, and UTF-16 without a byte-order mark, every other byte a NUL. Every cue reaches the new
// file; the second picture track, which the new file leaves out, is named.
TEST_F(ConverterJobTest, EveryCueReachesTheNewFileAndALeftOutPictureIsNamed) {
    namespace eb = test::ebml;
    using namespace std::string_literals;
    // Both inputs are mapped, which gives two picture tracks. The title is set on the second,
    // counted from 0, and comes back in the note about the track left out.
    ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=32x32:r=5:d=2", "-f", "lavfi", "-i", "color=c=white:s=32x32:r=5:d=2",
            "-map", "0", "-map", "1", "-c:v", "libx264", "-metadata:s:v:1", "title=Angle 2",
            (dir / "pictures.mkv").string()});
    // Writes the low byte first: F, U+0046, becomes 46 00, and é, U+00E9, becomes E9 00.
    auto unmarkedUtf16 = [](const std::u16string& text) {
        Bytes bytes;
        for (char16_t u : text)
            bytes.insert(bytes.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
        return bytes;
    };
    auto utf8 = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    // The time is relative to the cluster, which starts at 0 here, and a block stores it in 16
    // signed bits.
    auto cue = [](uint64_t track, int16_t ms, const Bytes& text) {
        return eb::blockGroup(track, ms, {text}, 300, eb::DurationPlace::before);
    };
    // One unit is 1,000,000 ns, so the times and the duration of 300 in the blocks are
    // milliseconds.
    const Bytes info = eb::el(eb::id::info, eb::uintEl(eb::id::timestampScale, 1'000'000));
    // Both tracks declare UTF-8, also the second, whose blocks hold UTF-16. The declaration is no
    // help there, so the encoding has to be told from the bytes.
    const Bytes tracks =
        eb::el(eb::id::tracks, eb::cat({eb::trackEntry(1, 17, "S_TEXT/UTF8"), eb::trackEntry(2, 17, "S_TEXT/UTF8")}));
    // The cues of both tracks are interleaved by time. The s suffix matters for "Hi\0there": a
    // plain literal made into a string would end at the NUL and lose "there" before the test
    // began.
    const Bytes clusters = eb::cluster(
        0, eb::cat({cue(1, 200, utf8("First")), cue(2, 200, unmarkedUtf16(u"Café")), cue(1, 600, utf8("Hi\0there"s)),
                    cue(2, 600, unmarkedUtf16(u"Fin")), cue(1, 1200, utf8("Last"))}));
    eb::write(dir / "text.mkv", eb::file(eb::cat({info, tracks, clusters})));
    // The pictures are mapped first and become tracks 1 and 2, so the texts are tracks 3 and 4,
    // the numbers used in the plan below.
    ffmpeg({"-i", (dir / "pictures.mkv").string(), "-i", (dir / "text.mkv").string(), "-map", "0", "-map", "1", "-c",
            "copy", "-f", "matroska", source.string()});
    original = test::readFile(source);

    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    plan.duration = 2.0;
    plan.subs = {{.id = "3", .track = 3, .kind = 0, .language = "eng", .name = "English"},
                 {.id = "4", .track = 4, .kind = 0, .language = "fre", .name = "French"}};
    // A track the plan could not take is named as well.
    const std::string vobsub =
        "Subtitle track 9 (French): picture subtitles of this kind (VobSub) can't be read yet; left out";
    // This sentence comes from the plan and reaches the outcome word for word, after the note that
    // the job makes itself about the second picture.
    plan.leftOut = {vobsub};
    const auto outcome = run(request(plan)).outcome;
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    ASSERT_GE(outcome.changes.size(), 3u);
    EXPECT_EQ(outcome.changes[1], "Picture track 2 (Angle 2): a new .m4v keeps one picture track; left out");
    EXPECT_EQ(outcome.changes[2], vobsub);
    EXPECT_NE(outcome.message.find(vobsub), std::string::npos) << outcome.message;

    // What ffmpeg reads back from each text track of the saved file.
    const std::vector<std::vector<std::string>> wanted{{"First", "Hithere", "Last"}, {"Café", "Fin"}};
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto read = test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", (out / "Film.m4v").string(),
                                            "-map", fmt::format("0:s:{}", i), "-f", "srt", "-"});
        ASSERT_EQ(read.exitCode, 0) << read.output;
        std::vector<std::string> texts;
        for (const Cue& c : SubtitleText::parseSRT(read.output)) texts.push_back(c.text);
        EXPECT_EQ(texts, wanted[i]) << "text track " << i;
    }
}

// The cues of every text track of `file`, as ffmpeg reads them back.
std::vector<std::vector<Cue>> savedCues(const fs::path& file, size_t tracks) {
    std::vector<std::vector<Cue>> cues;
    for (size_t i = 0; i < tracks; ++i) {
        const auto read = test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map",
                                            fmt::format("0:s:{}", i), "-f", "srt", "-"});
        // Not fatal, since an ASSERT can't be used in a function that returns a value. The result
        // is added even after a failure, so that index i still stands for text track i.
        EXPECT_EQ(read.exitCode, 0) << read.output;
        cues.push_back(SubtitleText::parseSRT(read.output));
    }
    return cues;
}

ConvertPlanSnapshot textFilm(const fs::path& source, const std::string& picture, const std::string& srt) {
    const fs::path dir = source.parent_path();
    // The same text goes in twice: this file is muxed into the film as track 2, the next stays
    // beside it as the sidecar. Both ways of reading subtitles are thus tested with equal input.
    test::writeFile(dir / "cues.srt", srt);
    test::writeFile(dir / "Film.eng.srt", srt);
    ffmpeg({"-f", "lavfi", "-i", picture, "-i", (dir / "cues.srt").string(), "-map", "0", "-map", "1", "-c:v",
            "libx264", "-preset", "ultrafast", "-c:s", "srt", source.string()});
    const auto mkv = MKVFile::open(source);
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    // Asked of the finished film, so it includes whatever the muxing made of the length; it stays
    // empty if the film can't be opened.
    plan.duration = mkv ? mkv->durationSeconds() : std::nullopt;
    // The order decides the index in savedCues, 0 for the track and 1 for the sidecar, and the
    // names open the notes that the tests look for.
    plan.subs = {{.id = "2", .track = 2, .kind = 0, .language = "eng", .name = "Track"},
                 {.id = "side", .sidecar = dir / "Film.eng.srt", .kind = 2, .language = "eng", .name = "Sidecar"}};
    return plan;
}

// Gaps past 2^31 microseconds (35 min 47 s) and past 12 h, in a film of 13 h with a picture a minute.
TEST_F(ConverterJobTest, EveryCueKeepsItsTimeAfterLongGaps) {
    // Between the first two cues lie 38 min 57 s, more than 2^31 microseconds, and between the
    // last two 12 h 1 min 37.25 s. The odd 250 ms at the end would show a time rounded to seconds
    // on the way.
    const std::string srt =
        "1\n00:01:00,000 --> 00:01:03,000\nOne\n\n"
        "2\n00:40:00,000 --> 00:40:03,000\nTwo\n\n"
        "3\n00:48:20,000 --> 00:48:23,000\nThree\n\n"
        "4\n12:50:00,250 --> 12:50:03,000\nFour\n";
    // One picture a minute over 46,800 s makes 780 pictures, so a film of 13 hours is encoded
    // quickly.
    const auto outcome = convertTextFilm("color=c=black:s=32x32:r=1/60:d=46800", srt);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    const Cues wanted = SubtitleText::parseSRT(srt);
    for (const auto& cues : savedCues(out / "Film.m4v", 2)) EXPECT_EQ(cues, wanted);
}

// A 5 s film whose text runs on to 21 s: it stays 5 s long, and overlapping cues show together.
TEST_F(ConverterJobTest, TheFilmKeepsItsLengthAndOverlappingCuesShowTogether) {
    const std::string srt =
        "1\n00:00:01,000 --> 00:00:04,000\nA\n\n"
        "2\n00:00:02,000 --> 00:00:03,000\nB\n\n"
        "3\n00:00:04,500 --> 00:00:06,000\nC\n\n"
        "4\n00:00:20,000 --> 00:00:21,000\nD\n";
    const auto outcome = convertTextFilm("color=c=black:s=32x32:r=5:d=5", srt);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    // A is split where B begins and ends, since a text track shows one sample at a time: A alone,
    // A with B, A alone again. C loses its last second to the end of the film, and D, which begins
    // after it, is the one line counted in the note.
    const Cues wanted{{1000, 2000, "A"}, {2000, 3000, "A\nB"}, {3000, 4000, "A"}, {4500, 5000, "C"}};
    for (const auto& cues : savedCues(out / "Film.m4v", 2)) EXPECT_EQ(cues, wanted);
    const auto length = test::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                          "default=nw=1:nk=1", (out / "Film.m4v").string()});
    ASSERT_EQ(length.exitCode, 0) << length.output;
    // A text track that ran on to D would lengthen the whole file to 21 s.
    EXPECT_NEAR(std::stod(length.output), 5.0, 0.01);
    EXPECT_THAT(outcome.changes,
                testing::IsSupersetOf({"Track: 1 subtitle line after the end of the film left out",
                                       "Sidecar: 1 subtitle line after the end of the film left out"}));
}

// A cue of 1,000 lines (71,000 bytes), in a track and beside the film: more than one text sample
// holds. The film is converted with the cue cut after its last whole line that fits, and says so.
TEST_F(ConverterJobTest, ACueLongerThanASampleIsCutWithANote) {
    std::string text;
    for (int i = 1; i <= 1000; ++i)
        text += fmt::format("{}Line {:04} of a cue far longer than any screen shows, and on...........",
                            i == 1 ? "" : "\n", i);
    // Each line has 70 characters and a line break, but the last has no break, hence the one byte
    // less. The cutting checked below counts on lines of exactly this length.
    ASSERT_EQ(text.size(), 1000u * 71 - 1);
    const std::string srt =
        "1\n00:00:01,000 --> 00:00:03,000\n" + text + "\n\n2\n00:00:03,500 --> 00:00:04,000\nAfter\n";
    const auto outcome = convertTextFilm("color=c=black:s=32x32:r=5:d=5", srt);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    EXPECT_THAT(outcome.changes, testing::IsSupersetOf({"Track: 1 subtitle line longer than 64 KB cut short",
                                                        "Sidecar: 1 subtitle line longer than 64 KB cut short"}));
    // ffmpeg stores the track's line breaks as CR LF: 72 bytes a line there, 71 beside the film.
    const auto saved = savedCues(out / "Film.m4v", 2);
    ASSERT_EQ(saved.size(), 2u);
    for (const size_t i : {0, 1}) {
        SCOPED_TRACE(i == 0 ? "Track" : "Sidecar");
        // A text sample gives its length in 16 bits, so at most 65,535 bytes fit: 65535 / 72 = 910
        // whole lines from the track and 65535 / 71 = 923 from the sidecar.
        const size_t lines = i == 0 ? 65535 / 72 : 65535 / 71;
        ASSERT_EQ(saved[i].size(), 2u);
        // Both are compared with line breaks of one byte, as parsed back, so the length is counted
        // with 71 for the track too: 910 x 71 - 1 = 64,609 characters. The break after the last
        // whole line is not kept.
        EXPECT_EQ(saved[i][0], (Cue{1000, 3000, text.substr(0, lines * 71 - 1)}));
        // The cue after the long one keeps its text and its times.
        EXPECT_EQ(saved[i][1], (Cue{3500, 4000, "After"}));
    }
}

// 1,100 cues of 60 characters, a hundred more begun every 100 ms and all on until 9.5 s, in a track and
// beside the film: at the end more at once than one text sample holds. The film is converted, and the
// cues left out of view are said, as many for the track as beside the film.
TEST_F(ConverterJobTest, CuesLeftOutOfViewAreSaid) {
    std::string srt;
    for (int i = 0; i < 1100; ++i) {
        // The integer divisions put a hundred cues on each start: i = 250 gives 1 s and 200 ms, i
        // = 1050 gives 2 s and 0 ms. With a line break between them 1,000 cues take 60,999 bytes,
        // which still fits a sample, while all 1,100 would take 67,099.
        srt += fmt::format(
            "{}\n00:00:0{},{:03} --> 00:00:09,500\nLine {:04} of a thousand and more on at once, all of them on.\n\n",
            i + 1, 1 + i / 1000, i / 100 * 100 % 1000, i);
    }
    const auto outcome = convertTextFilm("color=c=black:s=32x32:r=5:d=10", srt);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    const Regex note("^(Track|Sidecar): (\\d+) subtitle lines left out of view where too many were on at once$");
    std::map<std::string, size_t> leftOut;
    for (const std::string& change : outcome.changes) {
        if (const auto match = note.firstMatch(change)) leftOut[*match->group(1)] = std::stoul(*match->group(2));
    }
    // The pattern allows just two names, so two entries mean that the track and the sidecar were
    // both reported.
    ASSERT_EQ(leftOut.size(), 2u) << testing::PrintToString(outcome.changes);
    EXPECT_GT(leftOut["Track"], 0u);
    // The same cues come in by two ways, and the way must not change how many are left out.
    EXPECT_EQ(leftOut["Track"], leftOut["Sidecar"]);
}

// A sidecar of 18 MB, 4,000 cues of two lines and 4,500 bytes one after another beside a film of 400 s:
// more text than a film's subtitles take, all of which fits its samples. Every cue shows whole and on
// time, and nothing is said left out or cut.
TEST_F(ConverterJobTest, ALargeSidecarShowsWholeAndOnTime) {
    Cues cues;
    for (int64_t i = 0; i < 4000; ++i) {
        // The dots fill the text up to 4,500 bytes and the break at 4,000 splits it in two. Being
        // numbered, no two cues are alike, so a cue in the wrong place is noticed.
        std::string text = fmt::format("Line {:04}", i);
        text.resize(4500, '.');
        text[4000] = '\n';
        // Each cue ends where the next begins, so no two are joined in one sample. The last runs
        // from 400,900 to 401,000 ms, within the film's 402 s.
        cues.push_back({1000 + i * 100, 1100 + i * 100, text});
    }
    const fs::path sidecar = dir / "Film.eng.srt";
    test::writeFile(sidecar, SubtitleText::writeSRT(cues));
    ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=32x32:r=1:d=402", "-c:v", "libx264", "-preset", "ultrafast",
            source.string()});
    original = test::readFile(source);
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    plan.duration = 402;
    plan.subs = {{.id = "side", .sidecar = sidecar, .kind = 2, .language = "eng", .name = "Sidecar"}};
    const auto outcome = run(request(plan)).outcome;
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    // The notes about subtitles cut short, left out of view or past the end all contain these
    // words, so one check rules them all out.
    EXPECT_THAT(outcome.changes, testing::Not(testing::Contains(HasSubstr("subtitle line"))));
    const auto saved = savedCues(out / "Film.m4v", 1);
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].size(), cues.size());
    EXPECT_EQ(saved[0].front(), cues.front());
    EXPECT_EQ(saved[0].back(), cues.back());
}

// Cues of 40 ms, 10 ms apart: in a track each is stretched to show 100 ms only until the next begins,
// never stacked with it; beside the film they keep their own times.
TEST_F(ConverterJobTest, ShortCuesInATrackShowOneAfterAnother) {
    const std::string srt =
        "1\n00:00:01,000 --> 00:00:01,040\nA\n\n"
        "2\n00:00:01,050 --> 00:00:01,090\nB\n\n"
        "3\n00:00:01,100 --> 00:00:01,140\nC\n";
    const auto outcome = convertTextFilm("color=c=black:s=32x32:r=5:d=5", srt);
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    const auto cues = savedCues(out / "Film.m4v", 2);
    ASSERT_EQ(cues.size(), 2u);
    // A would run to 1100 when stretched to 100 ms but stops at 1050, where B begins; B stops at
    // 1100 for the same reason. C has nothing after it and gets its full 100 ms, up to 1200.
    EXPECT_EQ(cues[0], (Cues{{1000, 1050, "A"}, {1050, 1100, "B"}, {1100, 1200, "C"}}));
    EXPECT_EQ(cues[1], SubtitleText::parseSRT(srt));
}

// FLAC in frames of 32768 samples, as ffmpeg writes it: its last frame holds what is left, and the
// source's length is its samples, not its frames.
TEST_F(ConverterJobTest, FlacWithAShortLastFrameConvertsAtItsOwnLength) {
    // 10.1 s at 44,100 Hz are 445,410 samples: 13 full frames of 32,768 and a last one of 19,426.
    // Counted as 14 full frames the source would seem to last 10.40 s, and the converted sound
    // would look too short against it.
    ffmpeg({"-f",           "lavfi",   "-i",   "color=c=black:s=32x32:r=2:d=10.1",
            "-f",           "lavfi",   "-i",   "sine=frequency=440:sample_rate=44100:duration=10.1",
            "-map",         "0",       "-map", "1",
            "-c:v",         "libx264", "-c:a", "flac",
            "-frame_size",  "32768",   "-f",   "matroska",
            source.string()});
    original = test::readFile(source);
    ConvertPlanSnapshot plan;
    plan.video = 1;
    plan.videoCodec = "V_MPEG4/ISO/AVC";
    plan.duration = 10.1;
    plan.audio = {{.track = 2,
                   .language = "eng",
                   .name = "English",
                   .makeStereo = true,
                   .channels = 1,
                   .rate = 44100,
                   .isDefault = true}};
    const auto outcome = run(request(plan)).outcome;
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    // The source's length is fixed at 10.10 s, while of the converted sound only the first digits
    // are, which leaves room for a few hundredths of difference.
    EXPECT_THAT(outcome.changes, testing::Contains(testing::AllOf(StartsWith("English: converted sound 10.1"),
                                                                  testing::EndsWith(" s vs source 10.10 s"))));
}

TEST_F(ConverterJobTest, TwoNotesFollowTheNameInOrder) {
    ConvertPlanSnapshot plan = test::copyPlan();
    const auto sidecar = dir / "Film.ita.srt";
    test::writeFile(sidecar, "");
    plan.subs = {{.id = "5", .track = 5, .kind = 1, .language = "eng", .name = "Pictures"},
                 {.id = "side", .sidecar = sidecar, .kind = 2, .language = "ita", .name = "Italian"}};
    // A track whose recognition throws is left out and the error's text becomes its note; the film
    // is converted all the same.
    Converter::testHooks.pictureCues = [](const MKVFile&, const MKVTrack&, std::string_view, bool,
                                          RunControl&) -> std::vector<Cue> { throw MFError("unreadable"); };
    const auto outcome = run(request(plan)).outcome;
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    // Notes come in the order of the planned subtitles, and the verification's own follow them.
    std::vector<std::string> changes{"converted to Film.m4v", "Pictures: unreadable",
                                     "Italian: no subtitle lines could be read; left out"};
    changes.insert(changes.end(), copiedNotes.begin(), copiedNotes.end());
    EXPECT_EQ(outcome.changes, changes);
    EXPECT_THAT(outcome.message,
                StartsWith("New file Film.m4v \xC2\xB7 Pictures: unreadable; Italian: no subtitle lines could be read; "
                           "left out; video: 75 frames identical to the original; "));
}

TEST_F(ConverterJobTest, KeepWorkLeavesTheFolderButReleasesItsLock) {
    for (const std::string value : {"1", ""}) {
        SCOPED_TRACE("CORVEL_KEEP_WORK=" + value);
        test::JobEnvironment environment({{"CORVEL_KEEP_WORK", value}});
        fs::remove_all(out);
        const auto outcome = run(request(test::copyPlan())).outcome;
        ASSERT_EQ(outcome.status, Status::done) << outcome.message;
        const auto folders = WorkArea::folders();
        // Fatal, because the checks below look into folders[0].
        ASSERT_EQ(folders.size(), 1u);
        // symlink_status looks at the entry itself, so a link in the folder counts as present even
        // when its target is gone.
        for (const char* name : {".lock", "source.mkv", "s1.srt", "built.mp4", "delivery.json"})
            EXPECT_TRUE(fs::exists(fs::symlink_status(folders[0] / name))) << name;
        // The .lock file is still there, so what counts is the lock held on it: neither this
        // process nor another may seem to be using the folder.
        EXPECT_FALSE(WorkArea::isActive(folders[0]));
        EXPECT_FALSE(WorkArea::lockedElsewhere(folders[0]));
        // The job was told to keep it, so the test clears it away; otherwise the next turn would
        // find two folders.
        fs::remove_all(folders[0]);
    }
}

TEST_F(ConverterJobTest, AFakeBuildOrAChangedSourceSavesNothing) {
    // Made beforehand: the same streams with the sound stored in 5 s stretches.
    const auto flat = dir / "flat.mp4";
    // The chunk duration is in microseconds, so 5,000,000 means 5 s. The streams are copied, so
    // only their layout differs from a proper build.
    const auto made = test::runCommand({"ffmpeg", "-v", "error", "-i", source.string(), "-map", "0:0", "-map", "0:1",
                                        "-c", "copy", "-chunk_duration", "5000000", flat.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The second case needs a file above the limit of 1.0 s, or the job would have no reason to
    // refuse it.
    ASSERT_GT(measureInterleave(flat), 1.0);
    // Holds a script that swaps one language argument and hands everything to the real ffmpeg. The
    // build therefore succeeds, and only the verification can notice the wrong label.
    const test::TempDir tools;
    // An ffmpeg that stores the French sound as Italian.
    test::writeScript(tools / "ffmpeg",
                      "args=()\nfor a in \"$@\"; do [ \"$a\" = language=fre ] && a=language=ita; "
                      "args+=(\"$a\"); done\nexec '" +
                          ToolLocation::find("ffmpeg")->string() + "' \"${args[@]}\"\n");
    struct Case {
        std::string label;
        bool fakeBuild;
        // Runs at the step "verified", when the tracks have passed their check but the file has
        // not yet been saved, so what it changes must be caught by the later checks.
        std::function<void()> afterVerifying;
        std::string message;
        // Whether the outcome carries the measured interleave. A job refused after the measuring
        // still reports the figure.
        bool measured;
    };
    // The last case moves only the source's modification time and leaves its bytes alone, so the
    // job has to notice the change from the time.
    const std::vector<Case> cases{
        {"a build that mislabels a track", true, {}, "verification failed: ", false},
        {"a build that measures too long afterwards", false,
         [&] { fs::copy_file(flat, WorkArea::folders().at(0) / "built.mp4", fs::copy_options::overwrite_existing); },
         fmt::format("the new file measures {:.2f} s (limit 1.0 s); nothing was saved", measureInterleave(flat)), true},
        {"the source touched during the job", false,
         [&] { fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5)); },
         "the original changed while it was being converted; nothing was saved", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty optional brings back the usual tools after the case with the script.
        ToolLocation::setHelpersDirForTests(c.fakeBuild ? std::optional<fs::path>(tools.path()) : std::nullopt);
        Converter::testHooks.step = [&](std::string_view step) {
            if (step == "verified" && c.afterVerifying) c.afterVerifying();
        };
        const auto outcome = run(request(test::copyPlan())).outcome;
        EXPECT_EQ(outcome.status, Status::failed);
        EXPECT_THAT(outcome.message, StartsWith(c.message));
        EXPECT_EQ(outcome.after.has_value(), c.measured);
        EXPECT_FALSE(outcome.output);
        EXPECT_THAT(saved(), testing::IsEmpty());
        EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
        original = test::readFile(source);
    }
}

// Cancels at one point per case, through a progress report or from within the recognition, and
// expects the same end each time: one message, nothing saved, no work folder and no tool still
// running.
TEST_F(ConverterJobTest, CancellingAtEachStageRemovesTheWorkFolderAndLeavesNoTool) {
    struct Case {
        std::string label;
        // Left empty in the recognition case, where the hook cancels instead.
        std::function<bool(double, const std::string&)> cancelAt;  // on a progress report
        bool inRecognition;
    };
    const std::vector<Case> cases{
        {"sound conversion", [](double, const std::string& s) { return s.rfind("Converting sound", 0) == 0; }, false},
        // The step's opening report, then the decoding's own; the sound's files are finished after
        // the last of these, so a job that ends cancelled was cancelled while they were being made.
        {"the sound's encoding, under way",
         [reports = std::make_shared<int>(0)](double, const std::string& s) {
             // The count lies behind a pointer because the lambda can't change its own captures
             // when called, and because the copies std::function makes must count together. Other
             // steps are not counted, as the name is tested first.
             return s.starts_with("Converting sound") && ++*reports == 3;
         },
         false},
        {"text recognition", {}, true},
        {"the ffmpeg build", [](double f, const std::string& s) { return s == "Building the new file" && f >= 0.40; },
         false},
        {"the verification", [](double f, const std::string& s) { return s == "Verifying" && f >= 0.70; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A cancelled control stays cancelled for this job, so each case starts with its own.
        RunControl fresh;
        ConvertPlanSnapshot plan = convertingPlan();
        // Replaces the plan's subtitles with a picture track, so that the job reaches the
        // recognition hook.
        plan.subs = {{.id = "5", .track = 5, .kind = 1, .language = "eng", .name = "Pictures"}};
        // Cancels from inside the recognition, then calls checkpoint(), the place where work in
        // progress notices a cancellation. In the other cases the hook goes on and returns one
        // line.
        Converter::testHooks.pictureCues = [&](const MKVFile&, const MKVTrack&, std::string_view, bool,
                                               RunControl& control) {
            if (c.inRecognition) control.cancel();
            control.checkpoint();
            return std::vector<Cue>{{0, 1000, "Line"}};
        };
        std::string runningAt;
        const auto outcome = Converter::run(request(plan), fresh, [&](double f, const std::string& step) {
            // The predicate is asked before isCancelled(), so it also sees the reports that still
            // arrive after the cancellation; the control is cancelled once.
            if (c.cancelAt && c.cancelAt(f, step) && !fresh.isCancelled()) {
                fresh.cancel();
                runningAt = step;
            }
        });
        EXPECT_EQ(outcome.status, Status::cancelled);
        EXPECT_EQ(outcome.message, "cancelled; the original was not touched");
        EXPECT_THAT(saved(), testing::IsEmpty());
        EXPECT_THAT(WorkArea::folders(), testing::IsEmpty());
        // A tool left running would still be using files below this folder even after they were
        // deleted.
        EXPECT_THAT(test::processesUsing(Paths::workDir()), testing::IsEmpty());
    }
}

// A picture-subtitle track drawn as text, read by the real Tesseract into the new file.
TEST_F(ConverterJobTest, TheRealRecogniserReadsAForcedPictureTrack) {
    constexpr int w = 560;
    constexpr int h = 60;
    test::writeFile(dir / "line.txt", "Where are you going?");
    const auto drawn =
        test::runCommand(pgs::drawTextCommand((dir / "line.txt").string(), (dir / "line.raw").string(), w, h));
    ASSERT_EQ(drawn.exitCode, 0) << drawn.output;
    // The drawn line appears at 500 ms, and the clearing set written below ends it at 2500 ms; the
    // text read back has to show exactly these times.
    pgs::DisplaySet shown = pgs::showing(500, {{0, pgs::textPicture(test::readFile(dir / "line.raw"), w, h)}}, true);
    // The palette and the position belong to the display set and have to be filled in before
    // pgs::sup turns it into bytes.
    shown.palette = pgs::textPalette();
    shown.shown[0].x = 680;
    shown.shown[0].y = 960;
    test::writeFile(dir / "forced.sup", pgs::sup({shown, pgs::clearing(2500)}));
    // Unlike in the end-to-end test no compression is given for the track, so mkvmerge applies its
    // own default.
    const auto muxed = test::runCommand({"mkvmerge", "-q", "-o", source.string() + ".new",
                                         test::fixture("conversion_job.mkv").string(), "--language", "0:eng",
                                         "--forced-display-flag", "0:1", (dir / "forced.sup").string()});
    ASSERT_EQ(muxed.exitCode, 0) << muxed.output;
    fs::rename(source.string() + ".new", source);
    original = test::readFile(source);

    ConvertPlanSnapshot plan = test::copyPlan();
    // Keeps just the first copied sound; the recognised text is what this test is about.
    plan.audio.resize(1);
    plan.subs = {{.id = "6", .track = 6, .kind = 1, .language = "eng", .name = "Forced", .forced = true}};
    const auto outcome = run(request(plan)).outcome;
    ASSERT_EQ(outcome.status, Status::done) << outcome.message;
    const auto text = test::runCommand(
        {"ffmpeg", "-v", "error", "-i", (out / "Film.m4v").string(), "-map", "0:s:0", "-f", "srt", "-"});
    EXPECT_THAT(text.output, HasSubstr("00:00:00,500 --> 00:00:02,500"));
    // Looks for one word and not the whole sentence, which leaves room for small differences in
    // what the recogniser reads.
    EXPECT_THAT(text.output, HasSubstr("going")) << text.output;
}

}  // namespace
}  // namespace corvel
