/*
 * Checks the header of a reviewed match on two levels. The presenter's functions are first called
 * directly with tables of files and expected texts; then a real header widget is opened on the
 * inspector fixture's model, read, clicked and presented again. Both halves build their input with
 * the same two helpers, so an uncertain file brings the same two reasons everywhere. The widget
 * tests take pictures from a shared fake loader, and after a change to the model they call
 * present() before they read the header again.
 */
#include "screens/review/match_header.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "screens/kit/image_loader.h"
#include "screens/kit/pictures.h"
#include "screens/kit/theme.h"
#include "screens/review/inspector_fixture.h"
#include "screens/review/match_header_presenter.h"

namespace corvel {
namespace {

namespace Presenter = MatchHeaderPresenter;
using test::byName;

// Both numbers stay optional because a TV match can lack them: the subtitle table passes nullopt
// twice and expects "S00E00". No episode title or runtime is set, so the code is the whole
// subtitle unless a test adds more.
Match episodeMatch(std::optional<int64_t> season, std::optional<int64_t> episode) {
    Match match;
    match.kind = MediaKind::tv;
    match.title = "Harbour Lights";
    match.season = season;
    match.episode = episode;
    return match;
}

// An uncertain verdict carries two reasons, which is where the counts of 2 in the tables below
// come from; a certain one adds none. `ambiguous` is independent of `match`: a file can hold a
// match and still be ambiguous, and then that match must not be shown.
ResolvedFile fileOf(std::string path, std::optional<Match> match, bool certain = false, bool ambiguous = false) {
    ResolvedFile file;
    file.file.url = std::move(path);
    file.match = std::move(match);
    file.verdict = certain ? Verdict::certain() : Verdict::needsLook({"The year differs.", "Two films fit."});
    file.ambiguous = ambiguous;
    return file;
}

// Parts that are missing leave no separator behind: a year of 1999 and a runtime of 136 give "1999
// · 136 min", and a film with neither gives an empty subtitle. Without a match to show, the
// subtitle falls back to the file's name with its extension.
TEST(MatchHeaderPresenter, SubtitlesOfEpisodesFilmsAndFilesWithoutAShownMatch) {
    Match twice = episodeMatch(1, 3);
    // An end episode after the first turns "E03" into the range "E03–E04".
    twice.episodeEnd = 4;
    twice.episodeTitle = "Title";
    twice.runtimeMinutes = 44;
    Match film;
    film.title = "The Long Walk";
    film.year = 1999;
    film.runtimeMinutes = 136;
    Match bare;
    bare.title = "Bare";
    Match single = episodeMatch(2, 10);
    const struct Case {
        std::optional<Match> match;
        bool ambiguous;
        std::string subtitle;
    } cases[] = {
        {twice, false, "S01E03\u2013E04 \u00b7 Title \u00b7 44 min"},
        {episodeMatch(std::nullopt, std::nullopt), false, "S00E00"},
        {single, false, "S02E10"},
        {film, false, "1999 \u00b7 136 min"},
        {bare, false, ""},
        {std::nullopt, false, "The Walk.mkv"},
        {film, true, "The Walk.mkv"},
    };
    for (const Case& c : cases) {
        const ResolvedFile file = fileOf("/films/The Walk.mkv", c.match, false, c.ambiguous);
        // shownMatch() decides whether the match counts at all, and subtitle() needs the file as
        // well for its fallback. This is why the ambiguous film gives the same text as the file
        // with no match.
        EXPECT_EQ(Presenter::subtitle(Presenter::shownMatch(file), file), c.subtitle) << c.subtitle;
    }
}

// settled() is worked out once per row and handed to the status, the confirm offer and the
// reasons, so these three cannot disagree about it; the title depends on the file alone. A certain
// file is settled without being confirmed, and an uncertain one with a match becomes so when
// confirmed, which also empties its reasons.
TEST(MatchHeaderPresenter, TitleStatusConfirmAndReasonsFollowTheFileAndItsConfirmation) {
    Match film;
    film.title = "The Long Walk";
    Match byHand = film;
    // Manual details with their default source are what makes the status "Check this". With the
    // iTunes source, as in the widget test further down, the word is "Needs a look".
    byHand.manual = ManualDetails{};
    const struct Case {
        const char* what;
        ResolvedFile file;
        bool confirmed;
        std::string title;
        std::string word;
        bool good;
        bool confirm;
        size_t reasons;
    } cases[] = {
        {"ambiguous with a match", fileOf("/f/The Walk.mkv", film, false, true), false, "The Walk", "Check this", false,
         false, 2},
        {"unmatched", fileOf("/f/The Walk.mkv", std::nullopt), false, "Not matched yet", "Needs a look", false, false,
         2},
        {"certain", fileOf("/f/The Walk.mkv", film, true), false, "The Long Walk", "Ready", true, false, 0},
        {"certain and confirmed", fileOf("/f/The Walk.mkv", film, true), true, "The Long Walk", "Ready", true, false,
         0},
        {"needs a look", fileOf("/f/The Walk.mkv", film), false, "The Long Walk", "Needs a look", false, true, 2},
        {"needs a look, confirmed", fileOf("/f/The Walk.mkv", film), true, "The Long Walk", "Ready", true, false, 0},
        {"by hand", fileOf("/f/The Walk.mkv", byHand), false, "The Long Walk", "Check this", false, true, 2},
        {"by hand, confirmed", fileOf("/f/The Walk.mkv", byHand), true, "The Long Walk", "Ready", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool settled = Presenter::settled(c.file, c.confirmed);
        EXPECT_EQ(Presenter::title(c.file), c.title);
        const auto status = Presenter::status(c.file, settled);
        EXPECT_EQ(status.word, c.word);
        EXPECT_EQ(status.good, c.good);
        EXPECT_EQ(Presenter::offersConfirm(c.file, settled), c.confirm);
        EXPECT_EQ(Presenter::reasons(c.file, settled).size(), c.reasons);
    }

    // A file the queue will skip says so as the Review row does, once nothing else is asked of it.
    const std::string mpeg2 = "mPEG-2 video: not an Apple TV format";
    // The reason for skipping takes over the status only when the file is settled. Its first
    // letter is raised for display, so "mPEG-2" becomes "MPEG-2".
    const ResolvedFile certain = fileOf("/f/The Walk.mkv", film, true);
    const auto skipped = Presenter::status(certain, true, mpeg2);
    EXPECT_EQ(skipped.word, "Will be skipped");
    EXPECT_FALSE(skipped.good);
    EXPECT_EQ(Presenter::reasons(certain, true, mpeg2),
              std::vector<std::string>{"MPEG-2 video: not an Apple TV format"});
    // An unsettled file keeps its own word, and the reason for skipping is added after the two
    // from the verdict.
    const ResolvedFile open = fileOf("/f/The Walk.mkv", film);
    EXPECT_EQ(Presenter::status(open, false, mpeg2).word, "Needs a look");
    EXPECT_EQ(Presenter::reasons(open, false, mpeg2).size(), 3u) << "the verdict's two, then why it will be skipped";
}

// A match without manual details counts as coming from TMDB. The third part of each expected
// source is the explanation that the widget shows as a tooltip; only the two Apple sources have
// one here.
TEST(MatchHeaderPresenter, SourcesAndLayoutLines) {
    Match tmdb;
    Match byHand;
    byHand.manual = ManualDetails{};
    Match itunes;
    itunes.manual = ManualDetails{};
    itunes.manual->source = SourceID::itunes;
    Match appleTV = itunes;
    appleTV.manual->source = SourceID::appleTV;
    const std::string apple = "The title, description, cast and artwork come from Apple";
    EXPECT_EQ(Presenter::source(tmdb), (Presenter::SourceText{"Source: TMDB", "film", ""}));
    EXPECT_EQ(Presenter::source(byHand), (Presenter::SourceText{"Tagged by hand", "pencil", ""}));
    EXPECT_EQ(Presenter::source(itunes),
              (Presenter::SourceText{"Source: iTunes Store \u00b7 from Apple", "applelogo", apple}));
    EXPECT_EQ(Presenter::source(appleTV),
              (Presenter::SourceText{"Source: Apple TV \u00b7 from Apple", "applelogo", apple}));

    // The verdict on the layout has three states, with nullopt for a plain note. Only a bad layout
    // colours the text as well as the symbol; a good one turns just the symbol green.
    const struct Case {
        std::optional<bool> fine;
        std::string symbol;
        Tone symbolTone;
        Tone textTone;
    } cases[] = {
        {true, "checkmark.circle.fill", Tone::green, Tone::secondary},
        {false, "exclamationmark.triangle.fill", Tone::orange, Tone::orange},
        {std::nullopt, "info.circle", Tone::secondary, Tone::secondary},
    };
    for (const Case& c : cases) {
        const auto line = Presenter::layoutLine({"Sound layout: fine", c.fine});
        EXPECT_EQ(line.text, "Sound layout: fine");
        EXPECT_EQ(line.symbol, c.symbol);
        EXPECT_EQ(line.symbolTone, c.symbolTone);
        EXPECT_EQ(line.textTone, c.textTone);
    }
}

// Opens one header at a time on the fixture's model, with the file kept in a member so that tests
// can pass a temporary and present the same file again later.
class MatchHeaderTest : public test::InspectorTest {
protected:
    // Posters come from the fake: no test reaches the catalogue's server.
    void SetUp() override { ImageLoader::setShared(&images); }
    // The header goes first, so that none is alive when the fake loader stops being the shared
    // one.
    void TearDown() override {
        header.reset();
        ImageLoader::setShared(nullptr);
    }

    // Draining after show() runs the work already queued on the executor, so the tests read a
    // header that has caught up.
    MatchHeader& open(const ResolvedFile& shown) {
        file = shown;
        header = std::make_unique<MatchHeader>(*model, file);
        header->resize(360, 200);
        header->show();
        test::drain(&main);
        return *header;
    }
    FakeImageLoader images;
    ResolvedFile file;
    std::unique_ptr<MatchHeader> header;
};

// The match has a poster path on purpose: the missing address then shows that the match is held
// back, not that it had no picture.
TEST_F(MatchHeaderTest, AnAmbiguousFileShowsItsNameAPlaceholderAndItsReasons) {
    Match film;
    film.title = "The Long Walk";
    film.posterPath = "/walk.jpg";
    open(fileOf("/films/The Walk.mkv", film, false, true));
    EXPECT_EQ(header->title(), QStringLiteral("The Walk"));
    EXPECT_EQ(header->subtitle(), QStringLiteral("The Walk.mkv"));
    EXPECT_EQ(header->status(), QStringLiteral("Check this"));
    EXPECT_FALSE(header->statusGood());
    EXPECT_EQ(header->poster()->url(), std::nullopt);
    EXPECT_EQ(header->source(), QString());
    EXPECT_FALSE(header->confirmButton()->isVisibleTo(header.get()));
    EXPECT_EQ(header->reasons(), (QStringList{"The year differs.", "Two films fit."}));
    // A file that is not an MP4 is converted, and its note says so.
    EXPECT_EQ(byName<QLabel>(header.get(), QStringLiteral("layoutNote"))->text(),
              QStringLiteral("Sound layout: built for Apple TV when the file is converted"));
}

TEST_F(MatchHeaderTest, ConfirmingTurnsTheHeaderReadyAndChangeOpensThePicker) {
    Match match = episodeMatch(1, 3);
    match.posterPath = "/harbour.jpg";
    match.cut = "Director's Cut";
    match.manual = ManualDetails{};
    match.manual->source = SourceID::itunes;
    // The fake finds a picture by its full address, so this one is built from the same path and
    // the size the header asks for. It is added before open(), because the header looks for its
    // poster when it opens.
    const QString poster = *pictureAddress(std::string("/harbour.jpg"), "w185");
    images.add(poster, QImage(185, 278, QImage::Format_RGB32));
    open(fileOf("/shows/Harbour S01E03.m4v", match));
    EXPECT_EQ(header->poster()->url(), poster);
    EXPECT_TRUE(header->poster()->showsImage());
    EXPECT_EQ(header->status(), QStringLiteral("Needs a look"));
    EXPECT_EQ(header->cut(), QStringLiteral("Director's Cut"));
    EXPECT_EQ(header->source(), QStringLiteral("Source: iTunes Store \u00b7 from Apple"));
    EXPECT_EQ(byName(header.get(), QStringLiteral("sourceLabel"))->toolTip(),
              QStringLiteral("The title, description, cast and artwork come from Apple"));
    ASSERT_TRUE(header->confirmButton()->isVisibleTo(header.get()));

    // Asking for another match only records which file the picker is for. The file must stay
    // unconfirmed until the other button is clicked.
    test::click(header->changeButton());
    EXPECT_EQ(model->matchPickerURL(), std::filesystem::path("/shows/Harbour S01E03.m4v"));
    EXPECT_FALSE(model->isConfirmed(file));

    test::click(header->confirmButton());
    EXPECT_TRUE(model->isConfirmed(file));
    // The click changed the model; presenting the same file again brings the new confirmation into
    // the header.
    header->present(file);
    EXPECT_EQ(header->status(), QStringLiteral("Ready"));
    EXPECT_TRUE(header->statusGood());
    EXPECT_FALSE(header->confirmButton()->isVisibleTo(header.get()));
    EXPECT_TRUE(header->reasons().isEmpty());
}

TEST_F(MatchHeaderTest, AFileThatWillBeSkippedHasNoSoundLayoutLine) {
    Match film;
    film.title = "The Long Walk";
    // The file is certain, because the status of an unsettled one would hide that it will be
    // skipped.
    const ResolvedFile mkv = fileOf("/films/The Walk.mkv", film, true);
    open(mkv);
    // The row is checked before there is a plan, so that its later disappearance can only come
    // from the unsupported video.
    QWidget* row = byName(header.get(), QStringLiteral("layoutRow"));
    EXPECT_TRUE(row->isVisibleTo(header.get())) << "a file to convert says how its sound will be built";

    ConvertPlan plan;
    plan.source = mkv.file.url;
    plan.videoVerdict = VideoVerdict::unsupported("VP9: Apple TV can't play it");
    // The plan is stored under the file's own address, which is how the header finds it for this
    // file.
    model->setPlan(mkv.file.url, plan);
    header->present(mkv);
    EXPECT_EQ(header->status(), QStringLiteral("Will be skipped"));
    EXPECT_EQ(header->reasons(), QStringList{QStringLiteral("VP9: Apple TV can't play it")});
    EXPECT_FALSE(row->isVisibleTo(header.get())) << "nothing is converted";
}

}  // namespace
}  // namespace corvel
