#include "entry/start_up.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QTimer>
#include <QtGlobal>
#include <cstdlib>
#include <memory>

#include "app/runtime.h"
#include "app/token_keyring.h"
#include "foundation/fd.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"

namespace corvel::StartUp {

void captureProcess(int argc, char** argv) {
    ProcessEnv::capture(argc, argv);
    ::unsetenv(KeyStore::tokenVariable);
}

std::string unusableDisplayLine(const std::string& display) {
    return "corvel: cannot open the display " + display +
           " to show the window on; set DISPLAY, or use an automation option (see README.md)";
}

DisplayProbes DisplayProbes::system() {
    return {.x11 =
                [](const std::string& display) {
                    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
                    const bool open = xcb_connection_has_error(connection) == 0;
                    xcb_disconnect(connection);
                    return open;
                },
            .wayland =
                [](const std::string& display) {
                    // Without Qt's Wayland support the compositor is of no use to the window.
                    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
                    if (QDir(plugins + QStringLiteral("/platforms"))
                            .entryList({QStringLiteral("libqwayland*")}, QDir::Files)
                            .isEmpty())
                        return false;
                    // A name without a slash is a socket in the runtime folder, as the compositor made it.
                    std::string path = display;
                    if (!path.starts_with('/')) {
                        const auto runtime = ProcessEnv::get("XDG_RUNTIME_DIR");
                        if (!runtime || runtime->empty()) return false;
                        path = *runtime + "/" + display;
                    }
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    if (path.size() >= sizeof address.sun_path) return false;
                    path.copy(address.sun_path, path.size());
                    const Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
                    return socket.valid() &&
                           ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
                }};
}

Choice platform(bool automated, const DisplayProbes& probes) {
    const auto named = [](const char* name) {
        const auto value = ProcessEnv::get(name);
        return value && !value->empty() ? *value : std::string();
    };
    const std::string x11 = named("DISPLAY");
    const std::string wayland = named("WAYLAND_DISPLAY");
    std::string unusable;
    const auto note = [&unusable](const std::string& display) {
        unusable += (unusable.empty() ? "" : " or ") + display;
    };
    const Platform withoutDisplay = automated ? Platform::offscreen : Platform::none;
    // A platform the caller chose is kept; Qt takes an empty one for its default. The two that need a
    // display are asked first all the same, as Qt would end the process on one that does not answer.
    const std::string chosen = named("QT_QPA_PLATFORM");
    const auto chose = [&chosen](std::string_view name) {
        return chosen == name || chosen.starts_with(std::string(name) + ":");
    };
    if (chose("xcb")) {
        if (!x11.empty() && probes.x11(x11)) return {Platform::asIs, {}};
        if (!x11.empty()) note(x11);
        return {withoutDisplay, unusable};
    }
    if (chose("wayland") || chose("wayland-egl")) {
        // Qt's own default when none is named.
        const std::string socket = wayland.empty() ? "wayland-0" : wayland;
        if (probes.wayland(socket)) return {Platform::asIs, {}};
        note(socket);
        return {withoutDisplay, unusable};
    }
    if (!chosen.empty()) return {Platform::asIs, {}};
    if (!x11.empty()) {
        if (probes.x11(x11)) return {Platform::asIs, {}};
        note(x11);
    }
    if (!wayland.empty()) {
        // Qt would try X first, and end the process when it does not answer.
        if (probes.wayland(wayland)) return {Platform::wayland, {}};
        note(wayland);
    }
    return {withoutDisplay, unusable};
}

namespace {
QtMessageHandler previousHandler = nullptr;
}  // namespace

void quietOffscreenNotices() {
    previousHandler =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && (text == QLatin1String("This plugin does not support propagateSizeHints()") ||
                                         text == QLatin1String("This plugin does not support raise()")))
                return;
            if (previousHandler) previousHandler(type, context, text);
        });
}

void readSavedToken(TokenKeyring& keyring, const Runtime& runtime, std::chrono::milliseconds limit) {
    // The loop may be gone when a late answer comes; the answer is taken all the same.
    auto loop = std::make_shared<QEventLoop*>(nullptr);
    auto answered = std::make_shared<bool>(false);
    keyring.lookUp(runtime, [loop, answered](TokenKeyring::Found found) {
        KeyStore::setSaved(found.answered ? found.token : std::nullopt);
        *answered = true;
        if (*loop) (*loop)->quit();
    });
    if (*answered) return;
    QEventLoop waiting;
    *loop = &waiting;
    QTimer::singleShot(limit, &waiting, &QEventLoop::quit);
    waiting.exec();
    *loop = nullptr;
}

}  // namespace corvel::StartUp
