#include "screens/main/history_view.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "foundation/atomic_file.h"
#include "foundation/run_control.h"
#include "screens/main/row_list.h"
#include "screens/main/symbol_button.h"
#include "screens/review/desktop.h"
#include "screens/review/image_loader.h"
#include "screens/review/look_follow.h"
#include "screens/review/small_views.h"
#include "screens/review/symbols.h"
#include "screens/review/theme.h"

namespace corvel {

namespace {

using Kind = HistoryListModel::Kind;
using Path = std::filesystem::path;

// The list's geometry in points: rows sit on a card per day, inset from the list's sides.
constexpr int cardInset = 16;
constexpr int cardRadius = 8;
constexpr int rowPadding = 12;
constexpr int posterWidth = 30;
constexpr int posterHeight = 44;
constexpr int posterRadius = 5;
constexpr int rowHeight = posterHeight + 2 * 6;
constexpr int dayHeight = 34;
constexpr int clearHeight = 48;
constexpr int itemSpacing = 12;
constexpr int timeWidth = 66;
constexpr int chevronSize = 11;
constexpr int detailsIndent = posterWidth + itemSpacing;
constexpr int turnMilliseconds = 200;

// A font of the desktop's family at a size in points that need not be whole.
QFont fontOf(qreal points, QFont::Weight weight = QFont::Normal) {
    QFont font = Theme::font(TextStyle::body, weight);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
    if (std::abs(points - std::round(points)) > 0.01) font.setPointSizeF(points * 72.0 / 96.0);
    return font;
}

Tone toneOf(const HistoryRow& row) {
    if (row.done) return Tone::green;
    return row.failed ? Tone::red : Tone::secondary;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The card behind a day's rows, with rounded corners at its first and last line only.
void paintCard(QPainter& painter, const QRect& lineRect, bool first, bool last) {
    const QRectF card = QRectF(lineRect).adjusted(cardInset, 0, -cardInset, 0);
    const qreal top = first ? card.top() : card.top() - 2 * cardRadius;
    const qreal bottom = last ? card.bottom() + 1 : card.bottom() + 1 + 2 * cardRadius;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card.left(), top, card.width(), bottom - top), cardRadius, cardRadius);
    painter.save();
    painter.setClipRect(lineRect);
    painter.fillPath(shape, Theme::color(Tone::textBackground, painter));
    painter.restore();
}

// "film" on the quaternary fill: the poster of a row without a picture.
void paintFilmTile(QPainter& painter, const QRectF& rect, qreal ratio) {
    QPainterPath shape;
    shape.addRoundedRect(rect, posterRadius, posterRadius);
    painter.fillPath(shape, Theme::color(Tone::quaternaryFill, painter));
    const QRectF mark(rect.center().x() - 6, rect.center().y() - 6, 12, 12);
    painter.drawImage(mark, Symbols::image("film", Theme::color(Tone::secondary, painter), QSize(12, 12), ratio));
}

}  // namespace

// ---- The list's lines

int HistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= size()) return {};
    const Line& line = lines_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            if (line.kind == Kind::day) return line.label;
            if (line.kind == Kind::clear) return QString("Clear History…");
            return line.row ? qs(line.row->title) : QString();
        case kindRole:
            return static_cast<int>(line.kind);
        case idRole:
            return line.row ? qs(line.row->id()) : QString();
        default:
            return {};
    }
}

void HistoryListModel::setLines(std::vector<Line> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

void HistoryListModel::insertDetails(int rowLine) {
    Line& row = lines_[static_cast<size_t>(rowLine)];
    const Line details{Kind::details, row.row, {}, false, row.last};
    row.last = false;
    beginInsertRows({}, rowLine + 1, rowLine + 1);
    lines_.insert(lines_.begin() + rowLine + 1, details);
    endInsertRows();
    if (details.last) Q_EMIT dataChanged(index(rowLine), index(rowLine));
}

void HistoryListModel::removeDetails(int detailsLine) {
    const bool last = lines_[static_cast<size_t>(detailsLine)].last;
    beginRemoveRows({}, detailsLine, detailsLine);
    lines_.erase(lines_.begin() + detailsLine);
    endRemoveRows();
    if (last) {
        lines_[static_cast<size_t>(detailsLine - 1)].last = true;
        Q_EMIT dataChanged(index(detailsLine - 1), index(detailsLine - 1));
    }
}

// ---- Painting the lines

namespace {

class HistoryDelegate : public QStyledItemDelegate {
public:
    HistoryDelegate(HistoryView& view, HistoryListModel& lines)
        : QStyledItemDelegate(&view), view_(view), lines_(lines) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const auto& line = lines_.line(index.row());
        switch (line.kind) {
            case Kind::day:
                return QSize(1, dayHeight + (index.row() == 0 ? 0 : 8));
            case Kind::row:
                return QSize(1, rowHeight);
            case Kind::clear:
                return QSize(1, clearHeight);
            case Kind::details:
                break;
        }
        QWidget* details = view_.list()->indexWidget(index);
        if (!details) return QSize(1, 1);
        const int width = view_.list()->viewport()->width();
        const int height = details->hasHeightForWidth() ? details->heightForWidth(width) : details->sizeHint().height();
        return QSize(1, std::max(1, height));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& line = lines_.line(index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        switch (line.kind) {
            case Kind::day:
                paintDay(*painter, option.rect, line);
                break;
            case Kind::row:
                paintCard(*painter, option.rect, line.first, line.last);
                paintRow(*painter, option.rect, line);
                break;
            case Kind::details:
                paintCard(*painter, option.rect, false, line.last);
                break;
            case Kind::clear:
                break;
        }
        painter->restore();
    }

private:
    void paintDay(QPainter& painter, const QRect& rect, const HistoryListModel::Line& line) const {
        painter.setFont(Theme::font(TextStyle::callout, QFont::DemiBold));
        painter.setPen(Theme::color(Tone::secondary, painter));
        const QRect text = rect.adjusted(cardInset + rowPadding, 0, -cardInset, -6);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignBottom, line.label);
    }

    void paintRow(QPainter& painter, const QRect& rect, const HistoryListModel::Line& line) const {
        const HistoryRow& row = *line.row;
        const QRect content = rect.adjusted(cardInset + rowPadding, 0, -cardInset - rowPadding, 0);
        if (!line.first) {
            const int from = content.left() + detailsIndent;
            painter.fillRect(QRect(from, rect.top(), rect.right() - cardInset - from + 1, 1),
                             Theme::color(Tone::separator, painter));
        }
        const qreal ratio = painter.device()->devicePixelRatioF();
        const QRectF poster(content.left(), rect.top() + (rect.height() - posterHeight) / 2.0, posterWidth,
                            posterHeight);
        paintPoster(painter, poster, row, ratio);

        // From the right: the chevron, the time, the status.
        const int middle = rect.top() + rect.height() / 2;
        const QRectF chevron(content.right() - chevronSize, middle - chevronSize / 2.0, chevronSize, chevronSize);
        painter.save();
        painter.translate(chevron.center());
        painter.rotate(view_.chevronAngle(row.id()));
        painter.drawImage(QRectF(-chevronSize / 2.0, -chevronSize / 2.0, chevronSize, chevronSize),
                          Symbols::image("chevron.right", Theme::color(Tone::tertiary, painter),
                                         QSize(chevronSize, chevronSize), ratio));
        painter.restore();

        const QFont callout = Theme::font(TextStyle::callout);
        painter.setFont(callout);
        const QRect time(static_cast<int>(chevron.left()) - itemSpacing - timeWidth, rect.top(), timeWidth,
                         rect.height());
        painter.setPen(Theme::color(Tone::secondary, painter));
        painter.drawText(time, Qt::AlignRight | Qt::AlignVCenter, view_.timeText(row));

        const QColor colour = Theme::color(toneOf(row), painter);
        const QString status = qs(row.status);
        const int statusWidth = QFontMetrics(callout).horizontalAdvance(status);
        const int statusLeft = time.left() - itemSpacing - statusWidth - 6 - 8;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(statusLeft, middle - 4, 8, 8));
        painter.setPen(colour);
        painter.drawText(QRect(statusLeft + 8 + 6, rect.top(), statusWidth + 1, rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, status);

        // The title with its subtitle over the summary line, in what is left.
        const int textLeft = static_cast<int>(poster.right()) + itemSpacing;
        const int textWidth = std::max(0, statusLeft - 8 - textLeft);
        const QFont titleFont = fontOf(13.5, QFont::DemiBold);
        const QFont subFont = Theme::font(TextStyle::caption);
        const QFont lineFont = fontOf(12.5);
        const QFontMetrics titleMetrics(titleFont), subMetrics(subFont), lineMetrics(lineFont);
        const int firstHeight = std::max(titleMetrics.height(), subMetrics.height());
        const int top = rect.top() + (rect.height() - firstHeight - 3 - lineMetrics.height()) / 2;

        const QString title = titleMetrics.elidedText(qs(row.title), Qt::ElideRight, textWidth);
        painter.setFont(titleFont);
        painter.setPen(Theme::color(Tone::text, painter));
        painter.drawText(QRect(textLeft, top, textWidth, firstHeight), Qt::AlignLeft | Qt::AlignVCenter, title);
        const int subLeft = textLeft + titleMetrics.horizontalAdvance(title) + 8;
        if (!row.sub.empty() && subLeft < textLeft + textWidth) {
            const int subWidth = textLeft + textWidth - subLeft;
            painter.setFont(subFont);
            painter.setPen(Theme::color(Tone::secondary, painter));
            painter.drawText(QRect(subLeft, top, subWidth, firstHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             subMetrics.elidedText(qs(row.sub), Qt::ElideRight, subWidth));
        }
        painter.setFont(lineFont);
        painter.setPen(Theme::color(row.failed ? Tone::red : Tone::secondary, painter));
        painter.drawText(QRect(textLeft, top + firstHeight + 3, textWidth, lineMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         lineMetrics.elidedText(qs(row.line), Qt::ElideRight, textWidth));
    }

    void paintPoster(QPainter& painter, const QRectF& rect, const HistoryRow& row, qreal ratio) const {
        const auto& source = view_.posterSource(row.entries.front().posterPath);
        const QSize pixels(static_cast<int>(std::ceil(rect.width() * ratio)),
                           static_cast<int>(std::ceil(rect.height() * ratio)));
        for (const auto& address : {source.local, source.remote}) {
            if (!address) continue;
            if (auto image = ImageLoader::shared().image(*address, pixels, view_.list()->viewport())) {
                QPainterPath shape;
                shape.addRoundedRect(rect, posterRadius, posterRadius);
                paintCovering(painter, *image, rect, shape);
                return;
            }
        }
        paintFilmTile(painter, rect, ratio);
    }

    HistoryView& view_;
    HistoryListModel& lines_;
};

}  // namespace

// ---- The screen

HistoryView::HistoryView(AppModel& model, Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      environment_(services_.environment ? *services_.environment : HistoryRows::Environment::current()),
      shortTime_(environment_),
      watch_(this, [this] { refresh(); }) {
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
    list_->setUniformItemSizes(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    setUpDrawnRowList(*list_);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet("QListView#historyList { background: transparent; }");
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto& line = lines_->line(index.row());
        if (line.kind == Kind::row) toggle(line.row->id());
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid()) return;
        if (QMenu* menu = contextMenu(index.row(), this)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(list_->viewport()->mapToGlobal(at));
        }
    });
    connect(&ImageLoader::shared(), &ImageLoader::ready, list_->viewport(), [this] { list_->viewport()->update(); });
    list_->viewport()->installEventFilter(this);
    pages_->addWidget(list_);
    layout->addWidget(pages_);

    chevron_ = new QVariantAnimation(this);
    chevron_->setDuration(turnMilliseconds);
    chevron_->setEasingCurve(QEasingCurve::OutCubic);
    connect(chevron_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        turn_ = value.toDouble();
        list_->viewport()->update();
    });
    connect(chevron_, &QVariantAnimation::finished, this, [this] { turning_.clear(); });

    watch_.watch(model_, {AppModelField::historyFilter, AppModelField::historyQuery, AppModelField::historyOpen,
                          AppModelField::forceEmptyHistory});
    watch_.watchAll(model_.history());
    historyChanges_ = model_.history().observe([this](HistoryStoreField) {
        ownIndex_.reset();
        // A poster saved since may now be there.
        posters_.clear();
    });
    refresh();
}

HistoryView::~HistoryView() {
    watch_.stop();
    alert_.close();
    // The header strip holds the toolbar; it goes with the screen.
    delete toolbar_.data();
}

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
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setHistoryQuery(text.toStdString()); });
    layout->addWidget(search_);
    return bar;
}

const HistoryRows::Index& HistoryView::ownIndex() {
    if (!ownIndex_) ownIndex_ = std::make_shared<const HistoryRows::Index>(model_.history().entries(), environment_);
    return *ownIndex_;
}

void HistoryView::refreshNow() { refresh(); }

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
    std::shared_ptr<const HistoryRows::Index> index;
    if (services_.index) {
        index = services_.index();
    } else {
        ownIndex();
        index = ownIndex_;
    }
    if (index != shown_ || model_.historyFilter() != shownFilter_ || model_.historyQuery() != shownQuery_)
        rebuild(std::move(index));
    else if (model_.historyOpen() != shownOpen_)
        followOpenRows();
    QWidget* page = lines_->size() == 0 ? nothingHere_ : list_;
    if (pages_->currentWidget() != page) pages_->setCurrentWidget(page);
}

void HistoryView::rebuild(std::shared_ptr<const HistoryRows::Index> index) {
    shownFilter_ = model_.historyFilter();
    shownQuery_ = model_.historyQuery();
    shownOpen_ = model_.historyOpen();
    std::vector<HistoryListModel::Line> lines;
    const std::string* day = nullptr;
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
    const int scrolled = list_->verticalScrollBar()->value();
    lines_->setLines(std::move(lines));
    // The rows shown point into this index: it stays until the next rebuild.
    shown_ = std::move(index);
    placeLineWidgets();
    list_->verticalScrollBar()->setValue(scrolled);
}

void HistoryView::followOpenRows() {
    // Only the lines of the rows that opened or closed change: the rest of a long list, and the
    // details of rows that stay open, are kept as they are.
    const std::set<std::string>& open = model_.historyOpen();
    for (int at = lines_->size() - 1; at >= 0; --at) {
        const auto& line = lines_->line(at);
        if (line.kind == Kind::details && !open.count(line.row->id())) lines_->removeDetails(at);
    }
    for (const std::string& id : open) {
        if (shownOpen_.count(id)) continue;
        const int at = lineOf(id);
        if (at < 0) continue;
        lines_->insertDetails(at);
        list_->setIndexWidget(lines_->index(at + 1), makeDetails(*lines_->line(at + 1).row));
    }
    shownOpen_ = open;
}

void HistoryView::placeLineWidgets() {
    for (int at = 0; at < lines_->size(); ++at) {
        const auto& line = lines_->line(at);
        if (line.kind == Kind::details) list_->setIndexWidget(lines_->index(at), makeDetails(*line.row));
        if (line.kind == Kind::clear) list_->setIndexWidget(lines_->index(at), makeClearLine());
    }
    list_->doItemsLayout();
}

QWidget* HistoryView::makeDetails(const HistoryRow& shown) {
    // The details look at the disk (saved originals), so they are worded only for an open row.
    const HistoryRow row = HistoryRows::row(shown.entries, environment_);
    auto* box = new QWidget;
    box->setObjectName("details");
    box->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(0);
    const int left = cardInset + rowPadding + detailsIndent;
    layout->setContentsMargins(left, 0, cardInset + 14, 0);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(0, 0, 0, row.failed ? 8 : 12);
    const QFont font = fontOf(12);
    int at = 0;
    for (const auto& [label, value] : row.details) {
        auto* name = new ToneLabel(qs(label), Tone::secondary, TextStyle::body, box);
        name->setFont(font);
        name->setFixedWidth(130);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* text = new QLabel(qs(value), box);
        text->setObjectName("detailValue");
        text->setFont(font);
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        grid->addWidget(name, at, 0, Qt::AlignTop);
        grid->addWidget(text, at, 1);
        ++at;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    if (row.failed) {
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 0, 0, 12);
        buttons->setSpacing(8);
        // Named as the advice above it names it ("press Retry").
        auto* again = new QPushButton("Retry", box);
        again->setObjectName("tryAgain");
        Theme::followLook(*again, [again] {
            QPalette prominent = again->palette();
            const QPalette look = Theme::palette(Theme::lookOf(*again));
            prominent.setColor(QPalette::Button, look.color(QPalette::Highlight));
            prominent.setColor(QPalette::ButtonText, look.color(QPalette::HighlightedText));
            again->setPalette(prominent);
        });
        auto* show = new QPushButton("Show in Files", box);
        show->setObjectName("showInFiles");
        for (QPushButton* button : {again, show}) {
            button->setFont(Theme::font(TextStyle::callout));
            buttons->addWidget(button);
        }
        buttons->addStretch();
        const std::vector<HistoryEntry> entries = row.entries;
        connect(again, &QPushButton::clicked, this, [this, row] { tryAgain(row); });
        connect(show, &QPushButton::clicked, this, [this, entries] { reveal(entries); });
        layout->addLayout(buttons);
    }
    return box;
}

QWidget* HistoryView::makeClearLine() {
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* clear = new QPushButton("Clear History…", box);
    clear->setObjectName("clearHistory");
    clear->setFlat(true);
    clear->setFont(Theme::font(TextStyle::callout));
    Theme::followLook(*clear, [clear] {
        QPalette palette = clear->palette();
        palette.setColor(QPalette::ButtonText, Theme::color(Tone::secondary, *clear));
        clear->setPalette(palette);
    });
    clear->setCursor(Qt::PointingHandCursor);
    connect(clear, &QPushButton::clicked, this, [this] { model_.setAskClearHistory(true); });
    layout->addWidget(clear, 0, Qt::AlignCenter);
    return box;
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

void HistoryView::relayoutDetails() {
    for (int at = 0; at < lines_->size(); ++at)
        if (lines_->line(at).kind == Kind::details) Q_EMIT list_->itemDelegate()->sizeHintChanged(lines_->index(at));
}

int HistoryView::lineOf(const std::string& id) const {
    for (int at = 0; at < lines_->size(); ++at) {
        const auto& line = lines_->line(at);
        if (line.kind == Kind::row && line.row->id() == id) return at;
    }
    return -1;
}

qreal HistoryView::chevronAngle(const std::string& id) const {
    if (id == turning_) return turn_;
    return model_.historyOpen().count(id) ? 90 : 0;
}

const HistoryTexts::PosterSource& HistoryView::posterSource(const std::optional<std::string>& posterPath) {
    static const HistoryTexts::PosterSource none;
    if (!posterPath) return none;
    auto found = posters_.find(*posterPath);
    if (found == posters_.end()) found = posters_.emplace(*posterPath, HistoryTexts::posterSource(posterPath)).first;
    return found->second;
}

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

void HistoryView::tryAgain(const HistoryRow& row) {
    for (const HistoryEntry& entry : row.entries) services_.add({Path(entry.path)});
    model_.setTab(AppModel::Tab::review);
}

void HistoryView::reveal(const std::vector<HistoryEntry>& entries) {
    const HistoryTexts::Reveal plan = HistoryTexts::reveal(entries);
    if (!plan.files.empty()) {
        Desktop::shared().revealFiles(plan.files);
    } else if (plan.folder) {
        Desktop::shared().openFolder(*plan.folder);
    }
}

QMenu* HistoryView::contextMenu(int at, QWidget* parent) {
    if (at < 0 || at >= lines_->size()) return nullptr;
    const auto& line = lines_->line(at);
    if (line.kind != Kind::row && line.kind != Kind::details) return nullptr;
    // Worked out as the menu opens: a restore point may have come or gone since the row was drawn.
    std::vector<HistoryEntry> entries = HistoryTexts::restorable(*line.row, environment_);
    if (entries.empty()) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName("historyMenu");
    QAction* restore = menu->addAction("Restore Original Details…");
    restore->setObjectName("restoreOriginal");
    // A restore asked for during a run would be dropped without a word.
    restore->setEnabled(!model_.queue().active());
    connect(restore, &QAction::triggered, this, [this, entries = std::move(entries)] { offerRestore(entries); });
    return menu;
}

void HistoryView::offerRestore(std::vector<HistoryEntry> entries) {
    if (entries.empty()) return;
    alert_.close();
    const size_t count = entries.size();
    confirm_ = std::move(entries);
    alert_ = Alerts::shared().ask(window(), HistoryTexts::restoreTitle(), HistoryTexts::restoreMessage(count),
                                  {"Cancel", HistoryTexts::restoreButton(count)},
                                  [this, alive = QPointer<HistoryView>(this)](std::optional<int> button) {
                                      if (!alive) return;
                                      std::optional<std::vector<HistoryEntry>> confirmed;
                                      confirmed.swap(confirm_);
                                      if (button == 1 && confirmed) restore(*confirmed);
                                  });
}

void HistoryView::restore(const std::vector<HistoryEntry>& entries) {
    const size_t jobsBefore = model_.queue().jobs().size();
    model_.restoreBatch(entries);
    // The model leaves a notice when nothing could be queued; no other screen would say it.
    const bool queuedNothing = model_.queue().jobs().size() == jobsBefore && !model_.queue().active();
    if (queuedNothing && model_.notice()) model_.say(*model_.notice());
}

}  // namespace corvel
