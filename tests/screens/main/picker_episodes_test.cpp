// The match picker's seasons, episodes and tagging by hand against a fake TMDB on 127.0.0.1.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <nlohmann/json.hpp>
#include <sstream>

#include "foundation/text.h"
#include "screens/main/episode_logic.h"
#include "screens/main/hand_tag_logic.h"
#include "screens/main/number_stepper.h"
#include "screens/main/picker_fixture.h"

namespace corvel {
namespace {

using test::FakeReply;
using test::FakeRequest;

// Episodes "1".."n" of a season by number; the names are given for the first ones.
nlohmann::json seasonJSON(int64_t number, int64_t count, std::vector<std::string> names = {}) {
    nlohmann::json episodes = nlohmann::json::array();
    for (int64_t n = 1; n <= count; ++n) {
        // Episodes count from 1 and the names from 0. With five names and a count of 12, episodes
        // 6 to 12 become "Part 6" to "Part 12". Date and runtime follow the number as well:
        // episode 5 is dated 2020-01-05 and runs 45 minutes. The number is also the day of
        // January, so a count above 31 gives no real date.
        const size_t at = static_cast<size_t>(n - 1);
        episodes.push_back({{"episode_number", n},
                            {"name", at < names.size() ? names[at] : fmt::format("Part {}", n)},
                            {"air_date", fmt::format("2020-01-{:02}", n)},
                            {"runtime", 40 + n}});
    }
    return {{"season_number", number}, {"episodes", episodes}};
}

// Drives the sheet through its state and methods, without looking at most widgets. The
// hand-tagging and screen fixtures below derive from it, so its routes and helpers serve their
// tests too, and a change to the season data shifts expected hits in all three.
class PickerEpisodesTest : public test::PickerSheetFixture {
protected:
    void SetUp() override {
        PickerSheetFixture::SetUp();
        // "Harbour Lights" (100): Specials, season 1 of two, season 2 of twelve, season 3 of two.
        seasons_ = {
            {0, seasonJSON(0, 1, {"Behind the Lights"})},
            {1, seasonJSON(1, 2, {"The Pilot", "Café Talk"})},
            {2, seasonJSON(2, 12, {"Storm", "Planet of Fog", "Part 3", "Part 4", "Fog"})},
            {3, seasonJSON(3, 2, {"Planet Fall", "Homecoming"})},
        };
        // These answers are turned into text here, once. A test that changes seasons_ later has to
        // register the season's path again to have it served.
        for (const auto& [number, json] : seasons_)
            server.on(fmt::format("/3/tv/100/season/{}", number), FakeReply::json(json.dump()));
        // Unlike the season paths, this handler reads seasons_ when a request arrives, so a
        // changed season shows up in the bundle without a new registration.
        server.on("/3/tv/100", [this](const FakeRequest& request) { return showOrSeasons(request, 3, seasons_); });
        // A show of twelve seasons whose every season has one episode "Planet N", for the every-season request.
        server.on("/3/tv/200", [](const FakeRequest& request) { return showOrSeasons(request, 12, {}); });
    }

    // The show's record, or the seasons its "append_to_response" names.
    static FakeReply showOrSeasons(const FakeRequest& request, int64_t count,
                                   const std::map<int64_t, nlohmann::json>& known) {
        // One path serves two kinds of request, as TMDB does: the plain record, from which the
        // number of seasons is known, and the bundle of seasons.
        const std::optional<std::string> append = request.param("append_to_response");
        if (!append)
            return FakeReply::json(nlohmann::json{{"id", 100},
                                                  {"name", "Harbour Lights"},
                                                  {"number_of_seasons", count},
                                                  {"overview", "Lighthouse keepers."}}
                                       .dump());
        nlohmann::json bundle = {{"id", 100}};
        std::stringstream keys(*append);
        for (std::string key; std::getline(keys, key, ',');) {
            // The key "season/12" gives 12. Other keys are not expected: std::stoll throws when no
            // number follows.
            const int64_t number = std::stoll(key.substr(key.find('/') + 1));
            auto found = known.find(number);
            // An unknown season is answered with one made-up episode instead of being left out.
            // Show 200 passes an empty map, so all its seasons, Specials included, come from here.
            bundle[key] =
                found != known.end() ? found->second : seasonJSON(number, 1, {fmt::format("Planet {}", number)});
        }
        return FakeReply::json(bundle.dump());
    }

    // A file guessed as an episode of "Harbour Lights".
    ResolvedFile episodeFile(std::optional<int64_t> season, std::optional<int64_t> episode,
                             std::optional<std::string> title = std::nullopt) {
        // The guess is changed in place, so reviewFile has to return a file that already has one.
        ResolvedFile file = reviewFile("Harbour.Lights.mkv");
        file.guess->kind = MediaKind::tv;
        file.guess->title = "Harbour Lights";
        file.guess->season = season;
        file.guess->episode = episode;
        file.guess->episodeTitle = std::move(title);
        return file;
    }
    // Opens the sheet on the file (confirmed when asked), picks the show and waits for its season.
    void pickShow(const ResolvedFile& file, bool confirmed = false) {
        list(file);
        // Starting from a confirmed file lets a test see that tagging by hand takes the
        // confirmation away.
        if (confirmed) model->confirm(file.file.url);
        open(file.file.url);
        ASSERT_TRUE(searched());
        ASSERT_TRUE(sheet->state().isTV);
        sheet->select(100);
        // Selecting sets the season first and its list arrives later, so the wait is for the list
        // to catch up. A failed ASSERT in this helper ends only the helper; the calling test goes
        // on.
        ASSERT_TRUE(loaded(sheet->state().season));
        // The search's other requests (a show's details among them) end before a test queues its own
        // answers, so that none of them takes an answer meant for the step under test.
        ASSERT_TRUE(quiet());
    }
    bool loaded(int64_t season) {
        // episodesSeason names the season the current list belongs to. It differs from
        // state().season between a change of season and the arrival of its episodes.
        return settle([&] { return sheet->state().episodesSeason == season; });
    }
    std::vector<int64_t> episodeNumbers() const {
        std::vector<int64_t> numbers;
        for (const TMDBEpisode& episode : sheet->state().episodes) numbers.push_back(episode.episode_number);
        return numbers;
    }
    std::vector<std::string> hitLabels() const {
        std::vector<std::string> labels;
        // The hits are worked out from the state with the same functions the program uses, not
        // read from widgets. The screen tests check the visible rows with listedLabels instead.
        for (const auto& hit : EpisodeLogic::acrossResults(sheet->state().acrossQuery, sheet->state().allSeasons))
            labels.push_back(EpisodeLogic::hitLabel(hit.season, hit.ep.episode_number));
        return labels;
    }
    // Requests for several seasons of the show at once.
    std::vector<std::string> bundleRequests(const std::string& path = "/3/tv/100") const {
        std::vector<std::string> asked;
        for (const FakeRequest& request : server.requestsTo(path))
            if (auto append = request.param("append_to_response")) asked.push_back(*append);
        return asked;
    }
    void typeAcross(const std::string& text) {
        // The text is captured by reference, which is fine only while change runs the function
        // before it returns.
        sheet->change([&text](MatchPickerState& state) { state.acrossQuery = text; });
    }

    // The answers for show 100 by season number. Tests take bodies for gated replies from here and
    // may replace a season.
    std::map<int64_t, nlohmann::json> seasons_;
};

TEST_F(PickerEpisodesTest, TheEverySeasonSearchLoadsOnceAndAgainAfterAFailure) {
    pickShow(episodeFile(2, 5));
    EXPECT_EQ(sheet->state().episode, 5) << "the guessed episode, once listed";

    typeAcross(" \t ");
    // Nothing will change in the state, so there is no condition to settle on; idle() comes before
    // the check that no request went out.
    idle();
    EXPECT_TRUE(bundleRequests().empty()) << "spaces only are no search";
    EXPECT_TRUE(sheet->state().allSeasons.empty());

    // A failing answer stores nothing; the next change tries again.
    server.queue("/3/tv/100", FakeReply::withStatus(500));
    // The queued 500 serves one request only. After it the handler from SetUp answers again, which
    // is why the next attempt succeeds.
    typeAcross("pilot");
    // Both conditions are needed: the request is logged before its answer has been handled, and
    // loadingAll alone could be false before anything started.
    ASSERT_TRUE(settle([&] { return bundleRequests().size() == 1 && !sheet->state().loadingAll; }));
    EXPECT_TRUE(sheet->state().allSeasons.empty());
    EXPECT_TRUE(hitLabels().empty());
    typeAcross("pilot the");
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    // The record counts three seasons, yet four are asked for, because Specials are added as
    // season 0. The retry asks for the same set.
    EXPECT_EQ(bundleRequests(),
              (std::vector<std::string>{"season/0,season/1,season/2,season/3", "season/0,season/1,season/2,season/3"}));
    // The words may stand in any order, so "pilot the" finds "The Pilot". Every word has to occur:
    // "Behind the Lights" has "the" but not "pilot" and is left out.
    EXPECT_EQ(hitLabels(), (std::vector<std::string>{"S01E01"}));

    // Loaded once per show: later words only filter.
    typeAcross("planet");
    idle();
    EXPECT_EQ(bundleRequests().size(), 2u);
    // Later seasons come first: "Planet Fall" of season 3 stands before "Planet of Fog" of season
    // 2.
    EXPECT_EQ(hitLabels(), (std::vector<std::string>{"S03E01", "S02E02"}));
    typeAcross("CAFE");
    // Case and accents do not count: "CAFE" finds "Café Talk". No wait is needed, since the stored
    // seasons are filtered on the spot.
    EXPECT_EQ(hitLabels(), (std::vector<std::string>{"S01E02"}));
    typeAcross("");
    idle();
    EXPECT_FALSE(sheet->state().allSeasons.empty()) << "clearing the field keeps the seasons";

    // Another show forgets them.
    sheet->select(102);
    // The stored seasons carry no show of their own in this check, so keeping them would list the
    // first show's episodes under the second.
    EXPECT_TRUE(sheet->state().allSeasons.empty());
    EXPECT_EQ(sheet->state().acrossQuery, "");
}

TEST_F(PickerEpisodesTest, TwelveSeasonsComeInOneRequestAndOneLoadRunsAtATime) {
    list(episodeFile(1, 1));
    open(episodeFile(1, 1).file.url);
    ASSERT_TRUE(searched());
    // loadAll takes the row it is given, so a hand-made one will do. The id chooses the path and
    // the season count the keys of the request.
    MatchPickerView::Row row;
    row.id = 200;
    row.seasons = 12;
    auto gate = std::make_shared<test::Gate>();
    server.queue("/3/tv/200", FakeReply{.status = 500, .gate = gate});
    bool first = false;
    bool second = false;
    // The gate holds the answer back, so this load is certainly still running when the second one
    // is started.
    sheet->loadAll(row, [&] { first = true; });
    sheet->loadAll(row, [&] { second = true; });
    // The callback has run before loadAll returned, with no event loop in between. A caller that
    // waits for it is therefore not left hanging.
    EXPECT_TRUE(second) << "a second load while one runs ends at once";
    EXPECT_TRUE(sheet->state().loadingAll);
    ASSERT_TRUE(gate->waitForArrivals(1));
    gate->release();
    ASSERT_TRUE(settle([&] { return first; }));
    EXPECT_FALSE(sheet->state().loadingAll);

    // The failed load stored nothing and cleared loadingAll, so a new one may start.
    sheet->loadAll(row);
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    const std::vector<std::string> asked = bundleRequests("/3/tv/200");
    // Two requests for three calls: the failed one and the retry. The overlapping call sent none.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1],
              "season/0,season/1,season/2,season/3,season/4,season/5,season/6,season/7,season/8,season/9,"
              "season/10,season/11,season/12");
    typeAcross("planet");
    const std::vector<std::string> labels = hitLabels();
    // Twelve seasons and Specials give 13 hits, one "Planet N" each, from season 12 down to season
    // 0.
    ASSERT_EQ(labels.size(), 13u);
    EXPECT_EQ(labels.front(), "S12E01");
    EXPECT_EQ(labels.back(), "S00E01");
}

TEST_F(PickerEpisodesTest, TheChosenNumberStaysAcrossSeasonsButOnlyAListedOneCanBeUsed) {
    pickShow(episodeFile(2, 5));
    ASSERT_EQ(sheet->state().episode, 5);
    EXPECT_TRUE(sheet->canApply());
    EXPECT_TRUE(button("useThis")->isEnabled());

    sheet->change([](MatchPickerState& state) { state.season = 3; });
    EXPECT_EQ(sheet->state().episode, 5) << "the number is kept";
    // The list on hand is still season 2's and does contain a 5. Checking the number alone would
    // allow an episode that season 3 may not have.
    EXPECT_FALSE(button("useThis")->isEnabled()) << "season 2's list does not count for season 3";
    ASSERT_TRUE(loaded(3));
    EXPECT_EQ(episodeNumbers(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(sheet->state().episode, 5);
    EXPECT_FALSE(button("useThis")->isEnabled()) << "season 3 has no episode 5";

    sheet->change([](MatchPickerState& state) { state.season = 2; });
    ASSERT_TRUE(loaded(2));
    // Nothing was chosen again: the kept 5 is simply listed once more.
    EXPECT_TRUE(button("useThis")->isEnabled());
}

TEST_F(PickerEpisodesTest, AHitOfAnotherSeasonSwitchesTheSeasonAndItsListAtOnce) {
    pickShow(episodeFile(2, 5));
    typeAcross("planet");
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    // The stored seasons already hold season 3, so season, episode and list change together. The
    // checks that follow need no wait, and the button does not have to pass through a disabled
    // state.
    sheet->choose(3, 1);
    EXPECT_EQ(sheet->state().season, 3);
    EXPECT_EQ(sheet->state().episode, 1);
    EXPECT_EQ(episodeNumbers(), (std::vector<int64_t>{1, 2})) << "from the stored seasons, before any reload";
    EXPECT_EQ(sheet->state().episodesSeason, 3);
    EXPECT_TRUE(button("useThis")->isEnabled());
    EXPECT_EQ(sheet->state().acrossQuery, "planet") << "the hits stay";
    // The copy from the stored seasons does not replace the normal load; the season's own path is
    // still asked once.
    ASSERT_TRUE(settle([&] { return server.requestsTo("/3/tv/100/season/3").size() == 1; }))
        << "the change of season still loads it";
}

TEST_F(PickerEpisodesTest, AStaleSeasonLoadIsDropped) {
    pickShow(episodeFile(2, std::nullopt));
    auto gate = std::make_shared<test::Gate>();
    // Season 1's answer is held back so that it arrives after season 3 has been shown, the reverse
    // of the order in which they were asked for.
    server.queue("/3/tv/100/season/1", FakeReply{.body = seasons_[1].dump(), .gate = gate});
    sheet->change([](MatchPickerState& state) { state.season = 1; });
    // The request has to be at the server before the season changes again; otherwise there would
    // be no late answer to drop.
    ASSERT_TRUE(settle([&] { return gate->arrivals() == 1; }));
    sheet->change([](MatchPickerState& state) { state.season = 3; });
    ASSERT_TRUE(loaded(3));
    gate->release();
    ASSERT_TRUE(settle([&] { return server.requestsTo("/3/tv/100/season/1").size() == 1; }));
    // A dropped answer leaves no trace to wait for, so idle() comes before the checks.
    idle();
    EXPECT_EQ(sheet->state().episodesSeason, 3);
    EXPECT_EQ(episodeNumbers(), (std::vector<int64_t>{1, 2}));
    // Seasons 1 and 3 both list episodes 1 and 2, so the numbers alone prove nothing. Only the
    // name tells "Planet Fall" from season 1's "The Pilot".
    EXPECT_EQ(sheet->state().episodes[0].name, "Planet Fall");
}

TEST_F(PickerEpisodesTest, RefreshDownloadsAgainAndAlwaysSaysSo) {
    pickShow(episodeFile(2, 5));
    typeAcross("fog");
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    // Both lists are copied here, so the later comparison is with their contents before the
    // refresh.
    const auto episodesBefore = sheet->state().episodes;
    const auto seasonsBefore = sheet->state().allSeasons;

    // Failing answers keep the lists.
    server.queue("/3/tv/100/season/2", FakeReply::withStatus(500));
    // With stored seasons a refresh asks twice, for the season shown and for the bundle, so both
    // answers are made to fail.
    server.queue("/3/tv/100", FakeReply::withStatus(500));
    bool done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    EXPECT_TRUE(sheet->state().refreshing);
    ASSERT_TRUE(settle([&] { return done; }));
    // The message appears although both requests failed; it reports the end of the refresh, not
    // new data.
    EXPECT_EQ(model->toast(), "Refreshed from TMDB.");
    EXPECT_FALSE(sheet->state().refreshing);
    EXPECT_EQ(sheet->state().episodes, episodesBefore);
    EXPECT_EQ(sheet->state().allSeasons, seasonsBefore);
    EXPECT_EQ(sheet->state().episode, 5);

    // Answers that changed replace them, past the saved ones.
    seasons_[2] = seasonJSON(2, 13);
    // The season's path still holds the old text and is registered again. The bundle needs
    // nothing, as its handler reads seasons_ itself.
    server.on("/3/tv/100/season/2", FakeReply::json(seasons_[2].dump()));
    // Without clearing the first message, the last check of this step could pass on the old one.
    model->setToast(std::nullopt);
    done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    // 13 instead of 12 shows that the answer came from the server and not from what was saved at
    // the first load.
    EXPECT_EQ(sheet->state().episodes.size(), 13u);
    EXPECT_EQ(sheet->state().allSeasons.at(2).episodes.size(), 13u);
    EXPECT_EQ(model->toast(), "Refreshed from TMDB.");

    // Without a search nor stored seasons only the season is asked for.
    sheet->select(100);
    ASSERT_TRUE(loaded(2));
    // The load that follows select(100) used the same path, so the log is emptied to count the
    // refresh alone.
    server.clearLog();
    done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    EXPECT_EQ(server.requestsTo("/3/tv/100/season/2").size(), 1u);
    EXPECT_TRUE(bundleRequests().empty());
}

TEST_F(PickerEpisodesTest, ARefreshEndingAfterAnotherShowWasPickedLeavesThatShowAlone) {
    pickShow(episodeFile(1, std::nullopt));
    typeAcross("pilot");
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    // The refresh is stopped at its first step, the season, and the other show is picked while it
    // waits there.
    auto gate = std::make_shared<test::Gate>();
    server.queue("/3/tv/100/season/1", FakeReply{.body = seasons_[1].dump(), .gate = gate});
    bool done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    ASSERT_TRUE(settle([&] { return gate->arrivals() == 1; }));
    sheet->select(102);
    ASSERT_TRUE(loaded(1));
    // Both shows are on season 1, so the season number cannot tell whose list this is. The
    // episode's name can.
    ASSERT_EQ(sheet->state().episodes.at(0).name, "Embers");
    typeAcross("ash");
    ASSERT_TRUE(settle([&] { return !sheet->state().loadingAll; }));
    const auto otherSeasons = sheet->state().allSeasons;
    // From here on, any bundle request on show 100's path could only come from the old refresh.
    server.clearLog();
    gate->release();
    ASSERT_TRUE(settle([&] { return done; }));
    EXPECT_EQ(sheet->state().episodes.at(0).name, "Embers") << "show 102's season stays";
    EXPECT_EQ(sheet->state().allSeasons, otherSeasons);
    // A refresh with stored seasons would normally go on to the bundle. This one has to notice
    // that its show is no longer picked and stop before that.
    EXPECT_TRUE(bundleRequests().empty()) << "the old show's seasons are not fetched for the new one";
    EXPECT_EQ(model->toast(), "Refreshed from TMDB.");
}

TEST_F(PickerEpisodesTest, WithoutATokenTheSeasonIsEmptyAndNothingElseHappens) {
    pickShow(episodeFile(2, 5));
    // The token goes only after the show was picked, because picking needs the server. The source
    // stays TMDB, so what changes is the missing token and not the catalogue.
    ProcessEnv::setForTests({"corvel", "--sources=tmdb"}, {{"XDG_CACHE_HOME", (dir / "cache").string()}});
    KeyStore::resetForTests();
    server.clearLog();
    sheet->change([](MatchPickerState& state) { state.season = 3; });
    ASSERT_TRUE(settle([&] { return sheet->state().episodes.empty(); }));
    typeAcross("fog");
    bool done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    // Without a token there is nothing to wait for, and the callback runs before refresh returns.
    EXPECT_TRUE(done);
    idle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(sheet->state().loadingAll);
    EXPECT_FALSE(sheet->state().refreshing);
    // No message here, unlike a refresh whose requests fail: this one never started.
    EXPECT_EQ(model->toast(), std::nullopt);
}

// ---- Tagging by hand

class PickerHandTest : public PickerEpisodesTest {
protected:
    void SetUp() override {
        // Adds to the routes of the episode tests, so the base SetUp has to run here as well.
        PickerEpisodesTest::SetUp();
        // Two films called "Heat": the first one in TMDB's order is offered, with its people.
        server.on("/3/movie/12", [](const FakeRequest& request) {
            nlohmann::json film = {{"id", 12},
                                   {"title", "Heat"},
                                   {"release_date", "1995-12-15"},
                                   {"runtime", 170},
                                   {"overview", "A heist."}};
            // The people come only when asked for, so a test that finds them also shows that the
            // lookup requested them. Mike has two jobs and is expected both as director and as
            // writer.
            if (request.param("append_to_response"))
                film["credits"] = {
                    {"cast", {{{"name", "Al"}, {"order", 0}}, {{"name", "Bob"}, {"order", 1}}}},
                    {"crew", {{{"name", "Mike"}, {"job", "Director"}}, {{"name", "Mike"}, {"job", "Screenplay"}}}}};
            return FakeReply::json(film.dump());
        });
    }
    bool offered() {
        // The name is set when a lookup has found a film, so this also waits for the detail
        // request behind it.
        return settle([&] { return sheet->state().mFillName.has_value(); });
    }
    // Returns a fresh copy on each call; a copy taken before tagging does not change with the
    // model. at(0) throws when no file is listed.
    ResolvedFile now() const { return model->allFiles().at(0); }
};

TEST_F(PickerHandTest, TheFormOpensPrefilledAndOffersTheFilmOfTheGuessedTitle) {
    pickShow(episodeFile(2, 14, "Heat"));
    // The list ends at 12 while the file says 14. This makes the prefilled 14 distinct from 13,
    // the number after the last one listed.
    ASSERT_EQ(episodeNumbers().size(), 12u);
    sheet->startManual(*sheet->picked());
    EXPECT_TRUE(sheet->state().manual);
    EXPECT_EQ(sheet->state().mSeason, 2);
    EXPECT_EQ(sheet->state().mEpisode, 14) << "the guessed episode";
    EXPECT_EQ(sheet->state().mTitle, "Heat");
    ASSERT_TRUE(offered());
    // The last search is looked at, since earlier ones may have been made when the sheet opened.
    EXPECT_EQ(server.requestsTo("/3/search/movie").back().param("query"), "Heat");
    EXPECT_EQ(*sheet->state().mFillName, "Heat (1995)");
    EXPECT_EQ(sheet->state().mFill->cast, (std::vector<std::string>{"Al", "Bob"}));
    // Taken from the crew entry with the job "Screenplay".
    EXPECT_EQ(sheet->state().mFill->writers, (std::vector<std::string>{"Mike"}));
    EXPECT_EQ(server.requestsTo("/3/movie/12").size(), 1u);
    EXPECT_TRUE(server.requestsTo("/3/movie/14").empty()) << "the later \"Heat\" is not looked at";

    // A short title asks nothing and clears the offer.
    server.clearLog();
    sheet->change([](MatchPickerState& state) { state.mTitle = " Up "; });
    bool done = false;
    sheet->lookForMovie([&] { done = true; });
    // The title is trimmed before its length is judged: " Up " counts as two characters. The
    // lookup then ends without a request, and its callback has already run.
    EXPECT_TRUE(done);
    // The offer for "Heat" is removed and not left standing beside a title it does not belong to.
    EXPECT_FALSE(sheet->state().mFill);
    EXPECT_FALSE(sheet->state().mFillName);
    idle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PickerHandTest, AShortGuessedTitleOpensTheFormWithoutARequest) {
    pickShow(episodeFile(2, std::nullopt, "Up"));
    server.clearLog();
    sheet->startManual(*sheet->picked());
    // No episode was guessed and none chosen, so the form proposes 12 + 1 = 13.
    EXPECT_EQ(sheet->state().mEpisode, 13) << "one past the highest listed";
    idle();
    EXPECT_TRUE(server.requestsTo("/3/search/movie").empty());
    EXPECT_FALSE(sheet->state().mFillName);
}

TEST_F(PickerHandTest, OnlyTheNewestLookupChangesTheOffer) {
    pickShow(episodeFile(2, 5, "Heat"));
    auto older = std::make_shared<test::Gate>();
    // Holds the first lookup at its search, before it can ask for the film's details.
    server.queue("/3/search/movie", FakeReply{.body = R"({"results":[{"id":12,"title":"Heat"}]})", .gate = older});
    sheet->startManual(*sheet->picked());
    ASSERT_TRUE(settle([&] { return older->arrivals() == 1; }));
    sheet->change([](MatchPickerState& state) { state.mTitle = "Heat Wave Forever"; });
    bool newest = false;
    sheet->lookForMovie([&] { newest = true; });
    // The newer lookup ends while the older one still waits, so the older answer is certain to
    // come last.
    ASSERT_TRUE(settle([&] { return newest; }));
    older->release();
    // The older lookup goes on to film 12 after its release. Waiting for that request makes sure
    // it had a result to offer, and did not merely stop early.
    ASSERT_TRUE(settle([&] { return server.requestsTo("/3/movie/12").size() == 1; }));
    idle();
    EXPECT_FALSE(sheet->state().mFillName) << "the offer for the replaced title is dropped";
    EXPECT_FALSE(sheet->state().mFill);
}

TEST_F(PickerHandTest, TagByHandStoresTheTypedEpisodeUnconfirmedWithThePeopleOfTheSameTitle) {
    struct Case {
        const char* what;
        std::string title;
        bool people;
    };
    const std::vector<Case> cases = {
        {"the offer's title unchanged", "Heat", true},
        {"the title edited", "Heat (Director's Cut)", false},
        {"the exact title typed with spaces around", "  Heat\t", true},
    };
    for (const Case& c : cases) {
        // Each case starts from a newly listed and confirmed file, so nothing tagged in the case
        // before can satisfy the checks.
        pickShow(episodeFile(2, 14, "Heat"), true);
        sheet->startManual(*sheet->picked());
        ASSERT_TRUE(offered()) << c.what;
        // The title is changed without a new lookup, so the film found for "Heat" is still held in
        // every case. Whether its people are used depends only on the final title.
        sheet->change([&c](MatchPickerState& state) {
            state.mTitle = c.title;
            state.mDescription = "\n\nLine one.\nLine two.\n \n";
            state.mDate = " 1995-12-15 ";
            state.mEpisode = 1000;
        });
        // formRow gives the show the form was opened for, here show 100.
        sheet->applyManual(*HandTagLogic::formRow(sheet->state()));
        EXPECT_FALSE(sheet->isVisible()) << c.what;
        EXPECT_EQ(sheet->result(), QDialog::Accepted);
        const ResolvedFile tagged = now();
        ASSERT_TRUE(tagged.match && tagged.match->manual) << c.what;
        EXPECT_EQ(tagged.match->tmdbID, 100);
        EXPECT_EQ(tagged.match->title, "Harbour Lights");
        EXPECT_EQ(tagged.match->season, 2);
        EXPECT_EQ(tagged.match->episode, 1000) << "kept as typed";
        // The comparison with the offer works on trimmed titles: "  Heat\t" becomes "Heat" and
        // takes Al, Bob and Mike, while "Heat (Director's Cut)" takes nobody.
        EXPECT_EQ(tagged.match->manual->title, Text::trimSpaces(c.title));
        // Blank lines are removed at both ends only; the break between the two lines stays.
        EXPECT_EQ(tagged.match->manual->description, "Line one.\nLine two.");
        EXPECT_EQ(tagged.match->manual->releaseDate, "1995-12-15");
        EXPECT_EQ(tagged.match->manual->cast.empty(), !c.people) << c.what;
        EXPECT_EQ(tagged.match->manual->directors.empty(), !c.people) << c.what;
        // The file was confirmed at the start, so tagging has withdrawn that. A typed match has to
        // be confirmed anew.
        EXPECT_FALSE(model->isConfirmed(tagged)) << "it waits for the user";
        EXPECT_FALSE(tagged.verdict.isCertain());
    }
}

TEST_F(PickerHandTest, BackThenNotListedOnTMDBOpensTheFormForTheTMDBRow) {
    pickShow(episodeFile(2, 5));
    ExtShow other;
    other.source = SourceID::itunes;
    other.id = "77";
    other.title = "Harbour Lights (UK)";
    other.year = 2001;
    other.poster = "https://images.example/uk.jpg";
    sheet->startHand(other);
    // A show handed over from the other catalogue takes precedence over the picked TMDB row while
    // this form is open.
    EXPECT_EQ(HandTagLogic::formRow(sheet->state())->title, "Harbour Lights (UK)");
    EXPECT_TRUE(sheet->state().episodes.empty()) << "the TMDB list is emptied";
    EXPECT_EQ(sheet->state().season, 2);
    EXPECT_EQ(sheet->state().episode, 5);

    sheet->change([](MatchPickerState& state) { state.manual = false; });  // "Back"
    // "Back" only leaves the form. Opening it from the TMDB row has to replace the earlier show,
    // or the tag would go to the UK one.
    sheet->startManual(*sheet->picked());
    EXPECT_EQ(HandTagLogic::formRow(sheet->state())->id, 100);
    sheet->change([](MatchPickerState& state) { state.mTitle = "Fog"; });
    sheet->applyManual(*HandTagLogic::formRow(sheet->state()));
    EXPECT_EQ(now().match->tmdbID, 100);

    // Tagged from the other catalogue: its negative id and poster address.
    ResolvedFile file = episodeFile(2, 5);
    list(file);
    open(file.file.url);
    ASSERT_TRUE(searched());
    sheet->startHand(other);
    sheet->change([](MatchPickerState& state) { state.mTitle = "Fog"; });
    sheet->applyManual(*HandTagLogic::formRow(sheet->state()));
    // A show from the other catalogue has no TMDB id, so a number derived from the show itself
    // stands in the same field.
    EXPECT_EQ(now().match->tmdbID, other.pseudoID());
    EXPECT_EQ(now().match->posterPath, "https://images.example/uk.jpg");
    EXPECT_EQ(now().match->year, 2001);
}

// ---- What the section and the form show, and what their controls do

class PickerScreensTest : public PickerHandTest {
protected:
    template <class T = QWidget>
    T* part(const char* name) const {
        return test::byName<T>(sheet.get(), name);
    }
    QStringList menuItems() const {
        QStringList items;
        auto* menu = part<QComboBox>("seasonMenu");
        for (int i = 0; i < menu->count(); ++i) items << menu->itemText(i);
        return items;
    }
    QStringList listedLabels() const {
        QStringList labels;
        // "episode-" has eight characters, so mid(8) turns "episode-S03E01" into "S03E01".
        // isHidden asks about the row itself; isVisible would also be false for a row whose parent
        // is not shown.
        for (QWidget* row : part("episodeLines")->findChildren<QWidget*>())
            if (row->objectName().startsWith("episode-") && !row->isHidden()) labels << row->objectName().mid(8);
        return labels;
    }
    bool chosen(const QString& label) const {
        // The row must exist: a label that is not listed gives no widget to ask.
        return part(qPrintable("episode-" + label))->property("chosen").toBool();
    }
    QString listHint() const {
        // No label means no hint, which callers see as an empty text.
        auto* hint = part("episodeLines")->findChild<QLabel*>("listHint");
        return hint ? hint->text() : QString();
    }
    bool formShown() const { return part<QStackedWidget>("pages")->currentWidget()->objectName() == "handTagForm"; }
};

TEST_F(PickerScreensTest, TheSeasonListWithItsHintAndChoices) {
    pickShow(episodeFile(2, 14));
    ASSERT_TRUE(part("episodeSection")->isVisible());
    EXPECT_EQ(menuItems(), (QStringList{"Specials", "1", "2", "3"}));
    EXPECT_EQ(part<QComboBox>("seasonMenu")->currentText(), "2");
    EXPECT_EQ(listedLabels().size(), 12);
    EXPECT_EQ(listedLabels().front(), "E1");
    auto* e5 = part("episode-E5");
    EXPECT_EQ(test::byName<QLabel>(e5, "date")->text(), "2020-01-05");
    // 40 + 5, from the runtime that seasonJSON gives episode 5.
    EXPECT_EQ(test::byName<QLabel>(e5, "minutes")->text(), "45 min");
    auto* stops = part<QLabel>("stopsAt");
    EXPECT_EQ(stops->text(), "The database stops at episode 12; this file says episode 14.");
    // The guessed 14 is not in the list, so nothing usable is chosen yet.
    EXPECT_FALSE(button("useThis")->isEnabled());

    test::click(e5, {e5->width() - 4, e5->height() / 2});  // the empty part of the row takes the click too
    EXPECT_EQ(sheet->state().episode, 5);
    EXPECT_TRUE(chosen("E5"));
    EXPECT_FALSE(chosen("E4"));
    EXPECT_TRUE(button("useThis")->isEnabled());

    // Another season by the menu: the number stays, the hint goes, "Use This" waits for a listed episode.
    Q_EMIT part<QComboBox>("seasonMenu")->activated(3);
    // activated stands for a choice by the user; Qt does not send it when code sets the index.
    // Index 3 is season 3 because "Specials" takes index 0.
    EXPECT_EQ(sheet->state().season, 3);
    EXPECT_FALSE(button("useThis")->isEnabled());
    ASSERT_TRUE(loaded(3));
    EXPECT_EQ(listedLabels(), (QStringList{"E1", "E2"}));
    EXPECT_EQ(sheet->state().episode, 5);
    EXPECT_EQ(part("episodeLines")->findChild<QLabel*>("stopsAt"), nullptr);
    EXPECT_FALSE(button("useThis")->isEnabled());

    // Film mode has no section.
    test::click(control("kind"), control("kind")->segmentRect(0).center());
    EXPECT_FALSE(part("episodeArea")->isVisible());
}

TEST_F(PickerScreensTest, TheEverySeasonSearchListsHitsAndAClickChoosesOne) {
    pickShow(episodeFile(2, 14));
    // The gate keeps the first load running so that the loading line can be seen, and the 500 then
    // makes it fail.
    auto gate = std::make_shared<test::Gate>();
    server.queue("/3/tv/100", FakeReply{.status = 500, .body = "{}", .gate = gate});
    auto* field = part<QLineEdit>("acrossQuery");
    EXPECT_EQ(field->placeholderText(), "Search every season and Specials");
    field->setFocus();
    test::type(field, "planet");
    EXPECT_EQ(sheet->state().acrossQuery, "planet");
    ASSERT_TRUE(settle([&] { return gate->arrivals() == 1; }));
    EXPECT_NE(part("episodeLines")->findChild<QWidget*>("acrossLoading"), nullptr);
    gate->release();
    ASSERT_TRUE(settle([&] { return !sheet->state().loadingAll; }));
    EXPECT_EQ(listHint(), "No episode in any season or Specials has those words.") << "the load failed";
    // Typing a letter and deleting it returns to "planet". Each edit counts as a change, and a
    // change is what starts the next attempt after a failure.
    test::type(field, "s");
    test::press(field, Qt::Key_Backspace);
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    EXPECT_EQ(listedLabels(), (QStringList{"S03E01", "S02E02"}));
    EXPECT_EQ(listHint(), "");

    test::click(part("episode-S03E01"));
    EXPECT_EQ(sheet->state().season, 3);
    // The season menu follows a clicked hit, although it was not touched itself.
    EXPECT_EQ(part<QComboBox>("seasonMenu")->currentText(), "3");
    EXPECT_TRUE(chosen("S03E01"));
    EXPECT_FALSE(chosen("S02E02"));
    EXPECT_TRUE(button("useThis")->isEnabled()) << "season 3's episodes came from the stored seasons";

    // Return in the field neither searches nor applies; clearing it shows the season again.
    test::press(field, Qt::Key_Return);
    idle();
    EXPECT_TRUE(sheet->isVisible());
    field->clear();
    // QLineEdit::clear sends textChanged but not textEdited, so the signal of a real edit is sent
    // by hand.
    Q_EMIT field->textEdited(QString());
    // These are season 3's episodes, not those of season 2 the test began with, since the clicked
    // hit switched the season.
    EXPECT_EQ(listedLabels(), (QStringList{"E1", "E2"}));
    EXPECT_TRUE(chosen("E1"));
    test::type(field, "zzz");
    // The same text as after the failed load, but now the seasons are there and none has the word.
    EXPECT_EQ(listHint(), "No episode in any season or Specials has those words.");
}

TEST_F(PickerScreensTest, RefreshIsDisabledWhileItRuns) {
    pickShow(episodeFile(2, 14));
    auto gate = std::make_shared<test::Gate>();
    server.queue("/3/tv/100/season/2", FakeReply{.body = seasons_[2].dump(), .gate = gate});
    auto* refresh = part<QPushButton>("refreshShow");
    EXPECT_EQ(refresh->text(), "Refresh from TMDB");
    EXPECT_EQ(refresh->toolTip(), "Downloads this show again, ignoring what Corvel saved earlier");
    test::click(refresh);
    // Checked straight after the click, before any answer can have been handled; a second click
    // would otherwise start another refresh.
    EXPECT_FALSE(refresh->isEnabled());
    ASSERT_TRUE(settle([&] { return gate->arrivals() == 1; }));
    gate->release();
    ASSERT_TRUE(settle([&] { return refresh->isEnabled(); }));
    EXPECT_EQ(model->toast(), "Refreshed from TMDB.");
}

TEST_F(PickerScreensTest, TheFormFromNotListedToTagByHand) {
    pickShow(episodeFile(2, 14, "Heat"), true);
    test::click(part("notListed"));
    ASSERT_TRUE(formShown());
    EXPECT_EQ(part<QLabel>("explanation")->text(),
              "The database has no such episode of Harbour Lights. Type what you know; Corvel keeps your words and "
              "uses the show's and season's artwork. It stays marked “Check this” until you say it's right.");
    EXPECT_EQ(part<NumberStepper>("mSeason")->text(), "Season 2");
    EXPECT_EQ(part<NumberStepper>("mEpisode")->text(), "Episode 14");
    EXPECT_EQ(part<QLineEdit>("mTitle")->text(), "Heat");
    ASSERT_TRUE(offered());
    EXPECT_TRUE(part("offer")->isVisible());
    EXPECT_EQ(part<QLabel>("offerText")->text(), "TMDB lists a film called “Heat (1995)”.");

    // Typing and stepping look nothing up; Return in the title does, and tags nothing.
    const size_t searches = server.requestsTo("/3/search/movie").size();
    // Starts from the prefilled 14; the resulting 15 is what the stored match has to show at the
    // end.
    test::click(test::byName(part("mEpisode"), "up"));
    EXPECT_EQ(sheet->state().mEpisode, 15);
    auto* title = part<QLineEdit>("mTitle");
    title->setFocus();
    test::type(title, "!");
    idle();
    // Compared with the earlier count, because opening the form has already searched once.
    EXPECT_EQ(server.requestsTo("/3/search/movie").size(), searches);
    test::press(title, Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return server.requestsTo("/3/search/movie").size() == searches + 1; }));
    ASSERT_TRUE(settle([&] { return !sheet->state().mFillName; })) << "no film called \"Heat!\"";
    EXPECT_FALSE(part("offer")->isVisible());
    // Return in a dialog's field can press its default button. The sheet staying open shows that
    // this Return did not tag.
    EXPECT_TRUE(sheet->isVisible());

    // Spaces only keep "Tag by Hand" disabled.
    title->selectAll();
    test::type(title, "  ");
    EXPECT_FALSE(part<QPushButton>("tagByHand")->isEnabled());

    // The exact title again, its film offered, its details taken.
    title->selectAll();
    test::type(title, "Heat");
    test::press(title, Qt::Key_Return);
    // The offer was gone after "Heat!", so this waits for a new one and cannot pass on the old.
    ASSERT_TRUE(offered());
    test::click(part<QPushButton>("useDetails"));
    EXPECT_EQ(part<QPlainTextEdit>("mDescription")->toPlainText(), "A heist.");
    EXPECT_EQ(part<QLineEdit>("mDate")->text(), "1995-12-15");
    ASSERT_TRUE(part<QPushButton>("tagByHand")->isEnabled());
    test::click(part<QPushButton>("tagByHand"));
    EXPECT_FALSE(sheet->isVisible());
    const ResolvedFile tagged = now();
    ASSERT_TRUE(tagged.match && tagged.match->manual);
    EXPECT_EQ(tagged.match->episode, 15);
    EXPECT_EQ(tagged.match->manual->description, "A heist.");
    // The title equals the offered film's, so its people are stored along with the typed details.
    EXPECT_EQ(tagged.match->manual->directors, (std::vector<std::string>{"Mike"}));
    EXPECT_FALSE(model->isConfirmed(tagged));
}

TEST_F(PickerScreensTest, BackCancelAndTheSteppersRange) {
    pickShow(episodeFile(2, std::nullopt));
    // A number chosen in the chooser goes into the form ahead of the proposal, which would be 13
    // here.
    sheet->change([](MatchPickerState& state) { state.episode = 1000; });
    test::click(part("notListed"));
    ASSERT_TRUE(formShown());
    auto* episode = part<NumberStepper>("mEpisode");
    EXPECT_EQ(episode->text(), "Episode 1000") << "a prefill outside the range is shown as it is";
    // 1000 is already past the upper end, so only the way down is open.
    EXPECT_FALSE(test::byName<QWidget>(episode, "up")->isEnabled());
    test::click(test::byName(episode, "down"));
    EXPECT_EQ(sheet->state().mEpisode, 999);
    EXPECT_FALSE(part<QPushButton>("tagByHand")->isEnabled()) << "no title";

    const size_t searches = server.requestsTo("/3/search/tv").size();
    test::click(part("back"));
    EXPECT_FALSE(formShown());
    EXPECT_FALSE(sheet->state().manual);
    // The form stepped down to 999, but it works on its own copy: the chooser still has 1000.
    EXPECT_EQ(sheet->state().episode, 1000) << "the chooser's choice as it was";
    idle();
    EXPECT_EQ(server.requestsTo("/3/search/tv").size(), searches) << "coming back searches nothing";

    test::click(part("notListed"));
    ASSERT_TRUE(formShown());
    // Escape closes the whole sheet even with the form open; it does not act as "Back".
    test::press(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(now().match, std::nullopt) << "nothing stored";
}

}  // namespace
}  // namespace corvel
