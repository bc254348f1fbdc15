/*
 * Looks for a tool beside the running executable and then in the PATH folders, testing each
 * candidate before answering it. Every successful lookup goes through one helper that notes the
 * path in the tool log, so a failed search leaves no note. The test override of the folder is
 * shared state behind a mutex.
 */
#include "foundation/tool_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "foundation/process_env.h"
#include "foundation/tool_log.h"

namespace corvel {
namespace fs = std::filesystem;

namespace {

std::mutex overrideLock;
std::optional<fs::path> helpersOverride;

bool isExecutableFile(const fs::path& path) {
    struct stat st{};
    // stat follows symbolic links, so a link to an executable file counts, while a folder fails
    // despite its execute bits.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> located(const fs::path& path) {
    ToolLog::noteOnce(path);
    return path;
}

}  // namespace

namespace ToolLocation {

fs::path helpersDir() {
    {
        std::lock_guard guard(overrideLock);
        if (helpersOverride) return *helpersOverride;
    }
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, which makes find go straight to PATH.
    return ec ? fs::path() : self.parent_path();
}

void setHelpersDirForTests(std::optional<fs::path> folder) {
    std::lock_guard guard(overrideLock);
    helpersOverride = std::move(folder);
}

std::optional<fs::path> find(const std::string& name) {
    // A slash would let the name lead out of the folder being searched.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const fs::path beside = helpersDir();
    if (!beside.empty() && isExecutableFile(beside / name)) return located(beside / name);
    const std::string searchPath = ProcessEnv::get("PATH").value_or("");
    size_t start = 0;
    // For "/a:/b" the pieces start at 0 and 3; then start is 6, past the size of 5, and the loop
    // ends.
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        const fs::path folder(searchPath.substr(start, end - start));
        if (folder.is_absolute() && isExecutableFile(folder / name)) return located(folder / name);
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<fs::path> ffmpeg() { return find("ffmpeg"); }

}  // namespace ToolLocation

namespace MP4BoxLocator {

fs::path helpersDir() { return ToolLocation::helpersDir(); }

std::optional<fs::path> find(const std::string& custom) {
    if (custom.empty()) return ToolLocation::find(toolName);
    if (isExecutableFile(custom)) return located(custom);
    return std::nullopt;
}

}  // namespace MP4BoxLocator

}  // namespace corvel
