// The match picker's film search against a slow catalogue: a fake TMDB on 127.0.0.1 answers the
// search at once and each of the ten film records after 200 ms. Prints, for each search, the time
// from its start to the rows shown, and the longest stretch the main thread spent on one event
// meanwhile (what a user would feel as a stall).
#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/fake_server.cpp"
#include "app/app_model.h"
#include "app/history_store.h"
#include "app/runtime.h"
#include "foundation/settings.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/theme.h"
#include "screens/main/match_picker_view.h"
#include "sources/service_address.h"

namespace {

using namespace corvel;

// Times every event the main thread handles.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Nanoseconds of the slowest event since the last reset; main sets it to zero before each
    // search.
    qint64 longestNs = 0;

    // Qt passes posted and directly sent events through here. An event sent while another is being
    // handled is timed by itself and also counts in the outer one, so the maximum is the whole
    // stretch without a return to the event loop.
    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        longestNs = std::max(longestNs, timer.nsecsElapsed());
        return handled;
    }
};

// Two more than the ten rows main expects, so a search that shows all of its hits counts as
// failed.
constexpr int hits = 12;
constexpr int delayMs = 200;

}  // namespace

int main(int argc, char** argv) {
    // Declared first and so destroyed last: the folder outlives the model, the history and the
    // sheet.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        setenv(name, (home.path().toStdString() + "/" + name).c_str(), 1);
    // Has to be set before the application is constructed, since Qt picks its platform plugin
    // there; this one needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("CORVEL_TMDB_TOKEN", "made-up-token", 1);
    TimedApplication app(argc, argv);
    Theme::install(app);
    Theme::setAnimations(false);

    test::FakeServer server;
    // Every query gets its own films, so that no answer comes from the client's saved ones.
    server.on("/3/search/movie", [](const test::FakeRequest& request) {
        const std::string query = request.param("query").value_or("Paper Lanterns 0");
        // The number after the last space tells the searches apart: "Paper Lanterns 3" gives 3. A
        // query whose last word is not a number makes stoi throw.
        const int run = std::stoi(query.substr(query.rfind(' ') + 1));
        std::vector<std::string> results;
        // Ids start at a hundred times the run, so run 3 has 300 to 311 and no two runs share a
        // film while there are fewer than 100 hits.
        for (int i = 0; i < hits; ++i)
            results.push_back(fmt::format(R"({{"id":{},"title":"Paper Lanterns {}","release_date":"{}-01-01",
                "popularity":{},"overview":"A lamp maker's daughter returns to the river town she left."}})",
                                          run * 100 + i, run, 1980 + i, i));
        return test::FakeReply::json(fmt::format(R"({{"results":[{}]}})", fmt::join(results, ",")));
    });
    // Takes the requests other than the search and reads the film's id from the end of the path,
    // which must be a number. Id 305 gets a running time of 80 + 305 % 60 = 85 minutes.
    server.fallback([](const test::FakeRequest& request) {
        const std::string id = request.path.substr(request.path.rfind('/') + 1);
        test::FakeReply reply = test::FakeReply::json(
            fmt::format(R"({{"id":{},"title":"Paper Lanterns","runtime":{}}})", id, 80 + std::stoi(id) % 60));
        // Ten records at four at a time need three rounds, so about 0.6 s is the least a search
        // can take.
        reply.delay = std::chrono::milliseconds(delayMs);
        return reply;
    });
    Settings::set(ServiceAddress::tmdbAPIKey, server.baseUrl() + "/3");
    Settings::set(ServiceAddress::tmdbImagesKey, server.baseUrl() + "/t/p/");
    // The shared loader is a pointer to this local object, so it is reset before main returns.
    FakeImageLoader pictures;
    ImageLoader::setShared(&pictures);

    HistoryStore history(std::filesystem::path(home.path().toStdString()) / "history.json");
    AppModel model(AppModel::Services{Runtime::application(), history});
    PickerServices services = PickerServices::real(Runtime::application());
    // TMDB is the one source with a fake behind it here.
    services.activeSources = [] { return std::vector<SourceID>{SourceID::tmdb}; };
    MatchPickerView sheet(model, "/bench/Paper Lanterns 0.mkv", services);

    std::vector<double> times;
    std::vector<double> stalls;
    bool failed = false;
    for (int run = 0; run < 6; ++run) {
        // Starts each search afresh, so neither the set-up nor an earlier search counts in its
        // stall.
        app.longestNs = 0;
        QElapsedTimer timer;
        timer.start();
        if (run == 0) {
            sheet.show();  // the opening search
        } else {
            // These two calls are made outside any event: their own time is in the search's
            // seconds, but only the events they send reach the stall figure.
            sheet.change([run](MatchPickerState& state) { state.query = fmt::format("Paper Lanterns {}", run); });
            sheet.search();
        }
        // Rows alone are not enough, since some may be there while loading goes on. Each pass
        // handles events for up to 5 ms without sleeping when none are pending, and after ten
        // seconds the loop gives up.
        while (timer.elapsed() < 10'000 &&
               !(sheet.state().started && !sheet.state().loading && !sheet.state().rows.empty()))
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();  // the rows' first paint
        const double seconds = timer.nsecsElapsed() / 1e9;
        // A search that timed out short of ten rows fails here too. The remaining searches still
        // run, and the exit status tells of the failure at the end.
        const bool shown = sheet.state().rows.size() == 10;
        failed = failed || !shown;
        times.push_back(seconds);
        stalls.push_back(app.longestNs / 1e6);
        std::printf("search %d: %zu rows shown in %.3f s; longest main-thread event %.2f ms\n", run,
                    sheet.state().rows.size(), seconds, app.longestNs / 1e6);
    }
    // With six searches, index 3 is the fourth fastest, the upper of the two middle values. The
    // stalls stay in run order, as only their maximum is needed.
    std::sort(times.begin(), times.end());
    std::printf(
        "ten films, each record after %d ms, 4 requests at once: median %.3f s, worst %.3f s (aim 1.0 s); "
        "longest main-thread event %.2f ms (aim 16 ms); most requests in flight %d\n",
        delayMs, times[times.size() / 2], times.back(), *std::max_element(stalls.begin(), stalls.end()),
        server.maxInFlight());
    sheet.reject();
    ImageLoader::setShared(nullptr);
    return failed ? 1 : 0;
}
