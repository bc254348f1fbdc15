// The look of every screen: Fusion with two palettes of Corvel's own, the semantic colours the
// screens name (secondary text, quaternary fill, green for ready, orange for what needs the user),
// the text styles in pixels, and the switch that turns every screen animation off.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QApplication;
class QPainter;
class QRectF;
class QWidget;

namespace corvel {

enum class Look { light, dark };

// One point of the layouts is one device-independent pixel.
enum class TextStyle { body, callout, caption, caption2, headline, title3, title };

enum class Tone {
    text,            // the window's text
    secondary,       // second lines, counts: text at 55 %
    tertiary,        // handles and faint marks: text at 30 %
    quaternaryFill,  // placeholders and pill backgrounds: text at 8 %
    separator,
    accent,          // focus and selection
    textBackground,  // behind editable text and lists
    green,           // ready, good
    orange,          // needs the user
    red,             // failed
};

namespace Theme {

// Fusion, the desktop's font family at the body size, and the light look. Call once, after the
// QApplication and after any font the caller sets as the application's.
void install(QApplication& app);

// Switches every window to the look at once, except windows given a look of their own.
void applyLook(Look look);
// Gives one window the palette of `look`; the application's look no longer reaches it.
void applyLook(QWidget& window, Look look);
// The application's look.
Look look();
// The look a widget draws in: that of the nearest window given a look of its own, else the
// application's.
Look lookOf(const QWidget& widget);

QPalette palette(Look look);
// In the application's look.
QColor color(Tone tone);
QColor color(Tone tone, Look look);
// In the widget's look, so that a window in the other look draws wholly in it.
QColor color(Tone tone, const QWidget& widget);
// In the look of the widget being painted, else the application's.
QColor color(Tone tone, const QPainter& painter);

QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
int pixelSize(TextStyle style);

// Off: every screen animation takes no time (tests, screenshots).
void setAnimations(bool on);
bool animations();

// The mark of the keyboard's focus on every control: a ring 2 points wide inside `rect`, in the look's
// accent (the palette's link colour), which stands out at 3:1 or more on the window, lists and fields.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour);
// Whether a control shows its mark: it has the focus and the keyboard brought it there. A click
// marks nothing, also on a control that had the mark.
bool showsFocusMark(const QWidget& widget);

// WCAG contrast ratio of two colours; a colour with alpha is first laid over `background`.
double contrast(const QColor& foreground, const QColor& background);

}  // namespace Theme
}  // namespace corvel
