#include "entry/windows/scenes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/app_delegate.h"
#include "app/app_model.h"
#include "app/updater.h"
#include "entry/windows/menu_commands.h"
#include "foundation/settings.h"
#include "screens/kit/alerts.h"
#include "screens/kit/desktop.h"
#include "screens/kit/symbols.h"
#include "screens/main/history_view.h"
#include "screens/main/review_view.h"
#include "screens/review/settings_view.h"
#include "tagging/tag_writer.h"

namespace corvel {

namespace {
constexpr const char* handedFilesSentence = "Looking through your files in Review";
}  // namespace

MainWindow::MainWindow(AppModel& model, RootView::Services services, std::function<void()> requestQuit)
    : root_(new RootView(model, std::move(services))), requestQuit_(std::move(requestQuit)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Corvel"));
    root_->setMinimumSize(720, 520);
    auto* history = new HistoryView(model, {[root = root_] { return root->historyIndex(); }, {}, {}});
    root_->setScreen(RootView::Screen::history, history, history->toolbar());
    setCentralWidget(root_);
    // Made before it had a window, the content names its tab here from now on.
    root_->refreshNow();
}

void MainWindow::closeForQuit() {
    quitting_ = true;
    close();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (firstShown_) QMetaObject::invokeMethod(this, firstShown_, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    // The window stays until the quit happens, which may wait for a write to reach a safe point.
    event->ignore();
    if (requestQuit_) requestQuit_();
}

SceneWindow::SceneWindow(const QString& title, std::function<void()> closed, QWidget* owner)
    : QWidget(owner, Qt::Dialog), closed_(std::move(closed)) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void SceneWindow::setContent(QWidget* content) {
    if (content_) content_->deleteLater();
    content_ = content;
    if (content) layout()->addWidget(content);
}

void SceneWindow::present() {
    if (!isVisible() && parentWidget()) {
        // The desktop places a new window where it likes, often at the screen's corner; a dialog
        // opens over the window it belongs to, within the screen.
        QRect frame = frameGeometry();
        frame.moveCenter(parentWidget()->window()->frameGeometry().center());
        if (const QScreen* screen = parentWidget()->screen()) {
            const QRect room = screen->availableGeometry();
            frame.moveLeft(std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() - frame.width())));
            frame.moveTop(std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() - frame.height())));
        }
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

void SceneWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) ||
        event->matches(QKeySequence::Close)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SceneWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted() && closed_) closed_();
}

Scenes::Scenes(AppModel& model, Services services) : model_(model), services_(std::move(services)) {
    const auto quit = [this] { quitFromWindow(); };
    main_ = std::make_unique<MainWindow>(model, RootView::Services{*this, services_.add, {}}, quit);
    menus_ =
        new MenuCommands(*main_, model,
                         {*this, services_.updater, quit,
                          services_.add ? services_.add : AddFiles([&model](const auto& files) { model.add(files); })});
    // The content is 960 × 700 at first; the menu bar comes on top of it.
    main_->resize(960, 700 + main_->menuBar()->sizeHint().height());
    if (services_.remembersLayout) {
        restoreLayout();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, main_.get(),
                         [this] { saveLayout(); });
    }
    // Drawn in memory there is no screen a person sees, and pictures keep their fixed size.
    const QScreen* screen = main_->screen();
    if (screen && QGuiApplication::platformName() != QLatin1String("offscreen"))
        main_->resize(fitted(main_->size(), main_->minimumSizeHint(), screen->availableGeometry().size()));
    made_.push_back(main_.get());
    // A later launch of Corvel, with files or without, brings this window to the front.
    AppDelegate::handedOff() = [this](const AppDelegate::Files& files) {
        raiseMain();
        // On the other screens the scan they started would go unseen; the model's own word about
        // them (files already listed, none found) stands.
        if (!files.empty() && model_.tab() != AppModel::Tab::review && model_.phase().isWorking() && !model_.toast())
            model_.say(handedFilesSentence);
    };
}

Scenes::~Scenes() {
    AppDelegate::handedOff() = nullptr;
    quitQuestion_.close();
}

void Scenes::quitFromWindow() {
    if (stopping_ || quitQuestion_.isOpen()) return;
    // Finishing an interrupted write is a job of its own: a quit cuts it short too, for the next
    // launch to take up again.
    if (!model_.queue().active() && !TagWriter::recoveryUnderWay()) {
        if (services_.requestQuit) services_.requestQuit();
        return;
    }
    quitQuestion_ = Alerts::shared().ask(main_.get(), QStringLiteral("A job is running. Quit and stop it?"), {},
                                         {QStringLiteral("Cancel"), QStringLiteral("Stop and Quit")},
                                         [this](std::optional<int> button) {
                                             if (button == 1) stopAndQuit();
                                         });
}

void Scenes::stopAndQuit() {
    stopping_ = true;
    // The quit waits for the run to end, so that the stopped job is recorded in History and its
    // work folder removed first; a file in its critical write finishes that write before it stops.
    model_.queue().stopForQuit([this] {
        if (quitAsked_) return;
        quitAsked_ = true;
        if (services_.requestQuit) services_.requestQuit();
    });
}

void Scenes::showAbout() {
    if (!about_) {
        about_ = std::make_unique<SceneWindow>(QStringLiteral("About Corvel"), nullptr, main_.get());
        about_->setObjectName(QStringLiteral("aboutWindow"));
        // Its size is fixed: a title and a close button only.
        about_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        auto* view = new AboutView(services_.about);
        about_->setContent(view);
        about_->setFixedSize(view->sizeHint());
        made_.push_back(about_.get());
    }
    about_->present();
}

void Scenes::showSettings() {
    if (!settings_) {
        settings_ = std::make_unique<SceneWindow>(
            QStringLiteral("Settings \u2014 Corvel"),
            [this] {
                // The states are seeded when the view is made, so the next opening makes a new one.
                settings_->setContent(nullptr);
            },
            main_.get());
        settings_->setObjectName(QStringLiteral("settingsWindow"));
        made_.push_back(settings_.get());
    }
    if (!settings_->content()) {
        auto* view = new SettingsView(model_, services_.updater, {services_.runtime, services_.keyring});
        view->setObjectName(QStringLiteral("settingsView"));
        settings_->setContent(view);
        QSize size = view->sizeHint();
        // Its height is the screen's at most, which leaves the title bar no room: the frame the
        // main window has shows what the desktop adds.
        if (const QScreen* screen = main_->screen()) {
            const QRect outer = main_->frameGeometry(), inner = main_->geometry();
            const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                                 outer.bottom() - inner.bottom());
            size = framedWithin(size, screen->availableGeometry().size(), frame);
        }
        settings_->resize(size);
    }
    settings_->present();
}

void Scenes::closeSettings() {
    if (settings_ && settings_->isVisible()) settings_->close();
}

void Scenes::raiseMain() {
    if (main_->isMinimized()) main_->showNormal();
    main_->show();
    main_->raise();
    main_->activateWindow();
}

void Scenes::arrange(const std::optional<QSize>& contentSize) {
    // The About window is never the one sized: only the main window can be.
    if (contentSize && main_->isVisible()) {
        main_->resize(contentSize->width(), contentSize->height() + main_->menuBar()->sizeHint().height());
        if (const QScreen* screen = main_->screen()) {
            QRect frame = main_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            main_->move(frame.topLeft());
        }
    }
    for (QWidget* window : made_)
        if (window->isVisible()) window->raise();
    if (main_->isVisible()) main_->activateWindow();
}

std::vector<QWidget*> Scenes::windows() const { return made_; }

QSize Scenes::fitted(QSize wanted, QSize needed, QSize available) {
    return wanted.expandedTo(needed).boundedTo(available);
}

QSize Scenes::framedWithin(QSize wanted, QSize available, QMargins frame) {
    return wanted.boundedTo(available.shrunkBy(frame)).expandedTo(QSize(0, 0));
}

namespace {
constexpr const char* layoutKey = "windowLayout";
}  // namespace

void Scenes::restoreLayout() {
    const auto saved = Settings::value(layoutKey);
    if (!saved || !saved->is_object()) return;
    const auto whole = [&saved](const char* name) -> std::optional<int> {
        const auto found = saved->find(name);
        if (found == saved->end() || !found->is_number()) return std::nullopt;
        return static_cast<int>(std::clamp(found->get<double>(), 0.0, double(QWIDGETSIZE_MAX)));
    };
    if (const auto width = whole("width"), height = whole("height"); width && height)
        main_->resize(QSize(*width, *height).expandedTo(main_->minimumSizeHint()));
    if (const auto sidebar = whole("sidebar")) {
        QSplitter* split = main_->root().splitter();
        const int total = std::max(0, main_->width() - split->handleWidth());
        split->setSizes({*sidebar, std::max(0, total - *sidebar)});
    }
    if (const auto inspector = whole("inspector"))
        if (auto* review = qobject_cast<ReviewView*>(main_->root().screenWidget(RootView::Screen::review)))
            review->setInspectorWidth(*inspector);
}

void Scenes::saveLayout() const {
    nlohmann::json layout{{"width", main_->width()}, {"height", main_->height()}};
    if (const QList<int> sizes = main_->root().splitter()->sizes(); !sizes.isEmpty()) layout["sidebar"] = sizes.front();
    if (auto* review = qobject_cast<ReviewView*>(main_->root().screenWidget(RootView::Screen::review)))
        layout["inspector"] = review->inspectorWidth();
    Settings::set(layoutKey, layout);
}

void Scenes::presentUpdate(const UpdateAlert& alert) {
    QStringList buttons{QStringLiteral("OK")};
    if (alert.page) buttons << QStringLiteral("Download\u2026");
    Alerts::shared().ask(main_.get(), QString::fromStdString(alert.title), QString::fromStdString(alert.text), buttons,
                         [page = alert.page](std::optional<int> button) {
                             if (page && button == 1) Desktop::shared().openUrl(*page);
                         });
}

}  // namespace corvel
