// Details drafts loaded four at a time, the season's shared artwork, the draft and track bindings,
// and the in-place track lists read once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/model_catalogue_fixture.h"
#include "foundation/iso_time.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::option;
using test::scanned;
using Shape = ArtworkOption::Shape;

class DraftsTest : public test::ModelCatalogueTest {
protected:
    // Episodes 1 … n of season 1 of show 100, as one item.
    LibraryItem season(int n) {
        LibraryItem item;
        item.id = "tv100|s1";
        item.kind = MediaKind::tv;
        for (int e = 1; e <= n; ++e) item.files.push_back(scanned(dir / fmt::format("e{:02}.mkv", e), 100, 1, e));
        return item;
    }
    static fs::path url(const LibraryItem& item, size_t index) { return item.files.at(index).file.url; }

    bool hasDraft(const fs::path& file) const { return model->drafts().contains(FileKey(file)); }
    bool isLoading(const fs::path& file) const { return model->loadingDrafts().contains(FileKey(file)); }
    FileDraft draft(const fs::path& file) const { return model->drafts().at(FileKey(file)); }

    int ended = 0;
    Completion<> countEnd() {
        return [this] { ++ended; };
    }
};

TEST_F(DraftsTest, TenEpisodesLoadFourAtATimeEachFreedPlaceTakenByTheNext) {
    const LibraryItem item = season(10);
    model->loadDrafts(item, {}, countEnd());
    EXPECT_EQ(model->loadingDrafts().size(), 10u);
    EXPECT_EQ(workers.held(), 4u);

    // The third load ends first: its draft is stored, it leaves loading, and the fifth file starts.
    workers.release(2);
    main.drain();
    EXPECT_TRUE(hasDraft(url(item, 2)));
    EXPECT_FALSE(isLoading(url(item, 2)));
    EXPECT_EQ(workers.held(), 4u);
    EXPECT_EQ(model->loadingDrafts().size(), 9u);
    // Released in turn, the held loads are e01, e02, e04 and then e05: files start in item order.
    workers.release(3);
    EXPECT_EQ(loaded, (std::vector<std::string>{"e03.mkv", "e05.mkv"}));

    while (workers.held() > 0) {
        ASSERT_LE(workers.held(), 4u);
        EXPECT_EQ(ended, 0);
        workers.release(0);
        main.drain();
    }
    EXPECT_EQ(model->drafts().size(), 10u);
    EXPECT_TRUE(model->loadingDrafts().empty());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(draft(url(item, 6)).seasonKey, "100-S1");
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_FALSE(clients[0].refresh);
}

TEST_F(DraftsTest, RealThreadsNeverRunMoreThanFourLoadsAndStoreDraftsAsTheyFinish) {
    ThreadWorkers threads(main);
    model = makeModel(threads);
    const LibraryItem item = season(10);
    std::vector<std::string> storedOrder;
    auto watching = model->observe([&](AppModelField field) {
        if (field != AppModelField::drafts) return;
        for (const auto& [key, d] : model->drafts()) {
            const std::string name = key.path().filename().string();
            if (std::find(storedOrder.begin(), storedOrder.end(), name) == storedOrder.end())
                storedOrder.push_back(name);
        }
    });
    // The first three loads wait until the test lets them go; every later one ends at once, each
    // freeing its place for the next file while the three still hold theirs.
    std::promise<void> letGo;
    std::shared_future<void> gate = letGo.get_future().share();
    loader = [gate](const Match& match, const ScannedFile&) -> std::optional<FileDraft> {
        if (*match.episode <= 3) gate.wait();
        return test::draftOf(match);
    };
    model->loadDrafts(item, {}, countEnd());
    const auto stored = [&](size_t count) {
        return test::eventually(
            [&] {
                main.drain();
                return model->drafts().size() == count;
            },
            10s);
    };
    const bool laterOnesStored = stored(7);
    letGo.set_value();  // before any assertion can leave the test with threads waiting
    ASSERT_TRUE(laterOnesStored);
    EXPECT_EQ(storedOrder,
              (std::vector<std::string>{"e04.mkv", "e05.mkv", "e06.mkv", "e07.mkv", "e08.mkv", "e09.mkv", "e10.mkv"}));
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(model->loadingDrafts().size(), 3u);

    ASSERT_TRUE(test::eventually(
        [&] {
            main.drain();
            return ended == 1;
        },
        10s));
    EXPECT_EQ(maxRunning.load(), 4);
    EXPECT_EQ(model->drafts().size(), 10u);
    EXPECT_TRUE(model->loadingDrafts().empty());
    EXPECT_EQ(storedOrder.size(), 10u);
    EXPECT_TRUE(threads.waitIdle(10s));
}

TEST_F(DraftsTest, WhichFilesAreLoadedAndWhatIsStored) {
    LibraryItem item = season(3);
    item.files.push_back(scanned(dir / "unmatched.mkv", 100, 1, 4, false));
    const fs::path stored = url(item, 1);
    const fs::path givesNone = url(item, 2);
    loader = [&](const Match& match, const ScannedFile& file) -> std::optional<FileDraft> {
        if (file.url == givesNone) return std::nullopt;
        return test::draftOf(match);
    };

    model->loadDrafts(item, {}, countEnd());
    // A file without a match is never marked.
    EXPECT_FALSE(isLoading(url(item, 3)));
    EXPECT_EQ(model->loadingDrafts().size(), 3u);
    // A second quick call finds every file loading: it loads nothing and ends at once.
    model->loadDrafts(item, {}, countEnd());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(workers.held(), 3u);

    // A draft stored meanwhile (as adding to the queue does) stays; the loaded one is dropped.
    FileDraft mine;
    mine.details.title = "Typed meanwhile";
    model->setDraft(stored, mine);
    settle();
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(draft(stored).details.title, "Typed meanwhile");
    EXPECT_TRUE(hasDraft(url(item, 0)));
    // A load giving none leaves the file without a draft and out of loading, so a later call tries it again.
    EXPECT_FALSE(hasDraft(givesNone));
    EXPECT_TRUE(model->loadingDrafts().empty());
    model->loadDrafts(item, {}, countEnd());
    EXPECT_EQ(model->loadingDrafts(), AppModel::FileSet{FileKey(givesNone)});
    settle();
    EXPECT_EQ(ended, 3);
}

// A call made after another was given up takes up its loads: the one not started at once, the one
// under way once it has ended, since its requests may have been cut short.
TEST_F(DraftsTest, ACallTakesUpTheLoadsOfACallGivenUp) {
    const LibraryItem item = season(6);
    CancelToken first;
    model->loadDrafts(item, first, countEnd());
    ASSERT_EQ(workers.held(), 4u);
    first.cancel();
    int secondEnded = 0;
    model->loadDrafts(item, {}, [&] { ++secondEnded; });
    main.drain();
    // Still four at once: e05 and e06 wait for the places of the loads given up.
    EXPECT_EQ(workers.held(), 4u);
    EXPECT_EQ(model->loadingDrafts().size(), 6u);
    settle();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(secondEnded, 1);
    EXPECT_EQ(model->drafts().size(), 6u);
    // e01 to e04 twice, the first time for the call given up; e05 and e06 once.
    EXPECT_EQ(loaded.size(), 10u);
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "e05.mkv"), 1);
}

// The file was re-matched while the details of its old match loaded: those are dropped, and the
// details of its new match are loaded in their place.
TEST_F(DraftsTest, ALoadForAMatchTheFileNoLongerHasIsMadeAgainForItsNewMatch) {
    const LibraryItem item = season(1);
    model->setItems({item});
    model->loadDrafts(item, {}, countEnd());
    model->changeItems([](std::vector<LibraryItem>& items) { items[0].files[0].match->title = "Another Show"; });
    settle();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(draft(url(item, 0)).details.title, "Another Show");
}

// An answer that came whole before its caller gave the load up is kept, not thrown away to be asked
// for again; one that came after may have been cut short, and is not.
TEST_F(DraftsTest, AnAnswerThatCameWholeBeforeItsLoadWasGivenUpIsKept) {
    const LibraryItem item = season(2);
    model->setItems({item});
    CancelToken cancel;
    model->loadDrafts(model->items().front(), cancel, countEnd());
    ASSERT_EQ(workers.held(), 2u);
    workers.release(0);  // e01's answer comes whole, before the giving up reaches the model
    cancel.cancel();
    settle();
    EXPECT_TRUE(hasDraft(url(item, 0)));
    EXPECT_FALSE(hasDraft(url(item, 1)));
    EXPECT_EQ(ended, 1);
    model->loadDrafts(model->items().front(), {}, countEnd());
    settle();
    EXPECT_EQ(loaded, (std::vector<std::string>{"e01.mkv", "e02.mkv", "e02.mkv"}));
}

TEST_F(DraftsTest, AFileTakenOutOfReviewWhileItsDetailsLoadGetsNoDraft) {
    const LibraryItem item = season(6);
    model->setItems({item});
    model->loadDrafts(item, {}, countEnd());
    model->removeFromReview({url(item, 0), url(item, 5)});
    // The one under way stays loading until it ends, so that no second load of it starts meanwhile;
    // the one not started stops at once.
    EXPECT_TRUE(isLoading(url(item, 0)));
    EXPECT_FALSE(isLoading(url(item, 5)));
    settle();
    EXPECT_FALSE(hasDraft(url(item, 0)));
    EXPECT_FALSE(hasDraft(url(item, 5)));
    EXPECT_EQ(model->drafts().size(), 4u);
    EXPECT_EQ(loaded.size(), 5u);
    EXPECT_TRUE(model->loadingDrafts().empty());
    EXPECT_EQ(ended, 1);
}

TEST_F(DraftsTest, AFileWhoseDetailsCantBeHadNeedsALookWithWhy) {
    // Three sure episodes, the third confirmed too; the loads of the last two bring nothing.
    LibraryItem item = season(3);
    for (ResolvedFile& file : item.files) file.verdict = Verdict::certain();
    model->setItems({item});
    model->confirm(url(item, 2));
    loader = [&](const Match& match, const ScannedFile& file) -> std::optional<FileDraft> {
        if (file.url != url(item, 0)) return std::nullopt;
        return test::draftOf(match);
    };
    model->loadDrafts(model->items().front(), {}, countEnd());
    settle();
    EXPECT_EQ(ended, 1);
    ASSERT_EQ(model->items().size(), 1u);
    const std::vector<ResolvedFile>& files = model->items().front().files;
    EXPECT_TRUE(files[0].verdict.isCertain());
    for (size_t at : {1, 2}) {
        EXPECT_FALSE(files[at].verdict.isCertain()) << at;
        EXPECT_EQ(files[at].verdict.reasons(), std::vector<std::string>{unloaded}) << at;
        EXPECT_FALSE(model->isConfirmed(files[at])) << at;
    }
    EXPECT_EQ(model->readyCount(), 1);

    // A load given up brings no verdict: its failure may be only the giving up.
    model->setItems({item});
    model->confirm(url(item, 2));
    CancelToken cancel;
    model->loadDrafts(model->items().front(), cancel, countEnd());
    cancel.cancel();
    settle();
    EXPECT_TRUE(model->items().front().files[1].verdict.isCertain());
    EXPECT_TRUE(model->isConfirmed(model->items().front().files[2]));
}

// Once TMDB answers a load with 429 or a server failure it is left alone for the back-off, or the
// longer wait it asked for. The loads asked meanwhile wait, still loading, and go once it is over,
// when it ends within the first step of the back-off; else they end at once, saying why.
TEST_F(DraftsTest, AfterTMDBSaysBusyOrFailsItIsLeftAloneForItsBackOff) {
    struct Case {
        const char* what;
        TMDBError answer;
        std::chrono::seconds backOff;
        bool waited;
    };
    const std::vector<Case> cases = {
        {"a server failure", TMDBError::http(500), 15s, true},
        {"too busy", TMDBError::http(429), 60s, true},
        {"a longer wait asked for", TMDBError::http(503, 120s), 120s, false},
        {"a wait longer than any back-off", TMDBError::http(503, 999'999'999s), Politeness::longestBackOff, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        loaded.clear();
        unloadedCause = std::make_exception_ptr(c.answer);
        loader = [](const Match&, const ScannedFile&) -> std::optional<FileDraft> { return std::nullopt; };
        const LibraryItem item = season(6);
        model->setItems({item});
        model->loadDrafts(model->items().front(), {}, countEnd());
        // The three under way when the first fails end as they come; the two not started wait, or
        // are refused at once.
        settle();
        EXPECT_EQ(loaded.size(), 4u);
        EXPECT_EQ(model->loadingDrafts().size(), c.waited ? 2u : 0u);
        const Clock::TimePoint until = clock.now() + c.backOff;
        for (size_t at : {4, 5}) {
            const fs::path file = url(item, at);
            if (c.waited) {
                EXPECT_EQ(model->detailsWaitUntil(file), until);
            } else {
                EXPECT_EQ(model->detailsWaitUntil(file), std::nullopt);
                EXPECT_EQ(model->items().front().files[at].verdict.reasons(),
                          std::vector<std::string>{"TMDB asked Corvel to wait until " + IsoTime::timeOfDay(until) +
                                                   ", so its details couldn't be loaded"});
            }
        }
        EXPECT_EQ(model->fileWork().draftsWaitUntil(), c.waited ? std::optional(until) : std::nullopt);
        loader = nullptr;
        clock.advance(c.backOff - 1s);
        settle();
        EXPECT_EQ(loaded.size(), 4u);
        clock.advance(1s);
        settle();
        EXPECT_EQ(loaded.size(), c.waited ? 6u : 4u);
        EXPECT_TRUE(model->loadingDrafts().empty());
        EXPECT_EQ(model->fileWork().draftsWaitUntil(), std::nullopt);
        EXPECT_EQ(model->drafts().size(), c.waited ? 2u : 0u);
    }
    EXPECT_EQ(ended, static_cast<int>(cases.size()));
}

TEST_F(DraftsTest, WithoutATokenNothingIsMarkedOrLoaded) {
    hasToken = false;
    auto watching = watch();
    model->loadDrafts(season(3), {}, countEnd());
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(workers.held(), 0u);
}

TEST_F(DraftsTest, CancellingStopsWaitingFilesAtOnceAndKeepsNothingLoadedAfterwards) {
    const LibraryItem item = season(6);
    CancelToken cancel;
    model->loadDrafts(item, cancel, countEnd());
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_FALSE(clients[0].setup.isCancelled());
    workers.release(0);  // e01 ends before the cancellation
    main.drain();
    EXPECT_TRUE(hasDraft(url(item, 0)));
    ASSERT_EQ(workers.held(), 4u);  // e02 to e05

    cancel.cancel();
    // The client's requests see the cancellation.
    EXPECT_TRUE(clients[0].setup.isCancelled());
    main.drain();
    // e06 never started and is no longer loading; the four under way still are.
    EXPECT_FALSE(isLoading(url(item, 5)));
    EXPECT_EQ(model->loadingDrafts().size(), 4u);
    EXPECT_EQ(ended, 0);

    for (size_t left = 4; left > 0; --left) {
        workers.release(0);
        main.drain();
        EXPECT_EQ(model->loadingDrafts().size(), left - 1);
        EXPECT_EQ(ended, left == 1 ? 1 : 0);
    }
    EXPECT_EQ(workers.held(), 0u);
    EXPECT_EQ(model->drafts().size(), 1u);
    EXPECT_EQ(loaded.size(), 5u);
}

TEST_F(DraftsTest, ASeasonSharesItsArtworkUntilSharingIsSwitchedOff) {
    LibraryItem item = season(3);
    item.files.push_back(scanned(dir / "other-season.mkv", 100, 2, 1));
    item.files.push_back(scanned(dir / "film.mkv"));
    LibraryItem later;
    later.files.push_back(scanned(dir / "e09.mkv", 100, 1, 9));
    model->loadDrafts(item);
    settle();
    const fs::path e1 = url(item, 0), e2 = url(item, 1), e3 = url(item, 2);
    const fs::path s2 = url(item, 3), film = url(item, 4);
    const auto wide = option(Shape::wide, "/wide.jpg");

    // A wide pick reaches the loaded episodes of its season and not another season's or a film.
    model->pickArtwork(wide, e1);
    for (const auto& file : {e1, e2, e3}) EXPECT_EQ(draft(file).chosenWide, wide) << file;
    EXPECT_FALSE(draft(s2).chosenWide);
    EXPECT_FALSE(draft(film).chosenWide);
    EXPECT_EQ(model->seasonPick(), (std::map<std::string, ArtworkOption>{{"100-S1|wide", wide}}));
    // A film's pick stays with the film.
    model->pickArtwork(option(Shape::tall, "/film.jpg"), film);
    EXPECT_EQ(model->seasonPick().size(), 1u);
    // An episode loaded later takes the season's pick.
    model->loadDrafts(later);
    settle();
    EXPECT_EQ(draft(later.files[0].file.url).chosenWide, wide);

    // A still picture stays with its file and out of the season's picks.
    const auto still = option(Shape::wide, "/still.jpg", true);
    model->pickArtwork(still, e2);
    EXPECT_EQ(draft(e2).chosenWide, still);
    EXPECT_EQ(draft(e1).chosenWide, wide);
    EXPECT_EQ(model->seasonPick().at("100-S1|wide"), wide);

    // Switching off removes both of its season's entries and no other season's; drafts keep theirs.
    const auto tall = option(Shape::tall, "/tall.jpg");
    const auto otherTall = option(Shape::tall, "/s2.jpg");
    model->pickArtwork(tall, e1);
    model->pickArtwork(otherTall, s2);
    model->setShareSeason(false, "100-S1", e1);
    EXPECT_EQ(model->seasonPick(), (std::map<std::string, ArtworkOption>{{"100-S2|tall", otherTall}}));
    EXPECT_EQ(model->seasonsApart(), std::set<std::string>{"100-S1"});
    EXPECT_EQ(draft(e3).chosenTall, tall);
    // Later picks stay with their file.
    const auto tall2 = option(Shape::tall, "/tall2.jpg");
    model->pickArtwork(tall2, e3);
    EXPECT_EQ(draft(e3).chosenTall, tall2);
    EXPECT_EQ(draft(e1).chosenTall, tall);
    EXPECT_EQ(model->seasonPick().size(), 1u);

    // Sharing on again spreads the file's present choices; e2's still stays with e2 alone.
    model->setShareSeason(true, "100-S1", e2);
    EXPECT_TRUE(model->seasonsApart().empty());
    for (const auto& file : {e1, e3}) {
        EXPECT_EQ(draft(file).chosenTall, tall) << file;
        EXPECT_EQ(draft(file).chosenWide, wide) << file;
    }
    EXPECT_EQ(model->seasonPick().at("100-S1|tall"), tall);
    EXPECT_FALSE(model->seasonPick().contains("100-S1|wide"));
    EXPECT_FALSE(draft(film).chosenWide);
    EXPECT_EQ(draft(film).chosenTall, option(Shape::tall, "/film.jpg"));
}

TEST_F(DraftsTest, TheDraftBindingOutlivesItsDraft) {
    const LibraryItem item = season(1);
    model->setItems(Matcher::group(item.files));
    const fs::path file = url(item, 0);
    EXPECT_FALSE(model->binding(file));
    model->loadDrafts(item);
    settle();
    auto binding = model->binding(file);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->get().details.title, "Show 100");
    FileDraft edited = binding->get();
    edited.details.title = "Edited";
    binding->set(edited);
    EXPECT_EQ(draft(file).details.title, "Edited");

    // Removed from Review: the held binding reads the empty draft; writing stores a draft again.
    model->removeFromReview({file});
    EXPECT_FALSE(hasDraft(file));
    EXPECT_EQ(binding->get(), FileDraft{});
    EXPECT_EQ(binding->get().details.kind, MediaKind::movie);
    binding->set(edited);
    EXPECT_EQ(draft(file).details.title, "Edited");
}

TEST_F(DraftsTest, InPlaceTracksAreReadOnceAndAnUnreadableFileKeepsAnEmptyList) {
    const fs::path file = dir / "not-an-mp4.mp4";
    test::writeFile(file, "this is not an MP4 file");
    EXPECT_FALSE(model->inPlaceBinding(file));

    std::vector<std::optional<std::vector<InPlaceTrack>>> answers;
    auto keep = [&](std::vector<InPlaceTrack> tracks) { answers.emplace_back(std::move(tracks)); };
    model->inPlaceTracks(file, keep);
    settle();
    model->inPlaceTracks(file, keep);
    EXPECT_EQ(trackReads.load(), 1);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::vector<InPlaceTrack>{});
    EXPECT_EQ(answers[1], std::vector<InPlaceTrack>{});
    EXPECT_TRUE(model->inPlaceTracks().contains(FileKey(file)));
    EXPECT_TRUE(model->tracksUnreadable(file));

    // Two calls before the first has stored both read.
    const fs::path mp4 = test::scopedCopy("film.mp4", dir.path());
    model->inPlaceTracks(mp4, keep);
    model->inPlaceTracks(mp4, keep);
    settle();
    EXPECT_EQ(trackReads.load(), 3);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_FALSE(answers[3]->empty());
    EXPECT_FALSE(model->tracksUnreadable(mp4));

    auto binding = model->inPlaceBinding(mp4);
    ASSERT_TRUE(binding);
    auto tracks = binding->get();
    tracks[0].keep = false;
    binding->set(tracks);
    EXPECT_FALSE(model->inPlaceTracks().at(FileKey(mp4))[0].keep);
    model->removeFromReview({mp4});
    EXPECT_TRUE(binding->get().empty());
}

}  // namespace
}  // namespace corvel
