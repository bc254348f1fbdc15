/*
 * Two controls painted by hand over QAbstractButton, which handles the mouse, the keyboard and the
 * checked state. A click on the switch ends in flipped(), and its picture changes once the owner
 * calls setChecked(). Both get a fixed size from sizeHint(), and their paint methods draw the
 * focus ring in the room added there, so margins and ring offsets have to change together.
 */
#include "screens/kit/form_controls.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

#include "screens/kit/theme.h"

namespace corvel {
namespace {

constexpr int switchWidth = 34;
constexpr int switchHeight = 20;

}  // namespace

ToggleSwitch::ToggleSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!accessibleName.isEmpty()) setAccessibleName(accessibleName);
}

// Round the track: the ring and a pixel between, so that the ring stands out from the window on
// both its sides whatever the track's colour.
QSize ToggleSwitch::sizeHint() const { return QSize(switchWidth + 6, switchHeight + 6); }

// QAbstractButton calls this on a click, and its own version would toggle a checkable button. Here
// isChecked() is still the old state, so a switch that is off announces true and stays off.
void ToggleSwitch::nextCheckState() { Q_EMIT flipped(!isChecked()); }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the hinted 40 by 26 the track starts at (3, 3), which leaves the ring its 3 pixels on
    // every side.
    const QRectF track((width() - switchWidth) / 2.0, (height() - switchHeight) / 2.0, switchWidth, switchHeight);
    const qreal radius = switchHeight / 2.0;
    QColor fill = isChecked() ? Theme::color(Tone::accent, *this) : Theme::color(Tone::tertiary, *this);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.4f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = switchHeight - 4;
    // The knob is 16 wide and keeps 2 pixels from the track's end: with the track from 3 to 37 it
    // starts at 5 when off and at 19 when on.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    // A faint shadow half a pixel lower; it has to come before the knob, which covers all but its
    // lower edge.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(QRectF(x, track.top() + 2.5, knob, knob));
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xe8, 0xe8, 0xe8));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (Theme::showsFocusMark(*this))
        Theme::paintFocusRing(painter, track.adjusted(-3, -3, 3, 3), radius + 3, Theme::color(Tone::accent, *this));
}

LinkButton::LinkButton(const QString& text, TextStyle style, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(Theme::font(style));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Repaints on enter and leave, which the underline in paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
}

namespace {

// Room round the words for the ring.
constexpr int linkMargin = 4;

}  // namespace

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 2 * linkMargin, metrics.height() + 2 * linkMargin);
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont shown = font();
    // Set on a copy: changing the widget's own font while painting would ask for another layout
    // and repaint.
    shown.setUnderline(underMouse());
    painter.setFont(shown);
    painter.setPen(Theme::color(Tone::accent, *this));
    painter.drawText(rect().adjusted(linkMargin, 0, -linkMargin, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (Theme::showsFocusMark(*this))
        Theme::paintFocusRing(painter, QRectF(rect()), 4, Theme::color(Tone::accent, *this));
}

}  // namespace corvel
