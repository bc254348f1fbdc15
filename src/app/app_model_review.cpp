// The Review queries and counts, the library lock, the output folder and job labels.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "app/app_model.h"
#include "foundation/file_extension.h"
#include "foundation/key_store.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "tagging/write_guard.h"

namespace corvel {

namespace {

std::optional<std::filesystem::path>& overrideFolder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}
std::atomic<uint64_t> overrideChanges{0};

bool isInPlaceKind(const std::filesystem::path& file) {
    const std::string extension = lowerExtension(file);
    return extension == "mp4" || extension == "m4v";
}

// Calls `use` with the text of the path's key, making the key only for a path not yet standard.
template <class Use>
auto withKeyText(const std::filesystem::path& path, Use&& use) {
    if (isStandardized(path.native())) return use(std::string_view(path.native()));
    const std::filesystem::path key = standardized(path);
    return use(std::string_view(key.native()));
}

}  // namespace

std::vector<ResolvedFile> AppModel::allFiles() const {
    checkMainThread();
    std::vector<ResolvedFile> files;
    for (const LibraryItem& item : items_) files.insert(files.end(), item.files.begin(), item.files.end());
    return files;
}

int AppModel::fileCount() const {
    checkMainThread();
    size_t count = 0;
    for (const LibraryItem& item : items_) count += item.files.size();
    return static_cast<int>(count);
}

bool AppModel::isConfirmed(const ResolvedFile& file) const {
    checkMainThread();
    return file.verdict.isCertain() || inConfirmed(file.file.url);
}

bool AppModel::inConfirmed(const Path& file) const {
    if (!confirmedTexts_) {
        confirmedTexts_.emplace();
        confirmedTexts_->reserve(confirmed_.size());
        for (const FileKey& key : confirmed_) confirmedTexts_->insert(key.path().native());
    }
    return withKeyText(file, [&](std::string_view text) { return confirmedTexts_->contains(text); });
}

int AppModel::readyCount() const {
    checkMainThread();
    return reviewCounts().ready;
}

int AppModel::needsCheckingCount() const {
    checkMainThread();
    return reviewCounts().needsChecking;
}

int AppModel::readyItemCount() const {
    checkMainThread();
    return reviewCounts().readyItems;
}

int AppModel::lockedCount() const {
    checkMainThread();
    return reviewCounts().locked;
}

// The screens read every count after each change: one pass serves them all until the next.
const AppModel::ReviewCounts& AppModel::reviewCounts() const {
    const LockRule rule = lockRule();
    if (counts_ && countsRule_ == rule) return *counts_;
    if (lockedRule_ != rule) {
        lockedFiles_.clear();
        lockedRule_ = rule;
    }
    ReviewCounts counts;
    for (const LibraryItem& item : items_) {
        bool needsChecking = false;
        bool ready = false;
        for (const ResolvedFile& file : item.files) {
            if (!isConfirmed(file)) {
                needsChecking = true;
                continue;
            }
            if (!file.match) continue;
            ++counts.ready;
            if (lockedInCounts(file, rule))
                ++counts.locked;
            else
                ready = true;
        }
        counts.needsChecking += needsChecking;
        counts.readyItems += ready;
    }
    counts_ = counts;
    countsRule_ = rule;
    return *counts_;
}

// Under lockedRule_, which the caller has made the rule in force.
bool AppModel::lockedInCounts(const ResolvedFile& file, const LockRule& rule) const {
    const Path& path = file.file.url;
    if (auto known = withKeyText(path, [&](std::string_view text) { return lockedFiles_.find(text); });
        known != lockedFiles_.end())
        return known->second;
    const FileKey key(path);
    const bool locked = isLocked(key, rule);
    lockedFiles_.emplace(key.path().native(), locked);
    return locked;
}

void AppModel::itemsChanged(bool newListing) {
    counts_.reset();
    if (newListing) dropLockAnswers();
}

void AppModel::confirmedChanged() {
    confirmedTexts_.reset();
    counts_.reset();
}

void AppModel::tracksChanged(const FileKey* file) {
    counts_.reset();
    if (file)
        lockedFiles_.erase(file->path().native());
    else
        lockedFiles_.clear();
}

AppModel::LockRule AppModel::lockRule() const {
    LockRule rule;
    rule.allowed = !KeyStore::automated() && Settings::boolValue("allowLibraryWrites", false);
    if (rule.allowed) return rule;
    rule.sameFolder = Settings::boolValue("outputSameFolder", false);
    if (!rule.sameFolder) rule.outputFolder = outputFolder();
    return rule;
}

bool AppModel::isLocked(const ResolvedFile& file) const {
    return isLocked(file.file.url);
}

bool AppModel::isLocked(const Path& file) const {
    checkMainThread();
    return isLocked(FileKey(file), lockRule());
}

bool AppModel::isLocked(const FileKey& key, const LockRule& rule) const {
    if (rule.allowed) return false;
    bool keepsAll = true;
    if (auto tracks = inPlaceTracks_.find(key); tracks != inPlaceTracks_.end())
        keepsAll = std::all_of(tracks->second.begin(), tracks->second.end(),
                               [](const InPlaceTrack& track) { return track.keep; });
    // Changed in place, the file itself is written; otherwise a new file appears in the output
    // folder, stood for by an entry "x" that need not exist.
    if (isInPlaceKind(key.path()) && keepsAll) return pathInLibrary(key.path());
    const Path folder = rule.sameFolder ? key.path().parent_path() : rule.outputFolder;
    return pathInLibrary(folder / "x");
}

void AppModel::dropLockAnswers() const {
    inLibrary_.clear();
    folderInLibrary_.clear();
    lockedFiles_.clear();
    counts_.reset();
}

// The write guard's own test, remembered per path. A path whose last component is not a link
// resolves to its folder's resolution plus that component, so files share their folder's answer
// and only the folder's links are resolved.
bool AppModel::pathInLibrary(const Path& path) const {
    const uint64_t settings = Settings::changeCount();
    const uint64_t override = overrideChanges.load();
    if (settings != answersSettings_ || override != answersOverride_) {
        dropLockAnswers();
        answersSettings_ = settings;
        answersOverride_ = override;
    }
    if (auto known = inLibrary_.find(path.native()); known != inLibrary_.end()) return known->second;

    bool inside = false;
    struct stat info {};
    const bool isLink = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    const Path folder = path.parent_path();
    if (isLink || folder.empty() || folder == path || !path.has_filename()) {
        inside = WriteGuard::insideLibrary(path);
    } else {
        auto known = folderInLibrary_.find(folder.native());
        if (known == folderInLibrary_.end())
            known = folderInLibrary_.emplace(folder.native(), WriteGuard::insideLibrary(folder)).first;
        inside = known->second || path.filename() == "Media Library";
    }
    inLibrary_.emplace(path.native(), inside);
    return inside;
}

AppModel::Path AppModel::outputFolder() const {
    if (overrideFolder()) return *overrideFolder();
    if (auto folder = Settings::string("outputFolder"); folder && !folder->empty()) return Path(*folder);
    return Paths::desktopDir();
}

const std::optional<AppModel::Path>& AppModel::outputOverride() {
    return overrideFolder();
}

void AppModel::setOutputOverride(std::optional<Path> folder) {
    overrideFolder() = std::move(folder);
    ++overrideChanges;
}

std::string AppModel::currentOutputFolderName() {
    auto folder = Settings::string("outputFolder");
    if (!folder || folder->empty()) return "Desktop";
    std::string text = *folder;
    // "/media/New/" names New, as "/media/New" does.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "/") return text;
    return Path(text).filename().string();
}

bool AppModel::fixForAppleTV() const {
    checkMainThread();
    return Settings::boolValue("fixForAppleTV", true);
}

std::string AppModel::label(const Details& details, const Path& file) {
    if (details.kind != MediaKind::tv) return details.title.empty() ? file.stem().string() : details.title;
    return details.show + " " + details.episodeLabel().value_or("") + " \xC2\xB7 " + details.title;
}

}  // namespace corvel
