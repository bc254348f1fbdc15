#include "tagging/write_guard.h"

#include "foundation/file_key.h"
#include "foundation/key_store.h"
#include "foundation/run_control.h"
#include "foundation/settings.h"

namespace corvel::WriteGuard {

bool insideLibrary(const std::filesystem::path& file) {
    std::error_code ec;
    // Links are resolved so that a link outside the library to a file inside it is judged by
    // where it leads; the part of the path that does not exist yet is kept as written.
    auto resolved = std::filesystem::weakly_canonical(file, ec);
    if (ec) resolved = standardized(file);
    bool inLibrary = false;
    for (const auto& component : resolved)
        if (component == "Media Library") inLibrary = true;
    return inLibrary;
}

void check(const std::filesystem::path& file) {
    if (!insideLibrary(file)) return;
    if (!KeyStore::automated() && Settings::boolValue("allowLibraryWrites", false)) return;
    throw MFError("This file is in your Media Library and \xE2\x80\x9C" "Allow changes to my Media Library\xE2\x80\x9D"
                  " is off in Settings");
}

}  // namespace corvel::WriteGuard
