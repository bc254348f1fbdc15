/*
 * Draws pictures that arrive later than the view that shows them. A view owns a PictureFeed, and
 * on each paint asks it for the picture at the view's present size; without one it paints a fill
 * or placeholder instead. When the loader announces the feed's address, the feed repaints the
 * view, and that paint asks again. Pictures and placeholder layers alike go through paintCovering,
 * which scales them to cover the view and cuts them at its shape.
 */
#include "screens/kit/pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "screens/kit/image_loader.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
#include "sources/image_ref.h"

namespace corvel {

namespace {

// Rounds up, so a fractional ratio does not leave the picture a pixel short: 101 points at ratio
// 1.5 make 151.5, hence 152 pixels.
QSize devicePixels(const QWidget& widget) {
    const qreal ratio = widget.devicePixelRatioF();
    return QSize(static_cast<int>(std::ceil(widget.width() * ratio)),
                 static_cast<int>(std::ceil(widget.height() * ratio)));
}

}  // namespace

// Gives nothing both for a missing path and for one ImageRef makes no address of. A feed without
// an address connects to no loader, so its view keeps the placeholder.
std::optional<QString> pictureAddress(const std::optional<std::string>& path, std::string_view size) {
    if (!path) return std::nullopt;
    const auto url = ImageRef::url(*path, size);
    if (!url) return std::nullopt;
    return QString::fromStdString(*url);
}

void paintCovering(QPainter& painter, const QImage& image, const QRectF& rect, const QPainterPath& shape) {
    const qreal ratio = image.devicePixelRatio();
    const QSizeF size(image.width() / ratio, image.height() / ratio);
    // The larger of the two scales covers the rectangle in both directions. A 200 × 100 picture in
    // a 100 × 100 rectangle has 0.5 and 1, so it is drawn at 1 and, being centred, starts at x =
    // 50 - 100 = -50.
    const qreal scale = std::max(rect.width() / size.width(), rect.height() / size.height());
    const QPointF origin(rect.center().x() - size.width() * scale / 2, rect.center().y() - size.height() * scale / 2);
    QBrush brush(image);
    // The scale was worked out for the size in points, while the brush is laid out in image
    // pixels, hence the division by the ratio.
    brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()).scale(scale / ratio, scale / ratio));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillPath(shape, brush);
}

PictureFeed::PictureFeed(QWidget& view, std::optional<QString> url) : view_(view), url_(std::move(url)) {
    setLoader(ImageLoader::shared());
}

void PictureFeed::setLoader(ImageLoader& loader) {
    // Without this a view given another loader would still be repainted by the former one. Before
    // the first connection it does nothing.
    QObject::disconnect(ready_);
    loader_ = &loader;
    if (url_)
        ready_ = QObject::connect(&loader, &ImageLoader::ready, &view_,
                                  [view = &view_, source = *url_](const QString& ready) {
                                      // The signal carries the address of whichever picture is
                                      // ready, so others are passed over. The view is the
                                      // connection's context, which ends the connection when the
                                      // view is destroyed.
                                      if (ready == source) view->update();
                                  });
    view_.update();
}

std::optional<QImage> PictureFeed::image() const {
    // The loader is held by a QPointer, which turns null if the loader is destroyed first; the
    // view then falls back to its placeholder.
    if (!url_ || !loader_ || view_.size().isEmpty()) return std::nullopt;
    return loader_->image(*url_, devicePixels(view_), &view_);
}

namespace Placeholders {

Placeholder quaternaryFill() {
    return [](QPainter& painter, const QRectF& rect) {
        painter.fillRect(rect, Theme::color(Tone::quaternaryFill, painter));
    };
}

Placeholder symbol(const QString& name) {
    return [name](QPainter& painter, const QRectF& rect) {
        painter.fillRect(rect, Theme::color(Tone::quaternaryFill, painter));
        const qreal side = std::min(rect.width(), rect.height()) * 0.4;
        // The symbol takes 40% of the shorter side, so below 10 points only the fill is drawn.
        if (side < 4) return;
        const QRectF mark(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
        painter.drawImage(mark, Symbols::image(name, Theme::color(Tone::tertiary, painter), mark.size().toSize(),
                                               painter.device()->devicePixelRatioF()));
    };
}

}  // namespace Placeholders

Thumb::Thumb(std::optional<QString> url, qreal width, qreal height, qreal radius, Placeholder placeholder,
             QWidget* parent)
    : QWidget(parent), feed_(*this, std::move(url)), radius_(radius), placeholder_(std::move(placeholder)) {
    full_ = QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
    setFixedSize(full_);
    setAttribute(Qt::WA_TranslucentBackground);
}

void Thumb::setShrinkable() {
    shrinkable_ = true;
    setMinimumSize(0, 0);
    setMaximumSize(full_);
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// A shrinkable picture must keep asking for its full size; with its present size as the hint it
// could not grow back after being narrowed.
QSize Thumb::sizeHint() const { return shrinkable_ ? full_ : size(); }

int Thumb::heightForWidth(int width) const {
    if (!shrinkable_ || full_.width() <= 0) return -1;
    // A full size of 100 × 150 gives 90 for width 60, and 150 for width 200, since the width is
    // capped at the full one.
    return static_cast<int>(std::ceil(double(std::min(width, full_.width())) * full_.height() / full_.width()));
}

void Thumb::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = this->rect();
    QPainterPath shape;
    shape.addRoundedRect(rect, radius_, radius_);
    if (const auto image = feed_.image()) {
        paintCovering(painter, *image, rect, shape);
        return;
    }
    painter.setClipPath(shape);
    if (placeholder_) {
        // The placeholder's own fill keeps the smooth corner; its drawing is clipped to them.
        QPainter::RenderHints hints = painter.renderHints();
        painter.setClipping(false);
        QImage layer(devicePixels(*this), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(devicePixelRatioF());
        layer.fill(Qt::transparent);
        {
            // The inner block ends this painter before the layer is read as a brush below.
            QPainter inner(&layer);
            inner.setRenderHints(hints);
            placeholder_(inner, rect);
        }
        paintCovering(painter, layer, rect, shape);
    }
}

Poster::Poster(std::optional<std::string> path, qreal width, qreal height, QWidget* parent)
    : Thumb(pictureAddress(path, "w342"), width, height, 8, Placeholders::quaternaryFill(), parent) {}

RemoteImage::RemoteImage(std::optional<std::string> path, std::string size, QWidget* parent)
    : QWidget(parent), feed_(*this, pictureAddress(path, size)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TranslucentBackground);
}

void RemoteImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF rect = this->rect();
    QPainterPath shape;
    shape.addRect(rect);
    if (const auto image = feed_.image()) {
        paintCovering(painter, *image, rect, shape);
        return;
    }
    painter.fillRect(rect, Theme::color(Tone::quaternaryFill, *this));
}

}  // namespace corvel
