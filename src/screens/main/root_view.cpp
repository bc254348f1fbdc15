/*
 * Builds the main window's content: a sidebar of tabs beside a column with the header, the toast's
 * strip and a stack of screens. What is shown comes from the model: a change reaches the watch,
 * which runs refresh(), and that rewrites the selection, texts, current screen, toast, alert and
 * match picker. Clicks and dropped files change the model and come back the same way. Since
 * refresh() runs for many unrelated changes, its steps compare before they write. The toast's room
 * depends on the current screen's least height, so that is settled before the message is set.
 */
#include "screens/main/root_view.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <vector>

#include "screens/kit/app_windows.h"
#include "screens/kit/desktop.h"
#include "screens/kit/page_states.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/drop_view.h"
#include "screens/main/match_picker_view.h"
#include "screens/main/queue_view.h"
#include "screens/main/review_toolbar.h"
#include "screens/main/review_view.h"
#include "screens/main/root_texts.h"
#include "screens/main/symbol_button.h"

namespace corvel {

namespace {

using Tab = AppModel::Tab;
using Path = std::filesystem::path;

constexpr int sidebarMinimum = 180;
constexpr int sidebarIdeal = 200;
constexpr int sidebarMaximum = 250;
// The body takes both measures as its minimum; the screens take the width, and their height is
// settled in refresh().
const QSize screenMinimum{520, 440};

struct TabLook {
    Tab tab;
    const char* symbol;
};
// The sidebar's rows, in the order they are shown.
constexpr TabLook tabLooks[] = {{Tab::review, "rectangle.stack"}, {Tab::queue, "list.bullet"}, {Tab::history, "clock"}};

// The local files a drag carries, in its order.
std::vector<Path> localFiles(const QMimeData* data) {
    std::vector<Path> files;
    if (!data || !data->hasUrls()) return files;
    // Links that give no local path are left out, so a mixed drag yields just its files, and a
    // drag of web links yields none.
    for (const QUrl& url : data->urls())
        if (auto file = localFilePath(url)) files.push_back(std::move(*file));
    return files;
}

// Lets refresh() show a screen's own toolbar under the tab that screen belongs to.
Tab tabOf(RootView::Screen screen) {
    switch (screen) {
        case RootView::Screen::review:
            return Tab::review;
        case RootView::Screen::queue:
            return Tab::queue;
        case RootView::Screen::history:
            return Tab::history;
    }
    return Tab::review;
}

// Holds a screen's place in the stack until setScreen() puts a real one there.
QWidget* placeholder(const QString& name) {
    auto* widget = new Placard("tray", name, "This screen is not available yet.");
    return widget;
}

}  // namespace

// ---- Toast

namespace {

// Around the capsule: above it, and below it with room for its shadow.
constexpr int toastAbove = 8;
// With one line of 16, the capsule is 16 + 2 * 8 = 32 high and the whole strip 8 + 32 + 10 = 50.
constexpr int toastBelow = 10;
constexpr int toastSides = 16;
constexpr int toastPadding = 14;
constexpr int toastPaddingVertical = 8;

}  // namespace

Toast::Toast(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    setObjectName("toast");
    // Clicks pass through the toast to what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(Theme::font(TextStyle::callout, QFont::Medium));
    // As wide as the column, never widening it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Starts closed; fit() gives the strip its height as it opens.
    setFixedHeight(0);
    animation_->setDuration(500);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // One number from 0 to 1 drives both the height and the opacity, so the strip opens and fades
    // in together.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        fit();
        update();
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        // The animation finishes after opening as well, and the toast must stay then.
        if (shown_ <= 0) hide();
    });
    hide();
}

void Toast::setMessage(const std::optional<QString>& text, const std::optional<List>& list) {
    // refresh() passes the message on each run, so an unchanged one has to stop here or it would
    // be fitted and painted again for nothing.
    if (text == wanted_ && list == wantedList_) return;
    wanted_ = text;
    wantedList_ = list;
    // When the message goes, text_ and list_ keep the old one, because it is still drawn while the
    // strip closes.
    if (text) {
        text_ = *text;
        list_ = list;
        QWidget::show();
        animateTo(1);
    } else {
        animateTo(0);
    }
    // The animation can't be relied on for this: with animations off, or with a new text in a
    // strip already open, no value change comes to set the height.
    fit();
    update();
}

// Starts from wherever the strip stands: a message that arrives while the last one is at 0.4 on
// its way out opens from 0.4 rather than jumping to 0.
void Toast::animateTo(double shown) {
    animation_->stop();
    if (!Theme::animations() || shown == shown_) {
        shown_ = shown;
        if (shown_ <= 0) hide();
        return;
    }
    animation_->setStartValue(shown_);
    animation_->setEndValue(shown);
    animation_->start();
}

// The room is asked for at each measuring instead of being stored, since the window's height and
// the current screen both change it. Without this function, the text isn't cut.
void Toast::setRoom(std::function<int()> room) {
    room_ = std::move(room);
    fit();
}

// Wraps the text to the toast's width and cuts it to the room in three grades: all lines if they
// fit, else the list shortened with a count of the rest, else a plain cut. Measuring and painting
// both call it, so the capsule fits the lines drawn in it.
QStringList Toast::lines() const {
    const QFontMetrics metrics(font());
    // At least 1, for a column narrower than the margins.
    const int width = std::max(1, this->width() - 2 * toastSides - 2 * toastPadding);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Each line of the text, wrapped to the width.
    std::vector<QStringList> wrapped;
    // Kept apart by paragraph because the list's first and count are places among the text's
    // paragraphs, not among the wrapped lines.
    for (const QString& paragraph : text_.split(QChar('\n'))) {
        QStringList lines;
        QTextLayout layout(paragraph, font());
        layout.setTextOption(wrap);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Setting the width is what breaks the line, so it has to come before the start and
            // length are read.
            line.setLineWidth(width);
            lines.push_back(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        if (paragraph.isEmpty()) lines.push_back({});
        wrapped.push_back(std::move(lines));
    }
    QStringList lines;
    for (const QStringList& paragraph : wrapped) lines << paragraph;
    // As many lines as the room holds, at least one.
    const int most =
        room_ ? std::max(1, (room_() - toastAbove - toastBelow - 2 * toastPaddingVertical) / metrics.lineSpacing())
              : static_cast<int>(lines.size());
    // A room of 100 with lines of 16 holds (100 - 8 - 10 - 16) / 16 = 4 lines.
    if (lines.size() <= most) return lines;
    // The list's first things whole, then how many more there are, and every other line whole.
    if (list_ && list_->count > 0 && list_->first + list_->count <= wrapped.size()) {
        const size_t first = list_->first;
        const size_t end = first + list_->count;
        // Starts at 1 for the line that says how many more there are.
        qsizetype others = 1;
        for (size_t at = 0; at < wrapped.size(); ++at)
            if (at < first || at >= end) others += wrapped[at].size();
        if (others <= most) {
            // With a heading, six entries of one line each and room for 5, others is 2 and room is
            // 3: three entries are shown, then "…and 3 more." The count can't come out as 0, for
            // if all entries fitted beside that line, the whole text would have been returned
            // above.
            qsizetype room = most - others;
            size_t shown = first;
            while (shown < end && wrapped[shown].size() <= room) room -= wrapped[shown++].size();
            QStringList fitted;
            for (size_t at = 0; at < shown; ++at) fitted << wrapped[at];
            fitted << metrics.elidedText(QStringLiteral("\u2026and %1 more.").arg(end - shown), Qt::ElideRight, width);
            for (size_t at = end; at < wrapped.size(); ++at) fitted << wrapped[at];
            return fitted;
        }
    }
    // Else the last line shown says that more was cut.
    lines.resize(most);
    // The mark is added before the line is fitted, so it shows even where the line itself was
    // short enough.
    lines.back() = metrics.elidedText(lines.back() + QChar(0x2026), Qt::ElideRight, width);
    return lines;
}

// As wide as the widest line but no wider than the column allows, so a short message gets a small
// capsule.
QSize Toast::capsuleSize() const {
    const QFontMetrics metrics(font());
    const QStringList lines = this->lines();
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    const int room = std::max(1, width() - 2 * toastSides - 2 * toastPadding);
    return QSize(std::min(widest, room) + 2 * toastPadding,
                 static_cast<int>(lines.size()) * metrics.lineSpacing() + 2 * toastPaddingVertical);
}

int Toast::fullHeight() const { return toastAbove + capsuleSize().height() + toastBelow; }

// With a full height of 50 and the strip at 25, top is 25 - 50 + 8 = -17, so the capsule's upper
// part is still cut off.
QRectF Toast::capsule() const {
    const QSize size = capsuleSize();
    // It comes down from the strip's top edge as the strip opens.
    const int top = height() - fullHeight() + toastAbove;
    return QRectF((width() - size.width()) / 2.0, top, size.width(), size.height());
}

void Toast::fit() {
    const int wanted = static_cast<int>(std::lround(fullHeight() * shown_));
    // A new fixed height brings a resize, and resizeEvent() calls back here. The test ends that
    // circle once the height is right.
    if (height() != wanted || minimumHeight() != wanted) setFixedHeight(wanted);
}

void Toast::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A narrower column wraps the text onto more lines.
    fit();
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(shown_);
    const QRectF capsule = this->capsule();
    const qreal radius = std::min(capsule.height() / 2, 16.0);
    // A soft shadow 2 points down: a few widening capsules at falling strength.
    painter.setPen(Qt::NoPen);
    // The alphas are 84 / 5 = 16, then 21, 28 and 42 as the shapes get smaller. They lie over each
    // other, so the shadow is darkest next to the capsule.
    for (int spread = 4; spread >= 1; --spread) {
        painter.setBrush(QColor(0, 0, 0, 84 / (spread + 1)));
        painter.drawRoundedRect(
            capsule.translated(0, 2).adjusted(-spread / 2.0, -spread / 2.0, spread / 2.0, spread / 2.0),
            radius + spread / 2.0, radius + spread / 2.0);
    }
    QColor material = Theme::color(Tone::textBackground, *this);
    material.setAlphaF(0.96);
    painter.setBrush(material);
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(Theme::color(Tone::text, *this));
    const QFontMetrics metrics(font());
    QRectF line = capsule.adjusted(toastPadding, toastPaddingVertical, -toastPadding, -toastPaddingVertical);
    line.setHeight(metrics.lineSpacing());
    // The pen moves down by the same line spacing that capsuleSize() counted with, so the last
    // line ends at the lower padding.
    for (const QString& text : lines()) {
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, text);
        line.translate(0, metrics.lineSpacing());
    }
}

// ---- DropHighlight

DropHighlight::DropHighlight(QWidget* parent) : QWidget(parent) {
    setObjectName("dropHighlight");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void DropHighlight::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::color(Tone::accent, *this), 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Stroked inside the edge: the line's middle runs half its width in.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
}

// ---- SeparatorLine

SeparatorLine::SeparatorLine(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

void SeparatorLine::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::color(Tone::separator, *this)); }

// ---- Sidebar

SoftSelectionList::SoftSelectionList(int inset, QWidget* parent) : QListWidget(parent), inset_(inset) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    restyle();
}

// Selects the first row whose user data equals the key. An invalid key, or one that no row has,
// clears the selection.
void SoftSelectionList::showChoice(const QVariant& key) {
    QListWidgetItem* chosen = nullptr;
    for (int i = 0; i < count() && key.isValid() && !chosen; ++i)
        if (item(i)->data(Qt::UserRole) == key) chosen = item(i);
    if (chosen) {
        // A row already selected is not scrolled to again, so repeated calls leave the user's
        // scrolling alone.
        if (!chosen->isSelected()) {
            setCurrentItem(chosen);
            scrollToItem(chosen);
        }
    } else if (!selectedItems().isEmpty()) {
        clearSelection();
    }
}

void SoftSelectionList::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    // The band's colour is written into the style sheet as a fixed value, so a new palette needs a
    // new sheet. Setting the sheet can bring a palette change of its own, and restyling_ keeps
    // that from starting over.
    if (event->type() == QEvent::PaletteChange && !restyling_) restyle();
}

void SoftSelectionList::focusInEvent(QFocusEvent* event) {
    focus_.focusIn(event->reason());
    QListWidget::focusInEvent(event);
}

void SoftSelectionList::keyPressEvent(QKeyEvent* event) {
    // A plain key brings up the ring around the current row. Tab and Backtab are left out because
    // they move the focus on, and keys with a modifier because they may be shortcuts.
    if (!focus_.shows(*this) && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab &&
        event->modifiers() == Qt::NoModifier) {
        focus_.keyUsed();
        viewport()->update();
    }
    // With nothing chosen, the first arrow chooses the row the keyboard is on (the first, after Tab)
    // rather than passing over it.
    const bool arrow = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
    if (arrow && event->modifiers() == Qt::NoModifier && selectedItems().isEmpty() && count() > 0) {
        QListWidgetItem* at = currentItem();
        // No row has the keyboard yet: Down begins at the first row and Up at the last.
        if (!at) at = item(event->key() == Qt::Key_Down ? 0 : count() - 1);
        setCurrentItem(at);
        at->setSelected(true);
        scrollToItem(at);
        return;
    }
    QListWidget::keyPressEvent(event);
}

void SoftSelectionList::mousePressEvent(QMouseEvent* event) {
    // Asked before pointerUsed(), which can change the answer; the repaint then takes away a ring
    // that was showing.
    if (focus_.shows(*this)) viewport()->update();
    focus_.pointerUsed();
    QListWidget::mousePressEvent(event);
}

void SoftSelectionList::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    // Under the rows' own widgets, which are see-through.
    paintCurrentRowRing(*this, focus_, inset_, 6);
}

// The text's colour at 12 percent, so the band darkens a light background and lightens a dark one.
QColor softSelectionBand(const QWidget& widget) {
    QColor band = Theme::color(Tone::text, widget);
    band.setAlphaF(0.12);
    return band;
}

void SoftSelectionList::restyle() {
    restyling_ = true;
    const QColor band = softSelectionBand(*this);
    // HexArgb writes the alpha into the colour's name; without it the band would be solid.
    setStyleSheet(QString("QListWidget { background: transparent; border: none; outline: none; }"
                          "QListWidget::item { border-radius: 6px; margin: 0px %1px; }"
                          "QListWidget::item:selected { background: %2; }")
                      .arg(inset_)
                      .arg(band.name(QColor::HexArgb)));
    restyling_ = false;
}

Sidebar::Sidebar(QWidget* parent) : SoftSelectionList(8, parent) {
    setObjectName("sidebar");
    setSpacing(1);
}

void Sidebar::mousePressEvent(QMouseEvent* event) {
    // A press below the rows would clear the selection, and the window must have a tab, so it ends
    // here.
    if (!indexAt(event->position().toPoint()).isValid()) return;
    SoftSelectionList::mousePressEvent(event);
}

// ---- RootView

RootView::RootView(AppModel& model, Services services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)), watch_(this, [this] { refresh(); }) {
    setObjectName("rootView");
    setAcceptDrops(true);
    // Defaults are filled in just where the caller gave none. They hold the model by reference, so
    // the model has to outlive this view.
    if (!services_.makeMatchPicker)
        services_.makeMatchPicker = [&model](const Path& file, QWidget* parent) -> QDialog* {
            return new MatchPickerView(model, file, PickerServices::real(model.runtime()), parent);
        };
    // Has to be set before buildDetail(), which hands services_.add to the toolbar and the drop
    // screen.
    if (!services_.add) services_.add = [&model](const std::vector<Path>& files) { model.add(files); };

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter_ = splitter;
    splitter->setObjectName("split");
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildSidebar());
    splitter->addWidget(buildDetail());
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({sidebarIdeal, 760});
    layout->addWidget(splitter);

    // Left out of the layout and made after the splitter, so it lies over it; placeOverlays()
    // gives it its size.
    highlight_ = new DropHighlight(this);

    watch_.watch(model_.reviewList(), {ReviewListField::items, ReviewListField::phase, ReviewListField::confirmed});
    // A file that will be skipped is not counted ready.
    watch_.watch(model_.fileWork(), {FileWorkField::plans});
    watch_.watch(model_.screen(),
                 {ScreenStateField::tab, ScreenStateField::toast, ScreenStateField::askClearHistory,
                  ScreenStateField::matchPickerURL, ScreenStateField::historyFilter, ScreenStateField::historyQuery});
    watch_.watchAll(model_.queue());
    watch_.watchAll(model_.history());
    // Just drops the index. historyIndex() builds a new one when it is next wanted, so a run of
    // changes costs one rebuild.
    historyChanges_ = model_.history().observe([this](HistoryStoreField) { historyIndex_.reset(); });
    // Every change opens Settings, so each one is taken as it comes rather than once per turn.
    settingsTick_ = model_.openSettingsTick();
    // Whichever screen asked for the file manager, the toast says it could not be had.
    Desktop::setOnNoFileManager([this](const QString& sentence) { model_.say(sentence.toStdString()); });
    settingsChanges_ = model_.screen().observe([this](ScreenStateField field) {
        if (field != ScreenStateField::openSettingsTick || model_.openSettingsTick() == settingsTick_) return;
        settingsTick_ = model_.openSettingsTick();
        services_.windows.showSettings();
    });
    refresh();
}

RootView::~RootView() {
    // The handler holds this view and is kept by Desktop, outside the view, so it must be taken
    // back before the view goes.
    Desktop::setOnNoFileManager(nullptr);
    watch_.stop();
    // The sheet was made with window() as its parent and so isn't sure to go with this view. It is
    // disconnected first, so that its end does not run the finished handler.
    if (sheet_) {
        sheet_->disconnect(this);
        delete sheet_.data();
    }
    alert_.close();
}

QWidget* RootView::buildSidebar() {
    auto* column = new QWidget;
    column->setObjectName("sidebarColumn");
    column->setMinimumWidth(sidebarMinimum);
    column->setMaximumWidth(sidebarMaximum);
    column->setAutoFillBackground(true);
    column->setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    sidebar_ = new Sidebar(column);
    for (const TabLook& look : tabLooks) {
        auto* item = new QListWidgetItem(sidebar_);
        item->setData(Qt::UserRole, static_cast<int>(look.tab));
        auto* row = new QWidget;
        row->setObjectName(RootTexts::title(look.tab).toLower() + "Row");
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 5, 10, 5);
        rowLayout->setSpacing(6);
        auto* symbol = new SymbolView(look.symbol, Tone::accent, 16, row);
        symbol->setFixedSize(16, 16);
        rowLayout->addWidget(symbol);
        rowLayout->addWidget(new QLabel(RootTexts::title(look.tab), row));
        rowLayout->addStretch();
        auto* badge = new ToneLabel({}, Tone::secondary, TextStyle::body, row);
        badge->setObjectName(RootTexts::title(look.tab).toLower() + "Badge");
        rowLayout->addWidget(badge);
        // Kept by tab, so that refresh() can set the texts without searching the rows.
        badges_[look.tab] = badge;
        // The row is as wide as the list; only its height comes from its content.
        item->setSizeHint(QSize(1, row->sizeHint().height()));
        sidebar_->setItemWidget(item, row);
    }
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = sidebar_->selectedItems();
        // An empty selection is ignored: one tab always stays selected.
        if (selected.isEmpty()) {
            // The row is not selected again right here, in the middle of the list's own change;
            // the scheduled refresh() selects the model's tab.
            watch_.schedule();
            return;
        }
        const auto tab = static_cast<Tab>(selected.front()->data(Qt::UserRole).toInt());
        // refresh() selects rows too and so sets off this handler. The test ends the circle,
        // because the model then has that tab already.
        if (tab != model_.tab()) model_.setTab(tab);
    });
    layout->addWidget(sidebar_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 10, 12, 10);
    auto* settings = new SymbolButton("gearshape", "Settings", "Settings", column);
    settings->setObjectName("settings");
    connect(settings, &QToolButton::clicked, this, [this] { services_.windows.showSettings(); });
    bottom->addWidget(settings);
    bottom->addStretch();
    layout->addLayout(bottom);
    return column;
}

QWidget* RootView::buildDetail() {
    auto* column = new QWidget;
    column->setObjectName("detailColumn");
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(column);
    header->setObjectName("header");
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 8, 12, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    title_ = new QLabel(header);
    title_->setObjectName("title");
    title_->setFont(Theme::font(TextStyle::headline));
    texts->addWidget(title_);
    subtitle_ = new ToneLabel({}, Tone::secondary, TextStyle::callout, header);
    subtitle_->setObjectName("subtitle");
    texts->addWidget(subtitle_);
    headerLayout->addLayout(texts);
    headerLayout->addStretch();
    toolbar_ = new ReviewToolbar(model_, services_.add, header);
    headerLayout->addWidget(toolbar_);
    header->setMinimumHeight(52);
    layout->addWidget(header);
    layout->addWidget(new SeparatorLine(column));
    // The toast's strip and the screen share the room under the header: the strip takes what the
    // screen can spare, so that every control of the screen stays in the window.
    auto* body = new QWidget(column);
    body->setObjectName("body");
    // Set on the body, not on each part in it, so the strip opens within this room instead of
    // pushing the window taller.
    body->setMinimumSize(screenMinimum);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    toast_ = new Toast(body);
    bodyLayout->addWidget(toast_);
    layout->addWidget(body, 1);

    screens_ = new QStackedWidget(body);
    screens_->setObjectName("screens");
    // In the stack but not in screenWidgets_, since it stands in for the Review screen under the
    // same tab.
    dropView_ = new DropView(model_, services_.add, screens_);
    screens_->addWidget(dropView_);
    for (auto [screen, name] :
         {std::pair{Screen::review, "Review"}, {Screen::queue, "Queue"}, {Screen::history, "History"}}) {
        // Queue and Review get their real screens here, History a placeholder.
        QWidget* widget = screen == Screen::queue    ? new QueueView(model_)
                          : screen == Screen::review ? static_cast<QWidget*>(new ReviewView(model_))
                                                     : placeholder(name);
        widget->setMinimumWidth(screenMinimum.width());
        screens_->addWidget(widget);
        screenWidgets_[screen] = widget;
    }
    dropView_->setMinimumWidth(screenMinimum.width());
    bodyLayout->addWidget(screens_, 1);
    // What the body has beyond the current screen's minimum: a body of 500 with a screen that
    // needs 440 leaves the toast 60.
    toast_->setRoom([body, screens = screens_] { return body->height() - screens->minimumHeight(); });
    return column;
}

// Puts a screen in the place of the one there, with an optional toolbar of its own in the header.
void RootView::setScreen(Screen screen, QWidget* widget, QWidget* toolbar) {
    QWidget* old = screenWidgets_[screen];
    // A screen that asks for more than the common least width keeps its own.
    widget->setMinimumWidth(std::max(widget->minimumWidth(), screenMinimum.width()));
    const int index = screens_->indexOf(old);
    screens_->insertWidget(index, widget);
    screens_->removeWidget(old);
    // Taking a widget out of the stack does not delete it. Deleting it later lets any call still
    // running in it return first.
    old->deleteLater();
    screenWidgets_[screen] = widget;
    screenToolbars_[screen] = toolbar;
    if (toolbar) {
        // The header has no member of its own; it is reached as the Review toolbar's parent.
        toolbar_->parentWidget()->layout()->addWidget(toolbar);
        keepReadingOrder(*toolbar);
    }
    refresh();
}

void RootView::keepReadingOrder(QWidget& toolbar) {
    // Moved into the header, the toolbar's controls came last in the window's Tab order; they go
    // back above the screens, after the header's other controls, as they are read.
    const auto isStop = [&toolbar](QWidget* widget) {
        return (widget->focusPolicy() & Qt::TabFocus) && !toolbar.isAncestorOf(widget);
    };
    QWidget* anchor = nullptr;
    // Goes along the Tab order up to the first widget inside the screens. The last stop passed on
    // the way, not counting the new toolbar's own, is where the toolbar gets hooked in; there may
    // be none.
    for (QWidget* widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
        if (screens_->isAncestorOf(widget)) break;
        if (isStop(widget)) anchor = widget;
    }
    // Collected before any is moved, because setTabOrder() relinks the very chain this loop walks.
    std::vector<QWidget*> stops;
    for (QWidget* widget = toolbar.nextInFocusChain(); toolbar.isAncestorOf(widget);
         widget = widget->nextInFocusChain())
        if (widget->focusPolicy() & Qt::TabFocus) stops.push_back(widget);
    // Each stop goes after the one before, which keeps their own order: stops A and B after anchor
    // X give X, A, B.
    for (QWidget* stop : stops) {
        if (anchor) QWidget::setTabOrder(anchor, stop);
        anchor = stop;
    }
}

// Built at the first call after a change and then shared. A caller that holds on to an index can
// go on reading it after the history changes, as dropping it here releases this view's share
// alone.
std::shared_ptr<const HistoryRows::Index> RootView::historyIndex() {
    if (!historyIndex_) historyIndex_ = std::make_shared<const HistoryRows::Index>(model_.history().entries());
    return historyIndex_;
}

void RootView::refreshNow() { refresh(); }

// Brings all parts of the window in line with the model. It can be called at any time and as often
// as wanted, and the order matters towards the end: the current screen, then its least height,
// then the toast that lives on what is left.
void RootView::refresh() {
    const Tab tab = model_.tab();
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* item = sidebar_->item(row);
        const bool current = static_cast<Tab>(item->data(Qt::UserRole).toInt()) == tab;
        if (item->isSelected() != current) item->setSelected(current);
    }
    for (auto& [which, badge] : badges_) InPlace::setText(*badge, RootTexts::badge(model_, which).value_or(QString()));

    const QString title = RootTexts::title(tab);
    InPlace::setText(*title_, title);
    // The task bar shows the window's title, so it names the application too.
    const QString windowTitle = RootTexts::windowTitle(tab);
    if (window()->windowTitle() != windowTitle) window()->setWindowTitle(windowTitle);
    // Counting needs the history's index, so it is done just while the History tab is shown, and
    // the index isn't built for the other tabs.
    const size_t historyRows =
        tab == Tab::history ? historyIndex()->count(model_.historyFilter(), model_.historyQuery()) : 0;
    const QString subtitle = RootTexts::subtitle(model_, historyRows);
    InPlace::setText(*subtitle_, subtitle);
    InPlace::setVisible(*subtitle_, !subtitle.isEmpty());
    InPlace::setVisible(*toolbar_, tab == Tab::review);
    for (auto& [which, bar] : screenToolbars_)
        if (bar) InPlace::setVisible(*bar, tabOf(which) == tab);

    QWidget* screen = nullptr;
    switch (tab) {
        case Tab::review:
            // Two screens share the Review tab; which one shows is asked again at each refresh.
            screen = FileIntake::showsDropScreen(model_) ? dropView_ : screenWidgets_[Screen::review];
            break;
        case Tab::queue:
            screen = screenWidgets_[Screen::queue];
            break;
        case Tab::history:
            screen = screenWidgets_[Screen::history];
            break;
    }
    if (screens_->currentWidget() != screen) screens_->setCurrentWidget(screen);
    // Only the screen shown holds room under the toast: the others may need more than it.
    const int screenHeight = std::max(1, screen->minimumSizeHint().expandedTo(screen->minimumSize()).height());
    if (screens_->minimumHeight() != screenHeight) {
        screens_->setMinimumHeight(screenHeight);
        // The toast's room is the body's height less the minimum just set, so it has to be
        // measured again.
        toast_->refit();
    }

    const auto& message = model_.toast();
    toast_->setMessage(message ? std::optional(QString::fromStdString(*message)) : std::nullopt, model_.toastList());
    refreshAlert();
    refreshSheet();
}

void RootView::refreshAlert() {
    if (model_.askClearHistory() && !alert_.isOpen()) {
        // The answer comes later, perhaps after this view is gone, so the callback holds a guarded
        // pointer and looks at it before touching a member.
        alert_ = Alerts::shared().ask(
            window(), "Clear all history?",
            "This removes every entry from History. It can't be undone. Your movie and TV files aren't affected.",
            {"Cancel", "Clear History"}, [this, alive = QPointer<RootView>(this)](std::optional<int> button) {
                if (!alive) return;
                // The answer is the button's place in the list: 0 is Cancel and 1 is Clear
                // History. No value, as with Cancel, clears nothing.
                if (button == 1) model_.history().clear();
                // Taken back after any answer, or the next refresh would ask again.
                if (model_.askClearHistory()) model_.setAskClearHistory(false);
            });
    } else if (!model_.askClearHistory() && alert_.isOpen()) {
        alert_.close();
    }
}

// Makes the open match picker agree with the file the model names: it leaves a right one alone,
// closes one for another file, and opens one where it is missing.
void RootView::refreshSheet() {
    const auto& file = model_.matchPickerURL();
    if (sheet_ && file == sheetFile_) return;
    if (sheet_) {
        // Replaced or closed by the model: this sheet's closing must not clear the model's file.
        QDialog* old = sheet_;
        old->disconnect(this);
        sheet_.clear();
        old->close();
        old->deleteLater();
    }
    sheetFile_ = file;
    if (!file) return;
    QDialog* sheet = services_.makeMatchPicker(*file, window());
    sheet->setWindowModality(Qt::WindowModal);
    // Deletion is left to this view, which calls deleteLater() both when the sheet finishes and
    // when it is replaced.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ != sheet) return;
        // Both are cleared before the model is told, because that change leads back to
        // refreshSheet(), which must then find no sheet and no file and do nothing.
        sheet_.clear();
        sheetFile_.reset();
        sheet->deleteLater();
        if (model_.matchPickerURL()) model_.setMatchPickerURL(std::nullopt);
    });
    // Stored before the sheet opens, so that the finished handler and a refresh during opening
    // already know it.
    sheet_ = sheet;
    sheet->open();
}

void RootView::setDropTargeted(bool targeted) {
    if (dropTargeted_ == targeted) return;
    dropTargeted_ = targeted;
    highlight_->setVisible(targeted);
    if (targeted) {
        placeOverlays();
        highlight_->raise();
    }
}

void RootView::placeOverlays() { highlight_->setGeometry(rect().adjusted(4, 4, -4, -4)); }

// A drag without local files is turned down on entry, so no highlight appears for it.
void RootView::dragEnterEvent(QDragEnterEvent* event) {
    if (localFiles(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

void RootView::dragMoveEvent(QDragMoveEvent* event) {
    // The flag remembers the decision made on entry, which spares reading the drag's files at each
    // move.
    if (dropTargeted_) event->acceptProposedAction();
}

void RootView::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void RootView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be taken down here.
    setDropTargeted(false);
    event->acceptProposedAction();
    const std::vector<Path> files = localFiles(event->mimeData());
    if (files.empty()) return;
    if (services_.add) services_.add(files);
    // Added files belong to Review, so a drop made on another tab goes there. A drop without files
    // has returned above and leaves the tab as it was.
    if (model_.tab() != Tab::review) model_.setTab(Tab::review);
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
    // A lower window leaves the strip less room.
    toast_->refit();
}

// The highlight gets its place on showing too, in case the view already has its size and no resize
// follows.
void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeOverlays();
}

}  // namespace corvel
