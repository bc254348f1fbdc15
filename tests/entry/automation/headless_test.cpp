// The command line of the automation: the option reader, the dispatcher's parser with its settings
// actions and its choice of mode, and the one-line rule of output lines.
#include "entry/automation/headless.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include "app/app_model.h"
#include "foundation/fd.h"
#include "foundation/settings.h"
#include "identify/ai_guesser.h"
#include "support/test_support.h"

namespace corvel {
namespace {

// The first argument that matches decides, even when it brings no value. A name in the last place
// gives nullopt, while "--mkv-info=" gives an empty text, and the two must stay distinct.
TEST(HeadlessValue, ReadsTheFirstArgumentOfThatName) {
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        std::optional<std::string> expected;
    };
    // The value is taken as it stands: everything after the first "=", or else the whole next
    // argument, even one that looks like an option. The search begins at the first element, so the
    // program path is not skipped.
    const Case cases[] = {
        {"value after =", {"corvel", "--mkv-info=/a b.mkv"}, "/a b.mkv"},
        {"= without a value is the empty text", {"corvel", "--mkv-info=", "next"}, ""},
        {"only the first = splits", {"corvel", "--mkv-info=a=b"}, "a=b"},
        {"the next argument", {"corvel", "--mkv-info", "film.mkv"}, "film.mkv"},
        {"the next argument even when it is an option", {"corvel", "--mkv-info", "--trace"}, "--trace"},
        {"the last argument has none", {"corvel", "--trace", "--mkv-info"}, std::nullopt},
        {"the first of two wins", {"corvel", "--mkv-info", "one", "--mkv-info=two"}, "one"},
        {"a first one without a value still wins", {"corvel", "x", "--mkv-info"}, std::nullopt},
        {"names are case-sensitive", {"corvel", "--MKV-info", "film.mkv"}, std::nullopt},
        {"a longer name is another option", {"corvel", "--mkv-info-x", "film.mkv"}, std::nullopt},
        {"absent", {"corvel", "--selftest"}, std::nullopt},
        {"the program path counts too", {"--mkv-info", "film.mkv"}, "film.mkv"},
        {"an empty list", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Headless::value("--mkv-info", c.arguments), c.expected);
    }
}

// Parsing collects the values of all options, whatever mode is chosen. The choice then follows a
// fixed precedence, not the order of the arguments: "--scan shows --test-key" still fills
// scanRoots but runs the key check.
TEST(HeadlessDispatch, CollectsTheOptionsAndChoosesTheFirstMode) {
    using Mode = Headless::Mode;
    using Line = Headless::CommandLine;
    // Scan roots, tag files and the output folder are joined to this folder, so "films" becomes
    // /work/here/films. An absolute path replaces it in the join and comes out unchanged. The
    // report, snapshot and shot paths are kept as typed.
    const std::filesystem::path wd = "/work/here";
    struct Case {
        std::string what;
        std::vector<std::string> arguments;
        Line expected;
        Mode mode;
    };
    // Each expected line names just the fields its arguments set; the rest keep their defaults, so
    // a field filled by mistake fails the case. Note the two kinds of flag: "--no-ai=1" and
    // "--restore-original=no" both switch their option on, whatever follows the "=", while
    // "--restore-last-batch=1" and "--test-key=1" choose nothing. Unlike the option reader above,
    // "--scan" refuses a next argument beginning with "-", and needs "=" to take one.
    const Case cases[] = {
        {"no option beginning with --", {"corvel", "film.mkv", "-x"}, {}, Mode::none},
        {"--trace alone", {"corvel", "--trace"}, {}, Mode::none},
        {"an unknown option", {"corvel", "--frobnicate", "value"}, {}, Mode::none},
        {"--test-key before --scan",
         {"corvel", "--scan", "shows", "--test-key"},
         {.scanRoots = {wd / "shows"}},
         Mode::testKey},
        {"--scan takes no value beginning with -", {"corvel", "--scan", "-x"}, {}, Mode::none},
        {"--scan= takes any value", {"corvel", "--scan=-x"}, {.scanRoots = {wd / "-x"}}, Mode::scan},
        {"an absolute root stays",
         {"corvel", "--scan", "/media/tv", "--scan", "films"},
         {.scanRoots = {"/media/tv", wd / "films"}},
         Mode::scan},
        {"two --tag in order",
         {"corvel", "--tag", "b.mp4", "--tag=/a.mp4"},
         {.tagFiles = {wd / "b.mp4", "/a.mp4"}},
         Mode::tagRun},
        {"the later --report",
         {"corvel", "--report", "one.tsv", "--report", "two.tsv"},
         {.reportPath = "two.tsv"},
         Mode::none},
        {"a final --report without value clears it", {"corvel", "--report", "one.tsv", "--report"}, {}, Mode::none},
        {"a --report followed by an option has none", {"corvel", "--report", "--quit"}, {}, Mode::none},
        {"the texts of the tag run",
         {"corvel", "--shots", "/tmp/shot", "--review", "Harbour", "--snapshots=dir", "--restore-original=no"},
         {.snapshotsFolder = "dir", .shotsPrefix = "/tmp/shot", .reviewName = "Harbour", .restoreOriginal = true},
         Mode::none},
        {"--no-fix and --output-dir with a maintenance mode",
         {"corvel", "--no-fix", "--output-dir", "out", "--restore-last-batch"},
         {.noFix = true, .outputDir = wd / "out"},
         Mode::restoreLastBatch},
        {"--output-dir without a value does nothing",
         {"corvel", "--output-dir", "--no-ai=1"},
         {.noAI = true},
         Mode::none},
        {"the restore comes first",
         {"corvel", "--test-key", "--mkv-info", "a.mkv", "--restore-last-batch"},
         {},
         Mode::restoreLastBatch},
        {"a flag with = is not that flag", {"corvel", "--restore-last-batch=1", "--test-key=1"}, {}, Mode::none},
        {"flags are case-sensitive", {"corvel", "--Test-Key"}, {}, Mode::none},
        {"the media checks in their order",
         {"corvel", "--mkv-info=a.mkv", "--audio-test", "b.wav", "--test-key"},
         {},
         Mode::audioTest},
        {"--playable before them", {"corvel", "--mkv-info=a.mkv", "--playable", "--trace"}, {}, Mode::playable},
        {"a media check without a value", {"corvel", "--test-key", "--mkv-info"}, {}, Mode::testKey},
        {"the virtual run before the snapshots",
         {"corvel", "--snapshot-about", "a.png", "--virtual", "map.txt"},
         {.virtualMap = "map.txt"},
         Mode::virtualRun},
        {"the window before the view",
         {"corvel", "--snapshot-about=a.png", "--snapshot-about-window=b.png"},
         {},
         Mode::snapshotAboutWindow},
        {"the tag run before the scan",
         {"corvel", "--scan", "tv", "--tag", "a.mp4"},
         {.scanRoots = {wd / "tv"}, .tagFiles = {wd / "a.mp4"}},
         Mode::tagRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Line line = Headless::parse(c.arguments, wd);
        // Compared field by field, so that a failure names the option that went wrong.
        EXPECT_EQ(line.scanRoots, c.expected.scanRoots);
        EXPECT_EQ(line.tagFiles, c.expected.tagFiles);
        EXPECT_EQ(line.reportPath, c.expected.reportPath);
        EXPECT_EQ(line.snapshotsFolder, c.expected.snapshotsFolder);
        EXPECT_EQ(line.virtualMap, c.expected.virtualMap);
        EXPECT_EQ(line.shotsPrefix, c.expected.shotsPrefix);
        EXPECT_EQ(line.reviewName, c.expected.reviewName);
        EXPECT_EQ(line.restoreOriginal, c.expected.restoreOriginal);
        EXPECT_EQ(line.noAI, c.expected.noAI);
        EXPECT_EQ(line.noFix, c.expected.noFix);
        EXPECT_EQ(line.outputDir, c.expected.outputDir);
        // The choice needs the raw arguments as well as the parsed line: modes such as the key
        // check and the media checks leave no trace in the line's fields, as their cases with an
        // empty expected line show.
        EXPECT_EQ(Headless::choose(c.arguments, line), c.mode);
    }
}

TEST(HeadlessDispatch, TheSettingsActionsStay) {
    // Settings, the output override and the guesser's switch are shared by the whole process.
    // Removing the two keys first keeps an earlier value from passing for one written here.
    Settings::remove("fixForAppleTV");
    Settings::remove("outputSameFolder");
    // Options that are not given must leave everything alone, rather than write a default over
    // what the user has stored.
    Headless::applyOptions(Headless::parse({"corvel", "--trace"}, "/"));
    EXPECT_FALSE(Settings::value("fixForAppleTV"));
    EXPECT_FALSE(Settings::value("outputSameFolder"));
    EXPECT_FALSE(AppModel::outputOverride());
    EXPECT_FALSE(AIGuesser::forceUnavailable);

    // One output folder has two effects: the stored setting that keeps output in the same folder
    // turns false, and the override receives the path, here /films joined with "new".
    Headless::applyOptions(Headless::parse({"corvel", "--no-fix", "--output-dir", "new", "--no-ai"}, "/films"));
    EXPECT_EQ(Settings::value("fixForAppleTV"), false);
    EXPECT_EQ(Settings::value("outputSameFolder"), false);
    EXPECT_EQ(AppModel::outputOverride(), std::filesystem::path("/films/new"));
    EXPECT_TRUE(AIGuesser::forceUnavailable);
    // Stored: a later run reads them from the file.
    Settings::reloadForTests();
    EXPECT_EQ(Settings::value("fixForAppleTV"), false);
    EXPECT_EQ(Settings::value("outputSameFolder"), false);

    // The shared state is put back by hand, or the tests that run later in this process would find
    // the guesser switched off and their output redirected. An assertion that ended the test early
    // would skip these lines, so the checks above are all of the kind that carries on.
    AIGuesser::forceUnavailable = false;
    AppModel::setOutputOverride(std::nullopt);
    Settings::remove("fixForAppleTV");
    Settings::remove("outputSameFolder");
}

TEST(HeadlessDispatch, TheModesThatStayUpAfterTheirWork) {
    struct Case {
        std::vector<std::string> arguments;  // after the program path
        std::optional<std::string_view> option;
    };
    // The answer is the option of the mode that remains open, or nullopt when the run ends by
    // itself. Some options count only in combination: "--plan-only" alone stays up but with
    // "--plan-test" it ends, and "--shots" stays up until "--shots-only" joins it.
    const Case cases[] = {
        {{"--tag", "a.mp4", "--confirm-all"}, "--tag"},
        {{"--scan", "tv", "--report", "out.tsv"}, "--scan"},
        {{"--tag", "a.mp4", "--shots", "s"}, "--tag"},
        {{"--tag", "a.mp4", "--plan-only"}, "--tag"},
        {{"--tag", "a.mp4", "--quit"}, std::nullopt},
        {{"--scan", "tv", "--quit"}, std::nullopt},
        // The tag run's endings before its queue run.
        {{"--tag", "a.mp4", "--match-only"}, std::nullopt},
        {{"--tag", "a.mp4", "--plan-test", "--plan-only"}, std::nullopt},
        {{"--tag", "a.mp4", "--website-shots", "w"}, std::nullopt},
        {{"--tag", "a.mp4", "--picker-demo", "p"}, std::nullopt},
        {{"--tag", "a.mp4", "--empty-shots", "e"}, std::nullopt},
        {{"--tag", "a.mp4", "--shots", "s", "--shots-only"}, std::nullopt},
        // Another mode chosen first ends by itself; no mode is no run.
        {{"--scan", "tv", "--test-key"}, std::nullopt},
        {{"--trace"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The program path is put in front because the parser is given complete argument lists, as
        // in the cases above.
        std::vector<std::string> arguments{"corvel"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(Headless::staysUpAfterItsWork(arguments, Headless::parse(arguments, "/")), c.option);
    }
}

TEST(HeadlessDispatch, EachPathThatCantBeReadIsNamedWithWhy) {
    const test::TempDir dir;
    test::writeFile(dir / "film.mp4", "");
    std::filesystem::create_directory(dir / "tv");
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a check that opened its paths could hang on this one.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Five paths, two complaints, in the order given. A folder and a pipe pass, since only what
    // can't be reached is named. The path below film.mp4 fails with another reason than the
    // missing file, because a regular file stands where a folder is needed.
    const std::vector<std::filesystem::path> paths = {dir / "film.mp4", dir / "missing.mkv", dir / "tv",
                                                      dir / "film.mp4" / "inside", dir / "pipe"};
    EXPECT_EQ(Headless::unreadablePaths(paths),
              (std::vector<std::string>{"can't read " + (dir / "missing.mkv").string() + ": No such file or directory",
                                        "can't read " + (dir / "film.mp4" / "inside").string() + ": Not a directory"}));
    // The pipe was looked at, never opened: the kernel reports an open as it happens.
    const Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    // Added only now, the watch sees nothing of the first call or of the files created above, so
    // an event can come only from the next call.
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(), IN_OPEN), 0);
    EXPECT_TRUE(Headless::unreadablePaths({dir / "pipe"}).empty());
    // The kernel writes whole inotify_event records here, hence the alignment. One record with the
    // longest name takes 16 + 256 = 272 bytes, so the buffer has ample room.
    alignas(inotify_event) char event[4096];
    // The descriptor is non-blocking: with no event queued the read returns -1 at once instead of
    // waiting, while a recorded open would give a positive byte count.
    EXPECT_EQ(::read(watch.get(), event, sizeof event), -1) << "something in the folder was opened";
}

TEST(HeadlessDispatch, OneRecordStaysOneLine) {
    // Each control character becomes a space of its own, with no merging: the carriage return and
    // line feed leave two spaces between B and C. A tab is replaced too, although a printed line
    // keeps it.
    EXPECT_EQ(Headless::oneLine("A\tB\r\nC D"), "A B  C D");
    EXPECT_EQ(Headless::oneLine("Plain · title"), "Plain · title");
    // What would break the line becomes a space, here the line separator U+2028; the escape byte
    // is written out visibly instead.
    EXPECT_EQ(Headless::oneLine("Example\x1B[31mFilm\u2028(2001)"), "Example\\x1b[31mFilm (2001)");
    EXPECT_EQ(Headless::optionOf(Headless::Mode::scan), "--scan");
    EXPECT_EQ(Headless::optionOf(Headless::Mode::snapshotAboutWindow), "--snapshot-about-window");
}

}  // namespace
}  // namespace corvel
