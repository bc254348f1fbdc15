#include "screens/kit/screen_settings.h"

#include "foundation/settings.h"

namespace corvel {

ScreenSettings& ScreenSettings::instance() {
    static ScreenSettings settings;
    return settings;
}

bool ScreenSettings::set(const std::string& key, const nlohmann::json& value) {
    const bool stored = Settings::set(key, value);
    // Kept for the run either way, so views show the new value.
    announce(key);
    return stored;
}

bool ScreenSettings::setPath(const std::string& key, const std::string& path) {
    const bool stored = Settings::setPath(key, path);
    announce(key);
    return stored;
}

void ScreenSettings::announce(const std::string& key) { Q_EMIT instance().changed(QString::fromStdString(key)); }

}  // namespace corvel
