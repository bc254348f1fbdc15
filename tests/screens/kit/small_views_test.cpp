/*
 * Renders the small widgets into images and probes single pixels, and drives the interactive ones
 * with simulated clicks and keys. The fixture puts a fake image loader in place of the shared one,
 * so a test decides when a picture arrives and can read which addresses were asked for. Pictures
 * of three coloured bands show how a widget scales and crops: if only red is visible, the picture
 * was centred and cut evenly. The look belongs to the whole application, so the fixture sets it to
 * light before each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "screens/kit/chevron_disclosure.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/page_states.h"
#include "screens/kit/pictures.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/review/harness.h"

namespace corvel {
namespace {

// A picture in three vertical bands: green, red, blue.
QImage bands(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 3, height, Qt::green);
    // The red band takes the remainder when the width is no multiple of three: 300 gives 100, 100,
    // 100 and 100 gives 33, 34, 33.
    painter.fillRect(width / 3, 0, width - 2 * (width / 3), height, Qt::red);
    painter.fillRect(width - width / 3, 0, width / 3, height, Qt::blue);
    return image;
}

// Compares channel by channel, alpha included, so a clear pixel is not near an opaque colour even
// if its red, green and blue agree.
bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Lays a translucent colour on an opaque one and returns an opaque result. Black at alpha 0.08 on
// white gives 1 × 0.92 in each channel.
QColor over(QColor top, QColor below) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)), float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

class SmallViews : public testing::Test {
protected:
    void SetUp() override {
        ImageLoader::setShared(&loader);
        Theme::applyLook(Look::light);
    }
    // The loader is a member and dies with the fixture, so the shared pointer is cleared first and
    // cannot dangle.
    void TearDown() override { ImageLoader::setShared(nullptr); }

    FakeImageLoader loader;
};

TEST_F(SmallViews, APosterWithoutPathIsTheQuaternaryFillWithRoundCorners) {
    for (Look look : {Look::light, Look::dark}) {
        Theme::applyLook(look);
        Poster poster(std::nullopt, 60, 90);
        EXPECT_EQ(poster.size(), QSize(60, 90));
        const QImage image = test::render(poster);
        const QColor fill = Theme::color(Tone::quaternaryFill, look);
        // The middle is the fill (laid on nothing: its own alpha), the corners are clear.
        const QColor middle = image.pixelColor(30, 45);
        EXPECT_EQ(middle.alpha(), fill.alpha());
        // Colours at 8 % coverage lose precision when stored premultiplied.
        EXPECT_TRUE(near(QColor(middle.red(), middle.green(), middle.blue()),
                         QColor(fill.red(), fill.green(), fill.blue()), 16));
        // The last point is not a corner but lies outside the curve too: its centre is about 9.2
        // pixels from the arc's centre at (8, 8), more than the radius of 8.
        for (QPoint corner : {QPoint(0, 0), QPoint(59, 0), QPoint(0, 89), QPoint(59, 89), QPoint(1, 1)})
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
        // Radius 8: the edge is filled from 8 pixels in.
        EXPECT_EQ(image.pixelColor(8, 0).alpha(), fill.alpha());
        EXPECT_EQ(image.pixelColor(0, 8).alpha(), fill.alpha());
        // Read after the render, so a request made while painting would be counted as well.
        EXPECT_TRUE(loader.asked.empty());
    }
    Theme::applyLook(Look::light);
}

TEST_F(SmallViews, AWidePictureCoversATallThumbAndIsCutAtTheSides) {
    const QString url = QStringLiteral("https://img.example/wide.jpg");
    Thumb thumb(url, 54, 81, 5, Placeholders::quaternaryFill());
    EXPECT_FALSE(thumb.showsImage());
    // Arrives after the thumb was built, so the thumb must pick it up by itself. After scaling,
    // red spans 81 to 162 of the 243 columns and the thumb shows about 94 to 148, so neither green
    // nor blue may appear.
    loader.add(url, bands(300, 100));
    ASSERT_TRUE(thumb.showsImage());
    const QImage image = test::render(thumb);
    // Scaled to 243 × 81 and centred, only the middle band shows.
    for (QPoint at : {QPoint(27, 40), QPoint(1, 40), QPoint(52, 40), QPoint(27, 0), QPoint(27, 80)})
        EXPECT_TRUE(near(image.pixelColor(at), Qt::red)) << at.x() << "," << at.y();
    // The round corners cut the picture as well, not just the placeholder.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(53, 80).alpha(), 0);
}

TEST_F(SmallViews, ATallPictureCoversAWideThumbCutAtTopAndBottom) {
    const QString url = QStringLiteral("https://img.example/tall.jpg");
    loader.add(url, bands(300, 90).transformed(QTransform().rotate(90)));  // 90 × 300, bands across
    // Built after the picture was added, the reverse of the test before. Width decides the scale
    // here: 90 × 300 becomes 120 × 400, red spans rows 133 to 267, and the thumb shows rows 180 to
    // 220.
    Thumb thumb(url, 120, 40, 6, Placeholders::quaternaryFill());
    const QImage image = test::render(thumb);
    EXPECT_TRUE(near(image.pixelColor(60, 2), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(60, 38), Qt::red));
}

TEST_F(SmallViews, PostersAskForTheW342PictureOrAFullAddressUnchanged) {
    Poster full(std::string("http://127.0.0.1:9/p/poster.jpg?x=1"), 60, 90);
    EXPECT_EQ(full.url(), QStringLiteral("http://127.0.0.1:9/p/poster.jpg?x=1"));
    test::render(full);
    ASSERT_FALSE(loader.asked.empty());
    EXPECT_EQ(loader.asked.back(), QStringLiteral("http://127.0.0.1:9/p/poster.jpg?x=1"));

    Poster tmdb(std::string("/abc.jpg"), 60, 90);
    ASSERT_TRUE(tmdb.url().has_value());
    // Compares the end alone, so the host in front of the size and path is left open.
    EXPECT_TRUE(tmdb.url()->endsWith(QStringLiteral("/w342/abc.jpg"))) << tmdb.url()->toStdString();
    loader.add(*tmdb.url(), bands(60, 90));
    EXPECT_TRUE(tmdb.showsImage());
}

TEST_F(SmallViews, ARemoteImageFillsItsSpaceWithoutSpilling) {
    const QString url = QStringLiteral("https://img.example/still.jpg");
    loader.add(url, bands(600, 100));
    QWidget frame;
    auto* layout = new QHBoxLayout(&frame);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* remote = new RemoteImage(url.toStdString(), "original", &frame);
    layout->addWidget(remote);
    // Margins of 10 on each side leave the child 100 × 60 at (10, 10). Columns 5 and 115, probed
    // below, lie in those margins.
    frame.resize(120, 80);
    frame.setAutoFillBackground(false);
    const QImage image = test::render(frame);
    EXPECT_EQ(remote->geometry(), QRect(10, 10, 100, 60));
    EXPECT_TRUE(remote->showsImage());
    // 60 high scales the picture to 360 wide: the middle band covers all 100 columns.
    EXPECT_TRUE(near(image.pixelColor(12, 40), Qt::red));
    EXPECT_TRUE(near(image.pixelColor(108, 40), Qt::red));
    // Nothing outside it.
    EXPECT_FALSE(near(image.pixelColor(5, 40), Qt::red));
    EXPECT_FALSE(near(image.pixelColor(115, 40), Qt::red));

    RemoteImage none(std::nullopt, "w300");
    none.resize(30, 30);
    const QImage placeholder = test::render(none);
    EXPECT_EQ(placeholder.pixelColor(15, 15).alpha(), Theme::color(Tone::quaternaryFill).alpha());
}

// The most saturated pixel of a render, where the text is.
QColor inkOf(const QImage& image) {
    // Antialiased edges mix with the background and lose saturation, so the highest saturation is
    // found in the core of a stroke. If no pixel reaches alpha 250, the result stays an invalid
    // colour.
    QColor best;
    // Starts below zero so that the first opaque pixel counts even when it is grey, with
    // saturation 0.
    int bestSaturation = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 250) continue;
            if (pixel.hsvSaturation() > bestSaturation) {
                bestSaturation = pixel.hsvSaturation();
                best = pixel;
            }
        }
    return best;
}

TEST_F(SmallViews, BadgesAreGreenWhenGoodAndOrangeOtherwise) {
    for (Look look : {Look::light, Look::dark}) {
        Theme::applyLook(look);
        const QColor window = Theme::palette(look).color(QPalette::Window);
        for (bool good : {true, false}) {
            QWidget frame;
            // The opaque background is needed twice: inkOf skips pixels below alpha 250, and the
            // pill colour is computed as the fill laid on the window colour.
            frame.setAutoFillBackground(true);
            auto* badge = new Badge(QStringLiteral("Ready"), good, &frame);
            badge->move(4, 4);
            badge->resize(badge->sizeHint());
            // Leaves 4 pixels around the badge, so the badge's own corner is at (4, 4).
            frame.resize(badge->width() + 8, badge->height() + 8);
            const QImage image = test::render(frame);
            const QColor ink = inkOf(image);
            const QColor expected = Theme::color(good ? Tone::green : Tone::orange, look);
            const QColor other = Theme::color(good ? Tone::orange : Tone::green, look);
            // Sums the channel differences, from 0 for equal colours to 765 for black against
            // white.
            auto distance = [](QColor a, QColor b) {
                return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            };
            EXPECT_LT(distance(ink, expected), distance(ink, other)) << "good " << good;
            // Being nearer to the right tone is not enough, as both could be far off, so the
            // distance is capped too. The cap is wide because thin letters may not reach the full
            // colour.
            EXPECT_LT(distance(ink, expected), 90) << "good " << good;
            // The capsule: its ends are rounded (the corner shows the window), its middle filled.
            EXPECT_TRUE(near(image.pixelColor(4, 4), window, 2));
            const QColor pill = over(Theme::color(Tone::quaternaryFill, look), window);
            // Sampled at half the width, away from the rounded ends, and one pixel below the
            // badge's top edge, above the letters.
            EXPECT_TRUE(near(image.pixelColor(4 + badge->width() / 2, 5), pill, 3));
            EXPECT_EQ(badge->height(), QFontMetrics(Theme::font(TextStyle::caption, QFont::Medium)).height() + 4);
        }
    }
    Theme::applyLook(Look::light);
}

TEST_F(SmallViews, AClickAnywhereOnTheTitleRowOpensTheDisclosure) {
    // Counts the calls of the content builder: 0 while closed, 1 after the first opening and still
    // 1 after closing, so the content is built on demand and kept.
    int made = 0;
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* disclosure = new ChevronDisclosure(
        QStringLiteral("Details of the job"),
        [&] {
            ++made;
            // Made without a parent. The later lookup starts at the disclosure, so it succeeds
            // only if the disclosure has adopted the label.
            auto* label = new QLabel(QStringLiteral("content"));
            label->setObjectName(QStringLiteral("inner"));
            return label;
        },
        &window);
    layout->addWidget(disclosure, 0, Qt::AlignTop);
    window.resize(300, 120);
    window.show();
    test::drain();
    EXPECT_FALSE(disclosure->isOpen());
    EXPECT_EQ(made, 0);
    EXPECT_EQ(disclosure->chevronAngle(), 0);
    QAbstractButton* title = disclosure->titleButton();
    // On the title's text, well right of the chevron.
    test::click(title, QPoint(title->width() - 10, title->height() / 2));
    test::drain();
    EXPECT_TRUE(disclosure->isOpen());
    EXPECT_EQ(disclosure->chevronAngle(), 90) << "no animation: the chevron points down at once";
    auto* inner = test::byName<QLabel>(disclosure, QStringLiteral("inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->isVisible());
    EXPECT_EQ(inner->mapTo(disclosure, QPoint(0, 0)).x(), 14);
    // QRect::bottom() is the last row inside the rectangle, so 1 leads to the first row below and
    // 4 is the gap. A title 20 high at the top ends at 19 and its content starts at 24.
    EXPECT_EQ(inner->mapTo(disclosure, QPoint(0, 0)).y(), title->geometry().bottom() + 1 + 4);
    // This time the click lands near the left edge, on the chevron, which must toggle like the
    // text.
    test::click(title, QPoint(3, title->height() / 2));
    test::drain();
    EXPECT_FALSE(disclosure->isOpen());
    // The pointer from the first opening is still used here, so closing has to hide the content
    // and not delete it.
    EXPECT_FALSE(inner->isVisible());
    EXPECT_EQ(made, 1);
}

TEST_F(SmallViews, TheSegmentedControlChoosesByClickAndKeys) {
    SegmentedControl control({"Automatic", "Light", "Dark"});
    control.resize(control.sizeHint());
    control.show();
    std::vector<int> chosen;
    QObject::connect(&control, &SegmentedControl::chosen, [&](int index) { chosen.push_back(index); });
    test::click(&control, control.segmentRect(2).center());
    test::press(&control, Qt::Key_Left);
    test::press(&control, Qt::Key_Left);
    // The choice is already at 0 here. This press must neither wrap round to the last segment nor
    // send a signal.
    test::press(&control, Qt::Key_Left);
    // Set by code, so the selection changes but chosen stays silent: the list ends at 2, 1, 0.
    control.setSelected(2);
    EXPECT_EQ(chosen, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(control.selected(), 2);
    EXPECT_LT(control.segmentRect(0).right(), control.segmentRect(1).left());
}

TEST_F(SmallViews, PlacardAndLoadingRowShowTheirTextsInTheirStyles) {
    Placard placard(QStringLiteral("film"), QStringLiteral("No files"), QStringLiteral("Drop files here."));
    auto* title = test::byName<QLabel>(&placard, QStringLiteral("placardTitle"));
    auto* description = test::byName<QLabel>(&placard, QStringLiteral("placardDescription"));
    ASSERT_TRUE(title && description);
    EXPECT_EQ(title->text(), "No files");
    EXPECT_GE(title->font().weight(), QFont::Bold);
    EXPECT_EQ(description->palette().color(QPalette::WindowText), Theme::color(Tone::secondary));
    placard.setTexts(QStringLiteral("Empty"), QString());
    // Asks isHidden() because the placard is not shown, and isVisible() would be false for any
    // child of it.
    EXPECT_TRUE(description->isHidden());

    LoadingRow row(QStringLiteral("Loading details…"));
    EXPECT_EQ(row.label()->text(), QStringLiteral("Loading details…"));
    Theme::applyLook(Look::dark);
    // The label already exists when the look changes. The drain gives its new colour time to
    // arrive through the event loop.
    test::drain();
    EXPECT_EQ(row.label()->palette().color(QPalette::WindowText), Theme::color(Tone::secondary, Look::dark))
        << "the tone follows the look";
    Theme::applyLook(Look::light);
    test::drain();
    EXPECT_EQ(row.label()->palette().color(QPalette::WindowText), Theme::color(Tone::secondary, Look::light));
}

}  // namespace
}  // namespace corvel
