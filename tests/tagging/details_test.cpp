/*
 * Pins down the small rules around a film's details: the episode label, the JSON form, artwork
 * identity and choice, text shortening, duplicate removal and the choice of language. Most tests
 * build plain values and compare results, many of them over a table of cases whose loop reports a
 * failure and goes on. Two helpers, episode and fullEpisode, supply the details that the label,
 * JSON and equality tests then alter one field at a time. The artwork style and language tests
 * instead write to process-wide state, the settings and the environment, and clear it after their
 * loops so that later tests don't inherit it.
 */
#include "tagging/details.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "tagging/artwork.h"
#include "foundation/details_text.h"
#include "tagging/file_draft.h"

namespace corvel {
namespace {

Details episode(std::optional<int64_t> season, std::optional<int64_t> number, std::optional<int64_t> last = {}) {
    Details d;
    d.kind = MediaKind::tv;
    d.season = season;
    d.episode = number;
    d.episodeEnd = last;
    return d;
}

TEST(Details, EpisodeLabel) {
    struct Case {
        Details details;
        std::optional<std::string> expected;
    };
    // Has both numbers, so the kind alone is what leaves it without a label.
    Details film = episode(1, 5);
    film.kind = MediaKind::movie;
    // Two digits are a minimum width, not a limit: 5 gives E05 while 104 stays E104. Zero is a
    // real number here, not a missing one, and a range end below its start (7 to 2) is printed as
    // given.
    const Case cases[] = {
        {episode(1, 5), "S01E05"},
        {episode(1, 5, 6), "S01E05\u2013E06"},
        {episode(0, 0), "S00E00"},
        {episode(12, 104), "S12E104"},
        {episode(3, 7, 2), "S03E07\u2013E02"},
        {film, std::nullopt},
        {episode(std::nullopt, 5), std::nullopt},
        {episode(1, std::nullopt), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.details.episodeLabel(), c.expected);
}

// Gives each text and list a value of its own, so that a round trip that mixes up two fields fails
// the comparison.
Details fullEpisode() {
    Details d = episode(2, 3, 4);
    d.title = "Pilot";
    d.description = "Short";
    d.longDescription = "Long";
    d.cast = {"A", "B"};
    d.directors = {"D"};
    d.writers = {"W1", "W2"};
    d.genre = "Drama";
    d.rating = "TV-MA";
    d.releaseDate = "2020-01-02";
    d.show = "Show";
    return d;
}

TEST(Details, JsonRoundTripUsesFieldNamesAndLeavesOutAbsentNumbers) {
    const Details d = fullEpisode();
    const nlohmann::json json = d;
    EXPECT_EQ(json.at("kind"), "tv");
    EXPECT_EQ(json.at("episodeEnd"), 4);
    // Eleven keys for the kind, texts and lists plus the three numbers. A new JSON key changes
    // this count.
    EXPECT_EQ(json.size(), 14u);
    EXPECT_EQ(json.get<Details>(), d);

    // The kind is left at its default, which the JSON below must show as "movie".
    Details film;
    film.title = "Film";
    const nlohmann::json filmJson = film;
    EXPECT_EQ(filmJson.at("kind"), "movie");
    EXPECT_FALSE(filmJson.contains("season"));
    EXPECT_FALSE(filmJson.contains("episode"));
    EXPECT_FALSE(filmJson.contains("episodeEnd"));
    EXPECT_EQ(filmJson.get<Details>(), film);
}

TEST(Details, JsonReadRequiresEveryKeyButTheNumbers) {
    const nlohmann::json good = fullEpisode();

    nlohmann::json noGenre = good;
    noGenre.erase("genre");
    EXPECT_THROW(noGenre.get<Details>(), nlohmann::json::exception);

    nlohmann::json badCast = good;
    // The braces make a JSON array of a string and a number; one wrong element is enough to refuse
    // the whole read.
    badCast["cast"] = {"A", 3};
    EXPECT_THROW(badCast.get<Details>(), nlohmann::json::exception);

    nlohmann::json badKind = good;
    badKind["kind"] = "TV";
    EXPECT_THROW(badKind.get<Details>(), nlohmann::json::exception);

    nlohmann::json badSeason = good;
    badSeason["season"] = "2";
    EXPECT_THROW(badSeason.get<Details>(), nlohmann::json::exception);

    // A number may be missing in two ways, its key gone or its value null, and both read as empty.
    // The untouched episode must still come through as 3.
    nlohmann::json numbersGone = good;
    numbersGone.erase("episodeEnd");
    numbersGone["season"] = nullptr;
    const auto read = numbersGone.get<Details>();
    EXPECT_FALSE(read.episodeEnd);
    EXPECT_FALSE(read.season);
    EXPECT_EQ(read.episode, 3);
}

TEST(Details, EqualityComparesOptionalNumbersByPresence) {
    Details a = fullEpisode();
    Details b = a;
    EXPECT_EQ(a, b);
    b.episodeEnd.reset();
    EXPECT_NE(a, b);
    // Starts from equal values again, so that the order of the cast is the only difference left.
    b = a;
    b.cast = {"B", "A"};
    EXPECT_NE(a, b);
}

TEST(ArtworkOption, IdentityIgnoresLanguageAndStillButEqualityDoesNot) {
    const ArtworkOption en{ArtworkOption::Shape::wide, "/a.jpg", "en", false};
    ArtworkOption none = en;
    none.language.reset();
    ArtworkOption empty = en;
    empty.language = "";
    EXPECT_EQ(en.id(), "wide/a.jpg");
    EXPECT_EQ(none.id(), en.id());
    EXPECT_NE(en, none);
    EXPECT_NE(none, empty);
    // Hashes of unequal values may collide in general; this holds the hash to telling an absent
    // language from an empty one.
    EXPECT_NE(std::hash<ArtworkOption>()(none), std::hash<ArtworkOption>()(empty));
    const ArtworkOption tall{ArtworkOption::Shape::tall, "/a.jpg", "en", false};
    EXPECT_EQ(tall.id(), "tall/a.jpg");

    EXPECT_EQ(artworkShapeFromRaw("tall"), ArtworkOption::Shape::tall);
    EXPECT_FALSE(artworkShapeFromRaw("Wide"));
    EXPECT_EQ(artworkStyleFromRaw("wide"), ArtworkStyle::wide);
    EXPECT_FALSE(artworkStyleFromRaw("TALL"));
}

TEST(ArtworkStyle, CurrentIsTallOnlyForExactlyTall) {
    struct Case {
        std::optional<nlohmann::json> stored;
        ArtworkStyle expected;
    };
    // Anything but the exact string "tall" gives wide: a missing value, other casing, empty text,
    // even a JSON value that is no string.
    const Case cases[] = {{std::nullopt, ArtworkStyle::wide}, {"tall", ArtworkStyle::tall},
                          {"Tall", ArtworkStyle::wide},       {"", ArtworkStyle::wide},
                          {"wide", ArtworkStyle::wide},       {true, ArtworkStyle::wide}};
    for (const auto& c : cases) {
        if (c.stored) Settings::set("artworkStyle", *c.stored);
        else Settings::remove("artworkStyle");
        EXPECT_EQ(ArtworkStyles::current(), c.expected) << (c.stored ? c.stored->dump() : "missing");
    }
    Settings::remove("artworkStyle");
}

TEST(FileDraft, ChosenFollowsStyleWithoutFallingBackToTheOtherShape) {
    const ArtworkOption wide1{ArtworkOption::Shape::wide, "/w1", {}, false};
    const ArtworkOption wide2{ArtworkOption::Shape::wide, "/w2", {}, true};
    const ArtworkOption tall1{ArtworkOption::Shape::tall, "/t1", {}, false};
    FileDraft draft;
    draft.tall = {tall1};
    // A tall picture is there, yet asking for wide must give nothing rather than that one.
    EXPECT_FALSE(draft.chosen(ArtworkStyle::wide));
    EXPECT_EQ(draft.chosen(ArtworkStyle::tall), tall1);

    draft.wide = {wide1, wide2};
    // With no explicit choice the first of the list counts, until chosenWide names another.
    EXPECT_EQ(draft.chosen(ArtworkStyle::wide), wide1);
    draft.chosenWide = wide2;
    EXPECT_EQ(draft.chosen(ArtworkStyle::wide), wide2);

    // The draft's own override beats the style passed in, so a request for wide now answers with
    // the tall picture.
    draft.styleOverride = ArtworkStyle::tall;
    EXPECT_EQ(draft.chosen(ArtworkStyle::wide), tall1);
}

std::string repeat(std::string_view piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(DetailsLoader, ShortenAtItsLimits) {
    const std::string ellipsis = "\u2026";
    const std::string exact = repeat("a", 255);
    EXPECT_EQ(DetailsLoader::shorten(exact, 255), exact);

    const std::string plain = repeat("a", 300);
    // The ellipsis counts towards the limit: 254 letters and the mark make 255.
    EXPECT_EQ(DetailsLoader::shorten(plain, 255), repeat("a", 254) + ellipsis);

    // The only full stop is the 20th character: too early to end on.
    const std::string early = repeat("a", 19) + "." + repeat("b", 280);
    EXPECT_EQ(DetailsLoader::shorten(early, 255), early.substr(0, 254) + ellipsis);

    // A full stop as the 200th character and none after it within the first 254.
    const std::string late = repeat("a", 199) + "." + repeat("b", 100);
    // Ending on a sentence needs no ellipsis, so the result is 200 characters, full stop included.
    EXPECT_EQ(DetailsLoader::shorten(late, 255), late.substr(0, 200));

    // 127 characters before the mark is not enough; 128 is.
    const std::string atHalf = repeat("a", 127) + "!" + repeat("b", 200);
    EXPECT_EQ(DetailsLoader::shorten(atHalf, 255), atHalf.substr(0, 254) + ellipsis);
    const std::string pastHalf = repeat("a", 128) + "?" + repeat("b", 200);
    EXPECT_EQ(DetailsLoader::shorten(pastHalf, 255), pastHalf.substr(0, 129));

    // A limit of 1 leaves no room for text beside the ellipsis, while a text that already fits is
    // kept whole.
    EXPECT_EQ(DetailsLoader::shorten("ab", 1), ellipsis);
    EXPECT_EQ(DetailsLoader::shorten("a", 1), "a");
}

TEST(DetailsLoader, ShortenCountsUserPerceivedCharacters) {
    // "é" as e + combining accent, and a flag: one character each, several code points and bytes.
    const std::string decomposed = "e\u0301";
    const std::string flag = "\U0001F1EB\U0001F1F7";
    // Twenty characters, but 40 code points and 110 bytes in UTF-8, so counting either of those
    // would cut a text that fits the limit of 20.
    const std::string text = repeat(decomposed, 10) + repeat(flag, 10);
    EXPECT_EQ(DetailsLoader::shorten(text, 20), text);
    const std::string cut = DetailsLoader::shorten(text, 12);
    // Of the 12 characters allowed, one goes to the ellipsis; the 11 left are the ten accented
    // letters and one whole flag, never half of its pair.
    EXPECT_EQ(cut, repeat(decomposed, 10) + flag + "\u2026");
    EXPECT_EQ(Text::graphemeCount(cut), 12u);

    // A full stop carrying an accent is not a sentence end.
    const std::string accented = repeat("a", 150) + ".\u0301" + repeat("b", 200);
    // The full stop would be the 151st character, late enough to end on, were it not for its
    // accent.
    EXPECT_EQ(DetailsLoader::shorten(accented, 255), Text::graphemePrefix(accented, 254) + "\u2026");
}

TEST(DetailsLoader, UniqueKeepsFirstOfCanonicallyEqualTexts) {
    EXPECT_EQ(DetailsLoader::unique({"a", "b", "a", "c", "b"}), (std::vector<std::string>{"a", "b", "c"}));
    // The first two spell the same word with composed and decomposed accents; the spelling met
    // first is kept, and the unaccented word stays distinct.
    EXPECT_EQ(DetailsLoader::unique({"\u00E9t\u00E9", "e\u0301te\u0301", "Ete"}),
              (std::vector<std::string>{"\u00E9t\u00E9", "Ete"}));
    EXPECT_TRUE(DetailsLoader::unique({}).empty());
    EXPECT_EQ(uniqued(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
}

TEST(DetailsLoader, UserLanguageFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string expected;
    };
    // The variables are asked in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, passing over
    // empty, C and POSIX values. Only the first entry of LANGUAGE counts: "C:fr" moves on to LANG
    // and gives "it", not "fr". The region and encoding are dropped and the case lowered, so
    // "ES_es" gives "es".
    const Case cases[] = {
        {{}, "en"},
        {{{"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LANGUAGE", "pt_BR:en"}, {"LANG", "de_DE.UTF-8"}}, "pt"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "ES_es"}, {"LANG", "de_DE"}}, "es"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "POSIX"}}, "en"},
        {{{"LANGUAGE", "C:fr"}, {"LANG", "it_IT"}}, "it"},
    };
    for (const auto& c : cases) {
        ProcessEnv::setForTests({"test"}, c.environment);
        EXPECT_EQ(DetailsLoader::userLanguage(), c.expected);
    }
    ProcessEnv::reset();
}

}  // namespace
}  // namespace corvel
