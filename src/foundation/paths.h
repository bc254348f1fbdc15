// Where Corvel keeps its own files for this user: the data folder, the caches folder with the work
// root, the logs and the write journal, following the XDG base-directory rules. Reading a location
// creates nothing; each writer creates the folders it needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvel::Paths {

// "Corvel Dev" for an identifier ending in ".dev", "Corvel Fresh" for ".fresh", else "Corvel".
// The test is case-sensitive and ".dev" is tried first.
std::string folderNameFor(std::string_view bundleId);
// The folder name of this build's channel (its build-time identifier).
std::string folderName();

// The user's home: $HOME, else the password database's entry.
std::filesystem::path homeDir();
// $XDG_DATA_HOME, else ~/.local/share (a relative value counts as unset, as XDG says).
std::filesystem::path dataHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cacheHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();
// The XDG desktop folder (XDG_DESKTOP_DIR of "user-dirs.dirs"), or the home folder when that
// folder does not exist.
std::filesystem::path desktopDir();

// The data folder: dataHome() / folderName().
std::filesystem::path documentsDir();
// The caches folder: cacheHome() / folderName().
std::filesystem::path cachesDir();
std::filesystem::path logsDir();
// "pending-write.json" in the data folder.
std::filesystem::path journalFile();
// The work root: one folder per running job lives directly in it.
std::filesystem::path workDir();

// The sentence for a step on `path` that failed with `error`, when `path` is Corvel's data or caches
// folder or lies in one: "Corvel can't write in its data folder /home/a/.local/share/Corvel
// (Read-only file system)". None for any other path.
std::optional<std::string> ownFolderFailure(const std::filesystem::path& path, std::error_code error);

// Creates `folder` with any missing parents. Throws MFError when it can't: the sentence above for a
// folder of Corvel's own, else "cannot create the folder PATH: REASON".
void createFolder(const std::filesystem::path& folder);

// What a person reads of a failed file-system step: the sentence above when it concerns Corvel's own
// folders, else the step, its reason and its paths, as the library words them but without its
// "filesystem error: " opening.
std::string failureText(const std::filesystem::filesystem_error& error);

}  // namespace corvel::Paths
