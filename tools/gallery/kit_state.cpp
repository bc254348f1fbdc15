// "kit": every shared small view, in both looks, with pictures that arrived and pictures that
// did not.
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "gallery_state.h"
#include "screens/kit/chevron_disclosure.h"
#include "screens/kit/page_states.h"
#include "screens/kit/pictures.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"

namespace corvel::gallery {

// Keeps the gallery's one list of states and registers a sheet of the shared small views. The list
// is a static inside the function, made on the first call, so static objects in other source files
// can use it whatever order those files are initialised in; callers get a reference and change the
// list itself. buildKit registers two drawn pictures with the fakes first, then fills a two-column
// grid: the title in row 0, headings in rows 1, 3 and 5, and their contents in the row below each.
std::vector<State>& states() {
    static std::vector<State> all;
    return all;
}

namespace {

// A made-up poster: a gradient, a horizon and a title block.
QImage poster(QColor top, QColor bottom, const QString& title, QSize size = {342, 513}) {
    // A new QImage holds undefined pixels, so the gradient has to fill the whole rectangle before
    // anything is drawn over it.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 60));
    // Both radii come from the width, which keeps the sun round in any shape of picture: 342 × 513
    // gives a radius of about 62 around (239, 154), 1280 × 720 one of about 230.
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), size.width() * 0.18, size.width() * 0.18);
    QPainterPath hills;
    hills.moveTo(0, size.height() * 0.72);
    // The control points at 60% and 85% of the height make a crest on the left and a dip on the
    // right. The two lines after it run along the bottom edge, so the fill covers everything below
    // the curve.
    hills.cubicTo(size.width() * 0.3, size.height() * 0.6, size.width() * 0.6, size.height() * 0.85, size.width(),
                  size.height() * 0.7);
    hills.lineTo(size.width(), size.height());
    hills.lineTo(0, size.height());
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawPath(hills);
    QFont font(QApplication::font().family());
    // Whole-number division: 342 wide gives 42 pixels and 1280 gives 160. A width under 8 would
    // give 0, which is no valid font size.
    font.setPixelSize(size.width() / 8);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The title block is the last quarter of the height: for 513 it starts at 384 and is 128 high.
    painter.drawText(QRect(0, size.height() * 3 / 4, size.width(), size.height() / 4), Qt::AlignCenter, title);
    return image;
}

// The label is made without a parent; it belongs to the window once a layout takes it in.
QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(Theme::font(TextStyle::headline));
    return label;
}

std::unique_ptr<QWidget> buildKit(Fakes& fakes) {
    // The views below ask for pictures by these exact addresses. The address ending in never.jpg
    // is not registered, which gives the third poster its missing picture.
    const QString posterUrl = QStringLiteral("https://images.example/t/p/w342/kit-poster.jpg");
    const QString stillUrl = QStringLiteral("https://images.example/t/p/original/kit-still.jpg");
    fakes.images.add(posterUrl, poster(QColor(0x2b, 0x5f, 0x9e), QColor(0x0c, 0x1f, 0x3a), QStringLiteral("HARBOUR")));
    fakes.images.add(stillUrl, poster(QColor(0xe0, 0x8a, 0x3c), QColor(0x5a, 0x1e, 0x2e), QStringLiteral("STILL"),
                                      QSize(1280, 720)));

    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    // Giving the window as parent installs the grid as its layout. Widgets added to it, directly
    // or through a nested layout, become children of the window and are deleted with it.
    auto* grid = new QGridLayout(window.get());
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(14);

    auto* title = new QLabel(QStringLiteral("Shared views"));
    title->setFont(Theme::font(TextStyle::title, QFont::Bold));
    grid->addWidget(title, 0, 0, 1, 2);

    // Pictures: a poster that arrived, one without a path, one whose address never answers, and
    // small thumbs of the rows.
    grid->addWidget(heading(QStringLiteral("Posters and thumbs")), 1, 0);
    auto* pictures = new QHBoxLayout;
    pictures->setSpacing(12);
    auto* arrived = new Thumb(posterUrl, 80, 120, 8, Placeholders::quaternaryFill());
    pictures->addWidget(arrived, 0, Qt::AlignTop);
    pictures->addWidget(new Poster(std::nullopt, 80, 120), 0, Qt::AlignTop);
    pictures->addWidget(new Poster(std::string("https://images.example/never.jpg"), 80, 120), 0, Qt::AlignTop);
    auto* thumbs = new QVBoxLayout;
    thumbs->setSpacing(8);
    thumbs->addWidget(new Thumb(stillUrl, 54, 81, 6, Placeholders::quaternaryFill()));
    thumbs->addWidget(new Thumb(std::nullopt, 36, 54, 5, Placeholders::symbol(QStringLiteral("film"))));
    pictures->addLayout(thumbs);
    pictures->addStretch(1);
    grid->addLayout(pictures, 2, 0);

    grid->addWidget(heading(QStringLiteral("Remote image")), 1, 1);
    auto* frame = new QWidget;
    // The frame is 260 × 120, about 2.17 to 1, while the still is 1280 × 720, about 1.78 to 1, so
    // the view has to fit a picture of another shape.
    frame->setFixedSize(260, 120);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(new RemoteImage(stillUrl.toStdString(), "original"));
    grid->addWidget(frame, 2, 1, Qt::AlignTop);

    grid->addWidget(heading(QStringLiteral("Badges and text")), 3, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* badges = new QHBoxLayout;
    badges->addWidget(new Badge(QStringLiteral("Ready"), true));
    badges->addWidget(new Badge(QStringLiteral("Needs a look"), false));
    badges->addWidget(new Badge(QStringLiteral("3 files"), true));
    badges->addStretch(1);
    texts->addLayout(badges);
    auto* body = new QLabel(QStringLiteral("Body text: The Harbour · Season 1 · Episode 4"));
    body->setFont(Theme::font(TextStyle::body));
    texts->addWidget(body);
    texts->addWidget(new ToneLabel(QStringLiteral("Secondary callout: 42 min · 1080p · English"), Tone::secondary,
                                   TextStyle::callout));
    texts->addWidget(new ToneLabel(QStringLiteral("Caption: matched by title and year"), Tone::secondary,
                                   TextStyle::caption));
    texts->addWidget(new ToneLabel(QStringLiteral("Green: ready for Apple TV"), Tone::green, TextStyle::callout));
    texts->addWidget(new ToneLabel(QStringLiteral("Orange: needs a look"), Tone::orange, TextStyle::callout));
    auto* title3 = new QLabel(QStringLiteral("Title 3 heading"));
    title3->setFont(Theme::font(TextStyle::title3, QFont::Bold));
    texts->addWidget(title3);
    grid->addLayout(texts, 4, 0);

    grid->addWidget(heading(QStringLiteral("Controls")), 3, 1);
    auto* controls = new QVBoxLayout;
    controls->setSpacing(10);
    auto* segments = new SegmentedControl({QStringLiteral("Automatic"), QStringLiteral("Light"), QStringLiteral("Dark")});
    segments->setSelected(1);
    controls->addWidget(segments, 0, Qt::AlignLeft);
    auto* closed = new ChevronDisclosure(QStringLiteral("Show details"), [] { return new QLabel(QStringLiteral("Hidden")); });
    controls->addWidget(closed);
    auto* open = new ChevronDisclosure(QStringLiteral("What changed"), [] {
        auto* content = new ToneLabel(QStringLiteral("Title, artwork and 2 subtitle tracks"), Tone::secondary,
                                      TextStyle::callout);
        return content;
    });
    // click() emits the same signals as a user's click, so the section opens by its ordinary path
    // before the picture is taken. The disclosure above stays closed for comparison.
    open->titleButton()->click();
    controls->addWidget(open);
    controls->addWidget(new LoadingRow(QStringLiteral("Loading details…")));
    // The grid row is as high as its tallest cell; the stretch takes up the spare height, so the
    // controls stay together at the top.
    controls->addStretch(1);
    grid->addLayout(controls, 4, 1);

    grid->addWidget(heading(QStringLiteral("Placard")), 5, 0, 1, 2);
    auto* placard = new Placard(QStringLiteral("film"), QStringLiteral("No files to review"),
                                QStringLiteral("Drop movie or TV files here, or choose Add Files."));
    placard->setMinimumHeight(170);
    grid->addWidget(placard, 6, 0, 1, 2);
    return window;
}

const Registration kit({"kit", "every shared small view", QSize(760, 720), buildKit});

}  // namespace
}  // namespace corvel::gallery
