/*
 * Lays the list of items and the inspector side by side and keeps both in step with the model. Two
 * observers mark what a change has made stale, and the watch runs refresh(), which works out the
 * marked parts again: first the counts and rows, then the selection and the button, and last the
 * inspector's place, which depends on the width the rows need. Clicks and keys go the other way,
 * into the model, and come back through refresh(). While the code itself changes rows or
 * selection, syncing_ is raised so that this isn't taken for the user's choice.
 */
#include "screens/main/review_view.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/settings.h"
#include "screens/kit/desktop.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/push_buttons.h"
#include "screens/main/row_list.h"
#include "screens/review/inspector_view.h"

namespace corvel {

namespace {

using Path = std::filesystem::path;

// Steps of the bar when the fraction is known: 0.256 is shown as 256 of 1000.
constexpr int progressMaximum = 1000;

}  // namespace

ReviewView::ReviewView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), watch_(this, [this] { refresh(); }) {
    setObjectName("reviewView");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("reviewSplit");
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);

    auto* column = new QWidget(splitter_);
    column_ = column;
    column->setObjectName("reviewColumn");
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildHeader());

    lockedRow_ = new QWidget(column);
    lockedRow_->setObjectName("lockedRow");
    auto* lockedLayout = new QHBoxLayout(lockedRow_);
    lockedLayout->setContentsMargins(20, 12, 20, 0);
    lockedNote_ = new ToneLabel(ReviewPresenter::lockedNote(), Tone::orange, TextStyle::callout, lockedRow_);
    lockedNote_->setObjectName("lockedNote");
    lockedNote_->setWordWrap(true);
    lockedNote_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lockedLayout->addWidget(lockedNote_, 1);
    lockedRow_->hide();
    stack->addWidget(lockedRow_);

    list_ = new ItemList([this](int key) { return handleKey(key); }, column);
    list_->setObjectName("reviewList");
    rows_ = new ItemListModel(list_);
    list_->setModel(rows_);
    // A view does not take ownership of its delegate, so the list is made its parent.
    list_->setItemDelegate(new ItemRowDelegate(*rows_, list_));
    // Lets the view measure one row and take the rest to be alike; rows of differing heights would
    // be laid out wrongly.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    setUpDrawnRowList(*list_);
    list_->setAttribute(Qt::WA_MacShowFocusRect, false);
    list_->setStyleSheet("QListView#reviewList { background: transparent; outline: none; }");
    list_->viewport()->setAutoFillBackground(false);
    stack->addWidget(list_, 1);
    actions_ = buildActions();
    stack->addWidget(actions_);

    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Syncing the rows and syncSelection() change the selection too. Passed on, such a passing
        // state would overwrite the model's choice.
        if (syncing_) return;
        const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
        // Stays empty when nothing is selected, which clears the model's choice.
        std::optional<std::string> id;
        if (!chosen.isEmpty()) id = rows_->row(chosen.front().row()).id;
        model_.setReviewID(id);
    });
    // A click on the row that is already selected changes no selection, so the handler above would
    // miss it; this one still gets it.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) choose(index.row());
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid()) return;
        QMenu* menu = contextMenu(index.row(), this);
        // popup() returns at once, so nobody is left here to delete the menu; it deletes itself on
        // closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    // The rows are drawn rather than widgets, so a picture that arrives later shows only after a
    // repaint. The viewport is also the connection's context, which ends the connection with it.
    connect(&ImageLoader::shared(), &ImageLoader::ready, list_->viewport(), [this] { list_->viewport()->update(); });

    inspector_ = new InspectorView(model_, splitter_);
    inspector_->setMinimumWidth(inspectorMinimum);
    inspector_->setMaximumWidth(inspectorMaximum);
    inspector_->hide();
    // The splitter's own sharing goes by the columns' widths, which gives the wide list nearly all
    // new width; placeInspector() shares it evenly instead.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 1);
    // Sent when the handle is dragged and not for setSizes(), so the sizes placeInspector() sets
    // do not move the anchor.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        // The user's width: window widths are shared from here on.
        inspectorOpenWidth_ = inspector_->width();
        inspectorAnchor_ = {splitter_->width(), inspector_->width()};
    });

    watch_.watch(model_.reviewList(), {ReviewListField::items, ReviewListField::phase, ReviewListField::confirmed});
    watch_.watch(model_.fileWork(), {FileWorkField::inPlaceTracks, FileWorkField::plans});
    watch_.watch(model_, {AppModelField::adding});
    watch_.watch(model_.screen(), {ScreenStateField::reviewID, ScreenStateField::inspectorShown});
    watch_.watch(model_.queue(), {WriteQueueField::active});
    watch_.watchSettings({"allowLibraryWrites", "outputSameFolder", "outputFolder"});
    // The observers just raise flags. The watches above cover the same fields and ask for the
    // refresh that works the flags off; a field added here needs to be watched there too.
    rowChanges_ = model_.reviewList().observe([this](ReviewListField field) {
        if (field == ReviewListField::items) rowsStale_ = true;
        if (field == ReviewListField::confirmed) statusesStale_ = true;
        if (field == ReviewListField::items || field == ReviewListField::confirmed) countsStale_ = true;
    });
    fileChanges_ = model_.fileWork().observe([this](FileWorkField field) {
        if (field == FileWorkField::plans) plansStale_ = true;
        // A file that will be skipped is not ready.
        if (field == FileWorkField::inPlaceTracks || field == FileWorkField::plans) countsStale_ = true;
    });
    // The flags for rows and counts start raised, so this first pass fills the list.
    refresh();
}

// Stopped before the members go, so that no refresh runs on a screen being taken down.
ReviewView::~ReviewView() { watch_.stop(); }

QWidget* ReviewView::buildHeader() {
    // Made without a parent; the column's layout gives it one.
    header_ = new QWidget;
    header_->setObjectName("progressHeader");
    auto* layout = new QVBoxLayout(header_);
    layout->setContentsMargins(20, 14, 20, 0);
    layout->setSpacing(6);
    bar_ = new QProgressBar(header_);
    bar_->setObjectName("progressBar");
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    layout->addWidget(bar_);
    progress_ = new ToneLabel({}, Tone::secondary, TextStyle::callout, header_);
    progress_->setObjectName("progressText");
    layout->addWidget(progress_);
    header_->hide();
    return header_;
}

QWidget* ReviewView::buildActions() {
    auto* bar = new QWidget;
    bar->setObjectName("actionsBar");
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(14);
    layout->addStretch(1);
    needsChecking_ = new ToneLabel({}, Tone::secondary, TextStyle::body, bar);
    needsChecking_->setObjectName("needsChecking");
    layout->addWidget(needsChecking_);
    add_ = new PushButton(ReviewPresenter::addTitle(0), PushButton::Role::prominent, true, bar);
    add_->setObjectName("addToQueue");
    connect(add_, &QPushButton::clicked, this, [this] { model_.addToQueue(model_.items()); });
    layout->addWidget(add_);
    return bar;
}

void ReviewView::refresh() {
    const AppModel::Phase& phase = model_.phase();
    const bool working = phase.isWorking();
    InPlace::setVisible(*header_, working);
    if (working) {
        const auto fraction = ReviewPresenter::progressFraction(phase);
        if (fraction) {
            // A range of 0 to 0 turns the bar into a busy indicator, used while no fraction is
            // known. Coming out of it, the real range must be back before the value is set.
            if (bar_->maximum() != progressMaximum) bar_->setRange(0, progressMaximum);
            bar_->setValue(static_cast<int>(std::lround(*fraction * progressMaximum)));
        } else if (bar_->maximum() != 0) {
            bar_->setRange(0, 0);
        }
        InPlace::setText(*progress_, ReviewPresenter::progressText(phase));
    }
    // The counts go over every file; they change only with the items, the confirmed files, the
    // tracks kept in place and the settings behind the library lock.
    if (countsStale_ || settingsSeen_ != Settings::changeCount()) {
        countsStale_ = false;
        // Settings are compared by their change count, so a change to any setting costs one
        // recount, and passes in between reuse the stored numbers.
        settingsSeen_ = Settings::changeCount();
        locked_ = model_.lockedCount();
        needs_ = model_.needsCheckingCount();
        ready_ = model_.readyItemCount();
    }
    InPlace::setVisible(*lockedRow_, locked_ >= 1);

    // With the items as they were, only the rows whose files' confirmations changed are worked out again.
    if (rowsStale_ || statusesStale_ || plansStale_) {
        // Replacing the rows can drop the list's selection. The flag keeps that from clearing the
        // model's choice, and syncSelection() below puts the selection back.
        syncing_ = true;
        const auto confirmed = [this](size_t item, size_t file) { return model_.isConfirmedAt(item, file); };
        const auto& plans = model_.plans();
        ItemListModel::SkippedAt skipped;
        // Only a Matroska file has a plan; without any, no lookups are made.
        if (!plans.empty())
            skipped = [this](size_t item, size_t file) {
                // The indexes must belong to model_.items(), the same list that is handed to the
                // row model below.
                return model_.skipReason(model_.items()[item].files[file].file.url);
            };
        // Items whose count has passed this mark are worked out again: with the mark at 7, an item
        // at 9 is and an item at 7 is not.
        const uint64_t seen = confirmationsSeen_;
        const auto changed = [&](size_t item) { return model_.confirmationChanges(item) > seen; };
        // The cheaper pass over statuses is tried when nothing but confirmations changed. New
        // items, changed plans or a false from syncStatuses() lead to the full sync.
        if (rowsStale_ || plansStale_ || !rows_->syncStatuses(model_.items(), changed, confirmed, skipped))
            rows_->sync(model_.items(), confirmed, skipped);
        confirmationsSeen_ = model_.confirmationChanges();
        rowsStale_ = statusesStale_ = plansStale_ = false;
        syncing_ = false;
    }
    // Runs whether or not rows changed, since the model's choice can change alone.
    syncSelection();

    InPlace::setText(*needsChecking_, ReviewPresenter::needsCheckingText(needs_));
    InPlace::setVisible(*needsChecking_, needs_ >= 1);
    add_->setTitle(ReviewPresenter::addTitle(ready_));
    InPlace::setEnabled(*add_,
                        ReviewPresenter::addEnabled(ready_, model_.queue().active(), model_.adding(), phase.kind));

    // Read after the rows are in, because the rows decide how much width they need.
    const int minimum = listMinimum();
    if (column_->minimumWidth() != minimum) {
        column_->setMinimumWidth(minimum);
        // The inspector is left out of the screen's minimum: without room it closes rather than hold
        // the window wide.
        splitter_->setMinimumWidth(minimum);
    }
    placeInspector();
}

// The wider of what the rows need and what the actions bar needs. The scroll bar is counted
// whether or not it shows, so its appearance can't squeeze the rows. Rows of 300 with no frame and
// a scroll bar of 15 need 315; beside an actions bar of 340 the answer is 340.
int ReviewView::listMinimum() const {
    const int scrollBar = list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    const int rows = ItemRowDelegate::minimumWidth(*rows_) + 2 * list_->frameWidth() + scrollBar;
    return std::max(rows, actions_->minimumSizeHint().width());
}

// With a list minimum of 340 and a handle of 5, there is room from 340 + 5 + 300 = 645 on.
bool ReviewView::inspectorFits(int width) const {
    return width >= listMinimum() + splitter_->handleWidth() + inspectorMinimum;
}

// Both tests look at what was asked of the widgets, not at what is on the screen, so the answer
// also holds while the whole view is hidden.
bool ReviewView::inspectorAlone() const { return inspector_->isVisibleTo(this) && column_->isHidden(); }

// Alone, the inspector is as wide as the view, which says nothing of its width beside the list;
// the remembered one is given then.
int ReviewView::inspectorWidth() const {
    return inspector_->isVisibleTo(this) && !inspectorAlone() ? inspector_->width() : inspectorOpenWidth_;
}

// Dropping inspectorSized_ makes placeInspector() take a new anchor at this width, in place of one
// from an earlier opening or drag.
void ReviewView::setInspectorWidth(int width) {
    inspectorOpenWidth_ = std::clamp(width, int(inspectorMinimum), int(inspectorMaximum));
    inspectorSized_ = false;
    placeInspector();
}

// Puts the inspector in one of three states: hidden, alone in the list's place, or beside the list
// with its width worked out from the anchor. It runs on every refresh and resize, so repeating it
// with nothing changed must change nothing.
void ReviewView::placeInspector() {
    const bool shown = model_.inspectorShown();
    // Without room for both, the inspector the user asked for takes the list's place; hiding it
    // brings the list back.
    const bool alone = shown && !inspectorFits(splitter_->width());
    // True when the inspector is about to leave its place beside the list. The test reads the
    // visibility as it still is, so it has to come before the lines that change it.
    if (inspector_->isVisibleTo(this) && !inspectorAlone() && (!shown || alone) && splitter_->width() > 0) {
        // A window narrowed until the list gives way has squeezed the inspector on the way. Its width
        // is not taken from that: the width it opened at or was dragged to stays where it was got,
        // so with the list back the window's width is shared from there as before.
        inspectorOpenWidth_ = alone && inspectorSized_ ? inspectorAnchor_.second : inspector_->width();
    }
    InPlace::setVisible(*column_, !alone);
    // Alone it has to fill the splitter, so its upper bound is lifted, and put back once the list
    // returns.
    inspector_->setMaximumWidth(alone ? QWIDGETSIZE_MAX : int(inspectorMaximum));
    // Hiding the inspector drops the anchor, and the next opening takes a new one. When just the
    // list gives way, the anchor is kept.
    if (InPlace::setVisible(*inspector_, shown) && !shown) inspectorSized_ = false;
    if (!shown || alone || splitter_->width() <= 0) return;
    const int total = splitter_->width() - splitter_->handleWidth();
    // The list's minimum comes off first: a total of 700 with a list minimum of 340 leaves 360.
    // The outer max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const int widest = std::max(int(inspectorMinimum), std::min(int(inspectorMaximum), total - listMinimum()));
    if (!inspectorSized_) {
        inspectorSized_ = true;
        inspectorAnchor_ = {splitter_->width(), std::clamp(inspectorOpenWidth_, int(inspectorMinimum), widest)};
    }
    // Half of every change of width since the inspector got its width goes to it, within its bounds.
    const auto [anchorWidth, anchorInspector] = inspectorAnchor_;
    // From an anchor of 1000 and 400, a width of 1100 gives 400 + 50 = 450, and 1400 gives 600,
    // cut to 560. Counting from the anchor instead of the last width keeps halves lost to rounding
    // from adding up during a slow resize.
    const int wanted =
        std::clamp(anchorInspector + (splitter_->width() - anchorWidth) / 2, int(inspectorMinimum), widest);
    if (splitter_->sizes() != QList<int>{total - wanted, wanted}) splitter_->setSizes({total - wanted, wanted});
}

void ReviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeInspector();
}

void ReviewView::syncSelection() {
    const auto& id = model_.reviewID();
    const std::optional<int> row = id ? rows_->rowOf(*id) : std::nullopt;
    const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
    const std::optional<int> shown = chosen.isEmpty() ? std::nullopt : std::optional(chosen.front().row());
    // Leaving here when nothing differs also spares the list a scroll, so a refresh does not pull
    // it back from where the user has scrolled.
    if (row == shown) return;
    syncing_ = true;
    if (row) {
        const QModelIndex index = rows_->index(*row);
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        list_->scrollTo(index);
    } else {
        list_->selectionModel()->clearSelection();
    }
    syncing_ = false;
}

// Goes by the item's ID and not by the row's place in the model. A row out of range, or one whose
// item has gone, does nothing.
void ReviewView::choose(int row) {
    if (row < 0 || row >= rows_->rowCount()) return;
    const std::string id = rows_->row(row).id;
    for (const LibraryItem& item : model_.items()) {
        if (item.id != id) continue;
        ItemRowPresenter::select(model_, item, [this] { list_->setFocus(Qt::MouseFocusReason); });
        return;
    }
}

bool ReviewView::handleKey(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const QModelIndex current = list_->currentIndex();
        if (!current.isValid()) return false;
        choose(current.row());
        return true;
    }
    // Any key other than Return and Enter is taken as a delete from here on, so the list must hand
    // over just the keys meant for that. Without a selected item nothing is removed, yet Backspace
    // still counts as handled.
    if (!model_.reviewID()) return key == Qt::Key_Backspace;
    deleteCommand();
    return true;
}

void ReviewView::deleteCommand() {
    // A copy: the removal clears the selection it came from.
    if (const std::optional<std::string> id = model_.reviewID()) model_.removeItem(*id);
}

// The actions hold the item's ID and a copy of its paths instead of the row, so they still mean
// the same item if the list changes while the menu is open. A row out of range gives a menu
// without actions.
QMenu* ReviewView::contextMenu(int row, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("itemMenu");
    if (row < 0 || row >= rows_->rowCount()) return menu;
    const std::string id = rows_->row(row).id;
    std::vector<Path> files;
    for (const LibraryItem& item : model_.items())
        if (item.id == id)
            for (const ResolvedFile& file : item.files) files.push_back(file.file.url);
    connect(menu->addAction("Refresh from Sources"), &QAction::triggered, this,
            [this, id] { model_.refreshFromTMDB(id); });
    connect(menu->addAction("Remove from Review"), &QAction::triggered, this, [this, id] { model_.removeItem(id); });
    connect(menu->addAction("Show in Files"), &QAction::triggered, this,
            [files] { Desktop::shared().revealFiles(files); });
    return menu;
}

}  // namespace corvel
