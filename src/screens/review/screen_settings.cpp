/*
 * Passes a setting on to Settings, then announces its key through the one shared instance; the
 * value is written before listeners hear.
 */
#include "screens/review/screen_settings.h"

#include "foundation/settings.h"

namespace corvel {

ScreenSettings& ScreenSettings::instance() {
    static ScreenSettings settings;
    return settings;
}

void ScreenSettings::set(const std::string& key, const nlohmann::json& value) {
    Settings::set(key, value);
    announce(key);
}

void ScreenSettings::announce(const std::string& key) { Q_EMIT instance().changed(QString::fromStdString(key)); }

}  // namespace corvel
