// The match picker's seasons, episodes and tagging by hand against a fake TMDB on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "foundation/text.h"
#include "screens/main/episode_logic.h"
#include "screens/main/hand_tag_logic.h"
#include "screens/main/picker_fixture.h"

namespace corvel {
namespace {

using test::FakeReply;
using test::FakeRequest;

// Episodes "1".."n" of a season by number; the names are given for the first ones.
nlohmann::json seasonJSON(int64_t number, int64_t count, std::vector<std::string> names = {}) {
    nlohmann::json episodes = nlohmann::json::array();
    for (int64_t n = 1; n <= count; ++n) {
        const size_t at = static_cast<size_t>(n - 1);
        episodes.push_back({{"episode_number", n},
                            {"name", at < names.size() ? names[at] : fmt::format("Part {}", n)},
                            {"air_date", fmt::format("2020-01-{:02}", n)},
                            {"runtime", 40 + n}});
    }
    return {{"season_number", number}, {"episodes", episodes}};
}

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
        for (const auto& [number, json] : seasons_)
            server.on(fmt::format("/3/tv/100/season/{}", number), FakeReply::json(json.dump()));
        server.on("/3/tv/100", [this](const FakeRequest& request) { return showOrSeasons(request, 3, seasons_); });
        // A show of twelve seasons whose every season has one episode "Planet N", for the every-season request.
        server.on("/3/tv/200", [](const FakeRequest& request) { return showOrSeasons(request, 12, {}); });
    }

    // The show's record, or the seasons its "append_to_response" names.
    static FakeReply showOrSeasons(const FakeRequest& request, int64_t count,
                                   const std::map<int64_t, nlohmann::json>& known) {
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
            const int64_t number = std::stoll(key.substr(key.find('/') + 1));
            auto found = known.find(number);
            bundle[key] =
                found != known.end() ? found->second : seasonJSON(number, 1, {fmt::format("Planet {}", number)});
        }
        return FakeReply::json(bundle.dump());
    }

    // A file guessed as an episode of "Harbour Lights".
    ResolvedFile episodeFile(std::optional<int64_t> season, std::optional<int64_t> episode,
                             std::optional<std::string> title = std::nullopt) {
        ResolvedFile file = reviewFile("Harbour.Lights.mkv");
        file.guess->kind = MediaKind::tv;
        file.guess->title = "Harbour Lights";
        file.guess->season = season;
        file.guess->episode = episode;
        file.guess->episodeTitle = std::move(title);
        return file;
    }
    // Opens the sheet on the file, picks the show and waits for its season.
    void pickShow(const ResolvedFile& file) {
        list(file);
        open(file.file.url);
        ASSERT_TRUE(searched());
        ASSERT_TRUE(sheet->state().isTV);
        sheet->select(100);
        ASSERT_TRUE(loaded(sheet->state().season));
    }
    bool loaded(int64_t season) {
        return settle([&] { return sheet->state().episodesSeason == season; });
    }
    std::vector<int64_t> episodeNumbers() const {
        std::vector<int64_t> numbers;
        for (const TMDBEpisode& episode : sheet->state().episodes) numbers.push_back(episode.episode_number);
        return numbers;
    }
    std::vector<std::string> hitLabels() const {
        std::vector<std::string> labels;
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
        sheet->change([&text](MatchPickerState& state) { state.acrossQuery = text; });
    }

    std::map<int64_t, nlohmann::json> seasons_;
};

TEST_F(PickerEpisodesTest, TheEverySeasonSearchLoadsOnceAndAgainAfterAFailure) {
    pickShow(episodeFile(2, 5));
    EXPECT_EQ(sheet->state().episode, 5) << "the guessed episode, once listed";

    typeAcross(" \t ");
    idle();
    EXPECT_TRUE(bundleRequests().empty()) << "spaces only are no search";
    EXPECT_TRUE(sheet->state().allSeasons.empty());

    // A failing answer stores nothing; the next change tries again.
    server.queue("/3/tv/100", FakeReply::withStatus(500));
    typeAcross("pilot");
    ASSERT_TRUE(settle([&] { return bundleRequests().size() == 1 && !sheet->state().loadingAll; }));
    EXPECT_TRUE(sheet->state().allSeasons.empty());
    EXPECT_TRUE(hitLabels().empty());
    typeAcross("pilot the");
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    EXPECT_EQ(bundleRequests(),
              (std::vector<std::string>{"season/0,season/1,season/2,season/3", "season/0,season/1,season/2,season/3"}));
    EXPECT_EQ(hitLabels(), (std::vector<std::string>{"S01E01"}));

    // Loaded once per show: later words only filter.
    typeAcross("planet");
    idle();
    EXPECT_EQ(bundleRequests().size(), 2u);
    EXPECT_EQ(hitLabels(), (std::vector<std::string>{"S03E01", "S02E02"}));
    typeAcross("CAFE");
    EXPECT_EQ(hitLabels(), (std::vector<std::string>{"S01E02"}));
    typeAcross("");
    idle();
    EXPECT_FALSE(sheet->state().allSeasons.empty()) << "clearing the field keeps the seasons";

    // Another show forgets them.
    sheet->select(102);
    EXPECT_TRUE(sheet->state().allSeasons.empty());
    EXPECT_EQ(sheet->state().acrossQuery, "");
}

TEST_F(PickerEpisodesTest, TwelveSeasonsComeInOneRequestAndOneLoadRunsAtATime) {
    list(episodeFile(1, 1));
    open(episodeFile(1, 1).file.url);
    ASSERT_TRUE(searched());
    MatchPickerView::Row row;
    row.id = 200;
    row.seasons = 12;
    auto gate = std::make_shared<test::Gate>();
    server.queue("/3/tv/200", FakeReply{.status = 500, .gate = gate});
    bool first = false;
    bool second = false;
    sheet->loadAll(row, [&] { first = true; });
    sheet->loadAll(row, [&] { second = true; });
    EXPECT_TRUE(second) << "a second load while one runs ends at once";
    EXPECT_TRUE(sheet->state().loadingAll);
    ASSERT_TRUE(gate->waitForArrivals(1));
    gate->release();
    ASSERT_TRUE(settle([&] { return first; }));
    EXPECT_FALSE(sheet->state().loadingAll);

    sheet->loadAll(row);
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    const std::vector<std::string> asked = bundleRequests("/3/tv/200");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1],
              "season/0,season/1,season/2,season/3,season/4,season/5,season/6,season/7,season/8,season/9,"
              "season/10,season/11,season/12");
    typeAcross("planet");
    const std::vector<std::string> labels = hitLabels();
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
    EXPECT_FALSE(button("useThis")->isEnabled()) << "season 2's list does not count for season 3";
    ASSERT_TRUE(loaded(3));
    EXPECT_EQ(episodeNumbers(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(sheet->state().episode, 5);
    EXPECT_FALSE(button("useThis")->isEnabled()) << "season 3 has no episode 5";

    sheet->change([](MatchPickerState& state) { state.season = 2; });
    ASSERT_TRUE(loaded(2));
    EXPECT_TRUE(button("useThis")->isEnabled());
}

TEST_F(PickerEpisodesTest, AHitOfAnotherSeasonSwitchesTheSeasonAndItsListAtOnce) {
    pickShow(episodeFile(2, 5));
    typeAcross("planet");
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    sheet->choose(3, 1);
    EXPECT_EQ(sheet->state().season, 3);
    EXPECT_EQ(sheet->state().episode, 1);
    EXPECT_EQ(episodeNumbers(), (std::vector<int64_t>{1, 2})) << "from the stored seasons, before any reload";
    EXPECT_EQ(sheet->state().episodesSeason, 3);
    EXPECT_TRUE(button("useThis")->isEnabled());
    EXPECT_EQ(sheet->state().acrossQuery, "planet") << "the hits stay";
    ASSERT_TRUE(settle([&] { return server.requestsTo("/3/tv/100/season/3").size() == 1; }))
        << "the change of season still loads it";
}

TEST_F(PickerEpisodesTest, AStaleSeasonLoadIsDropped) {
    pickShow(episodeFile(2, std::nullopt));
    auto gate = std::make_shared<test::Gate>();
    server.queue("/3/tv/100/season/1", FakeReply{.body = seasons_[1].dump(), .gate = gate});
    sheet->change([](MatchPickerState& state) { state.season = 1; });
    ASSERT_TRUE(settle([&] { return gate->arrivals() == 1; }));
    sheet->change([](MatchPickerState& state) { state.season = 3; });
    ASSERT_TRUE(loaded(3));
    gate->release();
    ASSERT_TRUE(settle([&] { return server.requestsTo("/3/tv/100/season/1").size() == 1; }));
    idle();
    EXPECT_EQ(sheet->state().episodesSeason, 3);
    EXPECT_EQ(episodeNumbers(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(sheet->state().episodes[0].name, "Planet Fall");
}

TEST_F(PickerEpisodesTest, RefreshDownloadsAgainAndAlwaysSaysSo) {
    pickShow(episodeFile(2, 5));
    typeAcross("fog");
    ASSERT_TRUE(settle([&] { return !sheet->state().allSeasons.empty(); }));
    const auto episodesBefore = sheet->state().episodes;
    const auto seasonsBefore = sheet->state().allSeasons;

    // Failing answers keep the lists.
    server.queue("/3/tv/100/season/2", FakeReply::withStatus(500));
    server.queue("/3/tv/100", FakeReply::withStatus(500));
    bool done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    EXPECT_TRUE(sheet->state().refreshing);
    ASSERT_TRUE(settle([&] { return done; }));
    EXPECT_EQ(model->toast(), "Refreshed from TMDB.");
    EXPECT_FALSE(sheet->state().refreshing);
    EXPECT_EQ(sheet->state().episodes, episodesBefore);
    EXPECT_EQ(sheet->state().allSeasons, seasonsBefore);
    EXPECT_EQ(sheet->state().episode, 5);

    // Answers that changed replace them, past the saved ones.
    seasons_[2] = seasonJSON(2, 13);
    server.on("/3/tv/100/season/2", FakeReply::json(seasons_[2].dump()));
    model->setToast(std::nullopt);
    done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    EXPECT_EQ(sheet->state().episodes.size(), 13u);
    EXPECT_EQ(sheet->state().allSeasons.at(2).episodes.size(), 13u);
    EXPECT_EQ(model->toast(), "Refreshed from TMDB.");

    // Without a search nor stored seasons only the season is asked for.
    sheet->select(100);
    ASSERT_TRUE(loaded(2));
    server.clearLog();
    done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    EXPECT_EQ(server.requestsTo("/3/tv/100/season/2").size(), 1u);
    EXPECT_TRUE(bundleRequests().empty());
}

TEST_F(PickerEpisodesTest, WithoutATokenTheSeasonIsEmptyAndNothingElseHappens) {
    pickShow(episodeFile(2, 5));
    ProcessEnv::setForTests({"corvel", "--sources=tmdb"}, {{"XDG_CACHE_HOME", (dir / "cache").string()}});
    KeyStore::resetForTests();
    server.clearLog();
    sheet->change([](MatchPickerState& state) { state.season = 3; });
    ASSERT_TRUE(settle([&] { return sheet->state().episodes.empty(); }));
    typeAcross("fog");
    bool done = false;
    sheet->refresh(*sheet->picked(), [&] { done = true; });
    EXPECT_TRUE(done);
    idle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(sheet->state().loadingAll);
    EXPECT_FALSE(sheet->state().refreshing);
    EXPECT_EQ(model->toast(), std::nullopt);
}

// ---- Tagging by hand

class PickerHandTest : public PickerEpisodesTest {
protected:
    void SetUp() override {
        PickerEpisodesTest::SetUp();
        // Two films called "Heat": the first one in TMDB's order is offered, with its people.
        server.on("/3/movie/12", [](const FakeRequest& request) {
            nlohmann::json film = {{"id", 12},
                                   {"title", "Heat"},
                                   {"release_date", "1995-12-15"},
                                   {"runtime", 170},
                                   {"overview", "A heist."}};
            if (request.param("append_to_response"))
                film["credits"] = {
                    {"cast", {{{"name", "Al"}, {"order", 0}}, {{"name", "Bob"}, {"order", 1}}}},
                    {"crew", {{{"name", "Mike"}, {"job", "Director"}}, {{"name", "Mike"}, {"job", "Screenplay"}}}}};
            return FakeReply::json(film.dump());
        });
    }
    bool offered() {
        return settle([&] { return sheet->state().mFillName.has_value(); });
    }
    ResolvedFile now() const { return model->allFiles().at(0); }
};

TEST_F(PickerHandTest, TheFormOpensPrefilledAndOffersTheFilmOfTheGuessedTitle) {
    pickShow(episodeFile(2, 14, "Heat"));
    ASSERT_EQ(episodeNumbers().size(), 12u);
    sheet->startManual(*sheet->picked());
    EXPECT_TRUE(sheet->state().manual);
    EXPECT_EQ(sheet->state().mSeason, 2);
    EXPECT_EQ(sheet->state().mEpisode, 14) << "the guessed episode";
    EXPECT_EQ(sheet->state().mTitle, "Heat");
    ASSERT_TRUE(offered());
    EXPECT_EQ(server.requestsTo("/3/search/movie").back().param("query"), "Heat");
    EXPECT_EQ(*sheet->state().mFillName, "Heat (1995)");
    EXPECT_EQ(sheet->state().mFill->cast, (std::vector<std::string>{"Al", "Bob"}));
    EXPECT_EQ(sheet->state().mFill->writers, (std::vector<std::string>{"Mike"}));
    EXPECT_EQ(server.requestsTo("/3/movie/12").size(), 1u);
    EXPECT_TRUE(server.requestsTo("/3/movie/14").empty()) << "the later \"Heat\" is not looked at";

    // A short title asks nothing and clears the offer.
    server.clearLog();
    sheet->change([](MatchPickerState& state) { state.mTitle = " Up "; });
    bool done = false;
    sheet->lookForMovie([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(sheet->state().mFill);
    EXPECT_FALSE(sheet->state().mFillName);
    idle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PickerHandTest, AShortGuessedTitleOpensTheFormWithoutARequest) {
    pickShow(episodeFile(2, std::nullopt, "Up"));
    server.clearLog();
    sheet->startManual(*sheet->picked());
    EXPECT_EQ(sheet->state().mEpisode, 13) << "one past the highest listed";
    idle();
    EXPECT_TRUE(server.requestsTo("/3/search/movie").empty());
    EXPECT_FALSE(sheet->state().mFillName);
}

TEST_F(PickerHandTest, OnlyTheNewestLookupChangesTheOffer) {
    pickShow(episodeFile(2, 5, "Heat"));
    auto older = std::make_shared<test::Gate>();
    server.queue("/3/search/movie", FakeReply{.body = R"({"results":[{"id":12,"title":"Heat"}]})", .gate = older});
    sheet->startManual(*sheet->picked());
    ASSERT_TRUE(settle([&] { return older->arrivals() == 1; }));
    sheet->change([](MatchPickerState& state) { state.mTitle = "Heat Wave Forever"; });
    bool newest = false;
    sheet->lookForMovie([&] { newest = true; });
    ASSERT_TRUE(settle([&] { return newest; }));
    older->release();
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
        ResolvedFile file = episodeFile(2, 14, "Heat");
        list(file);
        model->confirm(file.file.url);
        open(file.file.url);
        ASSERT_TRUE(searched());
        sheet->select(100);
        ASSERT_TRUE(loaded(2));
        sheet->startManual(*sheet->picked());
        ASSERT_TRUE(offered()) << c.what;
        sheet->change([&c](MatchPickerState& state) {
            state.mTitle = c.title;
            state.mDescription = "\n\nLine one.\nLine two.\n \n";
            state.mDate = " 1995-12-15 ";
            state.mEpisode = 1000;
        });
        sheet->applyManual(*HandTagLogic::formRow(sheet->state()));
        EXPECT_FALSE(sheet->isVisible()) << c.what;
        EXPECT_EQ(sheet->result(), QDialog::Accepted);
        const ResolvedFile tagged = now();
        ASSERT_TRUE(tagged.match && tagged.match->manual) << c.what;
        EXPECT_EQ(tagged.match->tmdbID, 100);
        EXPECT_EQ(tagged.match->title, "Harbour Lights");
        EXPECT_EQ(tagged.match->season, 2);
        EXPECT_EQ(tagged.match->episode, 1000) << "kept as typed";
        EXPECT_EQ(tagged.match->manual->title, Text::trimSpaces(c.title));
        EXPECT_EQ(tagged.match->manual->description, "Line one.\nLine two.");
        EXPECT_EQ(tagged.match->manual->releaseDate, "1995-12-15");
        EXPECT_EQ(tagged.match->manual->cast.empty(), !c.people) << c.what;
        EXPECT_EQ(tagged.match->manual->directors.empty(), !c.people) << c.what;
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
    EXPECT_EQ(HandTagLogic::formRow(sheet->state())->title, "Harbour Lights (UK)");
    EXPECT_TRUE(sheet->state().episodes.empty()) << "the TMDB list is emptied";
    EXPECT_EQ(sheet->state().season, 2);
    EXPECT_EQ(sheet->state().episode, 5);

    sheet->change([](MatchPickerState& state) { state.manual = false; });  // "Back"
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
    EXPECT_EQ(now().match->tmdbID, other.pseudoID());
    EXPECT_EQ(now().match->posterPath, "https://images.example/uk.jpg");
    EXPECT_EQ(now().match->year, 2001);
}

}  // namespace
}  // namespace corvel
