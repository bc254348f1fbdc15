/*
 * Checks the short texts and button states that the main window derives from library items, scan
 * phases and queue state, with no widgets involved. The tests are mostly tables: each row builds
 * an item from small made-up files, calls a static presenter function and compares the result with
 * the words a user would read. Item status comes from each file's verdict, its ambiguity, its
 * confirmation and a possible skip reason. Subtitles come from kind, season, year and file
 * extension, plus a file name where two rows would otherwise look alike. The last tests cover scan
 * progress and the rule that enables the Add button.
 */
#include "screens/main/item_row_presenter.h"

#include <gtest/gtest.h>

#include "foundation/file_key.h"

namespace corvel {
namespace {

using Phase = AppModel::Phase;
using FileSet = AppModel::FileSet;

// Picks how a made-up file looks to the presenter. Only certain gives a certain verdict; the other
// four all need a look and differ in the ambiguity flag or in what their match holds.
enum class Kind { certain, open, ambiguous, byHand, otherCatalogue };

// Builds a file with a match titled "Found" whatever the kind, so a status never differs because a
// match is absent. The path matters too: confirmations are looked up by it, and the subtitle tests
// read its extension and name.
ResolvedFile fileOf(const std::string& path, Kind kind) {
    ResolvedFile file;
    file.file.url = path;
    file.verdict = kind == Kind::certain ? Verdict::certain() : Verdict::needsLook({"Check it"});
    file.ambiguous = kind == Kind::ambiguous;
    file.match = Match{};
    file.match->title = "Found";
    // Details typed by hand are a manual block with a title and its source left at the default.
    // The status table expects "Check this" for such a file while it is open.
    if (kind == Kind::byHand) {
        file.match->manual = ManualDetails{};
        file.match->manual->title = "Mine";
    }
    // Also a manual block, but with a catalogue as its source. The status table expects the
    // ordinary "1 needs a look" here, so the presence of manual details alone can't decide the
    // wording; the source has to count.
    if (kind == Kind::otherCatalogue) {
        file.match->manual = ManualDetails{};
        file.match->manual->source = SourceID::itunes;
    }
    return file;
}

// Leaves year, season and the other optional field empty, so a test that needs one sets it on the
// returned item. Id and title are the same for every item made here.
LibraryItem itemOf(MediaKind kind, std::vector<ResolvedFile> files) {
    return LibraryItem{"id", kind, "Title", std::nullopt, std::nullopt, std::nullopt, std::move(files)};
}

// A file is open when its verdict isn't certain and its key isn't in the confirmed set. The status
// is ready once no file is open, which is also why an item without files is ready.
TEST(ItemRowPresenter, StatusFromTheOpenFiles) {
    const std::string film = "/films/film.mp4";
    struct Case {
        const char* name;
        LibraryItem item;
        FileSet confirmed;
        ItemRowPresenter::Status status;
    };
    // In the first row e4 is certain, so three of four files are open and the text counts 3, not
    // 4. Shows name episodes, films give the bare number. One ambiguous file changes both text and
    // button for the whole item, even when it comes after a file filled in by hand.
    const Case cases[] = {
        {"season of three open files",
         itemOf(MediaKind::tv, {fileOf("/tv/e1.mp4", Kind::open), fileOf("/tv/e2.mp4", Kind::open),
                                fileOf("/tv/e3.mp4", Kind::open), fileOf("/tv/e4.mp4", Kind::certain)}),
         {},
         {false, "3 episodes need a look", "Review"}},
        {"season with one open file",
         itemOf(MediaKind::tv, {fileOf("/tv/e1.mp4", Kind::open)}),
         {},
         {false, "1 episode needs a look", "Review"}},
        {"film with one open file",
         itemOf(MediaKind::movie, {fileOf(film, Kind::open)}),
         {},
         {false, "1 needs a look", "Review"}},
        {"film with two open files",
         itemOf(MediaKind::movie, {fileOf(film, Kind::open), fileOf("/f/b.mp4", Kind::open)}),
         {},
         {false, "2 needs a look", "Review"}},
        {"the same film ambiguous",
         itemOf(MediaKind::movie, {fileOf(film, Kind::ambiguous)}),
         {},
         {false, "Check this", QString::fromUtf8("Choose\u2026")}},
        {"ambiguous before by hand",
         itemOf(MediaKind::tv, {fileOf("/tv/e1.mp4", Kind::byHand), fileOf("/tv/e2.mp4", Kind::ambiguous)}),
         {},
         {false, "Check this", QString::fromUtf8("Choose\u2026")}},
        {"an open file by hand",
         itemOf(MediaKind::movie, {fileOf(film, Kind::byHand)}),
         {},
         {false, "Check this", "Review"}},
        {"the file by hand confirmed",
         itemOf(MediaKind::movie, {fileOf(film, Kind::byHand)}),
         {FileKey(film)},
         {true, "Ready", "Details"}},
        {"an ambiguous file confirmed",
         itemOf(MediaKind::movie, {fileOf(film, Kind::ambiguous)}),
         {FileKey(film)},
         {true, "Ready", "Details"}},
        {"ambiguous but certain",
         itemOf(MediaKind::movie, {[&] {
                    // fileOf gives every kind but certain a verdict that needs a look, so this
                    // combination has to be made by hand. It pins that ambiguity matters only on
                    // an open file: with a certain verdict the item is ready.
                    ResolvedFile file = fileOf(film, Kind::ambiguous);
                    file.verdict = Verdict::certain();
                    return file;
                }()}),
         {},
         {true, "Ready", "Details"}},
        {"matched in another catalogue",
         itemOf(MediaKind::movie, {fileOf(film, Kind::otherCatalogue)}),
         {},
         {false, "1 needs a look", "Review"}},
        {"no files", itemOf(MediaKind::tv, {}), {}, {true, "Ready", "Details"}},
        {"every file certain",
         itemOf(MediaKind::tv, {fileOf("/tv/e1.mp4", Kind::certain)}),
         {},
         {true, "Ready", "Details"}},
    };
    for (const Case& c : cases) {
        // Compares three fields and leaves out the reason line, which the next test covers.
        // Converting to std::string lets a failure print readable text.
        const auto status = ItemRowPresenter::status(c.item, c.confirmed);
        EXPECT_EQ(status.ready, c.status.ready) << c.name;
        EXPECT_EQ(status.text.toStdString(), c.status.text.toStdString()) << c.name;
        EXPECT_EQ(status.button.toStdString(), c.status.button.toStdString()) << c.name;
    }
    // Confirmed under another spelling of the same path still counts.
    const LibraryItem spelled = itemOf(MediaKind::movie, {fileOf("/films/./film.mp4", Kind::open)});
    // The file's path has "/./" in it and the confirmed key was built from the plain spelling. A
    // lookup by raw path text would miss it and leave the item open.
    EXPECT_TRUE(ItemRowPresenter::status(spelled, {FileKey(film)}).ready);
}

// Uses the variant of status that asks two callbacks by file index: whether a file is confirmed
// and why it would be skipped. A reason turns an otherwise ready item into one that isn't, and
// becomes the explaining line.
TEST(ItemRowPresenter, AReadyItemWithFilesTheQueueWillSkipSaysWhy) {
    const std::string vp9 = "VP9: Apple TV can't play it, and Corvel never re-encodes video";
    struct Case {
        const char* name;
        LibraryItem item;
        // Runs parallel to the item's files, with an empty entry for a file the queue takes. Keep
        // both lists the same length, because the lookup uses at(), which throws past the end.
        std::vector<std::optional<std::string>> skipped;  // by file
        ItemRowPresenter::Status status;
    };
    // With reasons {none, VP9, no video track} the text counts 2 episodes and the line shows the
    // VP9 reason, the first one in file order. A reason starting in lower case gets a capital. In
    // the last row the open file wins text and button, yet the skip reason is still shown.
    const Case cases[] = {
        {"film taken",
         itemOf(MediaKind::movie, {fileOf("/f/a.mkv", Kind::certain)}),
         {std::nullopt},
         {true, "Ready", "Details", ""}},
        {"film skipped",
         itemOf(MediaKind::movie, {fileOf("/f/a.mkv", Kind::certain)}),
         {vp9},
         {false, "Will be skipped", "Details", QString::fromStdString(vp9)}},
        {"reason starts upper case",
         itemOf(MediaKind::movie, {fileOf("/f/a.mkv", Kind::certain)}),
         {"no video track"},
         {false, "Will be skipped", "Details", "No video track"}},
        {"two episodes of three, the first reason",
         itemOf(MediaKind::tv, {fileOf("/t/1.mkv", Kind::certain), fileOf("/t/2.mkv", Kind::certain),
                                fileOf("/t/3.mkv", Kind::certain)}),
         {std::nullopt, vp9, "no video track"},
         {false, "2 episodes will be skipped", "Details", QString::fromStdString(vp9)}},
        {"one episode",
         itemOf(MediaKind::tv, {fileOf("/t/1.mkv", Kind::certain)}),
         {vp9},
         {false, "1 episode will be skipped", "Details", QString::fromStdString(vp9)}},
        {"a file that needs a look comes first, and the line says why it will be skipped",
         itemOf(MediaKind::movie, {fileOf("/f/a.mkv", Kind::open)}),
         {vp9},
         {false, "1 needs a look", "Review", QString::fromStdString(vp9)}},
    };
    for (const Case& c : cases) {
        // Nothing is confirmed here, which makes no difference to the certain files; only the last
        // row has an open one.
        const auto status = ItemRowPresenter::statusAt(
            c.item, [](size_t) { return false; }, [&](size_t file) { return c.skipped.at(file); });
        EXPECT_EQ(status, c.status) << c.name << ": " << status.text.toStdString() << " / " << status.why.toStdString();
    }

    // One plan is changed step by step, so the order of these lines matters. An unsupported
    // verdict gives its own reason with or without a video track. A verdict to copy gives none
    // while a track exists, and a general reason once the track is removed. An empty reason is
    // printed as "(taken)".
    ConvertPlan plan;
    plan.videoVerdict = VideoVerdict::unsupported(vp9);
    EXPECT_EQ(AppModel::skipReason(plan).value_or("(taken)"), vp9) << "no picture at all";
    plan.video = MKVTrack{};
    EXPECT_EQ(AppModel::skipReason(plan).value_or("(taken)"), vp9);
    plan.videoVerdict = VideoVerdict::copy();
    EXPECT_EQ(AppModel::skipReason(plan).value_or("(taken)"), "(taken)");
    plan.video.reset();
    EXPECT_EQ(AppModel::skipReason(plan).value_or("(taken)"), "can't be converted");
}

// Pins which parts a subtitle has and in which order: season, episode count and year for a show,
// "Movie", year and container note for a film. Absent parts disappear together with their
// separator.
TEST(ItemRowPresenter, Subtitles) {
    // Makes /m/f0, /m/f1 and so on, all certain, since the subtitle is about number and extension
    // and not about verdicts.
    const auto files = [](int count, const std::string& extension) {
        std::vector<ResolvedFile> made;
        for (int i = 0; i < count; ++i) made.push_back(fileOf("/m/f" + std::to_string(i) + extension, Kind::certain));
        return made;
    };
    struct Case {
        LibraryItem item;
        const char* subtitle;
    };
    LibraryItem season = itemOf(MediaKind::tv, files(8, ".mp4"));
    season.season = 3;
    season.year = 2021;
    LibraryItem mkvSeason = itemOf(MediaKind::tv, files(2, ".mkv"));
    mkvSeason.season = 1;
    // The upper-case extension must still be recognised as MKV.
    LibraryItem mkvFilm = itemOf(MediaKind::movie, files(1, ".MKV"));
    mkvFilm.year = 2010;
    // An MP4 comes first and an MKV second. The expected subtitle is plain "Movie", so an MKV
    // further down the list adds no note about conversion.
    LibraryItem laterMkv = itemOf(MediaKind::movie, files(1, ".mp4"));
    laterMkv.files.push_back(fileOf("/m/b.mkv", Kind::certain));
    // Five digits show that the year is printed without a thousands separator.
    LibraryItem bigYear = itemOf(MediaKind::movie, files(1, ".m4v"));
    bigYear.year = 12345;
    // Season 0 is a real season and must print as "Season 0"; testing the number for zero instead
    // of testing the optional would drop it.
    LibraryItem seasonZero = itemOf(MediaKind::tv, files(10, ".mp4"));
    seasonZero.season = 0;
    const Case cases[] = {
        {itemOf(MediaKind::tv, files(1, ".mp4")), "1 episode"},
        {season, "Season 3 \u00B7 8 episodes \u00B7 2021"},
        {mkvSeason, "Season 1 \u00B7 2 episodes"},
        {mkvFilm, "Movie \u00B7 2010 \u00B7 MKV, will become M4V"},
        {laterMkv, "Movie"},
        {bigYear, "Movie \u00B7 12345"},
        {seasonZero, "Season 0 \u00B7 10 episodes"},
        {itemOf(MediaKind::tv, {}), "0 episodes"},
        {itemOf(MediaKind::movie, {}), "Movie"},
    };
    for (const Case& c : cases) EXPECT_EQ(ItemRowPresenter::subtitle(c.item).toStdString(), c.subtitle);
}

// Checks namesFiles, which looks at all items together, and then subtitle, which puts the file
// name first for the items it flagged.
TEST(ItemRowPresenter, TwoFilmsThatWouldReadTheSameNameTheirFiles) {
    // The year is the same for every film, so title and path alone decide whether two rows read
    // alike.
    const auto film = [](const std::string& id, const std::string& title, const std::string& path) {
        return LibraryItem{
            id, MediaKind::movie, title, 2001, std::nullopt, std::nullopt, {fileOf(path, Kind::certain)}};
    };
    const std::vector<LibraryItem> items{
        film("a", "Example Film", "/films/Example Film.mp4"),
        film("b", "Example Film", "/films/copy/Example Film (copy).mp4"),
        film("c", "Other Film", "/films/Other Film.mp4"),
        // The same file listed twice would be told apart by nothing.
        film("d", "Twice", "/films/Twice.mp4"),
        film("e", "Twice", "/films/./Twice.mp4"),
    };
    // Returns one flag per item in the order given, which is why the loop below can use the same
    // index for both lists. The two "Twice" items stay unflagged: their file names are equal too,
    // so naming them would not help.
    const std::vector<bool> names = ItemRowPresenter::namesFiles(items);
    EXPECT_EQ(names, (std::vector<bool>{true, true, false, false, false}));
    std::vector<std::string> subtitles;
    for (size_t at = 0; at < items.size(); ++at)
        subtitles.push_back(ItemRowPresenter::subtitle(items[at], names[at]).toStdString());
    EXPECT_EQ(subtitles, (std::vector<std::string>{"Example Film.mp4 \u00B7 Movie \u00B7 2001",
                                                   "Example Film (copy).mp4 \u00B7 Movie \u00B7 2001",
                                                   "Movie \u00B7 2001", "Movie \u00B7 2001", "Movie \u00B7 2001"}));
    // An MKV and an MP4 of one film read differently already.
    EXPECT_EQ(ItemRowPresenter::namesFiles({film("a", "Example Film", "/films/Example Film.mkv"),
                                            film("b", "Example Film", "/films/Example Film.mp4")}),
              (std::vector<bool>{false, false}));
}

// Phase::working takes the number done, the total and a label. A total of 0 or -1 means there is
// nothing to measure against, so the text is the label alone and there is no fraction. 3 of 12
// gives 0.25; 7 of 5 is printed as it is, but its fraction stops at 1.0.
TEST(ReviewPresenter, ProgressAndCounts) {
    struct Case {
        Phase phase;
        const char* text;
        std::optional<double> fraction;
    };
    const Case cases[] = {
        {Phase::working(0, 0, "Looking for files"), "Looking for files", std::nullopt},
        {Phase::working(5, -1, "Looking for files"), "Looking for files", std::nullopt},
        {Phase::working(3, 12, "Reading 12 files"), "Reading 12 files \u00B7 3 of 12", 0.25},
        {Phase::working(1234, 5000, "Matching"), "Matching \u00B7 1234 of 5000", 0.2468},
        {Phase::working(7, 5, "Matching"), "Matching \u00B7 7 of 5", 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReviewPresenter::progressText(c.phase).toStdString(), c.text);
        const auto fraction = ReviewPresenter::progressFraction(c.phase);
        // Must be an ASSERT: it ends the test on a mismatch, so the expected fraction below is
        // read only when it has a value.
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value()) << c.text;
        if (fraction) {
            EXPECT_DOUBLE_EQ(*fraction, *c.fraction) << c.text;
        }
    }
    // Zero gives an empty text, one takes the singular verb, and 12000 is printed without a
    // separator.
    EXPECT_EQ(ReviewPresenter::needsCheckingText(0), "");
    EXPECT_EQ(ReviewPresenter::needsCheckingText(1), "1 needs checking");
    EXPECT_EQ(ReviewPresenter::needsCheckingText(2), "2 need checking");
    EXPECT_EQ(ReviewPresenter::needsCheckingText(12000), "12000 need checking");
}

TEST(ReviewPresenter, TheAddButton) {
    using K = Phase::Kind;
    // Of every combination only these two enable it: something ready, nothing running, scan done.
    std::vector<int> enabled;
    // Tries all 36 combinations and notes the ready count of each that enables the button. The
    // expected {1, 2} therefore proves two things at once: both counts work, and each does so in
    // exactly one combination of the other three inputs.
    for (int ready : {0, 1, 2})
        for (bool active : {false, true})
            for (bool adding : {false, true})
                for (K phase : {K::idle, K::working, K::done})
                    if (ReviewPresenter::addEnabled(ready, active, adding, phase)) enabled.push_back(ready);
    EXPECT_EQ(enabled, (std::vector<int>{1, 2}));
    // One ready item is the only singular case; with nothing ready the title is the same as for
    // several.
    EXPECT_EQ(ReviewPresenter::addTitle(0), "Add All to Queue");
    EXPECT_EQ(ReviewPresenter::addTitle(1), "Add to Queue");
    EXPECT_EQ(ReviewPresenter::addTitle(2), "Add All to Queue");
    EXPECT_TRUE(ReviewPresenter::addEnabled(1, false, false, K::done));
    EXPECT_TRUE(ReviewPresenter::addEnabled(2, false, false, K::done));
    EXPECT_FALSE(ReviewPresenter::addEnabled(2, false, false, K::idle));
    EXPECT_FALSE(ReviewPresenter::addEnabled(2, true, false, K::done));
    EXPECT_FALSE(ReviewPresenter::addEnabled(2, false, true, K::done));
}

}  // namespace
}  // namespace corvel
