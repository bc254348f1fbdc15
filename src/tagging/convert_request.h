// One queued conversion of a Matroska or MOV file into a new .m4v, carried unchanged through the
// write queue to the converter.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "tagging/ilst_editor.h"

namespace corvel {

// The fixed copy of a conversion plan taken when the job was queued; the conversion subsystem fills
// it in.
struct ConvertPlanSnapshot {
    bool hasChapters = false;

    bool operator==(const ConvertPlanSnapshot&) const = default;
};

struct ConvertRequest {
    std::filesystem::path source;
    std::optional<ConvertPlanSnapshot> plan;  // none for a MOV file
    std::vector<IlstEditor::Atom> atoms;
    std::filesystem::path outputDir;
};

}  // namespace corvel
