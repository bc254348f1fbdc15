/*
 * Shows the write queue as rows that paint their own buttons, with a real text widget only for
 * open technical details. sync() drives it: the model takes over the jobs and names the changed
 * rows, the delegate lays those out anew, then the text widgets, the spinner and the focus are
 * brought into line. Painting, hit testing, tooltips and the keyboard all read the delegate's
 * cached layouts, so what is drawn is what can be pressed. The list walks the focus through the
 * painted buttons itself. Row numbers shift as jobs leave, so lasting state is kept by job id.
 */
#include "screens/main/job_list.h"

#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "screens/kit/look_follow.h"
#include "screens/main/queue_texts.h"
#include "screens/main/row_list.h"

namespace corvel {

namespace {

using JobState = WriteQueue::Job::State;

// Told by exclusion: a state added to the queue later counts as ended until it is named here.
bool hasEnded(JobState state) { return state != JobState::waiting && state != JobState::running; }

// Shared by the text widget and measure(). If the two broke lines differently, the height laid out
// would not fit the words shown.
QTextOption technicalWrap() {
    QTextOption option;
    // Messages hold paths, which have no spaces to break at.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The open "Technical details": plain text the user can select and copy, in the caption font and
// the secondary colour of the present look.
class TechnicalText : public QTextEdit {
public:
    // `leave`: Tab or Shift+Tab (true for Tab) go on from the text's place among the row's stops.
    TechnicalText(QWidget* parent, std::function<void(bool next)> leave) : QTextEdit(parent), leave_(std::move(leave)) {
        setObjectName(QStringLiteral("technicalText"));
        // The list takes the keys to it in the row's order; the window's own chain would put it last.
        setFocusPolicy(Qt::ClickFocus);
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setViewportMargins(0, 0, 0, 0);
        // Font and margin must be the ones measure() uses: with the scroll bars off, a frame too
        // low would cut the text with no sign of it.
        setFont(Theme::font(TextStyle::caption));
        document()->setDocumentMargin(0);
        document()->setDefaultTextOption(technicalWrap());
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        Theme::followLook(*this, [this] {
            QPalette palette = this->palette();
            palette.setColor(QPalette::Text, Theme::color(Tone::secondary, *this));
            palette.setColor(QPalette::Base, Qt::transparent);
            setPalette(palette);
        });
    }

    void setContent(const QString& text) {
        // syncEditors() comes here on every sync, and setting the same text again would drop the
        // user's selection.
        if (toPlainText() != text) setPlainText(text);
    }

protected:
    // True tells Qt that the focus has been dealt with, so it does not walk the window's own chain
    // as well.
    bool focusNextPrevChild(bool next) override {
        if (!leave_) return QTextEdit::focusNextPrevChild(next);
        leave_(next);
        return true;
    }
    // Its row draws the ring round it, clear of its words.
    void focusInEvent(QFocusEvent* event) override {
        QTextEdit::focusInEvent(event);
        if (parentWidget()) parentWidget()->update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QTextEdit::focusOutEvent(event);
        if (parentWidget()) parentWidget()->update();
    }

private:
    std::function<void(bool)> leave_;
};

}  // namespace

// ---- JobListModel

int JobListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root index has rows beneath it.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const JobRowData& row = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return row.labelLine;
    if (role == Qt::UserRole) return row.id;
    return {};
}

std::optional<int> JobListModel::rowOf(const QString& id) const {
    auto found = index_.constFind(id);
    if (found == index_.constEnd()) return std::nullopt;
    return *found;
}

// Needed whenever rows change their places. Rows appended at the end leave the others where they
// are, so sync() enters those one by one instead.
void JobListModel::reindex() {
    index_.clear();
    index_.reserve(static_cast<qsizetype>(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i) index_.insert(rows_[i].id, static_cast<int>(i));
}

// Whether the rows are the first jobs of the queue, in order: rows a, b lead off jobs a, b, c but
// not b, c. An empty list leads off any queue.
bool JobListModel::leadsOff(const std::vector<WriteQueue::Job>& jobs) const {
    if (rows_.size() > jobs.size()) return false;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].jobId != jobs[i].id) return false;
    return true;
}

// Takes out the rows whose jobs left, rewrites those that differ and appends the new ones. Returns
// the numbers of the rewritten rows only: appended rows are not among them, and after a reset the
// result is empty, as the view starts afresh anyway.
std::vector<int> JobListModel::sync(const std::vector<WriteQueue::Job>& jobs) {
    const std::vector<bool> namesFile = QueueTexts::namesFiles(jobs);
    // Nearly every call follows a progress report: the rows are still the queue's first jobs, in order,
    // and that is checked without building anything.
    if (!leadsOff(jobs)) {
        // The views point into the ids of `jobs`, so the set copies no strings and must not
        // outlive this call.
        std::unordered_set<std::string_view> wanted;
        wanted.reserve(jobs.size());
        for (const WriteQueue::Job& job : jobs) wanted.insert(job.id);
        auto listed = [&](int row) { return wanted.count(rows_[static_cast<size_t>(row)].jobId) > 0; };

        // Rows of jobs that left, from the last up, so that the rows above keep their places.
        bool removed = false;
        for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
            if (listed(row)) continue;
            // Neighbours that left go in one removal: of rows a, b, c, d without b and c, the loop
            // meets c at 2, `first` goes down to 1, and rows 1 to 2 are taken out together.
            int first = row;
            while (first > 0 && !listed(first - 1)) --first;
            beginRemoveRows({}, first, row);
            rows_.erase(rows_.begin() + first, rows_.begin() + row + 1);
            endRemoveRows();
            removed = true;
            // The loop's own step then goes on above the gap, at a row already found to stay, or
            // ends at -1.
            row = first;
        }
        if (removed) reindex();

        // The queue only appends; anything else (never expected) is taken as a new list.
        if (!leadsOff(jobs)) {
            beginResetModel();
            rows_.clear();
            for (size_t i = 0; i < jobs.size(); ++i) rows_.push_back(JobRowData::from(jobs[i], namesFile[i]));
            reindex();
            endResetModel();
            return {};
        }
    }

    std::vector<int> changed;
    // The rows lead off the jobs by now, so row i and job i are the same job and no lookup is
    // needed.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!rows_[i].differsFrom(jobs[i], namesFile[i])) continue;
        rows_[i] = JobRowData::from(jobs[i], namesFile[i]);
        changed.push_back(static_cast<int>(i));
    }
    if (rows_.size() < jobs.size()) {
        // The last number is inclusive: with 3 rows and 5 jobs, rows 3 to 4 are announced.
        beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(jobs.size()) - 1);
        for (size_t i = rows_.size(); i < jobs.size(); ++i) {
            rows_.push_back(JobRowData::from(jobs[i], namesFile[i]));
            index_.insert(rows_.back().id, static_cast<int>(i));
        }
        endInsertRows();
    }
    // Sent once the rows and the index are complete, so that a listener reading the model finds
    // every job in place.
    for (int row : changed) Q_EMIT dataChanged(index(row), index(row));
    return changed;
}

// ---- JobRowDelegate

JobRowDelegate::JobRowDelegate(JobList& list) : QStyledItemDelegate(&list), list_(list) {}

const JobList& JobRowDelegate::list() const { return list_; }

void JobRowDelegate::announceSize(int row) { Q_EMIT sizeHintChanged(list_.rows().index(row)); }

// Lays the text out in a throwaway document set up like the one in TechnicalText. The height is
// rounded up, 41.2 to 42, since rounding down would clip the last line.
int JobRowDelegate::measure(const QString& text, int width) const {
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(Theme::font(TextStyle::caption));
    document.setDefaultTextOption(technicalWrap());
    document.setPlainText(text);
    document.setTextWidth(width);
    return static_cast<int>(std::ceil(document.size().height()));
}

// Lays a row out only when its width, its open state or the list's `canRemove` differs from what
// the cached layout was made for. New job data is not noticed here: sync() must forget the row
// first. The reference points into the cache, so do not hold it while other rows are laid out or
// forgotten.
const JobRow::Layout& JobRowDelegate::layoutOf(int row) const {
    const JobRowData& data = list_.rows().row(row);
    const int width = list_.viewport()->width();
    const bool open = list_.isOpen(data.id);
    Cached& cached = cache_[data.id];
    if (cached.width != width || cached.canRemove != list_.canRemove() || cached.open != open) {
        cached.width = width;
        cached.canRemove = list_.canRemove();
        cached.open = open;
        cached.layout = JobRow::layout(data, width, cached.canRemove, open,
                                       [this](const QString& text, int at) { return measure(text, at); });
    }
    return cached.layout;
}

// Looks without laying out, as sync() needs the height from before a change. An entry with a
// negative width counts as not laid out yet.
std::optional<int> JobRowDelegate::knownHeight(const QString& id) const {
    auto found = cache_.constFind(id);
    if (found == cache_.constEnd() || found->width < 0) return std::nullopt;
    return found->layout.height;
}

void JobRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const JobRowData& data = list_.rows().row(index.row());
    // The last row has nothing below to be set apart from.
    const bool separator = index.row() + 1 < list_.rows().rowCount();
    const JobRow::Layout& layout = layoutOf(index.row());
    JobRow::paint(*painter, option.rect, layout, data, list_.spinnerStep(), list_.pressedArea(data.id), separator,
                  list_.viewport());
    const JobRow::Area focused = list_.focusedArea(data.id);
    if (const auto rect = layout.area(focused); rect && focused != JobRow::Area::none) {
        // The remove button is a round symbol; the others are rounded rectangles. The disclosure's
        // words reach its ends: there the ring leaves room at the sides.
        const int side = focused == JobRow::Area::disclosure ? 4 : 2;
        // The layout counts from the row's top left corner, hence the shift. A disclosure of 80 by
        // 16 gets a ring of 88 by 20; a remove button of 20 by 20 gets one of 24 by 24, and its
        // radius of 12 makes that a circle.
        const QRectF ring = QRectF(rect->translated(option.rect.topLeft())).adjusted(-side, -2, side, 2);
        paintFocusRing(*painter, ring, focused == JobRow::Area::remove ? ring.height() / 2 : 6, *list_.viewport());
    }
    // The open text, a stop the user may select in, is ringed round its frame as the buttons are.
    if (const QTextEdit* text = layout.technical ? list_.technicalText(data.id) : nullptr;
        text && Theme::showsFocusMark(*text)) {
        const QRectF ring = QRectF(layout.technical->translated(option.rect.topLeft())).adjusted(-4, -4, 4, 4);
        paintFocusRing(*painter, ring, 6, *list_.viewport());
    }
}

QSize JobRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return {list_.viewport()->width(), layoutOf(index.row()).height};
}

// Called by the view when syncEditors() opens a persistent editor for the row. The view's edit
// triggers are off, so no click or key brings one up.
QWidget* JobRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The row's index follows it while rows above it leave.
    return new TechnicalText(parent, [list = &list_, row = QPersistentModelIndex(index)](bool next) {
        if (row.isValid()) list->leaveText(list->rows().row(row.row()).id, next);
    });
}

// The cast holds because createEditor() makes nothing but TechnicalText.
void JobRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    static_cast<TechnicalText*>(editor)->setContent(list_.rows().row(index.row()).technical);
}

void JobRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    const JobRow::Layout& layout = layoutOf(index.row());
    // A row laid out without the text leaves the widget where it is; syncEditors() is what closes
    // it.
    if (layout.technical) editor->setGeometry(layout.technical->translated(option.rect.topLeft()));
}

bool JobRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    if (!event || event->type() != QEvent::ToolTip || !index.isValid()) return false;
    const JobRow::Layout& layout = layoutOf(index.row());
    const QPoint local = event->pos() - option.rect.topLeft();
    for (JobRow::Area area : {JobRow::Area::remove, JobRow::Area::reveal, JobRow::Area::disclosure}) {
        const auto rect = layout.area(area);
        if (!rect || !rect->contains(local) || JobRow::help(area).isEmpty()) continue;
        // The tip lasts while the pointer stays within this area's rectangle, so moving to the
        // next button asks again.
        QToolTip::showText(event->globalPos(), JobRow::help(area), view, rect->translated(option.rect.topLeft()));
        return true;
    }
    // Over the bare row, a tip left over from a button goes at once.
    QToolTip::hideText();
    return true;
}

// ---- JobList

JobList::JobList(QWidget* parent) : QListView(parent), model_(this), delegate_(*this) {
    setObjectName(QStringLiteral("jobList"));
    setModel(&model_);
    setItemDelegate(&delegate_);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Heights differ from row to row, so the view has to ask the delegate for each one.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Tab reaches the rows' buttons; a click on one presses it without taking the focus.
    setFocusPolicy(Qt::TabFocus);
    verticalScrollBar()->setSingleStep(16);
    spinner_.setInterval(80);
    // The eight steps take 640 ms a round. Each step repaints just the icons of the running rows,
    // as a tick comes every 80 ms.
    connect(&spinner_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % 8;
        for (const QString& id : running_) {
            const auto row = model_.rowOf(id);
            if (!row) continue;
            const QModelIndex index = model_.index(*row);
            viewport()->update(delegate_.layoutOf(*row).iconRect.translated(visualRect(index).topLeft()));
        }
    });
}

void JobList::sync(const std::vector<WriteQueue::Job>& jobs, bool canRemove) {
    const bool removableChanged = canRemove != canRemove_;
    // Set before the model changes: layoutOf() compares it with each cached layout, and the
    // model's signals may already make the view ask for sizes.
    canRemove_ = canRemove;
    const std::vector<int> changed = model_.sync(jobs);

    running_.clear();
    for (const WriteQueue::Job& job : jobs)
        if (job.state == JobState::running) running_.push_back(QString::fromStdString(job.id));
    // Ids whose jobs left are dropped. erase() returns the next id, so the loop has no step of its
    // own.
    for (auto it = open_.begin(); it != open_.end();) it = model_.rowOf(*it) ? std::next(it) : open_.erase(it);

    if (removableChanged) {
        // Every waiting row gains or loses its button, and its text column its width.
        scheduleDelayedItemsLayout();
        viewport()->update();
    } else {
        for (int row : changed) {
            const QString& id = model_.row(row).id;
            // Read before forget() drops it. A row of 64 that is still 64 is not announced, which
            // spares the list a new layout at each progress report; a row with no known height
            // differs from any number and is announced.
            const std::optional<int> before = delegate_.knownHeight(id);
            delegate_.forget(id);
            if (before != delegate_.layoutOf(row).height) delegate_.announceSize(row);
        }
    }
    // This order matters: the widgets are placed by the new layouts, and keepFocusedButton()
    // counts an open text as a stop only when syncEditors() has listed it in `editing_`.
    syncEditors();
    updateSpinner();
    if (hasFocus()) keepFocusedButton();
}

// The height changes with the open text, so the row is laid out anew and announced before
// syncEditors() places the widget in it.
void JobList::setOpen(const QString& id, bool open) {
    if (open == isOpen(id)) return;
    if (open)
        open_.insert(id);
    else
        open_.erase(id);
    if (const auto row = model_.rowOf(id)) {
        delegate_.forget(id);
        delegate_.announceSize(*row);
    }
    syncEditors();
    viewport()->update();
}

// Makes the text widgets match `open_`. A row gets one only when its job has ended and has an
// outcome, so an id may be open and still show no text. Widgets no longer wanted are closed,
// missing ones opened, and `editing_` then holds the ids that have one.
void JobList::syncEditors() {
    std::set<QString> shown;
    for (const QString& id : open_) {
        const auto row = model_.rowOf(id);
        if (!row) continue;
        const JobRowData& data = model_.row(*row);
        if (hasEnded(data.state) && data.outcome) shown.insert(id);
    }
    for (const QString& id : editing_) {
        if (shown.count(id)) continue;
        if (const auto row = model_.rowOf(id)) closePersistentEditor(model_.index(*row));
    }
    for (const QString& id : shown) {
        const QModelIndex index = model_.index(*model_.rowOf(id));
        if (!isPersistentEditorOpen(index)) openPersistentEditor(index);
        // Opening does nothing for a widget that is already there, so its text and place are set
        // here on every call.
        if (QWidget* editor = indexWidget(index)) {
            delegate_.setEditorData(editor, index);
            QStyleOptionViewItem option;
            option.rect = visualRect(index);
            delegate_.updateEditorGeometry(editor, option, index);
        }
    }
    editing_ = std::move(shown);
}

const JobRow::Layout* JobList::layoutOf(const QString& id) const {
    const auto row = model_.rowOf(id);
    return row ? &delegate_.layoutOf(*row) : nullptr;
}

// Empty both for a job that is not listed and for an area its row lacks. The result is in the
// viewport's coordinates.
QRect JobList::areaRect(const QString& id, JobRow::Area area) const {
    const auto row = model_.rowOf(id);
    if (!row) return {};
    const auto rect = delegate_.layoutOf(*row).area(area);
    return rect ? rect->translated(visualRect(model_.index(*row)).topLeft()) : QRect();
}

QTextEdit* JobList::technicalText(const QString& id) const {
    const auto row = model_.rowOf(id);
    if (!row || !editing_.count(id)) return nullptr;
    return qobject_cast<QTextEdit*>(indexWidget(model_.index(*row)));
}

// Gives an empty id where there is no row, the row's id with no area on its bare surface, and id
// and area on a button.
JobList::Hit JobList::hitAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return {};
    const JobRow::Layout& layout = delegate_.layoutOf(index.row());
    const QPoint local = point - visualRect(index).topLeft();
    for (JobRow::Area area : {JobRow::Area::remove, JobRow::Area::reveal, JobRow::Area::disclosure}) {
        const auto rect = layout.area(area);
        if (rect && rect->contains(local)) return {model_.row(index.row()).id, area};
    }
    return {model_.row(index.row()).id, JobRow::Area::none};
}

void JobList::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    // The list view would lay all rows out again for any change. A row's height changes only with
    // what sync() announces through the delegate; a changed row otherwise needs just its repaint,
    // which the item view's own handling asks for.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void JobList::mousePressEvent(QMouseEvent* event) {
    const Hit hit = hitAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || hit.area == JobRow::Area::none) {
        QListView::mousePressEvent(event);
        return;
    }
    // A press only marks the button; mouseReleaseEvent() acts, so sliding off before letting go
    // cancels it. The base class hears nothing of the press, nor of moves and the release that
    // belong to it.
    pressed_ = hit;
    viewport()->update();
    event->accept();
}

void JobList::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) QListView::mouseMoveEvent(event);
}

void JobList::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const Hit pressed = *pressed_;
    // Cleared before press() runs, since its signal may lead to the row being removed.
    pressed_.reset();
    viewport()->update();
    event->accept();
    const Hit hit = hitAt(event->position().toPoint());
    // Compared by id, not row number, as rows above may have left while the button was held.
    if (hit.id != pressed.id || hit.area != pressed.area) return;
    press(pressed);
}

// Mouse and keyboard both end here. Only the disclosure is handled by the list itself; removing
// and revealing are left to whoever listens to the signals.
void JobList::press(const Hit& hit) {
    switch (hit.area) {
        case JobRow::Area::remove:
            Q_EMIT removeClicked(hit.id);
            break;
        case JobRow::Area::reveal:
            Q_EMIT revealClicked(hit.id);
            break;
        case JobRow::Area::disclosure:
            setOpen(hit.id, !isOpen(hit.id));
            break;
        case JobRow::Area::none:
            break;
    }
}

// None while the list lacks the focus, also when its own open text has it. `focused_` is kept
// meanwhile, so that the list can return to the same stop.
JobRow::Area JobList::focusedArea(const QString& id) const {
    return hasFocus() && focused_ && focused_->id == id ? focused_->area : JobRow::Area::none;
}

// The keyboard's order, built anew on each call: rows from the top, and within a row by left edge,
// then by top. A disclosure at (20, 40), its text at (20, 60) and a button at (300, 10) come in
// that order, although the button is highest.
std::vector<JobList::Hit> JobList::buttons() const {
    std::vector<Hit> found;
    for (int row = 0; row < model_.rowCount(); ++row) {
        const JobRow::Layout& layout = delegate_.layoutOf(row);
        const QString& id = model_.row(row).id;
        std::vector<std::pair<QRect, Hit>> stops;
        for (JobRow::Area area : {JobRow::Area::remove, JobRow::Area::reveal, JobRow::Area::disclosure})
            if (const auto rect = layout.area(area)) stops.emplace_back(*rect, Hit{id, area});
        if (layout.technical && editing_.count(id)) stops.emplace_back(*layout.technical, Hit{id, {}, true});
        // Left to right, and down a column: the chevron, then its open text, then the button at the right.
        std::sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) {
            return std::pair(a.first.left(), a.first.top()) < std::pair(b.first.left(), b.first.top());
        });
        for (const auto& [rect, hit] : stops) found.push_back(hit);
    }
    return found;
}

void JobList::focusButton(std::optional<size_t> at, Qt::FocusReason reason) {
    const std::vector<Hit> all = buttons();
    if (!at || all.empty()) {
        focused_.reset();
    } else {
        // A number past the end falls back to the last stop: 5 among 3 stops becomes 2.
        focusedAt_ = std::min(*at, all.size() - 1);
        focused_ = all[focusedAt_];
        if (const auto row = model_.rowOf(focused_->id)) scrollTo(model_.index(*row));
        // The text is a real widget and takes the focus from the list; the buttons are only
        // painted, so for them the list keeps it.
        if (focused_->text)
            if (QTextEdit* text = technicalText(focused_->id)) text->setFocus(reason);
    }
    viewport()->update();
}

void JobList::leaveText(const QString& id, bool next) {
    const std::vector<Hit> all = buttons();
    const auto at =
        std::find_if(all.begin(), all.end(), [&](const Hit& hit) { return hit.text && hit.id == id; }) - all.begin();
    const auto target = next ? at + 1 : at - 1;
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    if (target >= 0 && target < static_cast<std::ptrdiff_t>(all.size())) {
        // setFocus() leads to focusInEvent(), which goes to this stop instead of choosing by the
        // reason. With the text as stop 2 of 5, Tab leaves 3 here and Shift+Tab 1.
        entering_ = static_cast<size_t>(target);
        setFocus(reason);
        return;
    }
    // Past the first or the last stop: through the list, which takes no stop, on to the window's
    // control after or before it.
    entering_ = all.size();
    // The number one past the last stop makes focusInEvent() choose none. Without it, Shift+Tab
    // out of the text would land on the list's last stop.
    setFocus(reason);
    // The base version on purpose: the override would first look for another stop within the rows.
    QListView::focusNextPrevChild(next);
}

void JobList::keepFocusedButton() {
    if (!focused_) return;
    const std::vector<Hit> all = buttons();
    const auto same = std::find_if(all.begin(), all.end(), [&](const Hit& hit) {
        return hit.id == focused_->id && hit.area == focused_->area && hit.text == focused_->text;
    });
    // The same stop may have a new number: 4 becomes 2 when a row with two stops leaves above it.
    if (same != all.end()) {
        focusedAt_ = static_cast<size_t>(same - all.begin());
        return;
    }
    // Gone with its row or its button: the keyboard stays where it was in the order.
    focusButton(all.empty() ? std::nullopt : std::optional(focusedAt_));
}

void JobList::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    const size_t count = buttons().size();
    // Taken and cleared at once, so that it steers this arrival only. Without it the reason
    // decides: Shift+Tab enters at the last stop, Tab or a first visit at the first, and anything
    // else, such as the window becoming active again, returns to where the focus was.
    if (const auto at = std::exchange(entering_, std::nullopt)) {
        if (*at < count) focusButton(at, event->reason());
    } else if (event->reason() == Qt::BacktabFocusReason)
        focusButton(count == 0 ? std::nullopt : std::optional(count - 1), event->reason());
    else if (event->reason() == Qt::TabFocusReason || !focused_)
        focusButton(0);
    else
        keepFocusedButton();
}

void JobList::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    viewport()->update();
}

// Walks the stops one by one and lets the base class leave the list only when there is none
// further in that direction.
bool JobList::focusNextPrevChild(bool next) {
    if (hasFocus() && focused_) {
        const size_t count = buttons().size();
        if (next && focusedAt_ + 1 < count) {
            focusButton(focusedAt_ + 1, Qt::TabFocusReason);
            return true;
        }
        // The number may equal the count when the last stop has gone; the one before it is still
        // valid, so 3 of 3 steps to 2.
        if (!next && focusedAt_ > 0 && focusedAt_ <= count) {
            focusButton(focusedAt_ - 1, Qt::BacktabFocusReason);
            return true;
        }
    }
    return QListView::focusNextPrevChild(next);
}

void JobList::keyPressEvent(QKeyEvent* event) {
    const bool pressKey =
        event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (pressKey && event->modifiers() == Qt::NoModifier && focused_) {
        event->accept();
        // A copy: pressing may remove the row and move the focus on.
        press(Hit(*focused_));
        return;
    }
    QListView::keyPressEvent(event);
}

// No cached layout has to be forgotten here, as layoutOf() sees that the width differs.
void JobList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Text wraps anew at the new width.
    scheduleDelayedItemsLayout();
}

void JobList::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    updateSpinner();
}

void JobList::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    updateSpinner();
}

// Called whenever the running jobs or the list's visibility may have changed, so the timer does
// not tick for a hidden or idle list.
void JobList::updateSpinner() {
    const bool turning = isVisible() && Theme::animations() && !running_.empty();
    // Starting an active timer begins its interval again: syncs less than 80 ms apart would then
    // keep the spinner from ever turning.
    if (turning && !spinner_.isActive()) spinner_.start();
    if (!turning) spinner_.stop();
}

}  // namespace corvel
