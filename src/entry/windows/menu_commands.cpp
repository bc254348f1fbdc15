/*
 * Fills the main window's menu bar and keeps its changing titles and enabled states in step with
 * the model, the updater, the clipboard and the keyboard focus. A triggered item either calls into
 * the model or the services, or acts on the focused widget, looked up at that moment. State flows
 * the other way: model and updater changes and opening menus run refresh(), while focus, clipboard
 * and field signals run the narrower refreshTextCommands(). Both paths share lastFocus_, which
 * remembers the last real focus while a menu holds it. The actions must exist before the first
 * refresh, which looks them up by object name.
 */
#include "entry/windows/menu_commands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <type_traits>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/updater.h"
#include "screens/kit/app_windows.h"
#include "screens/kit/model_watch.h"

namespace corvel {

// The window is the QObject parent, so Qt deletes this object along with it. The parameter
// services is moved from here, so everything below has to read services_ instead.
MenuCommands::MenuCommands(QMainWindow& window, AppModel& model, Services services)
    : QObject(&window), window_(window), model_(model), services_(std::move(services)) {
    QMenuBar* bar = window.menuBar();
    const auto menu = [this, bar](const QString& title, const char* name) {
        QMenu* made = bar->addMenu(title);
        made->setObjectName(QString::fromLatin1(name));
        // Titles and states are right whenever a menu opens, even before the next refresh.
        connect(made, &QMenu::aboutToShow, this, [this] { refresh(); });
        return made;
    };
    const auto command = [this](QMenu* menu, const char* name, const QString& title, const QKeySequence& key,
                                std::function<void()> run) {
        QAction* action = menu->addAction(title);
        action->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) action->setShortcut(key);
        connect(action, &QAction::triggered, this, std::move(run));
    };

    QMenu* file = menu(QStringLiteral("&File"), "fileMenu");
    command(file, "addFiles", QStringLiteral("&Add Files\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O),
            [this] { FileIntake::chooseFiles(model_, services_.add, &window_, true); });
    file->addSeparator();
    command(file, "quit", QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] {
        if (services_.requestQuit) services_.requestQuit();
    });

    QMenu* edit = menu(QStringLiteral("&Edit"), "editMenu");
    // The text items act on the field that has the keyboard focus. A field takes their keys itself
    // (it overrides shortcuts), so the items only serve the menu and are off everywhere else,
    // leaving the keys to the widget that has the focus.
    const auto textCommand = [this, &command, edit](const char* name, const QString& title, const QKeySequence& key,
                                                    const char* slot) {
        // The slot is invoked by name because the three field classes share these slot names but
        // no base class that declares them all. The field is looked up on each trigger, so the
        // item follows the focus; with no text field focused it does nothing.
        command(edit, name, title, key, [this, slot] {
            if (QWidget* field = textField(focusTarget())) QMetaObject::invokeMethod(field, slot);
        });
        // command() returns nothing, so the action it just appended is fetched as the menu's last
        // one. Nothing may be added to the menu between the two statements.
        textCommands_.emplace_back(edit->actions().back());
    };
    textCommand("undo", QStringLiteral("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    textCommand("redo", QStringLiteral("&Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo");
    edit->addSeparator();
    textCommand("cut", QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    textCommand("copy", QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    textCommand("paste", QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    command(edit, "delete", QStringLiteral("&Delete"), {}, [this] { deleteInFocus(focusTarget()); });
    // This has to run before Select All is appended, or the pointer would name that item instead
    // of Delete.
    deleteCommand_ = edit->actions().back();
    textCommand("selectAll", QStringLiteral("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");
    edit->addSeparator();
    command(edit, "settings", QStringLiteral("Setti&ngs\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
            [this] { services_.windows.showSettings(); });

    command(menu(QStringLiteral("&View"), "viewMenu"), "inspector", QStringLiteral("Show &Inspector"),
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), [this] { FileIntake::toggleInspector(model_); });
    command(menu(QStringLiteral("Hi&story"), "historyMenu"), "clearHistory", QStringLiteral("&Clear History\u2026"), {},
            [this] {
                // The main window asks for the confirmation; nothing is removed here.
                if (model_.tab() != AppModel::Tab::history) model_.setTab(AppModel::Tab::history);
                if (!model_.askClearHistory()) model_.setAskClearHistory(true);
            });

    QMenu* help = menu(QStringLiteral("&Help"), "helpMenu");
    command(help, "checkForUpdates", QStringLiteral("&Check for Updates\u2026"), {},
            [this] { services_.updater.check(); });
    help->addSeparator();
    command(help, "about", QStringLiteral("&About Corvel"), {}, [this] { services_.windows.showAbout(); });

    // F10 opens the first menu, as on the desktop's other applications (Alt alone goes to the bar
    // through the style).
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), &window);
    menuKey->setObjectName(QStringLiteral("menuKey"));
    connect(menuKey, &QShortcut::activated, this, [bar] {
        if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
    });
    // Told the new focus: the window itself may be going away, so these never ask it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* focus) { followFocus(focus); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { refreshTextCommands(lastFocus_); });
    // focusChanged reports only later changes, so the focus the window already has is taken here.
    // It may be null, which leaves the text items off.
    lastFocus_ = window.focusWidget();

    // The watch comes after all the menus because refresh() uses the looked-up actions without a
    // null check. The direct call at the end sets the first states.
    watch_ = std::make_unique<ModelWatch>(this, [this] { refresh(); });
    watch_->watch(model_.screen(), {ScreenStateField::inspectorShown});
    watch_->watch(model_.reviewList(), {ReviewListField::items, ReviewListField::phase});
    watch_->watch(model_.history(), {HistoryStoreField::entries});
    watch_->watch(services_.updater, {UpdaterField::canCheck});
    refresh();
}

MenuCommands::~MenuCommands() {
    // Qt drops connections to this object only in ~QObject, after the members here are already
    // destroyed. Cutting these first keeps a field that changes in between from reaching
    // refreshTextCommands().
    for (const QMetaObject::Connection& change : fieldChanges_) disconnect(change);
}

QAction* MenuCommands::action(const char* name) const {
    // findChild searches recursively: the actions are children of their menus, and the menus of
    // the bar. An unknown name gives null.
    return window_.menuBar()->findChild<QAction*>(QString::fromLatin1(name));
}

void MenuCommands::refresh() {
    QAction* inspector = action("inspector");
    const QString title =
        FileIntake::inspectorOnScreen(model_) ? QStringLiteral("Hide &Inspector") : QStringLiteral("Show &Inspector");
    if (inspector->text() != title) inspector->setText(title);
    // The drop screen has no inspector to show.
    inspector->setEnabled(!FileIntake::showsDropScreen(model_));
    action("checkForUpdates")->setEnabled(services_.updater.canCheck());
    action("clearHistory")->setEnabled(!model_.history().entries().empty());
    refreshTextCommands(focusTarget());
}

namespace {

// What the Edit menu's text items may do to a field now.
struct TextAbilities {
    // abilitiesOf() fills this by position from brace lists. All members are bools, so a changed
    // order would still compile and switch the wrong items. The false defaults are the answer when
    // there is no text field.
    bool undo = false;
    bool redo = false;
    bool cut = false;
    bool copy = false;
    bool paste = false;
    bool selectAll = false;
    bool del = false;
};

// Text only: a clipboard holding just an image gives an empty string, so Paste stays off for a
// line edit. The text editors answer through their own canPaste().
bool clipboardHasText() { return !QGuiApplication::clipboard()->text().isEmpty(); }

TextAbilities abilitiesOf(QWidget* field) {
    // A null or other widget fails every cast below and keeps all abilities false.
    TextAbilities can;
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        const bool writable = !line->isReadOnly();
        const bool selected = line->hasSelectedText();
        // A hidden text is never copied out.
        const bool shown = line->echoMode() == QLineEdit::Normal;
        // A read-only line with "abc" selected gets only Copy and Select All. A writable password
        // field with a selection gets neither Cut nor Copy, but still Delete, since deleting
        // reveals nothing.
        can = {writable && line->isUndoAvailable(),
               writable && line->isRedoAvailable(),
               writable && selected && shown,
               selected && shown,
               writable && clipboardHasText(),
               !line->text().isEmpty(),
               writable && selected};
        return can;
    }
    const auto fromDocument = [&](QTextDocument* document, const QTextCursor& cursor, bool readOnly, bool canPaste) {
        const bool writable = !readOnly;
        const bool selected = cursor.hasSelection();
        can = {writable && document->isUndoAvailable(),
               writable && document->isRedoAvailable(),
               writable && selected,
               selected,
               writable && canPaste,
               !document->isEmpty(),
               writable && selected};
    };
    if (auto* text = qobject_cast<QTextEdit*>(field))
        fromDocument(text->document(), text->textCursor(), text->isReadOnly(), text->canPaste());
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        fromDocument(plain->document(), plain->textCursor(), plain->isReadOnly(), plain->canPaste());
    return can;
}

// The nearest widget from `focus` up that deletes on its own, as deleteInFocus finds it.
bool deletesAround(QWidget* focus) {
    for (QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        if (widget->metaObject()->indexOfMethod("deleteCommand()") >= 0) return true;
        // The window itself has been checked by now. Going on would climb from a dialog into the
        // window that owns it and offer a delete there.
        if (widget->isWindow()) return false;
    }
    return false;
}

}  // namespace

QWidget* MenuCommands::focusTarget() const {
    QWidget* focus = window_.focusWidget();
    if (!focus || qobject_cast<QMenuBar*>(focus) || qobject_cast<QMenu*>(focus)) return lastFocus_;
    return focus;
}

void MenuCommands::followFocus(QWidget* focus) {
    // The menu bar takes the focus while the keys move through the menus, and a menu's popup may
    // take the window's; both give it back after.
    if (!focus || qobject_cast<QMenuBar*>(focus) || qobject_cast<QMenu*>(focus)) return;
    // Focus moving to another window, such as a dialog, leaves the last field of this one
    // remembered and followed.
    if (focus->window() != &window_) return;
    lastFocus_ = focus;
    // Without this, fields that lost the focus would go on triggering refreshes and the list would
    // grow with every focus change.
    for (const QMetaObject::Connection& change : fieldChanges_) disconnect(change);
    fieldChanges_.clear();
    // Reads lastFocus_ when the signal arrives, not now; as a QPointer it is null once the widget
    // is gone.
    const auto refresh = [this] { refreshTextCommands(lastFocus_); };
    // Both kinds of text editor tell the same changes.
    const auto followEditor = [this, &refresh](auto* editor) {
        using Editor = std::remove_pointer_t<decltype(editor)>;
        fieldChanges_.push_back(connect(editor, &Editor::textChanged, this, refresh));
        fieldChanges_.push_back(connect(editor, &Editor::selectionChanged, this, refresh));
        fieldChanges_.push_back(connect(editor, &Editor::undoAvailable, this, refresh));
        fieldChanges_.push_back(connect(editor, &Editor::redoAvailable, this, refresh));
    };
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        // QLineEdit has no signals for undo and redo availability, so both are read again whenever
        // the text changes.
        fieldChanges_.push_back(connect(line, &QLineEdit::textChanged, this, refresh));
        fieldChanges_.push_back(connect(line, &QLineEdit::selectionChanged, this, refresh));
    } else if (auto* text = qobject_cast<QTextEdit*>(textField(focus))) {
        followEditor(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(textField(focus))) {
        followEditor(plain);
    }
    refreshTextCommands(focus);
}

void MenuCommands::refreshTextCommands(QWidget* focus) {
    QWidget* field = textField(focus);
    const TextAbilities can = abilitiesOf(field);
    const std::pair<const char*, bool> states[] = {{"undo", can.undo},   {"redo", can.redo},
                                                   {"cut", can.cut},     {"copy", can.copy},
                                                   {"paste", can.paste}, {"selectAll", can.selectAll}};
    for (const QPointer<QAction>& command : textCommands_) {
        // The pointer turns null when the action is destroyed, as can happen while the window is
        // being torn down.
        if (!command) continue;
        for (const auto& [name, enabled] : states)
            if (command->objectName() == QLatin1String(name)) command->setEnabled(enabled);
    }
    // A text field decides alone: with nothing selected Delete is off, even if a widget around the
    // field offers deleteCommand().
    if (deleteCommand_) deleteCommand_->setEnabled(field ? can.del : deletesAround(focus));
}

QWidget* MenuCommands::textField(QWidget* focus) {
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus))
        return focus;
    // A text view takes the focus on its viewport.
    if (focus && focus->parentWidget() &&
        (qobject_cast<QTextEdit*>(focus->parentWidget()) || qobject_cast<QPlainTextEdit*>(focus->parentWidget())))
        return focus->parentWidget();
    return nullptr;
}

void MenuCommands::deleteInFocus(QWidget* focus) {
    for (QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // del() without a selection would remove the character after the cursor, hence the
            // check.
            if (!field->isReadOnly() && field->hasSelectedText()) field->del();
            // The walk ends at the first text field even when nothing was deleted. With the focus
            // in an unselected field inside a list that has deleteCommand(), the list keeps its
            // items.
            return;
        }
        if (auto* text = qobject_cast<QTextEdit*>(widget)) {
            // textCursor() returns a copy, but it edits the same document. With no selection the
            // call does nothing.
            if (!text->isReadOnly()) text->textCursor().removeSelectedText();
            return;
        }
        if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
            if (!text->isReadOnly()) text->textCursor().removeSelectedText();
            return;
        }
        // indexOfMethod() needs the full signature and also finds inherited slots and invokables,
        // giving -1 when there is none; invokeMethod() takes the bare name. deletesAround() makes
        // the same test, so the two must change together.
        if (widget->metaObject()->indexOfMethod("deleteCommand()") >= 0) {
            QMetaObject::invokeMethod(widget, "deleteCommand");
            return;
        }
        if (widget->isWindow()) return;
    }
}

}  // namespace corvel
