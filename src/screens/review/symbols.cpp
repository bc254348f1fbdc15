/*
 * Turns SVG resources, looked up by symbol name, into tinted images, pixmaps and icons. An icon is
 * built from pixmaps, a pixmap from an image, and the image is where the drawing and recolouring
 * happen. The application's own icon is read from a fixed resource and keeps its colours.
 */
#include "screens/review/symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace corvel::Symbols {
namespace {

QString resourceOf(const QString& name) {
    // The catalogue of another maker has no sign of its own here: a neutral one stands for it.
    const QString file = name == QLatin1String("applelogo") ? QStringLiteral("catalogue") : name;
    return QStringLiteral(":/corvel/symbols/%1.svg").arg(file);
}

}  // namespace

bool has(const QString& name) { return QFile::exists(resourceOf(name)); }

QImage image(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio) {
    QSvgRenderer renderer(resourceOf(name));
    // A name without a valid SVG, or a width or height of zero or less, gives a null image.
    if (!renderer.isValid() || size.isEmpty()) return {};
    // Rounds up so that a fractional size loses no edge: 17 points at ratio 1.5 give 25.5, hence
    // 26 pixels.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    {
        // The painter works in raw pixels because the ratio is still 1 here; its scope ends it
        // before the image is changed and returned.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // Keeps the shape's coverage and replaces its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QPixmap pixmap(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio) {
    return QPixmap::fromImage(image(name, color, size, devicePixelRatio));
}

QIcon icon(const QString& name, const QColor& color, int size) {
    QIcon result;
    QColor faint = color;
    faint.setAlphaF(color.alphaF() * 0.3f);
    // Size 16 yields pixmaps of 16 and 32 pixels for both modes.
    for (qreal ratio : {1.0, 2.0}) {
        result.addPixmap(pixmap(name, color, QSize(size, size), ratio), QIcon::Normal);
        result.addPixmap(pixmap(name, faint, QSize(size, size), ratio), QIcon::Disabled);
    }
    return result;
}

QIcon appIcon() { return QIcon(QStringLiteral(":/corvel/corvel.svg")); }

QByteArray appIconSvg() {
    QFile file(QStringLiteral(":/corvel/corvel.svg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace corvel::Symbols
