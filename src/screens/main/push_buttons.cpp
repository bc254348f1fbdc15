#include "screens/main/push_buttons.h"

#include <QEvent>

#include "screens/review/theme.h"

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
        case Role::destructive:
            for (auto group : {QPalette::Active, QPalette::Inactive})
                palette.setColor(group, QPalette::ButtonText, Theme::color(Tone::red, *this));
            break;
    }
    setPalette(palette);
    applying_ = false;
}

}  // namespace corvel
