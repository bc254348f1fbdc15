/*
 * Checks the small records that identification passes along: the note on a file's sound layout,
 * verdicts, matches, track kinds, and the records that are compared and hashed. The tests fill
 * plain values in place, with made-up paths, and look at what the methods derive from them. They
 * share nothing with each other, but the locale test changes the numeric locale of the whole
 * process and so has to put it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <unordered_set>

#include "identify/guess.h"
#include "identify/library_item.h"
#include "identify/match.h"
#include "identify/resolved_file.h"
#include "identify/scanned_file.h"
#include "support/test_support.h"

namespace corvel {
namespace {

// `fine` has three outcomes: true for an .mp4 or .m4v, in either letter case, within the limit,
// false for one over it, and nullopt when there was no measure or the container is another. For
// other containers the measure has no say: .mov with 3.0 gets the same text as .mkv with 0.5.
TEST(ScannedFileTest, LayoutNoteFollowsExtensionAndMeasure) {
    struct Case {
        const char* path;
        std::optional<double> interleave;
        const char* text;
        std::optional<bool> fine;
    };
    // The rows hold the limit from both sides: exactly 1.0 is still fine and 1.04 is not. The
    // printed figure is rounded to one decimal, so 2.46 reads as 2.5.
    const Case cases[] = {
        {"/m/a.mp4", 1.0, "Sound layout: fine", true},
        {"/m/a.MP4", 0.5, "Sound layout: fine", true},
        {"/m/a.M4V", 0.2, "Sound layout: fine", true},
        // 1.04 is over the limit although it prints as 1.0.
        {"/m/a.mp4", 1.04, "Sound layout: needs fixing for Apple TV (1.0 s)", false},
        {"/m/a.m4v", 2.46, "Sound layout: needs fixing for Apple TV (2.5 s)", false},
        {"/m/a.mp4", std::nullopt, "Sound layout: couldn't be measured", std::nullopt},
        {"/m/a.mkv", 0.5, "Sound layout: built for Apple TV when the file is converted", std::nullopt},
        {"/m/a.mov", 3.0, "Sound layout: built for Apple TV when the file is converted", std::nullopt},
        {"/m/noext", 3.0, "Sound layout: built for Apple TV when the file is converted", std::nullopt},
    };
    for (const Case& c : cases) {
        ScannedFile file;
        file.url = c.path;
        file.interleave = c.interleave;
        auto note = file.layoutNote();
        EXPECT_EQ(note.text, c.text) << c.path;
        EXPECT_EQ(note.fine, c.fine) << c.path;
    }
}

TEST(ScannedFileTest, LayoutNoteIgnoresTheLocale) {
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // The text setlocale returns may be overwritten by the next call to it, so the name is copied
    // before the locale changes.
    std::string saved = old ? old : "C";
    test::TempDir dir;
    ASSERT_TRUE(test::useCommaLocale(dir)) << "no German locale, and localedef could not build one";
    // Without a comma in force the last check would pass even for formatting that follows the
    // locale.
    ASSERT_EQ(*localeconv()->decimal_point, ',');
    ScannedFile file;
    file.url = "/m/a.mp4";
    file.interleave = 1.5;
    auto note = file.layoutNote();
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(note.text, "Sound layout: needs fixing for Apple TV (1.5 s)");
}

// Certainty can't be told from an empty list of reasons: needsLook({}) and certain() both have
// none, yet only the second is certain. Reasons come back in the order they were given.
TEST(VerdictTest, NeedsLookWithoutReasonsIsNotCertain) {
    Verdict empty = Verdict::needsLook({});
    EXPECT_FALSE(empty.isCertain());
    EXPECT_TRUE(empty.reasons().empty());
    EXPECT_TRUE(Verdict::certain().isCertain());
    EXPECT_TRUE(Verdict::certain().reasons().empty());
    EXPECT_EQ(Verdict::needsLook({"A", "B"}).reasons(), (std::vector<std::string>{"A", "B"}));
}

// A match without manual details counts as TMDB's and not as made by hand. Manual details keep
// TMDB as their default source and make it by hand, until their source is set to Apple TV, which
// turns byHand() off again.
TEST(MatchTest, SourceAndByHandFollowManualDetails) {
    Match plain;
    EXPECT_EQ(plain.sourceID(), SourceID::tmdb);
    EXPECT_FALSE(plain.byHand());

    Match typed;
    typed.manual = ManualDetails{};
    EXPECT_EQ(typed.sourceID(), SourceID::tmdb);
    EXPECT_TRUE(typed.byHand());

    Match fromAppleTV;
    fromAppleTV.manual = ManualDetails{};
    fromAppleTV.manual->source = SourceID::appleTV;
    EXPECT_EQ(fromAppleTV.sourceID(), SourceID::appleTV);
    EXPECT_FALSE(fromAppleTV.byHand());
}

// Another letter case or a plural gives nullopt, not the nearest kind.
TEST(TrackInfoTest, KindFromRawIsExact) {
    EXPECT_EQ(trackKindFromRaw("video"), TrackInfo::Kind::video);
    EXPECT_EQ(trackKindFromRaw("subtitle"), TrackInfo::Kind::subtitle);
    EXPECT_EQ(trackKindFromRaw("Video"), std::nullopt);
    EXPECT_EQ(trackKindFromRaw("subtitles"), std::nullopt);
    EXPECT_EQ(trackKindFromRaw(""), std::nullopt);
}

// Equal records must hash alike, but unequal ones may collide by the general rules of hashing. The
// hash checks here hold for these pairs, so a new hash function can fail them while equality is
// still right.
TEST(RecordEqualityTest, EveryFieldCounts) {
    TrackInfo a{TrackInfo::Kind::audio, "mp4a", std::nullopt, std::nullopt};
    TrackInfo b = a;
    b.language = "";
    EXPECT_NE(a, b);  // absent differs from empty
    EXPECT_NE(std::hash<TrackInfo>{}(a), std::hash<TrackInfo>{}(b));

    Guess g{MediaKind::tv, "Show", {}, 1, 2, {}, Guess::Source::rules, {}, false, {}, {}};
    Guess differentSource = g;
    differentSource.source = Guess::Source::ai;
    Guess differentCompact = g;
    differentCompact.compact = true;
    Guess differentConflict = g;
    differentConflict.conflict = "x";
    // Five go in and `g` is there twice, so four stay. Were source, compact or conflict left out
    // of equality, that variant would merge with `g` and leave three.
    std::unordered_set<Guess> set{g, differentSource, differentCompact, differentConflict, g};
    EXPECT_EQ(set.size(), 4u);

    ExistingTags none;
    ExistingTags zeroSeason;
    // Season 0 is a value of its own and must not be taken for a season that isn't set.
    zeroSeason.season = 0;
    EXPECT_NE(none, zeroSeason);
    EXPECT_EQ(none, ExistingTags{});

    ManualDetails typed;
    ManualDetails itunes;
    itunes.source = SourceID::itunes;
    EXPECT_NE(typed, itunes);
    EXPECT_NE(std::hash<ManualDetails>{}(typed), std::hash<ManualDetails>{}(itunes));
}

// The id comes from the file's path, so the copy of the record held in a library item has the same
// id as the original.
TEST(ResolvedFileTest, IdentityIsTheFileLocation) {
    ResolvedFile resolved;
    resolved.file.url = "/m/Show/ep.mkv";
    EXPECT_EQ(resolved.id(), std::filesystem::path("/m/Show/ep.mkv"));
    LibraryItem item;
    item.files.push_back(resolved);
    EXPECT_EQ(item.files.front().id(), resolved.file.id());
}

}  // namespace
}  // namespace corvel
