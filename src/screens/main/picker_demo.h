// Two process-wide values with which the automation scripts the match picker for its screenshots:
// the script to play and the catalogue tab to open on. Absent at start and in every ordinary run;
// written by the automation and read by the picker, all on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/media_kind.h"

namespace corvel::PickerDemo {

inline std::optional<std::string> mode;
inline std::optional<SourceID> tab;

// The made-up show both scripts look for, spelled as every catalogue lists it; the automation's
// fake catalogues carry it with a season 37 that has an episode 16.
inline constexpr std::string_view showTitle = "Orbit Street";

}  // namespace corvel::PickerDemo
