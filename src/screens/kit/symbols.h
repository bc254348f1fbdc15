// The symbols the screens name ("chevron.right", "film", …), each a single-colour SVG of Corvel's
// own in the program's resources, drawn in the colour the caller asks for. No icon theme is used:
// desktops differ in what they have, and an offscreen run has none.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace corvel::Symbols {

bool has(const QString& name);
// The symbol at `size` (device-independent pixels) for a screen of `devicePixelRatio`, with every
// drawn part in `color` and the holes transparent. An empty image for a name that is not known.
QImage image(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio = 1.0);
QPixmap pixmap(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio = 1.0);
// For buttons: drawn in `color`, and at 30 % of it when disabled.
QIcon icon(const QString& name, const QColor& color, int size = 16);

// The application's own icon.
QIcon appIcon();
// Its SVG, for the entry to install for the desktop.
QByteArray appIconSvg();

}  // namespace corvel::Symbols
