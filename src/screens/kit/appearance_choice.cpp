/*
 * Turns the stored choice into a look for the application. Light and dark are applied at once,
 * while automatic hands over to one long-lived D-Bus object that asks the portal and listens for
 * changes. Its answers arrive later through the event loop, so each handler reads the stored
 * choice again before touching the look. The setting itself is the only record of the choice;
 * nothing here caches it.
 */
#include "screens/kit/appearance_choice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

#include "foundation/settings.h"
#include "screens/kit/screen_settings.h"
#include "screens/kit/theme.h"

namespace corvel {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
// This namespace and key serve both the read request and the filter on change signals, so the two
// stay in step.
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Older portals wrap the value in one variant, newer ones (Read, not ReadOne) in two.
Look lookOf(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    const auto id = value.metaType().id();
    // The type is checked first because `toLongLong` would also convert a text such as "1". Only
    // an integer 1 gives dark; 0, 2 or an invalid value gives light.
    const bool integral = id == QMetaType::UInt || id == QMetaType::Int || id == QMetaType::UShort ||
                          id == QMetaType::Short || id == QMetaType::UChar || id == QMetaType::ULongLong ||
                          id == QMetaType::LongLong;
    return integral && value.toLongLong() == 1 ? Look::dark : Look::light;
}

}  // namespace

// Asks the portal and listens for its changes; only acts while the stored choice is automatic.
class DesktopScheme : public QObject {
    Q_OBJECT
public:
    static DesktopScheme& instance() {
        static DesktopScheme scheme;
        return scheme;
    }

    void follow() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            Theme::applyLook(Look::light);
            return;
        }
        // The flag keeps a repeated call from connecting the slot twice, which would run it twice
        // per change. A failed connection leaves it false, so the next call tries again.
        if (!listening_) {
            // The slot takes a QDBusVariant; Qt's D-Bus type table must know it before the
            // signal can be connected, and it is filled only on first use.
            QDBusMetaType::typeToSignature(QMetaType::fromType<QDBusVariant>());
            listening_ = bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                                     SLOT(settingChanged(QString, QString, QDBusVariant)));
        }
        QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings,
                                                           QStringLiteral("Read"));
        read << appearanceNamespace << colorSchemeKey;
        // Asynchronous, so the interface doesn't wait for the portal. After 2000 ms without a
        // reply the call finishes with an error, which ends in the light look.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher] {
            watcher->deleteLater();
            // The user may have picked light or dark while the call was pending, and a late answer
            // must not override that.
            if (AppearanceChoice::current() != AppearanceChoice::automatic) return;
            const QDBusMessage reply = watcher->reply();
            const bool answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
            Theme::applyLook(answered ? lookOf(reply.arguments().first()) : Look::light);
        });
    }

// Public: D-Bus delivers signals to public slots only.
public Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        // The portal sends this signal for other settings too.
        if (group != appearanceNamespace || key != colorSchemeKey) return;
        // The connection stays up after a switch to light or dark, so changes on the desktop are
        // ignored here instead.
        if (AppearanceChoice::current() != AppearanceChoice::automatic) return;
        Theme::applyLook(lookOf(QVariant::fromValue(value)));
    }

private:
    bool listening_ = false;
};

std::optional<AppearanceChoice> AppearanceChoice::fromRawValue(std::string_view rawValue) {
    // Compares against `rawValue()`, so the texts are kept in one place. The match is
    // case-sensitive: "light" gives none.
    for (Case value : allCases)
        if (AppearanceChoice(value).rawValue() == rawValue) return AppearanceChoice(value);
    return std::nullopt;
}

std::string_view AppearanceChoice::rawValue() const {
    switch (value_) {
    case automatic: return "Automatic";
    case light: return "Light";
    case dark: return "Dark";
    }
    return "Automatic";
}

AppearanceChoice AppearanceChoice::current() {
    const auto stored = Settings::string("appearance");
    if (stored == "Light") return light;
    if (stored == "Dark") return dark;
    return automatic;
}

void AppearanceChoice::setCurrent(AppearanceChoice choice) {
    // Stored before applying, because `apply()` takes no argument and reads the choice back
    // through `current()`.
    ScreenSettings::set("appearance", std::string(choice.rawValue()));
    apply();
}

void AppearanceChoice::apply() {
    switch (current().value()) {
    case light: Theme::applyLook(Look::light); break;
    case dark: Theme::applyLook(Look::dark); break;
    case automatic: DesktopScheme::instance().follow(); break;
    }
}

}  // namespace corvel

#include "appearance_choice.moc"
