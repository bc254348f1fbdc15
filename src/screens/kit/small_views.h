// Small views that several screens share: fixed-size pictures with rounded corners and a
// placeholder (Thumb, Poster), a picture that fills its space (RemoteImage), a coloured caption in
// a pill (Badge), a chevron that shows or hides content (ChevronDisclosure), the view of an empty
// screen (Placard), a loading line (LoadingRow) and a segmented picker (SegmentedControl). They
// read no model; sizes are in points.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QPainter;
class QPushButton;
class QPainterPath;
class QVariantAnimation;
class QVBoxLayout;

namespace corvel {

class ImageLoader;
enum class Tone;
enum class TextStyle;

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

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PictureFeed feed_;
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

// A caption in medium weight, green when good and orange otherwise, in a quaternary capsule.
class Badge : public QWidget {
    Q_OBJECT
public:
    Badge(QString text, bool good, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    bool isGood() const { return good_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool good_;
};

// A title row with a chevron that opens content below it, indented 14. The whole row takes
// clicks. It starts closed; the content is made when it first opens.
class ChevronDisclosure : public QWidget {
    Q_OBJECT
public:
    using Content = std::function<QWidget*()>;

    ChevronDisclosure(QString title, Content content, QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    QWidget* content() const { return content_; }
    QAbstractButton* titleButton() const;
    // The chevron's turn in degrees: 0 closed, 90 open (in between while it turns).
    qreal chevronAngle() const { return angle_; }

private:
    void toggle();

    class TitleButton;
    Content makeContent_;
    bool open_ = false;
    qreal angle_ = 0;
    TitleButton* button_;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_;
    QVariantAnimation* turn_;
};

// A label in one of the semantic colours (secondary for second lines and counts, green, orange),
// which it keeps through changes of the look.
class ToneLabel : public QLabel {
    Q_OBJECT
public:
    ToneLabel(const QString& text, Tone tone, TextStyle style, QWidget* parent = nullptr);
    void setTone(Tone tone);
    Tone tone() const { return tone_; }

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyTone();
    Tone tone_;
    bool applying_ = false;
};

// A symbol drawn in a semantic colour of the current look.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString name, Tone tone, int size, QWidget* parent = nullptr);
    void setSymbol(const QString& name, Tone tone);
    const QString& name() const { return name_; }
    Tone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    Tone tone_;
};

// What an empty screen shows: a large symbol, a bold title and, when given, a description.
class Placard : public QWidget {
    Q_OBJECT
public:
    Placard(const QString& symbol, const QString& title, const QString& description = {}, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& description);
};

// A small spinner and a secondary text: what a page shows while its entry is not loaded. The
// spinner stands still when animations are off.
class LoadingRow : public QWidget {
    Q_OBJECT
public:
    explicit LoadingRow(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QLabel* label() const;

private:
    class Spinner;
    ToneLabel* label_;
};

// A push button of the small control size: its title in the callout style.
QPushButton* smallButton(const QString& title, QWidget* parent = nullptr);

// One choice of a few, side by side. A click or the arrow keys choose; setSelected does not
// announce. -1 selects no segment.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QStringList labels, QWidget* parent = nullptr);

    int selected() const { return selected_; }
    void setSelected(int index);
    const QStringList& labels() const { return labels_; }
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);

    QStringList labels_;
    int selected_ = 0;
};

}  // namespace corvel
