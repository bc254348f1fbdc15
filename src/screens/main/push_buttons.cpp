#include "screens/main/push_buttons.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "screens/kit/theme.h"

namespace corvel {

PushButton::PushButton(const QString& title, Role role, bool large, QWidget* parent)
    : QPushButton(title, parent), role_(role), large_(large) {
    setFont(Theme::font(TextStyle::body));
    if (large_) setMinimumHeight(30);
    setMinimumWidth(large_ ? 84 : 0);
    applyRole();
}

void PushButton::setTitle(const QString& title) {
    if (text() != title) setText(title);
}

void PushButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // A new look replaces the application's palette; the role's colours are laid over it again.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && !applying_)
        applyRole();
}

bool PushButton::event(QEvent* event) {
    const bool handled = QPushButton::event(event);
    if (event->type() == QEvent::ApplicationPaletteChange && !applying_) applyRole();
    return handled;
}

void PushButton::paintEvent(QPaintEvent* event) {
    if (role_ != Role::prominent || !isEnabled()) return QPushButton::paintEvent(event);
    // Drawn here: the style lightens and greys a button's colour, which left white text on a pale
    // blue. The fill is the look's selection colour itself, on which the look's text reads.
    const QPalette look = Theme::palette(Theme::lookOf(*this));
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    QColor fill = look.color(QPalette::Active, QPalette::Highlight);
    if (isDown() || isChecked()) fill = fill.darker(115);
    const QColor text = look.color(QPalette::Active, QPalette::HighlightedText);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 4, 4);
    // The ring every control shows, in the text's colour and inside the fill, with the fill on both
    // its sides: the accent would not show on the fill, nor the text's colour on a light window.
    if (Theme::showsFocusMark(*this)) Theme::paintFocusRing(painter, shape.adjusted(2, 2, -2, -2), 2, text);
    option.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    option.palette.setColor(QPalette::ButtonText, text);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

void PushButton::applyRole() {
    applying_ = true;
    QPalette palette = QPalette();
    switch (role_) {
        case Role::standard:
            break;
        case Role::prominent: {
            // The selection colour, on which white text reads in both looks.
            const QPalette look = Theme::palette(Theme::lookOf(*this));
            for (auto group : {QPalette::Active, QPalette::Inactive}) {
                palette.setColor(group, QPalette::Button, look.color(QPalette::Active, QPalette::Highlight));
                palette.setColor(group, QPalette::ButtonText, look.color(QPalette::Active, QPalette::HighlightedText));
            }
            break;
        }
        case Role::destructive: {
            // The look's red reads on the window; on a dark look's lighter button face, drawn from
            // the button colour up to the light one, it is lightened until it reads there too, with
            // a margin for the thin strokes of a small title.
            const Look look = Theme::lookOf(*this);
            const QColor face = Theme::palette(look).color(QPalette::Active, QPalette::Light);
            QColor red = Theme::color(Tone::red, look);
            while (Theme::contrast(red, face) < 5 && red.lightness() < 240) red = red.lighter(104);
            for (auto group : {QPalette::Active, QPalette::Inactive})
                palette.setColor(group, QPalette::ButtonText, red);
            break;
        }
    }
    setPalette(palette);
    applying_ = false;
}

}  // namespace corvel
