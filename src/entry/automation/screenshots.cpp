/*
 * Takes pictures of the application's windows and writes them as PNG files. Widgets are picked,
 * made, drawn and closed inside `onMain` callbacks, while the pauses and the encoding run on the
 * calling thread, so the main thread is free to paint in between. What crosses over is a `QImage`
 * or a `QPointer`, which turns null when its widget is destroyed. `snapshot` can first leave the
 * picture to an outside watcher through small files beside the target path, and draws it itself
 * otherwise. The inspector and About view pictures use windows built for the purpose and closed
 * after drawing.
 */
#include "entry/automation/screenshots.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/app_model.h"
#include "entry/automation/answer_key.h"
#include "entry/automation/automation.h"
#include "entry/automation/headless.h"
#include "foundation/process_env.h"
#include "screens/kit/theme.h"
#include "screens/review/about_view.h"
#include "screens/review/inspector_view.h"

namespace corvel::Headless {

using namespace std::chrono_literals;

namespace {

// Compared with both the menu item's text and the window's title, so all three have to change
// together.
const QString aboutTitle = QStringLiteral("About Corvel");

bool titleHoldsSettings(const QWidget& window) {
    return containsFolded(window.windowTitle().toStdString(), "settings");
}

// The target of a picture as it was chosen, with its native window number for the watcher; the
// target may go while the picture waits, which the pointer notices.
struct Target {
    QPointer<QWidget> widget;
    // Read on the main thread along with the widget, so the request can be written later without
    // touching the widget again.
    unsigned long long windowNumber = 0;
};

// The picture of a window made for it, which is then closed (and deleted).
std::optional<QImage> renderAndClose(Automation& automation, const QPointer<QWidget>& window) {
    return automation.onMain([&window](AppModel&) -> std::optional<QImage> {
        // Checked again here because the window may have been closed during the caller's pause.
        if (!window) return std::nullopt;
        QImage picture = render(*window);
        // Deletes the window only because its maker set `WA_DeleteOnClose`, so the picture has to
        // be drawn before this.
        window->close();
        return picture;
    });
}

std::optional<QImage> renderOnMain(Automation& automation, const QPointer<QWidget>& target) {
    return automation.onMain([&target](AppModel&) -> std::optional<QImage> {
        if (!target) return std::nullopt;
        return render(*target);
    });
}

// The watcher's answer, looked for at once and then every 0.25 s, 60 looks in all.
bool watcherAnswered(Automation& automation, const std::string& path) {
    const std::filesystem::path done = path + ".done";
    for (int look = 1; look <= 60; ++look) {
        // With an error code, a failed look counts as "not there yet" instead of throwing. The 60
        // looks come to about 15 s.
        std::error_code ec;
        if (std::filesystem::exists(done, ec)) return true;
        automation.poll(250ms);
    }
    return false;
}

}  // namespace

QWidget* shotWindow(const std::vector<QWidget*>& windows, bool settings) {
    if (settings) {
        for (QWidget* window : windows)
            if (window->isVisible() && titleHoldsSettings(*window)) return window;
    }
    for (QWidget* window : windows) {
        if (!window->isVisible() || !qobject_cast<QMainWindow*>(window)) continue;
        // "About" must match in case and stand at the start, while "settings" counts anywhere in
        // the title.
        if (window->windowTitle().startsWith(QStringLiteral("About")) || titleHoldsSettings(*window)) continue;
        return window;
    }
    return nullptr;
}

QWidget* shotTarget(QWidget* window, bool sheet) {
    if (!window || !sheet) return window;
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
        // `findChildren` searches all descendants, so dialogs embedded as plain child widgets,
        // hidden ones and those that aren't window-modal are passed over. Without a fitting dialog
        // the window itself is the target.
        if (dialog->isWindow() && dialog->isVisible() && dialog->windowModality() == Qt::WindowModal) return dialog;
    }
    return window;
}

QImage render(QWidget& target) { return target.grab().toImage(); }

bool writePNG(const QImage& image, const std::string& path) {
    if (image.isNull()) return false;
    // Encoded in memory first, so a failed encoding leaves whatever is at `path` untouched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return false;
    writeQuietly(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    // The write itself reports nothing here, so success is judged by the file: a regular one with
    // exactly as many bytes as were encoded. A failed size query gives the largest `uintmax_t`,
    // which can't match.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) &&
           std::filesystem::file_size(path, ec) == static_cast<uintmax_t>(bytes.size());
}

bool watcherAsked() {
    return ProcessEnv::get("CORVEL_SHOT_WATCHER").has_value() || hasFlag(ProcessEnv::arguments(), "--shot-watcher");
}

bool screenLockedNow() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetActive"));
    // Blocks the calling thread for at most 250 ms. A timeout or a missing service comes back as
    // an error message, not a reply, and so counts as unlocked.
    const QDBusMessage answer = bus.call(ask, QDBus::Block, 250);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    return answer.arguments().first().toBool();
}

void snapshot(Automation& automation, const std::string& path, bool sheet) {
    const Target target = automation.onMain([&automation, sheet](AppModel&) {
        QWidget* widget = shotTarget(shotWindow(automation.windows(), settingsShots), sheet);
        if (!widget) return Target{};
        // `winId` creates the native window if there is none yet, so this too belongs on the main
        // thread.
        return Target{widget, static_cast<unsigned long long>(widget->winId())};
    });
    if (!target.widget) return;
    // A locked screen skips the watcher altogether, and the application draws the picture itself.
    if (!automation.screenLocked() && watcherAsked()) {
        // For "1-drop.png" the request is "1-drop.png.req", holding the window number, and the
        // answer awaited is "1-drop.png.done". Once that appears, nothing is drawn here.
        writeQuietly(path + ".req", fmt::format("{}", target.windowNumber));
        if (watcherAnswered(automation, path)) return;
        automation.poll(250ms);
    }
    // Reached when the watcher wasn't used or didn't answer. If the target has gone in the
    // meantime, no file is written.
    if (const auto image = renderOnMain(automation, target.widget)) writePNG(*image, path);
}

void both(Automation& automation, const std::string& base, bool sheet) {
    // Dark comes last, and that is the look left standing when no "--appearance" is given.
    for (const Look look : {Look::light, Look::dark}) {
        automation.onMain([look](AppModel&) { Theme::applyLook(look); });
        automation.pause(1200ms);
        snapshot(automation, base + (look == Look::light ? "-light.png" : "-dark.png"), sheet);
    }
    if (const auto appearance = value("--appearance", ProcessEnv::arguments()))
        automation.onMain(
            [dark = *appearance == "dark"](AppModel&) { Theme::applyLook(dark ? Look::dark : Look::light); });
}

void snapshotInspector(Automation& automation, const std::string& path, bool dark) {
    // Made, drawn and closed on the main thread; only the picture comes back.
    const QPointer<QWidget> window = automation.onMain([dark](AppModel& model) -> QWidget* {
        auto* frame = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        // The frame has no parent to delete it, so closing it in `renderAndClose` is what frees it
        // and the inspector inside.
        frame->setAttribute(Qt::WA_DeleteOnClose);
        frame->setAttribute(Qt::WA_ShowWithoutActivating);
        frame->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new InspectorView(model, frame));
        frame->setFixedSize(400, 780);
        // Given the frame, unlike in `both`, where the look is set for the application.
        Theme::applyLook(*frame, dark ? Look::dark : Look::light);
        frame->show();
        return frame;
    });
    automation.pause(2500ms);
    if (const auto image = renderAndClose(automation, window)) writePNG(*image, path);
}

// Cuts instead of rounding: 400.9 by 780.2 is printed as "400x780".
std::string aboutWrittenLine(double width, double height) {
    return fmt::format("about window snapshot written, size {}x{}", static_cast<long long>(std::trunc(width)),
                       static_cast<long long>(std::trunc(height)));
}

void snapshotAboutWindow(Automation& automation, const std::string& path, bool keepOpen) {
    const bool asked = automation.onMain([&automation](AppModel&) {
        for (QWidget* window : automation.windows()) {
            const auto* main = qobject_cast<QMainWindow*>(window);
            if (!main) continue;
            // Found by its title in whichever menu holds it, mnemonic aside.
            for (QAction* menu : main->menuBar()->actions()) {
                if (!menu->menu()) continue;
                for (QAction* item : menu->menu()->actions()) {
                    if (QString(item->text()).remove(QLatin1Char('&')) != aboutTitle) continue;
                    item->trigger();
                    return true;
                }
            }
            // Only the first main window's menus are searched; a second one isn't tried.
            return false;
        }
        return false;
    });
    // Not the end of the run: the search below still takes place, so an About window that was
    // already open is pictured all the same.
    if (!asked) automation.print("About menu item not found");
    automation.pause(2s);
    struct Found {
        std::optional<QImage> image;
        QSize size;
    };
    const Found found = automation.onMain([&automation](AppModel&) {
        for (QWidget* window : automation.windows()) {
            // Picture and size are taken in the same callback, so the printed size is that of the
            // window as drawn.
            if (window->isVisible() && window->windowTitle() == aboutTitle)
                return Found{render(*window), window->size()};
        }
        return Found{};
    });
    if (!found.image)
        automation.print("about window not found");
    else if (writePNG(*found.image, path))
        automation.print(aboutWrittenLine(found.size.width(), found.size.height()));
    else
        automation.print("about window snapshot not written");
    if (!keepOpen) automation.quit();
}

void snapshotAbout(Automation& automation, const std::string& path) {
    const QPointer<QWidget> view = automation.onMain([](AppModel&) -> QWidget* {
        auto* about = new AboutView;
        about->setAttribute(Qt::WA_DeleteOnClose);
        // Shown without reaching the screen: showing reads the build line and the program's path.
        about->setAttribute(Qt::WA_DontShowOnScreen);
        about->resize(about->sizeHint());
        about->show();
        return about;
    });
    automation.pause(500ms);
    if (const auto image = renderAndClose(automation, view)) writePNG(*image, path);
    // Quits whether or not a picture could be written.
    automation.quit();
}

}  // namespace corvel::Headless
