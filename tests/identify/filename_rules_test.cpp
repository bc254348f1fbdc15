/*
 * These tests pin down how a media path, together with any tags already stored for the file, is
 * turned into a guess about an episode or a film. Most cases go through one helper that parses the
 * path and compares just the fields the case sets, so a row states what matters to it and leaves
 * the rest open. The tests cover markers such as S02E05, numbered files in season folders, bare
 * numbers such as 203, stored tags, and films. Two flags come back beside the guess, messy and
 * confident, and they can be examined even when there is no guess at all.
 */
#include <gtest/gtest.h>

#include "identify/filename_rules.h"

namespace corvel {
namespace {

using FilenameRules::parse;

// What a case demands of a reading; fields left unset are not looked at.
struct Expect {
    std::optional<MediaKind> kind;
    std::optional<std::string> title;
    // Two layers of optional: an empty outer one means the case doesn't look at the year, while a
    // set outer one holding an empty inner one demands that the guess has no year.
    std::optional<std::optional<int64_t>> year;
    std::optional<int64_t> season;
    std::optional<int64_t> episode;
    std::optional<std::optional<std::string>> episodeTitle;
    std::optional<bool> compact;
    std::optional<bool> messy;
    std::optional<bool> confident;
};

// The two flags are compared first because they exist without a guess. A failed ASSERT_TRUE below
// leaves only this helper, so the later cases of the same test still run, and the trace names the
// path that failed.
void check(const std::string& path, const Expect& e, const ExistingTags& tags = {}) {
    SCOPED_TRACE(path);
    const auto result = parse(path, tags);
    if (e.messy) { EXPECT_EQ(result.messy, *e.messy); }
    if (e.confident) { EXPECT_EQ(result.confident, *e.confident); }
    const bool needsGuess = e.kind || e.title || e.year || e.season || e.episode || e.episodeTitle || e.compact;
    if (!needsGuess) return;
    ASSERT_TRUE(result.guess);
    const Guess& g = *result.guess;
    // Whatever fields a case sets, a guess that gets this far must also be marked as coming from
    // the rules, with no conflict and no separate film year.
    EXPECT_EQ(g.source, Guess::Source::rules);
    EXPECT_FALSE(g.conflict);
    EXPECT_FALSE(g.movieYear);
    if (e.kind) { EXPECT_EQ(g.kind, *e.kind); }
    if (e.title) { EXPECT_EQ(g.title, *e.title); }
    if (e.year) { EXPECT_EQ(g.year, *e.year); }
    // Season and episode have a single layer of optional, so a case can demand a number here but
    // can't demand that there is none.
    if (e.season) { EXPECT_EQ(g.season, e.season); }
    if (e.episode) { EXPECT_EQ(g.episode, e.episode); }
    if (e.episodeTitle) { EXPECT_EQ(g.episodeTitle, *e.episodeTitle); }
    if (e.compact) { EXPECT_EQ(g.compact, *e.compact); }
}

constexpr auto tv = MediaKind::tv;
constexpr auto movie = MediaKind::movie;
// Typed constants rather than a bare std::nullopt: nullopt would empty the outer optional of
// Expect and silently switch the check off, while these fill it with an empty inner value.
const std::optional<int64_t> noYear;
const std::optional<std::string> noTitle;
const std::string messyMatrix = "/dl/The.Matrix.1999.1080p.BluRay.x264-YIFY.mkv";

// The name-reading cases of the built-in self-test, in its order.
TEST(FilenameRulesTest, SelfTestCases) {
    check("/lib/TV Shows/Frasier/Season 3/01 She's the Boss.mp4",
          {.kind = tv, .title = "Frasier", .season = 3, .episode = 1, .episodeTitle = "She's the Boss"});
    check("/lib/TV Shows/The Dropout/Season 1/02 Satori (1080p HD).mp4",
          {.title = "The Dropout", .episode = 2, .episodeTitle = "Satori"});
    // In 2-07 the first number repeats the folder's season and the second is the episode.
    check("/lib/TV Shows/The Office/Season 2/2-07 The Client.mp4",
          {.title = "The Office", .season = 2, .episode = 7, .episodeTitle = "The Client"});
    check("/lib/TV Shows/Frasier/Season 3/02 - Title.mp4", {.season = 3, .episode = 2});
    check("/dl/Show.Name.S02E05.720p.WEB-DL.x264.mkv", {.kind = tv, .title = "Show Name", .season = 2, .episode = 5});
    check("/dl/Some Show 1x05 Title.mp4", {.title = "Some Show", .season = 1, .episode = 5});
    // An underscore followed by a space stands for a colon, and the leading 2001 belongs to the
    // title instead of being taken as the year.
    check("/lib/Movies/2001_ A Space Odyssey/2001_ A Space Odyssey.m4v",
          {.kind = movie, .title = "2001: A Space Odyssey"});
    // Between digits an underscore is a colon too, so 3_10 becomes 3:10.
    check("/lib/Movies/3_10 to Yuma/3_10 to Yuma (1080p HD).mp4", {.title = "3:10 to Yuma"});
    // A name that is nothing but a year stays the title, and no year is reported.
    check("/lib/Movies/1917/1917 (1080p HD).m4v", {.title = "1917", .year = noYear});
    check("/lib/Movies/Blade Runner 2049 (2017)/Blade Runner 2049 (2017).mkv",
          {.title = "Blade Runner 2049", .year = 2017});
    check(messyMatrix, {.messy = true});
    check("/lib/Movies/12 Angry Men/12 Angry Men (1080p HD).mp4", {.messy = false});
    // Of two numbers that look like years, the last one is the year: 2049 stays in the title and
    // 2017 leaves it.
    check("/dl/Blade_Runner_2049_2017_UHD_HDR.mkv", {.title = "Blade Runner 2049", .year = 2017});
    check("/dl/2001 a space odyssey 1968.mp4", {.title = "2001 a space odyssey", .year = 1968});
    check("/dl/13 Hours (2016) 1080p.mp4", {.title = "13 Hours", .year = 2016});
    check("/dl/Gladiator.2000.Extended.Cut.1080p.mkv", {.title = "Gladiator", .year = 2000});
    check("/dl/the dropout 1x05.mp4", {.kind = tv, .title = "the dropout", .season = 1, .episode = 5});
    // The folder gives season 3 and ep13 the episode. The word "final" says nothing about the
    // content, so it must not become an episode title.
    check("/lib/Frasier/Season 3/frasier ep13 final.mp4",
          {.kind = tv, .title = "frasier", .season = 3, .episode = 13, .episodeTitle = noTitle});
    check("/lib/Frasier/Season 3/13 final.mp4", {.episode = 13, .episodeTitle = noTitle});
    check("/lib/Frasier/Season 1/Frasier - 01 - The Good Son.m4v",
          {.kind = tv, .title = "Frasier", .season = 1, .episode = 1, .episodeTitle = "The Good Son"});
    // 106 splits into season 1 and episode 6. Such a split is a weaker reading than a marker, so
    // it is flagged compact and not confident.
    check("/dl/Dropout 106 Iron Sisters.mp4", {.kind = tv,
                                               .season = 1,
                                               .episode = 6,
                                               .episodeTitle = "Iron Sisters",
                                               .compact = true,
                                               .confident = false});
    check("/lib/Movies/Blade Runner 2049/Blade Runner 2049 (2017).mkv", {.kind = movie, .title = "Blade Runner 2049"});
    check(messyMatrix, {.messy = true, .confident = true});
    check("/dl/Some.Obscure.Film.1080p.BluRay.x264.mkv", {.messy = true, .confident = false});
    check("/dl/Frasier.S03E07.720p.WEB-DL.x264.mkv", {.confident = true});
    check("/dl/FRASIER_S08E03_HDTV.mp4", {.title = "FRASIER", .season = 8, .episode = 3});
    check("/dl/Dune.2021.1080p.WEB-DL.DDP5.1.Atmos.H.264.mkv", {.title = "Dune", .year = 2021});
}

TEST(FilenameRulesTest, EpisodeMarkers) {
    check("/dl/Show.Name.S02E05.720p.WEB-DL.x264.mkv",
          {.kind = tv, .title = "Show Name", .year = noYear, .episodeTitle = noTitle, .messy = false, .confident = true});
    check("/tv/SHOW_S08E03_HDTV.mp4", {.title = "SHOW", .season = 8, .episode = 3});
    // A double episode is filed under its first number, and the -E02 left over must not turn into
    // a title.
    check("/dl/Show S01E01-E02.mkv", {.season = 1, .episode = 1, .episodeTitle = noTitle});
    // A bracketed year in the show text is the year and leaves the title.
    check("/dl/Show (2005) S01E02 Pilot.mkv", {.title = "Show", .year = 2005, .episodeTitle = "Pilot"});
    // Nothing before the marker: the folders name the show.
    check("/tv/Show (2009)/Season 1/S01E02.mkv", {.title = "Show", .year = 2009, .season = 1, .episode = 2});
    // Without a show anywhere there is no reading.
    check("/S01E02.mkv", {.messy = true, .confident = false});
    // The check above sets only flags and so returns before it looks at the guess; its absence has
    // to be tested directly.
    EXPECT_FALSE(parse("/S01E02.mkv", {}).guess);
}

TEST(FilenameRulesTest, SeasonFolderPatterns) {
    check("/TV/Show/Season 3/01 Pilot Title.mp4",
          {.kind = tv, .title = "Show", .season = 3, .episode = 1, .episodeTitle = "Pilot Title"});
    // The same file name as above, but without a season folder the leading 01 doesn't make it an
    // episode.
    check("/TV/Show/01 Pilot Title.mp4", {.kind = movie});
    check("/Show/Season 3/13 final.mp4", {.episode = 13, .episodeTitle = noTitle});
    check("/Show/Season 2/2-07 Title.mp4", {.season = 2, .episode = 7, .episodeTitle = "Title"});
    // Here 2 differs from the folder's season 3, so the pair isn't season and episode: 2 is the
    // episode and 07 stays in its title.
    check("/Show/Season 3/2-07 Title.mp4", {.season = 3, .episode = 2, .episodeTitle = "07 Title"});
    check("/Show/Season 1/Episode 4.mp4", {.title = "Show", .episode = 4});
    check("/Show/Season 1/E05 - The Thing.mp4", {.episode = 5, .episodeTitle = "The Thing"});
    // The season may come from the stored tags.
    ExistingTags seasonTag;
    seasonTag.season = 4;
    seasonTag.show = "Tagged";
    // The stored season does the work of a season folder, and the stored show is used instead of
    // the folder name "any".
    check("/any/07 Seven.mp4", {.kind = tv, .title = "Tagged", .season = 4, .episode = 7}, seasonTag);
}

TEST(FilenameRulesTest, CompactNumbers) {
    ExistingTags none;
    // Parsed without the helper because Expect has no field for movieTitle, which keeps the whole
    // name, number included, as the film reading beside season 2, episode 3.
    auto result = parse("/dl/Show Name 203 Title.mkv", none);
    ASSERT_TRUE(result.guess);
    EXPECT_EQ(result.guess->title, "Show Name");
    EXPECT_EQ(result.guess->season, 2);
    EXPECT_EQ(result.guess->episode, 3);
    EXPECT_TRUE(result.guess->compact);
    EXPECT_EQ(result.guess->movieTitle, "Show Name 203 Title");
    EXPECT_FALSE(result.guess->year);
    EXPECT_FALSE(result.messy);
    EXPECT_FALSE(result.confident);

    check("/dl/Station 2049 (2017).mkv", {.kind = movie, .title = "Station 2049", .year = 2017, .compact = false});
    check("/dl/Show Name 1999 Title.mkv", {.kind = movie, .compact = false});
    // Split like 203, 700 would give episode 0, and 099 below would give season 0; neither is
    // accepted, so both stay films.
    check("/dl/Show Name 700 Title.mkv", {.kind = movie, .compact = false});
    check("/dl/Show Name 099 Title.mkv", {.kind = movie, .compact = false});
    // Four digits split two and two: 1412 is season 14, episode 12.
    check("/dl/Show 1412.mkv", {.kind = tv, .season = 14, .episode = 12, .episodeTitle = noTitle, .compact = true});
    // 1917 is a year, never season 19.
    check("/dl/Film 1917.mkv", {.kind = movie, .title = "Film", .year = 1917});
}

TEST(FilenameRulesTest, StoredTagsAndFilms) {
    ExistingTags tags;
    tags.show = "Stored";
    tags.season = 2;
    tags.episode = 9;
    tags.title = "Stored Title";
    tags.year = 2001;
    // Nothing in this name can be read, so the stored season and episode decide that it is an
    // episode and fill every field.
    check("/dl/whatever.mkv",
          {.kind = tv, .title = "Stored", .year = 2001, .season = 2, .episode = 9, .episodeTitle = "Stored Title",
           .messy = false, .confident = true},
          tags);
    // A marker in the name wins over the tags.
    check("/dl/Other S01E02.mkv", {.title = "Other", .season = 1, .episode = 2}, tags);

    ExistingTags yearOnly;
    yearOnly.year = 2005;
    // The same stored year is left out when a marker in the name gives the reading, but fills the
    // gap when the season folder does.
    check("/plain/Show S01E02.mkv", {.year = noYear}, yearOnly);
    check("/Show/Season 1/01 Title.mkv", {.year = 2005}, yearOnly);

    check("/dl/Some.Obscure.Film.1080p.BluRay.x264.mkv", {.kind = movie, .messy = true, .confident = false});
    // Messy and confident are independent: the year 2010 makes this reading confident although the
    // name is as messy as the one above.
    check("/dl/Some.Film.2010.1080p.BluRay.mkv", {.messy = true, .confident = true});
    check("/dl/Film Name (2010).mkv", {.title = "Film Name", .year = 2010, .messy = false, .confident = true});
    check("/dl/Film.Name.mkv", {.title = "Film Name", .messy = false, .confident = true});
    // One dot between words, as above, is still a tidy name; with two dots and no year this one is
    // messy and not confident.
    check("/dl/Some.Film.Name.mkv", {.messy = true, .confident = false});
    // The file name holds only a release word, so title and year come from the folder.
    check("/lib/Film Name (2010)/1080p.mkv", {.kind = movie, .title = "Film Name", .year = 2010});
    // The folder's year, then the stored year, fill a film reading without one.
    check("/lib/Film Name (2010)/Film Name.mkv", {.title = "Film Name", .year = 2010});
    check("/lib/Film Name.mkv", {.title = "Film Name", .year = 2005}, yearOnly);
    // The root folder names nothing: a file there made only of release words has no title.
    EXPECT_FALSE(parse("/1080p.BluRay.x264.mkv", {}).guess);
}

}  // namespace
}  // namespace corvel
