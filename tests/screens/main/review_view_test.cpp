/*
 * Runs the review screen's widget against a real AppModel whose scan, catalogue and desktop are
 * replaced, and checks that the two agree. A test puts items into the model, directly or through a
 * scan, builds the view on that model, then acts on one side, with clicks, keys and resizes or
 * with model setters, and reads the result from the other. Changes reach the widgets through the
 * main queue, so the queue has to be drained between a change and the check on it. The view is
 * built on one particular model, so a test that replaces the model does so before making the view.
 * Geometry is checked through the row delegate's own layout, so the tests aim at the places where
 * the rows are drawn.
 */
#include "screens/main/review_view.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <atomic>

#include "../review/harness.h"
#include "app/quick_writers.h"
#include "foundation/settings.h"
#include "main_model_fixture.h"
#include "matching/fake_catalogues.h"
#include "screens/kit/desktop.h"
#include "screens/kit/screen_settings.h"
#include "screens/kit/theme.h"
#include "screens/main/item_row_delegate.h"
#include "screens/main/push_buttons.h"
#include "screens/main/root_texts.h"
#include "screens/review/inspector_view.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Phase = AppModel::Phase;
using test::byName;

// Records the keys that pass on from the screen.
class KeyWatcher : public QWidget {
public:
    // Qt offers a key to the parent widget only when the focused child ignored it, so an entry
    // here means that the screen did not take the key.
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// The queue, the workers, the clock, the history, the temporary folder and the model come from the
// base fixture. This class adds the widget side: a parent that listens for keys, the view inside
// it, and a desktop that records calls instead of carrying them out.
class ReviewViewTest : public test::MainModelTest {
protected:
    // Replaces the base fixture's model with one that has a catalogue but no matcher of its own.
    // No view is made yet, so a test can still fill or replace the model first.
    ReviewViewTest() {
        AppModel::Services services{Runtime{main, workers, clock}, history, test::quickWriters()};
        // No catalogue: a refresh asks for a fresh client, gets none and says so.
        services.catalogues.tmdb = [this](bool refresh, TMDBClientSetup) -> std::shared_ptr<TMDBLookups> {
            // Adding the bool counts only the calls that ask for a fresh client; an ordinary
            // request adds 0.
            refreshes += refresh;
            return nullptr;
        };
        model = std::make_unique<AppModel>(std::move(services));
        // The shared desktop is global to the process and points at a member of this fixture, so
        // the destructor has to clear it before that member goes.
        Desktop::setShared(&desktop);
        // The setting is stored outside the fixture. Removing it before and after a test keeps a
        // value set by one test from changing what counts as locked in the next.
        Settings::remove("allowLibraryWrites");
    }
    // The parent deletes the view as its Qt child. That happens here, while the model still
    // exists, because members of the base fixture are destroyed only after this body has run.
    ~ReviewViewTest() override {
        view = nullptr;
        parent.reset();
        Desktop::setShared(nullptr);
        Settings::remove("allowLibraryWrites");
    }

    // Only the path is set; nothing is written to disk. An uncertain file carries one reason,
    // "Check it". Being ambiguous is a separate flag, and it is the one that brings up the match
    // picker.
    ResolvedFile file(const fs::path& path, bool certain, bool ambiguous = false) {
        ResolvedFile made;
        made.file.url = path;
        made.verdict = certain ? Verdict::certain() : Verdict::needsLook({"Check it"});
        made.ambiguous = ambiguous;
        // The match has to exist before its title can be set through the arrow.
        made.match = Match{};
        made.match->title = "Found";
        return made;
    }

    // A film whose second file is ambiguous, a season of two, an item without files.
    void listThree() {
        // Sets the items without a scan. Four files result, and three of them need a look: a2.mkv,
        // s1.mp4 and s2.mp4. The rows start as "Check this", "2 episodes need a look" and "Ready",
        // which later expectations count from.
        const fs::path d = dir.path();
        model->setItems({
            LibraryItem{"film",
                        MediaKind::movie,
                        "Film",
                        2010,
                        {},
                        {},
                        {file(d / "a1.mp4", true), file(d / "a2.mkv", false, true)}},
            LibraryItem{
                "show", MediaKind::tv, "Show", {}, 1, {}, {file(d / "s1.mp4", false), file(d / "s2.mp4", false)}},
            LibraryItem{"empty", MediaKind::movie, "Empty", {}, {}, {}, {}},
        });
    }

    // Can be called again in one test: assigning the new parent deletes the old one together with
    // its view, and the pointer to the view is replaced two lines later.
    void makeView() {
        parent = std::make_unique<KeyWatcher>();
        parent->resize(1100, 700);
        view = new ReviewView(*model, parent.get());
        // No layout ties the view to its parent, so both get a size. Tests that care about width
        // resize the view itself.
        view->resize(1100, 700);
        parent->show();
        settle();
    }

    // Runs what is waiting on the main queue. Several model changes made before one call are
    // handled in the same turn, which some tests use on purpose.
    void settle() { test::drain(&main); }

    // Sorted, so that a comparison does not depend on the order of the items or on how their files
    // are grouped.
    std::vector<fs::path> files() const {
        std::vector<fs::path> paths;
        for (const ResolvedFile& file : model->allFiles()) paths.push_back(file.file.url);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // The status drawn whole in its place, on at most two lines.
    static bool statusWhole(const QRect& place, const QString& text) {
        // The measure is only right with the font the status is drawn in, the semi-bold body font.
        const QFontMetrics metrics(Theme::font(TextStyle::body, QFont::DemiBold));
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
        // The rectangle that comes back is not clipped to the place. Text that wraps to too many
        // lines, or a word wider than the place, sticks out and fails the check below.
        const QRect drawn = metrics.boundingRect(place, flags, text);
        // Two lines of "A" give the greatest height allowed, so the limit follows the font instead
        // of being a fixed number of pixels.
        return place.contains(drawn) && drawn.height() <= metrics.boundingRect(place, flags, "A\nA").height();
    }

    // In the coordinates of the list's viewport, which is also where clicks are sent and pictures
    // are taken. It changes when the list is resized, so take it again after a settle.
    QRect rowRect(int row) const { return view->list()->visualRect(view->rows()->index(row)); }
    // Without a point the click lands in the middle of the row, clear of the drawn button. The
    // queue is drained afterwards, so callers can check at once.
    void clickRow(int row, std::optional<QPoint> at = std::nullopt) {
        test::click(view->list()->viewport(), at.value_or(rowRect(row).center()));
        settle();
    }

    // Shows the files scanned by a model whose scan matches each surely, as `matchOf` says, and
    // whose details load brings each film's draft or, for the files `failing` names, the reason
    // given; once the scan has ended.
    void scan(const std::vector<fs::path>& files, const std::map<fs::path, std::string>& failing,
              const std::function<Match(const fs::path&)>& matchOf) {
        // A new model takes the place of the fixture's own, because the matcher and the details
        // loader are handed over when a model is built.
        AppModel::Services services{Runtime{main, workers, clock}, history, test::quickWriters()};
        // Held by value: the matcher is kept in the model's services and runs after this
        // statement. Whatever `matchOf` itself captures by reference must live as long as the
        // model may scan.
        services.match = [matchOf](const Matcher::Options&, const std::vector<fs::path>& roots,
                                   const std::set<fs::path>&) {
            std::vector<ResolvedFile> files;
            // Each root is taken as one file, so callers pass paths of films and not folders.
            for (const fs::path& root : roots) {
                ResolvedFile file;
                file.file.url = root;
                file.match = matchOf(root);
                file.verdict = Verdict::certain();
                files.push_back(file);
            }
            // Files become items here, by the same grouping as in the program. Two films therefore
            // need different matches if they are to be told apart.
            return Matcher::group(files);
        };
        services.catalogues.tmdb = [](bool, TMDBClientSetup) { return std::make_shared<test::FakeTMDB>(); };
        // `failing` is copied because a load can happen long after this function has returned,
        // when a test opens a film's page.
        services.catalogues.loadDetails = [this, failing](const Match& match, const ScannedFile& file,
                                                          TMDBLookups&) -> DetailsLoader::Loaded {
            ++detailsLoads;
            // Looked up by file name alone, so the keys of `failing` are names such as "Broken
            // Details Film.mp4" and a full path would not be found.
            if (const auto why = failing.find(file.url.filename()); why != failing.end())
                return {std::nullopt, why->second};
            FileDraft draft;
            draft.details.title = match.title;
            // The draft and its original start out equal, as for a film nobody has edited.
            draft.original = draft.details;
            return {draft, {}};
        };
        model = std::make_unique<AppModel>(std::move(services));
        // Made after the new model, which it is built on, and before the files are added, so the
        // rows come from following the scan and not from a first fill.
        makeView();
        model->add(files);
        // The main queue is drained while the workers are waited for, because a scan goes back and
        // forth between the two. The settle after it shows what the last of the work left behind.
        workers.settle([&] { settle(); });
        settle();
    }

    // How often a fresh client was asked for. Models made by `scan` use another catalogue and
    // leave it at 0.
    int refreshes = 0;
    // Atomic, because the loader that counts here may run on another thread than the test that
    // reads it.
    std::atomic<int> detailsLoads{0};
    FakeDesktop desktop;
    // Owns the view through Qt's parent and child relation; the raw pointer below only refers to
    // it and must never be deleted by itself.
    std::unique_ptr<KeyWatcher> parent;
    ReviewView* view = nullptr;
};

TEST_F(ReviewViewTest, ChoosingARowShowsTheFileThatNeedsTheUser) {
    listThree();
    makeView();
    ASSERT_EQ(view->rows()->rowCount(), 3);
    const fs::path d = dir.path();

    // The ambiguous file: selected, shown and offered to the picker.
    clickRow(0);
    // The film's first file, a1.mp4, is certain, so this tells choosing the file that needs the
    // user from merely choosing the first one.
    EXPECT_EQ(model->reviewID(), "film");
    EXPECT_TRUE(model->inspectorShown());
    EXPECT_EQ(model->inspectorFile(), d / "a2.mkv");
    EXPECT_EQ(model->matchPickerURL(), d / "a2.mkv");
    EXPECT_TRUE(view->list()->hasFocus());

    // A click on the drawn button does what the row does: the season's first file, no picker.
    model->setMatchPickerURL(std::nullopt);
    // The button is painted and is no widget, so its place comes from the delegate's layout for
    // the same rectangle and the same row data.
    const QRect button = ItemRowDelegate::layout(rowRect(1), view->rows()->row(1)).button;
    clickRow(1, button.center());
    EXPECT_EQ(model->reviewID(), "show");
    EXPECT_EQ(model->inspectorFile(), d / "s1.mp4");
    EXPECT_EQ(model->matchPickerURL(), std::nullopt);

    // Without files, nothing is shown.
    clickRow(2);
    EXPECT_EQ(model->reviewID(), "empty");
    EXPECT_EQ(model->inspectorFile(), std::nullopt);
    EXPECT_EQ(view->rows()->row(2).status.text, "Ready");
    EXPECT_EQ(view->rows()->row(2).status.button, "Details");

    // From the keyboard: the arrows move to a row and Return does what its button does.
    model->setInspectorShown(false);
    // The current row is 2, so two presses go through row 1 to row 0. The picker is still empty
    // and the inspector has just been hidden, so whatever shows afterwards comes from Return.
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Up}) test::press(view->list(), key);
    settle();
    EXPECT_EQ(model->matchPickerURL(), std::nullopt) << "moving chooses nothing yet";
    test::press(view->list(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model->reviewID(), "film");
    EXPECT_TRUE(model->inspectorShown());
    EXPECT_EQ(model->matchPickerURL(), d / "a2.mkv");
}

// The drawn button looks pressed while the mouse holds it down over it, as a button does.
TEST_F(ReviewViewTest, TheDrawnButtonLooksPressedWhileHeld) {
    listThree();
    makeView();
    ItemList* list = view->list();
    // Worked out anew at each call, because opening the inspector makes the list narrower and
    // moves the button.
    const auto buttonRect = [&] { return ItemRowDelegate::layout(rowRect(1), view->rows()->row(1)).button; };
    // A first click chooses the row (a click on the button does) and shows the inspector beside
    // the list, so that afterwards only the press differs.
    clickRow(1, buttonRect().center());
    EXPECT_EQ(model->reviewID(), "show");
    EXPECT_EQ(list->pressedButton(), std::nullopt);
    // Taken only now that the inspector is open. From here the list keeps its width, and one
    // rectangle serves for all the pictures and mouse events that follow.
    const QRect button = buttonRect();
    // Only the button's area is compared, so a change elsewhere in the row cannot make the
    // pictures differ.
    const auto picture = [&] { return list->viewport()->grab(button).toImage(); };
    const QImage up = picture();

    // A press without its release leaves the button held, which is the state under test; a whole
    // click would be over before it could be seen.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_EQ(list->pressedButton(), 1);
    EXPECT_NE(picture(), up);
    // Dragged off the button it comes up; back over it, it is down again.
    QMouseEvent away(QEvent::MouseMove, QPointF(button.left() - 40, button.center().y()), QPointF(), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // The event names the left button as held, which makes the move a drag. It goes 40 pixels to
    // the left of the button's edge, at the same height, so it stays in the row.
    QApplication::sendEvent(list->viewport(), &away);
    EXPECT_EQ(list->pressedButton(), std::nullopt);
    QMouseEvent back(QEvent::MouseMove, QPointF(button.center()), QPointF(), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &back);
    EXPECT_EQ(list->pressedButton(), 1);

    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, button.center());
    settle();
    EXPECT_EQ(list->pressedButton(), std::nullopt);
    // Equal to the first picture only if the release undoes the pressed look and choosing the same
    // row again changes nothing in the button.
    EXPECT_EQ(picture(), up);
    EXPECT_EQ(model->reviewID(), "show");

    // A press beside the button presses nothing.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rowRect(0).center());
    EXPECT_EQ(list->pressedButton(), std::nullopt);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, rowRect(0).center());
}

TEST_F(ReviewViewTest, TheListAndTheSelectionFollowEachOther) {
    listThree();
    makeView();
    clickRow(0);
    model->setMatchPickerURL(std::nullopt);
    model->setInspectorShown(false);
    // A file that belongs to no item. If moving through the list wrote to the inspector, this path
    // would be replaced, and the check below would notice.
    model->setInspectorFile(dir.path() / "elsewhere.mp4");
    settle();

    // The arrow keys change only the selection.
    test::press(view->list(), Qt::Key_Down);
    settle();
    EXPECT_EQ(model->reviewID(), "show");
    EXPECT_FALSE(model->inspectorShown());
    EXPECT_EQ(model->inspectorFile(), dir.path() / "elsewhere.mp4");
    EXPECT_EQ(model->matchPickerURL(), std::nullopt);

    // A change elsewhere moves the selection without being written back.
    int told = 0;
    // Counts the announcements of the selection alone. The two setter calls below account for 2; a
    // view that wrote its own selection back and caused another would raise the count.
    const Subscription watch = model->observe([&](AppModelField field) { told += field == AppModelField::reviewID; });
    model->setReviewID("empty");
    settle();
    const QModelIndexList chosen = view->list()->selectionModel()->selectedIndexes();
    // Asserted, because the next line reads the first index, which does not exist in an empty
    // selection.
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.front().row(), 2);
    model->setReviewID(std::nullopt);
    settle();
    EXPECT_TRUE(view->list()->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(told, 2);
    EXPECT_EQ(model->reviewID(), std::nullopt);
}

// Rows follow their items: only the rows that changed are announced, leaving items are removed
// from the list without resetting it, and a row's texts follow its item.
TEST_F(ReviewViewTest, TheRowsFollowTheirItems) {
    listThree();
    makeView();
    ItemListModel& rows = *view->rows();
    // The spies start after the view has been filled, so the rows' first appearance is not
    // counted.
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
    // Turns the announced ranges into pairs of first and last row and empties the spy, so a call
    // reports only what came since the call before. A change to row 1 alone gives {1, 1}.
    const auto changedRows = [&] {
        std::vector<std::pair<int, int>> ranges;
        for (const QList<QVariant>& signal : changed)
            ranges.emplace_back(signal[0].toModelIndex().row(), signal[1].toModelIndex().row());
        changed.clear();
        return ranges;
    };

    // This is the film's only uncertain file, so confirming it is enough to turn the whole row
    // from "Check this" to "Ready".
    model->confirm(dir.path() / "a2.mkv");
    settle();
    EXPECT_EQ(rows.row(0).status.text, "Ready");
    EXPECT_EQ(changedRows(), (std::vector<std::pair<int, int>>{{0, 0}}));

    model->changeItems([](std::vector<LibraryItem>& items) {
        items[1].title = "Shore";
        items[1].year = 2021;
    });
    settle();
    EXPECT_EQ(rows.row(1).title, "Shore");
    // The season and the year come from the item and the episode count from its two files. The
    // year shows up because it was set together with the title.
    EXPECT_EQ(rows.row(1).subtitle, QString::fromUtf8("Season 1 \u00B7 2 episodes \u00B7 2021"));
    EXPECT_EQ(changedRows(), (std::vector<std::pair<int, int>>{{1, 1}}));

    // Unconfirming again flips the status back, with nothing else to make.
    model->unconfirm(dir.path() / "a2.mkv");
    settle();
    EXPECT_EQ(rows.row(0).status.text, "Check this");
    EXPECT_EQ(rows.row(1).title, "Shore");
    EXPECT_EQ(changedRows(), (std::vector<std::pair<int, int>>{{0, 0}}));

    // The remaining rows move up by one, but their ids and contents stay the same. The list should
    // therefore tell of one removal and of no changed row.
    model->changeItems([](std::vector<LibraryItem>& items) { items.erase(items.begin()); });
    settle();
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(rows.row(0).id, "show");
    EXPECT_EQ(rows.row(0).title, "Shore");
    EXPECT_EQ(rows.row(1).id, "empty");
    EXPECT_TRUE(changedRows().empty());
    EXPECT_EQ(reset.size(), 0);

    // Another order is a new list.
    model->changeItems([](std::vector<LibraryItem>& items) { std::swap(items[0], items[1]); });
    settle();
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(rows.row(0).id, "empty");
    EXPECT_EQ(rows.row(1).title, "Shore");
}

TEST_F(ReviewViewTest, StatusesFollowConfirmationsWithOrWithoutOtherChanges) {
    listThree();
    makeView();
    ItemListModel& rows = *view->rows();
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    const fs::path d = dir.path();

    // A whole new set: the two rows whose files it names, in one announcement.
    model->setConfirmed({FileKey(d / "a2.mkv"), FileKey(d / "s1.mp4"), FileKey(d / "s2.mp4")});
    settle();
    EXPECT_EQ(rows.row(0).status.text, "Ready");
    EXPECT_EQ(rows.row(1).status.text, "Ready");
    // Asserted before the range is read. One announcement from row 0 to row 1 covers both rows,
    // where one for each row would give two.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    changed.clear();

    // A file outside Review changes no row.
    model->confirm(d / "elsewhere.mp4");
    settle();
    // The model does take the confirmation, but no row holds that file, so there is nothing to
    // announce.
    EXPECT_EQ(changed.size(), 0);

    // A confirmation and an item change in the same turn: both show.
    model->unconfirm(d / "s1.mp4");
    model->changeItems([](std::vector<LibraryItem>& items) { items[0].title = "Feature"; });
    // Drained once for both changes, so a refresh that handled only the items or only the
    // confirmations would leave one of the rows out of date.
    settle();
    EXPECT_EQ(rows.row(0).title, "Feature");
    EXPECT_EQ(rows.row(0).status.text, "Ready");
    // s2.mp4 is still confirmed from the set given above, which leaves one episode out of two.
    EXPECT_EQ(rows.row(1).status.text, "1 episode needs a look");
    EXPECT_EQ(byName<QLabel>(view, "needsChecking")->text(), "1 needs checking");

    // The footer counts what the rows count: two episodes of one season are two.
    model->unconfirm(d / "s2.mp4");
    settle();
    EXPECT_EQ(rows.row(1).status.text, "2 episodes need a look");
    EXPECT_EQ(byName<QLabel>(view, "needsChecking")->text(), "2 need checking");
}

TEST_F(ReviewViewTest, AnMKVThePlanRefusesShowsThatItWillBeSkippedAndWhy) {
    listThree();
    makeView();
    ItemListModel& rows = *view->rows();
    const fs::path mkv = dir.path() / "a2.mkv";
    // Confirmed first, so that the row is ready and only the plan can be what takes it back.
    model->confirm(mkv);
    settle();
    ASSERT_EQ(rows.row(0).status.text, "Ready");

    ConvertPlan plan;
    plan.source = mkv;
    plan.videoVerdict = VideoVerdict::unsupported("VP9: Apple TV can't play it, and Corvel never re-encodes video");
    model->setPlan(mkv, plan);
    settle();
    EXPECT_FALSE(rows.row(0).status.ready);
    EXPECT_EQ(rows.row(0).status.text, "Will be skipped");
    EXPECT_EQ(rows.row(0).status.why, "VP9: Apple TV can't play it, and Corvel never re-encodes video");
    // The tooltip joins the title, the status and the reason, so the reason can be read even where
    // the row has no room for it.
    EXPECT_EQ(rows.data(rows.index(0), Qt::ToolTipRole).toString(),
              "Film \u2014 Will be skipped: VP9: Apple TV can't play it, and Corvel never re-encodes video");
    EXPECT_EQ(rows.row(1).status.text, "2 episodes need a look") << "other rows stay as they were";

    // With a video track and a verdict to copy it, the plan no longer refuses the file. Setting it
    // replaces the earlier plan for the same path.
    plan.video = MKVTrack{};
    plan.videoVerdict = VideoVerdict::copy();
    model->setPlan(mkv, plan);
    settle();
    // The whole status is compared, so a reason left over from the refused plan would fail here
    // even with the text back at "Ready".
    EXPECT_EQ(rows.row(0).status, (ItemRowPresenter::Status{true, "Ready", "Details", {}}));
}

TEST_F(ReviewViewTest, AScannedMKVThatWillBeSkippedSaysSoBeforeItsTracksAreOpened) {
    // An MPEG-2 picture, which Apple TV can't play and Corvel never re-encodes.
    const fs::path film = dir.path() / "Films" / "Skipped Film (2001).mkv";
    fs::create_directories(film.parent_path());
    // Half a second at 10 frames a second makes 5 small frames, which is enough for a real file
    // whose format can be read. The test needs ffmpeg on the path.
    const auto made = test::runCommand({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                        "testsrc=size=64x48:rate=10:duration=0.5", "-c:v", "mpeg2video", "-f",
                                        "matroska", film.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    AppModel::Services services{Runtime{main, workers, clock}, history, test::quickWriters()};
    // The matcher calls the file certain, so a row that is not ready can only come from what was
    // found in the file itself.
    services.match = [this](const Matcher::Options&, const std::vector<fs::path>& roots, const std::set<fs::path>&) {
        std::vector<ResolvedFile> files;
        for (const fs::path& root : roots) files.push_back(file(root, true));
        return Matcher::group(files);
    };
    model = std::make_unique<AppModel>(std::move(services));
    makeView();

    model->add({film});
    workers.settle([&] { settle(); });
    ItemListModel& rows = *view->rows();
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_FALSE(rows.row(0).status.ready);
    EXPECT_EQ(rows.row(0).status.text, "Will be skipped");
    EXPECT_EQ(rows.row(0).status.why, "MPEG-2 video: not an Apple TV format, and Corvel never re-encodes video");
    // No plan was set and no page was opened, so the reason shown above was known from the scan
    // alone.
    EXPECT_FALSE(model->inspectorShown());
}

// The details of a film the scan matched surely can't be had. Until its page asks for them it is
// listed as its match says; as soon as that load fails, its row, the counts, the button and the
// window's subtitle say it needs a look, with why.
TEST_F(ReviewViewTest, AFilmWithoutDetailsNeedsALookOnceItsPageLoadsThem) {
    const fs::path broken = dir.path() / "Broken Details Film.mp4";
    const fs::path good = dir.path() / "Good Film.mp4";
    for (const fs::path& path : {broken, good}) test::writeFile(path, "not a film");
    const std::string why =
        "The database answered with something Corvel couldn't read, so its details couldn't be loaded";
    // Lives in the test, because the matcher counts it up by reference. The films get the ids 1
    // and 2 and so stay two items.
    int64_t id = 0;
    scan({broken, good}, {{broken.filename(), why}}, [&id](const fs::path& path) {
        Match match;
        match.tmdbID = ++id;
        match.title = path.stem().string();
        return match;
    });

    ItemListModel& rows = *view->rows();
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.row(0).title, "Broken Details Film");
    // The scan must not load details by itself; otherwise the failure would already show in the
    // row and the steps below would prove nothing.
    EXPECT_EQ(detailsLoads.load(), 0);
    EXPECT_TRUE(rows.row(0).status.ready);
    EXPECT_EQ(RootTexts::subtitle(*model, 0).toStdString(), "2 files \u00B7 2 ready");

    // The first item is the broken film, as the title of row 0 has shown. Choosing it and showing
    // the inspector opens its page, which starts the load.
    model->setReviewID(model->items().front().id);
    model->setInspectorShown(true);
    workers.settle([&] { settle(); });
    settle();
    // One load, for the page that was opened; the good film's details are still not asked for.
    EXPECT_EQ(detailsLoads.load(), 1);
    EXPECT_FALSE(rows.row(0).status.ready);
    EXPECT_EQ(rows.row(0).status.text, "1 needs a look");
    EXPECT_TRUE(rows.row(1).status.ready);
    // The reason given by the loader becomes the reason for the file's verdict, and the counts,
    // the button and the subtitle below follow from that.
    EXPECT_EQ(model->allFiles().front().verdict.reasons(), std::vector<std::string>{why});
    EXPECT_EQ(model->needsCheckingCount(), 1);
    EXPECT_EQ(byName<QLabel>(view, "needsChecking")->text(), "1 needs checking");
    EXPECT_EQ(byName<PushButton>(view, "addToQueue")->text(), "Add to Queue");
    EXPECT_EQ(RootTexts::subtitle(*model, 0).toStdString(), "2 files \u00B7 1 ready");
}

// Two copies of one film share a problem that takes the place of their second lines: each row
// still names its file, and each page names the file it shows.
TEST_F(ReviewViewTest, TwoCopiesOfAFilmWithOneProblemAreToldApartInTheirRowsAndPages) {
    const fs::path vhs = dir.path() / "Example Film (2001) VHS.mkv";
    const fs::path dvd = dir.path() / "Example Film (2001) DVD.mkv";
    for (const fs::path& path : {vhs, dvd}) {
        // An MPEG-2 picture, which Apple TV can't play and Corvel never re-encodes.
        const auto made = test::runCommand({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                            "testsrc=size=64x48:rate=10:duration=0.5", "-c:v", "mpeg2video", "-f",
                                            "matroska", path.string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    // Both files get the same match, title and year. Nothing but their file names is left to tell
    // them apart.
    scan({vhs, dvd}, {}, [](const fs::path&) {
        Match match;
        match.tmdbID = 7;
        match.title = "Example Film";
        match.year = 2001;
        return match;
    });

    ItemListModel& rows = *view->rows();
    ASSERT_EQ(rows.rowCount(), 2);
    const QString why = "MPEG-2 video: not an Apple TV format, and Corvel never re-encodes video";
    std::set<std::string> seconds;
    // What a narrow row draws, cut to its room: the names' ends tell the rows apart still.
    const QFontMetrics metrics(Theme::font(TextStyle::body));
    // Maps a width to the different texts drawn at that width. Two rows cut to the same text would
    // leave one entry in the set, which the loop at the end reports as a size of 1.
    std::map<int, std::set<QString>> drawn;
    for (int row = 0; row < 2; ++row) {
        const ItemRowData& data = rows.row(row);
        const fs::path& file = model->items()[static_cast<size_t>(row)].files.front().file.url;
        const QString name = QString::fromStdString(file.filename().string());
        ASSERT_EQ(data.status.why, why);
        // What the row draws under its title, and what it tells a screen reader of it.
        const QString second = rows.data(rows.index(row), Qt::AccessibleDescriptionRole).toString();
        EXPECT_EQ(second, name + QString::fromUtf8(" \u00B7 ") + why);
        seconds.insert(second.toStdString());
        for (const int width : {120, 240, 400}) {
            // The middle width of 240 lies between a very narrow row and a roomy one. At all three
            // the cut text has to fit and still keep the part in which "VHS" and "DVD" differ.
            const QString cut = ItemRowDelegate::fitSecondLine(metrics, data, width);
            EXPECT_LE(metrics.horizontalAdvance(cut), width);
            drawn[width].insert(cut);
        }

        clickRow(row);
        ASSERT_TRUE(view->inspector()->isVisible());
        auto* shown = byName(view->inspector(), "fileName");
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        // Read as a property, since the widget is looked up by its object name here without asking
        // for a particular class.
        EXPECT_EQ(shown->property("text").toString(), name);
    }
    EXPECT_EQ(seconds.size(), 2u);
    for (const auto& [width, cuts] : drawn) EXPECT_EQ(cuts.size(), 2u) << width;
}

TEST_F(ReviewViewTest, TheDeleteKeys) {
    listThree();
    makeView();
    // Focus without a selection, which a click could not give, because a click would also choose a
    // row.
    view->list()->setFocus();

    // Without a selection: Backspace does nothing, Delete passes on to the parent.
    test::press(view->list(), Qt::Key_Backspace);
    test::press(view->list(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(model->items().size(), 3u);
    // Only Delete is there: Backspace was taken by the list even though it had nothing to remove.
    EXPECT_EQ(parent->keys, (std::vector<int>{Qt::Key_Delete}));

    // With one, each removes the selected item's files at once and is taken.
    model->setReviewID("show");
    settle();
    test::press(view->list(), Qt::Key_Delete);
    settle();
    EXPECT_EQ(files(), (std::vector<fs::path>{dir.path() / "a1.mp4", dir.path() / "a2.mkv"}));
    // Compared with the model and not with a fixed number, because removing files can change how
    // the remaining ones are grouped into items.
    EXPECT_EQ(view->rows()->rowCount(), static_cast<int>(model->items().size()));
    // Two files are left, and the deletion below is expected to leave one, so this item is
    // expected to hold just one of them. Its id is read from the model because the earlier ids
    // need not have survived.
    model->setReviewID(model->items().front().id);
    settle();
    test::press(view->list(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(model->fileCount(), 1);
    // Still the one key from the start: with a selection neither key reaches the parent.
    EXPECT_EQ(parent->keys.size(), 1u);

    // The menu command; without a selection it does nothing.
    ASSERT_EQ(model->reviewID(), std::nullopt);
    view->deleteCommand();
    EXPECT_EQ(model->fileCount(), 1);
}

TEST_F(ReviewViewTest, DeletingTheLastItemOfAFinishedScanMakesTheModelIdle) {
    // One item with one file, so a single command empties the list. The phase is set to finished
    // by hand, as no scan has run.
    model->setItems({LibraryItem{"film", MediaKind::movie, "Film", {}, {}, {}, {file(dir.path() / "f.mp4", true)}}});
    model->setPhase(Phase::finished());
    makeView();
    model->setReviewID("film");
    settle();
    view->deleteCommand();
    settle();
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(view->rows()->rowCount(), 0);
    // A finished phase with no items left would describe a scan that has nothing to show, so the
    // model goes back to idle.
    EXPECT_EQ(model->phase().kind, Phase::Kind::idle);
    EXPECT_EQ(model->reviewID(), std::nullopt);
}

TEST_F(ReviewViewTest, TheContextMenu) {
    listThree();
    makeView();
    // The menu has the view as its parent but is owned here. It is deleted at the end of the test,
    // which also takes it off the view's children, so it is not deleted twice.
    std::unique_ptr<QMenu> menu(view->contextMenu(1, view));
    const auto actions = menu->actions();
    // Asserted, as the actions are reached by position below.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Refresh from Sources");
    EXPECT_EQ(actions[1]->text(), "Remove from Review");
    EXPECT_EQ(actions[2]->text(), "Show in Files");

    // Triggered without opening the menu, so no event loop has to run. Both episodes are expected,
    // because the menu belongs to the item in row 1 and not to a single file.
    actions[2]->trigger();
    ASSERT_EQ(desktop.calls.size(), 1u);
    EXPECT_EQ(desktop.calls[0].what, "revealFiles");
    EXPECT_EQ(desktop.calls[0].paths, (std::vector<fs::path>{dir.path() / "s1.mp4", dir.path() / "s2.mp4"}));

    // The refresh finds the item, asks for a fresh client, and the model's toast says it failed.
    actions[0]->trigger();
    settle();
    // The catalogue was asked once with the refresh flag and returned no client, which leads to
    // the toast below. Removing comes last, since it takes away the item the other actions need.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(model->toast(), "Couldn't reach the database.");

    actions[1]->trigger();
    settle();
    EXPECT_EQ(files(), (std::vector<fs::path>{dir.path() / "a1.mp4", dir.path() / "a2.mkv"}));
}

TEST_F(ReviewViewTest, TheLockedNoteFollowsTheSetting) {
    // The folder exists on disk while the film in it is only a path.
    fs::create_directories(dir.path() / "Media Library");
    model->setItems({LibraryItem{
        "film", MediaKind::movie, "Film", {}, {}, {}, {file(dir.path() / "Media Library" / "f.mp4", true)}}});
    model->setPhase(Phase::finished());
    // Set before the view is made, so the first look at the note tests how the view starts, and
    // the change further down tests how it follows.
    ScreenSettings::set("allowLibraryWrites", false);
    makeView();
    auto* note = byName<QLabel>(view, "lockedNote");
    ASSERT_NE(note, nullptr);
    // Asks whether the note would show if the view did, so the answer does not depend on the state
    // of the window around it.
    EXPECT_TRUE(note->isVisibleTo(view));
    EXPECT_EQ(note->text().toStdString(),
              "Files in your Media Library are locked: turn on \u201CAllow changes to my Media Library\u201D in "
              "Settings to write to them.");
    EXPECT_TRUE(note->wordWrap());
    // Locked files are not ready: nothing to add.
    EXPECT_FALSE(byName<PushButton>(view, "addToQueue")->isEnabled());

    // Changed while the view is up and without touching the model, so the note and the button can
    // only follow by listening to the setting.
    ScreenSettings::set("allowLibraryWrites", true);
    settle();
    EXPECT_FALSE(note->isVisibleTo(view));
    EXPECT_TRUE(byName<PushButton>(view, "addToQueue")->isEnabled());
    EXPECT_EQ(byName<PushButton>(view, "addToQueue")->text(), "Add to Queue");
}

TEST_F(ReviewViewTest, TheInspectorColumn) {
    listThree();
    makeView();
    InspectorView* inspector = view->inspector();
    EXPECT_FALSE(inspector->isVisibleTo(view));
    model->setInspectorShown(true);
    settle();
    ASSERT_TRUE(inspector->isVisibleTo(view));
    // At a width of 1100 there is room for the list and for the width the inspector would like
    // best.
    EXPECT_EQ(inspector->width(), ReviewView::inspectorIdeal);
    EXPECT_FALSE(view->splitter()->childrenCollapsible());

    // Dragged past its bounds, the column keeps them.
    for (int wanted : {100, 900}) {
        // Asks for widths of 100 and 900 by giving the list the rest. The splitter treats them as
        // wishes and fits them to the limits of its widgets.
        view->splitter()->setSizes({view->splitter()->width() - wanted, wanted});
        EXPECT_GE(inspector->width(), ReviewView::inspectorMinimum);
        EXPECT_LE(inspector->width(), ReviewView::inspectorMaximum);
    }
    // Limits also have to hold when the new width comes from the window and not from the handle.
    parent->resize(2000, 800);
    view->resize(2000, 800);
    settle();
    EXPECT_LE(inspector->width(), ReviewView::inspectorMaximum);

    model->setInspectorShown(false);
    settle();
    EXPECT_FALSE(inspector->isVisibleTo(view));
}

TEST_F(ReviewViewTest, RowsStayReadableAndTheInspectorTakesTheListsPlaceWhenNarrow) {
    listThree();
    makeView();
    // The screen's widths in a window of 960 (the default), 720 (the smallest) and 1280 points.
    for (const int width : {755, 535, 1075})
        for (const bool shown : {true, false}) {
            // Shown comes before hidden at each width, so the list has to return from behind the
            // inspector before the next width is tried.
            model->setInspectorShown(shown);
            view->resize(width, 560);
            settle();
            SCOPED_TRACE(testing::Message() << width << (shown ? " with" : " without") << " the inspector");
            const bool fits = view->inspectorFits(width);
            // Both fit when the list's minimum, the handle and the inspector's minimum add up to
            // no more than the width. The view's answer is checked against this sum, and then
            // against the one width, 535, that is too small.
            EXPECT_EQ(fits,
                      width >= view->listMinimum() + view->splitter()->handleWidth() + ReviewView::inspectorMinimum);
            EXPECT_EQ(fits, width > 535) << "only the smallest window has no room for both";
            EXPECT_EQ(view->inspector()->isVisibleTo(view), shown) << "the inspector asked for is always shown";
            EXPECT_EQ(view->inspectorAlone(), shown && !fits);
            EXPECT_EQ(view->list()->isVisibleTo(view), !view->inspectorAlone());
            if (view->inspectorAlone()) {
                EXPECT_EQ(view->inspector()->width(), width) << "in the list's place it takes the whole screen";
                // The list is hidden in this case, so its rows have no layout worth checking.
                continue;
            }
            if (shown) {
                EXPECT_GE(view->inspector()->width(), ReviewView::inspectorMinimum);
            }
            const QWidget* viewport = view->list()->viewport();
            // The scroll bar is added because it takes its room from the viewport. The 4 pixels
            // are slack for what surrounds the viewport.
            EXPECT_GE(viewport->width() + view->list()->verticalScrollBar()->width(), view->listMinimum() - 4);
            for (int row = 0; row < view->rows()->rowCount(); ++row) {
                const auto at = ItemRowDelegate::layout(rowRect(row), view->rows()->row(row));
                // From here the parts of a row are checked from left to right: title, dot, status,
                // button. None may run into the next, and the button has to end inside the
                // viewport.
                EXPECT_GE(at.title.width(), ItemRowDelegate::titleMinimum) << row;
                EXPECT_LT(at.title.right(), at.dot.left()) << row;
                EXPECT_LT(at.status.right(), at.button.left()) << row;
                EXPECT_LE(at.button.right(), viewport->width()) << row;
                EXPECT_TRUE(statusWhole(at.status, view->rows()->row(row).status.text)) << row;
            }
            const auto* add = view->findChild<QPushButton*>("addToQueue");
            ASSERT_NE(add, nullptr);
            EXPECT_GE(add->width(), add->sizeHint().width()) << "the button's title is whole";
            // The button's right edge in the view's coordinates, so a button pushed out of the
            // screen is caught even if it has its full size.
            EXPECT_LE(add->mapTo(view, QPoint(add->width(), 0)).x(), width);
        }
}

TEST_F(ReviewViewTest, TheInspectorSharesNewWidthAndARememberedWidthWins) {
    listThree();
    makeView();
    model->setInspectorShown(true);
    // The screen's widths in a window of 960 and of 1900 points.
    view->resize(755, 560);
    settle();
    // The view grows by 980 next. The inspector has to gain at least 200 of that while staying
    // within its maximum.
    const int before = view->inspector()->width();
    view->resize(1735, 560);
    settle();
    EXPECT_GE(view->inspector()->width(), before + 200) << "the list does not take all the new width";
    EXPECT_LE(view->inspector()->width(), ReviewView::inspectorMaximum);
    // A width set this way replaces the one that came from sharing, and the view reports the same
    // value back.
    view->setInspectorWidth(340);
    settle();
    EXPECT_EQ(view->inspector()->width(), 340);
    EXPECT_EQ(view->inspectorWidth(), 340);
}

TEST_F(ReviewViewTest, NewWidthIsSharedEvenlyUntilTheInspectorIsWidestAndADraggedWidthWins) {
    listThree();
    makeView();
    model->setInspectorShown(true);
    // The list's side of the splitter is measured by its column, since the list is only a part of
    // what stands there.
    QWidget* column = view->splitter()->widget(0);
    // The screen's widths from a window of 960 points to one of 1900, in steps.
    view->resize(755, 560);
    settle();
    int inspector = view->inspector()->width();
    int list = column->width();
    // Starts one step above the opening width and ends at 1715, because the next step would pass
    // 1735. That makes 24 steps of 40 pixels.
    for (int width = 795; width <= 1735; width += 40) {
        view->resize(width, 560);
        settle();
        SCOPED_TRACE(width);
        const int inspectorGain = view->inspector()->width() - inspector;
        const int listGain = column->width() - list;
        // The handle keeps its width, so the two sides together gain exactly the step. This also
        // holds once the inspector has stopped growing.
        EXPECT_EQ(inspectorGain + listGain, 40);
        // Below its maximum the inspector gains about 20 of the 40 pixels. The step in which it
        // reaches the maximum is left out, as it may get less there.
        if (view->inspector()->width() < ReviewView::inspectorMaximum) {
            EXPECT_LE(std::abs(inspectorGain - listGain), 2) << "shared evenly";
        }
        // The next step is measured from here, so rounding in one step does not add up over the
        // rest.
        inspector = view->inspector()->width();
        list = column->width();
    }
    EXPECT_EQ(view->inspector()->width(), ReviewView::inspectorMaximum);
    // In one step, as when the window is maximised, the share is the same.
    view->resize(755, 560);
    settle();
    const int narrow = view->inspector()->width();
    view->resize(1095, 560);
    settle();
    // The view grew by 1095 - 755 = 340, and half of that is 170. The margin of 1 is for rounding.
    EXPECT_NEAR(view->inspector()->width(), narrow + 170, 1) << "a window of 1300 points";
    view->resize(1735, 560);
    settle();
    EXPECT_EQ(view->inspector()->width(), ReviewView::inspectorMaximum) << "a window of 1900 points";

    // Dragged narrower, it keeps the user's width; the window's changes are shared from there.
    view->resize(1095, 560);
    settle();
    // Qt counts a handle before each widget and hides the one at 0; handle 1 is the one between
    // the list and the inspector.
    QSplitterHandle* handle = view->splitter()->handle(1);
    const QPoint from = handle->rect().center();
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        // The position is given relative to the handle and turned into a global one at the moment
        // of sending, since the handle itself moves during the drag.
        QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    const int before = view->inspector()->width();
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, from + QPoint(80, 0), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from + QPoint(80, 0), Qt::NoButton);
    settle();
    const int dragged = view->inspector()->width();
    // The inspector is to the right of the handle, so moving the handle 80 pixels to the right
    // takes 80 from it.
    EXPECT_EQ(dragged, before - 80);
    view->resize(1175, 560);
    settle();
    // The view grew by 80 pixels, so half of them, 40, are added to the dragged width and not to
    // the width from before the drag.
    EXPECT_EQ(view->inspector()->width(), dragged + 40);
    view->resize(1095, 560);
    settle();
    EXPECT_EQ(view->inspector()->width(), dragged) << "the user's width at the user's window width";
    // A refresh applies the model's state again, and that must not set the inspector back to a
    // width of its own choice.
    view->refreshNow();
    settle();
    EXPECT_EQ(view->inspector()->width(), dragged) << "a refresh keeps it";
}

TEST_F(ReviewViewTest, TheInspectorKeepsItsWidthThroughANarrowWindow) {
    listThree();
    // The screen's widths in windows of 960, 1280 and 720 points. The inspector opens at 960; the
    // narrow window is gone to and back in one step, as when the window is maximised, and in small
    // steps, as a window manager resizes. At 960 the list is at its narrowest beside the inspector,
    // so the inspector can only be dragged narrower there; at 1280 it is dragged wider.
    constexpr int opening = 755;
    constexpr int narrow = 515;
    // A positive `dragBy` makes the inspector wider by that much, a negative one narrower, and 0
    // leaves the handle alone.
    const struct {
        const char* what;
        int width;
        int dragBy;
    } cases[] = {{"the width it opened at", 755, 0},
                 {"a width dragged narrower", 755, -18},
                 {"a width dragged wider", 1075, 27}};
    for (const auto& trip : cases) {
        SCOPED_TRACE(trip.what);
        // Hidden before the new view is made, so that the inspector opens in it afresh, at the
        // opening width, and takes nothing over from the case before.
        model->setInspectorShown(false);
        makeView();
        model->setInspectorShown(true);
        view->resize(opening, 560);
        settle();
        // At its minimum the inspector could come back to the same width merely by being held
        // there, and the check for the kept width would prove little.
        ASSERT_GT(view->inspector()->width(), ReviewView::inspectorMinimum);
        view->resize(trip.width, 560);
        settle();
        if (trip.dragBy != 0) {
            QSplitterHandle* handle = view->splitter()->handle(1);
            const QPoint from = handle->rect().center();
            // Subtracted, because the inspector grows when the handle goes left: with 27 the
            // handle moves 27 pixels to the left, with -18 it moves 18 to the right.
            const QPoint to = from - QPoint(trip.dragBy, 0);
            const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
                QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
                QCoreApplication::sendEvent(handle, &event);
            };
            const int before = view->inspector()->width();
            mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
            mouse(QEvent::MouseMove, to, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
            settle();
            ASSERT_EQ(view->inspector()->width(), before + trip.dragBy);
        }
        const int kept = view->inspector()->width();
        // The first step is the whole way. From 755 to 515 it is 240, so both inner loops find
        // nothing in between and the view jumps there and back. With a step of 10 it passes
        // through 745, 735 and so on down to 525.
        for (const int step : {trip.width - narrow, 10}) {
            for (int width = trip.width - step; width > narrow; width -= step) {
                view->resize(width, 560);
                settle();
            }
            view->resize(narrow, 560);
            settle();
            // In the narrow window the inspector fills the whole screen. Without reaching this
            // state the trip would not test whether that width is mistaken for the user's.
            ASSERT_TRUE(view->inspectorAlone());
            for (int width = narrow + step; width < trip.width; width += step) {
                view->resize(width, 560);
                settle();
            }
            view->resize(trip.width, 560);
            settle();
            EXPECT_EQ(view->inspector()->width(), kept) << "in steps of " << step;
        }
    }
}

TEST_F(ReviewViewTest, AtTheDefaultSizeTheInspectorOpensBesideLongStatuses) {
    const fs::path d = dir.path();
    // A plan without a video track whose verdict refuses the picture, which makes the file one
    // that will be skipped.
    const auto refused = [](const fs::path& mkv) {
        ConvertPlan plan;
        plan.source = mkv;
        plan.videoVerdict = VideoVerdict::unsupported("VP9: Apple TV can't play it");
        return plan;
    };
    model->setItems({
        LibraryItem{
            "film", MediaKind::movie, "A Film With A Rather Long Title", 2010, {}, {}, {file(d / "f.mkv", true)}},
        LibraryItem{"look", MediaKind::tv, "Show", {}, 1, {}, {file(d / "s1.mp4", false), file(d / "s2.mp4", false)}},
        LibraryItem{"season", MediaKind::tv, "Season", {}, 2, {}, {file(d / "e1.mkv", true), file(d / "e2.mkv", true)}},
        LibraryItem{"pick", MediaKind::movie, "Pick", {}, {}, {}, {file(d / "p.mp4", false, true)}},
    });
    // The film and both episodes of the season get such a plan. Their matches are certain, so the
    // skipped status comes from the plans alone.
    for (const char* mkv : {"f.mkv", "e1.mkv", "e2.mkv"}) model->setPlan(d / mkv, refused(d / mkv));
    makeView();
    model->setInspectorShown(true);
    // The screen's width in the window's default size.
    view->resize(755, 560);
    settle();
    ItemListModel& rows = *view->rows();
    // These four texts are what the layout is tested with. They are asserted, because shorter ones
    // would let the checks below pass too easily.
    ASSERT_EQ(rows.row(0).status.text, "Will be skipped");
    ASSERT_EQ(rows.row(1).status.text, "2 episodes need a look");
    ASSERT_EQ(rows.row(2).status.text, "2 episodes will be skipped");
    ASSERT_EQ(rows.row(3).status.text, "Check this");

    EXPECT_TRUE(view->inspector()->isVisibleTo(view));
    EXPECT_GE(view->inspector()->width(), ReviewView::inspectorMinimum);
    const int viewport = view->list()->viewport()->width();
    for (int row = 0; row < rows.rowCount(); ++row) {
        SCOPED_TRACE(rows.row(row).status.text.toStdString());
        const auto at = ItemRowDelegate::layout(rowRect(row), rows.row(row));
        EXPECT_GE(at.title.width(), ItemRowDelegate::titleMinimum);
        EXPECT_LT(at.title.right(), at.dot.left());
        EXPECT_LT(at.status.right(), at.button.left());
        EXPECT_LE(at.button.right(), viewport);
        // A status may use two lines here. At the wider size further down, the longest of the four
        // has to fit on one.
        EXPECT_TRUE(statusWhole(at.status, rows.row(row).status.text));
    }

    // With room, a status keeps to one line.
    view->resize(1075, 560);
    settle();
    const auto wide = ItemRowDelegate::layout(rowRect(2), rows.row(2));
    EXPECT_GE(wide.status.width(),
              QFontMetrics(Theme::font(TextStyle::body, QFont::DemiBold)).horizontalAdvance(rows.row(2).status.text));
}

TEST_F(ReviewViewTest, ProgressCountsAndTheButton) {
    // A total of 0 says that the number of files is not known yet.
    model->setPhase(Phase::working(0, 0, "Looking for files"));
    makeView();
    auto* header = byName(view, "progressHeader");
    auto* bar = byName<QProgressBar>(view, "progressBar");
    auto* add = byName<PushButton>(view, "addToQueue");
    auto* checking = byName<QLabel>(view, "needsChecking");

    // The first scan: an empty list under a busy bar, the button disabled.
    EXPECT_TRUE(header->isVisibleTo(view));
    // A Qt progress bar whose minimum and maximum are both 0 shows a moving, busy bar without a
    // share done.
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(byName<QLabel>(view, "progressText")->text(), "Looking for files");
    EXPECT_EQ(view->rows()->rowCount(), 0);
    EXPECT_EQ(add->text(), "Add All to Queue");
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(checking->isVisibleTo(view));

    model->setPhase(Phase::working(3, 12, "Reading 12 files"));
    listThree();
    settle();
    // Compared as a share, 3 of 12, so the test does not depend on the scale the bar uses.
    EXPECT_DOUBLE_EQ(static_cast<double>(bar->value()) / bar->maximum(), 0.25);
    EXPECT_EQ(byName<QLabel>(view, "progressText")->text().toStdString(), "Reading 12 files \u00B7 3 of 12");
    EXPECT_EQ(view->rows()->rowCount(), 3);
    // Every file that needs a look: the film's one and the show's two episodes.
    EXPECT_EQ(checking->text(), "3 need checking");
    // The film's a1.mp4 could already be added, but nothing can be while the scan is still
    // running.
    EXPECT_FALSE(add->isEnabled());

    // Done: the film is ready through its certain file.
    model->setPhase(Phase::finished());
    settle();
    EXPECT_FALSE(header->isVisibleTo(view));
    // One file is ready at this point, so the title has no "All".
    EXPECT_EQ(add->text(), "Add to Queue");
    EXPECT_TRUE(add->isEnabled());
    // While the model is adding, the button is off although files are ready, so a second click
    // cannot start the same work again.
    model->setAdding(true);
    settle();
    EXPECT_FALSE(add->isEnabled());
    model->setAdding(false);

    // Confirming turns rows green and changes the counts at the next refresh.
    model->confirm(dir.path() / "a2.mkv");
    model->confirm(dir.path() / "s1.mp4");
    settle();
    // Three files needed a look and two have been confirmed, which leaves s2.mp4.
    EXPECT_EQ(checking->text(), "1 needs checking");
    // Three files are ready now, a1.mp4, a2.mkv and s1.mp4, where one was before, and the title
    // changes with them.
    EXPECT_EQ(add->text(), "Add All to Queue");
    EXPECT_TRUE(add->isEnabled());
    EXPECT_TRUE(view->rows()->row(0).status.ready);
    EXPECT_EQ(view->rows()->row(1).status.text, "1 episode needs a look");
    model->confirm(dir.path() / "s2.mp4");
    settle();
    // At zero the label is hidden and does not say "0 need checking".
    EXPECT_FALSE(checking->isVisibleTo(view));
    EXPECT_TRUE(view->rows()->row(1).status.ready);

    // The button hands the items to the model, which (without a catalogue here) says what is missing.
    test::click(add);
    settle();
    EXPECT_EQ(model->toast(), "Add your TMDB key in Settings first.");
    // Adding asks for no fresh client; only a refresh does.
    EXPECT_EQ(refreshes, 0);
}

TEST_F(ReviewViewTest, TheDotIsGreenWhenReadyAndOrangeOtherwise) {
    listThree();
    // Far wider than any row in this view, so the title has to be cut.
    const QString longTitle = QString(400, QChar('W'));
    model->changeItems([&](std::vector<LibraryItem>& items) { items[1].title = longTitle.toStdString(); });
    makeView();
    for (Look look : {Look::light, Look::dark}) {
        // The look applies to the whole application. The list has to be drawn again in the new
        // colours before the picture is taken.
        Theme::applyLook(look);
        settle();
        const QImage image = view->list()->viewport()->grab().toImage();
        for (int row : {0, 1, 2}) {
            const ItemRowDelegate::Layout at = ItemRowDelegate::layout(rowRect(row), view->rows()->row(row));
            // The middle of the dot is read, away from its smoothed edge. Positions in the
            // viewport are used as pixels of the picture, which holds at a device pixel ratio of
            // 1.
            const QColor painted = image.pixelColor(at.dot.center().toPoint());
            // Only row 2, the item without files, is ready; the film and the show both have files
            // that need a look.
            const QColor wanted = Theme::color(row == 2 ? Tone::green : Tone::orange);
            EXPECT_EQ(painted.name(), wanted.name()) << "row " << row;
        }
        // The long title is cut before the status.
        const ItemRowDelegate::Layout at = ItemRowDelegate::layout(rowRect(1), view->rows()->row(1));
        // Cutting must leave the dot and the status their room, and the check after it makes sure
        // the title is not cut down to almost nothing.
        EXPECT_LT(at.title.right(), at.dot.left());
        EXPECT_GT(at.title.width(), 100);
    }
    // Put back, because the look outlives this fixture and would carry over into later tests.
    Theme::applyLook(Look::light);
}

}  // namespace
}  // namespace corvel
