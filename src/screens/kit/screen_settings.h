// Settings written by the screens: stored at once, then announced, so that every view that reads
// the key shows the new value.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include <nlohmann/json.hpp>

namespace corvel {

class ScreenSettings : public QObject {
    Q_OBJECT
public:
    static ScreenSettings& instance();

    // Settings::set, then changed(key); answers whether the value was stored. Main thread only.
    static bool set(const std::string& key, const nlohmann::json& value);
    // The same for a path (Settings::setPath).
    static bool setPath(const std::string& key, const std::string& path);
    // changed(key) for a setting that another service has just stored.
    static void announce(const std::string& key);

Q_SIGNALS:
    void changed(const QString& key);

private:
    ScreenSettings() = default;
};

}  // namespace corvel
