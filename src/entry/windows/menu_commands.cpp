#include "entry/windows/menu_commands.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/updater.h"
#include "screens/review/app_windows.h"
#include "screens/review/model_watch.h"

namespace corvel {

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

    QMenu* application = menu(QStringLiteral("Corvel"), "corvelMenu");
    command(application, "about", QStringLiteral("About Corvel"), {}, [this] { services_.windows.showAbout(); });
    command(application, "checkForUpdates", QStringLiteral("Check for Updates\u2026"), {},
            [this] { services_.updater.check(); });
    application->addSeparator();
    command(application, "settings", QStringLiteral("Settings\u2026"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
            [this] { services_.windows.showSettings(); });
    application->addSeparator();
    command(application, "quit", QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] {
        if (services_.requestQuit) services_.requestQuit();
    });

    command(menu(QStringLiteral("File"), "fileMenu"), "addFiles", QStringLiteral("Add Files\u2026"),
            QKeySequence(Qt::CTRL | Qt::Key_O),
            [this] { FileIntake::chooseFiles(model_, services_.add, &window_, true); });
    command(menu(QStringLiteral("Edit"), "editMenu"), "delete", QStringLiteral("Delete"), {},
            [this] { deleteInFocus(window_.focusWidget()); });
    command(menu(QStringLiteral("View"), "viewMenu"), "inspector", QStringLiteral("Show Inspector"),
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I), [this] { FileIntake::toggleInspector(model_); });
    command(menu(QStringLiteral("History"), "historyMenu"), "clearHistory", QStringLiteral("Clear History\u2026"), {},
            [this] {
                // The main window asks for the confirmation; nothing is removed here.
                if (model_.tab() != AppModel::Tab::history) model_.setTab(AppModel::Tab::history);
                if (!model_.askClearHistory()) model_.setAskClearHistory(true);
            });

    watch_ = std::make_unique<ModelWatch>(this, [this] { refresh(); });
    watch_->watch(model_, {AppModelField::inspectorShown});
    watch_->watch(model_.history(), {HistoryStoreField::entries});
    watch_->watch(services_.updater, {UpdaterField::canCheck});
    refresh();
}

MenuCommands::~MenuCommands() = default;

QAction* MenuCommands::action(const char* name) const {
    return window_.menuBar()->findChild<QAction*>(QString::fromLatin1(name));
}

void MenuCommands::refresh() {
    QAction* inspector = action("inspector");
    const QString title = model_.inspectorShown() ? QStringLiteral("Hide Inspector") : QStringLiteral("Show Inspector");
    if (inspector->text() != title) inspector->setText(title);
    action("checkForUpdates")->setEnabled(services_.updater.canCheck());
    action("clearHistory")->setEnabled(!model_.history().entries().empty());
}

void MenuCommands::deleteInFocus(QWidget* focus) {
    for (QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            if (!field->isReadOnly() && field->hasSelectedText()) field->del();
            return;
        }
        if (auto* text = qobject_cast<QTextEdit*>(widget)) {
            if (!text->isReadOnly()) text->textCursor().removeSelectedText();
            return;
        }
        if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
            if (!text->isReadOnly()) text->textCursor().removeSelectedText();
            return;
        }
        if (widget->metaObject()->indexOfMethod("deleteCommand()") >= 0) {
            QMetaObject::invokeMethod(widget, "deleteCommand");
            return;
        }
        if (widget->isWindow()) return;
    }
}

}  // namespace corvel
