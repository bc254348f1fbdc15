/*
 * Checks the colours, fonts and style of both looks and the drawing of the symbols. Colours are
 * tested by their relations, such as contrast against the window or being a fraction of the text
 * colour, so shades may be tuned while these relations hold. Font sizes and weights are compared
 * with fixed values. The look is state of the whole application, so the test that applies the dark
 * one ends by applying the light one. Symbols are rendered and judged pixel by pixel.
 */
#include "screens/kit/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProxyStyle>
#include <QStyle>

#include "screens/kit/symbols.h"
#include "screens/review/harness.h"

namespace corvel {
namespace {

TEST(Theme, TextColoursReadAgainstTheWindowInBothLooks) {
    for (Look look : {Look::light, Look::dark}) {
        const QColor window = Theme::palette(look).color(QPalette::Window);
        // Each tone has to reach the ratio of 4.5 in both looks, so darkening a colour for one
        // look can make it fail in the other.
        for (Tone tone : {Tone::text, Tone::secondary, Tone::green, Tone::orange, Tone::red, Tone::accent}) {
            EXPECT_GE(Theme::contrast(Theme::color(tone, look), window), 4.5)
                << "look " << static_cast<int>(look) << " tone " << static_cast<int>(tone);
        }
        // Secondary text also reads on the background of lists and fields.
        EXPECT_GE(Theme::contrast(Theme::color(Tone::secondary, look), Theme::color(Tone::textBackground, look)), 4.5);
        // White text on the selection colour.
        const QPalette palette = Theme::palette(look);
        EXPECT_GE(Theme::contrast(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)), 4.5);
    }
}

TEST(Theme, SemanticColoursAreFractionsOfTheText) {
    struct Case {
        Tone tone;
        double alpha;
    };
    const Case cases[] = {{Tone::secondary, 0.55}, {Tone::tertiary, 0.30}, {Tone::quaternaryFill, 0.08}};
    for (Look look : {Look::light, Look::dark}) {
        const QColor text = Theme::palette(look).color(QPalette::WindowText);
        for (const Case& c : cases) {
            const QColor colour = Theme::color(c.tone, look);
            // rgb() leaves the alpha out, so this says that the tone is the text colour itself.
            // The next line checks the transparency separately.
            EXPECT_EQ(colour.rgb(), text.rgb());
            // The margin covers rounding: 0.55 kept in 8 bits is 140 of 255, or 0.549.
            EXPECT_NEAR(colour.alphaF(), c.alpha, 0.01);
        }
    }
    EXPECT_NE(Theme::color(Tone::green, Look::light), Theme::color(Tone::green, Look::dark));
    // Links take the accent colour, so a change to one has to be made to the other.
    EXPECT_EQ(Theme::color(Tone::accent, Look::dark), Theme::palette(Look::dark).color(QPalette::Link));
}

TEST(Theme, TextStylesArePixelSizesOfTheApplicationFamily) {
    struct Case {
        TextStyle style;
        int pixels;
        QFont::Weight weight;
    };
    const Case cases[] = {{TextStyle::body, 13, QFont::Normal},    {TextStyle::callout, 12, QFont::Normal},
                          {TextStyle::caption, 10, QFont::Normal}, {TextStyle::caption2, 10, QFont::Normal},
                          {TextStyle::headline, 13, QFont::DemiBold}, {TextStyle::title3, 15, QFont::Normal},
                          {TextStyle::title, 22, QFont::Normal}};
    for (const Case& c : cases) {
        const QFont font = Theme::font(c.style);
        EXPECT_EQ(font.pixelSize(), c.pixels);
        EXPECT_EQ(font.weight(), c.weight);
        // Holds where the application's own font is DejaVu Sans, since the styles set size and
        // weight but keep the family.
        EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans"));
    }
    // Fusion, with the screens' own focus ring.
    const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    // The application returns the proxy, so the style it wraps is asked for its name. Lower case
    // makes the comparison independent of how the name is spelt.
    EXPECT_EQ(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));
}

TEST(Theme, ApplyingALookChangesThePaletteOfOpenWindows) {
    // Created before any look is applied, so the new palette has to reach a widget that already
    // exists.
    QLabel label(QStringLiteral("Hello"));
    label.resize(80, 20);
    Theme::applyLook(Look::dark);
    EXPECT_EQ(Theme::look(), Look::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::palette(Look::dark).color(QPalette::Window));
    QImage dark = test::render(label);
    // A pixel near the corner shows the background and not the letters.
    EXPECT_EQ(dark.pixelColor(1, 1).rgb(), Theme::palette(Look::dark).color(QPalette::Window).rgb());
    Theme::applyLook(Look::light);
    QImage light = test::render(label);
    EXPECT_EQ(light.pixelColor(1, 1).rgb(), Theme::palette(Look::light).color(QPalette::Window).rgb());
}

TEST(Symbols, EveryNamedSymbolIsDrawnInTheAskedColourWithClearHoles) {
    const char* names[] = {"chevron.right",
                           "film",
                           "gearshape",
                           "checkmark.circle.fill",
                           "xmark.circle.fill",
                           "exclamationmark.triangle.fill",
                           "magnifyingglass",
                           "plus",
                           "lock.fill",
                           "line.3.horizontal",
                           "applelogo",
                           "info.circle",
                           "square.and.arrow.up",
                           "arrow.clockwise",
                           "sidebar.right",
                           "clock",
                           "list.bullet",
                           "doc.text",
                           "tv",
                           "speaker.wave.2",
                           "captions.bubble",
                           "waveform",
                           "photo",
                           "pencil"};
    // The three channels all differ, so a mix-up of red and blue would be noticed.
    const QColor orange(0xff, 0x80, 0x00);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // An assertion that fails here ends the whole test, so later names go unchecked. The trace
        // above tells which name it was.
        ASSERT_TRUE(Symbols::has(QString::fromLatin1(name)));
        const QImage image = Symbols::image(QString::fromLatin1(name), orange, QSize(32, 32));
        ASSERT_EQ(image.size(), QSize(32, 32));
        // Pixels with an alpha between 0 and 255 are antialiased edges and are left out, because
        // their stored colour may be off by rounding. The two counts rule out an empty image and a
        // filled square.
        int solid = 0, clear = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    ++solid;
                    EXPECT_EQ(pixel.rgb(), orange.rgb());
                } else if (pixel.alpha() == 0) {
                    ++clear;
                }
            }
        EXPECT_GT(solid, 10);
        // More than 100 of the 1024 pixels must be clear, so a symbol may not fill its whole
        // square.
        EXPECT_GT(clear, 100);
    }
    EXPECT_FALSE(Symbols::has(QStringLiteral("no.such.symbol")));
    // An unknown name gives a null image and no error, so a caller that needs a drawing has to ask
    // has() first.
    EXPECT_TRUE(Symbols::image(QStringLiteral("no.such.symbol"), orange, QSize(16, 16)).isNull());
    EXPECT_FALSE(Symbols::appIcon().pixmap(64, 64).isNull());
    EXPECT_TRUE(Symbols::appIconSvg().startsWith("<svg"));
}

TEST(Symbols, TheFilledCircleKeepsItsCheckmarkAsAHole) {
    const QImage image = Symbols::image(QStringLiteral("checkmark.circle.fill"), Qt::black, QSize(64, 64));
    // The rim is drawn, the centre of the tick's stroke is cut out.
    EXPECT_EQ(image.pixelColor(32, 4).alpha(), 255);
    // The tick must be transparent and not painted in a second colour, so that whatever lies
    // behind the symbol shows through.
    EXPECT_EQ(image.pixelColor(28, 44).alpha(), 0) << "tick stroke";
}

}  // namespace
}  // namespace corvel
