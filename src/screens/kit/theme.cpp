#include "screens/kit/theme.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "screens/kit/focus_follow.h"
#include "screens/kit/look_follow.h"

namespace corvel::Theme {
namespace {

struct Colours {
    QColor window, text, base, alternateBase, button, highlight, highlightedText, green, orange, link;
};

// Chosen so that text at 55 % still reads at 4.5:1 on the window in both looks.
const Colours& colours(Look look) {
    static const Colours light{QColor(0xf2, 0xf2, 0xf2), QColor(0x00, 0x00, 0x00), QColor(0xff, 0xff, 0xff),
                               QColor(0xf7, 0xf7, 0xf7), QColor(0xfb, 0xfb, 0xfb), QColor(0x0b, 0x5c, 0xad),
                               QColor(0xff, 0xff, 0xff), QColor(0x1a, 0x74, 0x31), QColor(0xa1, 0x4f, 0x00),
                               QColor(0x0b, 0x5c, 0xad)};
    static const Colours dark{QColor(0x26, 0x26, 0x28), QColor(0xf5, 0xf5, 0xf7), QColor(0x1c, 0x1c, 0x1e),
                              QColor(0x22, 0x22, 0x24), QColor(0x3a, 0x3a, 0x3c), QColor(0x2f, 0x6f, 0xd0),
                              QColor(0xff, 0xff, 0xff), QColor(0x4c, 0xd9, 0x64), QColor(0xff, 0xa6, 0x3d),
                              QColor(0x5a, 0xa9, 0xff)};
    return look == Look::dark ? dark : light;
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF();
    auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue()));
}

double luminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Tells the widgets that follow the look; its lifetime is the process's.
QObject& lookNotifier() {
    static auto* notifier = new QObject;
    return *notifier;
}

void tellFollowers() {
    // Each follower is a child of its notifier-watching relay, so a dead widget's relay is gone too.
    for (QObject* relay : lookNotifier().children()) {
        QEvent changed(QEvent::User);
        QCoreApplication::sendEvent(relay, &changed);
    }
}

Look current = Look::light;
// The look a window was given apart from the application's.
constexpr const char* ownLook = "corvelOwnLook";
bool animationsOn = true;
QString family;

}  // namespace

QPalette palette(Look look) {
    const Colours& c = colours(look);
    const bool dark = look == Look::dark;
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternateBase);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, color(Tone::red, look));
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::LinkVisited, c.link);
    p.setColor(QPalette::ToolTipBase, c.base);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::PlaceholderText, over(withAlpha(c.text, 0.55), c.base));
    // Fusion draws bevels and frames from these.
    p.setColor(QPalette::Light, dark ? c.button.lighter(130) : QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::Midlight, dark ? c.button.lighter(115) : c.button.darker(105));
    p.setColor(QPalette::Mid, dark ? c.window.lighter(140) : c.window.darker(125));
    p.setColor(QPalette::Dark, dark ? c.window.darker(140) : c.window.darker(160));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    const QColor disabledText = over(withAlpha(c.text, 0.3), c.window);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, over(withAlpha(c.text, 0.2), c.window));
    p.setColor(QPalette::Inactive, QPalette::Highlight, c.highlight);
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, c.highlightedText);
    return p;
}

QColor color(Tone tone, Look look) {
    const Colours& c = colours(look);
    switch (tone) {
    case Tone::text: return c.text;
    case Tone::secondary: return withAlpha(c.text, 0.55);
    case Tone::tertiary: return withAlpha(c.text, 0.30);
    case Tone::quaternaryFill: return withAlpha(c.text, 0.08);
    case Tone::separator: return withAlpha(c.text, look == Look::dark ? 0.16 : 0.12);
    case Tone::accent: return c.link;
    case Tone::textBackground: return c.base;
    case Tone::green: return c.green;
    case Tone::orange: return c.orange;
    case Tone::red:
        return look == Look::dark ? QColor(0xff, 0x6b, 0x61) : QColor(0xd7, 0x00, 0x15);
    }
    return c.text;
}

QColor color(Tone tone) { return color(tone, current); }

Look lookOf(const QWidget& widget) {
    // Read from the widgets rather than their palettes: style sheets make list backgrounds
    // transparent, and labels lay their tones over the text roles.
    for (const QWidget* up = &widget; up; up = up->parentWidget()) {
        const QVariant own = up->property(ownLook);
        if (own.isValid()) return own.toInt() == static_cast<int>(Look::dark) ? Look::dark : Look::light;
    }
    return current;
}

QColor color(Tone tone, const QWidget& widget) { return color(tone, lookOf(widget)); }

QColor color(Tone tone, const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    if (device && device->devType() == QInternal::Widget) return color(tone, *static_cast<const QWidget*>(device));
    return color(tone);
}

namespace {

// Stands for one follower under the notifier; it goes with the widget it serves.
class LookRelay : public QObject {
public:
    LookRelay(QWidget& widget, std::function<void()> restyle) : QObject(&lookNotifier()), restyle_(std::move(restyle)) {
        connect(&widget, &QObject::destroyed, this, &QObject::deleteLater);
        widget_ = &widget;
        connect(&widget, &QObject::destroyed, this, [this] { widget_ = nullptr; });
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        if (widget_ && restyle_) restyle_();
        return true;
    }

private:
    QWidget* widget_ = nullptr;
    std::function<void()> restyle_;
};

}  // namespace

void followLook(QWidget& widget, std::function<void()> restyle) {
    if (restyle) restyle();
    new LookRelay(widget, std::move(restyle));
}

namespace {

// Fusion, whose mark of the keyboard's focus is a faint tint of the selection colour or a one-pixel
// outline, hardly seen in the dark look: here every control's mark is the one ring every screen
// draws, in the look's accent, and a text field has an edge that shows in both looks.
class FocusRingStyle : public QProxyStyle {
public:
    FocusRingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameLineEdit) return drawFieldFrame(*option, *painter);
        if (element != PE_FrameFocusRect) return QProxyStyle::drawPrimitive(element, option, painter, widget);
        // As Fusion: a click shows where it went by itself.
        if (option->state & State_KeyboardFocusChange)
            paintFocusRing(*painter, QRectF(option->rect), 4, option->palette.color(QPalette::Link));
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButton || !button || !(button->state & State_HasFocus))
            return QProxyStyle::drawControl(element, option, painter, widget);
        // Fusion's own mark of a focused button is a one-pixel outline, and the face of a default
        // button, which a focused one becomes, is tinted towards the accent: the button is drawn
        // without either, and the ring goes round its edge.
        QStyleOptionButton unfocused = *button;
        unfocused.state &= ~State_HasFocus;
        unfocused.features &= ~QStyleOptionButton::DefaultButton;
        QProxyStyle::drawControl(element, &unfocused, painter, widget);
        ringAround(*option, *painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        if ((control != CC_ToolButton && control != CC_ComboBox) || !(option->state & State_HasFocus))
            return QProxyStyle::drawComplexControl(control, option, painter, widget);
        // Around the whole control: inside it, the ring would run over its symbol or its text.
        if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            QStyleOptionToolButton unfocused = *tool;
            unfocused.state &= ~State_HasFocus;
            QProxyStyle::drawComplexControl(control, &unfocused, painter, widget);
        } else if (const auto* menu = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            QStyleOptionComboBox unfocused = *menu;
            unfocused.state &= ~State_HasFocus;
            QProxyStyle::drawComplexControl(control, &unfocused, painter, widget);
        } else {
            return QProxyStyle::drawComplexControl(control, option, painter, widget);
        }
        ringAround(*option, *painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        const QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        // A button's title keeps clear of the ring that goes over its edge.
        return type == CT_PushButton ? size + QSize(8, 0) : size;
    }

    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override {
        const QRect rect = QProxyStyle::subElementRect(element, option, widget);
        // Room between the text and the ring that goes over the field's edge.
        return element == SE_LineEditContents ? rect.adjusted(2, 0, -2, 0) : rect;
    }

private:
    void ringAround(const QStyleOption& option, QPainter& painter, const QWidget* widget) const {
        QStyleOptionFocusRect ring;
        ring.QStyleOption::operator=(option);
        drawPrimitive(PE_FrameFocusRect, &ring, &painter, widget);
    }

    // A text field shows the ring in place of its edge whenever it has the focus, however it came:
    // the user types there. Over the edge, the ring has the window on one side and the field on the
    // other.
    static void drawFieldFrame(const QStyleOption& option, QPainter& painter) {
        if (option.state & State_HasFocus)
            return paintFocusRing(painter, QRectF(option.rect), 3, option.palette.color(QPalette::Link));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(fieldEdge(option.palette), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
        painter.restore();
    }

    // The window's text at 45 % over the window: 3:1 or more on the window and on the field.
    static QColor fieldEdge(const QPalette& palette) {
        QColor text = palette.color(QPalette::Active, QPalette::WindowText);
        text.setAlphaF(0.45F);
        return over(text, palette.color(QPalette::Active, QPalette::Window));
    }
};

}  // namespace

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    // The line's middle runs a pixel in, so the whole ring stays inside.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

bool showsFocusMark(const QWidget& widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void install(QApplication& app) {
    QApplication::setStyle(new FocusRingStyle);
    FocusFollow::install(app);
    family = QApplication::font().family();
    QApplication::setFont(font(TextStyle::body));
    applyLook(Look::light);
}

void applyLook(Look look) {
    current = look;
    QApplication::setPalette(palette(look));
    // Views that paint with the semantic colours read them while painting, so every window is
    // painted again, also those whose palette did not change. A widget with a style sheet of its
    // own keeps its palette, so no palette change reaches it: those that style themselves from the
    // look are told here.
    QEvent changed(QEvent::ApplicationPaletteChange);
    for (QWidget* widget : QApplication::allWidgets()) {
        if (!widget->styleSheet().isEmpty()) {
            QCoreApplication::sendEvent(widget, &changed);
            // A style sheet fixes the palette of its widget and of what is inside it when it is
            // applied; applied again, it takes the new look.
            widget->setStyleSheet(widget->styleSheet());
        }
        widget->update();
    }
    tellFollowers();
}

void applyLook(QWidget& window, Look look) {
    window.setProperty(ownLook, static_cast<int>(look));
    window.setPalette(palette(look));
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->styleSheet().isEmpty()) widget->setStyleSheet(widget->styleSheet());
        widget->update();
    }
    window.update();
    tellFollowers();
}

Look look() { return current; }

int pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    case TextStyle::headline: return 13;
    case TextStyle::title3: return 15;
    case TextStyle::title: return 22;
    }
    return 13;
}

QFont font(TextStyle style) {
    return font(style, style == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
}

QFont font(TextStyle style, QFont::Weight weight) {
    QFont f(family.isEmpty() ? QApplication::font().family() : family);
    f.setPixelSize(pixelSize(style));
    f.setWeight(weight);
    return f;
}

void setAnimations(bool on) {
    animationsOn = on;
    QApplication::setEffectEnabled(Qt::UI_General, on);
    if (!on) {
        for (auto effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                            Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
            QApplication::setEffectEnabled(effect, false);
    }
}

bool animations() { return animationsOn; }

double contrast(const QColor& foreground, const QColor& background) {
    const QColor solidBackground = background.alpha() == 255 ? background : over(background, QColor(Qt::white));
    const double a = luminance(over(foreground, solidBackground));
    const double b = luminance(solidBackground);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace corvel::Theme
