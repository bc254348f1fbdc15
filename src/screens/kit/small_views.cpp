/*
 * Holds the small widgets that screens are put together from, each painting itself or arranging a
 * few children, with colours and fonts from Theme. Picture views ask a PictureFeed on each paint
 * and fall back to a fill until the loader announces their address. Widgets with changing state,
 * such as the spinner, the disclosure and the segmented picker, store a small value (a step, an
 * angle, an index), call update() and derive the drawing from that value. ToneLabel differs: it
 * writes its colour into its palette and must do so again whenever the palette changes.
 */
#include "screens/kit/small_views.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "screens/kit/image_loader.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
#include "sources/image_ref.h"

namespace corvel {
namespace {

// The widget's size in physical pixels, rounded up so that a fractional ratio never gives too few:
// a 45 point side at ratio 1.25 is 56.25, hence 57.
QSize devicePixels(const QWidget& widget) {
    const qreal ratio = widget.devicePixelRatioF();
    return QSize(static_cast<int>(std::ceil(widget.width() * ratio)),
                 static_cast<int>(std::ceil(widget.height() * ratio)));
}

}  // namespace

// Either a missing path or a refusal by ImageRef ends in nullopt, which a PictureFeed takes as
// having no picture to wait for.
std::optional<QString> pictureAddress(const std::optional<std::string>& path, std::string_view size) {
    if (!path) return std::nullopt;
    const auto url = ImageRef::url(*path, size);
    if (!url) return std::nullopt;
    return QString::fromStdString(*url);
}

// Uses the picture as a texture brush instead of drawing it under a clip. The shape's edge is then
// an ordinary filled edge, which is smooth when the painter has antialiasing on.
void paintCovering(QPainter& painter, const QImage& image, const QRectF& rect, const QPainterPath& shape) {
    const qreal ratio = image.devicePixelRatio();
    // The picture's size in points: 600 pixels at ratio 2 count as 300.
    const QSizeF size(image.width() / ratio, image.height() / ratio);
    // Taking the larger scale leaves no bare strip. A 300 × 450 picture in a 100 × 100 rectangle
    // has scales 0.333 and 0.222; at 0.333 it becomes 100 × 150, and the 25 points over at top and
    // bottom are cut.
    const qreal scale = std::max(rect.width() / size.width(), rect.height() / size.height());
    const QPointF origin(rect.center().x() - size.width() * scale / 2, rect.center().y() - size.height() * scale / 2);
    QBrush brush(image);
    // Brush coordinates start at the painter's origin, not at the shape, so the picture has to be
    // moved to its place as well as scaled. Dividing by the ratio turns image pixels into points.
    brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()).scale(scale / ratio, scale / ratio));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillPath(shape, brush);
}

PictureFeed::PictureFeed(QWidget& view, std::optional<QString> url) : view_(view), url_(std::move(url)) {
    setLoader(ImageLoader::shared());
}

// Can be called again at any time to take pictures from another loader. The old connection goes
// first, and the closing update makes the view ask the new loader.
void PictureFeed::setLoader(ImageLoader& loader) {
    QObject::disconnect(ready_);
    loader_ = &loader;
    if (url_)
        ready_ = QObject::connect(&loader, &ImageLoader::ready, &view_,
                                  [view = &view_, source = *url_](const QString& ready) {
                                      // Compares with a copy of the address, because the signal is
                                      // heard for other pictures too. The lambda holds the view
                                      // rather than the feed, and as the view is also the context,
                                      // the connection ends with it.
                                      if (ready == source) view->update();
                                  });
    view_.update();
}

std::optional<QImage> PictureFeed::image() const {
    // No address, a destroyed loader (the QPointer is then null) and a view without area all count
    // as no picture yet.
    if (!url_ || !loader_ || view_.size().isEmpty()) return std::nullopt;
    // The size is taken anew on each call, so after a resize or a move to a screen with another
    // ratio the next paint asks for the matching number of pixels.
    return loader_->image(*url_, devicePixels(view_), &view_);
}

namespace Placeholders {

Placeholder quaternaryFill() {
    return [](QPainter& painter, const QRectF& rect) {
        painter.fillRect(rect, Theme::color(Tone::quaternaryFill, painter));
    };
}

// The name is captured by value, since the returned function is kept and run at later paints.
Placeholder symbol(const QString& name) {
    return [name](QPainter& painter, const QRectF& rect) {
        painter.fillRect(rect, Theme::color(Tone::quaternaryFill, painter));
        // A 100 × 150 rectangle gives a symbol of 40 × 40 in its middle. Under 4 points, that is
        // for a shorter side below 10, the symbol is left out and the fill remains.
        const qreal side = std::min(rect.width(), rect.height()) * 0.4;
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
    // Fractional sizes are rounded up, and the size is then fixed, so layouts neither stretch nor
    // squeeze the picture.
    setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize Thumb::sizeHint() const { return size(); }

// Tries the picture first and otherwise the placeholder; with neither, nothing is painted and the
// widget stays transparent.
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
        // The placeholder is drawn into a transparent layer with the widget's own pixel size and
        // ratio, then painted like a picture. Its square fill thus gets the antialiased rounded
        // corners that a clip would leave jagged.
        QImage layer(devicePixels(*this), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(devicePixelRatioF());
        layer.fill(Qt::transparent);
        {
            // The surrounding block makes this painter finish before the layer is used as a brush.
            QPainter inner(&layer);
            inner.setRenderHints(hints);
            placeholder_(inner, rect);
        }
        // The layer has the size of the rectangle, apart from the rounding up to whole pixels, so
        // it is drawn at a scale of about 1.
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

// Here the shape is the plain rectangle: it does not round anything, but it still cuts off what
// overflows when the picture covers the view.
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

// The flag only picks the text colour, green or orange; the capsule behind it is the same for
// both.
Badge::Badge(QString text, bool good, QWidget* parent) : QWidget(parent), text_(std::move(text)), good_(good) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(Theme::font(TextStyle::caption, QFont::Medium));
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize Badge::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 16 and 4 are the margins of 8 at each side and 2 above and below that paintEvent takes
    // off again. Changing one without the other would cut the text or put it in too much space.
    return QSize(metrics.horizontalAdvance(text_) + 16, metrics.height() + 4);
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect = this->rect();
    // Half the height as corner radius makes the ends full half circles.
    const qreal round = rect.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(Tone::quaternaryFill, *this));
    painter.drawRoundedRect(rect, round, round);
    painter.setPen(Theme::color(good_ ? Tone::green : Tone::orange, *this));
    painter.drawText(rect.adjusted(8, 2, -8, -2), Qt::AlignCenter, text_);
}

// The title row: chevron and title, drawn in the secondary colour, the whole row a button.
class ChevronDisclosure::TitleButton : public QAbstractButton {
public:
    // The owner is both parent and the source of the chevron's angle. As its child, the button
    // does not outlive the reference it keeps.
    TitleButton(ChevronDisclosure& owner, const QString& title) : QAbstractButton(&owner), owner_(owner) {
        setText(title);
        setFont(Theme::font(TextStyle::body));
        setCursor(Qt::PointingHandCursor);
        // The title can be reached with the Tab key, but a click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The height is at least 14, even if the font is lower.
        return QSize(chevronSide() + spacing + metrics.horizontalAdvance(text()), std::max(metrics.height(), 14));
    }

    // The chevron's box, at the leading edge.
    QRect chevronRect() const {
        const int side = chevronSide();
        return QRect(0, (height() - side) / 2, side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = Theme::color(Tone::secondary, *this);
        const QRect box = chevronRect();
        const QImage chevron = Symbols::image(QStringLiteral("chevron.right"), colour, box.size(), devicePixelRatioF());
        painter.save();
        // The origin moves to the middle of the chevron's box, so that the rotation turns it in
        // place, and the image is drawn around that origin. The restore below puts the origin back
        // for the title.
        painter.translate(QRectF(box).center());
        painter.rotate(owner_.chevronAngle());
        painter.drawImage(QRectF(-box.width() / 2.0, -box.height() / 2.0, box.width(), box.height()), chevron);
        painter.restore();
        painter.setPen(colour);
        painter.drawText(rect().adjusted(box.width() + spacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            painter.setPen(QPen(Theme::color(Tone::accent, *this), 1));
            painter.setBrush(Qt::NoBrush);
            // The half point inset centres the 1 point line inside the widget, so its outer half
            // is not cut off.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
    }

private:
    static constexpr int spacing = 4;
    // The caption-2 font's size, semibold: the chevron is drawn as that glyph would be.
    static int chevronSide() { return Theme::pixelSize(TextStyle::caption2); }

    ChevronDisclosure& owner_;
};

// Only the title exists after construction. The content function is stored and first run when the
// disclosure is opened.
ChevronDisclosure::ChevronDisclosure(QString title, Content content, QWidget* parent)
    : QWidget(parent), makeContent_(std::move(content)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
    button_ = new TitleButton(*this, title);
    button_->setObjectName(QStringLiteral("disclosureTitle"));
    layout_->addWidget(button_, 0, Qt::AlignLeft);
    turn_ = new QVariantAnimation(this);
    turn_->setDuration(150);
    turn_->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores the angle and repaints the title only; the content does not take
    // part in the turn.
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        button_->update();
    });
    connect(button_, &QAbstractButton::clicked, this, [this] { toggle(); });
}

QAbstractButton* ChevronDisclosure::titleButton() const { return button_; }

// Flips between open and closed: builds the content if needed, shows or hides it, then turns the
// chevron to 90 degrees for open or 0 for closed.
void ChevronDisclosure::toggle() {
    open_ = !open_;
    // The content is made at most once, on the first opening, and afterwards only hidden and
    // shown, so it keeps its state. Because content_ is set to the holder, even a function that
    // returns null is not called again.
    if (open_ && !content_ && makeContent_) {
        auto* holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("disclosureContent"));
        auto* indent = new QVBoxLayout(holder);
        indent->setContentsMargins(14, 0, 0, 0);
        indent->setSpacing(0);
        QWidget* made = makeContent_();
        if (made) indent->addWidget(made);
        content_ = holder;
        layout_->addWidget(content_);
    }
    if (content_) content_->setVisible(open_);
    // Declared as qreal like angle_, because QVariantAnimation interpolates between values of one
    // type.
    const qreal target = open_ ? 90 : 0;
    turn_->stop();
    if (Theme::animations()) {
        // Starts from the angle reached so far. A click halfway through the opening, say at 40
        // degrees, turns the chevron back from 40 instead of letting it jump to 90.
        turn_->setStartValue(angle_);
        turn_->setEndValue(target);
        turn_->start();
    } else {
        // Without animation no valueChanged arrives, so the angle and the repaint are done by
        // hand.
        angle_ = target;
        button_->update();
    }
}

class LoadingRow::Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // At 80 ms a step, the eight steps make one turn in 640 ms.
            step_ = (step_ + 1) % 8;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so a hidden row causes no wake-ups. step_ is
    // kept, and the turning goes on from there at the next show.
    void showEvent(QShowEvent*) override {
        if (Theme::animations()) timer_.start();
    }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        QColor colour = Theme::color(Tone::text, *this);
        for (int i = 0; i < 8; ++i) {
            // The spoke at `step_` is darkest; the others fade behind it.
            const int age = (step_ - i + 8) % 8;
            // Opacity falls by 0.09 per step of age, from 0.85 to 0.22 at age 7. When step_ is 0,
            // spoke 0 is darkest and spoke 7 comes next, since (0 - 7 + 8) % 8 = 1; the dark spoke
            // moves clockwise.
            colour.setAlphaF(static_cast<float>(0.85 - age * 0.09));
            painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
            // Every spoke is drawn as the same upright line; eight turns of 45 degrees spread them
            // over the circle.
            painter.rotate(45);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

LoadingRow::LoadingRow(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* spinner = new Spinner(this);
    spinner->setObjectName(QStringLiteral("spinner"));
    layout->addWidget(spinner);
    label_ = new ToneLabel(text, Tone::secondary, TextStyle::body, this);
    label_->setObjectName(QStringLiteral("loadingText"));
    layout->addWidget(label_);
    // The stretch takes the spare width, which keeps spinner and text together at the leading
    // edge.
    layout->addStretch(1);
}

void LoadingRow::setText(const QString& text) { label_->setText(text); }

QLabel* LoadingRow::label() const { return label_; }

ToneLabel::ToneLabel(const QString& text, Tone tone, TextStyle style, QWidget* parent)
    : QLabel(text, parent), tone_(tone) {
    setFont(Theme::font(style));
    // The tone is set after the font and through the label's own palette, so it holds from the
    // first paint.
    applyTone();
}

void ToneLabel::setTone(Tone tone) {
    if (tone == tone_) return;
    tone_ = tone;
    applyTone();
}

// The base class goes first. The applying_ test is needed because setPalette in applyTone itself
// causes a PaletteChange, which would otherwise lead back here without end.
void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new look replaces the application's palette; the tone is laid over it again.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && !applying_)
        applyTone();
}

bool ToneLabel::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    // Reacts to an application palette change at the event level as well, after QLabel has dealt
    // with it, so that the tone ends up on top of the new palette.
    if (event->type() == QEvent::ApplicationPaletteChange && !applying_) applyTone();
    return handled;
}

void ToneLabel::applyTone() {
    applying_ = true;
    // Works on a copy of the present palette, so roles other than the two text colours stay as
    // they are.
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
    // Setting the same symbol and tone again costs no repaint, so a refresh may call this freely.
    if (name == name_ && tone == tone_) return;
    name_ = name;
    tone_ = tone;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour, size and ratio are looked up on every paint, so a new look or another screen
    // needs only a repaint.
    painter.drawImage(QRectF(rect()), Symbols::image(name_, Theme::color(tone_, *this), size(), devicePixelRatioF()));
}

Placard::Placard(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    // This stretch and the one at the end share the spare height equally, which centres the column
    // vertically.
    layout->addStretch(1);
    auto* mark = new SymbolView(symbol, Tone::secondary, 44, this);
    mark->setObjectName(QStringLiteral("placardSymbol"));
    layout->addWidget(mark, 0, Qt::AlignHCenter);
    auto* heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("placardTitle"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(Theme::font(TextStyle::title3, QFont::Bold));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* text = new ToneLabel(QString(), Tone::secondary, TextStyle::body, this);
    text->setObjectName(QStringLiteral("placardDescription"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);
    // Runs after both labels have their names, because setTexts finds them by name; renaming one
    // here means renaming it there too.
    setTexts(title, description);
}

void Placard::setTexts(const QString& title, const QString& description) {
    auto* heading = findChild<QLabel*>(QStringLiteral("placardTitle"));
    auto* text = findChild<QLabel*>(QStringLiteral("placardDescription"));
    heading->setText(title);
    text->setText(description);
    // Hiding an empty description also removes its spacing from the layout, so symbol and title
    // stay centred on their own.
    text->setVisible(!description.isEmpty());
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(Theme::font(TextStyle::callout));
    // Fusion leaves a small title hardly any room at its sides.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(title) + 20);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

SegmentedControl::SegmentedControl(QStringList labels, QWidget* parent) : QWidget(parent), labels_(std::move(labels)) {
    setFont(Theme::font(TextStyle::body));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Meant for showing a value from outside: it emits nothing, and -1 clears the selection. An index
// beyond the labels leaves the selection untouched.
void SegmentedControl::setSelected(int index) {
    if (index < -1 || index >= labels_.size() || index == selected_) return;
    selected_ = index;
    update();
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& label : labels_) widest = std::max(widest, metrics.horizontalAdvance(label));
    // All segments share the widest label's width plus 24, and the extra 4 is the inset of 2 at
    // each side used by segmentRect. Two labels with a widest of 50 give 2 × 74 + 4 = 152.
    return QSize(static_cast<int>(labels_.size()) * (widest + 24) + 4, metrics.height() + 10);
}

QRect SegmentedControl::segmentRect(int index) const {
    // Returning early also avoids a division by zero labels.
    if (labels_.isEmpty()) return {};
    const int inner = width() - 4;
    // Multiplying before dividing spreads the rounding over the segments. With an inner width of
    // 200 and three labels the edges lie at 2, 68, 135 and 202, so widths are 66, 67 and 67 with
    // no gap.
    const int left = 2 + inner * index / static_cast<int>(labels_.size());
    const int right = 2 + inner * (index + 1) / static_cast<int>(labels_.size());
    return QRect(left, 2, right - left, height() - 4);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(Tone::quaternaryFill, *this));
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
    const bool dark = Theme::lookOf(*this) == Look::dark;
    for (int i = 0; i < labels_.size(); ++i) {
        const QRect segment = segmentRect(i);
        if (i == selected_) {
            painter.setPen(QPen(Theme::color(Tone::separator, *this), 0.5));
            painter.setBrush(dark ? QColor(0x63, 0x63, 0x66) : QColor(Qt::white));
            painter.drawRoundedRect(QRectF(segment).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        } else if (i != selected_ - 1 && i + 1 < labels_.size()) {
            // A separator is drawn at a segment's right side unless it is the last one or the
            // chosen one follows it; the chosen segment's own outline does that job. With none
            // chosen (-1) all inner separators appear.
            painter.setPen(QPen(Theme::color(Tone::separator, *this), 1));
            painter.drawLine(QPointF(segment.right() + 0.5, segment.top() + 4),
                             QPointF(segment.right() + 0.5, segment.bottom() - 4));
        }
        painter.setPen(isEnabled() ? Theme::color(Tone::text, *this) : Theme::color(Tone::tertiary, *this));
        painter.drawText(segment, Qt::AlignCenter, labels_[i]);
    }
    if (hasFocus()) {
        painter.setPen(QPen(Theme::color(Tone::accent, *this), 2));
        painter.setBrush(Qt::NoBrush);
        // The inset of 1 keeps the 2 point line wholly inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    // Uses the same rectangles as the painting. A press on the border hits no segment, and a press
    // on the chosen one is dropped by choose.
    for (int i = 0; i < labels_.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) choose(i);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left)
        choose(selected_ - 1);
    else if (event->key() == Qt::Key_Right)
        choose(selected_ + 1);
    else
        QWidget::keyPressEvent(event);
}

// The path for user input only. Out of range indexes are ignored, so the arrow keys stop at the
// first and last segment instead of wrapping round.
void SegmentedControl::choose(int index) {
    if (index < 0 || index >= labels_.size() || index == selected_) return;
    selected_ = index;
    update();
    // Comes after the state change, so that a receiver sees the new selection and may call
    // setSelected with the same index without effect.
    Q_EMIT chosen(index);
}

}  // namespace corvel
