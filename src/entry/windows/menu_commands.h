// The main window's menu bar, as on the Linux desktop: File (adding files, Quit), Edit (the text
// commands for the focused field, Delete, Settings), View (the inspector), History (clearing it)
// and Help (updates, About), every title and item with its mnemonic, and F10 to open the menus.
// Titles and enabled states follow the model, the updater, the History and the keyboard focus.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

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

    // Each command by its object name: "addFiles", "quit", "undo", "redo", "cut", "copy", "paste",
    // "delete", "selectAll", "settings", "inspector", "clearHistory", "checkForUpdates", "about".
    QAction* action(const char* name) const;

    // The edit menu's Delete for the widget that has the keyboard focus: the nearest widget up from
    // it that offers a deleteCommand() slot or invokable takes it; a text field deletes its
    // selected text; anything else is left alone.
    static void deleteInFocus(QWidget* focus);

private:
    void refresh();
    // The text commands are on only while a text field has the focus, each as the field allows
    // (Undo with something to undo, Cut with a selection in a field that can be changed, …);
    // Delete while the field has a selection to delete, or a widget around the focus deletes.
    void refreshTextCommands(QWidget* target);
    // The widget the commands act on: the one with the keyboard focus, or the one that had it
    // before the menu bar took it for the keys.
    QWidget* focusTarget() const;
    void followFocus(QWidget* focus);
    // The text field or text view that `focus` is, or is the viewport of; none otherwise.
    static QWidget* textField(QWidget* focus);

    QMainWindow& window_;
    AppModel& model_;
    Services services_;
    std::unique_ptr<ModelWatch> watch_;
    std::vector<QPointer<QAction>> textCommands_;
    QPointer<QAction> deleteCommand_;
    QPointer<QWidget> lastFocus_;
    // The followed field's changes (text, selection, what can be undone).
    std::vector<QMetaObject::Connection> fieldChanges_;
};

}  // namespace corvel
