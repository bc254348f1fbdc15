/*
 * Drives a real TracksPage against the fixture's model and checks both what the page shows and
 * what a click stores. A test puts a plan in the model, scripts a build or fills trackTable, then
 * opens a file whose extension picks the plan, in-place or QuickTime view. Model changes reach the
 * widgets when the main queue is drained, so checks of the page come after test::drain. Builds and
 * track reads stay pending until settle(), which lets tests look at the loading state in between.
 * The counters built(), opened() and reads show whether work was shared, repeated or skipped.
 */
#include "screens/review/tracks_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "screens/kit/chevron_disclosure.h"
#include "screens/kit/page_states.h"
#include "screens/kit/theme.h"
#include "screens/review/choice_row.h"
#include "screens/review/inspector_fixture.h"

namespace corvel {
namespace {

using test::byName;

// The flags and channel count decide the second line after a refresh: a kept stereo track that
// can't be copied is converted, while a kept one with 6 channels that can be copied stays and
// gains an AAC stereo track.
AudioChoice sound(int64_t number, std::string label, bool keep, bool canCopy, int64_t channels = 2) {
    AudioChoice choice;
    choice.track.number = number;
    choice.track.type = 2;
    choice.track.channels = channels;
    choice.label = std::move(label);
    choice.codec = canCopy ? "AC3" : "DTS";
    choice.keep = keep;
    choice.canCopy = canCopy;
    return choice;
}

// Makes a kept English subtitle with a track of its own. The kind is left at its default, which
// the page describes as "text".
SubChoice subtitle(std::string id, int64_t number, std::string label) {
    SubChoice choice;
    choice.id = std::move(id);
    choice.track = MKVTrack{};
    choice.track->number = number;
    choice.track->type = 17;
    choice.language = "eng";
    choice.label = std::move(label);
    choice.keep = true;
    return choice;
}

// A film with a copied picture, the given sound choices and two subtitles, the second of which
// can't be written.
ConvertPlan planWith(std::vector<AudioChoice> audio) {
    ConvertPlan plan;
    plan.video = MKVTrack{};
    plan.video->number = 1;
    plan.video->type = 1;
    plan.video->codecID = "V_MPEG4/ISO/AVC";
    plan.video->pixelWidth = 1920;
    plan.video->pixelHeight = 1080;
    plan.keepLanguages = {"eng"};
    plan.audio = std::move(audio);
    plan.subs = {subtitle("mkv4", 4, "English"), subtitle("mkv5", 5, "English PGS")};
    // Undoes what subtitle() set by default, since an unsupported choice can't be kept. It
    // therefore starts in the group of left-out subtitles.
    plan.subs[1].kind = SubKind::picture;
    plan.subs[1].keep = false;
    plan.subs[1].unsupportedReason = "its pictures can't be read";
    // Twelve empty chapters are enough, as the footnote needs just their count.
    plan.chapters.resize(12);
    // Runs once the sound choices are in place, because becomes and isDefault are worked out from
    // them. A test that edits the returned plan has to refresh it again if those values matter.
    PlanBuilder::refresh(plan);
    return plan;
}

// Ids start at 1 and index is one less, so id 2 is the second entry of the stored list. Channels
// stay 0 for anything but sound.
InPlaceTrack track(int64_t id, InPlaceTrack::Kind kind, std::string codec, bool enabled) {
    InPlaceTrack t;
    t.id = id;
    t.index = id - 1;
    t.kind = kind;
    t.language = "eng";
    t.codec = std::move(codec);
    t.channels = kind == InPlaceTrack::Kind::audio ? 2 : 0;
    t.enabled = enabled;
    return t;
}

// Gives an empty string both for a label that doesn't exist and for one hidden below root.
// isVisibleTo looks at the widgets up to root and ignores whether root itself is on screen.
QString shown(const QWidget* root, const char* name) {
    auto* label = byName<QLabel>(root, QString::fromLatin1(name));
    return label && label->isVisibleTo(root) ? label->text() : QString();
}

class TracksPageTest : public test::InspectorTest {
protected:
    // The page was built on *model, so it is destroyed here while the fixture's model still
    // exists.
    void TearDown() override { page.reset(); }

    // Replaces any page opened before, so pointers to the old page's lists and rows are dead after
    // a second call. The model stays, and with it whatever it remembers about the file.
    TracksPage& open(const std::filesystem::path& file) {
        page = std::make_unique<TracksPage>(*model, file);
        page->resize(420, 700);
        page->show();
        test::drain(&main);
        return *page;
    }
    // Reads the model, not the page. at() throws when the file has no plan, so a test has to store
    // one first.
    ConvertPlan storedPlan() const { return model->plans().at(FileKey(mkv)); }
    QString loadingText() const {
        auto* row = page->findChild<LoadingRow*>();
        return row ? row->label()->text() : QString();
    }

    // The base class is built before these members, so dir is ready to be used here.
    const std::filesystem::path mkv = dir / "Film.mkv";
    const std::filesystem::path mp4 = dir / "Film.mp4";
    std::unique_ptr<TracksPage> page;
};

TEST_F(TracksPageTest, ThePlanListShowsThePictureTheChoicesAndTheFootnote) {
    ConvertPlan plan =
        planWith({sound(2, "English · Surround 5.1", true, true, 6), sound(3, "English · Commentary", false, false)});
    // Set after planWith has refreshed the plan. The row isn't kept, so it is counted in the
    // left-out group.
    plan.audio[1].isCommentary = true;
    model->setPlan(mkv, plan);
    model->setAnalysisProgress(mkv, 0.45);
    open(mkv);

    TrackList* list = page->trackList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(shown(list, "pictureLine"), "H.264 \u00b7 1920\u00d71080");
    EXPECT_TRUE(byName(list, "pictureBadge")->isVisibleTo(list));
    ChoiceRow* surround = list->soundRow(2);
    ASSERT_NE(surround, nullptr);
    EXPECT_EQ(surround->title(), "English · Surround 5.1");
    EXPECT_EQ(surround->note(), "plays first");
    // Six channels that can be copied: the original is kept and a stereo version is added beside
    // it.
    EXPECT_EQ(surround->second(), "Kept as it is, plus an AAC stereo track");
    EXPECT_EQ(surround->secondTone(), Tone::secondary);
    EXPECT_TRUE(surround->box()->isChecked());
    EXPECT_EQ(list->soundGroup()->titleButton()->text(), "1 more sound track, left out");
    EXPECT_FALSE(list->soundGroup()->isOpen());
    EXPECT_EQ(list->subtitleGroup()->titleButton()->text(), "1 other subtitle, left out");
    // Both English subtitles share their language, so the analysis is checking them.
    ChoiceRow* english = list->subtitleRow("mkv4");
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->detail(), "text");
    EXPECT_EQ(english->second(), "Checking which subtitles are foreign-parts-only\u2026 45%");
    EXPECT_EQ(shown(list, "planFootnote"),
              "Picture quality stays exactly the same. Chapters (12), cover, description, cast and ratings are "
              "included.");
    EXPECT_FALSE(byName(list, "noSubtitles")->isVisibleTo(list));

    // The analysis ends: its progress goes, and so do the checking lines.
    model->setAnalysisProgress({});
    test::drain(&main);
    // The same row pointer is used after the drain: the end of the analysis updates the row in
    // place.
    EXPECT_EQ(english->second(), QString());
}

TEST_F(TracksPageTest, UntickingTheOnlyKeptSoundTrackLeavesItOutAndStoresTheRefreshedPlan) {
    const ConvertPlan plan = planWith({sound(2, "English · Stereo", true, false)});
    // Makes sure the track starts out as one to be converted, or the orange tone checked below
    // would prove nothing.
    ASSERT_EQ(plan.audio[0].becomes, "Will be converted so Apple TV can play it (AAC stereo)");
    model->setPlan(mkv, plan);
    open(mkv);
    TrackList* list = page->trackList();
    ChoiceRow* row = list->soundRow(2);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->secondTone(), Tone::orange);
    EXPECT_FALSE(list->soundGroup()->isVisibleTo(list));

    test::click(row->box());
    test::drain(&main);

    // The click has to store the same plan as this edit by hand. With its single sound track gone,
    // the refreshed plan has no default track either.
    ConvertPlan expected = plan;
    expected.audio[0].keep = false;
    expected.audio[0].touched = true;
    PlanBuilder::refresh(expected);
    EXPECT_EQ(storedPlan(), expected);
    EXPECT_FALSE(storedPlan().audio[0].isDefault);
    EXPECT_TRUE(list->soundGroup()->isVisibleTo(list));
    EXPECT_EQ(list->soundGroup()->titleButton()->text(), "1 more sound track, left out");
    // The group appears closed, so it has to be opened before the row inside counts as visible.
    test::click(list->soundGroup()->titleButton());
    test::drain(&main);
    // Looked up again because the choice has moved from the kept list into the group, and the
    // earlier pointer may no longer be its row.
    row = list->soundRow(2);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisibleTo(list));
    EXPECT_FALSE(row->box()->isChecked());
    EXPECT_EQ(row->second(), "Left out");
    EXPECT_EQ(row->secondTone(), Tone::secondary);
    EXPECT_EQ(row->note(), QString());

    // A click on the row's text ticks it again, back into the kept list.
    test::click(row, QPoint(row->width() - 4, row->height() / 2));
    test::drain(&main);
    EXPECT_TRUE(storedPlan().audio[0].keep);
    EXPECT_FALSE(list->soundGroup()->isVisibleTo(list));
}

TEST_F(TracksPageTest, SubtitleClicksWriteKeepAndTouchedOnlyAndAnUnsupportedOneCantBeTicked) {
    model->setPlan(mkv, planWith({sound(2, "English · Stereo", true, false)}));
    open(mkv);
    TrackList* list = page->trackList();
    // The unsupported subtitle sits in the closed group, so that is opened before its row is
    // clicked.
    test::click(list->subtitleGroup()->titleButton());
    test::drain(&main);
    ChoiceRow* unsupported = list->subtitleRow("mkv5");
    ASSERT_NE(unsupported, nullptr);
    EXPECT_FALSE(unsupported->box()->isEnabled());
    EXPECT_EQ(unsupported->detail(), "its pictures can't be read");
    EXPECT_EQ(unsupported->detailTone(), Tone::orange);
    const ConvertPlan before = storedPlan();
    // Clicks on the row's text as well as on its disabled box, since the text also works as a tick
    // for other rows.
    test::click(unsupported);
    test::click(unsupported->box());
    test::drain(&main);
    EXPECT_EQ(storedPlan(), before);

    test::click(list->subtitleRow("mkv4")->box());
    test::drain(&main);
    ConvertPlan expected = before;
    expected.subs[0].keep = false;
    expected.subs[0].touched = true;
    EXPECT_EQ(storedPlan(), expected) << "nothing else changes, no refresh";
    // The subtitle just unticked joins the unsupported one: one left out before, two now.
    EXPECT_EQ(list->subtitleGroup()->titleButton()->text(), "2 other subtitles, left out");
}

TEST_F(TracksPageTest, AClickAfterTheModelReplacedThePlanChangesNothing) {
    model->setPlan(mkv, planWith({sound(2, "English · Stereo", true, false), sound(3, "French", true, false)}));
    open(mkv);
    // Both rows are fetched while the old plan is drawn and clicked after the model has moved on.
    ChoiceRow* french = page->trackList()->soundRow(3);
    ASSERT_NE(french, nullptr);
    ChoiceRow* english = page->trackList()->subtitleRow("mkv4");

    // The analysis stores a plan of another length; the list has not been drawn again yet.
    const ConvertPlan analysed = planWith({sound(2, "English · Stereo", true, false)});
    model->setPlan(mkv, analysed);
    // With no drain since setPlan, the row for track 3 is still there although the stored plan has
    // no such track. The write looks for number 3, finds nothing and leaves the plan alone.
    test::click(french->box());
    EXPECT_EQ(storedPlan(), analysed);
    ConvertPlan withoutSubtitle = analysed;
    // Removing mkv4 moves mkv5 to index 0. A write by position would now hit the wrong subtitle; a
    // write by id finds none.
    withoutSubtitle.subs.erase(withoutSubtitle.subs.begin());
    model->setPlan(mkv, withoutSubtitle);
    test::click(english->box());
    EXPECT_EQ(storedPlan(), withoutSubtitle);
    test::drain(&main);
    // After the drain the list follows the stored plan, and the row for track 3 is gone.
    EXPECT_EQ(page->trackList()->soundRow(3), nullptr);
}

TEST_F(TracksPageTest, APlanWithoutPictureOrSubtitles) {
    ConvertPlan plan = planWith({});
    plan.video.reset();
    plan.subs.clear();
    plan.chapters.clear();
    model->setPlan(mkv, plan);
    open(mkv);
    TrackList* list = page->trackList();
    EXPECT_FALSE(byName(list, "pictureSection")->isVisibleTo(list));
    EXPECT_EQ(shown(list, "noSubtitles"), "No subtitles in this file.");
    EXPECT_FALSE(list->subtitleGroup()->isVisibleTo(list));
    EXPECT_FALSE(list->soundGroup()->isVisibleTo(list));
    EXPECT_EQ(shown(list, "planFootnote"),
              "Picture quality stays exactly the same. Chapters, cover, description, cast and ratings are included.");

    // An unsupported picture: the warning, no badge.
    plan = planWith({});
    plan.videoVerdict = VideoVerdict::unsupported("an old video format (Xvid, DivX or VC-1): Apple TV can't play it");
    model->setPlan(mkv, plan);
    test::drain(&main);
    // The list fetched for the first plan is still in use here: a new plan for the same file
    // refills it.
    EXPECT_EQ(shown(list, "pictureUnsupported"),
              "An old video format (Xvid, DivX or VC-1): Apple TV can't play it. This file is skipped.");
    EXPECT_FALSE(byName(list, "pictureBadge")->isVisibleTo(list));
}

TEST_F(TracksPageTest, TheLoadingRowAsksForThePlanAndWaitsForABuildUnderWay) {
    conversion->script(mkv, planWith({sound(2, "English · Stereo", true, false)}));
    // Another caller (the queue) started the build.
    std::optional<ConvertPlan> theirs;
    // Starts the build before the page exists, so the page's own request has to join it. One
    // settle() then serves both, and built() stays at 1.
    model->plan(mkv, [&](std::optional<ConvertPlan> plan) { theirs = std::move(plan); });
    open(mkv);
    EXPECT_EQ(page->shown(), TracksPage::Shown::loading);
    EXPECT_EQ(loadingText(), "Reading the tracks\u2026");
    test::drain(&main);
    EXPECT_EQ(page->shown(), TracksPage::Shown::loading) << "a build under way is no failure";

    settle();
    EXPECT_TRUE(theirs);
    EXPECT_EQ(conversion->built(), 1) << "one build for both";
    EXPECT_EQ(page->shown(), TracksPage::Shown::plan);
    ASSERT_NE(page->trackList(), nullptr);
    EXPECT_NE(page->trackList()->soundRow(2), nullptr);
}

TEST_F(TracksPageTest, AFileThatCantBeOpenedSaysSoAndTheNextShowingAsksAgain) {
    // Nothing is scripted for this file, so opening it fails: opened() counts the try, built()
    // doesn't.
    open(mkv);
    EXPECT_EQ(page->shown(), TracksPage::Shown::loading);
    settle();
    EXPECT_EQ(page->shown(), TracksPage::Shown::failed);
    EXPECT_EQ(shown(page.get(), "tracksUnreadable"), "Corvel can't read this file's tracks.");
    EXPECT_EQ(conversion->opened(), 1);

    // The failure of an MKV isn't final. Showing the page again puts back the loading row and
    // starts a new request, which finds the plan scripted below.
    page->hide();
    page->show();
    test::drain(&main);
    EXPECT_EQ(page->shown(), TracksPage::Shown::loading);
    conversion->script(mkv, planWith({}));
    settle();
    EXPECT_EQ(conversion->built(), 1);
    EXPECT_EQ(page->shown(), TracksPage::Shown::plan);
}

TEST_F(TracksPageTest, ADroppedPlanBringsBackTheLoadingRowAndANewRequest) {
    conversion->script(mkv, planWith({sound(2, "English · Stereo", true, false)}));
    open(mkv);
    settle();
    ASSERT_EQ(page->shown(), TracksPage::Shown::plan);
    EXPECT_EQ(conversion->built(), 1);

    // A re-match forgets the plan.
    model->setPlans({});
    test::drain(&main);
    EXPECT_EQ(page->shown(), TracksPage::Shown::loading);
    // The key stays in loadingPlans while a request is pending, so this shows that the page asked
    // without being hidden and shown again.
    EXPECT_EQ(model->loadingPlans().count(FileKey(mkv)), 1u) << "asked again at once";
    settle();
    EXPECT_EQ(conversion->built(), 2);
    EXPECT_EQ(page->shown(), TracksPage::Shown::plan);
}

TEST_F(TracksPageTest, OpenGroupsAreKeptPerFile) {
    const auto other = dir / "Other.mkv";
    // Both files get the same plan, so a difference in open groups can come from nothing but the
    // file.
    const ConvertPlan plan = planWith({sound(2, "English · Stereo", true, false), sound(3, "French", false, false)});
    model->setPlan(mkv, plan);
    model->setPlan(other, plan);
    open(mkv);
    test::click(page->trackList()->soundGroup()->titleButton());
    ASSERT_TRUE(page->trackList()->soundGroup()->isOpen());
    // Switches the file on the same page, unlike open(), which would make a new one and lose any
    // state the page itself holds.
    page->setFile(other);
    test::drain(&main);
    EXPECT_FALSE(page->trackList()->soundGroup()->isOpen());
    page->setFile(mkv);
    test::drain(&main);
    // The sound group opened for the first file is open again on return, while its subtitle group,
    // never clicked, stays closed.
    EXPECT_TRUE(page->trackList()->soundGroup()->isOpen());
    EXPECT_FALSE(page->trackList()->subtitleGroup()->isOpen());
    ASSERT_NE(page->trackList()->soundRow(3), nullptr);
    EXPECT_TRUE(page->trackList()->soundRow(3)->isVisibleTo(page.get()));
}

TEST_F(TracksPageTest, TheKindOfFileDecidesTheView) {
    const auto upper = dir / "Movie.M4V";
    // trackTable holds what a read returns for a path. The capital extension still leads to the
    // in-place view.
    trackTable[upper] = {track(1, InPlaceTrack::Kind::audio, "mp4a", true)};
    open(upper);
    EXPECT_EQ(page->shown(), TracksPage::Shown::loading);
    EXPECT_EQ(loadingText(), "Reading the tracks\u2026");
    settle();
    EXPECT_EQ(page->shown(), TracksPage::Shown::inPlace);
    EXPECT_EQ(reads, 1);

    open(dir / "Movie.MOV");
    // The QuickTime note is there without a settle(), as this view has nothing to wait for. The
    // one read counted below belongs to the M4V opened before.
    EXPECT_EQ(page->shown(), TracksPage::Shown::quickTime);
    EXPECT_EQ(shown(page.get(), "quickTimeNote"),
              "A QuickTime file is copied track for track into a new .m4v. Nothing is converted.");
    settle();
    EXPECT_EQ(conversion->opened(), 0);
    EXPECT_EQ(reads, 1) << "nothing is loaded for a MOV";
}

TEST_F(TracksPageTest, TheInPlaceListLeavesTracksOutThroughTheBinding) {
    // Two sound tracks with just the first enabled, and an enabled subtitle: the note "plays
    // first" must appear on track 1 alone.
    trackTable[mp4] = {track(1, InPlaceTrack::Kind::audio, "mp4a", true),
                       track(2, InPlaceTrack::Kind::audio, "ac-3", false),
                       track(3, InPlaceTrack::Kind::subtitle, "tx3g", true)};
    open(mp4);
    settle();
    InPlaceTrackList* list = page->inPlaceList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->row(1)->note(), "plays first");
    EXPECT_EQ(list->row(2)->note(), QString());
    EXPECT_EQ(list->row(3)->note(), QString()) << "a subtitle's enabled flag says nothing";
    EXPECT_EQ(list->row(1)->title(), QString::fromStdString(trackTable[mp4][0].label()));
    EXPECT_EQ(list->row(1)->detail(), "mp4a");
    const QString untouched =
        "Untick a track to leave it out. Corvel then makes a new .m4v and leaves this file as it is.";
    EXPECT_EQ(shown(list, "inPlaceFootnote"), untouched);
    EXPECT_FALSE(byName(list, "footnoteSymbol")->isVisibleTo(list));

    // The row is found by id 2, and the write lands at index 1 of the model's list.
    test::click(list->row(2)->box());
    test::drain(&main);
    EXPECT_FALSE(model->inPlaceTracks().at(FileKey(mp4))[1].keep);
    EXPECT_TRUE(model->inPlaceTracks().at(FileKey(mp4))[0].keep);
    EXPECT_EQ(list->row(2)->second(), "Left out of the new file");
    EXPECT_EQ(list->row(2)->secondTone(), Tone::orange);
    EXPECT_EQ(shown(list, "inPlaceFootnote"),
              "1 track will be left out of a new .m4v saved in your output folder. This file isn't touched, and the "
              "picture stays exactly the same.");
    EXPECT_TRUE(byName(list, "footnoteSymbol")->isVisibleTo(list));

    // Ticking the track again brings back the opening footnote and clears the second line, so the
    // page goes by what is left out now, not by whether a track was ever clicked.
    test::click(list->row(2)->box());
    test::drain(&main);
    EXPECT_EQ(shown(list, "inPlaceFootnote"), untouched);
    EXPECT_EQ(list->row(2)->second(), QString());
    // Ticks change the list held by the model, so the file isn't read again.
    EXPECT_EQ(reads, 1);
}

TEST_F(TracksPageTest, AnMP4WithoutSoundOrSubtitlesShowsBothEmptySections) {
    // An empty entry is a successful read that found no tracks. A path with no entry, as in the
    // next test, is a failed read.
    trackTable[mp4] = {};
    open(mp4);
    settle();
    InPlaceTrackList* list = page->inPlaceList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(shown(list, "noSound"), "No sound tracks.");
    EXPECT_EQ(shown(list, "noSubtitles"), "No subtitles in this file.");

    // The list goes when the model forgets it (the job is done); showing the page again reads anew.
    model->setInPlaceTracks(AppModel::PerFile<std::vector<InPlaceTrack>>{});
    test::drain(&main);
    EXPECT_EQ(page->shown(), TracksPage::Shown::loading);
    settle();
    EXPECT_EQ(reads, 2);
}

TEST_F(TracksPageTest, AnMP4ThatCantBeReadSaysSoInsteadOfOfferingTracks) {
    // mp4 has no entry in trackTable here, so the read fails and the page shows the message
    // instead of two empty sections.
    open(mp4);
    settle();
    EXPECT_EQ(page->shown(), TracksPage::Shown::failed);
    EXPECT_EQ(shown(page.get(), "tracksUnreadable"), "Corvel can't read this file's tracks.");
    EXPECT_EQ(reads, 1);

    // Read once: the page made again for the file says the same without reading it again.
    open(mp4);
    // The page is new but the model is the same, so the failure must be remembered outside the
    // page. This differs from the MKV case above, where showing the page again tries once more.
    settle();
    EXPECT_EQ(page->shown(), TracksPage::Shown::failed);
    EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace corvel
