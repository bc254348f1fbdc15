// The match picker's screenshot scripts against the fake TMDB and iTunes Store: the waits are the
// test clock's, everything else runs as in the program.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <nlohmann/json.hpp>
#include <sstream>

#include "picker_fixture.h"
#include "screens/main/external_picker_pane.h"

namespace corvel {
namespace {

using Json = nlohmann::json;
using test::FakeReply;
using test::FakeRequest;

// A season of the demonstration show: episodes 1 to 20, named after planets from 16 on.
Json season(int number) {
    Json episodes = Json::array();
    for (int episode = 1; episode <= 20; ++episode)
        episodes.push_back(
            {{"episode_number", episode},
             {"season_number", number},
             {"name", episode >= 16 ? fmt::format("The Planet {}", episode) : fmt::format("Day {}", episode)}});
    return {{"season_number", number}, {"episodes", episodes}};
}

class PickerDemoTest : public test::PickerSheetFixture {
protected:
    void SetUp() override {
        PickerSheetFixture::SetUp();
        server.on("/3/search/tv", [](const FakeRequest& request) {
            if (request.param("query") != "Orbit Street") return FakeReply::json(R"({"results":[]})");
            return FakeReply::json(R"({"results":[
                {"id":457,"name":"Orbit Street Stories","popularity":50},
                {"id":456,"name":"Orbit Street","first_air_date":"1989-12-17","popularity":40}]})");
        });
        server.on("/3/tv/457", FakeReply::json(R"({"id":457,"name":"Orbit Street Stories","number_of_seasons":1})"));
        server.on("/3/tv/456", [](const FakeRequest& request) {
            Json answer = {
                {"id", 456}, {"name", "Orbit Street"}, {"first_air_date", "1989-12-17"}, {"number_of_seasons", 37}};
            std::stringstream list(request.param("append_to_response").value_or(""));
            for (std::string item; std::getline(list, item, ',');)
                if (item.starts_with("season/")) answer[item] = season(std::stoi(item.substr(7)));
            return FakeReply::json(answer.dump());
        });
        server.on("/3/tv/456/season/37", FakeReply::json(season(37).dump()));
        // The iTunes Store lists the show too.
        server.on("/search", [](const FakeRequest& request) {
            Json rows = Json::array();
            if (request.param("entity") == "tvSeason" && request.param("term") == "Orbit Street")
                rows.push_back({{"artistId", 456}, {"artistName", "Orbit Street"}});
            return FakeReply::json(Json{{"results", rows}}.dump());
        });
        server.on("/lookup", [](const FakeRequest& request) {
            Json rows = Json::array();
            if (request.param("id") == "456")
                rows.push_back(
                    {{"artistId", 456}, {"collectionId", 4537}, {"collectionName", "Orbit Street, Season 37"}});
            if (request.param("id") == "4537")
                for (int number = 1; number <= 20; ++number)
                    rows.push_back({{"wrapperType", "track"},
                                    {"collectionId", 4537},
                                    {"trackNumber", number},
                                    {"trackName", "Planet"}});
            return FakeReply::json(Json{{"results", rows}}.dump());
        });
    }
    void TearDown() override {
        PickerDemo::mode.reset();
        PickerSheetFixture::TearDown();
    }

    // A file guessed as season 37 of the demonstration show, without an episode.
    ResolvedFile demoFile() {
        ResolvedFile file = reviewFile("Orbit.Street.S37.mkv");
        file.guess->kind = MediaKind::tv;
        file.guess->title = std::string(PickerDemo::showTitle);
        file.guess->season = 37;
        return file;
    }
    void openDemo(const std::optional<std::string>& mode, SourceID tab = SourceID::tmdb) {
        PickerDemo::mode = mode;
        PickerDemo::tab = tab;
        list(demoFile());
        open(demoFile().file.url);
        ASSERT_TRUE(searched());
        // In TV mode the sheet starts two searches and the script's first wait starts when the older
        // one ends, which may be after the newer one has filled the list.
        ASSERT_TRUE(quiet());
    }
    // Moves the test clock on and lets everything that follows from it (searches, detail requests)
    // end before the test looks.
    void wait(std::chrono::milliseconds time) {
        clock.advance(time);
        ASSERT_TRUE(quiet());
    }
};

TEST_F(PickerDemoTest, AcrossChoosesTheShowThenSearchesEverySeasonForPlanet) {
    openDemo("across");
    EXPECT_FALSE(sheet->state().pickedID) << "the script waits 3 s first";
    wait(std::chrono::milliseconds(2999));
    EXPECT_FALSE(sheet->state().pickedID);
    wait(std::chrono::milliseconds(1));
    EXPECT_EQ(sheet->state().pickedID, 456) << "the row titled exactly as the script says";
    EXPECT_EQ(sheet->state().season, 37);
    EXPECT_TRUE(sheet->state().acrossQuery.empty());
    wait(std::chrono::milliseconds(2500));
    EXPECT_EQ(sheet->state().acrossQuery, "planet");
    ASSERT_TRUE(settle([&] { return sheet->state().allSeasons.count(37) == 1; }));
    EXPECT_EQ(sheet->state().allSeasons.at(37).episodes.at(15).name, "The Planet 16");
    EXPECT_FALSE(sheet->state().manual);
}

TEST_F(PickerDemoTest, AnyOtherModeEndsInTheFormFilledFromTheRow) {
    openDemo("manual");
    wait(std::chrono::milliseconds(3000));
    EXPECT_EQ(sheet->state().pickedID, 456);
    wait(std::chrono::milliseconds(2500));
    EXPECT_TRUE(sheet->state().manual);
    EXPECT_EQ(sheet->state().mSeason, 37);
    EXPECT_TRUE(sheet->state().acrossQuery.empty());
}

TEST_F(PickerDemoTest, WithoutTheShowOrWithoutAModeNothingFollowsTheSearch) {
    // No row with the show's title: the script ends after its first wait.
    PickerDemo::mode = "across";
    list(reviewFile());
    open(reviewFile().file.url);
    ASSERT_TRUE(searched());
    wait(std::chrono::seconds(10));
    EXPECT_FALSE(sheet->state().pickedID);
    EXPECT_FALSE(sheet->state().manual);

    // No mode: the opening search and nothing else.
    openDemo(std::nullopt);
    server.clearLog();
    wait(std::chrono::seconds(10));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(sheet->state().pickedID);
    EXPECT_TRUE(sheet->state().acrossQuery.empty());
    EXPECT_FALSE(sheet->state().manual);

    // The sheet closed before the first wait ended: nothing more happens.
    openDemo("across");
    test::click(button("cancel"));
    wait(std::chrono::seconds(6));
    EXPECT_FALSE(sheet->state().pickedID);
}

TEST_F(PickerDemoTest, AppleRunsOnlyThePanesScriptWhichChoosesEpisodeSixteen) {
    openDemo("apple", SourceID::itunes);
    ExternalPickerPane* pane = sheet->pane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(settle([&] { return pane->state().started && !pane->state().loading; }));
    wait(std::chrono::seconds(3));
    ASSERT_TRUE(settle([&] { return pane->state().episodes.size() == 20; }));
    EXPECT_EQ(pane->state().pickedID, "456");
    EXPECT_EQ(pane->state().season, 37);
    wait(std::chrono::seconds(6));
    EXPECT_EQ(pane->state().episode, 16);
    EXPECT_FALSE(sheet->state().pickedID) << "the sheet's own script does not run";
    EXPECT_FALSE(sheet->state().manual);
    EXPECT_TRUE(server.requestsTo("/3/tv/456/season/37").empty()) << "no TMDB show was chosen";
}

// Not a script, but the same catalogue: the pane's "Not listed?" opens the sheet's form for its show.
TEST_F(PickerDemoTest, NotListedInThePaneOpensTheFormForThatShow) {
    openDemo(std::nullopt, SourceID::itunes);
    ExternalPickerPane* pane = sheet->pane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(settle([&] { return pane->state().shows.size() == 1; }));
    pane->select("456");
    ASSERT_TRUE(settle([&] { return !pane->state().episodes.empty(); }));
    test::click(test::byName<QPushButton>(pane, "notListed"));
    EXPECT_TRUE(sheet->state().manual);
    ASSERT_TRUE(sheet->state().handRow);
    EXPECT_EQ(sheet->state().handRow->title, "Orbit Street");
    EXPECT_EQ(sheet->state().mSeason, 37) << "from the file's guess";
}

}  // namespace
}  // namespace corvel
