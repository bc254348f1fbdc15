/*
 * Small helpers over AppModel and the file chooser: a choice of files goes to the caller's
 * callback, and the model's items and phase decide whether the drop screen or the inspector shows.
 */
#include "screens/main/file_intake.h"

#include "screens/kit/desktop.h"

namespace corvel::FileIntake {

void chooseFiles(AppModel& model, const AddFiles& add, QWidget* parent, bool selectReview) {
    const std::vector<std::filesystem::path> chosen =
        Desktop::shared().chooseFilesAndFolders(QString::fromUtf8(chooserMessage), parent);
    if (chosen.empty()) return;
    // With an empty callback the choice is dropped, yet Review can still be selected.
    if (add) add(chosen);
    if (selectReview) model.setTab(AppModel::Tab::review);
}

void toggleInspector(AppModel& model) { model.setInspectorShown(!model.inspectorShown()); }

bool showsDropScreen(const AppModel& model) {
    return model.items().empty() && model.phase().kind == AppModel::Phase::Kind::idle;
}

bool inspectorOnScreen(const AppModel& model) { return model.inspectorShown() && !showsDropScreen(model); }

}  // namespace corvel::FileIntake
