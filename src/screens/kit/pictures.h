// Catalogue and local pictures in the screens: fixed-size pictures with rounded corners and a
// placeholder (Thumb, Poster) and a picture that fills its space (RemoteImage), with what they share
// (the picture's address, covering a shape, placeholders, the feed from the image loader). They read
// no model; sizes are in points.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QPainter;
class QPainterPath;

namespace corvel {

class ImageLoader;

// The address of a catalogue picture at a size ("w342"); a full "http" address as it is.
std::optional<QString> pictureAddress(const std::optional<std::string>& path, std::string_view size);

// Scales the picture to cover `rect`, keeping its shape, and fills `shape` with it: what overflows
// is cut at the shape's edge.
void paintCovering(QPainter& painter, const QImage& image, const QRectF& rect, const QPainterPath& shape);

// Paints what stands in for a picture that is not there (yet).
using Placeholder = std::function<void(QPainter& painter, const QRectF& rect)>;

namespace Placeholders {
// A rectangle in the quaternary fill.
Placeholder quaternaryFill();
// The quaternary fill with a symbol in the tertiary colour in its middle.
Placeholder symbol(const QString& name);
}  // namespace Placeholders

// The picture a view shows: its address, where it comes from, and a repaint of the view when it
// arrives.
class PictureFeed {
public:
    PictureFeed(QWidget& view, std::optional<QString> url);
    void setLoader(ImageLoader& loader);
    const std::optional<QString>& url() const { return url_; }
    // The picture for the view's present size, when it is at hand.
    std::optional<QImage> image() const;

private:
    QWidget& view_;
    std::optional<QString> url_;
    QPointer<ImageLoader> loader_;
    QMetaObject::Connection ready_;
};

// A picture of exactly width × height, scaled to cover it and cut at its rounded corners.
class Thumb : public QWidget {
    Q_OBJECT
public:
    Thumb(std::optional<QString> url, qreal width, qreal height, qreal radius, Placeholder placeholder,
          QWidget* parent = nullptr);

    const std::optional<QString>& url() const { return feed_.url(); }
    // Whether the picture is drawn rather than the placeholder.
    bool showsImage() const { return feed_.image().has_value(); }
    // Where pictures come from; the shared loader unless set.
    void setLoader(ImageLoader& loader) { feed_.setLoader(loader); }
    // From then on it is scaled down, keeping its shape, in a column narrower than it; never wider.
    void setShrinkable();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return shrinkable_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PictureFeed feed_;
    QSize full_;
    bool shrinkable_ = false;
    qreal radius_;
    Placeholder placeholder_;
};

// A catalogue poster: the "w342" picture of a TMDB path (or a full "http" address as it is),
// radius 8, the quaternary fill until it arrives.
class Poster : public Thumb {
    Q_OBJECT
public:
    Poster(std::optional<std::string> path, qreal width, qreal height, QWidget* parent = nullptr);
};

// A catalogue picture that takes all the space it is given and never spills out of it.
class RemoteImage : public QWidget {
    Q_OBJECT
public:
    RemoteImage(std::optional<std::string> path, std::string size, QWidget* parent = nullptr);

    const std::optional<QString>& url() const { return feed_.url(); }
    bool showsImage() const { return feed_.image().has_value(); }
    void setLoader(ImageLoader& loader) { feed_.setLoader(loader); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PictureFeed feed_;
};

}  // namespace corvel
