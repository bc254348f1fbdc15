// "Add to Queue" and restoring original details: the jobs made of each kind of file, the messages,
// artwork and History posters, the waits for details, analyses and plans, the races with the user's
// edits, and the restore jobs of one file and of a History batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/history_posters.h"
#include "app/model_catalogue_fixture.h"
#include "app/model_fakes.h"
#include "app/quick_writers.h"
#include "foundation/file_ops.h"
#include "foundation/http_client.h"
#include "foundation/settings.h"
#include "foundation/uuid.h"
#include "sources/service_address.h"
#include "sources/tmdb_client.h"
#include "support/fake_server.h"
#include "support/picture_builder.h"
#include "support/progressive_jpeg.h"
#include "tagging/picture_check.h"
#include "tagging/restore_points.h"
#include "tagging/tag_builder.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::option;
using test::scanned;
using Shape = ArtworkOption::Shape;
using Job = WriteQueue::Job;

// A catalogue that answers pictures by path, or fails as told, and logs what was asked ("path size").
class ImageCatalogue final : public test::FakeTMDB {
public:
    // Logs the request before deciding the answer, so failed downloads are seen as well. A failure
    // set for a path wins over a picture set for it, and a path with neither throws, so no test
    // gets an empty picture by accident.
    std::string imageData(const std::string& path, const std::string& size) override {
        std::lock_guard guard(mutex);
        asked.push_back(path + " " + size);
        if (auto failure = failures.find(path); failure != failures.end()) std::rethrow_exception(failure->second);
        auto it = images.find(path);
        if (it == images.end()) throw std::runtime_error("no such picture");
        return it->second;
    }
    // Returns a copy made under the lock, which the caller can sort or compare while downloads go
    // on.
    std::vector<std::string> seen() {
        std::lock_guard guard(mutex);
        return asked;
    }

    std::mutex mutex;
    std::map<std::string, std::string> images;
    // Held as exception pointers, so a test can have the very type thrown that the real client
    // would throw, such as HttpError.
    std::map<std::string, std::exception_ptr> failures;
    std::vector<std::string> asked;
};

// Runs the model with nothing moving by itself: the clock is set by hand, the main executor is
// drained by hand and the workers hold their tasks until settled. A test can therefore stop
// between two steps of an adding and change something there. Making the model again gives an empty
// Review and queue while the history, the clock, the fakes and the folders stay.
class AddToQueueTest : public testing::Test {
protected:
    void SetUp() override {
        // Settings outlive a test, so each starts by clearing those it may meet and then sets the
        // one output folder the jobs are checked against.
        for (const char* key : settingKeys) Settings::remove(key);
        Settings::set("outputFolder", out.string());
        std::error_code ec;
        // The posters lie in a folder that is not part of the test's own temporary one. A poster
        // left by an earlier test would not be fetched again and would upset the lists of
        // requests. The error code swallows the case of no folder yet.
        fs::remove_all(HistoryPosters::dir(), ec);
        model = makeModel();
    }
    void TearDown() override {
        for (const char* key : settingKeys) Settings::remove(key);
    }

    // Hands the writers over at this point, so a test that replaces them has to make the model
    // again. The token, the client and the failures are read through the fixture at each call.
    std::unique_ptr<AppModel> makeModel() {
        AppModel::Services services{Runtime{main, workers, clock}, history, writers};
        // Counts each request for a client, also the one refused for want of a token. An adding
        // must not ask for a refresh, which would pass over answers already cached.
        services.catalogues.tmdb = [this](bool refresh, TMDBClientSetup) -> std::shared_ptr<TMDBLookups> {
            ++clientsMade;
            EXPECT_FALSE(refresh);
            if (!hasToken) return nullptr;
            if (client) return client;
            return catalogue;
        };
        // Three outcomes, tried in this order: a named file gets a reason and no draft, a failing
        // TMDB gives its exception as well, and otherwise the draft is built from the match. The
        // file name is logged in each case.
        services.catalogues.loadDetails = [this](const Match& match, const ScannedFile& file,
                                                 TMDBLookups&) -> DetailsLoader::Loaded {
            {
                // Details loads run as worker tasks, so the logs are written under the lock.
                std::lock_guard guard(mutex);
                loaded.push_back(file.url.filename().string());
            }
            if (noDetails.contains(file.url.filename().string())) return {std::nullopt, unloaded};
            if (tmdbFails) {
                std::lock_guard guard(mutex);
                // The time is noted for loads that succeed after the failures too, so the log
                // counts every request sent while a failing TMDB is set.
                asked.push_back(clock.now());
                // Starting from -1 the count moves away from 0 and so fails each time. Starting
                // from 1 it fails once, reaches 0, and the next load falls through to the draft.
                if (tmdbFails->left != 0) {
                    --tmdbFails->left;
                    return {std::nullopt, unloaded, tmdbFails->answer};
                }
            }
            return {details(match), {}};
        };
        services.conversion = conversion;
        return std::make_unique<AppModel>(std::move(services));
    }

    // The loader's draft: a film, or an episode of "Harbour Lights", with one wide and one tall
    // option of its own.
    static FileDraft details(const Match& match) {
        // Builds on the plain draft of the match and adds what an episode needs. The match's
        // season and episode are carried over as they are.
        FileDraft draft = test::draftOf(match);
        if (match.kind == MediaKind::tv) {
            draft.details.kind = MediaKind::tv;
            draft.details.show = "Harbour Lights";
            draft.details.season = match.season;
            draft.details.episode = match.episode;
        }
        // Copied after the episode's fields are set, so the draft differs from its original in
        // nothing and counts as unedited.
        draft.original = draft.details;
        // The path holds the match's title, so a test can serve or fail one film's picture by
        // name: kept.mp4 asks for /wide-kept.jpg. Episodes of one show share a path, /wide-Show
        // 77.jpg.
        draft.wide = {option(Shape::wide, "/wide-" + match.title + ".jpg")};
        draft.tall = {option(Shape::tall, "/tall-" + match.title + ".jpg")};
        return draft;
    }

    // A certain, matched file in `dir` (an episode when `episode` is set).
    ResolvedFile file(const std::string& name, int64_t size = 1000, std::optional<int64_t> episode = {}) {
        // With an episode number the match is to season 1 of show 77, and without one it is a film
        // titled after the file, so clip.MOV is "clip". The default size is not 0, because a job
        // gives an empty file a weight of its own.
        ResolvedFile f = episode ? scanned(dir / name, 77, 1, episode) : scanned(dir / name);
        f.verdict = Verdict::certain();
        f.file.size = size;
        if (!episode) f.match->title = fs::path(name).stem().string();
        return f;
    }
    // The files go through the matcher's grouping, so Review may hold them in another order than
    // the one given here.
    void list(const std::vector<ResolvedFile>& files) { model->setItems(Matcher::group(files)); }

    // Runs the held worker tasks and drains the main executor along the way, since a finished task
    // may post a step there that hands out the next task.
    void settle() {
        workers.settle([&] { main.drain(); });
    }
    // Adds the whole Review list and runs everything to the end; tells whether `done` was called.
    bool addAll() {
        // The queue itself is not started here, so the jobs can be examined while they still wait.
        bool ended = false;
        model->addToQueueNow(model->items(), [&] { ended = true; });
        settle();
        return ended;
    }

    // A missing job is reported as a failure and answered with an empty job, so the remaining
    // expectations still run. The reference points into the queue's own list, so it should not be
    // kept across a change to the jobs.
    const Job& jobOf(const std::string& name) {
        static const Job none;
        for (const Job& job : model->queue().jobs())
            if (job.request.file.filename() == name) return job;
        ADD_FAILURE() << "no job for " << name;
        return none;
    }
    // Sorted, so that the expected names can be written without regard to how Review groups the
    // files.
    std::vector<std::string> reviewNames() const {
        std::vector<std::string> names;
        for (const ResolvedFile& f : model->allFiles()) names.push_back(f.file.url.filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Cleared before and after each test. A test that sets another key has to add it here, or its
    // value stays for the tests that follow.
    static constexpr const char* settingKeys[] = {"outputFolder",  "outputSameFolder", "artworkStyle",
                                                  "fixForAppleTV", "keepLanguages",    ServiceAddress::tmdbImagesKey};

    // Pictures that decode: only such become covers and History posters.
    const std::string png = test::madePicture("png", 32, 18);
    const std::string jpeg = test::madePicture("jpg", 32, 18);
    test::TempDir dir;
    // Members are initialised in the order they are declared, so the folder, the clock and the
    // executors must stand before the members built from them.
    fs::path out = dir / "out";
    ManualClock clock;
    ManualExecutor main{clock};
    // Tasks are held rather than run, which lets a test count those waiting and act before their
    // results arrive.
    ManualWorkers workers{main, ManualWorkers::Mode::hold};
    HistoryStore history{dir / "data" / "history.json", clock};
    WriteQueue::Writers writers = test::quickWriters();
    std::shared_ptr<ImageCatalogue> catalogue = std::make_shared<ImageCatalogue>();
    // The real client, when a test sets it, in the fake catalogue's place.
    std::shared_ptr<TMDBLookups> client;
    std::shared_ptr<test::FakeConversion> conversion = std::make_shared<test::FakeConversion>();
    bool hasToken = true;
    int clientsMade = 0;
    // Guards the logs the details loader writes, of file names and of times. The image catalogue
    // has a lock of its own.
    std::mutex mutex;
    std::vector<std::string> loaded;
    std::set<std::string> noDetails;
    // Why the loader gives no draft for those.
    const std::string unloaded = "The database was too busy to answer, so its details couldn't be loaded";
    // TMDB answering the details loads with a failure, as many times as `left` says (-1: always),
    // and when each was asked.
    struct FailingTMDB {
        std::exception_ptr answer;
        int left = -1;
    };
    std::optional<FailingTMDB> tmdbFails;
    std::vector<Clock::TimePoint> asked;
    // Declared last and so destroyed first, while the executors, the clock and the history it
    // works with are still alive.
    std::unique_ptr<AppModel> model;
};

// Seven files go in, one for each way a file can be treated. Five become jobs, and two are refused
// with a reason and stay in Review.
TEST_F(AddToQueueTest, EachKindOfFileBecomesItsJob) {
    const std::vector<std::pair<std::string, std::string>> noSubtitles;
    conversion->add(dir / "ready.mkv", test::FakeConversion::withSubtitles(noSubtitles));
    // Two subtitles of one language: its analysis counts blocks, which marks the plan it leaves.
    conversion->add(dir / "analysing.MKV",
                    test::FakeConversion::withSubtitles({{"S_TEXT/UTF8", "eng"}, {"S_TEXT/UTF8", "eng"}}));
    // Takes a set of tracks that would convert and changes the video codec alone, so the refusal
    // can have no other cause.
    std::vector<MKVTrack> mpeg2 = test::FakeConversion::withSubtitles(noSubtitles);
    mpeg2[0].codecID = "V_MPEG2";
    conversion->add(dir / "refused.mkv", mpeg2);

    ResolvedFile kept = file("kept.mp4", 5000);
    kept.match->posterPath = "/heat.jpg";
    kept.match->year = 1995;
    // The extensions are in mixed case on purpose: .M4V, .MOV and .MKV have to be treated as their
    // lower-case forms. No tracks are given to the fake conversion for unreadable.mkv, which makes
    // it the file that can't be read.
    list({kept, file("part.M4V"), file("clip.MOV"), file("ready.mkv"), file("analysing.MKV"), file("refused.mkv"),
          file("unreadable.mkv")});
    InPlaceTrack sound;
    sound.id = 1;
    InPlaceTrack subtitle;
    subtitle.id = 3;
    subtitle.kind = InPlaceTrack::Kind::subtitle;
    subtitle.language = "fra";
    // Leaving a track out is what turns this file from a change in place into a new file. The
    // sound track keeps its default, so the list of dropped tracks holds the number 3 alone.
    subtitle.keep = false;
    model->setInPlaceTracks(dir / "part.M4V", {sound, subtitle});
    model->analyse(dir / "analysing.MKV");
    // Pictures are served for the first film alone: its wide cover and its poster. The other jobs
    // therefore get no cover, which is why the summary of clip.MOV says "details".
    catalogue->images = {{"/heat.jpg", jpeg}, {"/wide-kept.jpg", jpeg}};

    EXPECT_TRUE(addAll());
    ASSERT_EQ(model->queue().jobs().size(), 5u);

    const Job& mp4 = jobOf("kept.mp4");
    EXPECT_EQ(mp4.how, "Changed in place");
    EXPECT_EQ(mp4.summary, "details and cover art");
    // No output folder means the file itself is changed; the jobs that make a new file carry the
    // folder twice where they convert, in the request and in its mode.
    EXPECT_FALSE(mp4.request.outputDir);
    EXPECT_TRUE(mp4.request.dropTracks.empty());
    EXPECT_FALSE(mp4.request.copyTo);
    EXPECT_TRUE(mp4.request.fixLayout);
    // The mode tells the writer what to do: Details for writing into an MP4 file, ConvertRequest
    // for making one from another container.
    ASSERT_TRUE(std::holds_alternative<WriteRequest::Details>(mp4.request.mode));
    EXPECT_EQ(mp4.posterPath, "/heat.jpg");
    EXPECT_EQ(mp4.year, 1995);
    EXPECT_EQ(mp4.size, 5000u);
    EXPECT_EQ(mp4.title, "kept");
    EXPECT_EQ(mp4.label, "kept");
    EXPECT_TRUE(mp4.isMovie);
    EXPECT_FALSE(mp4.show);
    EXPECT_EQ(mp4.state, Job::State::waiting);

    const Job& m4v = jobOf("part.M4V");
    EXPECT_EQ(m4v.how, "New .m4v");
    EXPECT_EQ(m4v.request.dropTracks, std::vector<int>{3});
    EXPECT_EQ(m4v.request.outputDir, out);
    EXPECT_EQ(m4v.summary, InPlaceTracks::summary({sound, subtitle}));

    const Job& mov = jobOf("clip.MOV");
    ASSERT_TRUE(std::holds_alternative<ConvertRequest>(mov.request.mode));
    const auto& movRequest = std::get<ConvertRequest>(mov.request.mode);
    // A MOV file is converted without a plan of tracks, so this is empty where the MKV files must
    // have one.
    EXPECT_FALSE(movRequest.plan);
    EXPECT_EQ(movRequest.source, dir / "clip.MOV");
    EXPECT_EQ(movRequest.outputDir, out);
    EXPECT_EQ(mov.request.outputDir, out);
    EXPECT_EQ(mov.how, "New .m4v");
    EXPECT_EQ(mov.summary, "details") << "no plan of tracks to tell of, and no cover";

    const Job& ready = jobOf("ready.mkv");
    const auto& readyRequest = std::get<ConvertRequest>(ready.request.mode);
    ASSERT_TRUE(readyRequest.plan);
    // The job carries the plan as it stands in the model, so what the user saw on the page is what
    // gets written.
    EXPECT_EQ(readyRequest.plan, model->plans().at(FileKey(dir / "ready.mkv")).snapshot());
    EXPECT_EQ(ready.summary, AppModel::summary(model->plans().at(FileKey(dir / "ready.mkv"))));
    EXPECT_EQ(ready.how, "New .m4v");
    EXPECT_FALSE(readyRequest.atoms.empty());
    EXPECT_TRUE(ready.request.dropTracks.empty());

    // The analysed plan (built from counted blocks) reached the job, not a quick one.
    const auto& analysed = std::get<ConvertRequest>(jobOf("analysing.MKV").request.mode);
    ASSERT_TRUE(analysed.plan);
    // The fake's analysis leaves a plan of 3601 seconds, a length that tells it from one built
    // without counting.
    EXPECT_EQ(analysed.plan->duration, 3601.0);

    const std::string reason = model->plans().at(FileKey(dir / "refused.mkv")).videoVerdict.unsupportedReason.value();
    // Each refusal a sentence of its own, on a line of its own in the toast, and what was added.
    const std::string refused = "refused.mkv: " + reason + (reason.ends_with(".") ? "" : ".");
    // The toast and the notice say the same; the toast puts each sentence on its own line, and the
    // notice joins them with spaces.
    EXPECT_EQ(model->toast(),
              "2 files not added:\n" + refused + "\nunreadable.mkv: this file can't be read.\n5 added to the queue.");
    EXPECT_EQ(model->notice(),
              "2 files not added: " + refused + " unreadable.mkv: this file can't be read. 5 added to the queue.");
    EXPECT_EQ(reviewNames(), (std::vector<std::string>{"refused.mkv", "unreadable.mkv"}));
    EXPECT_EQ(model->queuedFiles().size(), 5u);
    EXPECT_FALSE(model->adding());
    EXPECT_FALSE(model->queue().active()) << "the user starts the queue";
    // One client serves the complete adding, not one for each file.
    EXPECT_EQ(clientsMade, 1);
    EXPECT_TRUE(fs::exists(HistoryPosters::file("/heat.jpg")));
}

// Each row gives the files in Review and the two messages an adding must leave. An empty optional
// means that nothing may be shown.
TEST_F(AddToQueueTest, NoticesAndToasts) {
    struct Case {
        std::string name;
        std::vector<ResolvedFile> files;
        std::optional<std::string> notice;
        std::optional<std::string> toast;
    };
    ResolvedFile look = file("look.mp4");
    look.verdict = Verdict::needsLook({"Check it"});
    ResolvedFile unmatched = file("unmatched.mp4");
    // Without a match there are no details to write, so such a file is passed over silently,
    // unlike one that needs a look.
    unmatched.match.reset();
    const std::vector<Case> cases = {
        {"an empty list", {}, std::nullopt, std::nullopt},
        {"nothing to take", {unmatched}, std::nullopt, std::nullopt},
        {"one job", {file("one.mp4")}, "1 added to the queue.", "Added to Queue"},
        {"several", {file("a.mp4"), file("b.mp4"), file("c.mp4")}, "3 added to the queue.", "3 added to Queue"},
        {"one still needing a look",
         {look, file("d.mp4")},
         "1 file still need a look and weren't added. 1 added to the queue.",
         "Added to Queue"},
        {"two needing a look", {look, file("e.mp4", 1000, 1)}, std::nullopt, std::nullopt},
    };
    // Taken by value, since one row is completed inside the loop.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        model = makeModel();
        if (c.name == "two needing a look") {
            // The second file's verdict is changed here because the row builds that file in place.
            // With both needing a look, the adding has a notice but no toast, as no job was made.
            c.files[1].verdict = Verdict::needsLook({"Check it"});
            c.notice = "2 files still need a look and weren't added.";
        }
        list(c.files);
        // An earlier notice must not survive the adding, even when there is nothing new to say;
        // the first two rows expect it gone.
        model->setNotice("an earlier notice");
        EXPECT_TRUE(addAll());
        EXPECT_EQ(model->notice(), c.notice);
        EXPECT_EQ(model->toast(), c.toast);
        EXPECT_FALSE(model->adding());
    }

    // Without a token nothing else changes.
    hasToken = false;
    model = makeModel();
    list({file("f.mp4")});
    // Without a token the adding ends before it touches anything, so this notice stays, the file
    // stays in Review and a toast alone explains why.
    model->setNotice("kept");
    EXPECT_TRUE(addAll());
    EXPECT_EQ(model->toast(), "Add your TMDB key in Settings first.");
    EXPECT_EQ(model->notice(), "kept");
    EXPECT_FALSE(model->adding());
    EXPECT_TRUE(model->queue().jobs().empty());
    EXPECT_EQ(model->fileCount(), 1);
}

// What a job says for the user to see whatever its ending, such as where it set an old restore point
// aside, reaches the notice even when the job then fails.
TEST_F(AddToQueueTest, AJobsNoticesAreShownWhateverItsEnding) {
    // Fails the file named "fails" and finishes the other, while both outcomes carry a notice. The
    // ending is thus the one thing that differs.
    writers.tag = [](const WriteRequest& request, RunControl&, const WriteQueue::Writers::Progress&) {
        WriteOutcome outcome;
        outcome.status = request.file.stem() == "fails" ? WriteOutcome::Status::failed : WriteOutcome::Status::done;
        outcome.notices = {"The restore point of " + request.file.filename().string() + " was kept aside."};
        return outcome;
    };
    // The model from the set-up still holds the quick writers, so it is made again with this one.
    model = makeModel();
    list({file("fails.mp4"), file("works.mp4")});
    EXPECT_TRUE(addAll());
    // Drops the message of the adding, so that what is read below comes from the jobs alone.
    model->setNotice(std::nullopt);
    model->queue().start();
    settle();
    ASSERT_EQ(jobOf("fails.mp4").state, Job::State::failed);
    ASSERT_EQ(jobOf("works.mp4").state, Job::State::done);
    // The second job's notice is added after the first one's rather than replacing it.
    EXPECT_EQ(model->notice(),
              "The restore point of fails.mp4 was kept aside. The restore point of works.mp4 was kept aside.");
}

// Two of the four files are taken: one confirmed by the user despite its verdict, and one of 0
// bytes. The other two stay behind without a word in the notice.
TEST_F(AddToQueueTest, WhichFilesAreTaken) {
    ResolvedFile confirmed = file("confirmed.mp4");
    confirmed.verdict = Verdict::needsLook({"Check it"});
    ResolvedFile unmatched = file("unmatched.mp4");
    unmatched.match.reset();
    fs::create_directories(dir / "Media Library");
    // The match is certain, so the folder named "Media Library" is what keeps this file out.
    ResolvedFile locked = scanned(dir / "Media Library" / "locked.mp4");
    locked.verdict = Verdict::certain();
    ResolvedFile empty = file("empty.mp4", 0);
    list({confirmed, unmatched, locked, empty});
    model->confirm(dir / "confirmed.mp4");
    // This draft spares the file its details load, which the log of loaded names shows below.
    model->setDraft(dir / "confirmed.mp4", details(*confirmed.match));

    EXPECT_TRUE(addAll());
    EXPECT_EQ(model->queue().jobs().size(), 2u);
    EXPECT_EQ(jobOf("empty.mp4").size, 1u) << "a file of 0 bytes weighs 1";
    EXPECT_EQ(reviewNames(), (std::vector<std::string>{"locked.mp4", "unmatched.mp4"}));
    EXPECT_EQ(model->notice(), "2 added to the queue.");
    // Only the file without a draft was loaded.
    EXPECT_EQ(loaded, std::vector<std::string>{"empty.mp4"});
    // A draft loaded for an adding is stored in the model, just as one loaded for a page.
    EXPECT_TRUE(model->drafts().contains(FileKey(dir / "empty.mp4")));

    // A file whose details can't be loaded stays in Review, needing a look for that reason, and the
    // adding says so; the other files go on.
    model = makeModel();
    noDetails.insert("nodetails.mp4");
    list({file("nodetails.mp4"), file("fine.mp4")});
    // The confirmation is withdrawn when the details fail to load, so the file does not count as
    // ready and would not be taken again unseen.
    model->confirm(dir / "nodetails.mp4");
    EXPECT_TRUE(addAll());
    EXPECT_EQ(model->queue().jobs().size(), 1u);
    EXPECT_EQ(jobOf("fine.mp4").request.file, dir / "fine.mp4");
    ASSERT_EQ(reviewNames(), std::vector<std::string>{"nodetails.mp4"});
    const ResolvedFile left = model->allFiles().front();
    EXPECT_FALSE(left.verdict.isCertain());
    EXPECT_EQ(left.verdict.reasons(), std::vector<std::string>{unloaded});
    EXPECT_FALSE(model->isConfirmed(left));
    EXPECT_EQ(model->readyCount(), 0);
    const std::string refused =
        "Not added: nodetails.mp4: the database was too busy to answer, so its details couldn't be loaded.";
    EXPECT_EQ(model->notice(), refused + " 1 added to the queue.");
    // One refusal stands on a single line with its reason, without a heading that counts the
    // files.
    EXPECT_EQ(model->toast(), refused + "\n1 added to the queue.");
}

// After TMDB fails a details load it is left alone, and a run is held up no longer than the first step
// of the back-off: the film asked during that pause waits for it, and once a pause is longer every
// later film is refused at once with why, no request going out meanwhile. When TMDB answers again
// after one failure, the films after it load.
TEST_F(AddToQueueTest, TMDBFailingDetailsHoldsARunUpNoLongerThanTheFirstStepOfItsBackOff) {
    using namespace std::chrono_literals;
    // Each row says how TMDB fails, how often, and what the run of six films must then look like.
    struct Case {
        const char* what;
        TMDBError answer;
        int failures;
        // Details requests sent, the run's length, and how the films refused during a pause are told.
        size_t requests;
        std::chrono::seconds length;
        size_t jobs;
        const char* refused;
    };
    // In the first row film1 fails at once, film2 is sent after 15 s and fails too, the next pause
    // is longer, and films 3 to 6 are refused: two requests in 15 s. In the third row the first
    // pause is already too long, so one request is sent and no time passes. In the last row film1
    // alone fails, and the other five load after the pause: six requests and five jobs.
    const std::vector<Case> cases = {
        {"a server failure every time", TMDBError::http(500), -1, 2, 15s, 0,
         "TMDB failed to answer and is left alone until "},
        {"too busy every time", TMDBError::http(429), -1, 2, 60s, 0, "TMDB asked Corvel to wait until "},
        {"a longer wait than any back-off asked for", TMDBError::http(429, 99'999s), -1, 1, 0s, 0,
         "TMDB asked Corvel to wait until "},
        {"one server failure", TMDBError::http(500), 1, 6, 15s, 5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model starts with no back-off from the row before. The clock is not reset, so
        // times are measured from the start of each row.
        model = makeModel();
        asked.clear();
        tmdbFails = FailingTMDB{std::make_exception_ptr(c.answer), c.failures};
        std::vector<ResolvedFile> films;
        for (int n = 1; n <= 6; ++n) films.push_back(file(fmt::format("film{}.mp4", n)));
        list(films);
        const Clock::TimePoint start = clock.now();

        bool ended = false;
        model->addToQueueNow(model->items(), [&] { ended = true; });
        // Time goes on only while the run waits; an hour bounds a run that never ends.
        for (settle(); !ended && clock.now() - start < 1h; settle()) clock.advance(1s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(clock.now() - start, c.length);
        ASSERT_EQ(asked.size(), c.requests);
        // The film asked during the first pause was sent once it was over, not before.
        if (c.requests > 1) {
            // The first request goes out at the start and the second ends the pause, so the gap
            // between them is the full length of the run.
            EXPECT_EQ(asked[1] - asked[0], c.length);
        }
        EXPECT_EQ(model->queue().jobs().size(), c.jobs);
        // A film is either a job or still in Review: 6 of 6 stay where every answer fails, and 1
        // of 6 where one does.
        EXPECT_EQ(model->allFiles().size(), 6 - c.jobs);
        if (!c.refused) continue;
        // Every film after those asked says why it was not asked, and is not written.
        for (const ResolvedFile& left : model->allFiles()) {
            const std::string name = left.file.url.filename().string();
            // Skips the films that were really asked, whose reason is another one. Comparing names
            // as text works because the numbers have one digit: with two requests, film1 and film2
            // are skipped.
            if (name <= fmt::format("film{}.mp4", c.requests)) continue;
            ASSERT_EQ(left.verdict.reasons().size(), 1u) << name;
            EXPECT_TRUE(left.verdict.reasons()[0].starts_with(c.refused)) << left.verdict.reasons()[0];
            // The reason begins with "TMDB" and is expected unchanged in the notice, so lowering
            // the first letter has to leave such a word alone.
            EXPECT_NE(model->notice()->find(name + ": " + c.refused), std::string::npos) << *model->notice();
        }
    }
}

// Covers the choice of picture, its size, what happens when it fails, and the poster two episodes
// share. Each film differs from the default in one respect.
TEST_F(AddToQueueTest, ArtworkAndPosters) {
    // Turns off the change of layout, which the jobs otherwise ask for; the check near the end
    // reads it back from a job.
    Settings::set("fixForAppleTV", false);
    std::vector<ResolvedFile> files = {file("e1.mp4", 1000, 1), file("e2.mp4", 1000, 2), file("tall.mp4"),
                                       file("still.mp4"),       file("failing.mp4"),     file("bare.mp4")};
    files[0].match->posterPath = files[1].match->posterPath = "/season/one.jpg";
    list(files);
    // With a draft for every file no details are loaded, so the requests seen are for pictures
    // alone.
    for (const ResolvedFile& f : files) model->setDraft(f.file.url, details(*f.match));
    // The override takes the tall picture, at w780, in place of the wide one at w1280.
    model->changeDraft(dir / "tall.mp4", [](FileDraft& d) { d.styleOverride = ArtworkStyle::tall; });
    // A picture chosen by the user goes before the offered ones. This one is marked as a still,
    // and is asked for at its original size.
    model->changeDraft(dir / "still.mp4",
                       [](FileDraft& d) { d.chosenWide = option(Shape::wide, "/still-frame.png", true); });
    // The tall option remains, but the style in use is wide, so no picture is offered and none is
    // asked for.
    model->changeDraft(dir / "bare.mp4", [](FileDraft& d) { d.wide.clear(); });
    catalogue->images = {
        {"/wide-Show 77.jpg", jpeg}, {"/tall-tall.jpg", png}, {"/still-frame.png", png}, {"/season/one.jpg", jpeg}};
    // The client breaks a download off at the size limit.
    catalogue->failures = {
        {"/wide-failing.jpg", std::make_exception_ptr(HttpError(HttpError::Kind::tooLarge, "broken off"))}};

    EXPECT_TRUE(addAll());
    // The episodes come first (Review's order); their shared poster is fetched once.
    std::vector<std::string> asked = catalogue->seen();
    // Two covers and one poster for the episodes, and one cover each for three films; bare.mp4
    // asks for nothing.
    ASSERT_EQ(asked.size(), 6u);
    // The cover is downloaded for each episode, though both have the same path. The poster is
    // asked for once, since the second episode finds it saved.
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 3),
              (std::vector<std::string>{"/wide-Show 77.jpg w1280", "/season/one.jpg w92", "/wide-Show 77.jpg w1280"}));
    std::sort(asked.begin() + 3, asked.end());
    EXPECT_EQ(
        std::vector<std::string>(asked.begin() + 3, asked.end()),
        (std::vector<std::string>{"/still-frame.png original", "/tall-tall.jpg w780", "/wide-failing.jpg w1280"}));
    EXPECT_EQ(test::readFile(HistoryPosters::file("/season/one.jpg")), jpeg);

    const auto atomsOf = [&](const std::string& name) {
        return std::get<WriteRequest::Details>(jobOf(name).request.mode).atoms;
    };
    // Builds the expected items from the draft in the model with the real tag builder, so the
    // comparison turns on the picture's bytes and its kind, PNG or not.
    const auto expected = [&](const std::string& name, const std::optional<std::string>& bytes, bool isPNG) {
        std::optional<IlstEditor::CoverImage> cover;
        if (bytes) cover = IlstEditor::CoverImage{Bytes(bytes->begin(), bytes->end()), isPNG};
        return TagBuilder::atoms(model->drafts().at(FileKey(dir / name)).details, cover);
    };
    EXPECT_EQ(atomsOf("e1.mp4"), expected("e1.mp4", jpeg, false));
    EXPECT_EQ(atomsOf("tall.mp4"), expected("tall.mp4", png, true));
    EXPECT_EQ(atomsOf("still.mp4"), expected("still.mp4", png, true));
    // A cover that can't be fetched does not stop the job. The details are written without it, and
    // the note checked below tells the user.
    EXPECT_EQ(atomsOf("failing.mp4"), expected("failing.mp4", std::nullopt, false));
    EXPECT_EQ(atomsOf("bare.mp4"), expected("bare.mp4", std::nullopt, false));
    EXPECT_EQ(jobOf("bare.mp4").summary, "details");
    EXPECT_EQ(jobOf("e1.mp4").summary, "details and cover art");
    EXPECT_TRUE(jobOf("bare.mp4").notes.empty()) << "no picture was offered";
    EXPECT_EQ(jobOf("failing.mp4").notes, std::vector<std::string>{std::string(TagBuilder::unreadableCoverNote)});
    EXPECT_FALSE(jobOf("bare.mp4").request.fixLayout);
    const Job& episode = jobOf("e2.mp4");
    EXPECT_EQ(episode.show, "Harbour Lights");
    EXPECT_EQ(episode.season, 1);
    EXPECT_EQ(episode.episode, 2);
    EXPECT_FALSE(episode.isMovie);
    // The two escaped bytes are the middle dot in UTF-8.
    EXPECT_EQ(episode.label, "Harbour Lights S01E02 \xC2\xB7 Show 77");

    // A later run finds the poster saved and does not fetch it again.
    model = makeModel();
    list({file("e3.mp4", 1000, 3)});
    // The helper that makes an episode sets no poster, so the path is put on the listed match
    // itself, as the adding reads it from there.
    model->changeItems(
        [](std::vector<LibraryItem>& items) { items[0].files[0].match->posterPath = "/season/one.jpg"; });
    // Clears the earlier requests; no task is running at this point, so the log can be changed
    // without the lock.
    catalogue->asked.clear();
    EXPECT_TRUE(addAll());
    EXPECT_EQ(catalogue->seen(), std::vector<std::string>{"/wide-Show 77.jpg w1280"});
}

// Pictures served on 127.0.0.1 through the real client: the job's summary, the History's and the
// written items name a cover only when one is written, and every chosen picture left out leaves a note.
TEST_F(AddToQueueTest, ACoverIsNamedOnlyWhenWrittenAndEveryOneLeftOutIsNoted) {
    test::FakeServer server;
    // The image address is set before the client is made, so the downloads go to the local server.
    // The key is among those the fixture clears afterwards.
    Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
    TMDBClient::Setup setup;
    // The cache lies in the test's own folder, so no answer from another run can stand in for a
    // download.
    setup.cacheFolder = dir / "cache";
    // From here the fixture hands out this client in place of the fake catalogue. The drafts are
    // set by hand, so no catalogue lookup is needed.
    client = TMDBClient::make(std::string("made-up-token"), false, setup);
    model = makeModel();

    using Reply = std::function<test::FakeReply()>;
    // Wraps a body and its content type into a function, so that each request gets a reply of its
    // own.
    const auto image = [](std::string body, std::string type) -> Reply {
        return [body = std::move(body), type = std::move(type)] { return test::FakeReply{200, body, type}; };
    };
    std::string noise(1000, '\0');
    // Fixed noise, the same on each run: the first bytes are 13 and 151. The remainder is at most
    // 250, so the byte 0xFF that opens a JPEG does not occur in it.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    struct Case {
        std::string name;
        Reply reply;  // none: the catalogue offers no picture
        bool written;
    };
    // One picture is good, one film has none, and the rest fail each in its own way. Several are
    // sent as image/jpeg, so the content type can't be what decides. The GIF and WebP bodies give
    // their length because they hold NUL bytes, and the last body has one scan more than is
    // allowed.
    const std::vector<Case> cases = {
        {"whole", image(jpeg, "image/jpeg"), true},
        {"offered none", nullptr, false},
        {"gif", image(std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13), "image/gif"), false},
        {"webp", image(std::string("RIFF\x1a\x00\x00\x00WEBPVP8 \x0e\x00\x00\x00", 20), "image/webp"), false},
        {"svg", image("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"), false},
        {"html", image("<html><body>Not found</body></html>", "text/html"), false},
        {"random bytes", image(noise, "image/jpeg"), false},
        {"empty", image("", "image/jpeg"), false},
        {"missing", [] { return test::FakeReply::withStatus(404); }, false},
        {"cut short", image(jpeg.substr(0, jpeg.size() / 2), "image/jpeg"), false},
        {"too many scans", image(test::progressiveJPEG(32, 18, true, PictureCheck::maxScans + 1), "image/jpeg"), false},
    };
    std::vector<ResolvedFile> files;
    for (const Case& c : cases) {
        files.push_back(file(c.name + ".mp4"));
        // The handler refers to the row in the table, which is constant and lasts until the test
        // ends.
        if (c.reply)
            server.on("/t/p/w1280/wide-" + c.name + ".jpg", [&c](const test::FakeRequest&) { return c.reply(); });
    }
    list(files);
    for (const ResolvedFile& f : files) model->setDraft(f.file.url, details(*f.match));
    // Both shapes are cleared, so there is nothing to fall back on whatever the artwork style.
    model->changeDraft(dir / "offered none.mp4", [](FileDraft& d) { d.wide.clear(), d.tall.clear(); });

    ASSERT_TRUE(addAll());
    ASSERT_EQ(model->queue().jobs().size(), cases.size());
    // A note belongs to a picture that was offered and then left out. A film without any picture
    // has lost nothing and gets none.
    const auto notesOf = [](const Case& c) {
        return c.written || !c.reply ? std::vector<std::string>{}
                                     : std::vector<std::string>{std::string(TagBuilder::unreadableCoverNote)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Job& job = jobOf(c.name + ".mp4");
        EXPECT_EQ(job.summary, c.written ? "details and cover art" : "details");
        EXPECT_EQ(job.notes, notesOf(c));
        const auto& atoms = std::get<WriteRequest::Details>(job.request.mode).atoms;
        // Looks for the cover item in the atoms themselves, so a summary that promises a cover
        // can't pass without one.
        EXPECT_EQ(std::any_of(atoms.begin(), atoms.end(), [](const auto& atom) { return atom.name == "covr"; }),
                  c.written);
    }
    EXPECT_TRUE(server.requestsTo("/t/p/w1280/wide-offered none.jpg").empty());

    // Runs the jobs with the quick writers, so that each leaves a History entry to compare with
    // its job.
    model->queue().start();
    settle();
    ASSERT_EQ(history.entries().size(), cases.size());
    for (const HistoryEntry& entry : history.entries()) {
        // The entries are found by title, which is the row's name: the films are titled after
        // their files.
        const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return entry.title == c.name; });
        ASSERT_NE(c, cases.end()) << entry.title;
        SCOPED_TRACE(c->name);
        EXPECT_EQ(entry.summary, c->written ? "details and cover art" : "details");
        // What was a note on the job is among the changes in History, so the user can still read
        // later why a cover is missing.
        EXPECT_EQ(entry.changes, notesOf(*c));
    }
}

TEST_F(AddToQueueTest, NewFilesGoToTheFilesOwnFolderWhenSoSet) {
    // The set-up has also named an output folder; this setting has to win over it.
    Settings::set("outputSameFolder", true);
    conversion->add(dir / "sub" / "film.mkv", test::FakeConversion::withSubtitles({}));
    ResolvedFile mkv = scanned(dir / "sub" / "film.mkv");
    mkv.verdict = Verdict::certain();
    list({mkv, file("clip.mov"), file("kept.mp4")});
    EXPECT_TRUE(addAll());
    EXPECT_EQ(std::get<ConvertRequest>(jobOf("film.mkv").request.mode).outputDir, dir / "sub");
    EXPECT_EQ(jobOf("film.mkv").request.outputDir, dir / "sub");
    EXPECT_EQ(jobOf("clip.mov").request.outputDir, dir.path());
    // A change in place makes no new file, so it has no output folder under this setting either.
    EXPECT_FALSE(jobOf("kept.mp4").request.outputDir);
}

// The user's draft arrives between the asking for details and their answer. The late answer must
// neither replace it in the model nor reach the job.
TEST_F(AddToQueueTest, ADraftStoredAndEditedWhileTheLoadWaitsIsTheOneWritten) {
    const ResolvedFile film = file("film.mp4");
    list({film});
    bool ended = false;
    model->addToQueueNow(model->items(), [&] { ended = true; });
    // Drains the main executor but leaves the workers alone, which stops the adding exactly where
    // its load is held.
    main.drain();
    ASSERT_EQ(workers.held(), 1u) << "the details load";
    FileDraft edited = details(*film.match);
    edited.details.title = "Edited by hand";
    model->setDraft(dir / "film.mp4", edited);
    settle();
    EXPECT_TRUE(ended);
    EXPECT_EQ(model->drafts().at(FileKey(dir / "film.mp4")).details.title, "Edited by hand");
    EXPECT_EQ(jobOf("film.mp4").title, "Edited by hand");
    // The catalogue has no picture for this film, so the expected items have no cover.
    EXPECT_EQ(std::get<WriteRequest::Details>(jobOf("film.mp4").request.mode).atoms,
              TagBuilder::atoms(edited.details, std::nullopt));
}

// One file must not have two waiting jobs. The earlier one stays as it is, and the new one is
// refused with a reason.
TEST_F(AddToQueueTest, AFileWhoseJobAlreadyWaitsStaysInReview) {
    list({file("waits.mp4"), file("new.mp4")});
    Job earlier;
    earlier.id = Uuid::make();
    earlier.request.file = dir / "waits.mp4";
    earlier.title = "earlier";
    model->queue().add({earlier});

    EXPECT_TRUE(addAll());
    EXPECT_EQ(model->queue().jobs().size(), 2u);
    EXPECT_EQ(jobOf("waits.mp4").title, "earlier");
    EXPECT_EQ(reviewNames(), std::vector<std::string>{"waits.mp4"});
    // The queue holds a job for this file, but this adding did not make it, so the file is not
    // counted among those moved out of Review.
    EXPECT_FALSE(model->queuedFiles().contains(FileKey(dir / "waits.mp4")));
    EXPECT_EQ(model->toast(), "Not added: waits.mp4: already waiting in the queue.\n1 added to the queue.");
    EXPECT_EQ(model->notice(), "Not added: waits.mp4: already waiting in the queue. 1 added to the queue.");
}

// A page and an adding want the plan of one file at the same time. One build has to serve both.
TEST_F(AddToQueueTest, APlanBuiltByAnotherCallerIsWaitedFor) {
    conversion->add(dir / "film.mkv", test::FakeConversion::withSubtitles({}));
    list({file("film.mkv")});
    // No artwork to fetch: the adding reaches the plan while the page's build still runs.
    FileDraft draft = details(*model->allFiles()[0].match);
    draft.wide.clear();
    model->setDraft(dir / "film.mkv", draft);
    std::optional<ConvertPlan> pageGot;
    model->plan(dir / "film.mkv", [&](std::optional<ConvertPlan> plan) { pageGot = std::move(plan); });
    // Makes sure the build is under way; otherwise the adding would start its own and the test
    // would prove nothing.
    ASSERT_TRUE(model->loadingPlans().contains(FileKey(dir / "film.mkv")));

    bool ended = false;
    model->addToQueueNow(model->items(), [&] { ended = true; });
    // Takes the adding as far as it can go without the workers. The count of one held task then
    // shows that it waits and has started no second build.
    main.drain();
    EXPECT_FALSE(ended);
    EXPECT_EQ(workers.held(), 1u) << "only the page's build";
    settle();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(pageGot);
    EXPECT_EQ(model->toast(), "Added to Queue");
    EXPECT_TRUE(std::get<ConvertRequest>(jobOf("film.mkv").request.mode).plan);
}

TEST_F(AddToQueueTest, AnAnalysisUnderWayIsWaitedFor) {
    // Two subtitles in one language are what gives the analysis blocks to count, and so a plan
    // that can be told from a quick one.
    conversion->add(dir / "film.mkv",
                    test::FakeConversion::withSubtitles({{"S_TEXT/UTF8", "eng"}, {"S_TEXT/UTF8", "eng"}}));
    list({file("film.mkv")});
    FileDraft draft = details(*model->allFiles()[0].match);
    draft.wide.clear();
    model->setDraft(dir / "film.mkv", draft);
    model->analyse(dir / "film.mkv");
    main.drain();
    ASSERT_EQ(workers.held(), 1u) << "the analysis";

    bool ended = false;
    model->addToQueueNow(model->items(), [&] { ended = true; });
    main.drain();
    EXPECT_FALSE(ended);
    EXPECT_EQ(workers.held(), 1u) << "no plan is built beside the analysis";
    settle();
    EXPECT_TRUE(ended);
    const auto& request = std::get<ConvertRequest>(jobOf("film.mkv").request.mode);
    ASSERT_TRUE(request.plan);
    // A length of 3601 marks the plan left by the analysis. A plan built without waiting would
    // have another.
    EXPECT_EQ(request.plan->duration, 3601.0) << "the analysed plan";
}

TEST_F(AddToQueueTest, DeclinesDuringARunAndDuringAnotherAdding) {
    list({file("a.mp4"), file("b.mp4")});
    // Marks the queue as running without any job, which is enough for an adding to be declined.
    model->queue().setActive(true);
    bool declined = false;
    model->addToQueueNow(model->items(), [&] { declined = true; });
    // The callback comes before the call returns, also when the adding is declined, so a caller
    // waiting for it is not left hanging. No client has been made by then.
    EXPECT_TRUE(declined);
    EXPECT_EQ(clientsMade, 0);
    EXPECT_FALSE(model->adding());
    model->queue().setActive(false);

    bool first = false;
    model->addToQueueNow(model->items(), [&] { first = true; });
    EXPECT_TRUE(model->adding());
    bool second = false;
    model->addToQueueNow(model->items(), [&] { second = true; });
    // The second adding ends at once while the first is still open and goes on undisturbed: two
    // jobs and one client in the end.
    EXPECT_TRUE(second);
    EXPECT_FALSE(first);
    settle();
    EXPECT_TRUE(first);
    EXPECT_EQ(model->queue().jobs().size(), 2u);
    EXPECT_EQ(clientsMade, 1);

    // The button's form returns before anything happens.
    model = makeModel();
    list({file("c.mp4")});
    // This form puts the work off to the main executor. The client count is not reset with the
    // model, so the 1 below still comes from the adding before.
    model->addToQueue(model->items());
    EXPECT_FALSE(model->adding());
    EXPECT_EQ(clientsMade, 1);
    settle();
    EXPECT_EQ(model->queue().jobs().size(), 1u);
}

// ---- Restoring original details

class RestoreOriginalTest : public AddToQueueTest {
protected:
    const Job& onlyJob() {
        EXPECT_EQ(model->queue().jobs().size(), 1u);
        return model->queue().jobs().back();
    }
};

// Three sources for a job: an episode with a draft, a film with a draft, and a file Review does
// not know, which is told by its name alone.
TEST_F(RestoreOriginalTest, TheJobTellsWhatTheDraftSays) {
    // A size of 0 becomes a weight of 1 in the job, the same as for a file the model does not
    // list.
    ResolvedFile episode = file("Episode.m4v", 0, 4);
    ResolvedFile film = file("Heat.m4v", 700);
    list({episode, film});
    model->setDraft(episode.file.url, details(*episode.match));
    FileDraft heat = details(*film.match);
    heat.details.title = "Heat";
    // A season on a film is unusual, but the job must repeat the draft as it stands, so the 2 is
    // expected below.
    heat.details.season = 2;
    model->setDraft(film.file.url, heat);

    struct Case {
        fs::path file;
        std::string title;
        std::optional<std::string> show;
        std::optional<int> season;
        std::optional<int> episode;
        bool isMovie;
        uint64_t size;
    };
    const std::vector<Case> cases = {
        {episode.file.url, "Show 77", "Harbour Lights", 1, 4, false, 1},
        {film.file.url, "Heat", std::nullopt, 2, std::nullopt, true, 700},
        {dir / "elsewhere" / "Not Listed.mp4", "Not Listed", std::nullopt, std::nullopt, std::nullopt, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Builds the job and returns it; adding it to the queue and changing the tab are left to
        // the caller.
        const Job job = model->restoreOriginalJob(c.file);
        EXPECT_EQ(job.label, "Restore original details · " + c.file.filename().string());
        EXPECT_EQ(job.title, c.title);
        EXPECT_EQ(job.show, c.show);
        EXPECT_EQ(job.season, c.season);
        EXPECT_EQ(job.episode, c.episode);
        EXPECT_EQ(job.isMovie, c.isMovie);
        EXPECT_EQ(job.size, c.size);
        EXPECT_EQ(job.how, "In place");
        // A restore job is an ordinary job whose request says so. It names no folder, as it works
        // on the file itself.
        EXPECT_TRUE(job.isRestore());
        EXPECT_EQ(job.request.file, c.file);
        EXPECT_FALSE(job.request.fixLayout);
        EXPECT_FALSE(job.request.outputDir);
        EXPECT_FALSE(job.posterPath);
        EXPECT_FALSE(job.year);
        EXPECT_EQ(job.summary, "");
        EXPECT_EQ(job.state, Job::State::waiting);
    }
    EXPECT_TRUE(model->queue().jobs().empty()) << "the builder adds nothing";
    EXPECT_EQ(model->tab(), AppModel::Tab::review);
}

// Three states of the queue: running, where the request is ignored; holding jobs, where the
// restore joins them without starting anything; and empty, where it starts at once.
TEST_F(RestoreOriginalTest, QueuesAndStartsOnlyWhenNothingWaits) {
    // With the queue running: nothing, not even the tab.
    model->queue().setActive(true);
    model->restoreOriginal(dir / "a.mp4");
    EXPECT_TRUE(model->queue().jobs().empty());
    EXPECT_EQ(model->tab(), AppModel::Tab::review);
    model->queue().setActive(false);

    // Two jobs waiting: added, not started.
    list({file("w1.mp4"), file("w2.mp4")});
    EXPECT_TRUE(addAll());
    // The two jobs before it are the user's to start, and starting the queue for the restore would
    // run them as well.
    model->restoreOriginal(dir / "a.mp4");
    EXPECT_EQ(model->queue().jobs().size(), 3u);
    EXPECT_FALSE(model->queue().active());
    EXPECT_EQ(model->tab(), AppModel::Tab::queue);

    // None waiting: started at once.
    model = makeModel();
    model->restoreOriginal(dir / "a.mp4");
    EXPECT_TRUE(onlyJob().isRestore());
    EXPECT_TRUE(model->queue().active());
    EXPECT_EQ(model->tab(), AppModel::Tab::queue);
    // Before this the queue is active with its job still held by the workers; settling runs the
    // job to its end and the queue stops.
    settle();
    EXPECT_FALSE(model->queue().active());
}

TEST_F(RestoreOriginalTest, ABatchFileAlreadyWaitingGetsNoSecondJob) {
    const fs::path path = dir / "waits.mp4";
    test::writeFile(path, "mp4");
    // The file and its restore point both exist on disk, so the job already waiting is the one
    // thing that can keep the batch from adding another.
    fs::create_directories(RestorePoints::folder(path));
    test::writeFile(RestorePoints::folder(path) / "ilst.bin", "items");
    // Puts the first job in directly, without starting the queue as a restore by hand would.
    model->queue().add({model->restoreOriginalJob(path)});
    HistoryEntry entry;
    entry.id = Uuid::make();
    entry.path = path.string();
    entry.result = "done";
    model->restoreBatch({entry});
    EXPECT_EQ(model->queue().jobs().size(), 1u);
    // The tab changes even though no job was added, so the user sees the one that waits.
    EXPECT_EQ(model->tab(), AppModel::Tab::queue);
    EXPECT_FALSE(model->queue().active()) << "a job waited before";
}

// Two refusals never run together: each is a sentence of its own.
TEST(AddToQueueRefusals, EachRefusalIsASentenceOfItsOwn) {
    // The refusals as they are collected, and the lines they must turn into.
    struct Case {
        std::vector<std::string> refusals;
        std::vector<std::string> lines;
    };
    // Nothing gives no lines, and a single refusal carries its heading on the same line. From two
    // on, a line with the count comes first: three refusals give four lines. A full stop is added
    // where a sentence has no ending, so "why?" and "converted." stay as they are and "gone"
    // becomes "gone."
    const Case cases[] = {
        {{}, {}},
        {{"a.mkv: this file can't be read"}, {"Not added: a.mkv: this file can't be read."}},
        {{"a.mkv: MPEG-2 video: not an Apple TV format, and Corvel never re-encodes video",
          "b.mp4: already waiting in the queue"},
         {"2 files not added:", "a.mkv: MPEG-2 video: not an Apple TV format, and Corvel never re-encodes video.",
          "b.mp4: already waiting in the queue."}},
        {{"c.mkv: it can't be converted.", "d.mkv: why?", "e.mkv: gone"},
         {"3 files not added:", "c.mkv: it can't be converted.", "d.mkv: why?", "e.mkv: gone."}},
    };
    for (const Case& c : cases) EXPECT_EQ(AppModel::refusalLines(c.refusals), c.lines);
}

}  // namespace
}  // namespace corvel
