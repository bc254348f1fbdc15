/*
 * Drives a real RootView over the fixture's AppModel, with fakes for the alerts, the desktop, the
 * app's other windows and the catalogue server. A test changes the model or sends clicks, keys and
 * drops to widgets found by object name, then drains the main queue so that the view and the model
 * agree before it looks. Paths the view hands over for adding are recorded in a list instead of
 * being scanned. The alerts and desktop fakes are shared through static pointers, so they are
 * installed before the view is made and removed after it is gone.
 */
#include "screens/main/root_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>

#include "../review/harness.h"
#include "fake_catalogue_clients.h"
#include "main_model_fixture.h"
#include "matching/fake_catalogues.h"
#include "screens/kit/app_windows.h"
#include "screens/kit/desktop.h"
#include "screens/main/focus_walk.h"
#include "screens/main/item_list.h"
#include "screens/main/job_list.h"
#include "screens/main/match_picker_view.h"
#include "screens/main/review_view.h"
#include "screens/review/inspector_view.h"
#include "support/fake_server.h"

namespace corvel {
namespace {

using Tab = AppModel::Tab;
using Path = std::filesystem::path;

// The base fixture supplies the model, the main queue, the workers and a directory. This class
// adds the view and the fakes around it, and is the owner of them all.
class RootViewTest : public test::MainModelTest {
protected:
    void SetUp() override {
        Alerts::setShared(&alerts);
        Desktop::setShared(&desktop);
        makeView();
    }
    // The window over the fixture's model, made anew.
    void makeView() {
        // The old view goes before the new one is built, so two views are not alive over the model
        // at the same time.
        view.reset();
        // The real sheet, whose catalogue pane asks a fake server rather than the real catalogues.
        auto sheet = [this](const Path& file, QWidget* parent) -> QDialog* {
            // The model is looked up when a sheet opens, not when the view is made, so the sheet
            // gets whichever model the fixture holds by then.
            return new MatchPickerView(
                *model, file, test::withFakeCatalogues(PickerServices::real(model->runtime()), catalogues.baseUrl()),
                parent);
        };
        // The second service stands in for adding files: it notes the paths and lists nothing in
        // the model. A test that needs items has to list them itself.
        view = std::make_unique<RootView>(
            *model,
            RootView::Services{windows, [this](const std::vector<Path>& files) { added.push_back(files); }, sheet});
        view->resize(960, 700);
        view->show();
        // Lets the work queued by making and showing the view finish, so a test begins with a
        // settled window.
        test::drain(&main);
    }
    void TearDown() override {
        // The view is destroyed while the shared fakes are still installed, in case its teardown
        // reaches for them.
        view.reset();
        Alerts::setShared(nullptr);
        Desktop::setShared(nullptr);
    }

    // The cast is unchecked, so it holds only as long as the Review screen is a ReviewView.
    ReviewView* review() { return static_cast<ReviewView*>(view->screenWidget(RootView::Screen::review)); }

    // A season whose two files are the same episode: one tagged through the picker from the Apple
    // TV catalogue, the other found by its name, with their details loaded and a track each.
    void listTheSameEpisodeTwice() {
        // One match is copied into both files, which is what makes them the same episode.
        Match match;
        match.kind = MediaKind::tv;
        match.title = "Orbit Street";
        match.season = 37;
        match.episode = 16;
        match.episodeTitle = "The Planet Beneath the Pavement";
        match.runtimeMinutes = 1;
        LibraryItem season{"orbit", MediaKind::tv, "Orbit Street", 1989, 37, {}, {}};
        for (const Path& path : {tagged, named}) {
            ResolvedFile file;
            file.file.url = path;
            file.match = match;
            // Both files carry the warning, since neither is known to be the right one.
            file.verdict = Verdict::needsLook({"Another file is also episode 16"});
            season.files.push_back(file);
            FileDraft draft;
            draft.details.kind = MediaKind::tv;
            draft.details.show = "Orbit Street";
            draft.details.season = 37;
            draft.details.episode = 16;
            draft.details.title = "The Planet Beneath the Pavement";
            draft.details.description = "A sinkhole opens.";
            draft.details.longDescription = "A sinkhole opens.";
            // The original equals the details, so the draft starts without edits.
            draft.original = draft.details;
            model->setDraft(path, draft);
            InPlaceTrack sound;
            sound.language = "eng";
            sound.codec = "mp4a";
            sound.channels = 2;
            sound.enabled = true;
            model->setInPlaceTracks(path, {sound});
        }
        // The front file is the tagged one, because the loop above adds it first. The second file
        // keeps a match without manual details, as if found by its name.
        season.files.front().match->manual = ManualDetails{};
        season.files.front().match->manual->source = SourceID::appleTV;
        // And a film not matched yet, whose header names its file: a name without a space.
        ResolvedFile film;
        film.file.url = unmatched;
        film.verdict = Verdict::needsLook({"No movie called \"Broken Film\" in the database"});
        // The items go in last, when the drafts and tracks of the season's files are already in
        // the model.
        model->setItems({season, LibraryItem{"broken", MediaKind::movie, "Broken Film", 2003, {}, {}, {film}}});
    }

    // Names the page the stack is on now. A change of tab or phase shows here after a drain.
    QString screenName() { return test::byName<QStackedWidget>(view.get(), "screens")->currentWidget()->objectName(); }
    QString text(const char* name) { return test::byName<QLabel>(view.get(), name)->text(); }

    // Drags the data over the view and drops it; answers whether the drag was accepted.
    bool dropOn(const QMimeData& data) {
        const QPoint at(400, 300);
        // The events go straight to the view, so no real drag by the platform is needed. The point
        // lies well inside the default window of 960 by 700.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        const bool accepted = enter.isAccepted();
        // Read between the enter and the drop, because the highlight is meant to be gone once the
        // files are dropped.
        highlightedWhileOver = view->dropTargeted() && test::byName(view.get(), "dropHighlight")->isVisible();
        // A drag refused on entering gets no drop, just as Qt would treat it.
        if (accepted) {
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view.get(), &drop);
        }
        test::drain(&main);
        return accepted;
    }

    test::FakeServer catalogues;
    FakeAlerts alerts;
    FakeDesktop desktop;
    FakeAppWindows windows;
    // One entry for each hand-over, so the size tells how often files were added and an entry
    // tells which paths came together.
    std::vector<std::vector<Path>> added;
    std::unique_ptr<RootView> view;
    // Overwritten by each dropOn, so it speaks of the latest drag.
    bool highlightedWhileOver = false;
    // The three names differ on purpose: the first gives no episode number, the second spells out
    // s37e16, and the third is long and has no space at which a line could break.
    const Path tagged = dir.path() / "Orbit Street 1989 clip.mp4";
    const Path named = dir.path() / "Orbit Street s37e16.mp4";
    const Path unmatched = dir.path() / "Broken.Film.2003.1080p.BluRay.x264-GROUP.mp4";
};

// Left and right of a widget in another's coordinates.
std::pair<int, int> across(const QWidget* widget, const QWidget* in) {
    const int left = widget->mapTo(in, QPoint(0, 0)).x();
    return {left, left + widget->width()};
}

// A header text is shown whole, or cut with the whole of it in its tooltip.
bool readable(const QWidget* label) {
    // Read as a Qt property, so the check works for any widget class that has a text property, not
    // just QLabel.
    const QString text = label->property("text").toString();
    const QRect room(0, 0, label->width(), QWIDGETSIZE_MAX);
    // Lays the text out at the label's own width with unlimited height, which gives the height
    // that the wrapped lines need. Breaking anywhere lets a file name without spaces wrap too.
    const QRect needed = QFontMetrics(label->font()).boundingRect(room, Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    // The box of the lines reaches a pixel below the last one.
    const bool whole = needed.height() - 1 <= label->height() && needed.width() <= label->width();
    // Text that needs 33 pixels by this measure counts as whole in a label 32 high. In a lower
    // label it passes only if the tooltip holds exactly the full text.
    return whole || label->toolTip() == text;
}

TEST_F(RootViewTest, TitleSubtitleAndScreenFollowTheTab) {
    EXPECT_EQ(view->windowTitle(), "Review \u2014 Corvel");
    // With nothing listed and no scan begun, the Review tab shows the drop screen.
    EXPECT_EQ(screenName(), "dropView");
    EXPECT_TRUE(test::byName(view.get(), "reviewToolbar")->isVisible());
    model->setPhase(AppModel::Phase::working(0, 3, "Reading"));
    test::drain(&main);
    EXPECT_NE(screenName(), "dropView") << "a scan under way shows the Review screen";
    model->setPhase(AppModel::Phase::finished());
    test::drain(&main);
    EXPECT_NE(screenName(), "dropView") << "a finished scan that listed nothing too";
    // Back to idle, so it must be the listed files and not the phase that keep the drop screen
    // away.
    model->setPhase(AppModel::Phase::idle());
    listFiles(2, true);
    test::drain(&main);
    EXPECT_NE(screenName(), "dropView");
    EXPECT_EQ(text("subtitle"), QString::fromUtf8("2 files \u00B7 2 ready"));
    EXPECT_EQ(text("reviewBadge"), "2");

    queueJobs({"one"});
    model->setTab(Tab::queue);
    test::drain(&main);
    EXPECT_EQ(view->windowTitle(), "Queue \u2014 Corvel");
    EXPECT_EQ(text("title"), "Queue");
    EXPECT_EQ(text("subtitle"), "1 waiting");
    // The toolbar belongs to Review and goes away with it.
    EXPECT_FALSE(test::byName(view.get(), "reviewToolbar")->isVisible());
    auto* sidebar = test::byName<QListWidget>(view.get(), "sidebar");
    ASSERT_EQ(sidebar->selectedItems().size(), 1);
    // The sidebar's rows are Review, Queue and History, numbered from 0, so Queue is row 1.
    EXPECT_EQ(sidebar->row(sidebar->selectedItems().front()), 1);

    // A click on a row selects its tab; a click on empty space keeps it.
    test::click(sidebar->viewport(), sidebar->visualItemRect(sidebar->item(2)).center());
    test::drain(&main);
    EXPECT_EQ(model->tab(), Tab::history);
    EXPECT_EQ(view->windowTitle(), "History \u2014 Corvel");
    // Five pixels above the bottom edge lies below the three rows, on empty space.
    test::click(sidebar->viewport(), {20, sidebar->viewport()->height() - 5});
    test::drain(&main);
    EXPECT_EQ(model->tab(), Tab::history);
    ASSERT_EQ(sidebar->selectedItems().size(), 1);
    EXPECT_EQ(sidebar->row(sidebar->selectedItems().front()), 2);
    // The model's tab doesn't change here, so the view has to notice the lost selection by itself
    // and put it back.
    sidebar->clearSelection();
    test::drain(&main);
    EXPECT_EQ(sidebar->selectedItems().size(), 1) << "an emptied selection comes back";
}

TEST_F(RootViewTest, DroppedLocalFilesReachTheModelOnceAndSelectReview) {
    // Starting from another tab shows that the drop itself selects Review.
    model->setTab(Tab::history);
    test::drain(&main);
    QMimeData folder;
    // The web address sits between two local files, so the expected list shows that it is left
    // out, that the others keep their order, and that one remote link doesn't spoil the whole
    // drop.
    folder.setUrls({QUrl::fromLocalFile("/media/Shows/Harbour Lights"), QUrl("https://example.com/film.mp4"),
                    QUrl::fromLocalFile("/media/film.mkv")});
    EXPECT_TRUE(dropOn(folder));
    EXPECT_TRUE(highlightedWhileOver);
    EXPECT_FALSE(view->dropTargeted());
    // Both paths arrive in one hand-over, not one call for each.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], (std::vector<Path>{"/media/Shows/Harbour Lights", "/media/film.mkv"}));
    EXPECT_EQ(model->tab(), Tab::review);

    // Moved off Review again, so that a refused drop which still changed the tab would be noticed.
    model->setTab(Tab::queue);
    QMimeData link;
    link.setUrls({QUrl("http://example.com/film.mp4")});
    QMimeData words;
    // A path given as plain text is not a URL, so it is refused although it names a local file.
    words.setText("/media/film.mkv");
    EXPECT_FALSE(dropOn(link));
    EXPECT_FALSE(dropOn(words));
    // This is the answer for the plain text, the later of the two drags.
    EXPECT_FALSE(highlightedWhileOver);
    EXPECT_EQ(added.size(), 1u);
    EXPECT_EQ(model->tab(), Tab::queue);
}

TEST_F(RootViewTest, TheSidebarAndTheReviewListMarkWhereTheKeysAreWhenTheKeysBroughtThem) {
    listFiles(2);
    // Focus, and so the mark, needs an active window.
    view->activateWindow();
    test::drain(&main);
    auto* sidebar = test::byName<Sidebar>(view.get(), "sidebar");
    auto* list = test::byName<ItemList>(view.get(), "reviewList");
    for (QAbstractItemView* shown : std::initializer_list<QAbstractItemView*>{list, sidebar}) {
        SCOPED_TRACE(shown->objectName().toStdString());
        // The two classes share no base that declares marksFocus, so the cast tells which one to
        // ask.
        const auto marks = [&] {
            auto* items = qobject_cast<ItemList*>(shown);
            return items ? items->marksFocus() : sidebar->marksFocus();
        };
        // The Tab reason makes this count as focus brought by the keyboard, without depending on
        // the tab order.
        shown->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(shown->hasFocus());
        EXPECT_TRUE(shown->currentIndex().isValid()) << "a row to draw the mark around";
        EXPECT_TRUE(marks());
        test::click(shown->viewport(), shown->visualRect(shown->model()->index(0, 0)).center());
        EXPECT_FALSE(marks()) << "a click shows where it went by itself";
        // The focus is already here after the click. The key alone must bring the mark back.
        test::press(shown, Qt::Key_Down);
        EXPECT_TRUE(marks());
        // Moves the focus to another control, after which the row must not keep its mark.
        test::byName(view.get(), "settings")->setFocus(Qt::OtherFocusReason);
        EXPECT_FALSE(marks());
    }
}

TEST_F(RootViewTest, ADroppedNameKeepsTheBytesItsAddressSpells) {
    QMimeData data;
    // The list is given as raw bytes because %E9 alone is one byte that is not valid UTF-8. A path
    // that went through a QString would lose it, and the file could not be found. In the second
    // address %25 and %23 must become a percent sign and a hash, with the hash kept as part of the
    // name and not taken for the start of a fragment.
    data.setData("text/uri-list", "file:///media/caf%E9.mp4\r\nfile:///media/50%25%20off%23.mkv\r\n");
    EXPECT_TRUE(dropOn(data));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], (std::vector<Path>{"/media/caf\xE9.mp4", "/media/50% off#.mkv"}));
}

TEST_F(RootViewTest, TheClearHistoryQuestion) {
    queueJobs({"one"});
    runQueue();
    ASSERT_EQ(model->history().entries().size(), 1u);
    model->setAskClearHistory(true);
    test::drain(&main);
    ASSERT_EQ(alerts.openCount(), 1);
    EXPECT_EQ(alerts.asked().back().title, "Clear all history?");
    EXPECT_EQ(alerts.asked().back().text,
              "This removes every entry from History. It can't be undone. Your movie and "
              "TV files aren't affected.");
    EXPECT_EQ(alerts.asked().back().buttons, (QStringList{"Cancel", "Clear History"}));
    // Answers go by position in the button list, so 0 is Cancel and 1 is Clear History.
    EXPECT_TRUE(alerts.answer(0));  // Return: the default button
    test::drain(&main);
    // Cancel has to lower the flag too. If it stayed up, setting it again would be no change and
    // the question could not come back.
    EXPECT_FALSE(model->askClearHistory());
    EXPECT_EQ(model->history().entries().size(), 1u);

    model->setAskClearHistory(true);
    test::drain(&main);
    EXPECT_TRUE(alerts.answer(1));
    test::drain(&main);
    EXPECT_FALSE(model->askClearHistory());
    EXPECT_TRUE(model->history().entries().empty());

    // The history is empty by now and the question is asked all the same, since it follows the
    // flag.
    model->setAskClearHistory(true);
    test::drain(&main);
    EXPECT_EQ(alerts.openCount(), 1);
    model->setAskClearHistory(false);
    test::drain(&main);
    EXPECT_EQ(alerts.openCount(), 0) << "the flag cleared elsewhere closes the question";
    // The fake remembers closed questions as well: one cancelled, one confirmed and one withdrawn.
    EXPECT_EQ(alerts.asked().size(), 3u);
}

TEST_F(RootViewTest, TheMatchPickerSheetFollowsTheModelBothWays) {
    const Path file = dir.path() / "film.mp4";
    // The URL in the model is what opens the sheet. The file need not exist for that.
    model->setMatchPickerURL(file);
    test::drain(&main);
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_TRUE(view->sheet()->isVisible());
    // Window modality blocks the view beneath it and leaves the app's other windows usable.
    EXPECT_EQ(view->sheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(view->sheet()->windowTitle(), "Which one is this? \u2014 Corvel");
    EXPECT_EQ(view->sheet()->windowType(), Qt::Dialog);
    // The transient parent is what lets the window manager keep the sheet with its window.
    EXPECT_EQ(view->sheet()->windowHandle()->transientParent(), view->windowHandle());
    EXPECT_FALSE(view->sheet()->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // The sheet's own "Cancel", on whichever catalogue tab it opened.
    QPushButton* cancel = nullptr;
    // Several panes may have a Cancel button, and the ones on hidden panes can't be clicked, so a
    // visible one is wanted.
    for (auto* button : view->sheet()->findChildren<QPushButton*>())
        if (button->text() == "Cancel" && button->isVisible()) cancel = button;
    ASSERT_NE(cancel, nullptr);
    test::click(cancel);
    test::drain(&main);
    // Closing the sheet must clear the URL. Otherwise asking for the same file next would change
    // nothing and no sheet would open.
    EXPECT_EQ(model->matchPickerURL(), std::nullopt);
    EXPECT_EQ(view->sheet(), nullptr);

    model->setMatchPickerURL(file);
    test::drain(&main);
    ASSERT_NE(view->sheet(), nullptr) << "the same file again opens it again";
    // A QPointer turns null if the dialog is deleted, so the comparisons below can't be misled by
    // a new sheet placed at the old address.
    QPointer<QDialog> first = view->sheet();
    const Path other = dir.path() / "other.mp4";
    model->setMatchPickerURL(other);
    test::drain(&main);
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_NE(view->sheet(), first.data()) << "another file gets a fresh sheet";
    // Closing the first sheet must not clear the URL that has just been set for the second.
    EXPECT_EQ(model->matchPickerURL(), other);
    // Deleted at once or merely hidden for now are both fine.
    EXPECT_TRUE(first.isNull() || !first->isVisible());

    model->setMatchPickerURL(std::nullopt);
    test::drain(&main);
    EXPECT_EQ(view->sheet(), nullptr);
}

TEST_F(RootViewTest, SettingsOpenOnEachTickAndFromTheButton) {
    EXPECT_TRUE(windows.calls.empty()) << "the first value opens nothing";
    // Two ticks without a drain between them must still give two calls, so the requests are not
    // folded into one.
    model->setOpenSettingsTick(model->openSettingsTick() + 1);
    model->setOpenSettingsTick(model->openSettingsTick() + 1);
    test::drain(&main);
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"showSettings", "showSettings"}));
    auto* settings = test::byName<QToolButton>(view.get(), "settings");
    EXPECT_EQ(settings->toolTip(), "Settings");
    test::click(settings);
    // The button reaches the same service without going through the tick.
    EXPECT_EQ(windows.calls.size(), 3u);
}

TEST_F(RootViewTest, TheToastComesAndGoesWithTheModelsTextAndCoversNothing) {
    auto* toast = test::byName<Toast>(view.get(), "toast");
    EXPECT_FALSE(toast->isVisible());
    listFiles(2, true);
    test::drain(&main);
    // Whatever the window's width, the capsule lies over no text or control of the window: the
    // Review title, its counts, the sidebar's badge.
    const auto coversNothing = [&] {
        // The capsule is the painted part of the toast and can be smaller than its widget. Its
        // rectangle is rounded outwards to whole pixels and moved into the view's coordinates, so
        // that it can be compared with the other widgets.
        const QRect capsule = toast->capsule().toAlignedRect().translated(toast->mapTo(view.get(), QPoint(0, 0)));
        EXPECT_TRUE(view->rect().contains(capsule)) << "width " << view->width();
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            // Labels, buttons and item views are what a user reads or clicks. Plain containers are
            // passed over, because the toast has to lie above some of them.
            if (!widget->isVisible() || !(qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                                          qobject_cast<QAbstractItemView*>(widget)))
                continue;
            const QRect place(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
            EXPECT_FALSE(place.intersects(capsule))
                << widget->objectName().toStdString() << " under the toast, width " << view->width();
        }
    };
    const std::string refused =
        "2 files not added:\nExample Film.mkv: this file can't be read.\nSecond Film.mkv: it will be "
        "skipped, its video can't be played on Apple TV.\n1 added to the queue.";
    // The narrowest window, the default one and a wide one, with a short message and then a long
    // one in each.
    for (const int width : {720, 960, 1900}) {
        view->resize(width, 700);
        model->setToast("No movies or episodes found there.");
        test::drain(&main);
        EXPECT_TRUE(toast->isVisible());
        // Clicks go through the toast to whatever lies beneath it.
        EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
        coversNothing();
        model->setToast(refused);
        test::drain(&main);
        coversNothing();
        EXPECT_EQ(text("reviewBadge"), "2");
    }
    const QWidget* column = test::byName(view.get(), "detailColumn");
    // The centre is compared with that of the detail column, not of the whole window, so the
    // sidebar's width doesn't count. One pixel is allowed for rounding.
    EXPECT_NEAR(toast->mapTo(view.get(), toast->capsule().center().toPoint()).x(),
                column->mapTo(view.get(), column->rect().center()).x(), 1)
        << "in the middle of the screen it tells of";
    model->setToast(std::nullopt);
    test::drain(&main);
    EXPECT_FALSE(toast->isVisible());

    // The desktop found no file manager for a screen's "Show in Files".
    Desktop::noFileManager();
    // The model is asked directly, so no drain is needed before the text is there.
    EXPECT_EQ(model->toast(), "Corvel couldn't open a file manager.");
}

// At the window's smallest size a message of many lines takes only the room the screen can spare:
// every control of the screen stays inside the window, and the message is cut short only when even
// that room is too little.
TEST_F(RootViewTest, TheToastPushesNoControlOutOfTheSmallestWindow) {
    // Listed files and a waiting job give both screens their controls, so there is something that
    // the toast could push out.
    listFiles(2, true);
    model->setPhase(AppModel::Phase::finished());
    queueJobs({"Heat"});
    // The smallest size the main window gives it.
    view->setMinimumSize(720, 520);
    view->resize(720, 520);
    test::drain(&main);
    auto* toast = test::byName<Toast>(view.get(), "toast");
    // Takes the controls to be the visible widgets that accept focus, and checks that their whole
    // rectangle lies in the window. The text names the message in a failure.
    const auto inside = [&](const std::string& what) {
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus) continue;
            // What a pane scrolls may lie beyond its edge; the pane itself may not.
            bool scrolled = false;
            // Climbs through all the parents, since a control may sit several levels deep inside a
            // scroll area.
            for (QWidget* up = widget->parentWidget(); up && !scrolled; up = up->parentWidget())
                scrolled = qobject_cast<QAbstractScrollArea*>(up) != nullptr;
            if (scrolled) continue;
            const QRect place(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
            EXPECT_TRUE(view->rect().contains(place))
                << what << ": " << test::describe(*widget) << " at " << place.y() << "+" << place.height();
        }
    };
    std::vector<std::string> many;
    // Thirty refusals are far more than a window 520 high can show.
    for (int i = 0; i < 30; ++i) many.push_back("Film " + std::to_string(i) + ".mkv: this file can't be read");
    const std::vector<std::string> two = {
        "Second Film (1999).mkv: MPEG-2 video: not an Apple TV format, and Corvel never re-encodes video",
        "example.show.s01e01.mp4: already waiting in the queue"};
    // Builds a message as refusals are told: the lines the model makes of them, then what was
    // added.
    const auto said = [](const std::vector<std::string>& refusals) {
        std::string text;
        for (const std::string& line : AppModel::refusalLines(refusals)) text += line + "\n";
        return text + "1 added to the queue.";
    };
    for (const Tab tab : {Tab::review, Tab::queue}) {
        model->setTab(tab);
        // The order matters: the longest message comes last, and the check for the ellipsis after
        // the loop looks at it.
        for (const std::string& message : {std::string("Added to Queue"), said(two), said(many)}) {
            model->setToast(message);
            test::drain(&main);
            ASSERT_TRUE(toast->isVisible());
            inside(message.substr(0, 20));
            // The button is asked for by name, because a control that was hidden to make room
            // would slip past the check above.
            if (tab == Tab::review) {
                EXPECT_TRUE(test::byName(view.get(), "addToQueue")->isVisible()) << screenName().toStdString();
            }
            EXPECT_TRUE(view->rect().contains(
                toast->capsule().toAlignedRect().translated(toast->mapTo(view.get(), QPoint(0, 0)))));
            if (message == said(two)) {
                // Wrapping swaps spaces and line breaks for separate lines, so the texts are
                // compared with all white space removed. What is left must match letter for
                // letter.
                const auto letters = [](QString text) { return text.remove(QRegularExpression("\\s")); };
                EXPECT_EQ(letters(toast->lines().join("")).toStdString(),
                          letters(QString::fromStdString(message)).toStdString())
                    << "the whole message fits";
            }
        }
        // The character is the ellipsis.
        EXPECT_TRUE(toast->lines().back().endsWith(QChar(0x2026))) << "cut short, and says so";
        model->setToast(std::nullopt);
        test::drain(&main);
    }
}

// Twelve files refused and one added at the window's smallest size: the message keeps how many were
// refused and what was added whole, and cuts only the list of refusals, saying how many more.
TEST_F(RootViewTest, ACutRefusalMessageKeepsItsCountAndWhatWasAdded) {
    // The fixture's own queues, clock and history are used again, so draining and settling work
    // for this model as they do for the usual one.
    AppModel::Services services{Runtime{main, workers, clock}, history, test::quickWriters()};
    services.catalogues.tmdb = [](bool, TMDBClientSetup) { return std::make_shared<test::FakeTMDB>(); };
    // The details of every film but the last can't be had.
    services.catalogues.loadDetails = [](const Match& match, const ScannedFile& file,
                                         TMDBLookups&) -> DetailsLoader::Loaded {
        // Twelve of the thirteen films come back without a draft and with a long reason, so their
        // refusals need more room than there is.
        if (file.url.filename() != "Film 13.mp4")
            return {std::nullopt,
                    "The database answered with something Corvel couldn't read, so its details couldn't be loaded"};
        FileDraft draft;
        draft.details.title = match.title;
        draft.original = draft.details;
        return {draft, {}};
    };
    // The view works on the model, so it has to go before the model is replaced.
    view.reset();
    model = std::make_unique<AppModel>(std::move(services));
    makeView();
    std::vector<LibraryItem> films;
    for (int at = 1; at <= 13; ++at) {
        ResolvedFile file;
        file.file.url = dir.path() / ("Film " + std::to_string(at) + ".mp4");
        // The files exist, so a film is not refused merely for being missing. Their content
        // doesn't matter here, as the details come from the loader above.
        test::writeFile(file.file.url, "not a film");
        file.match = Match{};
        file.match->tmdbID = at;
        file.match->title = "Film " + std::to_string(at);
        // A certain verdict leaves the failed details as the reason for refusing a film.
        file.verdict = Verdict::certain();
        films.push_back(
            LibraryItem{"film" + std::to_string(at), MediaKind::movie, file.match->title, {}, {}, {}, {file}});
    }
    model->setItems(films);
    model->setPhase(AppModel::Phase::finished());
    // The smallest size the main window gives it.
    view->setMinimumSize(720, 520);
    view->resize(720, 520);
    test::drain(&main);
    model->addToQueueNow(model->items());
    // The details are loaded by the workers and their results come back on the main queue, so both
    // are run until nothing is left.
    workers.settle([&] { main.drain(); });
    test::drain(&main);
    // Film 13 alone had its details, so it alone is queued.
    ASSERT_EQ(model->queue().jobs().size(), 1u);

    auto* toast = test::byName<Toast>(view.get(), "toast");
    ASSERT_TRUE(toast->isVisible());
    const QStringList lines = toast->lines();
    // At the least there is the count, a refusal and what was added.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.front(), "12 files not added:");
    EXPECT_EQ(lines.back(), "1 added to the queue.");
    // The captured number is how many refusals were left out.
    const QRegularExpression more(QStringLiteral("^\u2026and (\\d+) more\\.$"));
    const auto said = lines.filter(more);
    // Exactly one line may count the rest.
    ASSERT_EQ(said.size(), 1) << lines.join("|").toStdString();
    // Each refusal shown begins a line with its file's name, and the rest are counted.
    const auto shown = lines.filter(QRegularExpression("^Film \\d+\\.mp4: "));
    // A message that gave only numbers would not tell the user which file failed.
    EXPECT_GE(shown.size(), 1);
    // With 5 refusals shown, the other line has to say 7. A refusal wrapped over two lines counts
    // once, because its second line doesn't begin with the file's name.
    EXPECT_EQ(shown.size() + more.match(said.front()).captured(1).toInt(), 12) << lines.join("|").toStdString();
    EXPECT_TRUE(
        view->rect().contains(toast->capsule().toAlignedRect().translated(toast->mapTo(view.get(), QPoint(0, 0)))));
}

// A control that takes the focus with a click and then goes away (the inspector hidden by its
// button, Start gone with the run, a button disabled) leaves the focus where Qt moves it without a
// mark, as the click left it; after a key, it keeps the mark.
TEST_F(RootViewTest, AFocusMovedOnFromAControlThatWentAwayKeepsTheMarkAsTheLastInputLeftIt) {
    listTheSameEpisodeTwice();
    model->setPhase(AppModel::Phase::finished());
    queueJobs({"Heat"});
    view->resize(1280, 800);
    view->activateWindow();
    // Until the window is active no widget truly has the focus, and the checks below would say
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* sidebar = test::byName<Sidebar>(view.get(), "sidebar");
    auto* list = test::byName<ItemList>(view.get(), "reviewList");
    // The two lists answer for their own marks. For other controls Qt keeps an attribute on the
    // window that tells whether the focus last moved by keyboard.
    const auto marked = [&] {
        return sidebar->marksFocus() || list->marksFocus() || view->testAttribute(Qt::WA_KeyboardFocusChange);
    };
    // Sets everything the inspector needs to show: the tab, a chosen item and the inspector
    // itself. It is used again later, because the steps between leave Review or hide the
    // inspector.
    const auto openInspector = [&] {
        model->setTab(Tab::review);
        model->setReviewID("orbit");
        model->setInspectorShown(true);
        test::drain(&main);
    };

    openInspector();
    auto* tab = test::byName<QAbstractButton>(view.get(), "tracksTab");
    test::click(tab);
    test::drain(&main);
    ASSERT_TRUE(tab->hasFocus());
    // Hiding the inspector hides the focused tab as well, and Qt then passes the focus to another
    // widget.
    test::click(test::byName(view.get(), "toggleInspector"));
    test::drain(&main);
    ASSERT_FALSE(model->inspectorShown());
    ASSERT_NE(QApplication::focusWidget(), tab);
    EXPECT_FALSE(marked()) << "the inspector's button: " << test::describe(*QApplication::focusWidget());

    model->setTab(Tab::queue);
    test::drain(&main);
    auto* start = test::byName<QAbstractButton>(view.get(), "start");
    test::click(start);
    // Runs the one job to its end, after which Start is no longer shown.
    workers.settle([&] { main.drain(); });
    test::drain(&main);
    ASSERT_TRUE(model->queue().finished());
    ASSERT_FALSE(start->isVisible());
    // There may be no focused widget at all here, so the failure text checks for null.
    EXPECT_FALSE(marked()) << "Start: "
                           << (QApplication::focusWidget() ? test::describe(*QApplication::focusWidget()) : "");

    openInspector();
    auto* artwork = test::byName<QAbstractButton>(view.get(), "artworkTab");
    test::click(artwork);
    test::drain(&main);
    ASSERT_TRUE(artwork->hasFocus());
    // Disabling the focused button makes Qt move the focus at once, so no drain comes before the
    // checks.
    artwork->setEnabled(false);
    ASSERT_NE(QApplication::focusWidget(), artwork);
    EXPECT_FALSE(marked()) << "a disabled button";
    artwork->setEnabled(true);

    // The same after a key: the focus moved on keeps the keyboard's mark.
    openInspector();
    tab = test::byName<QAbstractButton>(view.get(), "detailsTab");
    // Walks there with real Tab presses, so that the last input is a key. The limit of 40 ends the
    // loop if the button can't be reached, and the assertion below then fails.
    for (int presses = 0; presses < 40 && !tab->hasFocus(); ++presses)
        test::press(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Tab);
    ASSERT_TRUE(tab->hasFocus());
    // Hidden through the model and not with a click on its button, since a click would become the
    // last input and take the mark away.
    model->setInspectorShown(false);
    test::drain(&main);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(marked()) << test::describe(*QApplication::focusWidget());
}

TEST_F(RootViewTest, ChoosingFilesFromTheToolbarAndTheDropScreen) {
    // What the fake chooser answers with. It stays in force until it is set again.
    desktop.chosenFiles = {"/media/Shows", "/media/a.mp4", "/media/b.mkv"};
    model->setTab(Tab::review);
    test::drain(&main);
    test::click(test::byName(view.get(), "chooseFiles"));
    ASSERT_EQ(added.size(), 1u);
    // Folders and files are handed over as they were chosen, in one call and in the same order.
    EXPECT_EQ(added[0], desktop.chosenFiles);
    ASSERT_FALSE(desktop.calls.empty());
    // The fake keeps the requests made to it, so the wording shown to the user can be checked too.
    EXPECT_EQ(desktop.calls.back().message, "Choose movies, TV episodes or folders. Corvel only reads them.");

    // Return on the link presses it, as Space does.
    auto* choose = test::byName<QPushButton>(view.get(), "chooseFiles");
    choose->setFocus(Qt::TabFocusReason);
    test::press(choose, Qt::Key_Return);
    EXPECT_EQ(added.size(), 2u);
    // Takes back the entry made by Return, so one is left and the counts below start from there.
    added.pop_back();

    // The tab moved while the chooser was open: the toolbar selects Review, the drop screen does not.
    desktop.chosenFiles = {"/media/c.mp4"};
    model->setTab(Tab::queue);
    // click() presses the button whichever screen is showing, which a mouse click at its position
    // could not do.
    test::byName<QPushButton>(view.get(), "chooseFiles")->click();
    EXPECT_EQ(model->tab(), Tab::queue) << "the drop screen's action leaves the tab";
    test::byName<QToolButton>(view.get(), "addFiles")->click();
    EXPECT_EQ(model->tab(), Tab::review);
    // One was left, and the drop screen and the toolbar added one each.
    EXPECT_EQ(added.size(), 3u);

    // An empty answer is how a cancelled chooser looks. It must neither add an empty list nor move
    // the tab.
    desktop.chosenFiles = {};
    model->setTab(Tab::history);
    test::byName<QToolButton>(view.get(), "addFiles")->click();
    EXPECT_EQ(added.size(), 3u) << "cancel adds nothing";
    EXPECT_EQ(model->tab(), Tab::history);

    model->setTab(Tab::review);
    test::drain(&main);
    auto* inspector = test::byName<QToolButton>(view.get(), "toggleInspector");
    EXPECT_EQ(inspector->toolTip(), "Show or hide the inspector (Ctrl+Alt+I)");
    EXPECT_EQ(test::byName<QToolButton>(view.get(), "addFiles")->toolTip(), "Add movies, episodes or folders (Ctrl+O)");
    // The drop screen has no inspector: the button is not pressed, whatever the model holds, and
    // does nothing there.
    ASSERT_EQ(screenName(), "dropView");
    // Raised in the model first, so that an unpressed button shows the screen being heeded rather
    // than the flag.
    model->setInspectorShown(true);
    test::drain(&main);
    EXPECT_FALSE(inspector->isChecked());
    EXPECT_FALSE(inspector->isEnabled());
    // With items listed the drop screen is replaced, and the button now follows the flag that was
    // set before.
    listTheSameEpisodeTwice();
    test::drain(&main);
    EXPECT_TRUE(inspector->isChecked());
    EXPECT_TRUE(inspector->isEnabled());
    const bool before = model->inspectorShown();
    test::click(inspector);
    EXPECT_NE(model->inspectorShown(), before);
    test::click(inspector);
    EXPECT_EQ(model->inspectorShown(), before);
}

TEST_F(RootViewTest, EveryControlThatTabReachesShowsItsMarkInBothLooks) {
    view->resize(1280, 800);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Walks the window with Tab in one look and reports each failure with the screen and look it
    // happened in. It returns the widgets reached, so that a caller can ask for a certain one.
    const auto walk = [&](Look look, const std::string& where) {
        Theme::applyLook(look);
        test::drain(&main);
        // Starts without a focused widget, so that one walk doesn't depend on where the last one
        // ended.
        if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
        std::vector<QWidget*> visited;
        for (const std::string& failure : test::walkWithTab(*view, 80, &visited))
            ADD_FAILURE() << where << (look == Look::dark ? " dark: " : " light: ") << failure;
        // A walk that reached nothing would also report no failures, so a few stops are required.
        EXPECT_GE(visited.size(), 3u) << where;
        return visited;
    };
    for (const Look look : {Look::light, Look::dark}) walk(look, "Drop screen");
    listTheSameEpisodeTwice();
    queueJobs({"Heat", "Ronin"});
    model->setInspectorShown(true);
    model->setReviewID("orbit");
    // The tagged file is chosen so that the inspector has details and a track to show on its
    // pages.
    model->setInspectorFile(tagged);
    auto* pane = test::byName<QScrollArea>(view.get(), "inspectorScroll");
    for (const Look look : {Look::light, Look::dark}) {
        model->setTab(Tab::review);
        for (int page = 0; page < 3; ++page) {
            model->setInspectorPage(page);
            walk(look, "Review, inspector page " + std::to_string(page));
            // Scrolled down a little, the page's header and the file menu above it lie out of sight:
            // the keyboard brings each into view as it reaches it.
            test::drain(&main);
            // Set again for each page, as the walk before it may have scrolled the pane.
            pane->verticalScrollBar()->setValue(60);
            walk(look, "Review, inspector page " + std::to_string(page) + " scrolled down");
        }
        // The next look begins with the tab set back to Review.
        model->setTab(Tab::queue);
        walk(look, "Queue");
    }
    // A film of one file, scrolled down a little: the page header's Change… is the pane's first stop.
    ResolvedFile heat;
    heat.file.url = dir.path() / "Heat.mp4";
    heat.match = Match{};
    heat.match->kind = MediaKind::movie;
    heat.match->title = "Heat";
    heat.verdict = Verdict::certain();
    FileDraft draft;
    draft.details.kind = MediaKind::movie;
    draft.details.title = "Heat";
    draft.details.description = "A heist.";
    draft.details.longDescription = "A heist in Los Angeles.";
    draft.original = draft.details;
    model->setDraft(heat.file.url, draft);
    // Adds the film to the present list, where setItems would have replaced the season.
    model->changeItems([&](std::vector<LibraryItem>& items) {
        items.push_back(LibraryItem{"heat", MediaKind::movie, "Heat", 1995, {}, {}, {heat}});
    });
    model->setTab(Tab::review);
    model->setReviewID("heat");
    model->setInspectorFile(heat.file.url);
    model->setInspectorPage(0);
    for (const Look look : {Look::light, Look::dark}) {
        test::drain(&main);
        pane->verticalScrollBar()->setValue(60);
        // A scroll bar limits its value to its range, so this proves that the page is tall enough
        // to be scrolled by 60. Without it the walk might start from the top and show nothing.
        ASSERT_EQ(pane->verticalScrollBar()->value(), 60);
        const std::vector<QWidget*> visited = walk(look, "Review, a film's details scrolled down");
        // A control scrolled out of sight must still be a stop. Finding no failures would not
        // prove that, so it is looked for by itself.
        EXPECT_NE(std::find(visited.begin(), visited.end(), test::byName(view.get(), "changeMatch")), visited.end());
    }
    // A finished run whose first job's "Technical details" are open: the open text is a stop.
    model->setTab(Tab::queue);
    runQueue();
    auto* jobs = test::byName<JobList>(view.get(), "jobList");
    // Details are opened by job id, taken from the first job in the queue.
    const QString first = QString::fromStdString(model->queue().jobs().front().id);
    jobs->setOpen(first, true);
    for (const Look look : {Look::light, Look::dark}) {
        const std::vector<QWidget*> visited = walk(look, "Queue, finished, details open");
        const QWidget* text = jobs->technicalText(first);
        // The text has to be among the stops, because the keyboard is otherwise unable to scroll
        // or copy it.
        EXPECT_NE(std::find(visited.begin(), visited.end(), text), visited.end());
    }
    // The look is set for the whole application, so it is put back for the tests that follow.
    Theme::applyLook(Look::light);
}

// A sheet opened from the keyboard shows where its focus is at once, before any Tab.
TEST_F(RootViewTest, ThePickerOpenedFromTheKeyboardShowsItsFocus) {
    listTheSameEpisodeTwice();
    model->setInspectorShown(true);
    model->setReviewID("orbit");
    model->setInspectorFile(tagged);
    model->setInspectorPage(0);
    view->resize(1280, 800);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    test::drain(&main);
    auto* change = test::byName<QAbstractButton>(view.get(), "changeMatch");
    // The sheet is opened anew for each look, since its first focus is what is being tested.
    for (const Look look : {Look::light, Look::dark}) {
        SCOPED_TRACE(look == Look::dark ? "dark" : "light");
        Theme::applyLook(look);
        test::drain(&main);
        for (int presses = 0; presses < 40 && !change->hasFocus(); ++presses)
            test::press(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Tab);
        ASSERT_TRUE(change->hasFocus());
        // Space on the focused button opens the sheet with a key as the last input. A click would
        // leave the focus unmarked.
        test::press(change, Qt::Key_Space);
        test::drain(&main);
        auto* sheet = view->findChild<MatchPickerView*>();
        ASSERT_NE(sheet, nullptr);
        // The sheet is a window of its own and has to become active before keys reach it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        test::drain(&main);
        std::vector<QWidget*> visited;
        // The focus is not cleared beforehand, unlike in the walk over the main window, as the
        // place where the sheet put it is part of the test.
        for (const std::string& failure : test::walkWithTab(*sheet, 80, &visited, true)) ADD_FAILURE() << failure;
        EXPECT_GE(visited.size(), 5u);
        sheet->reject();
        test::drain(&main);
        // Closing the sheet may not make the main window active by itself, and the next round's
        // Tab presses need that.
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    Theme::applyLook(Look::light);
}

TEST_F(RootViewTest, EveryInspectorPageLiesWithinItsPaneAtEveryWindowWidth) {
    listTheSameEpisodeTwice();
    model->setInspectorShown(true);
    // The window's smallest size, its default and two wider ones, without the menu bar.
    for (const QSize size : {QSize(720, 520), QSize(960, 700), QSize(1200, 740), QSize(1900, 980)})
        for (int page = 0; page < 3; ++page)
            for (const Path& file : {tagged, named, unmatched}) {
                // There are 36 combinations of size, page and file, so a failure has to name its
                // own.
                SCOPED_TRACE(testing::Message() << size.width() << " page " << page << " " << file.filename());
                // The unmatched film is an item of its own, while the other two files belong to
                // the season.
                model->setReviewID(file == unmatched ? "broken" : "orbit");
                model->setInspectorPage(page);
                model->setInspectorFile(file);
                view->resize(size);
                test::drain(&main);
                InspectorView* inspector = review()->inspector();
                ASSERT_TRUE(inspector->isVisible());
                // The inspector itself must fit in the window first. Its children are then
                // measured against it.
                const auto [left, right] = across(inspector, view.get());
                EXPECT_GE(left, 0);
                EXPECT_LE(right, view->width());
                // The viewport is the scroll area without its scroll bar, so content that ran
                // beneath the bar would be caught.
                const QWidget* pane = inspector->scrollArea()->viewport();
                const auto [paneLeft, paneRight] = across(pane, inspector);
                for (const QWidget* child : inspector->findChildren<QWidget*>()) {
                    // Leaves out popups, which are windows of their own, and widgets on pages not
                    // shown, whose geometry may be stale.
                    if (child->isWindow() || !child->isVisibleTo(inspector)) continue;
                    // Scrolled content must fit the width of the viewport, so nobody has to scroll
                    // sideways. The rest has the whole inspector.
                    const bool scrolled = pane->isAncestorOf(child);
                    const auto [childLeft, childRight] = across(child, inspector);
                    EXPECT_GE(childLeft, scrolled ? paneLeft : 0) << child->objectName().toStdString();
                    EXPECT_LE(childRight, scrolled ? paneRight : inspector->width())
                        << child->objectName().toStdString() << " " << child->metaObject()->className();
                    if (const auto* button = qobject_cast<const QPushButton*>(child)) {
                        // A button narrower than its hint would cut its label, even though it lies
                        // within the pane.
                        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
                    }
                }
                // The menu of the item's files is cut rather than widened; its two entries of one
                // episode each name their file.
                const QComboBox* files = inspector->fileMenu();
                // The film has a single file, so there are no two entries to tell apart.
                if (file != unmatched) {
                    ASSERT_EQ(files->count(), 2);
                    for (int entry = 0; entry < 2; ++entry)
                        EXPECT_TRUE(files->itemText(entry).endsWith(
                            QString::fromStdString((entry == 0 ? tagged : named).filename().string())));
                }
                // The tooltip appears just when the text doesn't fit, with 30 pixels of the menu
                // not counted as room for it. In a menu 200 wide, a text of 180 needs the tooltip
                // and one of 170 has none.
                EXPECT_EQ(files->toolTip(),
                          files->fontMetrics().horizontalAdvance(files->currentText()) > files->width() - 30
                              ? files->currentText()
                              : QString());
                // The match's title and subtitle are checked on page 0, so the other pages end
                // here.
                if (page != 0) continue;
                for (const char* name : {"matchTitle", "matchSubtitle"}) {
                    EXPECT_TRUE(readable(test::byName(inspector, name))) << name;
                }
            }
}

}  // namespace
}  // namespace corvel
