/*
 * Settles the startup look from the process's own arguments or a given list, turning to the stored
 * choice last.
 */
#include "entry/windows/start_appearance.h"

#include "entry/automation/headless.h"
#include "foundation/process_env.h"
#include "screens/kit/appearance_choice.h"
#include "screens/kit/theme.h"

namespace corvel::Headless {

void applyAppearance() { applyAppearance(ProcessEnv::arguments()); }

void applyAppearance(const std::vector<std::string>& arguments) {
    if (const auto chosen = value("--appearance", arguments)) {
        // Case matters here: "Dark" gives the light look.
        Theme::applyLook(*chosen == "dark" ? Look::dark : Look::light);
        return;
    }
    AppearanceChoice::apply();
}

}  // namespace corvel::Headless
