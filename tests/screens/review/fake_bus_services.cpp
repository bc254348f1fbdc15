/*
 * Plays three desktop services on the test program's private bus, each through a virtual object
 * that answers its one method and, for some, records the calls. The connection is opened from
 * sessionBusAddress(), so startPrivateBus() has to run before a FakeBusServices is built. The
 * portal is present for the object's whole life, the file manager and the screen saver only
 * between their start and stop calls. A handler that returns false leaves the message to Qt, which
 * answers it with an error.
 */
#include "screens/review/fake_bus_services.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include "screens/review/harness.h"

namespace corvel::test {

namespace {
// Path and interface serve both the answers and the change signal, so a client sees the signal
// come from the object it read.
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
}  // namespace

class FakeBusServices::Portal : public QDBusVirtualObject {
public:
    QVariant value;
    int layers = 1;
    // False until setColorScheme() gets a valid value; until then Read is answered with NotFound.
    bool answers = false;
    int reads = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != portalInterface || message.member() != QLatin1String("Read")) return false;
        // Counted before the arguments are checked, so reads that end in an error count too.
        ++reads;
        // value() gives an empty variant for a missing argument, so a short call ends in the
        // NotFound answer.
        const QStringList args = {message.arguments().value(0).toString(), message.arguments().value(1).toString()};
        if (!answers || args != QStringList{"org.freedesktop.appearance", "color-scheme"}) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            return true;
        }
        QVariant wrapped = value;
        // The reply adds the last layer itself, so the loop starts at 1: with 1 layer it doesn't
        // run, with 2 the value is wrapped once here and once in the reply.
        for (int i = 1; i < layers; ++i) wrapped = QVariant::fromValue(QDBusVariant(wrapped));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(wrapped))));
        return true;
    }
};

class FakeBusServices::FileManager : public QDBusVirtualObject {
public:
    std::vector<ShowItemsCall> calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ShowItems")) return false;
        // Arguments that are missing are recorded as an empty list or string.
        calls.push_back({message.arguments().value(0).toStringList(), message.arguments().value(1).toString()});
        connection.send(message.createReply());
        return true;
    }
};

class FakeBusServices::ScreenSaver : public QDBusVirtualObject {
public:
    bool locked = false;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("GetActive")) return false;
        connection.send(message.createReply(QVariant(locked)));
        return true;
    }
};

// The connection has a fixed name that a second instance would use as well, so keep only one alive
// at a time.
FakeBusServices::FakeBusServices()
    : connection_(QDBusConnection::connectToBus(QString::fromStdString(sessionBusAddress()),
                                                QStringLiteral("corvel-fake-services"))),
      portal_(std::make_unique<Portal>()),
      fileManager_(std::make_unique<FileManager>()),
      screenSaver_(std::make_unique<ScreenSaver>()) {
    // The object is registered before the name, so a client that waits for the name finds the
    // object in place.
    connection_.registerVirtualObject(portalPath, portal_.get());
    connection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

// The connection holds plain pointers to the virtual objects, so they are unregistered here,
// before the unique_ptr members free them.
FakeBusServices::~FakeBusServices() {
    stopFileManager();
    stopScreenSaver();
    connection_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    connection_.unregisterObject(portalPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("corvel-fake-services"));
}

void FakeBusServices::setColorScheme(QVariant value, int layers) {
    // Validity is read before the value is moved from.
    portal_->answers = value.isValid();
    portal_->value = std::move(value);
    portal_->layers = layers;
}

// Sends the value in one variant layer whatever setColorScheme() was given, and leaves the answer
// to Read unchanged.
void FakeBusServices::emitColorSchemeChanged(uint value) {
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, portalInterface, QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant(value)));
    connection_.send(signal);
}

int FakeBusServices::portalReads() const { return portal_->reads; }

// False when the bus doesn't grant the name.
bool FakeBusServices::startFileManager() {
    connection_.registerVirtualObject(fileManagerPath, fileManager_.get());
    return connection_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

// Recorded calls are kept and can still be read after the stop.
void FakeBusServices::stopFileManager() {
    connection_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    connection_.unregisterObject(fileManagerPath);
}

bool FakeBusServices::startScreenSaver(bool locked) {
    // Set before the name is taken, so the first GetActive already gets this state.
    screenSaver_->locked = locked;
    connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), screenSaver_.get());
    return connection_.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
}

void FakeBusServices::stopScreenSaver() {
    connection_.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    connection_.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
}

// The vector grows with later calls, so don't keep references to its elements while events run.
const std::vector<FakeBusServices::ShowItemsCall>& FakeBusServices::showItemsCalls() const {
    return fileManager_->calls;
}

}  // namespace corvel::test
