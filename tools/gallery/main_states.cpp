// The main window's states: the drop screen with and without a drag over it, a toast, the History
// tab's subtitle and the clear-History question.
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "foundation/iso_time.h"
#include "gallery_state.h"
#include "screens/main/root_view.h"
#include "screens/review/app_windows.h"

namespace corvel::gallery {
namespace {

// Owns a model of its own (History in a temporary folder) and the window content over it.
class MainWindowState : public QWidget {
public:
    explicit MainWindowState(const std::function<void(AppModel&, HistoryStore&)>& prepare = {}) {
        history_ = std::make_unique<HistoryStore>(std::filesystem::path(folder_.path().toStdString()) / "history.json");
        model_ = std::make_unique<AppModel>(AppModel::Services{Runtime{main_, workers_, Clock::system()}, *history_});
        if (prepare) prepare(*model_, *history_);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new RootView(*model_, {windows_, {}, {}}, this);
        layout->addWidget(view_);
    }
    ~MainWindowState() override {
        delete view_;
        Alerts::setShared(nullptr);
    }
    RootView& view() { return *view_; }
    AppModel& model() { return *model_; }

private:
    QTemporaryDir folder_;
    ManualExecutor main_{Clock::system()};
    ManualWorkers workers_{main_, ManualWorkers::Mode::hold};
    FakeAppWindows windows_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<AppModel> model_;
    RootView* view_ = nullptr;
};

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
                                                history.append(entry("Heat", std::nullopt, "done", 30));
                                                history.append(entry("Old Harbour", 1, "done", 2));
                                                history.append(entry("The Storm", 2, "done", 2));
                                                history.append(entry("Alien", std::nullopt, "failed", 1));
                                                model.setTab(AppModel::Tab::history);
                                            });
                                    }});
const Registration clearAlert(
    {"main-clear-alert", "the question before History is cleared", windowSize, [](Fakes&) {
         static MessageBoxAlerts alerts;
         Alerts::setShared(&alerts);
         auto state = std::make_unique<MainWindowState>([](AppModel& model, HistoryStore& history) {
             history.append(entry("Heat", std::nullopt, "done", 3));
             model.setTab(AppModel::Tab::history);
             model.setAskClearHistory(true);
         });
         // Offscreen the picture is of one widget: the question is drawn inside it, where a
         // window manager would put it over the window.
         if (QGuiApplication::platformName() == "offscreen")
             if (auto* box = state->findChild<QMessageBox*>()) {
                 box->setWindowFlags(Qt::Widget);
                 box->setObjectName("alert");
                 box->setStyleSheet(
                     "QMessageBox#alert { background: palette(base); border: 1px solid palette(mid);"
                     " border-radius: 10px; }");
                 box->adjustSize();
                 box->move((windowSize.width() - box->width()) / 2, 60);
                 box->show();
                 box->raise();
             }
         return state;
     }});

}  // namespace
}  // namespace corvel::gallery
