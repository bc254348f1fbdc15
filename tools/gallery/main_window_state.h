// The main window as a gallery state: a model of its own over a History in a temporary folder,
// the window's content over it, and the real question drawn inside the picture offscreen.
#pragma once

#include <QGuiApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "screens/kit/app_windows.h"
#include "screens/main/history_view.h"
#include "screens/main/root_view.h"

namespace corvel::gallery {

class MainWindowState : public QWidget {
public:
    explicit MainWindowState(const std::function<void(AppModel&, HistoryStore&)>& prepare = {}) {
        history_ = std::make_unique<HistoryStore>(std::filesystem::path(folder_.path().toStdString()) / "history.json");
        model_ = std::make_unique<AppModel>(AppModel::Services{Runtime{main_, workers_, Clock::system()}, *history_});
        if (prepare) prepare(*model_, *history_);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new RootView(*model_, {windows_, {}, {}}, this);
        history = new HistoryView(*model_, {[this] { return view_->historyIndex(); }, {}, {}});
        view_->setScreen(RootView::Screen::history, history, history->toolbar());
        layout->addWidget(view_);
    }
    ~MainWindowState() override {
        delete view_;
        Alerts::setShared(nullptr);
    }
    RootView& view() { return *view_; }
    AppModel& model() { return *model_; }
    // Runs what the model posted, as the event loop would.
    void settle() { main_.drain(); }

    HistoryView* history = nullptr;

private:
    QTemporaryDir folder_;
    ManualExecutor main_{Clock::system()};
    ManualWorkers workers_{main_, ManualWorkers::Mode::hold};
    FakeAppWindows windows_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<AppModel> model_;
    RootView* view_ = nullptr;
};

// Offscreen the picture is of one widget: the question is drawn inside it, 60 points down, where
// a window manager would put it over the window.
inline void drawAlertInside(QWidget& state, int windowWidth) {
    if (QGuiApplication::platformName() != "offscreen") return;
    auto* box = state.findChild<QMessageBox*>();
    if (!box) return;
    box->setWindowFlags(Qt::Widget);
    box->setObjectName("alert");
    box->setStyleSheet(
        "QMessageBox#alert { background: palette(base); border: 1px solid palette(mid);"
        " border-radius: 10px; }");
    box->adjustSize();
    box->move((windowWidth - box->width()) / 2, 60);
    box->show();
    box->raise();
}

}  // namespace corvel::gallery
