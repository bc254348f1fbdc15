// The inspector pages under load, offscreen: a conversion plan of 40 sound and 60 subtitle choices
// (a click on a sound row until the list is drawn again: write, refresh of the plan, store,
// redraw; an analysis progress step until the checking lines are drawn again), and an artwork grid
// of 80 candidates served by a fake server on 127.0.0.1 (layout and paint of one frame while the
// column width changes). Each page sits in a scrolling column 800 points high, as in the
// inspector. Then the whole inspector alone, 400 × 780: typing 50 characters into the Cast editor
// of a draft with 300 names (each keystroke: write, notification, refresh, paint), switching files
// in an item of 30 episodes and switching between items of 30 episodes (the details are loaded
// already, so no load takes part). Prints the median and the longest of each.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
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
#include "screens/kit/chevron_disclosure.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/theme.h"
#include "screens/review/artwork_page.h"
#include "screens/review/choice_row.h"
#include "screens/review/inspector_view.h"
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

// Seasons of 30 episodes, each with its draft; the first episode's cast has 300 names.
std::vector<LibraryItem> seasons(AppModel& model, int count) {
    std::vector<LibraryItem> items;
    for (int s = 1; s <= count; ++s) {
        LibraryItem item;
        item.id = "show-" + std::to_string(s);
        item.kind = MediaKind::tv;
        item.title = "Harbour Lights";
        item.season = s;
        for (int e = 1; e <= 30; ++e) {
            ResolvedFile file;
            file.file.url = "/bench/Harbour Lights S" + std::to_string(s) + "E" + std::to_string(e) + ".mkv";
            file.match = Match{};
            file.match->kind = MediaKind::tv;
            file.match->title = "Harbour Lights";
            file.match->season = s;
            file.match->episode = e;
            file.match->episodeTitle = "Episode " + std::to_string(e);
            file.verdict = Verdict::needsLook({"The episode number was read from the name only."});
            FileDraft draft;
            draft.details.kind = MediaKind::tv;
            draft.details.show = "Harbour Lights";
            draft.details.season = s;
            draft.details.episode = e;
            draft.details.title = "Episode " + std::to_string(e);
            draft.details.description = "What happens in episode " + std::to_string(e) + ".";
            for (int n = 0; n < (e == 1 ? 300 : 12); ++n)
                draft.details.cast.push_back("Actor Number " + std::to_string(n));
            draft.original = draft.details;
            model.setDraft(file.file.url, draft);
            item.files.push_back(std::move(file));
        }
        items.push_back(std::move(item));
    }
    return items;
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

    // The whole inspector alone. No catalogue is asked: every file has its draft already.
    AppModel::Services services{Runtime::application(), history};
    services.catalogues.tmdb = [](bool, TMDBClientSetup) { return std::shared_ptr<TMDBLookups>(); };
    AppModel reviewed(std::move(services));
    reviewed.setItems(seasons(reviewed, 4));
    reviewed.setReviewID("show-1");
    InspectorView inspector(reviewed);
    inspector.setAttribute(Qt::WA_DontShowOnScreen);
    inspector.resize(400, 780);
    inspector.show();
    QApplication::setActiveWindow(&inspector);
    redraw(inspector);
    auto* cast = inspector.findChild<QPlainTextEdit*>(QStringLiteral("cast"));
    if (!cast) return 1;
    cast->setFocus();
    cast->moveCursor(QTextCursor::End);
    redraw(inspector);
    const Figures typing = measure(50, [&](int i) {
        const QString letter(QChar('a' + i % 26));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, letter);
        QApplication::sendEvent(cast, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, letter);
        QApplication::sendEvent(cast, &release);
        redraw(inspector);
    });
    const auto& typed = reviewed.drafts().at(FileKey(reviewed.items()[0].files[0].file.url)).details.cast;
    std::printf("inspector alone, 400 x 780; the Cast editor %s the focus; %zu names after typing, the last \"%s\"\n",
                cast->hasFocus() ? "had" : "did not have", typed.size(), typed.back().c_str());
    report("a keystroke in the Cast editor of 300 names to the redrawn inspector", typing);
    const Figures files = measure(60, [&](int i) {
        reviewed.setInspectorFile(reviewed.items()[0].files[static_cast<size_t>((i + 1) % 30)].file.url);
        redraw(inspector);
    });
    report("switching files in an item of 30 episodes", files);
    const Figures items = measure(60, [&](int i) {
        reviewed.setReviewID("show-" + std::to_string(2 + i % 3));
        redraw(inspector);
    });
    report("switching between items of 30 episodes", items);
    return shown == 80 ? 0 : 1;
}
