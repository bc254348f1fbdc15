// The main window's words: the sidebar's count beside each tab and the subtitle under the title.
#pragma once

#include <QString>
#include <optional>

#include "app/app_model.h"

namespace corvel::RootTexts {

// The tab's count in the user's locale ("1,234"); none for zero. History counts entries, not rows.
std::optional<QString> badge(const AppModel& model, AppModel::Tab tab);
// What the selected tab holds, in plain digits ("1234 files · 0 ready"); `historyRows` is the number
// of History rows that pass the screen's filter and search.
QString subtitle(const AppModel& model, size_t historyRows);
// The window's title: the tab's own name.
QString title(AppModel::Tab tab);
// The window's title for the desktop: the tab's name and the application's, as "Review — Corvel".
QString windowTitle(AppModel::Tab tab);

}  // namespace corvel::RootTexts
