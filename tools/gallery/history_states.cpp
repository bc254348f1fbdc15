// The History tab: a list over three days with posters, a failed row open, the "Failed" filter,
// the empty screen and the question before original details are put back.
#include <QPainter>
#include <QStackedWidget>

#include "gallery_state.h"
#include "main_window_state.h"
#include "sources/image_ref.h"

namespace corvel::gallery {
namespace {

using namespace std::chrono_literals;

// A row of the sample table below, which entryOf() turns into a full HistoryEntry. `message` has a
// default so that rows without one can leave it off; a row without a poster passes "", never a
// null pointer.
struct Made {
    const char* title;
    std::optional<int> episode;  // an episode of "Harbour Lights" season 2, else a film
    const char* result;
    std::chrono::minutes ago;
    const char* poster;
    const char* message = "";
};

// The id is built from `serial` alone, so the same row has the same id in every call: serial 4
// ends in 200000000004. The date is counted back from the current time and differs slightly
// between calls.
HistoryEntry entryOf(const Made& made, int serial) {
    HistoryEntry e;
    e.id = "00000000-0000-4000-8000-" + std::to_string(200000000000 + serial);
    e.date = std::chrono::system_clock::now() - made.ago;
    e.title = made.title;
    e.path = std::string("/media/Videos/") + made.title + (made.episode ? ".mkv" : ".mp4");
    if (made.episode) {
        e.show = "Harbour Lights";
        e.season = 2;
        e.episode = made.episode;
        // Episodes share one batchID; films leave it unset.
        e.batchID = "B0000000-0000-4000-8000-000000000002";
    } else {
        e.isMovie = true;
        e.year = 1980 + serial;
    }
    e.result = made.result;
    e.message = made.message;
    // Only finished entries list changes; failed and skipped ones carry just their message.
    if (e.result == "done") {
        e.changes = {"Title changed: " + e.title + " (2) → " + e.title, "Cover added"};
        e.after = 0.4;
        e.how = made.episode ? "New .m4v" : "In place";
    }
    // Tests the first character: "" holds only its terminating zero, so posterPath stays unset.
    if (*made.poster) e.posterPath = made.poster;
    return e;
}

// Three days of work, newest first as the store keeps it.
std::vector<HistoryEntry> threeDays() {
    // The ages grow from row to row, which gives the newest-first order. States further down pick
    // entries by index, so a new or moved row changes what they show.
    const Made made[] = {
        {"The Lighthouse", 3, "done", 20min, "/harbour.jpg"},
        {"Low Tide", 2, "failed", 21min, "/harbour.jpg", "ffmpeg exited with status 1: Invalid data found"},
        {"Pilot", 1, "done", 22min, "/harbour.jpg"},
        {"Alien", std::nullopt, "failed", 50min, "/alien.jpg", "Verification failed: durations differ"},
        {"Heat", std::nullopt, "done", 90min, "/heat.jpg"},
        {"Brazil", std::nullopt, "skipped", 26h, "", "Skipped: the file is already up to date"},
        {"Zodiac", std::nullopt, "done", 27h, "/zodiac.jpg"},
        {"Arrival", std::nullopt, "done", 28h, ""},
        {"Blade Runner", std::nullopt, "done", 50h, "/blade.jpg"},
        {"Metropolis", std::nullopt, "done", 51h, "/metropolis.jpg"},
    };
    std::vector<HistoryEntry> entries;
    int serial = 0;
    // The serial is raised before use, so index 3 (Alien) gets serial 4.
    for (const Made& m : made) entries.push_back(entryOf(m, ++serial));
    return entries;
}

// A poster of one colour with a light band, as the catalogue would send it.
void addPoster(FakeImageLoader& images, const char* path, QColor colour) {
    QImage picture(60, 88, QImage::Format_RGB32);
    picture.fill(colour);
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 58, 60, 10), colour.lighter(160));
    // The key is the whole address for size "w342", not the bare path. The result is dereferenced
    // unchecked, so `path` has to be one that ImageRef::url() accepts.
    images.add(QString::fromStdString(*ImageRef::url(path, "w342")), picture);
}

// Metropolis names "/metropolis.jpg", which gets no picture here; Brazil and Arrival name no
// poster at all.
void addPosters(FakeImageLoader& images) {
    addPoster(images, "/harbour.jpg", QColor(0x2b, 0x5d, 0x8c));
    addPoster(images, "/alien.jpg", QColor(0x1d, 0x3b, 0x2a));
    addPoster(images, "/heat.jpg", QColor(0xb3, 0x5a, 0x1f));
    addPoster(images, "/zodiac.jpg", QColor(0x6b, 0x5b, 0x3e));
    addPoster(images, "/blade.jpg", QColor(0x8c, 0x2b, 0x5d));
}

std::unique_ptr<MainWindowState> historyState(Fakes& fakes, const std::function<void(AppModel&)>& prepare = {},
                                              bool withEntries = true) {
    addPosters(fakes.images);
    return std::make_unique<MainWindowState>([&](AppModel& model, HistoryStore& history) {
        if (withEntries) {
            const auto entries = threeDays();
            // Goes through the list backwards, so the oldest entry is appended first and The
            // Lighthouse, the newest, last.
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) history.append(*it);
        }
        model.setTab(AppModel::Tab::history);
        // Runs last, when the entries and the tab are in place. The test is needed because calling
        // an empty std::function throws.
        if (prepare) prepare(model);
    });
}

const QSize windowSize(1040, 720);

// Constructing a Registration adds its state to states() during static initialisation; the window
// is built only when the state's function is called.
const Registration list({"history-list", "the History: ten entries over three days", windowSize,
                         [](Fakes& fakes) { return historyState(fakes); }});
const Registration failedOpen({"history-row-failed-open", "a failed film's row opened", windowSize, [](Fakes& fakes) {
                                   return historyState(fakes, [](AppModel& model) {
                                       // Index 3 is Alien, the failed film, and index 0 The
                                       // Lighthouse. A fresh threeDays() will do, since its ids
                                       // equal those already appended.
                                       model.setHistoryOpen({threeDays()[3].id, threeDays()[0].id});
                                   });
                               }});
// Three of the ten entries did not end done: Low Tide and Alien failed, and Brazil was skipped.
const Registration filterFailed({"history-filter-failed", "only what did not end done", windowSize, [](Fakes& fakes) {
                                     return historyState(fakes, [](AppModel& model) { model.setHistoryFilter(2); });
                                 }});
const Registration empty({"history-empty", "nothing written yet", windowSize,
                          [](Fakes& fakes) { return historyState(fakes, {}, false); }});
const Registration restoreConfirm({"history-restore-confirm", "the question before original details are put back",
                                   windowSize, [](Fakes& fakes) {
                                       // Static because its address stays set as the shared alerts
                                       // after this function returns. It has to be set before
                                       // offerRestore() asks its question.
                                       static MessageBoxAlerts alerts;
                                       Alerts::setShared(&alerts);
                                       auto state = historyState(fakes);
                                       const auto entries = threeDays();
                                       // The Lighthouse and Pilot, two episodes that ended done.
                                       state->history->offerRestore({entries[0], entries[2]});
                                       drawAlertInside(*state, windowSize.width());
                                       return state;
                                   }});

}  // namespace
}  // namespace corvel::gallery
