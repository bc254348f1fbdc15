/*
 * Takes each colour from a tone and the widget's own look. The symbol and the badge look it up
 * while painting, so a repaint is enough to bring them up to date. The label is painted by QLabel
 * from its palette, so it writes the colour there and writes it again whenever a palette change
 * arrives.
 */
#include "screens/kit/tone_views.h"

#include <QEvent>
#include <QPainter>

#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"

namespace corvel {

ToneLabel::ToneLabel(const QString& text, Tone tone, TextStyle style, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
    setFont(Theme::font(style));
    applyTone();
}

void ToneLabel::setTone(Tone tone) {
    if (tone == tone_) return;
    tone_ = tone;
    applyTone();
}

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new look replaces the application's palette; the tone is laid over it again.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && !applying_)
        applyTone();
}

bool ToneLabel::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::ApplicationPaletteChange && !applying_) applyTone();
    return handled;
}

// setPalette sends a PaletteChange back into changeEvent before it returns; applying_ is up
// meanwhile, so the label does not call itself without end. Starting from the present palette
// keeps the other roles.
void ToneLabel::applyTone() {
    applying_ = true;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Theme::color(tone_, *this));
    palette.setColor(QPalette::Text, Theme::color(tone_, *this));
    setPalette(palette);
    applying_ = false;
}

SymbolView::SymbolView(QString name, Tone tone, int size, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), tone_(tone) {
    setFixedSize(size, size);
}

void SymbolView::setSymbol(const QString& name, Tone tone) {
    if (name == name_ && tone == tone_) return;
    name_ = name;
    tone_ = tone;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(QRectF(rect()), Symbols::image(name_, Theme::color(tone_, *this), size(), devicePixelRatioF()));
}

Badge::Badge(QString text, bool good, QWidget* parent) : QWidget(parent), text_(std::move(text)), good_(good) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(Theme::font(TextStyle::caption, QFont::Medium));
    setAttribute(Qt::WA_TranslucentBackground);
}

// The 16 and 4 are twice the insets of 8 and 2 that paintEvent takes off again, so change them
// together. Words 40 wide and 14 high make a badge of 56 by 18 whose ends are rounded by 9.
QSize Badge::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text_) + 16, metrics.height() + 4);
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = this->rect();
    const qreal round = rect.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(Tone::quaternaryFill, *this));
    painter.drawRoundedRect(rect, round, round);
    painter.setPen(Theme::color(good_ ? Tone::green : Tone::orange, *this));
    painter.drawText(rect.adjusted(8, 2, -8, -2), Qt::AlignCenter, text_);
}

}  // namespace corvel
