// Catalogue pictures into thumbs: 300 generated 1280×720 JPEGs served from a fake server on
// 127.0.0.1 into 300 thumbs of 54×81, offscreen. Prints the total time and the longest stretch the
// main thread spent on one event (what a user would feel as a stall), then the time and memory of
// decoding one 3840×2160 JPEG for a 54×81 thumb against decoding it whole.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/support/fake_server.cpp"
#include "app/runtime.h"
#include "screen_pictures.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/pictures.h"
#include "screens/kit/theme.h"

namespace {

// Times every event the main thread handles.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    qint64 longestNs = 0;
    qint64 busyNs = 0;

    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 spent = timer.nsecsElapsed();
        busyNs += spent;
        longestNs = std::max(longestNs, spent);
        return handled;
    }
};

long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TimedApplication app(argc, argv);
    corvel::Theme::install(app);
    corvel::Theme::setAnimations(false);

    // The 4K decode first, while the process is still small, so that its peak shows.
    const QByteArray big = corvel::bench::jpeg(3840, 2160, 7);
    const long rssBefore = maxRssKb();
    QElapsedTimer timer;
    timer.start();
    const QImage small = corvel::ImageBytes::decode(big, corvel::ImageBytes::Format::jpeg, QSize(54, 81));
    const double scaledMs = timer.nsecsElapsed() / 1e6;
    const long rssScaled = maxRssKb();
    timer.restart();
    const QImage whole = corvel::ImageBytes::decode(big, corvel::ImageBytes::Format::jpeg, QSize());
    const double wholeMs = timer.nsecsElapsed() / 1e6;
    const long rssWhole = maxRssKb();
    std::printf("3840x2160 JPEG for 54x81: %.1f ms, decoded %dx%d (%lld KB), peak memory +%ld KB\n", scaledMs,
                small.width(), small.height(), static_cast<long long>(small.sizeInBytes() / 1024), rssScaled - rssBefore);
    std::printf("3840x2160 JPEG whole:     %.1f ms, decoded %dx%d (%lld KB), peak memory +%ld KB\n", wholeMs,
                whole.width(), whole.height(), static_cast<long long>(whole.sizeInBytes() / 1024), rssWhole - rssScaled);

    constexpr int count = 300;
    corvel::test::FakeServer server;
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = corvel::bench::jpeg(1280, 720, i);
        server.on("/t/p/w342/" + std::to_string(i) + ".jpg",
                  corvel::test::FakeReply{200, bytes.toStdString(), "image/jpeg"});
    }
    corvel::NetworkImageLoader loader(corvel::Runtime::application());
    corvel::ImageLoader::setShared(&loader);
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* grid = new QGridLayout(&window);
    std::vector<corvel::Thumb*> thumbs;
    for (int i = 0; i < count; ++i) {
        auto* thumb = new corvel::Thumb(QString::fromStdString(server.baseUrl() + "/t/p/w342/" + std::to_string(i) + ".jpg"),
                                        54, 81, 5, corvel::Placeholders::quaternaryFill());
        grid->addWidget(thumb, i / 20, i % 20);
        thumbs.push_back(thumb);
    }
    timer.restart();
    window.show();
    // The first layout and paint of the window are the screen's cost, not the pictures'.
    QApplication::processEvents();
    const double firstShowMs = timer.nsecsElapsed() / 1e6;
    const double firstLongestMs = app.longestNs / 1e6;
    app.longestNs = 0;
    app.busyNs = 0;
    int shown = 0;
    while (shown < count && timer.elapsed() < 120'000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        shown = 0;
        for (auto* thumb : thumbs) shown += thumb->showsImage() ? 1 : 0;
    }
    std::printf("first show of %d thumbs: %.1f ms (longest event %.1f ms)\n", count, firstShowMs, firstLongestMs);
    std::printf("%d of %d thumbs in %.2f s; longest main-thread event %.2f ms; main thread busy %.2f ms per picture\n",
                shown, count, timer.elapsed() / 1000.0, app.longestNs / 1e6, app.busyNs / 1e6 / std::max(shown, 1));
    corvel::ImageLoader::setShared(nullptr);
    return shown == count ? 0 : 1;
}
