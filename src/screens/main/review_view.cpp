#include "screens/main/review_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "foundation/settings.h"
#include "screens/main/push_buttons.h"
#include "screens/main/row_list.h"
#include "screens/review/desktop.h"
#include "screens/review/image_loader.h"
#include "screens/review/inspector_view.h"
#include "screens/review/small_views.h"
#include "screens/review/theme.h"

namespace corvel {

namespace {

using Path = std::filesystem::path;

constexpr int rowHeight = ItemRowDelegate::posterHeight + 2 * ItemRowDelegate::padding;
constexpr int posterRadius = 6;
constexpr int dotSize = 9;
constexpr int dotSpacing = 6;
constexpr int textSpacing = 3;
constexpr int progressMaximum = 1000;

QFont titleFont() { return Theme::font(TextStyle::title3, QFont::Bold); }
QFont statusFont() { return Theme::font(TextStyle::body, QFont::DemiBold); }

QStyleOptionButton buttonOption(const QString& title) {
    QStyleOptionButton option;
    option.text = title;
    option.fontMetrics = QFontMetrics(Theme::font(TextStyle::body));
    option.state = QStyle::State_Enabled | QStyle::State_Raised;
    return option;
}

QSize buttonSize(const QString& title) {
    QStyleOptionButton option = buttonOption(title);
    const QSize text(option.fontMetrics.horizontalAdvance(title), option.fontMetrics.height());
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &option, text).expandedTo(QSize(72, 0));
}

// The width a status's text is drawn in, rounded up as the drawing rounds it, with a point to spare.
int statusTextWidth(const QFontMetricsF& metrics, const QString& text) {
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 1;
}

// The status on one line.
int oneLineWidth(const QString& text) { return statusTextWidth(QFontMetricsF(statusFont()), text); }

// The status on two lines, broken at the space that makes the longer line shortest; a status of one
// word stays on one line.
int twoLineWidth(const QString& text) {
    const QFontMetricsF metrics(statusFont());
    int narrowest = statusTextWidth(metrics, text);
    for (qsizetype space = text.indexOf(QLatin1Char(' ')); space >= 0;
         space = text.indexOf(QLatin1Char(' '), space + 1))
        narrowest = std::min(narrowest, std::max(statusTextWidth(metrics, text.left(space)),
                                                 statusTextWidth(metrics, text.mid(space + 1))));
    return narrowest;
}

}  // namespace

// ---- ItemRowData, ItemListModel

ItemRowData ItemRowData::from(const LibraryItem& item, ItemRowPresenter::Status status) {
    return {item.id, QString::fromStdString(item.title), ItemRowPresenter::subtitle(item), std::move(status),
            pictureAddress(item.posterPath, "w342")};
}

namespace {

const std::string& firstFileOf(const LibraryItem& item) {
    static const std::string none;
    return item.files.empty() ? none : item.files.front().file.url.native();
}

ItemRowPresenter::Status statusOf(const std::vector<LibraryItem>& items, size_t at,
                                  const ItemListModel::ConfirmedAt& confirmed,
                                  const ItemListModel::SkippedAt& skipped) {
    ItemRowPresenter::SkippedAt skippedHere;
    if (skipped) skippedHere = [&](size_t file) { return skipped(at, file); };
    return ItemRowPresenter::statusAt(
        items[at], [&](size_t file) { return confirmed(at, file); }, skippedHere);
}

}  // namespace

ItemListModel::Source ItemListModel::Source::of(const LibraryItem& item) {
    return {item.kind, item.title, item.year, item.season, item.files.size(), firstFileOf(item), item.posterPath};
}

bool ItemListModel::Source::describes(const LibraryItem& item) const {
    return kind == item.kind && title == item.title && year == item.year && season == item.season &&
           fileCount == item.files.size() && firstFile == firstFileOf(item) && posterPath == item.posterPath;
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ItemRowData& data = row(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return data.title;
        case Qt::ToolTipRole:
            if (!data.status.why.isEmpty()) return data.title + " \u2014 " + data.status.text + ": " + data.status.why;
            return data.title + " \u2014 " + data.status.text;
        case Qt::UserRole:
            return QString::fromStdString(data.id);
        default:
            return {};
    }
}

std::optional<int> ItemListModel::rowOf(const std::string& id) const {
    for (size_t at = 0; at < rows_.size(); ++at)
        if (rows_[at].id == id) return static_cast<int>(at);
    return std::nullopt;
}

void ItemListModel::sync(const std::vector<LibraryItem>& items, const ConfirmedAt& confirmed,
                         const SkippedAt& skipped) {
    // Rows mostly keep their order: each item's old row is looked for just after the last one
    // found, and through every id only when it is not there.
    std::unordered_map<std::string_view, size_t> listed;
    size_t next = 0;
    const auto rowBefore = [&](const std::string& id) -> std::optional<size_t> {
        for (size_t at = next; at < std::min(next + 4, rows_.size()); ++at)
            if (rows_[at].id == id) {
                next = at + 1;
                return at;
            }
        if (listed.empty())
            for (size_t at = 0; at < rows_.size(); ++at) listed.emplace(rows_[at].id, at);
        const auto old = listed.find(id);
        if (old == listed.end()) return std::nullopt;
        next = old->second + 1;
        return old->second;
    };

    // Each item's row before, with its status, and its row made anew where its texts changed.
    struct Fresh {
        std::optional<size_t> old;
        ItemRowPresenter::Status status;
        std::optional<ItemRowData> made;
    };
    std::vector<Fresh> fresh;
    std::vector<Source> sources;
    fresh.reserve(items.size());
    sources.reserve(items.size());
    for (size_t at = 0; at < items.size(); ++at) {
        const LibraryItem& item = items[at];
        Fresh row{rowBefore(item.id), statusOf(items, at, confirmed, skipped), std::nullopt};
        if (row.old && sources_[*row.old].describes(item)) {
            sources.push_back(std::move(sources_[*row.old]));
        } else {
            row.made = ItemRowData::from(item, row.status);
            sources.push_back(Source::of(item));
        }
        fresh.push_back(std::move(row));
    }
    listed.clear();
    sources_ = std::move(sources);

    const auto sameIds = [&] {
        return std::equal(rows_.begin(), rows_.end(), items.begin(), items.end(),
                          [](const ItemRowData& row, const LibraryItem& item) { return row.id == item.id; });
    };
    // Items that left while the rest kept their order: each run of gone rows is removed on its own.
    if (items.size() < rows_.size()) {
        std::vector<size_t> gone;
        size_t kept = 0;
        for (size_t at = 0; at < rows_.size(); ++at) {
            if (kept < items.size() && rows_[at].id == items[kept].id)
                ++kept;
            else
                gone.push_back(at);
        }
        if (kept == items.size()) {
            while (!gone.empty()) {
                const size_t last = gone.back();
                size_t first = last;
                while (!gone.empty() && gone.back() == first) {
                    gone.pop_back();
                    if (!gone.empty() && gone.back() == first - 1) --first;
                }
                beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
                rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                            rows_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
                endRemoveRows();
            }
        }
    }
    if (!sameIds()) {
        // Nothing was removed, so the old rows are where they were found.
        std::vector<ItemRowData> made;
        made.reserve(fresh.size());
        for (Fresh& row : fresh) {
            if (!row.made) {
                row.made = std::move(rows_[*row.old]);
                row.made->status = std::move(row.status);
            }
            made.push_back(std::move(*row.made));
        }
        beginResetModel();
        rows_ = std::move(made);
        endResetModel();
        return;
    }
    std::optional<int> first, last;
    for (size_t at = 0; at < rows_.size(); ++at) {
        Fresh& row = fresh[at];
        if (row.made ? *row.made == rows_[at] : row.status == rows_[at].status) continue;
        if (row.made)
            rows_[at] = std::move(*row.made);
        else
            rows_[at].status = std::move(row.status);
        if (!first) first = static_cast<int>(at);
        last = static_cast<int>(at);
    }
    if (first) Q_EMIT dataChanged(index(*first), index(*last));
}

bool ItemListModel::syncStatuses(const std::vector<LibraryItem>& items, const std::function<bool(size_t item)>& changed,
                                 const ConfirmedAt& confirmed, const SkippedAt& skipped) {
    if (items.size() != rows_.size()) return false;
    std::vector<size_t> rows;
    for (size_t at = 0; at < items.size(); ++at) {
        if (!changed(at)) continue;
        if (rows_[at].id != items[at].id) return false;
        rows.push_back(at);
    }
    std::optional<int> first, last;
    for (const size_t at : rows) {
        ItemRowPresenter::Status status = statusOf(items, at, confirmed, skipped);
        if (status == rows_[at].status) continue;
        rows_[at].status = std::move(status);
        if (!first) first = static_cast<int>(at);
        last = static_cast<int>(at);
    }
    if (first) Q_EMIT dataChanged(index(*first), index(*last));
    return true;
}

// ---- ItemRowDelegate

ItemRowDelegate::ItemRowDelegate(const ItemListModel& rows, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows) {}

ItemRowDelegate::Layout ItemRowDelegate::layout(const QRect& rect, const ItemRowData& row) {
    Layout layout;
    const QRect content = rect.adjusted(inset + 8, padding, -inset - 8, -padding);
    const int middle = content.top() + content.height() / 2;
    layout.poster = QRectF(content.left(), middle - posterHeight / 2.0, posterWidth, posterHeight);

    // From the right: the button, then the status with its dot.
    const QSize button = buttonSize(row.status.button);
    layout.button =
        QRect(content.right() - button.width() + 1, middle - button.height() / 2, button.width(), button.height());
    // A long status ("2 episodes need a look") goes on two lines rather than leave the title too
    // little room.
    int statusWidth = oneLineWidth(row.status.text);
    const int titleRoom = layout.button.left() - spacing - statusWidth - dotSpacing - dotSize - spacing -
                          (static_cast<int>(layout.poster.right()) + spacing);
    if (titleRoom < titleMinimum) statusWidth = twoLineWidth(row.status.text);
    layout.status = QRect(layout.button.left() - spacing - statusWidth, content.top(), statusWidth, content.height());
    layout.dot = QRectF(layout.status.left() - dotSpacing - dotSize, middle - dotSize / 2.0, dotSize, dotSize);

    const int textLeft = static_cast<int>(layout.poster.right()) + spacing;
    const int textWidth = std::max(0, static_cast<int>(layout.dot.left()) - spacing - textLeft);
    const int titleHeight = QFontMetrics(titleFont()).height();
    const int subtitleHeight = QFontMetrics(Theme::font(TextStyle::body)).height();
    const int top = middle - (titleHeight + textSpacing + subtitleHeight) / 2;
    layout.title = QRect(textLeft, top, textWidth, titleHeight);
    layout.subtitle = QRect(textLeft, top + titleHeight + textSpacing, textWidth, subtitleHeight);
    return layout;
}

int ItemRowDelegate::minimumWidth(const ItemListModel& rows) {
    // The widest of what the rows say now, each on two lines, and at least what a row that is
    // ready says.
    int statusWidth = twoLineWidth(QStringLiteral("Check this"));
    int buttonWidth = buttonSize(QStringLiteral("Choose\u2026")).width();
    for (int at = 0; at < rows.rowCount(); ++at) {
        const ItemRowPresenter::Status& status = rows.row(at).status;
        statusWidth = std::max(statusWidth, twoLineWidth(status.text));
        buttonWidth = std::max(buttonWidth, buttonSize(status.button).width());
    }
    return 2 * (inset + 8) + posterWidth + spacing + titleMinimum + spacing + dotSize + dotSpacing + statusWidth +
           spacing + buttonWidth;
}

QSize ItemRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(1, rowHeight); }

void ItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.rowCount()) return;
    const ItemRowData& row = rows_.row(index.row());
    const Layout at = layout(option.rect, row);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The inset list: the chosen row is a rounded band of the accent, the text keeping its colours.
    if (option.state & QStyle::State_Selected) {
        QColor band = Theme::color(Tone::accent, *painter);
        band.setAlphaF(option.state & QStyle::State_HasFocus ? 0.28 : 0.16);
        painter->setPen(Qt::NoPen);
        painter->setBrush(band);
        painter->drawRoundedRect(QRectF(option.rect.adjusted(inset, 1, -inset, -1)), 8, 8);
    }

    const qreal ratio = painter->device()->devicePixelRatioF();
    QPainterPath shape;
    shape.addRoundedRect(at.poster, posterRadius, posterRadius);
    std::optional<QImage> image;
    if (row.poster) {
        const QSize pixels(static_cast<int>(std::ceil(at.poster.width() * ratio)),
                           static_cast<int>(std::ceil(at.poster.height() * ratio)));
        const QWidget* view = option.widget ? option.widget : nullptr;
        image = ImageLoader::shared().image(*row.poster, pixels, view);
    }
    if (image)
        paintCovering(*painter, *image, at.poster, shape);
    else
        painter->fillPath(shape, Theme::color(Tone::quaternaryFill, *painter));

    const QFont title = titleFont();
    painter->setFont(title);
    painter->setPen(Theme::color(Tone::text, *painter));
    painter->drawText(at.title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(title).elidedText(row.title, Qt::ElideRight, at.title.width()));
    const QFont body = Theme::font(TextStyle::body);
    painter->setFont(body);
    painter->setPen(Theme::color(Tone::secondary, *painter));
    const QString& second = row.status.why.isEmpty() ? row.subtitle : row.status.why;
    painter->drawText(at.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(body).elidedText(second, Qt::ElideRight, at.subtitle.width()));

    const QColor colour = Theme::color(row.status.ready ? Tone::green : Tone::orange, *painter);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawEllipse(at.dot);
    painter->setFont(statusFont());
    painter->setPen(colour);
    painter->drawText(at.status, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, row.status.text);

    QStyleOptionButton button = buttonOption(row.status.button);
    button.rect = at.button;
    if (const auto* list = qobject_cast<const ItemList*>(option.widget); list && list->pressedButton() == index.row())
        button.state = (button.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    // The application's palette: the list's own is see-through, which the style would paint with.
    button.palette = QApplication::palette();
    painter->setFont(body);
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, nullptr);
    painter->restore();
}

// ---- ItemList

ItemList::ItemList(KeyHandler keys, QWidget* parent) : QListView(parent), keys_(std::move(keys)) {}

void ItemList::keyPressEvent(QKeyEvent* event) {
    // Return does what the current row's button does: the drawn buttons take no focus of their own.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && keys_ && keys_(event->key())) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        if (event->modifiers() == Qt::NoModifier && keys_ && keys_(event->key())) {
            event->accept();
            return;
        }
        // Without a selection the forward delete passes on to whoever wants it.
        if (event->key() == Qt::Key_Delete) {
            event->ignore();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

std::optional<int> ItemList::pressedButton() const {
    if (!pressed_.isValid() || !pressedInside_) return std::nullopt;
    return pressed_.row();
}

bool ItemList::onButton(const QModelIndex& index, const QPoint& at) const {
    const auto* rows = qobject_cast<const ItemListModel*>(model());
    if (!rows || !index.isValid() || index.row() >= rows->rowCount()) return false;
    return ItemRowDelegate::layout(visualRect(index), rows->row(index.row())).button.contains(at);
}

void ItemList::showPressed(bool inside) {
    if (inside == pressedInside_) return;
    pressedInside_ = inside;
    if (pressed_.isValid()) viewport()->update(visualRect(pressed_));
}

void ItemList::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (event->button() == Qt::LeftButton && onButton(index, at)) {
        pressed_ = index;
        showPressed(true);
    }
    QListView::mousePressEvent(event);
}

void ItemList::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_.isValid()) showPressed(onButton(pressed_, event->position().toPoint()));
    QListView::mouseMoveEvent(event);
}

void ItemList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_.isValid()) {
        showPressed(false);
        pressed_ = QPersistentModelIndex();
    }
    QListView::mouseReleaseEvent(event);
}

// ---- ReviewView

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
    list_->setItemDelegate(new ItemRowDelegate(*rows_, list_));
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
        if (syncing_) return;
        const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
        std::optional<std::string> id;
        if (!chosen.isEmpty()) id = rows_->row(chosen.front().row()).id;
        model_.setReviewID(id);
    });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) choose(index.row());
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid()) return;
        QMenu* menu = contextMenu(index.row(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    connect(&ImageLoader::shared(), &ImageLoader::ready, list_->viewport(), [this] { list_->viewport()->update(); });

    inspector_ = new InspectorView(model_, splitter_);
    inspector_->setMinimumWidth(inspectorMinimum);
    inspector_->setMaximumWidth(inspectorMaximum);
    inspector_->hide();
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);

    watch_.watch(model_,
                 {AppModelField::items, AppModelField::phase, AppModelField::reviewID, AppModelField::inspectorShown,
                  AppModelField::adding, AppModelField::confirmed, AppModelField::inPlaceTracks, AppModelField::plans});
    watch_.watch(model_.queue(), {WriteQueueField::active});
    watch_.watchSettings({"allowLibraryWrites", "outputSameFolder", "outputFolder"});
    rowChanges_ = model_.observe([this](AppModelField field) {
        if (field == AppModelField::items) rowsStale_ = true;
        if (field == AppModelField::confirmed) statusesStale_ = true;
        if (field == AppModelField::plans) plansStale_ = true;
        if (field == AppModelField::items || field == AppModelField::confirmed || field == AppModelField::inPlaceTracks)
            countsStale_ = true;
    });
    refresh();
}

ReviewView::~ReviewView() { watch_.stop(); }

QWidget* ReviewView::buildHeader() {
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
        settingsSeen_ = Settings::changeCount();
        locked_ = model_.lockedCount();
        needs_ = model_.needsCheckingCount();
        ready_ = model_.readyItemCount();
    }
    InPlace::setVisible(*lockedRow_, locked_ >= 1);

    // With the items as they were, only the rows whose files' confirmations changed are worked out again.
    if (rowsStale_ || statusesStale_ || plansStale_) {
        syncing_ = true;
        const auto confirmed = [this](size_t item, size_t file) { return model_.isConfirmedAt(item, file); };
        const auto& plans = model_.plans();
        ItemListModel::SkippedAt skipped;
        // Only a Matroska file has a plan; without any, no lookups are made.
        if (!plans.empty())
            skipped = [&](size_t item, size_t file) -> std::optional<std::string> {
                const auto plan = plans.find(FileKey(model_.items()[item].files[file].file.url));
                if (plan == plans.end()) return std::nullopt;
                return ItemRowPresenter::skipReason(plan->second);
            };
        const uint64_t seen = confirmationsSeen_;
        const auto changed = [&](size_t item) { return model_.confirmationChanges(item) > seen; };
        if (rowsStale_ || plansStale_ || !rows_->syncStatuses(model_.items(), changed, confirmed, skipped))
            rows_->sync(model_.items(), confirmed, skipped);
        confirmationsSeen_ = model_.confirmationChanges();
        rowsStale_ = statusesStale_ = plansStale_ = false;
        syncing_ = false;
    }
    syncSelection();

    InPlace::setText(*needsChecking_, ReviewPresenter::needsCheckingText(needs_));
    InPlace::setVisible(*needsChecking_, needs_ >= 1);
    add_->setTitle(ReviewPresenter::addTitle(ready_));
    InPlace::setEnabled(*add_,
                        ReviewPresenter::addEnabled(ready_, model_.queue().active(), model_.adding(), phase.kind));

    const int minimum = listMinimum();
    if (column_->minimumWidth() != minimum) {
        column_->setMinimumWidth(minimum);
        // The inspector is left out of the screen's minimum: without room it closes rather than hold
        // the window wide.
        splitter_->setMinimumWidth(minimum);
    }
    placeInspector();
}

int ReviewView::listMinimum() const {
    const int scrollBar = list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    const int rows = ItemRowDelegate::minimumWidth(*rows_) + 2 * list_->frameWidth() + scrollBar;
    return std::max(rows, actions_->minimumSizeHint().width());
}

bool ReviewView::inspectorFits(int width) const {
    return width >= listMinimum() + splitter_->handleWidth() + inspectorMinimum;
}

int ReviewView::inspectorWidth() const { return inspector_->isVisible() ? inspector_->width() : inspectorOpenWidth_; }

void ReviewView::setInspectorWidth(int width) {
    inspectorOpenWidth_ = std::clamp(width, int(inspectorMinimum), int(inspectorMaximum));
    inspectorSized_ = false;
    placeInspector();
}

void ReviewView::placeInspector() {
    const bool shown = model_.inspectorShown() && inspectorFits(splitter_->width());
    if (!shown && inspector_->isVisible() && splitter_->width() > 0) inspectorOpenWidth_ = inspector_->width();
    if (InPlace::setVisible(*inspector_, shown) && !shown) inspectorSized_ = false;
    if (shown && !inspectorSized_ && splitter_->width() > 0) {
        inspectorSized_ = true;
        const int total = splitter_->width() - splitter_->handleWidth();
        const int wanted = std::clamp(inspectorOpenWidth_, int(inspectorMinimum), total - listMinimum());
        splitter_->setSizes({total - wanted, wanted});
    }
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
    if (!model_.reviewID()) return key == Qt::Key_Backspace;
    deleteCommand();
    return true;
}

void ReviewView::deleteCommand() {
    // A copy: the removal clears the selection it came from.
    if (const std::optional<std::string> id = model_.reviewID()) model_.removeItem(*id);
}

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
