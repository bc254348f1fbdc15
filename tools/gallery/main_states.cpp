// The main window's states: the drop screen with and without a drag over it, a toast, the History
// tab's subtitle and the clear-History question.
#include <QDragEnterEvent>
#include <QMimeData>

#include "foundation/iso_time.h"
#include "gallery_state.h"
#include "main_window_state.h"

namespace corvel::gallery {
namespace {

// Makes the main window's pictures, each over a History of its own. Most states pass
// MainWindowState a function that fills the model and the History before the view is created; the
// drag is instead sent to the finished view as an event. An entry with an episode number becomes a
// row of season 2 in one shared batch, one without becomes a film, and a running serial keeps the
// ids apart.
HistoryEntry entry(std::string title, std::optional<int> episode, const char* result, int hoursAgo) {
    static int serial = 0;
    HistoryEntry e;
    e.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++serial);
    e.date = std::chrono::system_clock::now() - std::chrono::hours(hoursAgo);
    e.title = std::move(title);
    e.path = "/media/Videos/" + e.title + ".mp4";
    if (episode) {
        e.show = "Harbour Lights";
        e.season = 2;
        e.episode = episode;
        e.batchID = "B0000000-0000-4000-8000-000000000001";
    } else {
        e.isMovie = true;
    }
    e.result = result;
    return e;
}

std::unique_ptr<QWidget> dropState(bool dragging) {
    auto state = std::make_unique<MainWindowState>();
    if (dragging) {
        // The event keeps a pointer to this object and does not own it. sendEvent returns after
        // the view has handled the event, so a local object lives long enough; a posted event
        // would outlive it.
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile("/media/Videos/Harbour Lights")});
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&state->view(), &enter);
    }
    return state;
}

const QSize windowSize(960, 700);

const Registration drop({"main-drop", "the main window with nothing listed", windowSize,
                         [](Fakes&) { return dropState(false); }});
const Registration dropHighlight({"main-drop-highlight", "files dragged over the main window", windowSize,
                                  [](Fakes&) { return dropState(true); }});
const Registration toast({"main-toast", "a short message at the top of the main window", windowSize, [](Fakes&) {
                              return std::make_unique<MainWindowState>([](AppModel& model, HistoryStore&) {
                                  model.setToast("No movies or episodes found there.");
                              });
                          }});
const Registration historySubtitle({"main-history-subtitle", "the History tab's title and count", windowSize,
                                    [](Fakes&) {
                                        return std::make_unique<MainWindowState>(
                                            [](AppModel& model, HistoryStore& history) {
                                                // The entries go in oldest first, from 30 hours ago
                                                // to 1. The two episodes share a batch id, and the
                                                // last film has failed.
                                                history.append(entry("Heat", std::nullopt, "done", 30));
                                                history.append(entry("Old Harbour", 1, "done", 2));
                                                history.append(entry("The Storm", 2, "done", 2));
                                                history.append(entry("Alien", std::nullopt, "failed", 1));
                                                model.setTab(AppModel::Tab::history);
                                            });
                                    }});
const Registration clearAlert(
    {"main-clear-alert", "the question before History is cleared", windowSize, [](Fakes&) {
         // Static because the alerts are still needed after this function returns. They replace
         // the fake ones set by build(), so a real message box exists for drawAlertInside to find.
         static MessageBoxAlerts alerts;
         Alerts::setShared(&alerts);
         auto state = std::make_unique<MainWindowState>([](AppModel& model, HistoryStore& history) {
             history.append(entry("Heat", std::nullopt, "done", 3));
             model.setTab(AppModel::Tab::history);
             model.setAskClearHistory(true);
         });
         // The width is passed in because build() resizes the widget later. A box 400 wide would
         // be placed at (960 - 400) / 2 = 280.
         drawAlertInside(*state, windowSize.width());
         return state;
     }});

}  // namespace
}  // namespace corvel::gallery
