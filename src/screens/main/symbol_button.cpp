/*
 * Shows a symbol as an 18 by 18 icon in the theme's text colour. The colour is fixed when the icon
 * is made, so a palette change makes it anew.
 */
#include "screens/main/symbol_button.h"

#include <QEvent>

#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"

namespace corvel {

SymbolButton::SymbolButton(QString symbol, const QString& title, const QString& help, QWidget* parent)
    : QToolButton(parent), symbol_(std::move(symbol)) {
    // ToolButtonIconOnly keeps this text from being drawn beside the icon.
    setText(title);
    setAccessibleName(title);
    setToolTip(help);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setIconSize({18, 18});
    updateIcon();
}

void SymbolButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateIcon();
}

void SymbolButton::updateIcon() { setIcon(Symbols::icon(symbol_, Theme::color(Tone::text, *this), 18)); }

}  // namespace corvel
