// The application's windows: the main window with the menu bar, the About window and the Settings
// window. The main window is made at start and lives as long as the process; closing it asks to
// quit. About and Settings are made when first asked for, one of each; asking again raises them.
// While the windows exist, a hand-off from a later launch raises the main window.
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screens/kit/alerts.h"
#include "screens/kit/app_windows.h"
#include "screens/main/root_view.h"
#include "screens/review/about_view.h"

namespace corvel {

class AppModel;
class MenuCommands;
class SettingsView;
class TokenKeyring;
class Updater;
struct Runtime;
struct UpdateAlert;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModel& model, RootView::Services services, std::function<void()> requestQuit);
    RootView& root() const { return *root_; }
    // Runs once, just after the window is first shown; it is never shown a second time, since
    // closing it quits.
    void setFirstShown(std::function<void()> task) { firstShown_ = std::move(task); }
    // The quit happened: the next close goes through.
    void closeForQuit();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    RootView* root_;
    std::function<void()> requestQuit_;
    std::function<void()> firstShown_;
    bool shown_ = false;
    bool quitting_ = false;
};

// A dialog of the main window around one view; closing it hides it and tells the owner.
class SceneWindow : public QWidget {
    Q_OBJECT
public:
    SceneWindow(const QString& title, std::function<void()> closed, QWidget* owner);
    // Shows it, over the middle of its owner when it was hidden, and brings it to the front.
    void present();
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape and Ctrl+W close it, as a secondary window of the desktop closes.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> closed_;
    QPointer<QWidget> content_;
};

class Scenes final : public AppWindows {
public:
    struct Services {
        const Runtime& runtime;
        Updater& updater;
        TokenKeyring& keyring;
        std::function<void()> requestQuit;
        // The model's add when not given.
        AddFiles add{};
        AboutView::Facts about = AboutView::Facts::current();
        // The main window opens at the size and splits it had when the last run ended, and keeps
        // them for the next; automated runs keep the fixed layout their pictures are made at.
        bool remembersLayout = false;
    };
    Scenes(AppModel& model, Services services);
    ~Scenes() override;

    MainWindow& mainWindow() const { return *main_; }
    MenuCommands& menus() const { return *menus_; }
    SceneWindow* aboutWindow() const { return about_.get(); }
    SceneWindow* settingsWindow() const { return settings_.get(); }

    void showAbout() override;
    void showSettings() override;
    void closeSettings() override;
    // Brings the main window to the front, as a later launch asks.
    void raiseMain();
    // For a scripted run: the visible main window gets this content size (below its menu bar),
    // centred on its screen, when one is given; then the application's visible windows come to the
    // front. Windows show on whichever workspace is current here, so nothing needs pinning.
    void arrange(const std::optional<QSize>& contentSize);
    // The top-level windows made so far, in the order they were made, the main window first.
    std::vector<QWidget*> windows() const;
    // The main window's size from what it would be, what its layout needs and the screen's available
    // area: never smaller than the layout, never larger than the screen.
    static QSize fitted(QSize wanted, QSize needed, QSize available);
    // A window's size within the screen's available area once its frame (title bar and borders)
    // is added around it.
    static QSize framedWithin(QSize wanted, QSize available, QMargins frame);
    // Keeps the main window's size and splits for the next run.
    void saveLayout() const;

    // Quitting from the window (its close button, the Quit command): while the queue runs, or the
    // launch finishes an interrupted write, it first asks whether to stop the running job; stopped,
    // the job ends as cancelled before the quit.
    void quitFromWindow();
    // The open question of a quit during a run.
    bool askingToQuit() const { return quitQuestion_.isOpen(); }

    // The updater's alert over the main window: "OK", and "Download…" for a page, which opens it.
    void presentUpdate(const UpdateAlert& alert);

private:
    void restoreLayout();
    void stopAndQuit();
    AppModel& model_;
    Services services_;
    std::unique_ptr<MainWindow> main_;
    MenuCommands* menus_ = nullptr;
    std::unique_ptr<SceneWindow> about_;
    std::unique_ptr<SceneWindow> settings_;
    std::vector<QWidget*> made_;
    AlertHandle quitQuestion_;
    bool stopping_ = false;
    bool quitAsked_ = false;
};

}  // namespace corvel
