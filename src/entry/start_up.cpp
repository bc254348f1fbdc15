#include "entry/start_up.h"

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>
#include <memory>

#include "app/runtime.h"
#include "app/token_keyring.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"

namespace corvel::StartUp {

Platform platform(bool automated) {
    const auto set = [](const char* name) {
        const auto value = ProcessEnv::get(name);
        return value && !value->empty();
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || ProcessEnv::get("QT_QPA_PLATFORM")) return Platform::asIs;
    return automated ? Platform::offscreen : Platform::none;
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
