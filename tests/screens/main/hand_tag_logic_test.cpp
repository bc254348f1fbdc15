/*
 * Checks the manual tagging form from opening to saving by calling HandTagLogic on a
 * MatchPickerState filled in by hand, with no window. For a show of another catalogue startHand
 * comes first and leaves its row in state.handRow; startManual then fills the m-fields for the row
 * it is given and turns the form on, and formRow tells which row that is. On the film side offer
 * turns a TMDB film into details, state.mFill holds them, and stored joins them with the typed
 * fields into what is kept.
 */
#include "screens/main/hand_tag_logic.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvel {
namespace {

// Sets the number alone: it is what the prefill reads to find the highest episode listed.
TMDBEpisode episode(int64_t number) {
    TMDBEpisode made;
    made.episode_number = number;
    return made;
}

// A file guessed to be an episode. Season, number and title can each be left empty, so that a case
// can force the prefill on to its next source.
ResolvedFile guessed(std::optional<int64_t> season, std::optional<int64_t> number,
                     std::optional<std::string> title = std::nullopt) {
    ResolvedFile file;
    // The guess starts empty and has to hold a value before the lines below write through the
    // arrow.
    file.guess = Guess{};
    file.guess->kind = MediaKind::tv;
    file.guess->title = "Harbour Lights";
    file.guess->season = season;
    file.guess->episode = number;
    file.guess->episodeTitle = std::move(title);
    return file;
}

// Builds an equal row at each call, so a test can compare formRow's result with a fresh one by
// value. Its id of 100 is what the tests put in pickedID to make it the picked row.
MatchPickerRow tmdbRow() {
    MatchPickerRow row;
    row.id = 100;
    row.title = "Harbour Lights";
    row.seasons = 3;
    return row;
}

TEST(HandTagLogicTest, ThePrefill) {
    struct Case {
        const char* what;
        int64_t season;
        std::optional<int64_t> chosen;
        std::vector<TMDBEpisode> episodes;
        std::optional<ResolvedFile> file;
        int64_t mSeason;
        int64_t mEpisode;
        std::string mTitle;
    };
    // The cases go down the sources of the episode number. The chosen 7 wins over the guessed 3,
    // although the title still comes from the guess; the guessed 3 wins over the list; without
    // either, the highest listed counts wherever it stands, so {9, 2} gives 10; an empty list
    // gives 1. The season is the one in the state, as in the third case, where 4 stands against a
    // guessed 2.
    const std::vector<Case> cases = {
        {"the chosen episode", 2, 7, {episode(1), episode(9)}, guessed(2, 3, "Fog"), 2, 7, "Fog"},
        {"the guessed episode", 2, std::nullopt, {episode(1), episode(9)}, guessed(2, 3), 2, 3, ""},
        {"one past the highest listed", 4, std::nullopt, {episode(9), episode(2)}, guessed(2, std::nullopt), 4, 10, ""},
        {"an empty list", 0, std::nullopt, {}, std::nullopt, 0, 1, ""},
        {"outside the stepper's range, kept", 120, 1000, {}, std::nullopt, 120, 1000, ""},
    };
    for (const Case& c : cases) {
        MatchPickerState state;
        state.rows = {tmdbRow()};
        state.pickedID = 100;
        state.season = c.season;
        state.episode = c.chosen;
        state.episodes = c.episodes;
        // Leftovers of an earlier opening. startManual has to clear all four, or the text and the
        // offered film of one title would be stored with another.
        state.mDescription = "old";
        state.mDate = "old";
        state.mFill = ManualDetails{};
        state.mFillName = "old";
        HandTagLogic::startManual(state, tmdbRow(), c.file);
        EXPECT_EQ(state.mSeason, c.mSeason) << c.what;
        EXPECT_EQ(state.mEpisode, c.mEpisode) << c.what;
        EXPECT_EQ(state.mTitle, c.mTitle) << c.what;
        EXPECT_EQ(state.mDescription, "") << c.what;
        EXPECT_EQ(state.mDate, "") << c.what;
        EXPECT_FALSE(state.mFill) << c.what;
        EXPECT_FALSE(state.mFillName) << c.what;
        EXPECT_TRUE(state.manual) << c.what;
        EXPECT_TRUE(HandTagLogic::showsForm(state)) << c.what;
        EXPECT_EQ(HandTagLogic::formRow(state), tmdbRow()) << c.what;
    }
}

TEST(HandTagLogicTest, AShowOfAnotherCatalogue) {
    ExtShow show;
    show.source = SourceID::appleTV;
    show.id = "umc.cmc.1";
    show.title = "Harbour Lights";
    show.year = 2019;
    show.overview = "Keepers.";
    show.poster = "https://images.example/harbour.jpg";
    const MatchPickerRow row = HandTagLogic::handRow(show);
    EXPECT_EQ(row.id, show.pseudoID());
    // The sign keeps the row apart from a positive id such as the 100 of tmdbRow.
    EXPECT_LT(row.id, 0);
    EXPECT_EQ(row.title, "Harbour Lights");
    EXPECT_EQ(row.year, 2019);
    EXPECT_EQ(row.overview, "Keepers.");
    EXPECT_EQ(row.poster, "https://images.example/harbour.jpg");
    EXPECT_EQ(row.popularity, 0);
    EXPECT_FALSE(row.runtime);
    EXPECT_FALSE(row.seasons);

    struct Case {
        std::optional<ResolvedFile> file;
        int64_t season;
        std::optional<int64_t> episode;
        int64_t mEpisode;
    };
    // A missing season becomes 1 without losing the guessed episode, as the second case shows. A
    // missing episode stays empty in state.episode, while the form's own field starts at 1.
    const std::vector<Case> cases = {
        {guessed(2, 14), 2, 14, 14},
        {guessed(std::nullopt, 3), 1, 3, 3},
        {guessed(std::nullopt, std::nullopt), 1, std::nullopt, 1},
        {std::nullopt, 1, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        MatchPickerState state;
        state.rows = {tmdbRow()};
        state.pickedID = 100;
        // The choice made for the show picked before. startHand must replace all of it: if only
        // the list stayed behind, the last two cases would prefill 10, one past the listed 9,
        // instead of 1.
        state.season = 3;
        state.episode = 8;
        state.episodes = {episode(8), episode(9)};
        state.episodesSeason = 3;
        HandTagLogic::startHand(state, show, c.file);
        // Needs startHand before it, which sets the handRow read here.
        HandTagLogic::startManual(state, *state.handRow, c.file);
        EXPECT_EQ(state.season, c.season);
        EXPECT_EQ(state.episode, c.episode);
        EXPECT_TRUE(state.episodes.empty());
        EXPECT_EQ(state.mSeason, c.season);
        EXPECT_EQ(state.mEpisode, c.mEpisode);
        EXPECT_EQ(HandTagLogic::formRow(state), row) << "the hand row before the picked one";
    }
}

TEST(HandTagLogicTest, TheFormFollowsTheRowItIsOpenedFor) {
    ExtShow show;
    show.id = "42";
    show.title = "Elsewhere";
    MatchPickerState state;
    state.rows = {tmdbRow()};
    state.pickedID = 100;
    HandTagLogic::startHand(state, show, std::nullopt);
    HandTagLogic::startManual(state, *state.handRow, std::nullopt);
    ASSERT_TRUE(state.handRow);
    state.manual = false;  // "Back"
    // Opening the form for a TMDB row has to drop the hand row. formRow puts the hand row before
    // the picked one, so a leftover would have the details saved under "Elsewhere".
    HandTagLogic::startManual(state, tmdbRow(), std::nullopt);
    EXPECT_FALSE(state.handRow);
    EXPECT_EQ(HandTagLogic::formRow(state), tmdbRow());

    MatchPickerState none;
    none.manual = true;
    EXPECT_FALSE(HandTagLogic::showsForm(none)) << "no row: the chooser";
}

// A lookup needs three characters once spaces and tabs are cut from both ends: "Up" has two and
// gives no query. Characters are counted as the reader sees them, so an e with a combining accent
// is one, though it is two code points and three bytes in UTF-8.
TEST(HandTagLogicTest, TheLookupsQueryAndTheOfferedHit) {
    EXPECT_EQ(HandTagLogic::lookupQuery(" \tHeat\t "), "Heat");
    EXPECT_EQ(HandTagLogic::lookupQuery("  Up "), std::nullopt);
    EXPECT_EQ(HandTagLogic::lookupQuery("Été"), "Été") << "three characters";
    EXPECT_EQ(HandTagLogic::lookupQuery("e\u0301e\u0301"), std::nullopt) << "two characters of four code points";

    auto hit = [](int64_t id, std::optional<std::string> title, std::optional<std::string> name = std::nullopt) {
        TMDBSearchHit made;
        made.id = id;
        made.title = std::move(title);
        made.name = std::move(name);
        return made;
    };
    // The order of the hits is what counts. The first is not close enough, the second has neither
    // title nor name, and the third is the first that will do, so the exact match behind it is not
    // offered.
    const std::vector<TMDBSearchHit> hits = {hit(1, "Heat Wave Returns"), hit(2, std::nullopt), hit(3, "The Heat Wave"),
                                             hit(4, "Heat Wave")};
    EXPECT_EQ(HandTagLogic::offeredFilm(hits, "Heat Wave"), 3) << "the first at 0.85, not the closest";
    EXPECT_EQ(HandTagLogic::offeredFilm({hit(5, std::nullopt, "Heat Wave")}, "Heat Wave"), 5) << "the name";
    EXPECT_EQ(HandTagLogic::offeredFilm({hit(6, std::nullopt)}, "Heat Wave"), std::nullopt);
    EXPECT_EQ(HandTagLogic::offeredFilm({hit(7, "Heat Waves Forever")}, "Heat Wave"), std::nullopt);
}

TMDBPerson person(std::string name, std::optional<std::string> job, std::optional<int64_t> order = std::nullopt) {
    TMDBPerson made;
    made.name = std::move(name);
    made.job = std::move(job);
    made.order = order;
    return made;
}

TEST(HandTagLogicTest, TheOffer) {
    TMDBMovieFull film;
    film.title = "Heat";
    film.overview = "A heist.";
    film.release_date = "1995-12-15";
    film.credits = TMDBCredits{};
    std::vector<TMDBPerson> cast;
    // Twenty actors, added from the last to the first, so that a plain copy of the list would
    // fail: the offer has to sort by order before it cuts to 15, which leaves Actor 0 to Actor 14.
    for (int64_t order = 19; order >= 0; --order) cast.push_back(person(fmt::format("Actor {}", order), {}, order));
    film.credits->cast = cast;
    // Jobs match as a whole, so "Assistant Director" makes no director. Screenplay, Story,
    // Teleplay and Writer make a writer; Novel does not, and a person without a job is passed
    // over. Ben directs twice and Cid writes under two jobs, yet each is named once, in the order
    // of first mention.
    film.credits->crew = std::vector<TMDBPerson>{person("Ann", "Assistant Director"),
                                                 person("Ben", "Director"),
                                                 person("Cid", "Screenplay"),
                                                 person("Dee", "Novel"),
                                                 person("Cid", "Story"),
                                                 person("Eve", std::nullopt),
                                                 person("Fay", "Teleplay"),
                                                 person("Ben", "Director"),
                                                 person("Gus", "Writer")};
    const ManualDetails offered = HandTagLogic::offer(film);
    EXPECT_EQ(offered.title, "Heat");
    EXPECT_EQ(offered.description, "A heist.");
    EXPECT_EQ(offered.releaseDate, "1995-12-15");
    ASSERT_EQ(offered.cast.size(), 15u);
    EXPECT_EQ(offered.cast.front(), "Actor 0");
    EXPECT_EQ(offered.cast.back(), "Actor 14");
    EXPECT_EQ(offered.directors, (std::vector<std::string>{"Ben"}));
    EXPECT_EQ(offered.writers, (std::vector<std::string>{"Cid", "Fay", "Gus"}));
    EXPECT_FALSE(offered.source);
    EXPECT_TRUE(offered.genre.empty() && offered.rating.empty() && offered.wide.empty() && offered.tall.empty());
    EXPECT_EQ(HandTagLogic::offerName(film), "Heat (1995)");

    // No order sorts between 98 and 100, stably; repeated names stay.
    film.credits->cast =
        std::vector<TMDBPerson>{person("Hundred", {}, 100), person("None A", {}), person("NinetyEight", {}, 98),
                                person("None B", {}), person("None A", {})};
    // Unlike the crew, the cast keeps both entries of "None A".
    EXPECT_EQ(HandTagLogic::offer(film).cast,
              (std::vector<std::string>{"NinetyEight", "None A", "None B", "None A", "Hundred"}));

    // Without credits, overview or a full date.
    TMDBMovieFull bare;
    bare.title = "Ronin";
    // Too short to hold a year: offerName leaves the brackets out, while offer still passes the
    // date on as it is. With no date at all the name is the same and the offered date is empty.
    bare.release_date = "199";
    const ManualDetails plain = HandTagLogic::offer(bare);
    EXPECT_TRUE(plain.cast.empty() && plain.directors.empty() && plain.writers.empty());
    EXPECT_EQ(plain.description, "");
    EXPECT_EQ(plain.releaseDate, "199");
    EXPECT_EQ(HandTagLogic::offerName(bare), "Ronin");
    bare.release_date.reset();
    EXPECT_EQ(HandTagLogic::offerName(bare), "Ronin");
    EXPECT_EQ(HandTagLogic::offer(bare).releaseDate, "");
}

TEST(HandTagLogicTest, TheStoredDetails) {
    MatchPickerState state;
    state.mTitle = " \tHeat \t";
    // Line breaks are cut from the ends of the description as well, but the blank line between its
    // paragraphs stays.
    state.mDescription = "\n \n  First line.\n\nSecond line.  \n\n";
    state.mDate = "  around 1995\t";
    ManualDetails film;
    film.title = "Heat";
    film.cast = {"Al"};
    film.directors = {"Mike"};
    film.writers = {"Mike"};
    film.genre = "Crime";
    // The offered people are kept as long as the trimmed title equals the film's title exactly.
    // The genre is set to show that nothing else of the offer slips through.
    state.mFill = film;
    ManualDetails stored = HandTagLogic::stored(state);
    EXPECT_EQ(stored.title, "Heat");
    EXPECT_EQ(stored.description, "First line.\n\nSecond line.");
    EXPECT_EQ(stored.releaseDate, "around 1995") << "never parsed";
    EXPECT_EQ(stored.cast, film.cast) << "the offer's title is the title typed";
    EXPECT_EQ(stored.directors, film.directors);
    EXPECT_EQ(stored.writers, film.writers);
    EXPECT_EQ(stored.genre, "") << "only the people go with the title";
    EXPECT_FALSE(stored.source);

    // Each differs from "Heat" in one way: case, added text, a line break. The last shows that
    // trimming a title takes off spaces and tabs but no line breaks, so the people are dropped
    // there too.
    for (const char* other : {"heat", "Heat 2", "Heat\n"}) {
        state.mTitle = other;
        stored = HandTagLogic::stored(state);
        EXPECT_TRUE(stored.cast.empty() && stored.directors.empty() && stored.writers.empty()) << other;
    }
    EXPECT_EQ(HandTagLogic::trimmedTitle(" \t "), "") << "spaces only: nothing to tag";
}

}  // namespace
}  // namespace corvel
