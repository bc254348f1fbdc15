#include "screens/kit/symbols.h"

#include <QCache>
#include <QFile>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

namespace corvel::Symbols {
namespace {

QString resourceOf(const QString& name) {
    // The catalogue of another maker has no sign of its own here: a neutral one stands for it.
    const QString file = name == QLatin1String("applelogo") ? QStringLiteral("catalogue") : name;
    return QStringLiteral(":/corvel/symbols/%1.svg").arg(file);
}

QImage render(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio) {
    QSvgRenderer renderer(resourceOf(name));
    if (!renderer.isValid() || size.isEmpty()) return {};
    const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    {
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

}  // namespace

bool has(const QString& name) { return QFile::exists(resourceOf(name)); }

QImage image(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio) {
    // Lists draw the same few symbols in every row of every frame; reading and drawing the SVG each
    // time cost more than the rest of a row. Images are shared copies, so handing one out is cheap.
    static QMutex mutex;
    static QCache<QString, QImage> drawn(4 * 1024 * 1024);
    const QString key = QStringLiteral("%1|%2|%3x%4|%5")
                            .arg(name)
                            .arg(static_cast<quint64>(color.rgba64()), 16, 16)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio);
    {
        QMutexLocker lock(&mutex);
        if (const QImage* found = drawn.object(key)) return *found;
    }
    QImage result = render(name, color, size, devicePixelRatio);
    QMutexLocker lock(&mutex);
    drawn.insert(key, new QImage(result), std::max<qsizetype>(result.sizeInBytes(), 1));
    return result;
}

QPixmap pixmap(const QString& name, const QColor& color, QSize size, qreal devicePixelRatio) {
    return QPixmap::fromImage(image(name, color, size, devicePixelRatio));
}

QIcon icon(const QString& name, const QColor& color, int size) {
    QIcon result;
    QColor faint = color;
    faint.setAlphaF(color.alphaF() * 0.3f);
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
