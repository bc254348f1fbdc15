/*
 * Shows the History as one flat list of lines (day titles, rows, details of open rows and a
 * closing line for clearing), beside a toolbar for filter, search and export. Clicks, filter and
 * search only write to the AppModel; the change comes back through watch_ to refresh(), which
 * picks the page to show and brings the lines up to date. The shown... members record what the
 * lines were built from, and comparing them with the model decides between a full rebuild and just
 * opening or closing details. Poster sources and the view's own index are cached until the history
 * changes.
 */
#include "screens/main/history_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "foundation/atomic_file.h"
#include "foundation/run_control.h"
#include "screens/kit/desktop.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/page_states.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/history_delegate.h"
#include "screens/main/history_line_widgets.h"
#include "screens/main/history_look.h"
#include "screens/main/row_list.h"
#include "screens/main/symbol_button.h"

namespace corvel {

namespace {

using Kind = HistoryListModel::Kind;
using Path = std::filesystem::path;

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Services left unset get a stand-by: the current environment, the model's own add and, in
// refresh(), an index made here. The refresh at the end sets up the toolbar and the empty page;
// while the view is hidden it stops before any grouping, which showEvent() makes up for.
HistoryView::HistoryView(AppModel& model, Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      environment_(services_.environment ? *services_.environment : HistoryRows::Environment::current()),
      shortTime_(environment_),
      watch_(this, [this] { refresh(); }),
      restore_(model, *this) {
    setObjectName("historyView");
    if (!services_.add) services_.add = [&model](const std::vector<Path>& files) { model.add(files); };
    toolbar_ = buildToolbar();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    placard_ = new Placard("clock", "Nothing yet", "Files Corvel changes will be listed here.", pages_);
    placard_->setObjectName("nothingYet");
    pages_->addWidget(placard_);

    nothingHere_ = new ToneLabel("Nothing here yet.", Tone::secondary, TextStyle::body, pages_);
    nothingHere_->setObjectName("nothingHere");
    static_cast<QLabel*>(nothingHere_)->setAlignment(Qt::AlignCenter);
    pages_->addWidget(nothingHere_);

    list_ = new QListView(pages_);
    list_->setObjectName("historyList");
    lines_ = new HistoryListModel(list_);
    list_->setModel(lines_);
    list_->setItemDelegate(new HistoryDelegate(*this, *lines_));
    // Day titles, rows and details differ in height, so the list must ask for the size of each
    // line.
    list_->setUniformItemSizes(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    setUpDrawnRowList(*list_);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet("QListView#historyList { background: transparent; }");
    // Only row lines react to a click; details, day titles and the clear line have no open state
    // to flip.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto& line = lines_->line(index.row());
        if (line.kind == Kind::row) toggle(line.row->id());
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid()) return;
        // popup() returns while the menu is still open, so the menu lives on the heap and deletes
        // itself when it closes.
        if (QMenu* menu = contextMenu(index.row(), this)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list_->viewport()->mapToGlobal(at));
        }
    });
    // Pictures arrive after the rows were first drawn; a repaint lets the delegate pick them up.
    // With the viewport as context, the connection ends when the viewport does.
    connect(&ImageLoader::shared(), &ImageLoader::ready, list_->viewport(), [this] { list_->viewport()->update(); });
    list_->viewport()->installEventFilter(this);
    pages_->addWidget(list_);
    layout->addWidget(pages_);

    // One animation serves the whole list, as only the row named by turning_ is in motion at a
    // time. Each step stores the angle in turn_ and repaints; once finished, clearing turning_
    // hands the angle back to the model's open state.
    chevron_ = new QVariantAnimation(this);
    chevron_->setDuration(HistoryLook::turnMilliseconds);
    chevron_->setEasingCurve(QEasingCurve::OutCubic);
    connect(chevron_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        turn_ = value.toDouble();
        list_->viewport()->update();
    });
    connect(chevron_, &QVariantAnimation::finished, this, [this] { turning_.clear(); });

    watch_.watch(model_.screen(), {ScreenStateField::historyFilter, ScreenStateField::historyQuery,
                                   ScreenStateField::historyOpen, ScreenStateField::forceEmptyHistory});
    watch_.watchAll(model_.history());
    // Dropping the pointer does not free an index that shown_ still holds, so the lines on screen
    // stay valid until a rebuild replaces them.
    historyChanges_ = model_.history().observe([this](HistoryStoreField) {
        ownIndex_.reset();
        // A poster saved since may now be there.
        posters_.clear();
    });
    refresh();
}

// Watching stops first: refresh() uses the export button, filter and search field, which are
// deleted with the toolbar here.
HistoryView::~HistoryView() {
    watch_.stop();
    restore_.close();
    // The header strip holds the toolbar; it goes with the screen.
    delete toolbar_.data();
}

// The bar is made without a parent because it is shown outside this widget, so the destructor has
// to delete it. Its controls send their values to the model and are set from there again in
// refresh().
QWidget* HistoryView::buildToolbar() {
    auto* bar = new QWidget;
    bar->setObjectName("historyToolbar");
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    show_ = new SegmentedControl({"All", "Done", "Failed"}, bar);
    show_->setObjectName("show");
    show_->setAccessibleName("Show");
    connect(show_, &SegmentedControl::chosen, this, [this](int filter) { model_.setHistoryFilter(filter); });
    layout->addWidget(show_);
    export_ = new SymbolButton("square.and.arrow.up", "Export", "Export History as CSV", bar);
    export_->setObjectName("export");
    connect(export_, &QToolButton::clicked, this, [this] { exportHistory(); });
    layout->addWidget(export_);
    search_ = new QLineEdit(bar);
    search_->setObjectName("search");
    search_->setPlaceholderText("Search");
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(180);
    // textEdited fires for typing but not for text set by code, so the query written back by
    // refresh() does not return here as a new edit.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setHistoryQuery(text.toStdString()); });
    layout->addWidget(search_);
    return bar;
}

// Made on first need after a change and kept in a shared pointer, so that refresh() can hand the
// same index on to shown_ and later recognise it by its address.
const HistoryRows::Index& HistoryView::ownIndex() {
    if (!ownIndex_) ownIndex_ = std::make_shared<const HistoryRows::Index>(model_.history().entries(), environment_);
    return *ownIndex_;
}

void HistoryView::refreshNow() { refresh(); }

// Safe to call at any time and cheap when nothing changed. The toolbar is updated even while the
// view is hidden or the placard shows; the lines are left alone in both cases and caught up by a
// later call.
void HistoryView::refresh() {
    const bool nothingKept = model_.history().entries().empty();
    InPlace::setEnabled(*export_, !nothingKept);
    if (show_->selected() != model_.historyFilter()) show_->setSelected(model_.historyFilter());
    InPlace::setText(*search_, qs(model_.historyQuery()));

    if (nothingKept || model_.forceEmptyHistory()) {
        if (pages_->currentWidget() != placard_) pages_->setCurrentWidget(placard_);
        return;
    }
    // Grouping a long History takes a while: a hidden screen waits until it is shown.
    if (!isVisible()) return;
    // An index supplied from outside is preferred, which spares grouping the same entries twice;
    // the view's own is built only without one.
    std::shared_ptr<const HistoryRows::Index> index;
    if (services_.index) {
        index = services_.index();
    } else {
        ownIndex();
        index = ownIndex_;
    }
    // Comparing addresses is enough, because shown_ keeps the old index alive and a new one can't
    // take its place in memory. A rebuild also takes in the open rows, so followOpenRows() is
    // needed only when they alone changed.
    if (index != shown_ || model_.historyFilter() != shownFilter_ || model_.historyQuery() != shownQuery_)
        rebuild(std::move(index));
    else if (model_.historyOpen() != shownOpen_)
        followOpenRows();
    // The clear line is added only after other lines, so zero lines means that no row passed the
    // filter and search, although the history itself has entries.
    QWidget* page = lines_->size() == 0 ? nothingHere_ : list_;
    if (pages_->currentWidget() != page) pages_->setCurrentWidget(page);
}

// Lays the passing rows out as lines. Two days with two rows and one row, the first row open, give
// day, row, details, row, day, row, clear: seven lines, with `last` set on the fourth and sixth,
// the ends of their sections. An open row's details can be the last line of a section too.
void HistoryView::rebuild(std::shared_ptr<const HistoryRows::Index> index) {
    shownFilter_ = model_.historyFilter();
    shownQuery_ = model_.historyQuery();
    shownOpen_ = model_.historyOpen();
    std::vector<HistoryListModel::Line> lines;
    const std::string* day = nullptr;
    // Sections are told apart by the address of their label, not its text, which relies on each()
    // passing the same string object for all rows of a day. The first row always differs from the
    // null start, so a day line precedes it and lines.back() is valid below.
    index->each(shownFilter_, shownQuery_,
                [&](HistoryRows::TimePoint, const std::string& label, const HistoryRow& row) {
                    // Two sections may share a date; each keeps its own title.
                    if (day != &label) {
                        if (!lines.empty()) lines.back().last = true;
                        lines.push_back({Kind::day, nullptr, qs(label)});
                        day = &label;
                    }
                    lines.push_back({Kind::row, &row, {}, lines.back().kind == Kind::day});
                    if (shownOpen_.count(row.id())) lines.push_back({Kind::details, &row});
                });
    if (!lines.empty()) {
        lines.back().last = true;
        lines.push_back({Kind::clear});
    }
    // Read before the lines are replaced and put back only after placeLineWidgets() has laid them
    // out, since the scroll bar limits the value to the range it has at that moment.
    const int scrolled = list_->verticalScrollBar()->value();
    // The model must take the new lines before shown_ lets go of the old index, because the old
    // lines point into it.
    lines_->setLines(std::move(lines));
    // The rows shown point into this index: it stays until the next rebuild.
    shown_ = std::move(index);
    placeLineWidgets();
    list_->verticalScrollBar()->setValue(scrolled);
}

// Needs lines that already match the current index, filter and query; refresh() sees to that by
// rebuilding in all other cases.
void HistoryView::followOpenRows() {
    // Only the lines of the rows that opened or closed change: the rest of a long list, and the
    // details of rows that stay open, are kept as they are.
    const std::set<std::string>& open = model_.historyOpen();
    // Runs from the bottom up, so removing a line shifts only lines already visited.
    for (int at = lines_->size() - 1; at >= 0; --at) {
        const auto& line = lines_->line(at);
        if (line.kind == Kind::details && !open.count(line.row->id())) lines_->removeDetails(at);
    }
    for (const std::string& id : open) {
        if (shownOpen_.count(id)) continue;
        // An open row may be hidden by the filter or search and then has no line. It still enters
        // shownOpen_, and the rebuild that brings it back adds its details.
        const int at = lineOf(id);
        if (at < 0) continue;
        lines_->insertDetails(at);
        list_->setIndexWidget(lines_->index(at + 1), makeDetails(*lines_->line(at + 1).row));
    }
    shownOpen_ = open;
}

// For use after setLines(), which leaves the new details and clear lines without widgets. The view
// owns a widget once it is set on an index. The layout is done at once so that the scroll range is
// right when rebuild() restores the position.
void HistoryView::placeLineWidgets() {
    for (int at = 0; at < lines_->size(); ++at) {
        const auto& line = lines_->line(at);
        if (line.kind == Kind::details) list_->setIndexWidget(lines_->index(at), makeDetails(*line.row));
        if (line.kind == Kind::clear) list_->setIndexWidget(lines_->index(at), makeClearLine());
    }
    list_->doItemsLayout();
}

// The index's rows carry no details, so the row is worded again from its entries. The buttons
// capture copies, not references, and so don't depend on how long the index lives.
QWidget* HistoryView::makeDetails(const HistoryRow& shown) {
    // The details look at the disk (saved originals), so they are worded only for an open row.
    const HistoryRow row = HistoryRows::row(shown.entries, environment_);
    const std::vector<HistoryEntry> entries = row.entries;
    return HistoryLineWidgets::details(
        row, [this, row] { tryAgain(row); }, [this, entries] { reveal(entries); });
}

// The button only raises the model's question flag; nothing is cleared here.
QWidget* HistoryView::makeClearLine() {
    return HistoryLineWidgets::clearLine([this] { model_.setAskClearHistory(true); });
}

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
    // The details wrap their values: their heights follow the list's width, which a scroll bar
    // coming or going changes too.
    if (watched == list_->viewport() && event->type() == QEvent::Resize) relayoutDetails();
    return QWidget::eventFilter(watched, event);
}

// The signal makes the view ask for the sizes again; lines of other kinds don't wrap to the width
// and are left out.
void HistoryView::relayoutDetails() {
    for (int at = 0; at < lines_->size(); ++at)
        if (lines_->line(at).kind == Kind::details) Q_EMIT list_->itemDelegate()->sizeHintChanged(lines_->index(at));
}

// Finds the row line itself, not its details, and gives -1 when the row is not among the lines.
int HistoryView::lineOf(const std::string& id) const {
    for (int at = 0; at < lines_->size(); ++at) {
        const auto& line = lines_->line(at);
        if (line.kind == Kind::row && line.row->id() == id) return at;
    }
    return -1;
}

// 0 is closed and 90 open. The turning row is asked first, because the model already holds its
// final state while the chevron is still on its way.
qreal HistoryView::chevronAngle(const std::string& id) const {
    if (id == turning_) return turn_;
    return model_.historyOpen().count(id) ? 90 : 0;
}

// Finding a source can read a whole picture file, too slow for each repaint, so the answer is kept
// per path. A history change clears the cache: don't hold on to the reference beyond that.
const HistoryTexts::PosterSource& HistoryView::posterSource(const std::optional<std::string>& posterPath) {
    static const HistoryTexts::PosterSource none;
    if (!posterPath) return none;
    auto found = posters_.find(*posterPath);
    if (found == posters_.end()) found = posters_.emplace(*posterPath, HistoryTexts::posterSource(posterPath)).first;
    return found->second;
}

// erase() returns 0 when the id was not in the set, which means that the row is opening. A turn
// still under way on another row is cut short, and that row jumps to its final angle. The turn is
// set up before the model changes, so a repaint caused by the change finds turning_ in place.
void HistoryView::toggle(const std::string& id) {
    std::set<std::string> open = model_.historyOpen();
    const bool opening = !open.erase(id);
    if (opening) open.insert(id);
    chevron_->stop();
    if (Theme::animations()) {
        turning_ = id;
        chevron_->setStartValue(opening ? 0.0 : 90.0);
        chevron_->setEndValue(opening ? 90.0 : 0.0);
        chevron_->start();
    } else {
        turning_.clear();
    }
    model_.setHistoryOpen(std::move(open));
}

// Writes the store's whole history, whatever filter or search is set. No chosen path means nothing
// is written, and an MFError from the write is shown to the user.
void HistoryView::exportHistory() {
    const auto path =
        Desktop::shared().saveFile("Export History", "Corvel History.csv", "Comma-separated text (*.csv)", window());
    if (!path) return;
    try {
        AtomicFile::write(*path, model_.history().csv());
    } catch (const MFError& error) {
        Alerts::shared().ask(window(), "Couldn't export History", qs(error.description()), {"OK"}, {});
    }
}

// Hands over the files of all the row's entries, one call per file and in row order, then switches
// to the review tab.
void HistoryView::tryAgain(const HistoryRow& row) {
    for (const HistoryEntry& entry : row.entries) services_.add({Path(entry.path)});
    model_.setTab(AppModel::Tab::review);
}

// When neither a file nor the first file's folder is left, nothing happens.
void HistoryView::reveal(const std::vector<HistoryEntry>& entries) {
    const HistoryTexts::Reveal plan = HistoryTexts::reveal(entries);
    if (!plan.files.empty()) {
        Desktop::shared().revealFiles(plan.files);
    } else if (plan.folder) {
        Desktop::shared().openFolder(*plan.folder);
    }
}

// Gives null when there is nothing to offer: a position outside the list, a day or clear line
// (these have no row), or a row without a restorable entry. Otherwise the caller gets the menu to
// show, owned by `parent`.
QMenu* HistoryView::contextMenu(int at, QWidget* parent) {
    if (at < 0 || at >= lines_->size()) return nullptr;
    const auto& line = lines_->line(at);
    if (line.kind != Kind::row && line.kind != Kind::details) return nullptr;
    // Worked out as the menu opens: a restore point may have come or gone since the row was drawn.
    std::vector<HistoryEntry> entries = HistoryTexts::restorable(*line.row, environment_);
    if (entries.empty()) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName("historyMenu");
    QAction* restore = menu->addAction("&Restore Original Details…");
    restore->setObjectName("restoreOriginal");
    // A restore asked for during a run would be dropped without a word.
    restore->setEnabled(!model_.queue().active());
    // The action carries its own copy of the entries, so a rebuild while the menu is open can't
    // pull them away.
    connect(restore, &QAction::triggered, this, [this, entries = std::move(entries)] { offerRestore(entries); });
    return menu;
}

void HistoryView::offerRestore(std::vector<HistoryEntry> entries) { restore_.offer(std::move(entries)); }

}  // namespace corvel
