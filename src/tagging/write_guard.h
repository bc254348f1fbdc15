// The one check that keeps jobs from changing files inside the user's "Media Library" folder.
#pragma once

#include <filesystem>

namespace corvel::WriteGuard {

// Returns when `file` may be changed; throws MFError when it lies (after resolving links) inside a
// folder named exactly "Media Library" and the run is automated or "allowLibraryWrites" is off.
void check(const std::filesystem::path& file);
// Whether `file`, with its links resolved, has a folder named exactly "Media Library" on its way
// ("Media Library Copy" does not count). The file itself need not exist.
bool insideLibrary(const std::filesystem::path& file);

}  // namespace corvel::WriteGuard
