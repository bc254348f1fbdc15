// The inspector pages under load, offscreen: a conversion plan of 40 sound and 60 subtitle choices
// (a click on a sound row until the list is drawn again: write, refresh of the plan, store,
// redraw; an analysis progress step until the checking lines are drawn again), and an artwork grid
// of 80 candidates served by a fake server on 127.0.0.1 (layout and paint of one frame while the
// column width changes). Each page sits in a scrolling column 800 points high, as in the
// inspector. Prints the median and the longest of each.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "../tests/support/fake_server.cpp"
#include "app/app_model.h"
#include "app/history_store.h"
#include "app/runtime.h"
#include "convert/plan_builder.h"
#include "foundation/lang.h"
#include "screen_pictures.h"
#include "screens/review/artwork_page.h"
#include "screens/review/choice_row.h"
#include "screens/review/image_loader.h"
#include "screens/review/theme.h"
#include "screens/review/tracks_page.h"

namespace {

using namespace corvel;

struct Figures {
    double median = 0;
    double longest = 0;
    // The main thread's own processor time, which a busy machine inflates far less than the
    // time on the clock.
    double cpuMedian = 0;
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Times `frame` (which must leave the window drawn) `rounds` times, in milliseconds.
Figures measure(int rounds, const std::function<void(int)>& frame) {
    std::vector<double> times, cpu;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        frame(i);
        cpu.push_back(threadCpuMs() - cpuStart);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {times[times.size() / 2], times.back(), cpu[cpu.size() / 2]};
}

void report(const char* what, const Figures& figures) {
    std::printf("%s: median %.2f ms, longest %.2f ms (main-thread processor time, median %.2f ms)\n", what,
                figures.median, figures.longest, figures.cpuMedian);
}

// Lets the posted refresh and the layout requests run, then paints the window at once.
void redraw(QWidget& window) {
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    window.repaint();
}

// Shows the page in the inspector's scrolling column, 800 points high.
template <class Page>
Page& inColumn(QScrollArea& column, Page* page, int width) {
    column.setAttribute(Qt::WA_DontShowOnScreen);
    column.setWidgetResizable(true);
    column.setWidget(page);
    column.resize(width, 800);
    column.show();
    return *page;
}

ConvertPlan bigPlan() {
    static const char* const languages[] = {"eng", "fre", "ger", "spa", "ita", "jpn", "por", "dut"};
    ConvertPlan plan;
    plan.video = MKVTrack{};
    plan.video->number = 1;
    plan.video->type = 1;
    plan.video->codecID = "V_MPEGH/ISO/HEVC";
    plan.video->pixelWidth = 3840;
    plan.video->pixelHeight = 2160;
    plan.keepLanguages = {"eng", "fre"};
    int64_t number = 2;
    for (int i = 0; i < 40; ++i, ++number) {
        AudioChoice choice;
        choice.track.number = number;
        choice.track.type = 2;
        choice.track.language = languages[i % 8];
        choice.track.channels = i % 3 == 0 ? 6 : 2;
        choice.label = std::string(languages[i % 8]) + " \u00b7 sound " + std::to_string(i);
        choice.codec = i % 2 ? "AC3" : "DTS";
        choice.canCopy = i % 2 == 1;
        choice.keep = i % 4 != 3;
        plan.audio.push_back(choice);
    }
    for (int i = 0; i < 60; ++i, ++number) {
        SubChoice choice;
        choice.id = "mkv" + std::to_string(number);
        choice.track = MKVTrack{};
        choice.track->number = number;
        choice.track->type = 17;
        choice.language = languages[i % 8];
        choice.kind = i % 5 == 0 ? SubKind::picture : SubKind::text;
        choice.label = Lang::name(choice.language);
        choice.isForced = i % 7 == 0;
        choice.keep = i % 3 != 2;
        plan.subs.push_back(choice);
    }
    plan.chapters.resize(24);
    PlanBuilder::refresh(plan);
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Theme::install(app);
    Theme::setAnimations(false);
    QTemporaryDir dir;
    HistoryStore history(std::filesystem::path(dir.path().toStdString()) / "history.json");
    AppModel model(AppModel::Services{Runtime::application(), history});

    // The plan list, both groups open, as tall as it needs to be.
    const std::filesystem::path film = "/bench/Film.mkv";
    model.setPlan(film, bigPlan());
    model.setAnalysisProgress(film, 0.0);
    QScrollArea tracksColumn;
    TracksPage& tracks = inColumn(tracksColumn, new TracksPage(model, film), 380);
    tracks.trackList()->soundGroup()->titleButton()->click();
    tracks.trackList()->subtitleGroup()->titleButton()->click();
    redraw(tracksColumn);

    const Figures click = measure(60, [&](int i) {
        // Rows of both groups, so that rows move between them.
        const int64_t number = 2 + (i * 7) % 40;
        tracks.trackList()->soundRow(number)->box()->click();
        redraw(tracksColumn);
    });
    const Figures progress = measure(60, [&](int i) {
        model.setAnalysisProgress(film, (i + 1) / 61.0);
        redraw(tracksColumn);
    });
    report("plan of 40 sound and 60 subtitle choices, click to redrawn list", click);
    report("analysis progress step to redrawn checking lines", progress);

    // The artwork grid: 80 wide candidates from the fake server.
    test::FakeServer server;
    FileDraft draft;
    for (int i = 0; i < 80; ++i) {
        const std::string path = "/t/p/w300/" + std::to_string(i) + ".jpg";
        server.on(path, test::FakeReply{200, bench::jpeg(300, 169, i).toStdString(), "image/jpeg"});
        draft.wide.push_back({ArtworkOption::Shape::wide, server.baseUrl() + path, std::nullopt, false});
    }
    NetworkImageLoader loader(Runtime::application());
    ImageLoader::setShared(&loader);
    const std::filesystem::path episode = "/bench/Episode.mkv";
    model.setDraft(episode, draft);
    QScrollArea artworkColumn;
    ArtworkPage& artwork = inColumn(artworkColumn, new ArtworkPage(model, episode), 300);
    redraw(artworkColumn);
    QElapsedTimer arrival;
    arrival.start();
    const auto& cells = artwork.picker()->grid()->cells();
    // Asking each cell whether it shows its picture fetches every picture once, so that the
    // frames below draw pictures, not placeholders.
    while (arrival.elapsed() < 60'000 &&
           !std::all_of(cells.begin(), cells.end(), [](const ArtworkCell* cell) { return cell->showsImage(); }))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const long shown =
        std::count_if(cells.begin(), cells.end(), [](const ArtworkCell* cell) { return cell->showsImage(); });
    const Figures frames = measure(120, [&](int i) {
        // From 300 to 660 points and back: the column count and width change on the way.
        const int step = i < 60 ? i : 119 - i;
        artworkColumn.resize(300 + step * 6, 800);
        redraw(artworkColumn);
    });
    std::printf("artwork grid of 80 candidates, %ld pictures shown\n", shown);
    report("layout and paint of one frame while the column width changes", frames);
    ImageLoader::setShared(nullptr);
    return shown == 80 ? 0 : 1;
}
