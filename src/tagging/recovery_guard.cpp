/*
 * Decides from a journal's two paths whether its interrupted write may be finished: one function
 * judges where they lead, one whether the write still runs, and one words the refusal.
 */
#include "tagging/recovery_guard.h"

#include <sys/stat.h>

#include "foundation/file_key.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/uuid.h"
#include "foundation/work_area.h"

namespace corvel::RecoveryGuard {
namespace fs = std::filesystem;

bool pointsIntoWorkRoot(const fs::path& file, const fs::path& temp) {
    if (!temp.is_absolute() || !file.is_absolute()) return false;
    // Only the direct parent counts: ROOT/UUID/a.mp4 passes, ROOT/UUID/sub/a.mp4 doesn't.
    const fs::path folder = standardized(temp).parent_path();
    if (!Uuid::isValid(folder.filename().string())) return false;
    if (folder.parent_path() != standardized(Paths::workDir())) return false;
    // lstat, as stat would follow a link and report the folder behind it.
    struct stat st{};
    if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;

    std::error_code ec;
    // Must come before canonical, which fails for a path that doesn't exist.
    if (!fs::exists(file, ec)) return true;
    const fs::path target = fs::canonical(file, ec);
    if (ec || !fs::is_regular_file(target, ec)) return false;
    // The target's extension decides: a link a.mp4 to b.txt is refused, while B.MP4 passes.
    const std::string extension = Text::lower(target.extension().string());
    return extension == ".mp4" || extension == ".m4v";
}

// Doesn't check where the folder lies; pointsIntoWorkRoot does.
bool writeStillRunning(const fs::path& temp) {
    const fs::path folder = standardized(temp).parent_path();
    return WorkArea::isActive(folder) || WorkArea::lockedElsewhere(folder);
}

std::string outsideSentence(const fs::path& file, const fs::path& journal) {
    return "A previous write to " + file.filename().string() +
           " was interrupted, but its record does not point into Corvel's work folder; nothing was changed. The "
           "record is " +
           journal.string() + ".";
}

}  // namespace corvel::RecoveryGuard
