/*
 * Builds the About window's widgets once, in the constructor, and fills in the build line and
 * program path through refresh(). Small helpers make labels, links and rows without a parent, and
 * the layouts they are added to give them their owner. AboutView asks the functions in facts_ for
 * its values before it fixes its size and again at each show event. PathLine keeps the full path
 * beside the shortened text, so eliding and copying both start from the full one.
 */
#include "screens/review/about_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <utility>

#include "app/build_info.h"
#include "screens/kit/desktop.h"
#include "screens/kit/form_controls.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/review/settings_presenter.h"

// Build-time configuration; the build sets each of them.
#ifndef CORVEL_TMDB_SITE
#define CORVEL_TMDB_SITE "https://www.themoviedb.org"
#endif
#ifndef CORVEL_MAKER
#define CORVEL_MAKER "the Corvel developers"
#endif
#ifndef CORVEL_FFMPEG_SOURCE
#define CORVEL_FFMPEG_SOURCE "https://sources.debian.org/src/ffmpeg/"
#endif
#ifndef CORVEL_TESSERACT_SOURCE
#define CORVEL_TESSERACT_SOURCE "https://sources.debian.org/src/tesseract/"
#endif
#ifndef CORVEL_QT_SOURCE
#define CORVEL_QT_SOURCE "https://sources.debian.org/src/qt6-base/"
#endif

namespace corvel {
namespace {

constexpr int viewWidth = 380;
constexpr int inset = 28;
constexpr int logoWidth = 90;

// A hairline in the look's separator colour with room above and below it.
class Divider : public QWidget {
public:
    // 4 pixels above, 1 for the line and 4 below make 9; paintEvent() counts on the same 4 for the
    // line's top.
    Divider() { setFixedHeight(1 + 2 * 4); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 4, width(), 1), Theme::color(Tone::separator, *this));
    }
};

ToneLabel* label(const QString& text, Tone tone, TextStyle style, const char* name) {
    auto* made = new ToneLabel(text, tone, style);
    made->setObjectName(QString::fromLatin1(name));
    made->setAlignment(Qt::AlignHCenter);
    return made;
}

ToneLabel* wrapping(const QString& text, Tone tone, TextStyle style, const char* name) {
    auto* made = label(text, tone, style, name);
    made->setWordWrap(true);
    return made;
}

// Gives back the label it was handed, so it can wrap a call to label() in one expression.
ToneLabel* selectable(ToneLabel* made) {
    made->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return made;
}

// The button is also the connection's context, so the action goes away with it.
LinkButton* link(const QString& text, const char* name, std::function<void()> action) {
    auto* button = new LinkButton(text, TextStyle::caption);
    button->setObjectName(QString::fromLatin1(name));
    QObject::connect(button, &LinkButton::clicked, button, std::move(action));
    return button;
}

// The equal stretches at both ends hold the widgets in the middle. The layout already belongs to
// `made`, so each widget added becomes its child.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing) {
    auto* made = new QWidget;
    auto* layout = new QHBoxLayout(made);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    for (QWidget* widget : widgets) layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return made;
}

QLabel* picture(const QPixmap& pixmap, const char* name) {
    auto* made = new QLabel;
    made->setObjectName(QString::fromLatin1(name));
    made->setPixmap(pixmap);
    // The pixmap is measured in logical pixels: one of 180 device pixels at ratio 2 gives a label
    // 90 wide. A null pixmap gives a label of no size.
    made->setFixedSize(pixmap.deviceIndependentSize().toSize());
    return made;
}

// The TMDB logo at the given width, its height following its own proportions.
QPixmap tmdbLogo(int width, qreal ratio) {
    QSvgRenderer renderer(QStringLiteral(":/corvel/TMDBLogo.svg"));
    const QSizeF natural = renderer.defaultSize();
    // A drawing that cannot be read or has no extent ends here with a null pixmap, before its
    // width is used as a divisor.
    if (!renderer.isValid() || natural.isEmpty()) return {};
    // A drawing of 200 by 100 at width 90 becomes 45 high. At ratio 2 the pixmap then holds 180 by
    // 90 pixels, while the painter still works in 90 by 45 units.
    const QSize size(width, qRound(width * natural.height() / natural.width()));
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

// The error_code overload gives false where the other would throw, so a link to a file that is not
// installed does nothing.
void openIfThere(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) Desktop::shared().openFile(file);
}

}  // namespace

PathLine::PathLine(QWidget* parent) : ToneLabel({}, Tone::tertiary, TextStyle::caption2, parent) {
    setAlignment(Qt::AlignHCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Ignored leaves the width to the layout, so a long path is shortened instead of pushing the
    // window wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PathLine::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    // Elided at the present width, which may not be final yet; resizeEvent() elides again once the
    // layout has set it.
    elide();
    updateGeometry();
}

// One line of the label's own height, whatever part of the path it shows.
QSize PathLine::sizeHint() const { return {fontMetrics().horizontalAdvance(path_), ToneLabel::sizeHint().height()}; }

// A minimum width of 0 lets the layout make the line narrower than its text; elide() then fits the
// text to it.
QSize PathLine::minimumSizeHint() const { return {0, ToneLabel::sizeHint().height()}; }

void PathLine::resizeEvent(QResizeEvent* event) {
    ToneLabel::resizeEvent(event);
    elide();
}

// Works from path_, not from the text shown, so a line that grows wider gets back the parts it had
// lost. Setting a label's text drops the selection and asks for a new layout, hence the check that
// it differs.
void PathLine::elide() {
    const QString shown = fontMetrics().elidedText(path_, Qt::ElideMiddle, width());
    if (shown != text()) setText(shown);
}

void PathLine::keyPressEvent(QKeyEvent* event) {
    // QLabel's own copy would take the selected part of the shown text, ellipsis included. Here a
    // selection of whatever length copies the full path. Without a selection nothing is copied,
    // but the key still counts as handled.
    if (event->matches(QKeySequence::Copy)) {
        if (hasSelectedText()) copyPath();
        event->accept();
        return;
    }
    ToneLabel::keyPressEvent(event);
}

// Takes the place of the label's own menu, whose copy works on the shown text. This entry needs no
// selection. exec() returns only when the menu closes, so the menu can live on the stack.
void PathLine::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy"), this, [this] { copyPath(); });
    menu.exec(event->globalPos());
}

void PathLine::copyPath() const { QApplication::clipboard()->setText(path_); }

// The first two facts are functions, so each refresh() asks anew. The order of the licence files
// must match the indexes 0, 1 and 2 that the constructor gives its licence links.
AboutView::Facts AboutView::Facts::current() {
    return {
        [] { return BuildInfo::executablePath(); },
        [] { return BuildInfo::builtLine(); },
        {"/usr/share/doc/ffmpeg/copyright", "/usr/share/doc/libtesseract5/copyright",
         "/usr/share/doc/libqt6core6/copyright"},
    };
}

// `facts` is moved from before the body runs, so everything below has to read facts_ instead.
AboutView::AboutView(Facts facts, QWidget* parent) : QWidget(parent), facts_(std::move(facts)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(14);

    layout->addWidget(picture(Symbols::appIcon().pixmap(QSize(72, 72), devicePixelRatioF()), "appIcon"), 0,
                      Qt::AlignHCenter);
    auto* name = label(QStringLiteral("Corvel"), Tone::text, TextStyle::title, "appName");
    name->setFont(Theme::font(TextStyle::title, QFont::Bold));
    layout->addWidget(name);
    layout->addWidget(
        label(QStringLiteral("by ") + QStringLiteral(CORVEL_MAKER), Tone::secondary, TextStyle::body, "maker"));

    // The lines a user may want to copy into a report.
    auto* build = new QWidget;
    auto* buildLayout = new QVBoxLayout(build);
    buildLayout->setContentsMargins(0, 0, 0, 0);
    buildLayout->setSpacing(2);
    auto* version = selectable(
        label(QString::fromStdString(BuildInfo::versionLine()), Tone::text, TextStyle::callout, "versionLine"));
    version->setFont(Theme::font(TextStyle::callout, QFont::Medium));
    buildLayout->addWidget(version);
    builtLine_ = selectable(label({}, Tone::secondary, TextStyle::caption, "builtLine"));
    buildLayout->addWidget(builtLine_);
    path_ = new PathLine;
    path_->setObjectName(QStringLiteral("executablePath"));
    buildLayout->addWidget(path_);
    layout->addWidget(build);

    layout->addWidget(new Divider);
    layout->addWidget(picture(tmdbLogo(logoWidth, devicePixelRatioF()), "tmdbLogo"), 0, Qt::AlignHCenter);
    layout->addWidget(wrapping(QStringLiteral("This application uses TMDB and the TMDB APIs but is not endorsed, "
                                              "certified, or otherwise approved by TMDB."),
                               Tone::text, TextStyle::callout, "tmdbNotice"));
    // A copy of the address travels in the click handler, as this local is gone by the time of a
    // click.
    const std::string site = CORVEL_TMDB_SITE;
    auto* siteLink = new LinkButton(SettingsText::siteName(site), TextStyle::callout);
    siteLink->setObjectName(QStringLiteral("tmdbLink"));
    connect(siteLink, &LinkButton::clicked, this, [site] { Desktop::shared().openUrl(site); });
    layout->addWidget(siteLink, 0, Qt::AlignHCenter);
    layout->addWidget(new Divider);

    auto* credits = new QWidget;
    auto* creditsLayout = new QVBoxLayout(credits);
    creditsLayout->setContentsMargins(0, 0, 0, 0);
    creditsLayout->setSpacing(6);
    auto* heading = label(QStringLiteral("Open-source software"), Tone::text, TextStyle::callout, "creditsTitle");
    heading->setFont(Theme::font(TextStyle::callout, QFont::DemiBold));
    creditsLayout->addWidget(heading);
    creditsLayout->addWidget(wrapping(QStringLiteral("Corvel uses FFmpeg (its ffmpeg and ffprobe programs and its "
                                                     "libraries) and Tesseract, installed on this computer, and its "
                                                     "windows are built with Qt. All three are free software."),
                                      Tone::secondary, TextStyle::caption, "credits"));
    // Makes a click handler that owns its address as a std::string.
    const auto openUrl = [](const char* address) {
        return [url = std::string(address)] { Desktop::shared().openUrl(url); };
    };
    creditsLayout->addWidget(
        row({link(QStringLiteral("FFmpeg source"), "ffmpegSource", openUrl(CORVEL_FFMPEG_SOURCE)),
             link(QStringLiteral("Tesseract source"), "tesseractSource", openUrl(CORVEL_TESSERACT_SOURCE)),
             link(QStringLiteral("Qt source"), "qtSource", openUrl(CORVEL_QT_SOURCE))},
            14));
    // Captures the view and an index, not the path, so the file is looked up in facts_ at the
    // click. The links are children of this view, so `this` outlives them.
    const auto openLicence = [this](size_t index) { return [this, index] { openIfThere(facts_.licences[index]); }; };
    creditsLayout->addWidget(row({link(QStringLiteral("FFmpeg licence"), "ffmpegLicence", openLicence(0)),
                                  link(QStringLiteral("Tesseract licence"), "tesseractLicence", openLicence(1)),
                                  link(QStringLiteral("Qt licence"), "qtLicence", openLicence(2))},
                                 14));
    layout->addWidget(credits);

    // builtLine_ and path_ must exist by now, as refresh() writes to both without a check. It runs
    // before the size is fixed so that their text counts in the height, which later refreshes do
    // not change.
    refresh();
    setFixedSize(sizeHint());
}

// The wrapped texts make the height depend on the width, so the layout is asked for its height at
// 380. Less the margins of 28 on each side, that leaves 324 for the texts.
QSize AboutView::sizeHint() const {
    QLayout* shown = layout();
    if (!shown) return {viewWidth, 0};
    return {viewWidth, shown->hasHeightForWidth() ? shown->heightForWidth(viewWidth) : shown->sizeHint().height()};
}

// Brings the facts up to date before the window shows, for a view that is hidden and shown again.
void AboutView::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

// An empty std::function would throw when called, so a fact without one leaves its line blank.
void AboutView::refresh() {
    builtLine_->setText(QString::fromStdString(facts_.builtLine ? facts_.builtLine() : std::string()));
    path_->setPath(facts_.executable ? QString::fromStdString(facts_.executable().string()) : QString());
}

}  // namespace corvel
