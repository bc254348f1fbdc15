// Re-matching files from TMDB and the other catalogues, tagging by hand and refreshing an item from
// the sources, against the in-memory catalogues.
#include <gtest/gtest.h>

#include <chrono>

#include "app/model_catalogue_fixture.h"
#include "sources/source_cache.h"
#include "sources/stable_hash.h"
#include "sources/tmdb_client.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::scanned;
using Reasons = std::vector<std::string>;

// General toast, expected for a missing token, a dropped connection and an episode or film that
// isn't found alike.
const std::string unreachable = "Couldn't reach the database.";
// Stands as the single reason of the verdict after tagging by hand, whatever the verdict was
// before.
const std::string byHandReason = "Tagged by hand: TMDB has no such episode, so these details can't be checked";

// Compares field by field with EXPECT, so one run reports each differing field by name. A field
// added to Match goes unchecked by the table of operations until it is added here too.
void expectMatch(const Match& actual, const Match& expected) {
    EXPECT_EQ(actual.tmdbID, expected.tmdbID);
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.year, expected.year);
    EXPECT_EQ(actual.season, expected.season);
    EXPECT_EQ(actual.episode, expected.episode);
    EXPECT_EQ(actual.episodeEnd, expected.episodeEnd);
    EXPECT_EQ(actual.episodeTitle, expected.episodeTitle);
    EXPECT_EQ(actual.runtimeMinutes, expected.runtimeMinutes);
    EXPECT_EQ(actual.posterPath, expected.posterPath);
    EXPECT_EQ(actual.cut, expected.cut);
    EXPECT_EQ(actual.manual, expected.manual);
}

// Leaves the other fields at their defaults. An expected match built here therefore has no cut and
// no last episode, which is how the tests notice either one surviving from an old match.
Match matchOf(int64_t id, MediaKind kind, std::string title, std::optional<int64_t> year) {
    Match m;
    m.tmdbID = id;
    m.kind = kind;
    m.title = std::move(title);
    m.year = year;
    return m;
}

// The poster is whatever the match is expected to hold: a TMDB path such as "/season2.jpg", or a
// whole URL for another catalogue.
Match episodeMatch(int64_t id, std::string show, std::optional<int64_t> year, int64_t season, int64_t episode,
                   std::string title, std::optional<int64_t> minutes, std::optional<std::string> poster) {
    Match m = matchOf(id, MediaKind::tv, std::move(show), year);
    m.season = season;
    m.episode = episode;
    m.episodeTitle = std::move(title);
    m.runtimeMinutes = minutes;
    m.posterPath = std::move(poster);
    return m;
}

// Tests put files into Review with list(), run one operation on the model, call settle() so that
// its background work is applied, then read the outcome back with listed(). The catalogue seeded
// here has show 100, with seasons 2 and 3, and film 7; other numbers stand for things TMDB can't
// find.
class RematchTest : public test::ModelCatalogueTest {
protected:
    void SetUp() override {
        ModelCatalogueTest::SetUp();
        // This limit is static and outlives a test. Starting from the earliest time lets a test
        // compare with min() to show that no refresh moved it.
        SourceCache::setNotBefore(SourceCache::TimePoint::min());
        TMDBShow show;
        show.id = 100;
        show.name = "Harbour Lights";
        show.first_air_date = "2005-03-01";
        show.poster_path = "/show.jpg";
        tmdb->shows[100] = show;
        TMDBSeason two;
        two.season_number = 2;
        two.poster_path = "/season2.jpg";
        // The first entry of a number is the one taken.
        two.episodes = {test::episode(4, "Fourth", 43), test::episode(5, "Fifth", 44), test::episode(5, "Again", 9)};
        tmdb->seasonAnswers[{100, 2}] = two;
        // Season 3 is given no poster, unlike season 2, so that a match in it has to fall back to
        // "/show.jpg".
        TMDBSeason three;
        three.season_number = 3;
        three.episodes = {test::episode(1, "Opener", 50)};
        tmdb->seasonAnswers[{100, 3}] = three;
        TMDBMovie heat = test::film(7, "Heat", "2005-06-01", 170);
        heat.poster_path = "/heat.jpg";
        tmdb->movies[7] = heat;
    }
    // A refresh moves the limit, so it is put back for whichever test runs next in the process.
    void TearDown() override { SourceCache::setNotBefore(SourceCache::TimePoint::min()); }

    // Replaces what Review holds, so a loop can call it again to start each case afresh. Grouping
    // derives the item ids from the matches: files of show 100, season 2, end up in "tv100|s2".
    void list(const std::vector<ResolvedFile>& files) { model->setItems(Matcher::group(files)); }
    // Returns a copy, so it has to be called again after each change to the model.
    ResolvedFile listed(const fs::path& file) const {
        for (const ResolvedFile& f : model->allFiles())
            if (FileKey(f.file.url) == FileKey(file)) return f;
        // A fatal ASSERT needs a function returning void. This one records the failure and hands
        // back a default file instead.
        ADD_FAILURE() << file << " is not in Review";
        return {};
    }
    // Looks in the set of confirmed files, while the model's own isConfirmed takes the whole file.
    // Tagging by hand is checked against both.
    bool isConfirmed(const fs::path& file) const { return model->confirmed().contains(FileKey(file)); }
};

// A reading that exists is corrected in place, and one that is missing is built from the match.
// Each field of the old reading differs from what the catalogue holds, so the comparison shows
// which were kept and which were replaced.
TEST_F(RematchTest, TheReadingFollowsTheNewMatch) {
    Guess old;
    old.kind = MediaKind::tv;
    old.title = "harbour lights";
    old.year = 1999;
    old.season = 1;
    old.episode = 3;
    old.episodeTitle = "Old title";
    old.source = Guess::Source::ai;
    old.conflict = "the year was made up";
    old.compact = true;
    old.movieTitle = "Harbour Lights 103";
    old.movieYear = 1998;

    Guess keptEpisode = old;  // the year 1999 stays against a show of 2005
    keptEpisode.kind = MediaKind::tv;
    keptEpisode.title = "Harbour Lights";
    // S01E03 becomes S02E05 and the compact flag is cleared. "Old title", the source, the conflict
    // and the film fields stay as they were.
    keptEpisode.season = 2;
    keptEpisode.episode = 5;
    keptEpisode.compact = false;
    Guess keptFilm = old;  // S01E03 and compact stay; the year becomes the film's
    keptFilm.kind = MediaKind::movie;
    keptFilm.title = "Heat";
    keptFilm.year = 2005;
    // Without an old reading the details come from the catalogue: 2005 from the first air date of
    // the show, "Fifth" from the season's list.
    Guess newEpisode;
    newEpisode.kind = MediaKind::tv;
    newEpisode.title = "Harbour Lights";
    newEpisode.year = 2005;
    newEpisode.season = 2;
    newEpisode.episode = 5;
    newEpisode.episodeTitle = "Fifth";
    Guess newFilm;
    newFilm.title = "Heat";
    newFilm.year = 2005;

    struct Case {
        const char* name;
        std::optional<Guess> before;
        bool toEpisode;
        Guess after;
    };
    const Case cases[] = {
        {"guess, episode", old, true, keptEpisode},
        {"guess, film", old, false, keptFilm},
        {"no guess, episode", std::nullopt, true, newEpisode},
        {"no guess, film", std::nullopt, false, newFilm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is named after the case, so each case works on a path of its own.
        ResolvedFile f = scanned(dir / fmt::format("{}.mkv", c.name));
        f.guess = c.before;
        list({f});
        // The number of arguments picks the operation: a show id with season and episode
        // re-matches to an episode, a lone id to a film.
        if (c.toEpisode)
            model->rematch(f.file.url, 100, 2, 5);
        else
            model->rematch(f.file.url, 7);
        settle();
        EXPECT_EQ(listed(f.file.url).guess, c.after);
    }
}

// Runs each way of giving a file a new match from the same starting state and compares the whole
// result, including the details that non-TMDB matches carry in the manual field.
TEST_F(RematchTest, EachOperationMakesTheMatchOfItsKind) {
    auto apple = std::make_shared<test::FakeExternal>(SourceID::appleTV);
    ExtShowInfo info;
    info.overview = "Lights along the harbour.";
    info.genre = "Drama";
    info.rating = "TV-14";
    info.date = "2001-09-01";
    info.cast = {"Ann Lee", "Bo Chan"};
    info.wide = {"https://img.example/w/1920x1080.jpg"};
    info.tall = {"https://img.example/t/1000x1500.jpg"};
    // Pictures are kept by season number. The episode used is in season 2, so the address for
    // season 3 must not turn up in the result.
    info.seasonTall = {{2, {"https://img.example/s2/1200x1800bb.jpg"}}, {3, {"https://img.example/s3/1x1.jpg"}}};
    apple->info = info;
    ExtShow show;
    show.source = SourceID::appleTV;
    show.id = "umc.show.1";
    show.title = "Harbour";
    show.year = 2001;
    show.poster = "https://img.example/p/600x900.jpg";
    ExtEpisode episode;
    episode.season = 2;
    episode.number = 5;
    episode.title = "Fifth";
    episode.minutes = 44;  // no overview or date of its own

    // The full record replaces the film as picked, under the same catalogue and id.
    auto itunes = std::make_shared<test::FakeExternal>(SourceID::itunes);
    // Has just a source, an id and a title, so any year, poster or cast in the result must have
    // come from the full record.
    ExtMovie picked;
    picked.source = SourceID::itunes;
    picked.id = "1";
    picked.title = "Heat (picked)";
    ExtMovie full;
    full.source = SourceID::itunes;
    full.id = "1";
    full.title = "Heat";
    full.year = 1995;
    full.overview = "A heist.";
    full.minutes = 170;
    full.poster = "https://img.example/heat/600x900.jpg";
    full.tall = {"https://img.example/heat-tall/1000x1500.jpg"};
    full.wide = {"https://img.example/heat-wide/1920x1080.jpg"};
    full.cast = {"Al"};
    full.directors = {"Mike"};
    full.genre = "Crime";
    full.rating = "R";
    full.date = "1995-12-15";
    itunes->details["1"] = full;

    // The season's own poster wins over the show's "/show.jpg".
    const Match tmdbEpisode = episodeMatch(100, "Harbour Lights", 2005, 2, 5, "Fifth", 44, "/season2.jpg");
    const Match noSeasonPoster = episodeMatch(100, "Harbour Lights", 2005, 3, 1, "Opener", 50, "/show.jpg");
    Match tmdbFilm = matchOf(7, MediaKind::movie, "Heat", 2005);
    tmdbFilm.runtimeMinutes = 170;
    tmdbFilm.posterPath = "/heat.jpg";

    // The poster comes from the season's tall picture, with the size in its address changed from
    // 1200x1800bb to 300x450bb. The show's own poster is passed over, and the "bb" ending is kept.
    Match catalogueEpisode =
        episodeMatch(show.pseudoID(), "Harbour", 2001, 2, 5, "Fifth", 44, "https://img.example/s2/300x450bb.jpg");
    ManualDetails episodeDetails;
    episodeDetails.title = "Fifth";
    // The episode brings no overview or date, so the show's overview and its date of 2001-09-01
    // fill in.
    episodeDetails.description = "Lights along the harbour.";
    episodeDetails.releaseDate = "2001-09-01";
    episodeDetails.cast = info.cast;
    episodeDetails.source = SourceID::appleTV;
    episodeDetails.genre = "Drama";
    episodeDetails.rating = "TV-14";
    episodeDetails.wide = info.wide;
    // The season's pictures come before the show's, and the order matters because the lists are
    // compared as they are.
    episodeDetails.tall = {"https://img.example/s2/1200x1800bb.jpg", "https://img.example/t/1000x1500.jpg"};
    catalogueEpisode.manual = episodeDetails;

    // No show information: empty details, the show's own poster.
    auto silent = std::make_shared<test::FakeExternal>(SourceID::appleTV);
    Match bareEpisode = catalogueEpisode;
    // With no season or show pictures to choose from, the poster of the picked show is used, its
    // size changed from 600x900 to 300x450.
    bareEpisode.posterPath = "https://img.example/p/300x450.jpg";
    ManualDetails bare;
    bare.title = "Fifth";
    bare.source = SourceID::appleTV;
    bareEpisode.manual = bare;

    // Show details that couldn't be had: the episode's alone, and a word of why.
    auto busy = std::make_shared<test::FakeExternal>(SourceID::appleTV);
    busy->detailsFailure = CatalogueError::Kind::busy;
    // Differs from the bare episode by the note alone. A missing show record is a note here,
    // whereas a film without its full record gets a failure.
    Match episodeWithoutShow = bareEpisode;
    episodeWithoutShow.manual->notes = {
        "The show's details and pictures couldn't be loaded: Apple TV was too busy to answer"};

    // The id is a hash of the source and the catalogue's own id, so it doesn't depend on the
    // title, which changes between the picked film and the full record.
    Match catalogueFilm = matchOf(StableHash::moviePseudoID(SourceID::itunes, "1"), MediaKind::movie, "Heat", 1995);
    catalogueFilm.runtimeMinutes = 170;
    // The first tall picture is preferred to the record's poster field: the address has
    // "heat-tall", not "heat", and the size goes from 1000x1500 to 300x450.
    catalogueFilm.posterPath = "https://img.example/heat-tall/300x450.jpg";
    ManualDetails filmDetails;
    filmDetails.title = "Heat";
    filmDetails.description = "A heist.";
    filmDetails.releaseDate = "1995-12-15";
    filmDetails.cast = {"Al"};
    filmDetails.directors = {"Mike"};
    filmDetails.source = SourceID::itunes;  // the catalogue asked
    filmDetails.genre = "Crime";
    filmDetails.rating = "R";
    filmDetails.wide = full.wide;
    filmDetails.tall = full.tall;
    catalogueFilm.manual = filmDetails;
    // A film whose full record couldn't be had: the film as picked, and why it isn't written.
    auto unreachable = std::make_shared<test::FakeExternal>(SourceID::itunes);
    // Within this test the name means this catalogue and hides the toast text of the same name.
    unreachable->detailsFailure = CatalogueError::Kind::unreachable;
    // No year, runtime or poster is expected, because the picked film had none to give.
    Match filmAsPicked =
        matchOf(StableHash::moviePseudoID(SourceID::itunes, "1"), MediaKind::movie, "Heat (picked)", std::nullopt);
    ManualDetails pickedDetails;
    pickedDetails.title = "Heat (picked)";
    pickedDetails.source = SourceID::itunes;
    pickedDetails.failure = "Couldn't reach iTunes Store, so its details couldn't be loaded";
    filmAsPicked.manual = pickedDetails;
    // Ids made by hashing are negative, which keeps them apart from TMDB's positive ones.
    ASSERT_LT(catalogueFilm.tmdbID, 0);
    // A record of another film, from another catalogue or under another id, is none of this one's.
    auto foreign = std::make_shared<test::FakeExternal>(SourceID::itunes);
    ExtMovie another = full;
    // The id still agrees and just the source differs, so this checks that a matching id is not
    // enough for the record to be accepted.
    another.source = SourceID::appleTV;
    foreign->details["1"] = another;
    // Apart from the failure text the film stays as picked; a year of 1995 here would mean that
    // the foreign record had leaked in.
    Match filmOfAnother = filmAsPicked;
    filmOfAnother.manual->failure =
        "iTunes Store answered with something Corvel couldn't read, so its details couldn't be loaded";

    ManualDetails typed;
    typed.title = "The Lost Episode";
    typed.description = "Typed in.";
    // The values typed in are taken as given. There is no runtime to give, so it stays empty.
    Match byHand = episodeMatch(555, "Typed Show", 2010, 4, 12, "The Lost Episode", std::nullopt, "/typed.jpg");
    byHand.manual = typed;

    struct Case {
        const char* name;
        std::function<void(AppModel&, const fs::path&)> run;
        Match expected;
    };
    const Case cases[] = {
        {"TMDB episode", [](AppModel& m, const fs::path& f) { m.rematch(f, 100, 2, 5); }, tmdbEpisode},
        {"TMDB episode, season without poster", [](AppModel& m, const fs::path& f) { m.rematch(f, 100, 3, 1); },
         noSeasonPoster},
        {"TMDB film", [](AppModel& m, const fs::path& f) { m.rematch(f, 7); }, tmdbFilm},
        {"catalogue episode", [&](AppModel& m, const fs::path& f) { m.rematchExternal(f, apple, show, 2, episode); },
         catalogueEpisode},
        {"catalogue episode without information",
         [&](AppModel& m, const fs::path& f) { m.rematchExternal(f, silent, show, 2, episode); }, bareEpisode},
        {"catalogue episode whose show details fail",
         [&](AppModel& m, const fs::path& f) { m.rematchExternal(f, busy, show, 2, episode); }, episodeWithoutShow},
        {"catalogue film", [&](AppModel& m, const fs::path& f) { m.rematchExternal(f, itunes, picked); },
         catalogueFilm},
        {"catalogue film whose details fail",
         [&](AppModel& m, const fs::path& f) { m.rematchExternal(f, unreachable, picked); }, filmAsPicked},
        {"catalogue film answered with another's details",
         [&](AppModel& m, const fs::path& f) { m.rematchExternal(f, foreign, picked); }, filmOfAnother},
        {"by hand",
         [&](AppModel& m, const fs::path& f) { m.manualTag(f, 555, "Typed Show", 2010, "/typed.jpg", 4, 12, typed); },
         byHand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a match to show 900, S01E01.
        ResolvedFile f = scanned(dir / fmt::format("{}.mkv", c.name), 900, 1, 1);
        // The cut and the last episode belong to the old match. No expected match has them, so
        // carrying either over fails the case.
        f.match->cut = "Extended cut";
        f.match->episodeEnd = 2;
        list({f});
        c.run(*model, f.file.url);
        settle();
        const ResolvedFile after = listed(f.file.url);
        // The match is dereferenced on the next line, so its absence has to end the test here.
        ASSERT_TRUE(after.match);
        expectMatch(*after.match, c.expected);
    }
    // The same film picked twice gets the same id.
    ResolvedFile again = scanned(dir / "again.mkv");
    // Review now holds a different file. Picking the same film for it must lead to the same id as
    // in the table above.
    list({again});
    model->rematchExternal(again.file.url, itunes, picked);
    settle();
    EXPECT_EQ(listed(again.file.url).match->tmdbID, catalogueFilm.tmdbID);
}

// Whatever the cause, a failed lookup may announce the toast and nothing else: the old match and
// the draft stay.
TEST_F(RematchTest, AFailedLookupSaysSoAndChangesNothing) {
    struct Case {
        const char* name;
        // Breaks something just before the operation runs, once the file and its draft are in
        // place.
        std::function<void()> arrange;
        std::function<void(AppModel&, const fs::path&)> run;
    };
    const auto episode = [](AppModel& m, const fs::path& f) { m.rematch(f, 100, 2, 5); };
    // Some cases need nothing arranged: season 2 has no episode 9, film 8 isn't in the catalogue,
    // and no item is called "tv404|s1". The last case names the item that the listed file does
    // form, "tv900|s1", so there the missing token is what stops it.
    const Case cases[] = {
        {"no token", [this] { hasToken = false; }, episode},
        {"show fails", [this] { tmdb->failing.insert("show 100"); }, episode},
        {"season fails", [this] { tmdb->failing.insert("season 100/2"); }, episode},
        {"no such episode", [] {}, [](AppModel& m, const fs::path& f) { m.rematch(f, 100, 2, 9); }},
        {"film fails", [] {}, [](AppModel& m, const fs::path& f) { m.rematch(f, 8); }},
        {"no token for a film", [this] { hasToken = false; }, [](AppModel& m, const fs::path& f) { m.rematch(f, 7); }},
        {"refresh of an unknown item", [] {}, [](AppModel& m, const fs::path&) { m.refreshFromTMDB("tv404|s1"); }},
        {"refresh without a token", [this] { hasToken = false; },
         [](AppModel& m, const fs::path&) { m.refreshFromTMDB("tv900|s1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases change the fixture's shared state, so the token and the failing requests are reset
        // before each one.
        hasToken = true;
        tmdb->failing.clear();
        const ResolvedFile f = scanned(dir / "e01.mkv", 900, 1, 1);
        list({f});
        model->setDraft(f.file.url, FileDraft{});
        c.arrange();
        // Watching begins after the list and the draft are set, so their announcements don't mix
        // with those of the operation.
        auto watching = watch();
        c.run(*model, f.file.url);
        settle();
        EXPECT_EQ(model->toast(), unreachable);
        EXPECT_EQ(told, std::vector<AppModelField>{AppModelField::toast});
        EXPECT_EQ(listed(f.file.url).match->tmdbID, 900);
        EXPECT_EQ(model->drafts().size(), 1u);
        // A refresh that fails must leave the cache limit alone as well.
        EXPECT_EQ(SourceCache::notBefore(), SourceCache::TimePoint::min());
        // The message goes after 3.5 s.
        clock.advance(3499ms);
        // At 3499 ms the message must still be there; the one further millisecond below makes 3500
        // and takes it away.
        main.drain();
        EXPECT_EQ(model->toast(), unreachable);
        clock.advance(1ms);
        main.drain();
        EXPECT_FALSE(model->toast());
    }
}

// Follows each kind of failure to its wording: 429 and 503 count as busy, another status such as
// 500 as an unreadable answer, and a refused or timed-out connection as unreachable.
TEST_F(RematchTest, AFailedLookupSaysWhatWentWrong) {
    const std::string busy = "The database was too busy to answer.";
    const std::string unreadable = "The database answered with something Corvel couldn't read.";
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string toast;
    };
    const Case cases[] = {
        {"too many requests", std::make_exception_ptr(TMDBError::http(429)), busy},
        {"unavailable", std::make_exception_ptr(TMDBError::http(503)), busy},
        {"another status", std::make_exception_ptr(TMDBError::http(500)), unreadable},
        {"an answer that does not read", std::make_exception_ptr(DecodingError("the answer is not JSON")), unreadable},
        {"an answer too large", std::make_exception_ptr(HttpError(HttpError::Kind::tooLarge, "too large")), unreadable},
        {"no connection", std::make_exception_ptr(HttpError(HttpError::Kind::unreachable, "refused")), unreachable},
        {"no answer in time", std::make_exception_ptr(HttpError(HttpError::Kind::timedOut, "timed out")), unreachable},
    };
    // Show 100 itself still answers, so the episode lookup gets as far as its season before
    // failing. The film lookup fails on its one record.
    tmdb->failing = {"season 100/2", "movie 7"};
    const ResolvedFile f = scanned(dir / "e01.mkv", 900, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tmdb->failingWith = c.failure;
        // The wording must be the same for an episode and for a film, so each failure is tried
        // with both.
        for (const auto& run : {std::function<void()>([&] { model->rematch(f.file.url, 100, 2, 5); }),
                                std::function<void()>([&] { model->rematch(f.file.url, 7); })}) {
            list({f});
            run();
            settle();
            EXPECT_EQ(model->toast(), c.toast);
            EXPECT_EQ(listed(f.file.url).match->tmdbID, 900);
        }
    }
    // An episode missing from a season whose list was read only in part may be in the part not read.
    tmdb->failing.clear();
    tmdb->seasonAnswers[{100, 2}].episodes.read = ListRead{4, 1, false};
    list({f});
    // Season 2 has no episode 9. With the list read in full that gave the general message in the
    // test before; with a partial list the toast blames the reading instead.
    model->rematch(f.file.url, 100, 2, 9);
    settle();
    EXPECT_EQ(model->toast(), "The database answered with an episode Corvel couldn't read.");
    EXPECT_EQ(listed(f.file.url).match->tmdbID, 900);
}

// Three files start in two items. The lone file of "tv300|s1" is re-matched to S02E05 of show 100
// and has to join the neighbour there, with selection and inspector following it.
TEST_F(RematchTest, AFileMovesIntoTheItemOfItsNewSeasonWhichIsSelected) {
    ResolvedFile alone = scanned(dir / "alone.mkv", 300, 1, 1);
    alone.ambiguous = true;
    ResolvedFile neighbour = scanned(dir / "neighbour.mkv", 100, 2, 4);
    ResolvedFile leaving = scanned(dir / "leaving.mkv", 100, 2, 6);
    list({alone, neighbour, leaving});
    // The selected item is the one about to vanish, since its single file moves away.
    model->setReviewID("tv300|s1");
    model->setDraft(alone.file.url, FileDraft{});
    model->setPlan(alone.file.url, ConvertPlan{});
    model->setInPlaceTracks(alone.file.url, {InPlaceTrack{}});

    model->rematch(alone.file.url, 100, 2, 5);
    // Review changes while the request runs; the result is applied to Review as it is then.
    model->removeFromReview({leaving.file.url});
    // The lookup's result is applied here, after the removal. Working from a list taken when the
    // request began would bring the removed file back.
    settle();

    ASSERT_EQ(model->items().size(), 1u);
    const LibraryItem& item = model->items()[0];
    EXPECT_EQ(item.id, "tv100|s2");
    // The re-matched file and its neighbour; a third would be the one removed meanwhile.
    ASSERT_EQ(item.files.size(), 2u);
    EXPECT_EQ(model->reviewID(), "tv100|s2");
    EXPECT_EQ(model->inspectorFile(), alone.file.url);
    EXPECT_TRUE(model->inspectorShown());
    const ResolvedFile after = listed(alone.file.url);
    // Choosing a TMDB entry settles the matter: the verdict becomes certain, the doubt is lifted
    // and the file counts as confirmed.
    EXPECT_TRUE(after.verdict.isCertain());
    EXPECT_FALSE(after.ambiguous);
    EXPECT_TRUE(isConfirmed(alone.file.url));
    // The draft and the plan were made for the old match, so both go with it.
    EXPECT_TRUE(model->drafts().empty());
    EXPECT_TRUE(model->plans().empty());
    // The track choices are not tied to the match.
    EXPECT_EQ(model->inPlaceTracks().size(), 1u);
}

// The file starts out certain and confirmed, so the test shows that typing in details takes both
// away, unlike a re-match from TMDB.
TEST_F(RematchTest, TaggingByHandLeavesTheFileNeedingALook) {
    ResolvedFile f = scanned(dir / "typed.mkv", 300, 1, 1);
    f.guess.reset();
    f.ambiguous = true;
    f.verdict = Verdict::certain();
    list({f});
    model->confirm(f.file.url);
    ManualDetails typed;
    typed.title = "The Lost Episode";
    model->manualTag(f.file.url, 555, "Typed Show", 2001, std::nullopt, 2, 5, typed);

    // There is no settle() before this: nothing is looked up, so the result is in place as soon as
    // manualTag returns.
    const ResolvedFile after = listed(f.file.url);
    EXPECT_FALSE(after.verdict.isCertain());
    EXPECT_EQ(after.verdict.reasons(), Reasons{byHandReason});
    EXPECT_FALSE(after.ambiguous);
    EXPECT_FALSE(isConfirmed(f.file.url));
    EXPECT_FALSE(model->isConfirmed(after));
    // The old reading was removed above, so this one is built wholly from what was typed, with the
    // episode title taken from the details.
    Guess made;
    made.kind = MediaKind::tv;
    made.title = "Typed Show";
    made.year = 2001;
    made.season = 2;
    made.episode = 5;
    made.episodeTitle = "The Lost Episode";
    EXPECT_EQ(after.guess, made);
    EXPECT_EQ(model->reviewID(), "tv555|s2");
    EXPECT_EQ(model->inspectorFile(), f.file.url);
    EXPECT_FALSE(model->toast());
}

// Adds two outside catalogues, so that tests can see whether a refresh makes them forget what they
// hold.
class RefreshTest : public RematchTest {
protected:
    void SetUp() override {
        RematchTest::SetUp();
        externals = {std::make_shared<test::FakeExternal>(SourceID::appleTV),
                     std::make_shared<test::FakeExternal>(SourceID::itunes)};
        // The model is made again after the catalogues are in place, replacing the one from the
        // base set-up.
        model = makeModel(workers);
    }
};

// Files of a season share one lookup. Unlike a re-match, a refresh keeps the plans and leaves the
// selection where it was.
TEST_F(RefreshTest, ASeasonIsResolvedTogetherAndLosesConfirmationAndDraftsButKeepsPlans) {
    tmdb->tvSearches["Harbour Lights"] = {test::showHit(100, "Harbour Lights", "2005-03-01")};
    ResolvedFile e4 = scanned(dir / "e04.mkv", 100, 2, 4);
    ResolvedFile e5 = scanned(dir / "e05.mkv", 100, 2, 5);
    ResolvedFile other = scanned(dir / "other.mkv");
    for (ResolvedFile* f : {&e4, &e5}) {
        // The refresh searches by the title that was read, so it has to agree with the search
        // answer above.
        f->guess->title = "Harbour Lights";
        // A wrong title marks the old match; its replacement proves that the episodes were fetched
        // anew.
        f->match->episodeTitle = "Stale";
    }
    list({e4, e5, other});
    for (const auto& f : {e4, e5, other}) {
        model->confirm(f.file.url);
        model->setDraft(f.file.url, FileDraft{});
        model->setPlan(f.file.url, ConvertPlan{});
    }
    model->setReviewID("file|" + other.file.url.string());
    // Moves the present away from the time of the set-up, so the limit checked below can only
    // equal the time of the refresh.
    clock.advance(1h);

    bool ended = false;
    model->refreshFromTMDB("tv100|s2", [&] { ended = true; });
    settle();
    EXPECT_TRUE(ended);
    // One client, made with its refresh flag set, serves both episodes, and the show is searched
    // for once rather than once a file.
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_TRUE(clients[0].refresh);
    EXPECT_EQ(std::count(tmdb->log.begin(), tmdb->log.end(), "tv? Harbour Lights"), 1);
    EXPECT_EQ(listed(e4.file.url).match->episodeTitle, "Fourth");
    EXPECT_EQ(listed(e5.file.url).match->episodeTitle, "Fifth");
    EXPECT_EQ(model->toast(), "Refreshed from the sources.");
    EXPECT_EQ(model->confirmed(), AppModel::FileSet{FileKey(other.file.url)});
    // Three drafts were set. The two of the refreshed season go and the one of the other file
    // stays.
    EXPECT_EQ(model->drafts().size(), 1u);
    EXPECT_EQ(model->plans().size(), 3u);
    EXPECT_EQ(model->reviewID(), "file|" + other.file.url.string());
    EXPECT_EQ(SourceCache::notBefore(), clock.now());
    for (const auto& external : externals) EXPECT_EQ(external->forgotten, 1);
}

// Details are loaded only when asked for: nothing that changes Review's matches loads any.
TEST_F(RefreshTest, AScanARematchARefreshAndAReturnFromTheQueueLoadNoDetails) {
    tmdb->tvSearches["Harbour Lights"] = {test::showHit(100, "Harbour Lights", "2005-03-01")};
    ResolvedFile e4 = scanned(dir / "e04.mkv", 100, 2, 4);
    e4.guess->title = "Harbour Lights";
    e4.verdict = Verdict::certain();
    // Answers the scan with the prepared file, so the scan case ends with the same match as the
    // others start from.
    scanMatch = [&e4](const Matcher::Options&, const std::vector<fs::path>&, const std::set<fs::path>&) {
        return Matcher::group({e4});
    };
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"a scan", [&] { model->add({e4.file.url}); }},
        {"a re-match", [&] { model->rematch(e4.file.url, 100, 2, 5); }},
        {"a refresh", [&] { model->refreshFromTMDB("tv100|s2"); }},
        {"a return from the queue",
         [&] {
             model->moveToQueue(model->allFiles());
             model->returnToReview({e4.file.url});
         }},
    };
    test::writeFile(e4.file.url, "");
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        // A new model for each case keeps drafts and loads of one from hiding a fault in the next.
        model = makeModel(workers);
        // The scan has to fill Review itself; the other changes need the file there first.
        if (what != "a scan") list({e4});
        // Cleared after listing, so whatever is recorded from here on was caused by the change
        // itself.
        loaded.clear();
        change();
        settle();
        // Without a file in Review, an empty list of loads would prove nothing.
        ASSERT_EQ(model->fileCount(), 1);
        EXPECT_TRUE(loaded.empty());
        EXPECT_TRUE(model->drafts().empty());
    }
}

// A load begun before a refresh brings the details of the record as it was: they are not stored,
// however alike the refreshed match, and the file is loaded again for the record it has now.
TEST_F(RefreshTest, ALoadBegunBeforeARefreshIsMadeAgainForTheRefreshedRecord) {
    tmdb->tvSearches["Harbour Lights"] = {test::showHit(100, "Harbour Lights", "2005-03-01")};
    ResolvedFile e4 = scanned(dir / "e04.mkv", 100, 2, 4);
    e4.guess->title = "Harbour Lights";
    list({e4});
    // A first refresh gives the file the match the second one gives again.
    model->refreshFromTMDB("tv100|s2");
    settle();
    // Kept to show later that the second refresh yields an equal match, so comparing matches could
    // not reveal that the running load is out of date.
    const std::optional<Match> refreshed = listed(e4.file.url).match;
    ASSERT_TRUE(refreshed);

    model->loadDrafts(model->items().front());
    // The load is now waiting as the first held job, at position 0. The refresh started next
    // becomes job 1, which is why release(1) lets it overtake.
    ASSERT_EQ(workers.held(), 1u);
    model->refreshFromTMDB("tv100|s2");
    workers.release(1);  // the refresh ends first
    main.drain();
    EXPECT_EQ(listed(e4.file.url).match, refreshed);
    // Lets the outdated load finish, and then the one made in its place.
    settle();
    // One entry for the load that was discarded and one for its repeat.
    EXPECT_EQ(loaded, (std::vector<std::string>{"e04.mkv", "e04.mkv"}));
    EXPECT_TRUE(model->drafts().contains(FileKey(e4.file.url)));
    // The file must not stay marked as loading after its first load was thrown away.
    EXPECT_TRUE(model->loadingDrafts().empty());
}

TEST_F(RefreshTest, FilmsAreResolvedOneAfterAnotherAndFilesTaggedByHandAreLeftAlone) {
    tmdb->movieSearches["Heat"] = {test::hit(7, "Heat", "2005-06-01")};
    tmdb->movieSearches["Ronin"] = {test::hit(8, "Ronin", "1998-09-25")};
    tmdb->movies[8] = test::film(8, "Ronin", "1998-09-25", 122);
    ResolvedFile heat = scanned(dir / "Heat.mkv");
    ResolvedFile ronin = scanned(dir / "Ronin.mkv");
    ResolvedFile typed = scanned(dir / "Typed.mkv");
    // Empty details are enough: a file counts as tagged by hand because they are present, whatever
    // they say.
    typed.match->manual = ManualDetails{};
    // Built directly rather than with list(), which would give each film an item of its own, so
    // that one refresh covers three films.
    LibraryItem films;
    films.id = "films";
    films.files = {heat, ronin, typed};
    model->setItems({films});

    model->refreshFromTMDB("films");
    settle();
    // Each film's requests end before the next film's begin.
    const auto first = [&](const std::string& line) {
        // Gives the position of the first such line. A line that never came gives the length of
        // the log, so a missing "movie 7" fails the comparison below.
        return std::find(tmdb->log.begin(), tmdb->log.end(), line) - tmdb->log.begin();
    };
    // Heat's full record is asked for before the search for Ronin starts.
    EXPECT_LT(first("movie 7"), first("movie? Ronin"));
    EXPECT_EQ(std::count(tmdb->log.begin(), tmdb->log.end(), "movie? Typed"), 0);
    EXPECT_EQ(listed(heat.file.url).match->tmdbID, 7);
    EXPECT_EQ(listed(ronin.file.url).match->tmdbID, 8);
    EXPECT_EQ(listed(typed.file.url).match->tmdbID, 900);

    // An item whose files were all tagged by hand: nothing to refresh, nothing said or changed.
    ResolvedFile alone = scanned(dir / "Alone.mkv");
    alone.match->manual = ManualDetails{};
    list({alone});
    // Clears what the first refresh left behind, so that any toast or limit seen below would come
    // from the second.
    model->setToast(std::nullopt);
    SourceCache::setNotBefore(SourceCache::TimePoint::min());
    auto watching = watch();
    model->refreshFromTMDB(model->items()[0].id);
    settle();
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(SourceCache::notBefore(), SourceCache::TimePoint::min());
    // Still the one call from the first refresh; the second added none.
    for (const auto& external : externals) EXPECT_EQ(external->forgotten, 1);
}

}  // namespace
}  // namespace corvel
