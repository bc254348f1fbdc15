/*
 * Makes a compact push button and a segmented picker that paints itself. Painting and mouse hits
 * both take their geometry from segmentRect, so what is drawn and what can be clicked agree.
 * Clicks and arrow keys go through choose, which changes the selection and emits chosen;
 * setSelected changes the same selection silently.
 */
#include "screens/kit/small_controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "screens/kit/theme.h"

namespace corvel {

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(Theme::font(TextStyle::callout));
    // Fusion leaves a small title hardly any room at its sides.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(title) + 20);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

namespace {

// The segments lie this far inside the control's edge, where the ring goes: a pixel of the
// control's own fill between, so that the ring stands out from the chosen segment too.
constexpr int segmentInset = 3;

}  // namespace

SegmentedControl::SegmentedControl(QStringList labels, QWidget* parent) : QWidget(parent), labels_(std::move(labels)) {
    setFont(Theme::font(TextStyle::body));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Accepts -1 for no selection and ignores other indexes outside the labels. As nothing is emitted,
// a caller can set the value from a chosen handler without starting a loop.
void SegmentedControl::setSelected(int index) {
    if (index < -1 || index >= labels_.size() || index == selected_) return;
    selected_ = index;
    update();
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& label : labels_) widest = std::max(widest, metrics.horizontalAdvance(label));
    // Every segment gets the width of the widest label plus 24. Three labels, the widest 40, give
    // 3 × 64 + 6 = 198.
    return QSize(static_cast<int>(labels_.size()) * (widest + 24) + 2 * segmentInset, metrics.height() + 12);
}

QRect SegmentedControl::segmentRect(int index) const {
    if (labels_.isEmpty()) return {};
    const int inner = width() - 2 * segmentInset;
    // Each edge is computed from the whole inner width, so rounding never adds up to a gap: 100
    // across three segments puts the edges at 0, 33, 66 and 100, and a segment's right edge is the
    // next one's left.
    const int left = segmentInset + inner * index / static_cast<int>(labels_.size());
    const int right = segmentInset + inner * (index + 1) / static_cast<int>(labels_.size());
    return QRect(left, segmentInset, right - left, height() - 2 * segmentInset);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(Tone::quaternaryFill, *this));
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
    const bool dark = Theme::lookOf(*this) == Look::dark;
    for (int i = 0; i < labels_.size(); ++i) {
        const QRect segment = segmentRect(i);
        if (i == selected_) {
            painter.setPen(QPen(Theme::color(Tone::separator, *this), 0.5));
            painter.setBrush(dark ? QColor(0x63, 0x63, 0x66) : QColor(Qt::white));
            painter.drawRoundedRect(QRectF(segment).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        } else if (i != selected_ - 1 && i + 1 < labels_.size()) {
            // Lines next to the chosen segment are left out. With segment 1 of four chosen, only
            // segment 2 draws one: 0 is its neighbour and 3 is the last.
            painter.setPen(QPen(Theme::color(Tone::separator, *this), 1));
            painter.drawLine(QPointF(segment.right() + 0.5, segment.top() + 4),
                             QPointF(segment.right() + 0.5, segment.bottom() - 4));
        }
        painter.setPen(isEnabled() ? Theme::color(Tone::text, *this) : Theme::color(Tone::tertiary, *this));
        painter.drawText(segment, Qt::AlignCenter, labels_[i]);
    }
    if (Theme::showsFocusMark(*this))
        Theme::paintFocusRing(painter, QRectF(rect()), 7, Theme::color(Tone::accent, *this));
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    // Segments do not overlap, so at most one matches; a press on the inset around them chooses
    // nothing.
    for (int i = 0; i < labels_.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) choose(i);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left)
        choose(selected_ - 1);
    else if (event->key() == Qt::Key_Right)
        choose(selected_ + 1);
    else
        QWidget::keyPressEvent(event);
}

void SegmentedControl::choose(int index) {
    // This check also stops the arrow keys at both ends. From -1, Right chooses segment 0 and Left
    // does nothing.
    if (index < 0 || index >= labels_.size() || index == selected_) return;
    selected_ = index;
    update();
    // Emitted after selected_ has changed, so a handler that reads selected() gets the new index.
    Q_EMIT chosen(index);
}

}  // namespace corvel
