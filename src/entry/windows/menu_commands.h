// The main window's menu bar: the application's own commands (About, updates, Settings, Quit),
// adding files, the edit menu's Delete, the inspector and clearing the History. Titles and enabled
// states follow the model, the updater and the History as they change.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "screens/main/file_intake.h"

class QAction;
class QMainWindow;
class QWidget;

namespace corvel {

class AppModel;
class AppWindows;
class ModelWatch;
class Updater;

class MenuCommands : public QObject {
    Q_OBJECT
public:
    struct Services {
        AppWindows& windows;
        Updater& updater;
        std::function<void()> requestQuit;
        AddFiles add;
    };
    // Fills the window's menu bar.
    MenuCommands(QMainWindow& window, AppModel& model, Services services);
    ~MenuCommands() override;

    // Each command by its object name: "about", "checkForUpdates", "settings", "quit", "addFiles",
    // "delete", "inspector", "clearHistory".
    QAction* action(const char* name) const;

    // The edit menu's Delete for the widget that has the keyboard focus: the nearest widget up from
    // it that offers a deleteCommand() slot or invokable takes it; a text field deletes its
    // selected text; anything else is left alone.
    static void deleteInFocus(QWidget* focus);

private:
    void refresh();

    QMainWindow& window_;
    AppModel& model_;
    Services services_;
    std::unique_ptr<ModelWatch> watch_;
};

}  // namespace corvel
