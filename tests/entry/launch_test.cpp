// The start of the application: which arguments are opened files, and the launch task with the
// real recovery, History and work-folder clean-up.
#include "entry/launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/app_delegate.h"
#include "app/app_model.h"
#include "app/manual_executor.h"
#include "foundation/key_store.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "foundation/uuid.h"
#include "support/test_support.h"
#include "tagging/restore_points.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// A relative name is joined to the working folder and not normalised, so "../e.mov" stays wd /
// "../e.mov", while "/b/c d.mkv" is kept as it is. A single leading dash is still a file name
// ("-x.mp4"). One "--" option anywhere empties the whole list, even when a file such as "a.mp4"
// stands before it.
TEST(OpenedFiles, OnlyACommandLineWithoutOptionsOpensFiles) {
    const fs::path wd = "/home/me/Videos";
    struct Case {
        std::vector<std::string> arguments;
        Launch::Files files;
    };
    const Case cases[] = {
        {{}, {}},
        {{"corvel"}, {}},
        {{"corvel", "a.mp4", "/b/c d.mkv", "../e.mov"}, {wd / "a.mp4", "/b/c d.mkv", wd / "../e.mov"}},
        {{"corvel", "-x.mp4"}, {wd / "-x.mp4"}},
        {{"corvel", "a.mp4", "--trace"}, {}},
        {{"corvel", "--output-dir", "out", "a.mp4"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Launch::openedFiles(c.arguments, wd), c.files);
}

class LaunchTest : public testing::Test {
protected:
    // The handler, the pending list and the write journal are not members of the fixture, so what
    // an earlier test left in them would otherwise take part in this test's launch.
    void SetUp() override {
        AppDelegate::handler() = nullptr;
        AppDelegate::pending().clear();
        WriteJournal::remove();
    }
    // After a launch, opened files reach a lambda that holds this fixture's `this`. Clearing the
    // handler keeps a later open from calling into a fixture that is gone.
    void TearDown() override {
        AppDelegate::handler() = nullptr;
        AppDelegate::pending().clear();
        ProcessEnv::reset();
        KeyStore::resetForTests();
    }

    // Called by each test when its files are ready, because the History is loaded here: a test
    // that wants a damaged history.json has to write it first.
    void makeModel() {
        history = std::make_unique<HistoryStore>(dir / "data" / "history.json", clock);
        model = std::make_unique<AppModel>(AppModel::Services{Runtime{main, workers, clock}, *history});
    }
    // Runs the launch task, recording what reaches the model and that the dispatch ran.
    void launch() {
        Launch::run(
            *model, [this](const Launch::Files& files) { added.push_back(files); }, [this] { ++dispatched; });
    }

    test::TempDir dir;
    // The order of the members matters. The executor takes the clock, the workers take the
    // executor and the model refers to the history, so destruction in reverse order takes the
    // model down before the things it uses.
    ManualClock clock;
    ManualExecutor main{clock};
    // In hold mode a task handed to a worker stays there until release(), which lets a test look
    // at the state between the start of the launch and the end of its work.
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<AppModel> model;
    std::vector<Launch::Files> added;
    int dispatched = 0;
};

// Two opens before the launch arrive as a single list of three files, in the order they were
// opened. An open after the launch goes straight to the model as a list of its own and leaves
// nothing pending.
TEST_F(LaunchTest, FilesOpenedBeforeItReachTheModelOnceInOrder) {
    makeModel();
    AppDelegate::open({"/a.mp4", "/b.mp4"});
    AppDelegate::open({"/c.mkv"});
    launch();
    EXPECT_EQ(added, (std::vector<Launch::Files>{{"/a.mp4", "/b.mp4", "/c.mkv"}}));
    EXPECT_TRUE(AppDelegate::pending().empty());
    EXPECT_EQ(dispatched, 1);
    EXPECT_FALSE(model->notice()) << "nothing to report";

    AppDelegate::open({"/d.mov"});
    EXPECT_EQ(added.size(), 2u);
    EXPECT_EQ(added.back(), Launch::Files{"/d.mov"});
    EXPECT_TRUE(AppDelegate::pending().empty());
}

TEST_F(LaunchTest, TheInterruptedWriteAndTheDamagedHistoryAreTheNotice) {
    // A whole-file write broke off after its verified copy was complete.
    const fs::path work = Paths::workDir() / Uuid::make();
    const fs::path file = dir / "film.mp4";
    fs::create_directories(work);
    fs::create_directories(dir / "data");
    // The file is longer than the copy, 38 bytes against 18, so a finish that only overwrote its
    // beginning would leave a tail and fail the comparison at the end.
    test::writeFile(file, "half written, and longer than the copy");
    test::writeFile(work / "film.rebuilt.mp4", "the verified bytes");
    test::writeFile(work / "film.mp4", "half written, and longer than the copy");
    // 18 is the byte count of "the verified bytes", the content of film.rebuilt.mp4, so the number
    // and that text have to change together.
    WriteJournal journal{file.string(), (work / "film.rebuilt.mp4").string(), 18, std::nullopt};
    journal.other = (work / "film.mp4").string();
    journal.save();
    // This text can't be parsed, so the store comes up with a load notice of its own, which then
    // has to share the model's notice with the sentence about the write.
    test::writeFile(dir / "data" / "history.json", "{not a History");
    makeModel();
    ASSERT_TRUE(history->loadNotice());
    launch();
    // The write is finished on a worker; meanwhile the window says why, and nothing else starts.
    ASSERT_EQ(workers.held(), 1u);
    EXPECT_EQ(model->notice(), "Finishing an interrupted write to film.mp4… " + *history->loadNotice());
    EXPECT_EQ(dispatched, 0);
    EXPECT_EQ(test::readFile(file), "half written, and longer than the copy");

    // Added between the two states of the notice. The final text must replace the sentence about
    // the write in its place and keep the two behind it in order.
    model->addNotice("Said meanwhile.");
    workers.release();
    main.drain();
    EXPECT_EQ(model->notice(),
              "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte. " +
                  *history->loadNotice() + " Said meanwhile.");
    EXPECT_EQ(test::readFile(file), "the verified bytes");
    EXPECT_FALSE(fs::exists(Paths::journalFile()));
    EXPECT_EQ(dispatched, 1);
}

// Two tasks are held at once: the finishing of the broken write at index 0 and the queue's job at
// index 1. They are released in the opposite order, so the job meets a recovery that has not been
// done yet.
TEST_F(LaunchTest, AWriteQueuedWhileTheLaunchFinishesOneWaitsForItThenRuns) {
    const fs::path work = Paths::workDir() / Uuid::make();
    const fs::path file = dir / "film.mp4";
    fs::create_directories(work);
    test::writeFile(file, "half written, and longer than the copy");
    test::writeFile(work / "film.rebuilt.mp4", "the verified bytes");
    test::writeFile(work / "film.mp4", "half written, and longer than the copy");
    WriteJournal journal{file.string(), (work / "film.rebuilt.mp4").string(), 18, std::nullopt};
    journal.other = (work / "film.mp4").string();
    journal.save();
    makeModel();
    launch();
    // The finishing is held before it begins, on its worker.
    ASSERT_EQ(workers.held(), 1u);

    const fs::path other = test::scopedCopy("plain.mp4", dir.path());
    WriteQueue::Job job;
    job.id = Uuid::make();
    job.request = test::details(other, "New");
    job.label = job.title = "New";
    ASSERT_EQ(model->queue().add({job}).size(), 1u);
    model->queue().start();
    main.drain();
    ASSERT_EQ(workers.held(), 2u);
    // The job on a thread of its own, as the application runs it.
    std::thread running([this] { workers.release(1); });
    // Reads the job afresh at each call, because its state and step change while the main executor
    // is drained.
    const auto queued = [this] { return model->queue().jobs().at(0); };
    const auto said = [&] { return queued().outcome.value_or(WriteOutcome{}).message; };
    // The job waits inside release(1) on its own thread, and this thread drains the main executor
    // meanwhile so that its step gets through. The wait also ends when the job leaves the running
    // state, so a job that fails early shows its message below and does not use up the time.
    ASSERT_TRUE(test::eventually([&] {
        main.drain();
        return queued().state != WriteQueue::Job::State::running || !queued().step.empty();
    }));
    EXPECT_EQ(queued().state, WriteQueue::Job::State::running) << said();
    EXPECT_EQ(queued().step, "Waiting for an interrupted write to be finished");

    // The finishing has to be released before the join: the job on the other thread is waiting for
    // it, so joining first would never return.
    workers.release(0);
    running.join();
    main.drain();
    EXPECT_EQ(test::readFile(file), "the verified bytes");
    ASSERT_EQ(queued().state, WriteQueue::Job::State::done) << said();
    EXPECT_EQ(test::titleOf(other), "New");
    EXPECT_FALSE(TagWriter::recoveryUnderWay());
    EXPECT_EQ(model->notice(),
              "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte.");
}

TEST_F(LaunchTest, WhatKilledSavesLeftBesideCorvelsOwnFilesGoes) {
    // A process number no process has, and this one's, whose saves may still be running.
    const std::string gone = "999999999";
    const std::string running = std::to_string(::getpid());
    const fs::path data = Paths::documentsDir();
    const fs::path restore = RestorePoints::root();
    const std::string point = ".0123456789abcdef0123-";
    // The leftovers carry the number of the process that made them, after "tmp-" in a file name or
    // after the point's name in a restore folder. The last one has no process number, only a Uuid,
    // and goes as well.
    const std::vector<fs::path> leftovers = {
        data / ("history.json.tmp-" + gone + "-3"),
        Settings::file().parent_path() / ("settings.json.tmp-" + gone + "-0"),
        Paths::cachesDir() / "tmdb" / ("answer.json.tmp-" + gone + "-12"),
        restore / "0123456789abcdef0123" / ("manifest.json.tmp-" + gone + "-1"),
        restore / (point + gone + "-" + Uuid::make()),
        restore / (point + Uuid::make()),
    };
    // These stay: the real History, a temporary file and a restore folder with this running
    // process's number, and a name with a single number after "tmp-", unlike the pairs above.
    const std::vector<fs::path> kept = {
        data / "history.json",
        data / ("history.json.tmp-" + running + "-4"),
        data / "notes.tmp-1",
        restore / (point + running + "-" + Uuid::make()),
    };
    for (const auto& path : leftovers) {
        fs::create_directories(path.parent_path());
        // A leading dot marks the restore folders in this list; the other entries are plain files.
        if (path.filename().string().front() == '.') {
            fs::create_directories(path);
        } else {
            test::writeFile(path, "left");
        }
    }
    for (const auto& path : kept) {
        fs::create_directories(path.parent_path());
        test::writeFile(path, "kept");
    }
    // A damaged settings file is said in the launch notice, once.
    fs::create_directories(Settings::file().parent_path());
    test::writeFile(Settings::file(), "{\"outputFolder\": \"/films\",}");
    // Makes this process read the damaged file just written and not go on with settings it read
    // before.
    Settings::reloadForTests();
    makeModel();
    launch();
    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    ASSERT_TRUE(model->notice());
    // rfind with position 0 gives 0 only when the notice begins with this text. The name under
    // which the old file was kept follows it and is left open.
    EXPECT_EQ(model->notice()->rfind("Corvel couldn't read its settings file, so every setting is back to its "
                                     "default. The old file was kept as ",
                                     0),
              0u)
        << *model->notice();
    // The launch has already taken this notice, so a second taker gets nothing.
    EXPECT_EQ(Settings::takeNotice(), std::nullopt);
    // These paths come from Paths, Settings and RestorePoints and not from `dir`, so the fixture's
    // temporary folder does not take them away.
    for (const auto& path : kept) fs::remove_all(path);
    for (const auto& entry : fs::directory_iterator(Settings::file().parent_path()))
        if (entry.path().filename().string().starts_with("settings.json.unreadable-")) fs::remove(entry.path());
    Settings::reloadForTests();
}

// Launches twice with the same model and the same abandoned folder, so that only the automation
// differs. Both launches dispatch, as the count of 2 at the end shows.
TEST_F(LaunchTest, AbandonedWorkFoldersGoOnlyWhenNoAutomationDrivesTheRun) {
    makeModel();
    const fs::path left = Paths::workDir() / Uuid::make();
    fs::create_directories(left);
    // The lock file is there but nothing holds it, so the folder counts as abandoned.
    test::writeFile(left / ".lock", "");
    test::writeFile(left / "film.m4v", "what a job left");

    // The same folders, and an option that makes the run automated.
    std::map<std::string, std::string> environment;
    // The test environment is given as a whole, so the folder variables that are set are carried
    // over. Otherwise the launch could look for work folders somewhere else, and this one would
    // survive for the wrong reason.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        if (auto value = ProcessEnv::get(name)) environment[name] = *value;
    ProcessEnv::setForTests({"corvel", "--trace"}, environment);
    // Follows each change of the arguments, so that automated() is worked out anew; the assertion
    // after it makes sure that it was.
    KeyStore::resetForTests();
    ASSERT_TRUE(KeyStore::automated());
    launch();
    EXPECT_TRUE(fs::exists(left)) << "an automated run keeps it";

    ProcessEnv::reset();
    KeyStore::resetForTests();
    ASSERT_FALSE(KeyStore::automated());
    launch();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(dispatched, 2);
}

}  // namespace
}  // namespace corvel
