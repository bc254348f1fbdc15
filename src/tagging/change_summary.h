// Plain lines describing how the items Corvel writes changed between two item lists
// ("title: Old → New", "cover art: none → 412 KB"), for the job's outcome and the History.
#pragma once

#include <string>
#include <vector>

#include "tagging/ilst_editor.h"

namespace corvel::ChangeSummary {

// One line per changed item that Corvel writes, in code-point order of the item keys (a freeform
// item's key is its name). Items Corvel doesn't write give no line.
std::vector<std::string> describe(const std::vector<IlstEditor::Atom>& before,
                                  const std::vector<IlstEditor::Atom>& after);

}  // namespace corvel::ChangeSummary
