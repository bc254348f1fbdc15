// The application model built from fakes: its state and notifications, the Review counts, the
// library lock, the output folder and labels, the hand-off with the queue and removal from Review.
#include "app/app_model.h"

#include <gtest/gtest.h>

#include <map>

#include "app/history_posters.h"
#include "app/manual_executor.h"
#include "app/quick_writers.h"
#include "foundation/key_store.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "foundation/uuid.h"
#include "matching/matcher.h"
#include "support/picture_builder.h"
#include "support/test_support.h"
#include "tagging/restore_points.h"
#include "tagging/write_guard.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Field = AppModelField;
using Phase = AppModel::Phase;

// The settings this suite writes. SetUp and TearDown remove just these keys, so a test that sets
// another one must add it here, or its value would reach the tests that run after it.
const char* const settingKeys[] = {"allowLibraryWrites", "outputSameFolder", "outputFolder", "fixForAppleTV"};

// A file as the scan gives it: an episode of the show with id 100 when `episode` is set, else a film.
ResolvedFile file(const fs::path& path, bool certain = true, bool matched = true, std::optional<int> episode = {}) {
    // The path goes through FileKey first, so `file.url` has the form the model's per-file maps
    // are keyed by. Episodes share show id 100 and group into one item. Films share id 200, yet
    // with their different titles they are expected to stay separate items.
    ResolvedFile f;
    f.file.url = FileKey(path).path();
    f.guess = Guess{};
    f.guess->title = episode ? "Harbour Lights" : path.stem().string();
    if (episode) {
        f.guess->kind = MediaKind::tv;
        f.guess->season = 1;
        f.guess->episode = *episode;
    }
    // A file can be certain and still have no match. It then counts as confirmed but not as ready.
    if (matched) {
        f.match = Match{};
        f.match->tmdbID = episode ? 100 : 200;
        f.match->kind = episode ? MediaKind::tv : MediaKind::movie;
        f.match->title = f.guess->title;
    }
    f.verdict = certain ? Verdict::certain() : Verdict::needsLook({"Check the episode"});
    return f;
}

// The order is kept, so a comparison with the result checks the order of the files as well as
// which ones are there.
std::vector<fs::path> urls(const std::vector<ResolvedFile>& files) {
    std::vector<fs::path> u;
    for (const auto& f : files) u.push_back(f.file.url);
    return u;
}

// `keep` false means the track is to be left out. A file with such a track can't stay as it is: it
// becomes a new file in the output folder, which moves the library lock to that folder.
InPlaceTrack track(int64_t id, bool keep) {
    InPlaceTrack t;
    t.id = id;
    t.keep = keep;
    return t;
}

// Builds a model on a hand-moved clock, hand-run executors and a history in a temporary folder.
// Nothing runs until a test drains or settles it, so the states between two steps can be checked.
class AppModelTest : public testing::Test {
protected:
    // The settings and the output override belong to the process, not to the model, so they are
    // cleared before the first model is made.
    void SetUp() override {
        for (const char* key : settingKeys) Settings::remove(key);
        AppModel::setOutputOverride(std::nullopt);
        model = makeModel();
    }
    void TearDown() override {
        for (const char* key : settingKeys) Settings::remove(key);
        AppModel::setOutputOverride(std::nullopt);
        // Undoes setAutomated(). The key store is reset after the environment, in the same order
        // as there.
        ProcessEnv::reset();
        KeyStore::resetForTests();
    }

    // Each call gives a fresh model over the same executors, clock and history. Tests assign the
    // result to `model` to start again. Settings, the output override and files on disk stay as
    // they were.
    std::unique_ptr<AppModel> makeModel() {
        return std::make_unique<AppModel>(
            AppModel::Services{Runtime{main, workers, clock}, history, test::quickWriters()});
    }

    // Counts notifications per field while it lives.
    std::map<Field, int> told;
    // The caller must hold the returned subscription for as long as it wants to count. With `s =
    // watch()` the old and new observers overlap for a moment, but nothing is notified in between,
    // so no change is counted twice.
    Subscription watch() {
        told.clear();
        return model->observe([this](Field field) { ++told[field]; });
    }

    // Every job gets its own id, so two jobs for one file can be told apart and removed
    // separately.
    WriteQueue::Job jobFor(const ResolvedFile& f) {
        WriteQueue::Job j;
        j.id = Uuid::make();
        j.request.file = f.file.url;
        j.request.mode = WriteRequest::Details{};
        j.label = f.file.url.filename().string();
        return j;
    }
    // Moves the files to the queue as adding to it does, with a job each.
    void queueFiles(const std::vector<ResolvedFile>& files) {
        // The jobs go in before the files leave Review, so a file held as queued already has a job
        // whose end or removal can release it.
        std::vector<WriteQueue::Job> jobs;
        for (const auto& f : files) jobs.push_back(jobFor(f));
        model->queue().add(jobs);
        model->moveToQueue(files);
    }
    // start() only sets the run off. The workers hold its work until settle(), and the callback
    // drains the main executor so that results posted back reach the queue. It also serves to
    // finish a run that is already going.
    void runQueue() {
        model->queue().start();
        workers.settle([&] { main.drain(); });
    }

    void setAutomated() {
        // The new environment is made of this map, so the home and XDG folders are copied over.
        // Without them, folders worked out from these variables could change in the middle of a
        // test.
        std::map<std::string, std::string> environment = {{"CORVEL_NO_KEYCHAIN", "1"}};
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            if (auto value = ProcessEnv::get(name)) environment[name] = *value;
        ProcessEnv::setForTests(ProcessEnv::arguments(), environment);
        // The key store must look at the new environment. The assertion then confirms that the
        // variable really made the run count as automated.
        KeyStore::resetForTests();
        ASSERT_TRUE(KeyStore::automated());
    }

    // The order of these members matters. Each is built from ones above it, and destruction runs
    // backwards, so the model goes first while the history, executors and clock it was given still
    // exist.
    test::TempDir dir;
    ManualClock clock;
    ManualExecutor main{clock};
    // In hold mode submitted work waits, which lets a test look at a queue that is active but not
    // yet finished.
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history{dir / "data" / "history.json", clock};
    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelTest, ANewModel) {
    // A poster older than 180 days goes when the model is made; a newer one stays.
    const std::string poster = test::madePicture("jpg", 46, 69);
    // Both posters have the same bytes, so only the file times set below can decide which one
    // goes.
    HistoryPosters::save(poster, "/old.jpg");
    HistoryPosters::save(poster, "/new.jpg");
    // One second past the limit, measured from the manual clock, so the result doesn't depend on
    // when the test runs. from_sys turns the system time into the file clock that last_write_time
    // takes.
    fs::last_write_time(HistoryPosters::file("/old.jpg"),
                        fs::file_time_type::clock::from_sys(clock.now() - HistoryPosters::maxAge - 1s));
    fs::last_write_time(HistoryPosters::file("/new.jpg"), fs::file_time_type::clock::from_sys(clock.now()));
    // SetUp made its model before these posters existed, so the clean-up has to be set off by
    // making another one.
    model = makeModel();
    EXPECT_FALSE(fs::exists(HistoryPosters::file("/old.jpg")));
    EXPECT_TRUE(fs::exists(HistoryPosters::file("/new.jpg")));

    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(model->tab(), AppModel::Tab::review);
    EXPECT_FALSE(model->reviewID());
    EXPECT_FALSE(model->inspectorFile());
    EXPECT_EQ(model->inspectorPage(), 0);
    EXPECT_FALSE(model->notice());
    EXPECT_FALSE(model->toast());
    EXPECT_FALSE(model->inspectorShown());
    EXPECT_FALSE(model->matchPickerURL());
    EXPECT_EQ(model->historyFilter(), 0);
    EXPECT_EQ(model->historyQuery(), "");
    EXPECT_FALSE(model->askClearHistory());
    EXPECT_FALSE(model->forceEmptyHistory());
    EXPECT_TRUE(model->historyOpen().empty());
    EXPECT_EQ(model->fileCount(), 0);
    EXPECT_EQ(model->readyCount(), 0);
    EXPECT_EQ(model->needsCheckingCount(), 0);
    EXPECT_EQ(model->readyItemCount(), 0);
    EXPECT_EQ(model->lockedCount(), 0);
    EXPECT_TRUE(model->allFiles().empty());
    EXPECT_TRUE(model->queue().jobs().empty());
    // The addresses are compared: the model must work on the history it was given, not on a copy.
    EXPECT_EQ(&model->history(), &history);
    // Two analyses may run at once, and a new model has handed out neither permit.
    EXPECT_EQ(model->analysisGate().free(), 2);
    EXPECT_TRUE(model->queuedFiles().empty());
}

TEST_F(AppModelTest, TabsAndPhases) {
    std::vector<std::string> texts;
    for (auto tab : AppModel::allTabs) texts.emplace_back(AppModel::text(tab));
    EXPECT_EQ(texts, (std::vector<std::string>{"Review", "Queue", "History"}));
    EXPECT_EQ(AppModel::tabFrom("Review"), AppModel::Tab::review);
    EXPECT_EQ(AppModel::tabFrom("History"), AppModel::Tab::history);
    // Only the exact text is accepted. Other capitals, a trailing space and an empty string give
    // no tab.
    for (const char* text : {"review", "Review ", "", "QUEUE"}) EXPECT_FALSE(AppModel::tabFrom(text)) << text;

    // Two working phases are equal only when both numbers and the text agree. The setter relies on
    // this to stay silent, so a part left out of the comparison would hide progress from
    // observers.
    EXPECT_EQ(Phase::working(1, 2, "a"), Phase::working(1, 2, "a"));
    EXPECT_NE(Phase::working(1, 2, "a"), Phase::working(1, 3, "a"));
    EXPECT_NE(Phase::working(1, 2, "a"), Phase::working(1, 2, "b"));
    EXPECT_NE(Phase::idle(), Phase::finished());
    // Working with nothing counted and no text is still working, not idle.
    EXPECT_NE(Phase::idle(), Phase::working(0, 0, ""));
}

TEST_F(AppModelTest, EqualValuesAreStoredSilentlyAndEveryOtherChangeNotifiesOnce) {
    Subscription s = watch();
    // The first call changes idle to working and notifies; the second gives an equal value and
    // doesn't. Review is already the open tab, and the query, open history rows and progress are
    // already empty, so those calls are silent too.
    model->setPhase(Phase::working(1, 4, "Looking through your files"));
    model->setPhase(Phase::working(1, 4, "Looking through your files"));
    model->setTab(AppModel::Tab::review);
    model->setTab(AppModel::Tab::queue);
    model->setReviewID("tv100|s1");
    model->setReviewID("tv100|s1");
    model->setHistoryQuery("");
    model->setHistoryOpen({});
    model->setAnalysisProgress(AppModel::PerFile<double>{});
    // A field gets an entry in `told` only with its first notification. Comparing the whole map
    // therefore also proves that no other field was notified.
    EXPECT_EQ(told, (std::map<Field, int>{{Field::phase, 1}, {Field::tab, 1}, {Field::reviewID, 1}}));

    // Any assignment to these four notifies, equal or not.
    s = watch();
    model->setItems({});
    model->setItems({});
    model->setDrafts({});
    model->setPlans({});
    EXPECT_EQ(told, (std::map<Field, int>{{Field::items, 2}, {Field::drafts, 1}, {Field::plans, 1}}));

    // One notification per single-entry change.
    s = watch();
    const fs::path a = dir / "a.mp4";
    model->confirm(a);
    model->confirm(a);  // already there: nothing changes
    model->unconfirm(a);
    model->setDraft(a, FileDraft{});
    model->changeDraft(a, [](FileDraft& d) { d.details.title = "Changed"; });
    // There is no draft for this file, so the function isn't applied, no draft is made and nobody
    // is told.
    model->changeDraft(dir / "none.mp4", [](FileDraft& d) { d.details.title = "Never"; });
    model->setAnalysisProgress(a, 0.5);
    model->setInPlaceTracks(a, {track(2, false)});
    model->setPlan(a, ConvertPlan{});
    // Confirmed counts 2 for the confirm and the unconfirm; the repeated confirm adds nothing.
    // Drafts count 2 for the draft set and the one changed.
    EXPECT_EQ(told, (std::map<Field, int>{{Field::confirmed, 2},
                                          {Field::drafts, 2},
                                          {Field::analysisProgress, 1},
                                          {Field::inPlaceTracks, 1},
                                          {Field::plans, 1}}));
    EXPECT_EQ(model->drafts().at(FileKey(a)).details.title, "Changed");

    s = watch();
    model->setItems({LibraryItem{"x", MediaKind::movie, "X", {}, {}, {}, {file(dir / "x.mp4")}}});
    model->changeItems([](std::vector<LibraryItem>& items) { items[0].posterPath = "/p.jpg"; });
    // One for setItems and one for changeItems, which notifies by itself after the function has
    // edited the items.
    EXPECT_EQ(told, (std::map<Field, int>{{Field::items, 2}}));
    EXPECT_EQ(model->items()[0].posterPath, "/p.jpg");
}

TEST_F(AppModelTest, TheQueuesCallbacksDoNothingOnceTheModelIsGone) {
    const ResolvedFile a = file(dir / "a.mp4"), b = file(dir / "b.mp4");
    model->setItems(Matcher::group({a, b}));
    queueFiles({a, b});
    // Copies are taken because the queue, and the callbacks stored in it, go away with the model.
    auto onDone = model->queue().onDone;
    auto onRemoved = model->queue().onRemoved;
    // While the model lives, copies of the callbacks reach it.
    onRemoved({a.file.url});
    // The removed job's file is back in Review, while `b` is still held for its job.
    EXPECT_EQ(urls(model->allFiles()), (std::vector<fs::path>{a.file.url}));
    // A done file is dropped rather than returned. With `a` already back, nothing is left in the
    // queued files.
    onDone(b.file.url);
    EXPECT_TRUE(model->queuedFiles().empty());
    model.reset();
    // There is nothing to compare after this: the test passes if neither call touches the
    // destroyed model.
    onDone(b.file.url);
    onRemoved({a.file.url});
}

TEST_F(AppModelTest, CountsOfReviewFiles) {
    fs::create_directories(dir / "Media Library");
    // Each file stands for a different mix of certain, matched and inside the library, so that
    // every count picks out its own subset. The four episodes fall into one item.
    const ResolvedFile certain1 = file(dir / "show" / "e1.mp4", true, true, 1);
    const ResolvedFile certain2 = file(dir / "show" / "e2.mp4", true, true, 2);
    const ResolvedFile looks = file(dir / "look.mp4", false, true);
    const ResolvedFile noMatch = file(dir / "nomatch.mp4", true, false);
    const ResolvedFile locked = file(dir / "Media Library" / "locked.mp4", true, true, 3);
    const ResolvedFile free = file(dir / "show" / "e4.mp4", false, true, 4);
    model->setItems(Matcher::group({certain1, certain2, looks, noMatch, locked, free}));
    // Items: the show (e1, e2, locked e3, e4), look.mp4, nomatch.mp4.
    ASSERT_EQ(model->items().size(), 3u);
    EXPECT_EQ(model->fileCount(), 6);
    EXPECT_EQ(urls(model->allFiles()).size(), 6u);
    EXPECT_EQ(model->readyCount(), 3);          // e1, e2, e3: certain files with a match
    EXPECT_EQ(model->needsCheckingCount(), 2);  // e4 and look.mp4
    EXPECT_EQ(model->readyItemCount(), 1);      // the show, through e1 and e2
    EXPECT_EQ(model->lockedCount(), 1);         // e3
    EXPECT_FALSE(model->isConfirmed(looks));
    EXPECT_TRUE(model->isConfirmed(noMatch));

    // Files are counted, as the rows count them: a season with two episodes to look at is two.
    const ResolvedFile free5 = file(dir / "show" / "e5.mp4", false, true, 5);
    model->setItems(Matcher::group({certain1, certain2, looks, noMatch, locked, free, free5}));
    ASSERT_EQ(model->items().size(), 3u);
    EXPECT_EQ(model->needsCheckingCount(), 3);  // e4, e5 and look.mp4
    model->setItems(Matcher::group({certain1, certain2, looks, noMatch, locked, free}));

    // A file that needs a look is neither ready nor locked until confirmed.
    model->confirm(looks.file.url);
    model->confirm(free.file.url);
    EXPECT_TRUE(model->isConfirmed(looks));
    // The three certain files with a match plus the two just confirmed. The file without a match
    // is still left out.
    EXPECT_EQ(model->readyCount(), 5);
    EXPECT_EQ(model->needsCheckingCount(), 0);
    // The film has joined the show. Two episodes confirmed in one show would still be one ready
    // item.
    EXPECT_EQ(model->readyItemCount(), 2);
    // Confirmed and in the library: locked, while its item is still ready through the others.
    const ResolvedFile lookLocked = file(dir / "Media Library" / "looked.mp4", false, true);
    model->setItems(Matcher::group({lookLocked}));
    // The file lies in the library but isn't confirmed, so it counts as needing a check and not as
    // locked.
    EXPECT_EQ(model->lockedCount(), 0);
    model->confirm(lookLocked.file.url);
    EXPECT_EQ(model->lockedCount(), 1);
    // An item is ready only through a file that is ready and not locked, and this item's single
    // file is locked.
    EXPECT_EQ(model->readyItemCount(), 0);
}

// The counts are kept between readings: each change they stand on must show in the next one.
TEST_F(AppModelTest, TheCountsFollowEveryChangeTheyStandOn) {
    fs::create_directories(dir / "Media Library");
    // `open` and `kept` are .mp4 files that can be written in place, outside and inside the
    // library. `film` is an .mkv, so its result is a new file and its lock depends on the output
    // folder alone.
    const ResolvedFile open = file(dir / "open.mp4", false, true);
    const ResolvedFile kept = file(dir / "Media Library" / "kept.mp4", false, true);
    const ResolvedFile film = file(dir / "film.mkv", true, true);
    model->setItems(Matcher::group({open, kept, film}));
    // Comparing the first file is enough here, because each of these films is an item of its own.
    const auto idOf = [&](const ResolvedFile& f) {
        for (const LibraryItem& item : model->items())
            if (item.files.front().file.url == f.file.url) return item.id;
        return std::string();
    };

    // The fields stand in the order of the numbers in the table below: ready, needs checking,
    // ready items, locked.
    struct Counts {
        int ready, needsChecking, readyItems, locked;
        bool operator==(const Counts&) const = default;
    };
    const auto counts = [&] {
        return Counts{model->readyCount(), model->needsCheckingCount(), model->readyItemCount(), model->lockedCount()};
    };
    struct Step {
        const char* change;
        std::function<void()> apply;
        Counts expected;
    };
    // The steps build on one another, so rows can't be moved or dropped alone. At the start `film`
    // is ready and the other two need a look: {1, 2, 1, 0}. Confirming `kept` later makes three
    // ready files but only two ready items, since `kept` is locked: {3, 0, 2, 1}.
    const std::vector<Step> steps = {
        {"nothing yet", [] {}, {1, 2, 1, 0}},
        {"confirm a file", [&] { model->confirm(open.file.url); }, {2, 1, 2, 0}},
        // Kept in place in the library: locked.
        {"confirm a file in the library", [&] { model->confirm(kept.file.url); }, {3, 0, 2, 1}},
        {"a track dropped: a new file elsewhere",
         [&] { model->setInPlaceTracks(kept.file.url, {track(1, false)}); },
         {3, 0, 3, 0}},
        {"every track choice gone", [&] { model->setInPlaceTracks({}); }, {3, 0, 2, 1}},
        {"library writes allowed", [] { Settings::set("allowLibraryWrites", true); }, {3, 0, 3, 0}},
        {"library writes no longer allowed", [] { Settings::remove("allowLibraryWrites"); }, {3, 0, 2, 1}},
        // The converted film's new file would land in the library.
        {"output into the library", [&] { AppModel::setOutputOverride(dir / "Media Library"); }, {3, 0, 1, 2}},
        {"output back outside", [] { AppModel::setOutputOverride(std::nullopt); }, {3, 0, 2, 1}},
        {"unconfirm a file", [&] { model->unconfirm(open.file.url); }, {2, 1, 1, 1}},
        {"confirmed set anew", [&] { model->setConfirmed({}); }, {1, 2, 1, 0}},
        {"an item changed",
         [&] {
             // The verdict is changed inside the item, with no confirmation touched. `film` must
             // still move from ready to needs checking, which gives {0, 3, 0, 0}.
             model->changeItems([&](std::vector<LibraryItem>& items) {
                 for (LibraryItem& item : items)
                     if (item.files.front().file.url == film.file.url)
                         item.files.front().verdict = Verdict::needsLook({});
             });
         },
         {0, 3, 0, 0}},
        {"an item removed", [&] { model->removeItem(idOf(film)); }, {0, 2, 0, 0}},
        {"confirmed set with both",
         [&] {
             // Both count as ready, but `kept` is locked, so only the item of `open` is ready: {2,
             // 0, 1, 1}.
             model->setConfirmed({FileKey(open.file.url), FileKey(kept.file.url)});
         },
         {2, 0, 1, 1}},
        {"items set anew", [&] { model->setItems(Matcher::group({open})); }, {1, 0, 1, 0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        // The counts read here are what the model may keep for the next step. A change that fails
        // to discard them shows up as the previous row's numbers.
        EXPECT_EQ(counts(), step.expected);
    }
    // Confirmation is looked up by the file, however its path is written.
    ResolvedFile spelledOtherwise = open;
    // Set directly, past the FileKey step in file(), so the stored path really has the other
    // spelling. The folder "x" doesn't exist and isn't needed.
    spelledOtherwise.file.url = dir / "x" / ".." / "open.mp4";
    EXPECT_TRUE(model->isConfirmed(spelledOtherwise));
    model->unconfirm(dir / "." / "open.mp4");
    EXPECT_FALSE(model->isConfirmed(spelledOtherwise));
    // Only `open` is left in Review, and it is unconfirmed again.
    EXPECT_EQ(counts(), (Counts{0, 1, 0, 0}));
}

TEST_F(AppModelTest, TheLibraryLockOnRealFoldersAndLinks) {
    // The neighbouring folders show that the name has to match as a whole and in its exact
    // capitals. "media library" and "Media Library Copy" must not lock anything.
    fs::create_directories(dir / "Media Library" / "Movies");
    fs::create_directories(dir / "media library");
    fs::create_directories(dir / "Media Library Copy");
    fs::create_directories(dir / "Elsewhere");
    test::writeFile(dir / "Media Library" / "Movies" / "real.mp4", "x");
    // One link leads to a file and one to a folder. Both must be judged by where they lead, not by
    // where they lie.
    fs::create_symlink(dir / "Media Library" / "Movies" / "real.mp4", dir / "Elsewhere" / "link.mp4");
    fs::create_symlink(dir / "Media Library" / "Movies", dir / "Movies link");
    // This film is never created: the lock has to work for a path with no file behind it.
    const fs::path inLibrary = dir / "Media Library" / "Movies" / "film.mp4";

    struct Case {
        fs::path file;
        bool locked;
    };
    // An .mp4 or .M4V with no track choice is written in place, so its own location decides. An
    // .mkv becomes a new file, so even inside the library it is free as long as the output goes
    // elsewhere.
    const std::vector<Case> cases = {
        {inLibrary, true},
        {dir / "Media Library" / "Movies" / "film.M4V", true},
        {dir / "media library" / "film.mp4", false},
        {dir / "Media Library Copy" / "film.mp4", false},
        {dir / "Elsewhere" / "film.mp4", false},
        {dir / "Elsewhere" / "link.mp4", true},
        {dir / "Movies link" / "film.mp4", true},
        // A new file goes to the desktop folder, which is the home folder here.
        {dir / "Media Library" / "film.mkv", false},
    };
    for (const auto& c : cases) EXPECT_EQ(model->isLocked(c.file), c.locked) << c.file;
    // Asked twice (the answers are remembered), the same.
    for (const auto& c : cases) EXPECT_EQ(model->isLocked(c.file), c.locked) << c.file;

    // One track left out: the file is judged by the output folder.
    model->setInPlaceTracks(inLibrary, {track(1, true), track(2, false)});
    // Track 2 is left out, so the result is a new file in the output folder, outside the library.
    EXPECT_FALSE(model->isLocked(inLibrary));
    Settings::set("outputSameFolder", true);
    // The new file now goes beside its source, and that is inside the library again.
    EXPECT_TRUE(model->isLocked(inLibrary));
    // With every track kept the file is written in place once more. Same-folder output is then
    // switched off, so the lock can only come from the file's own location.
    model->setInPlaceTracks(inLibrary, {track(1, true), track(2, true)});
    Settings::set("outputSameFolder", false);
    EXPECT_TRUE(model->isLocked(inLibrary));

    // An .mkv elsewhere whose output folder lies in the library.
    const fs::path mkv = dir / "Elsewhere" / "film.mkv";
    EXPECT_FALSE(model->isLocked(mkv));
    Settings::set("outputFolder", (dir / "Media Library" / "New").string());
    EXPECT_TRUE(model->isLocked(mkv));
    // Same-folder output wins over the chosen output folder, so the .mkv goes to "Elsewhere" and
    // the library folder in the setting no longer counts.
    Settings::set("outputSameFolder", true);
    EXPECT_FALSE(model->isLocked(mkv));
    Settings::set("outputSameFolder", "yes");  // only a stored true counts
    // The text "yes" reads as not set, so the chosen folder inside the library applies again.
    EXPECT_TRUE(model->isLocked(mkv));
    // The override wins over both settings, and it is followed through links just as they are.
    AppModel::setOutputOverride(dir / "Elsewhere");
    EXPECT_FALSE(model->isLocked(mkv));
    AppModel::setOutputOverride(dir / "Movies link");
    EXPECT_TRUE(model->isLocked(mkv));

    // Library writes allowed: nothing is locked, unless the run is automated.
    Settings::set("allowLibraryWrites", true);
    EXPECT_FALSE(model->isLocked(inLibrary));
    EXPECT_FALSE(model->isLocked(dir / "Elsewhere" / "link.mp4"));
    // The setting still allows library writes here. An automated run ignores it, which keeps test
    // runs from writing into a real library.
    setAutomated();
    EXPECT_TRUE(model->isLocked(inLibrary));
    EXPECT_FALSE(model->isLocked(dir / "Elsewhere" / "film.mp4"));
}

// A folder's answer is built from its parent's: through links, "." and ".." parts, the library
// folder itself and missing folders it must answer as the write guard's own full resolution does.
TEST_F(AppModelTest, TheLibraryLockOfAFolderAgreesWithItsFullResolution) {
    fs::create_directories(dir / "Media Library" / "Movies");
    fs::create_directories(dir / "Elsewhere" / "Deep");
    // A plain file, used below as if it were a folder. Such a path can't be resolved on disk but
    // must still get an answer.
    test::writeFile(dir / "plain.txt", "x");
    fs::create_symlink(dir / "Media Library" / "Movies", dir / "Movies link");
    fs::create_symlink(dir / "Media Library", dir / "Library link");
    // A link to a link: both have to be followed before the library shows.
    fs::create_symlink(dir / "Library link", dir / "Link to link");
    fs::create_symlink(dir / "Elsewhere", dir / "Elsewhere link");
    // The target is relative, so it counts from the folder that holds the link and not from the
    // process's working folder.
    fs::create_symlink(fs::path("Media Library") / "Movies", dir / "Relative link");

    // `output` is the folder under test in the first table. The second table uses the same field
    // for a file that is itself judged.
    struct Case {
        fs::path output;
        bool locked;
    };
    // "Movies link/.." shows why links come before "..": the link leads to "Media Library/Movies",
    // and one step up is the library, so it is locked. Cutting the text short would give the test
    // folder, which is free. One more ".." does reach the test folder, and "Elsewhere" below it is
    // free.
    const std::vector<Case> cases = {
        {dir / "Media Library", true},
        {dir / "Media Library" / "New" / "Deeper", true},
        {dir / "Movies link", true},
        {dir / "Movies link" / "New", true},
        {dir / "Library link", true},
        {dir / "Link to link" / "Movies", true},
        {dir / "Relative link" / "New", true},
        {dir / "Elsewhere link" / "Deep", false},
        {dir / "Elsewhere" / "Deep" / "Media Library", true},
        // ".." after a link goes up from where the link leads.
        {dir / "Movies link" / "..", true},
        {dir / "Movies link" / ".." / ".." / "Elsewhere", false},
        {dir / "Media Library" / ".." / "Elsewhere", false},
        {dir / "Elsewhere" / ".." / "Media Library" / "Movies", true},
        {dir / "Missing" / ".." / "Media Library", true},
        {dir / "Media Library" / "Missing" / "..", true},
        {dir / "Media Library" / "." / "Movies", true},
        {fs::path((dir / "Media Library").string() + "/"), true},
        {dir / "plain.txt" / "x", false},
        {dir / "Media Library Copy", false},
    };
    // A film to convert: its new file would go to the output folder.
    const fs::path film = dir / "Elsewhere" / "film.mkv";
    // In the first round a folder's answer may have to be worked out; in the second it can come
    // from what the model remembers. Both rounds must agree.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            AppModel::setOutputOverride(c.output);
            EXPECT_EQ(model->isLocked(film), c.locked) << c.output;
            // The write guard is asked about a file in the same folder. It makes the final
            // decision, so the model must not show a file as free when the guard would refuse it.
            EXPECT_EQ(WriteGuard::insideLibrary(c.output / "x"), c.locked) << c.output;
        }

    // Files kept in place, asked so that their folders are answered first by other files.
    AppModel::setOutputOverride(std::nullopt);
    const std::vector<Case> files = {
        {dir / "Movies link" / "a.mp4", true},
        {dir / "Movies link" / "New" / "b.mp4", true},
        {dir / "Link to link" / "Movies" / "c.mp4", true},
        {dir / "Elsewhere link" / "Deep" / "d.mp4", false},
        {dir / "Elsewhere" / "Deep" / "e.mp4", false},
        {dir / "Media Library" / "f.mp4", true},
    };
    // Forwards, "Movies link" is answered before the "New" folder below it; backwards it is the
    // other way round. A fresh model for each order makes sure nothing remembered from the other
    // order helps.
    for (const auto& order : {files, std::vector<Case>(files.rbegin(), files.rend())}) {
        model = makeModel();
        for (const Case& c : order) {
            EXPECT_EQ(model->isLocked(c.output), c.locked) << c.output;
            EXPECT_EQ(WriteGuard::insideLibrary(c.output), c.locked) << c.output;
        }
    }
}

// The model keeps each Review file's confirmation by position: it must say what the confirmed set
// says after every kind of change, and mark as changed just the items whose files changed.
TEST_F(AppModelTest, ConfirmationsByPositionFollowTheConfirmedFiles) {
    // The two episodes share one item, while `b` and `c` each have their own. `outside` isn't in
    // Review at first, so confirming it must mark no item.
    const ResolvedFile a1 = file(dir / "a" / "a1.mp4", false, true, 1);
    const ResolvedFile a2 = file(dir / "a" / "a2.mp4", false, true, 2);
    const ResolvedFile b = file(dir / "b.mp4", false, true);
    const ResolvedFile c = file(dir / "c.mp4", true, true);
    const ResolvedFile outside = file(dir / "outside.mp4", false, true);
    model->setItems(Matcher::group({a1, a2, b, c}));
    ASSERT_EQ(model->items().size(), 3u);

    // Works out each answer from the rule itself, a certain verdict or a key in the confirmed set,
    // and holds both lookups against it: the one by position and the one by file.
    const auto agrees = [&] {
        for (size_t item = 0; item < model->items().size(); ++item)
            for (size_t at = 0; at < model->items()[item].files.size(); ++at) {
                const ResolvedFile& f = model->items()[item].files[at];
                const bool expected = f.verdict.isCertain() || model->confirmed().contains(FileKey(f.file.url));
                EXPECT_EQ(model->isConfirmedAt(item, at), expected) << f.file.url;
                EXPECT_EQ(model->isConfirmed(f), expected) << f.file.url;
            }
    };
    // The items marked as changed since `seen`.
    const auto changedSince = [&](uint64_t seen) {
        std::vector<std::string> ids;
        for (size_t item = 0; item < model->items().size(); ++item)
            if (model->confirmationChanges(item) > seen) ids.push_back(model->items()[item].id);
        // Sorted because the order of items in Review isn't what is being tested. ids() sorts the
        // expected lists in the same way.
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Looks through every file of an item, since the second episode is not the first file of its
    // item.
    const auto idOf = [&](const ResolvedFile& f) {
        for (const LibraryItem& item : model->items())
            for (const ResolvedFile& in : item.files)
                if (in.file.url == f.file.url) return item.id;
        return std::string();
    };
    const auto ids = [](std::vector<std::string> list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    agrees();

    // `changed` is filled in when the table is built, before any step runs. That works because no
    // step replaces the items, so the ids stay valid.
    struct Step {
        const char* change;
        std::function<void()> apply;
        std::vector<std::string> changed;
    };
    // The set in the fifth row adds `a1` and `b`, so two items are marked; `outside` was confirmed
    // before and has no item. Confirming `c` marks its item although its answer was already true,
    // because the confirmed set did change.
    const std::vector<Step> steps = {
        {"confirm one episode", [&] { model->confirm(a2.file.url); }, {idOf(a2)}},
        {"confirm it again", [&] { model->confirm(a2.file.url); }, {}},
        {"confirm a file not in Review", [&] { model->confirm(outside.file.url); }, {}},
        {"unconfirm under another spelling", [&] { model->unconfirm(dir / "a" / "." / "a2.mp4"); }, {idOf(a2)}},
        {"a set touching two items",
         [&] {
             model->setConfirmed({FileKey(a1.file.url), FileKey(b.file.url), FileKey(outside.file.url)});
         },
         ids({idOf(a1), idOf(b)})},
        {"a set that swaps within one item",
         [&] {
             // `a1` goes and `a2` comes, both in the same item, which is marked. `b` is in the old
             // set and the new one, so its item isn't.
             model->setConfirmed({FileKey(a2.file.url), FileKey(b.file.url), FileKey(outside.file.url)});
         },
         {idOf(a2)}},
        {"a certain file confirmed too", [&] { model->confirm(c.file.url); }, {idOf(c)}},
        {"the same set", [&] { model->setConfirmed(model->confirmed()); }, {}},
        {"an emptied set", [&] { model->setConfirmed({}); }, ids({idOf(a2), idOf(b), idOf(c)})},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        // Read just before the step, so marks from earlier steps don't count.
        const uint64_t seen = model->confirmationChanges();
        step.apply();
        EXPECT_EQ(changedSince(seen), step.changed);
        agrees();
    }

    // New items: every item is marked, and the kept confirmations hold.
    model->confirm(b.file.url);
    // `outside` is confirmed before it is listed. setItems keeps the confirmed set, so the file
    // must arrive in Review already confirmed.
    model->confirm(outside.file.url);
    uint64_t seen = model->confirmationChanges();
    model->setItems(Matcher::group({a1, a2, b, c, outside}));
    EXPECT_EQ(changedSince(seen).size(), model->items().size());
    agrees();
    seen = model->confirmationChanges();
    model->removeItem(idOf(b));
    // Taking one item out can shift the positions of others, so all the remaining ones count as
    // changed.
    EXPECT_EQ(changedSince(seen).size(), model->items().size());
    agrees();
    model->confirm(a1.file.url);
    agrees();

    // The remaining files keep their locks through a removal, and a track choice still reaches them.
    fs::create_directories(dir / "Media Library");
    const ResolvedFile kept = file(dir / "Media Library" / "kept.mp4", false, true);
    model->setItems(Matcher::group({a1, a2, kept, outside}));
    model->confirm(kept.file.url);
    EXPECT_EQ(model->lockedCount(), 1);
    model->removeItem(idOf(outside));
    EXPECT_EQ(model->lockedCount(), 1);
    model->setInPlaceTracks(kept.file.url, {track(1, false)});
    // With a track left out, the result is a new file outside the library. The lock has to go even
    // though the item was placed again by the removal.
    EXPECT_EQ(model->lockedCount(), 0);
    agrees();

    // One file listed in two items: both places follow it.
    model->setItems({LibraryItem{"one", MediaKind::movie, "One", {}, {}, {}, {b}},
                     LibraryItem{"two", MediaKind::movie, "Two", {}, {}, {}, {a1, b}}});
    agrees();
    model->confirm(b.file.url);
    agrees();
    // The film is the only file of the first item and the second file of the other one. A lookup
    // that remembered one place per file would miss one of them.
    EXPECT_TRUE(model->isConfirmedAt(0, 0));
    EXPECT_TRUE(model->isConfirmedAt(1, 1));
    model->setConfirmed({FileKey(a1.file.url)});
    agrees();
    EXPECT_FALSE(model->isConfirmedAt(0, 0));
    EXPECT_TRUE(model->isConfirmedAt(1, 0));
    EXPECT_FALSE(model->isConfirmedAt(1, 1));
    // `b` is counted once for each place it is listed in, and `a1` is confirmed: 1 + 1 = 2.
    EXPECT_EQ(model->needsCheckingCount(), 2);
}

TEST_F(AppModelTest, OutputFolderFolderNameAndFixSetting) {
    // No desktop folder: the home folder.
    const fs::path home = ProcessEnv::get("HOME").value();
    EXPECT_EQ(model->outputFolder(), Paths::desktopDir());
    fs::remove_all(home / "Desktop");
    EXPECT_EQ(model->outputFolder(), home);
    EXPECT_EQ(AppModel::currentOutputFolderName(), "Home");
    fs::create_directories(home / "Desktop");
    EXPECT_EQ(model->outputFolder(), home / "Desktop");
    EXPECT_EQ(AppModel::currentOutputFolderName(), "Desktop");

    // An empty setting counts as no choice, so the desktop folder is used.
    Settings::set("outputFolder", "");
    EXPECT_EQ(model->outputFolder(), home / "Desktop");
    EXPECT_EQ(AppModel::currentOutputFolderName(), "Desktop");
    Settings::set("outputFolder", "/media/New");
    EXPECT_EQ(model->outputFolder(), fs::path("/media/New"));
    EXPECT_EQ(AppModel::currentOutputFolderName(), "New");
    // With a slash at the end, the standard path's filename() is empty. The last real part, "New",
    // must be shown all the same.
    Settings::set("outputFolder", "/media/New/");
    EXPECT_EQ(AppModel::currentOutputFolderName(), "New");
    // The home folder chosen in Settings reads as it does without a desktop folder.
    Settings::set("outputFolder", home.string());
    EXPECT_EQ(AppModel::currentOutputFolderName(), "Home");
    Settings::set("outputFolder", "/media/New/");
    AppModel::setOutputOverride(dir / "Override");
    EXPECT_EQ(model->outputFolder(), dir / "Override");
    // The override changes where files go, but the name is still taken from the setting.
    EXPECT_EQ(AppModel::currentOutputFolderName(), "New");

    EXPECT_TRUE(model->fixForAppleTV());
    Settings::set("fixForAppleTV", false);
    EXPECT_FALSE(model->fixForAppleTV());
    // A value that isn't a boolean falls back to the default, which is on. For outputSameFolder
    // the same rule gives off.
    Settings::set("fixForAppleTV", "off");
    EXPECT_TRUE(model->fixForAppleTV());
}

TEST_F(AppModelTest, JobLabels) {
    // Season and number are optional so that a label without an episode code can be tried.
    auto episode = [](std::string show, std::optional<int64_t> season, std::optional<int64_t> number,
                      std::string title) {
        Details d;
        d.kind = MediaKind::tv;
        d.show = std::move(show);
        d.season = season;
        d.episode = number;
        d.title = std::move(title);
        return d;
    };
    auto film = [](std::string title) {
        Details d;
        d.title = std::move(title);
        return d;
    };
    struct Case {
        Details details;
        fs::path file;
        std::string label;
    };
    // The bytes C2 B7 are the UTF-8 middle dot. Without a season the code "S01E02" goes but the
    // spaces on both sides of it stay, so two stand in a row. An untitled film takes its file name
    // without the last extension only: "heat.1995.mp4" gives "heat.1995".
    const std::vector<Case> cases = {
        {episode("Harbour Lights", 1, 2, "Night Shift"), "/v/x.mkv", "Harbour Lights S01E02 \xC2\xB7 Night Shift"},
        {episode("Harbour Lights", std::nullopt, 2, "Night Shift"), "/v/x.mkv", "Harbour Lights  \xC2\xB7 Night Shift"},
        {episode("Harbour Lights", 1, 2, ""), "/v/x.mkv", "Harbour Lights S01E02 \xC2\xB7 "},
        {film("Heat"), "/v/heat.1995.mp4", "Heat"},
        {film(""), "/v/heat.1995.mp4", "heat.1995"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppModel::label(c.details, c.file), c.label);
}

TEST_F(AppModelTest, MovingFilesToTheQueueAndBack) {
    const ResolvedFile e1 = file(dir / "e1.mp4", true, true, 1);
    const ResolvedFile e2 = file(dir / "e2.mp4", true, true, 2);
    const ResolvedFile e3 = file(dir / "e3.mp4", true, true, 3);
    const ResolvedFile heat = file(dir / "heat.mp4");
    model->setItems(Matcher::group({e1, e2, e3, heat}));
    model->setPhase(Phase::finished());
    // The show comes first in the grouped items, before "heat". The selection checks below depend
    // on having its id here.
    const std::string show = model->items()[0].id;
    model->setReviewID(show);

    // Two of the selected item's three files: it stays selected.
    queueFiles({e1, e2});
    // One episode is still listed, so the item lives on under the same id.
    EXPECT_EQ(model->reviewID(), show);
    EXPECT_EQ(model->fileCount(), 2);
    EXPECT_EQ(model->queuedFiles().size(), 2u);
    // The last one too: the selection goes.
    queueFiles({e3});
    EXPECT_FALSE(model->reviewID());
    EXPECT_EQ(model->phase(), Phase::finished());
    // The last file of Review: done becomes idle; while working the phase stays.
    queueFiles({heat});
    // A finished phase with nothing left to show would be a contradiction, so emptying Review
    // turns it to idle.
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_TRUE(model->items().empty());

    // URLs not held change nothing, not even the phase.
    Subscription s = watch();
    model->returnToReview({dir / "other.mp4"});
    EXPECT_TRUE(told.empty());

    // Removing a waiting job brings its file back at once; an idle phase becomes done.
    model->queue().remove(model->queue().jobs().back().id);
    EXPECT_EQ(urls(model->allFiles()), (std::vector<fs::path>{heat.file.url}));
    EXPECT_EQ(model->phase(), Phase::finished());
    EXPECT_FALSE(model->queuedFiles().contains(FileKey(heat.file.url)));

    model->setPhase(Phase::working(0, 1, "Looking through your files"));
    queueFiles({heat});
    // Review is empty again, but a scan is still going and may add files, so its phase isn't
    // replaced by idle.
    EXPECT_TRUE(model->phase().isWorking());
}

TEST_F(AppModelTest, AFinishedRunForgetsDoneFilesAndDismissingBringsTheOthersBack) {
    const ResolvedFile done = file(dir / "done.mp4");
    const ResolvedFile fails = file(dir / "fails.mkv", false, true);
    model->setItems(Matcher::group({done, fails}));
    model->setPhase(Phase::finished());
    // Puts something into every per-file store of the model, so the checks after the run can tell
    // a forgotten file from a kept one.
    for (const auto& f : {done, fails}) {
        model->setDraft(f.file.url, FileDraft{});
        model->setPlan(f.file.url, ConvertPlan{});
        model->setInPlaceTracks(f.file.url, {track(1, false)});
        model->confirm(f.file.url);
        TaskHandle analysis;
        model->trackAnalysis(f.file.url, analysis);
        model->setAnalysisProgress(f.file.url, 1.0);
    }
    // A copy of the handle shares the task's state. It is taken now because the model's own entry
    // will be gone when the cancellation is checked.
    const TaskHandle doneAnalysis = model->analysisTasks().at(FileKey(done.file.url));
    queueFiles({done, fails});
    EXPECT_EQ(model->phase(), Phase::idle());
    runQueue();
    // One of the two files was written. The .mkv was not, and it takes the other path from here
    // on.
    ASSERT_EQ(model->queue().doneCount(), 1);

    // The done file is forgotten, its analysis stopped; the failed one keeps everything.
    const FileKey doneKey(done.file.url), failsKey(fails.file.url);
    EXPECT_FALSE(model->queuedFiles().contains(doneKey));
    EXPECT_FALSE(model->drafts().contains(doneKey));
    EXPECT_FALSE(model->plans().contains(doneKey));
    EXPECT_FALSE(model->inPlaceTracks().contains(doneKey));
    EXPECT_FALSE(model->confirmed().contains(doneKey));
    EXPECT_FALSE(model->analysisTasks().contains(doneKey));
    EXPECT_FALSE(model->analysisProgress().contains(doneKey));
    EXPECT_TRUE(doneAnalysis.isCancelled());
    // The failed file isn't back yet. It stays with its job until the finished run is dismissed.
    EXPECT_TRUE(model->items().empty());

    model->queue().dismiss();
    EXPECT_EQ(urls(model->allFiles()), (std::vector<fs::path>{fails.file.url}));
    // Review has a file again, so idle turns back to finished.
    EXPECT_EQ(model->phase(), Phase::finished());
    EXPECT_FALSE(model->queuedFiles().contains(failsKey));
    EXPECT_TRUE(model->drafts().contains(failsKey));
    EXPECT_TRUE(model->plans().contains(failsKey));
    EXPECT_TRUE(model->inPlaceTracks().contains(failsKey));
    EXPECT_TRUE(model->confirmed().contains(failsKey));
    EXPECT_TRUE(model->analysisTasks().contains(failsKey));
}

TEST_F(AppModelTest, AFileListedAgainWhileItsJobWaitsComesBackOnce) {
    const ResolvedFile heat = file(dir / "heat.mp4");
    model->setItems(Matcher::group({heat}));
    queueFiles({heat});
    // Dropped again while its job waits, it is scanned into Review once more.
    model->setItems(Matcher::group({heat}));
    model->queue().remove(model->queue().jobs()[0].id);
    // Removing the job gives the file back, and that has to notice the copy already listed. Simply
    // adding it would show the film twice.
    EXPECT_EQ(urls(model->allFiles()), (std::vector<fs::path>{heat.file.url}));
    EXPECT_TRUE(model->queuedFiles().empty());
}

TEST_F(AppModelTest, RemovingFilesFromReview) {
    const ResolvedFile e1 = file(dir / "e1.mkv", true, true, 1);
    const ResolvedFile e2 = file(dir / "e2.mkv", true, true, 2);
    const ResolvedFile heat = file(dir / "heat.mp4");
    const ResolvedFile ronin = file(dir / "ronin.mp4");

    // `remove` holds paths as a caller may write them, and `left` is what Review must still list,
    // in its order. `selected` is a file name without extension, from which the item id is looked
    // up.
    struct Case {
        std::string name;
        std::vector<ResolvedFile> listed;
        Phase phase;
        std::optional<std::string> selected;  // by a file of the item
        std::vector<fs::path> remove;
        std::vector<fs::path> left;
        bool selectionKept;
        Phase phaseAfter;
    };
    const Phase working = Phase::working(1, 3, "Looking through your files");
    // Removing the last file gives idle after a scan but leaves a working phase alone. The
    // selection goes only with its whole item: with "e1" removed, "e2" keeps the season selected.
    // That row also writes the path with "x/.." to show that removal goes by FileKey.
    const std::vector<Case> cases = {
        {"the only item after a scan", {heat}, Phase::finished(), "heat", {heat.file.url}, {}, false, Phase::idle()},
        {"during a scan", {heat}, working, std::nullopt, {heat.file.url}, {}, false, working},
        {"one of several",
         {heat, ronin},
         Phase::finished(),
         "ronin",
         {heat.file.url},
         {ronin.file.url},
         true,
         Phase::finished()},
        {"the selected item",
         {heat, ronin},
         Phase::finished(),
         "heat",
         {heat.file.url},
         {ronin.file.url},
         false,
         Phase::finished()},
        {"an episode of a selected season",
         {e1, e2, heat},
         Phase::finished(),
         "e1",
         {dir / "x" / ".." / "e1.mkv"},
         {e2.file.url, heat.file.url},
         true,
         Phase::finished()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, so no drafts, confirmations or selection carry over.
        model = makeModel();
        model->setItems(Matcher::group(c.listed));
        model->setPhase(c.phase);
        if (c.selected)
            for (const auto& item : model->items())
                for (const auto& f : item.files)
                    if (f.file.url.stem() == *c.selected) model->setReviewID(item.id);
        // The id is read before the removal, so that a kept selection can be compared with it
        // afterwards.
        const auto selected = model->reviewID();
        model->setInspectorFile(c.listed[0].file.url);
        for (const auto& f : c.listed) {
            model->setDraft(f.file.url, FileDraft{});
            model->confirm(f.file.url);
        }
        model->removeFromReview(c.remove);
        EXPECT_EQ(urls(model->allFiles()), c.left);
        EXPECT_EQ(model->reviewID(), c.selectionKept ? selected : std::nullopt);
        EXPECT_EQ(model->phase(), c.phaseAfter);
        // The inspector's file stays set even when that very file was removed. It isn't cleared
        // along with the rest.
        EXPECT_EQ(model->inspectorFile(), c.listed[0].file.url);
        for (const auto& removed : c.remove) {
            EXPECT_FALSE(model->drafts().contains(FileKey(removed)));
            EXPECT_FALSE(model->confirmed().contains(FileKey(removed)));
        }
        // Together with the checks above, this shows that the files left in Review kept their
        // drafts.
        EXPECT_EQ(model->drafts().size(), c.left.size());
    }
}

TEST_F(AppModelTest, RemovingAFileWhoseAnalysisWaitsAndRemovingNothing) {
    const ResolvedFile mkv = file(dir / "film.mkv");
    const ResolvedFile heat = file(dir / "heat.mp4");
    model->setItems(Matcher::group({mkv, heat}));
    model->setPhase(Phase::finished());
    // Two analyses hold the gate; this file's waits for a permit.
    model->analysisGate().enter([] {});
    model->analysisGate().enter([] {});
    TaskHandle analysis;
    bool admitted = false;
    // The closure looks at the handle when it is admitted, not when it joins the line. A
    // cancellation in between must therefore be visible to it.
    model->analysisGate().enter([&] { admitted = !analysis.isCancelled(); });
    model->trackAnalysis(mkv.file.url, analysis);
    model->setAnalysisProgress(mkv.file.url, 0.0);
    model->setPlan(mkv.file.url, ConvertPlan{});
    model->setDraft(mkv.file.url, FileDraft{});
    model->confirm(mkv.file.url);

    // Nothing given: nothing at all changes, not even the grouping.
    Subscription s = watch();
    model->removeFromReview({});
    EXPECT_TRUE(told.empty());

    model->removeItem("no such item");
    // An unknown id is ignored without any notification, so observers don't redraw for nothing.
    EXPECT_TRUE(told.empty());
    model->removeItem(model->items()[0].id);  // film.mkv sorts before heat.mp4
    EXPECT_EQ(urls(model->allFiles()), (std::vector<fs::path>{heat.file.url}));
    EXPECT_TRUE(analysis.isCancelled());
    EXPECT_TRUE(model->analysisProgress().empty());
    EXPECT_TRUE(model->analysisTasks().empty());
    EXPECT_TRUE(model->plans().empty());
    EXPECT_TRUE(model->drafts().empty());
    EXPECT_TRUE(model->confirmed().empty());
    // One notification for the whole removal, however many steps it takes inside the model.
    EXPECT_EQ(told[Field::items], 1);
    // Admitted later, the cancelled analysis finds itself cancelled.
    model->analysisGate().leave();
    EXPECT_FALSE(admitted);
    // On its own, `admitted` being false could also mean that the analysis still waits. An empty
    // line rules that out.
    EXPECT_EQ(model->analysisGate().waiting(), 0u);
}

TEST_F(AppModelTest, RestoringABatchOfTheHistory) {
    // A History entry of a file written in place; its restore point holds "ilst.bin" unless told.
    const auto entry = [&](const std::string& name, const std::string& result, bool point = true,
                           std::optional<bool> isRestore = std::nullopt) {
        // Two entries are made for "twice.mp4", so the file is written only the first time.
        const fs::path path = dir / name;
        if (!fs::exists(path)) test::writeFile(path, "mp4");
        if (point) {
            fs::create_directories(RestorePoints::folder(path));
            test::writeFile(RestorePoints::folder(path) / "ilst.bin", "items");
        }
        HistoryEntry e;
        e.id = Uuid::make();
        e.path = path.string();
        // The title joins name and result, so a job made from the entry shows which entry it came
        // from.
        e.title = name + " " + result;
        e.show = "Harbour Lights";
        e.season = 1;
        e.episode = 2;
        e.result = result;
        e.size = 700;
        e.isRestore = isRestore;
        return e;
    };
    // A film without a known size. It checks the smallest size a job may have, and that a missing
    // show stays missing.
    HistoryEntry sizeless = entry("sizeless.mp4", "done");
    sizeless.size = 0;
    sizeless.show.reset();
    sizeless.isMovie = true;
    HistoryEntry gone = entry("gone.mp4", "done");
    // The restore point was made and stays; only the film itself is missing. That alone must rule
    // the entry out.
    fs::remove(gone.path);
    std::vector<HistoryEntry> entries = {
        entry("failed.mp4", "failed"),
        entry("skipped.mp4", "skipped"),
        entry("stopped.mp4", "stopped"),
        entry("restored.mp4", "done", true, true),
        entry("twice.mp4", "done"),
        entry("twice.mp4", "done"),
        entry("nopoint.mp4", "done", false),
        gone,
        sizeless,
    };
    // The two entries for "twice.mp4" now differ in their title, so the job list shows which of
    // them was used.
    entries[5].title = "a later entry of the same file";
    const auto seeJobs = [&] {
        std::vector<std::string> seen;
        for (const auto& job : model->queue().jobs()) seen.push_back(job.label + " / " + job.title);
        return seen;
    };

    {
        // The block ends the subscription with it, so `told` counts only what this one call does.
        auto subscription = watch();
        model->restoreBatch(entries);
    }
    // Two of the nine entries are left. Three didn't end as done, one was itself a restore, one
    // repeats a file, one has no restore point and one has lost its film. Of the repeated file the
    // first entry is used.
    EXPECT_EQ(seeJobs(), (std::vector<std::string>{"Restore original details · twice.mp4 / twice.mp4 done",
                                                   "Restore original details · sizeless.mp4 / sizeless.mp4 done"}));
    const auto& jobs = model->queue().jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[0].isRestore());
    EXPECT_EQ(jobs[0].request.file, dir / "twice.mp4");
    EXPECT_EQ(jobs[0].show, "Harbour Lights");
    EXPECT_EQ(jobs[0].season, 1);
    EXPECT_EQ(jobs[0].episode, 2);
    EXPECT_FALSE(jobs[0].isMovie);
    // The size comes from the history entry. The file on disk holds just three bytes.
    EXPECT_EQ(jobs[0].size, 700u);
    EXPECT_EQ(jobs[0].how, "In place");
    EXPECT_FALSE(jobs[0].posterPath);
    EXPECT_FALSE(jobs[0].year);
    EXPECT_EQ(jobs[0].summary, "");
    EXPECT_FALSE(jobs[0].request.fixLayout);
    EXPECT_TRUE(jobs[0].request.dropTracks.empty());
    EXPECT_EQ(jobs[1].size, 1u) << "a size of 0 weighs 1";
    EXPECT_TRUE(jobs[1].isMovie);
    EXPECT_FALSE(jobs[1].show);
    EXPECT_NE(jobs[0].id, jobs[1].id);
    EXPECT_EQ(model->tab(), AppModel::Tab::queue);
    EXPECT_TRUE(model->queue().active()) << "nothing waited before, so the run starts";
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(told[Field::tab], 1);

    // While that run goes on, nothing happens at all.
    model->setTab(AppModel::Tab::review);
    // The first entry could be restored and the second could not. During a run neither has an
    // effect: no job, no change of tab and no notice.
    model->restoreBatch({entry("later.mp4", "done")});
    model->restoreBatch({entry("failed.mp4", "failed")});
    EXPECT_EQ(model->queue().jobs().size(), 2u);
    EXPECT_EQ(model->tab(), AppModel::Tab::review);
    EXPECT_FALSE(model->notice());
    runQueue();
    EXPECT_FALSE(model->queue().active());

    // Nothing restorable: the notice only; tab and queue stay as they are.
    model = makeModel();
    // One entry for each of four reasons: it failed, it is a restore, it has no restore point, its
    // film is gone.
    model->restoreBatch({entries[0], entries[3], entries[6], entries[7]});
    EXPECT_EQ(model->notice(), "Nothing to restore: no saved originals for those files.");
    EXPECT_EQ(model->tab(), AppModel::Tab::review);
    EXPECT_TRUE(model->queue().jobs().empty());

    // With a job already waiting, the restores wait with it for a start.
    model = makeModel();
    queueFiles({file(dir / "waiting.mp4")});
    model->restoreBatch({entry("another.mp4", "done")});
    EXPECT_EQ(model->queue().jobs().size(), 2u);
    // The user hasn't started the waiting job. Starting the queue for the restore would write that
    // file too, so both wait.
    EXPECT_FALSE(model->queue().active());
    EXPECT_EQ(model->tab(), AppModel::Tab::queue);

    // After a finished run, a restore keeps that run's rows until the user clears them.
    model = makeModel();
    queueFiles({file(dir / "written.mp4")});
    runQueue();
    ASSERT_TRUE(model->queue().finished());
    ASSERT_EQ(model->queue().jobs().size(), 1u);
    // Copied before the restore is added, so that it can be compared with the same row afterwards.
    const WriteQueue::Job::State written = model->queue().jobs()[0].state;
    // The single-file way in takes just a path. This film and its restore point are on disk from
    // the entry made for the batch above.
    model->restoreOriginal(dir / "another.mp4");
    ASSERT_EQ(model->queue().jobs().size(), 2u);
    EXPECT_EQ(model->queue().jobs()[0].request.file, dir / "written.mp4");
    EXPECT_EQ(model->queue().jobs()[0].state, written);
    EXPECT_TRUE(model->queue().jobs()[1].isRestore());
    // The row of the earlier run is finished and not waiting, so it doesn't hold the new run back.
    EXPECT_TRUE(model->queue().active());
    // The restore has already started the run, so the work only has to be carried out; start()
    // isn't needed.
    workers.settle([&] { main.drain(); });
    EXPECT_EQ(model->queue().jobs().size(), 2u);
    model->queue().clear();
    EXPECT_TRUE(model->queue().jobs().empty());
}

TEST(AnalysisGateTest, TwoAtOnceAndTheRestInTheirOrder) {
    AnalysisGate gate;
    std::vector<int> admitted;
    // With a free permit the callback runs inside enter() itself. So 0 and 1 are admitted during
    // the loop, while 2, 3 and 4 join the line.
    for (int i = 0; i < 5; ++i) gate.enter([&admitted, i] { admitted.push_back(i); });
    EXPECT_EQ(admitted, (std::vector<int>{0, 1}));
    EXPECT_EQ(gate.free(), 0);
    EXPECT_EQ(gate.waiting(), 3u);
    // Each leave() passes its permit to the next in line, so these two admit 2 and then 3.
    gate.leave();
    gate.leave();
    EXPECT_EQ(admitted, (std::vector<int>{0, 1, 2, 3}));
    // The first of these admits 4. The line is then empty, so the other two give their permits
    // back and the gate ends with both free.
    gate.leave();
    gate.leave();
    gate.leave();
    EXPECT_EQ(admitted, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(gate.free(), 2);
}

TEST(TaskHandleTest, WaitersAreToldOnceWhenTheTaskEnds) {
    TaskHandle task;
    // A copy stands for the same task: what is done through one handle shows in the other. Two
    // handles made separately are different tasks, even when neither has done anything.
    const TaskHandle same = task;
    EXPECT_EQ(task, same);
    EXPECT_FALSE(task == TaskHandle());
    int told = 0;
    task.whenEnded([&] { ++told; });
    task.whenEnded([&] { ++told; });
    EXPECT_EQ(told, 0);
    same.ended();
    // Ending a task twice is allowed, and the second time tells nobody: 2 waiters, 2 calls.
    same.ended();
    EXPECT_EQ(told, 2);
    // The task is already over, so a late waiter is told at once. Otherwise it would wait for
    // ever.
    task.whenEnded([&] { ++told; });
    EXPECT_EQ(told, 3);
    // Ending and cancelling are separate facts. A task that ran to its end isn't cancelled, and it
    // can still be marked so afterwards.
    EXPECT_FALSE(task.isCancelled());
    same.cancel();
    EXPECT_TRUE(task.isCancelled());
}

}  // namespace
}  // namespace corvel
