// The Review queries and counts, the library lock, the output folder and job labels.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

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
    return withKeyText(file, [&](std::string_view key) {
        // A file of Review answers from its entry; any other from the set itself.
        if (reviewFiles_ && !reviewFiles_->repeated)
            if (const auto at = reviewFiles_->find(key)) return reviewFiles_->files[*at].confirmed;
        return confirmed_.contains(FileKey(Path(key)));
    });
}

bool AppModel::isConfirmedAt(size_t item, size_t file) const {
    checkMainThread();
    const ReviewFiles& review = reviewFiles();
    const ReviewFile& entry = review.files[review.itemStarts[item] + file];
    return entry.certain || entry.confirmed;
}

uint64_t AppModel::confirmationChanges(size_t item) const {
    checkMainThread();
    return reviewFiles().itemChanges[item];
}

std::optional<uint32_t> AppModel::ReviewFiles::find(std::string_view key) {
    // A few lookups go through the texts in order; more are worth the index.
    if (!indexed && ++unindexedLookups > 8) index();
    if (indexed) {
        const auto at = positions.find(key);
        return at == positions.end() ? std::nullopt : std::optional(at->second);
    }
    for (uint32_t at = 0; at < files.size(); ++at)
        if (keyOf(files[at]) == key) return at;
    return std::nullopt;
}

void AppModel::ReviewFiles::index() {
    positions.reserve(files.size());
    for (uint32_t at = 0; at < files.size(); ++at)
        if (!positions.emplace(keyOf(files[at]), at).second) repeated = true;
    indexed = true;
}

void AppModel::ReviewFiles::add(size_t item, std::string_view key, ReviewFile entry) {
    entry.item = static_cast<uint32_t>(item);
    entry.keyAt = static_cast<uint32_t>(keys.size());
    entry.keySize = static_cast<uint32_t>(key.size());
    keys += key;
    files.push_back(entry);
}

AppModel::ReviewFiles& AppModel::reviewFiles() const {
    if (reviewFiles_) return *reviewFiles_;
    auto review = std::make_unique<ReviewFiles>();
    review->itemChanges.assign(items_.size(), ++confirmationChanges_);
    for (size_t item = 0; item < items_.size(); ++item) {
        review->itemStarts.push_back(review->files.size());
        for (const ResolvedFile& file : items_[item].files)
            withKeyText(file.file.url, [&](std::string_view key) {
                ReviewFile entry;
                entry.certain = file.verdict.isCertain();
                entry.matched = file.match.has_value();
                review->add(item, key, entry);
            });
    }
    review->itemStarts.push_back(review->files.size());
    review->index();
    if (review->repeated) {
        for (ReviewFile& entry : review->files)
            entry.confirmed = confirmed_.contains(FileKey(Path(review->keyOf(entry))));
    } else {
        for (const FileKey& key : confirmed_)
            if (const auto at = review->find(key.path().native())) review->files[*at].confirmed = true;
    }
    reviewFiles_ = std::move(review);
    return *reviewFiles_;
}

// The files that remain keep their order through the regrouping: each takes its entry as it was.
// None when they did not, to be made anew.
std::unique_ptr<AppModel::ReviewFiles> AppModel::remainingReviewFiles(const ReviewFiles& before) const {
    if (before.repeated) return nullptr;
    auto review = std::make_unique<ReviewFiles>();
    review->itemChanges.assign(items_.size(), ++confirmationChanges_);
    review->keys.reserve(before.keys.size());
    review->files.reserve(before.files.size());
    size_t from = 0;
    for (size_t item = 0; item < items_.size(); ++item) {
        review->itemStarts.push_back(review->files.size());
        for (const ResolvedFile& file : items_[item].files) {
            const bool found = withKeyText(file.file.url, [&](std::string_view key) {
                while (from < before.files.size() && before.keyOf(before.files[from]) != key) ++from;
                if (from == before.files.size()) return false;
                review->add(item, key, before.files[from++]);
                return true;
            });
            if (!found) return nullptr;
        }
    }
    review->itemStarts.push_back(review->files.size());
    return review;
}

void AppModel::confirmedChanged(std::string_view key, bool confirmed) {
    counts_.reset();
    if (!reviewFiles_) return;
    if (reviewFiles_->repeated) {
        reviewFiles_.reset();
        return;
    }
    const auto at = reviewFiles_->find(key);
    if (!at) return;
    ReviewFile& entry = reviewFiles_->files[*at];
    entry.confirmed = confirmed;
    reviewFiles_->itemChanges[entry.item] = ++confirmationChanges_;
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
    ReviewFiles& review = reviewFiles();
    if (lockedRule_ != rule) {
        lockedFiles_.clear();
        forgetLocks();
        lockedRule_ = rule;
    }
    ReviewCounts counts;
    for (size_t item = 0; item + 1 < review.itemStarts.size(); ++item) {
        bool needsChecking = false;
        bool ready = false;
        for (size_t at = review.itemStarts[item]; at < review.itemStarts[item + 1]; ++at) {
            ReviewFile& file = review.files[at];
            if (!file.certain && !file.confirmed) {
                needsChecking = true;
                continue;
            }
            if (!file.matched) continue;
            ++counts.ready;
            if (file.locked < 0) file.locked = lockedInCounts(review.keyOf(file), rule) ? 1 : 0;
            if (file.locked)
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
bool AppModel::lockedInCounts(std::string_view file, const LockRule& rule) const {
    if (auto known = lockedFiles_.find(file); known != lockedFiles_.end()) return known->second;
    const FileKey key{Path(file)};
    const bool locked = isLocked(key, rule);
    lockedFiles_.emplace(key.path().native(), locked);
    return locked;
}

void AppModel::forgetLocks() const {
    if (reviewFiles_)
        for (ReviewFile& file : reviewFiles_->files) file.locked = -1;
}

void AppModel::itemsChanged(bool newListing) {
    reviewFiles_.reset();
    counts_.reset();
    if (newListing) dropLockAnswers();
}

void AppModel::tracksChanged(const FileKey* file) {
    counts_.reset();
    if (!file) {
        lockedFiles_.clear();
        forgetLocks();
        return;
    }
    lockedFiles_.erase(file->path().native());
    if (!reviewFiles_) return;
    if (reviewFiles_->repeated)
        forgetLocks();
    else if (const auto at = reviewFiles_->find(file->path().native()))
        reviewFiles_->files[*at].locked = -1;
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
    lockedFiles_.clear();
    forgetLocks();
    counts_.reset();
}

namespace {

// Whether the path stands for its folder's resolution plus its last component: that component is
// a plain name and not a link (by lstat; one that does not exist is kept as written). Only then
// may its answer be its folder's, which each parent answers the same way in turn.
bool followsItsFolder(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return false;
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty() || folder == path) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return !S_ISLNK(info.st_mode);
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

// The write guard's own test, remembered per path. A path that follows its folder resolves to the
// folder's resolution plus its name, so answers build on their folders' and only links and "." or
// ".." components cost a full resolution.
bool AppModel::pathInLibrary(const Path& path) const {
    const uint64_t settings = Settings::changeCount();
    const uint64_t override = overrideChanges.load();
    if (settings != answersSettings_ || override != answersOverride_) {
        dropLockAnswers();
        answersSettings_ = settings;
        answersOverride_ = override;
    }
    return resolvedInLibrary(path);
}

bool AppModel::resolvedInLibrary(const Path& path) const {
    if (auto known = inLibrary_.find(path.native()); known != inLibrary_.end()) return known->second;
    const bool inside = followsItsFolder(path)
                            ? resolvedInLibrary(path.parent_path()) || path.filename() == "Media Library"
                            : WriteGuard::insideLibrary(path);
    inLibrary_.emplace(path.native(), inside);
    return inside;
}

AppModel::Path AppModel::outputFolder() const {
    if (overrideFolder()) return *overrideFolder();
    if (auto folder = Settings::path("outputFolder"); folder && !folder->empty()) return Path(*folder);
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
    auto folder = Settings::path("outputFolder");
    if (!folder || folder->empty()) {
        // Without a desktop folder new files go to the home folder, and Settings says so.
        const Path desktop = Paths::desktopDir();
        return desktop == Paths::homeDir() ? "Home" : desktop.filename().string();
    }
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
