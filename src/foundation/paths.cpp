/*
 * Works out where Corvel's folders lie from environment variables, with fallbacks under the home
 * folder, and words the failures of steps on them. No location is cached: each call reads the
 * environment through ProcessEnv again, so values replaced by a test take effect at once. The data
 * and caches folders both end in folderName(), which keeps the channels apart. ownFolderFailure
 * compares a path with those same two folders, and createFolder and failureText ask it first
 * before they fall back to a general wording.
 */
#include "foundation/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"

namespace corvel::Paths {
namespace fs = std::filesystem;

namespace {

// An unset, an empty and a relative value all give none, so the caller's fallback applies to each
// of them alike.
std::optional<fs::path> absoluteEnv(const std::string& name) {
    auto value = ProcessEnv::get(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// Reads one entry of "user-dirs.dirs": lines of the form XDG_DESKTOP_DIR="$HOME/Desktop".
std::optional<fs::path> userDir(const std::string& key) {
    // Read whole and only as a regular file: a pipe under the name must not hold the caller.
    std::istringstream in(AtomicFile::read(configHome() / "user-dirs.dirs").value_or(""));
    std::string line;
    // The opening quote is part of the prefix, and the match must start the line, so commented-out
    // and indented entries are passed over.
    const std::string prefix = key + "=\"";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const auto end = line.rfind('"');
        // With only the opening quote on the line, `end` is that quote: index 16 for
        // XDG_DESKTOP_DIR, below the prefix length of 17. Without this test the length below would
        // wrap around.
        if (end == std::string::npos || end < prefix.size()) return std::nullopt;
        std::string value = line.substr(prefix.size(), end - prefix.size());
        // Joined as strings because `/` on paths would drop the home folder before the absolute
        // "/Desktop". With the home /home/a, "$HOME/Desktop" becomes /home/a/Desktop.
        if (value.rfind("$HOME", 0) == 0) return fs::path(homeDir().string() + value.substr(5));
        if (value.empty() || value[0] != '/') return std::nullopt;
        return fs::path(value);
    }
    return std::nullopt;
}

// The length is tested first: for a text shorter than the suffix the subtraction would wrap around
// and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string folderNameFor(std::string_view bundleId) {
    if (endsWith(bundleId, ".dev")) return "Corvel Dev";
    if (endsWith(bundleId, ".fresh")) return "Corvel Fresh";
    return "Corvel";
}

std::string folderName() {
#ifdef CORVEL_BUNDLE_ID
    return folderNameFor(CORVEL_BUNDLE_ID);
#else
    return folderNameFor("");
#endif
}

fs::path homeDir() {
    if (auto home = absoluteEnv("HOME")) return *home;
    // getpwuid_r with a buffer of its own size: the shared getpwuid result is not thread-safe.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no limit, hence the fixed size as a fallback.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry also gives 0, with `found` left null, so both are tested. The
    // strings of `entry` lie in `buffer`, so the path must be copied out before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    return fs::path("/");
}

fs::path dataHome() { return absoluteEnv("XDG_DATA_HOME").value_or(homeDir() / ".local" / "share"); }
fs::path cacheHome() { return absoluteEnv("XDG_CACHE_HOME").value_or(homeDir() / ".cache"); }
fs::path configHome() { return absoluteEnv("XDG_CONFIG_HOME").value_or(homeDir() / ".config"); }

fs::path desktopDir() {
    std::error_code ec;
    auto desktop = userDir("XDG_DESKTOP_DIR").value_or(homeDir() / "Desktop");
    // With the error code passed, a folder that is missing or can't be examined counts as no
    // directory instead of throwing.
    if (fs::is_directory(desktop, ec)) return desktop;
    return homeDir();
}

fs::path documentsDir() { return dataHome() / folderName(); }
fs::path cachesDir() { return cacheHome() / folderName(); }
fs::path logsDir() { return documentsDir() / "logs"; }
fs::path journalFile() { return documentsDir() / "pending-write.json"; }
fs::path workDir() { return cachesDir() / "work"; }

namespace {

// Compares whole components, so "/a/Corvel Dev" does not lie in "/a/Corvel", as a plain string
// prefix would have it. The folder itself counts as inside. The test is purely lexical: it works
// for folders that don't exist and follows no symbolic links.
bool liesIn(const fs::path& path, const fs::path& folder) {
    const fs::path inside = path.lexically_normal();
    const fs::path own = folder.lexically_normal();
    auto at = inside.begin();
    for (auto part = own.begin(); part != own.end(); ++part, ++at)
        if (at == inside.end() || *at != *part) return false;
    return true;
}

}  // namespace

std::optional<std::string> ownFolderFailure(const fs::path& path, std::error_code error) {
    const std::pair<fs::path, const char*> folders[] = {{documentsDir(), "data"}, {cachesDir(), "caches"}};
    for (const auto& [folder, kind] : folders)
        if (liesIn(path, folder))
            return "Corvel can't write in its " + std::string(kind) + " folder " + folder.string() + " (" +
                   error.message() + ")";
    return std::nullopt;
}

void createFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // The error code decides, not the return value, which is false for a folder that already
    // exists.
    if (!error) return;
    throw MFError(ownFolderFailure(folder, error)
                      .value_or("cannot create the folder " + folder.string() + ": " + error.message()));
}

std::string failureText(const fs::filesystem_error& error) {
    if (auto sentence = ownFolderFailure(error.path1(), error.code())) return *sentence;
    constexpr std::string_view opening = "filesystem error: ";
    std::string_view text = error.what();
    if (text.starts_with(opening)) text.remove_prefix(opening.size());
    return std::string(text);
}

}  // namespace corvel::Paths
