// The actions that bring files into Review and work its inspector, shared by the drop screen, the
// Review toolbar and the menu commands.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "app/app_model.h"

class QWidget;

namespace corvel {

// Hands files and folders to the model, which finds the videos in them and says what it found.
using AddFiles = std::function<void(const std::vector<std::filesystem::path>&)>;

namespace FileIntake {

inline constexpr const char* chooserMessage = "Choose movies, TV episodes or folders. Corvel only reads them.";

// Asks for files and folders (the chooser blocks) and adds them in the chooser's order; with
// `selectReview` the Review tab is selected afterwards. Nothing happens when nothing was chosen.
void chooseFiles(AppModel& model, const AddFiles& add, QWidget* parent, bool selectReview);
void toggleInspector(AppModel& model);
// The drop screen stands in the Review screen's place: nothing is listed and no scan runs.
bool showsDropScreen(const AppModel& model);
// The inspector is on the Review screen, as the toolbar's button and the View menu tell: never while
// the drop screen is shown, which has none.
bool inspectorOnScreen(const AppModel& model);

}  // namespace FileIntake
}  // namespace corvel
