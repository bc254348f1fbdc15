// The Review screen over a large Review list, offscreen at 1280 × 800 in both looks: 5,000 items
// (15,000 files, half of them confirmed) with posters from a fake server on 127.0.0.1. Reports
// building the list with its first frame (the process's first screen, which loads fonts and the
// style, timed apart); page-step scrolling through the whole list (each step drawn at once); a
// change of the confirmed files that changes every row's status, and one that changes one file,
// worked out again and drawn; and the screen's part of removing an item and of a selection change
// with the inspector shown (the model's regrouping and loads are not timed). Medians and 95th
// percentiles.
// Run by hand: corvel_bench_review_view [items]
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../tests/support/fake_server.cpp"
#include "app/app_model.h"
#include "app/history_store.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "matching/matcher.h"
#include "screen_pictures.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/theme.h"
#include "screens/main/review_view.h"

namespace {

using namespace corvel;
namespace fs = std::filesystem;

constexpr int posterCount = 200;

struct Figures {
    double median = 0;
    double p95 = 0;
    double longest = 0;
};

Figures figuresOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) { return times[std::min(times.size() - 1, size_t(share * times.size()))]; };
    return {at(0.5), at(0.95), times.back()};
}

double millisecondsOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

void report(const char* what, const Figures& f) {
    std::printf("  %s: median %.2f ms, 95th percentile %.2f ms, longest %.2f ms\n", what, f.median, f.p95, f.longest);
}

// Grouped as the model groups, so that its regrouping after a removal keeps the list's shape: every
// fifth item a film of one file, the others seasons of three or four episodes (15,000 files for
// 5,000 items).
std::vector<LibraryItem> makeItems(int count, const std::string& server) {
    std::vector<ResolvedFile> files;
    for (int i = 0; i < count; ++i) {
        const bool film = i % 5 == 0;
        const int episodes = film ? 1 : 3 + (i % 5) % 2;
        for (int e = 0; e < episodes; ++e) {
            ResolvedFile file;
            const std::string title = (film ? "Film number " : "Show number ") + std::to_string(i);
            file.file.url = "/bench/item" + std::to_string(i) + "/file" + std::to_string(e) + (i % 3 ? ".mp4" : ".mkv");
            file.guess = Guess{};
            file.guess->kind = film ? MediaKind::movie : MediaKind::tv;
            file.guess->title = title;
            if (!film) {
                file.guess->season = 1 + i % 9;
                file.guess->episode = e + 1;
            }
            file.verdict = Verdict::needsLook({"Check it"});
            file.ambiguous = film && i % 7 == 0;
            file.match = Match{};
            file.match->tmdbID = i + 1;
            file.match->kind = file.guess->kind;
            file.match->title = title;
            file.match->year = 1980 + i % 40;
            file.match->posterPath = server + "/t/p/w342/" + std::to_string(i % posterCount) + ".jpg";
            files.push_back(std::move(file));
        }
    }
    return Matcher::group(files);
}

AppModel::FileSet everyOther(const std::vector<LibraryItem>& items, int parity) {
    AppModel::FileSet set;
    int n = 0;
    for (const LibraryItem& item : items)
        for (const ResolvedFile& file : item.files)
            if (n++ % 2 == parity) set.insert(FileKey(file.file.url));
    return set;
}

void drawn(ReviewView& view) { view.list()->viewport()->repaint(); }

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Theme::install(app);
    Theme::setAnimations(false);
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;

    test::FakeServer server;
    for (int i = 0; i < posterCount; ++i)
        server.on("/t/p/w342/" + std::to_string(i) + ".jpg",
                  test::FakeReply{200, bench::jpeg(342, 513, i).toStdString(), "image/jpeg"});
    NetworkImageLoader loader(Runtime::application(), {});
    ImageLoader::setShared(&loader);

    QTemporaryDir dir;
    HistoryStore history(fs::path(dir.path().toStdString()) / "history.json");
    ManualExecutor main(Clock::system());
    ManualWorkers workers(main, ManualWorkers::Mode::hold);
    const auto makeModel = [&](int items) {
        AppModel::Services services{Runtime{main, workers, Clock::system()}, history};
        services.catalogues.tmdb = [](bool, TMDBClientSetup) { return std::shared_ptr<TMDBLookups>(); };
        auto model = std::make_unique<AppModel>(std::move(services));
        const std::vector<LibraryItem> listed = makeItems(items, server.baseUrl());
        model->setConfirmed(everyOther(listed, 0));
        model->setItems(listed);
        model->setPhase(AppModel::Phase::finished());
        return model;
    };

    // The process's first screen loads the fonts, the style and the image loader, which the main
    // window has done before it builds the Review list: timed apart, over a dozen items.
    {
        Theme::applyLook(Look::light);
        std::unique_ptr<AppModel> small = makeModel(12);
        const double first = millisecondsOf([&] {
            ReviewView view(*small);
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.resize(1280, 800);
            view.show();
            QApplication::processEvents();
            view.list()->viewport()->repaint();
        });
        std::printf("the process's first screen, 12 items, light look: %.1f ms\n", first);
    }

    for (Look look : {Look::light, Look::dark}) {
        Theme::applyLook(look);
        std::printf("%s look, %d items\n", look == Look::light ? "light" : "dark", count);
        std::unique_ptr<AppModel> made = makeModel(count);
        AppModel& model = *made;
        const std::vector<LibraryItem> items = model.items();

        // Posters for the first screens are fetched before timing, so that frames draw pictures.
        ReviewView* view = nullptr;
        const double built = millisecondsOf([&] {
            view = new ReviewView(model);
            view->setAttribute(Qt::WA_DontShowOnScreen);
            view->resize(1280, 800);
            view->show();
            QApplication::processEvents();
            drawn(*view);
        });
        std::printf("  list built with its first frame: %.1f ms (aim 100 ms)\n", built);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 5);

        QScrollBar* bar = view->list()->verticalScrollBar();
        std::vector<double> steps;
        while (bar->value() < bar->maximum())
            steps.push_back(millisecondsOf([&] {
                bar->setValue(bar->value() + bar->pageStep());
                drawn(*view);
            }));
        std::printf("  %zu page steps\n", steps.size());
        report("page step drawn (aim median 8 ms, 95th percentile 16 ms)", figuresOf(steps));
        bar->setValue(0);

        std::vector<double> statuses;
        for (int round = 0; round < 10; ++round) {
            model.setConfirmed(everyOther(items, (round + 1) % 2));
            statuses.push_back(millisecondsOf([&] {
                view->refreshNow();
                drawn(*view);
            }));
        }
        report("every status changed, worked out and drawn (aim 16 ms)", figuresOf(statuses));

        // What the inspector's Confirm does: one file, one row.
        std::vector<double> confirms;
        for (int round = 0; round < 20; ++round) {
            const fs::path& file = items[static_cast<size_t>(round * 251 % count)].files.front().file.url;
            if (model.confirmed().contains(FileKey(file)))
                model.unconfirm(file);
            else
                model.confirm(file);
            confirms.push_back(millisecondsOf([&] {
                view->refreshNow();
                drawn(*view);
            }));
        }
        report("one file confirmed or not, worked out and drawn", figuresOf(confirms));

        model.setInspectorShown(true);
        model.setReviewID(items[0].id);
        view->refreshNow();
        QApplication::processEvents();
        std::vector<double> selections;
        for (int round = 0; round < 40; ++round) {
            model.setReviewID(items[static_cast<size_t>(round * 97 % count)].id);
            selections.push_back(millisecondsOf([&] {
                view->refreshNow();
                QApplication::processEvents();
                drawn(*view);
            }));
        }
        report("selection change with the inspector shown (aim 16 ms)", figuresOf(selections));

        std::vector<double> removals;
        for (int round = 0; round < 10; ++round) {
            model.removeItem(model.items()[static_cast<size_t>(round * 13)].id);
            removals.push_back(millisecondsOf([&] {
                view->refreshNow();
                drawn(*view);
            }));
        }
        report("removing an item, the screen's part (aim 16 ms)", figuresOf(removals));
        std::printf("  %d rows left of %zu items\n", view->rows()->rowCount(), items.size());
        delete view;
    }
    ImageLoader::setShared(nullptr);
    return 0;
}
