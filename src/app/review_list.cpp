/*
 * Holds the items of a scan and the user's confirmations, and answers how many files are ready,
 * unconfirmed or locked. Three things are derived from that data and kept: a flat table of files,
 * one set of counts, and the library test's answers by path. Queries build what is missing on
 * first use, even from const methods, while changes to items or confirmations drop or patch it
 * before notify, so that an observer reading a count gets the new one. Settings and the output
 * override announce nothing here: the next query notices them by comparing rules and change
 * numbers.
 */
#include "app/review_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>

#include "foundation/file_extension.h"
#include "foundation/key_store.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "tagging/write_guard.h"

namespace corvel {

namespace {

// Local to a function, so it is constructed on first use whatever the order in which other statics
// start.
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
    // The view points into the path or into the local key below, so `use` must neither keep nor
    // return it.
    if (isStandardized(path.native())) return use(std::string_view(path.native()));
    const std::filesystem::path key = standardized(path);
    return use(std::string_view(key.native()));
}

// Erases one entry and tells whether there was one.
template <class Container, class Key>
bool eraseEntry(Container& container, const Key& key) {
    return container.erase(key) > 0;
}

}  // namespace

// The executor is held by reference and must outlive the list. `willBeSkipped` may be empty, but
// `keepsAllTracks` is called without a test and must be set.
ReviewList::ReviewList(Executor& mainThread, KeepsAllTracks keepsAllTracks, WillBeSkipped willBeSkipped)
    : mainThread_(mainThread), keepsAllTracks_(std::move(keepsAllTracks)), willBeSkipped_(std::move(willBeSkipped)) {}

void ReviewList::checkMainThread() const { assert(mainThread_.isMainThread()); }

// ---- Fields

void ReviewList::setPhase(Phase phase) {
    checkMainThread();
    set(phase_, std::move(phase), Field::phase);
}

void ReviewList::setItems(std::vector<LibraryItem> items) {
    checkMainThread();
    items_ = std::move(items);
    itemsChanged(true);
    notify(Field::items);
}

void ReviewList::setRemainingItems(std::vector<LibraryItem> items) {
    checkMainThread();
    // Taken out first, since itemsChanged would destroy the table whose entries are to be carried
    // over.
    const std::unique_ptr<ReviewFiles> before = std::move(reviewFiles_);
    items_ = std::move(items);
    itemsChanged(false);
    if (before) reviewFiles_ = remainingReviewFiles(*before);
    notify(Field::items);
}

void ReviewList::changeItems(const std::function<void(std::vector<LibraryItem>&)>& change) {
    checkMainThread();
    change(items_);
    // The callback can alter any part of any item, so everything derived is dropped, even for a
    // new poster.
    itemsChanged(true);
    notify(Field::items);
}

void ReviewList::setConfirmed(FileSet files) {
    checkMainThread();
    if (confirmed_ == files) return;
    // Both sets are in key order: only the keys in one of them change.
    auto was = confirmed_.begin();
    auto is = files.begin();
    // From {a, c} to {b, c}, a is reported as gone, b as new, and c moves both sides on without a
    // report.
    while (was != confirmed_.end() || is != files.end()) {
        if (is == files.end() || (was != confirmed_.end() && *was < *is)) {
            confirmedChanged((was++)->path().native(), false);
        } else if (was == confirmed_.end() || *is < *was) {
            confirmedChanged((is++)->path().native(), true);
        } else {
            ++was;
            ++is;
        }
    }
    // Replaced only after the walk, which still iterates over the old set; confirmedChanged does
    // not read it.
    confirmed_ = std::move(files);
    notify(Field::confirmed);
}

void ReviewList::confirm(const Path& file) {
    checkMainThread();
    const auto [at, added] = confirmed_.insert(FileKey(file));
    if (!added) return;
    confirmedChanged(at->path().native(), true);
    notify(Field::confirmed);
}

void ReviewList::unconfirm(const Path& file) {
    checkMainThread();
    // A key of its own, because its text is still needed once the set's entry is erased.
    const FileKey key(file);
    if (!eraseEntry(confirmed_, key)) return;
    confirmedChanged(key.path().native(), false);
    notify(Field::confirmed);
}

// ---- Queries and counts

std::vector<ResolvedFile> ReviewList::allFiles() const {
    checkMainThread();
    std::vector<ResolvedFile> files;
    for (const LibraryItem& item : items_) files.insert(files.end(), item.files.begin(), item.files.end());
    return files;
}

std::vector<ResolvedFile> ReviewList::filesOtherThan(const FileSet& keys) const {
    checkMainThread();
    // Keys are absolute, lexically normal paths, so comparing them is comparing the files, and an
    // equivalent spelling of a path gives the same key.
    std::vector<ResolvedFile> kept;
    for (const LibraryItem& item : items_)
        for (const ResolvedFile& file : item.files)
            if (!keys.contains(FileKey(file.file.url))) kept.push_back(file);
    return kept;
}

int ReviewList::fileCount() const {
    checkMainThread();
    size_t count = 0;
    for (const LibraryItem& item : items_) count += item.files.size();
    return static_cast<int>(count);
}

bool ReviewList::isConfirmed(const ResolvedFile& file) const {
    checkMainThread();
    // A certain file counts as confirmed without being in the set, so unconfirm does not change
    // its answer.
    return file.verdict.isCertain() || inConfirmed(file.file.url);
}

// A missing table is not built for this: the set gives the same answer, as confirmedChanged keeps
// the entries in step with it.
bool ReviewList::inConfirmed(const Path& file) const {
    return withKeyText(file, [&](std::string_view key) {
        // A file of Review answers from its entry; any other from the set itself.
        if (reviewFiles_ && !reviewFiles_->repeated)
            if (const auto at = reviewFiles_->find(key)) return reviewFiles_->files[*at].confirmed;
        return confirmed_.contains(FileKey(Path(key)));
    });
}

// Both positions must be valid, as nothing checks them. Items of two and three files have the
// starts {0, 2, 5}, so item 1, file 2 is entry 4.
bool ReviewList::isConfirmedAt(size_t item, size_t file) const {
    checkMainThread();
    const ReviewFiles& review = reviewFiles();
    const ReviewFile& entry = review.files[review.itemStarts[item] + file];
    return entry.certain || entry.confirmed;
}

uint64_t ReviewList::confirmationChanges(size_t item) const {
    checkMainThread();
    return reviewFiles().itemChanges[item];
}

std::optional<uint32_t> ReviewList::ReviewFiles::find(std::string_view key) {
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

// The map's views point into `keys`, so no file may be added afterwards: a growing string could
// move and leave them dangling. For a file listed twice the first position stays, the same one a
// scan finds.
void ReviewList::ReviewFiles::index() {
    positions.reserve(files.size());
    for (uint32_t at = 0; at < files.size(); ++at)
        if (!positions.emplace(keyOf(files[at]), at).second) repeated = true;
    indexed = true;
}

void ReviewList::ReviewFiles::add(size_t item, std::string_view key, ReviewFile entry) {
    entry.item = static_cast<uint32_t>(item);
    // An offset rather than a view, since `keys` may move while it grows. After "/a/b.mkv" alone,
    // the next key starts at 8.
    entry.keyAt = static_cast<uint32_t>(keys.size());
    entry.keySize = static_cast<uint32_t>(key.size());
    keys += key;
    files.push_back(entry);
}

ReviewList::ReviewFiles& ReviewList::reviewFiles() const {
    if (reviewFiles_) return *reviewFiles_;
    auto review = std::make_unique<ReviewFiles>();
    // A fresh number for every item, so that a number remembered from an earlier table no longer
    // matches.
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
    // The end mark lets every item's range be read as start to next start; an item without files
    // has an empty range.
    review->itemStarts.push_back(review->files.size());
    review->index();
    // With a file listed twice, find reaches only its first entry, so here each entry asks the set
    // itself. Otherwise walking the confirmed keys is enough, and those not in Review find
    // nothing.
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
std::unique_ptr<ReviewList::ReviewFiles> ReviewList::remainingReviewFiles(const ReviewFiles& before) const {
    if (before.repeated) return nullptr;
    auto review = std::make_unique<ReviewFiles>();
    review->itemChanges.assign(items_.size(), ++confirmationChanges_);
    review->keys.reserve(before.keys.size());
    review->files.reserve(before.files.size());
    // Moves only forward through the old entries. From a, b, c, d to a, c it takes a, passes b and
    // takes c; for c, a it would run out looking for a and give none.
    size_t from = 0;
    for (size_t item = 0; item < items_.size(); ++item) {
        review->itemStarts.push_back(review->files.size());
        for (const ResolvedFile& file : items_[item].files) {
            const bool found = withKeyText(file.file.url, [&](std::string_view key) {
                while (from < before.files.size() && before.keyOf(before.files[from]) != key) ++from;
                if (from == before.files.size()) return false;
                // The flags and the lock are copied, not read from the file, so a removal must not
                // change a remaining file's verdict or match as well. Taking each old entry at
                // most once also keeps the new table free of repeats.
                review->add(item, key, before.files[from++]);
                return true;
            });
            if (!found) return nullptr;
        }
    }
    review->itemStarts.push_back(review->files.size());
    return review;
}

void ReviewList::confirmedChanged(std::string_view key, bool confirmed) {
    // Done even when there is no table to patch, since the counts can no longer be relied on to
    // match the set.
    counts_.reset();
    if (!reviewFiles_) return;
    if (reviewFiles_->repeated) {
        reviewFiles_.reset();
        return;
    }
    const auto at = reviewFiles_->find(key);
    // A confirmed file that Review does not list moves no item's number.
    if (!at) return;
    ReviewFile& entry = reviewFiles_->files[*at];
    entry.confirmed = confirmed;
    // Only the item of this file takes the new number, so a reader can tell which item to refresh.
    reviewFiles_->itemChanges[entry.item] = ++confirmationChanges_;
}

int ReviewList::readyCount() const {
    checkMainThread();
    return reviewCounts().ready;
}

int ReviewList::needsCheckingCount() const {
    checkMainThread();
    return reviewCounts().needsChecking;
}

int ReviewList::readyItemCount() const {
    checkMainThread();
    return reviewCounts().readyItems;
}

int ReviewList::lockedCount() const {
    checkMainThread();
    return reviewCounts().locked;
}

// The screens read every count after each change: one pass serves them all until the next.
const ReviewList::ReviewCounts& ReviewList::reviewCounts() const {
    // Read anew at each call, because a changed setting does not reset the counts by itself.
    const LockRule rule = lockRule();
    if (counts_ && countsRule_ == rule) return *counts_;
    ReviewFiles& review = reviewFiles();
    // Kept apart from countsRule_: locks outlive the counts, which go with each confirmation, and
    // need clearing only when the rule itself differs.
    if (lockedRule_ != rule) {
        lockedFiles_.clear();
        forgetLocks();
        lockedRule_ = rule;
    }
    ReviewCounts counts;
    for (size_t item = 0; item + 1 < review.itemStarts.size(); ++item) {
        bool ready = false;
        for (size_t at = review.itemStarts[item]; at < review.itemStarts[item + 1]; ++at) {
            ReviewFile& file = review.files[at];
            if (!file.certain && !file.confirmed) {
                ++counts.needsChecking;
                continue;
            }
            // A certain or confirmed file without a match falls in none of the four counts.
            if (!file.matched) continue;
            // Asked before the lock, so a file that will be skipped counts neither as ready nor as
            // locked.
            if (willBeSkipped_ && willBeSkipped_(review.keyOf(file))) continue;
            ++counts.ready;
            if (file.locked < 0) file.locked = lockedInCounts(review.keyOf(file), rule) ? 1 : 0;
            // Locked files are part of `ready` too: an item with one locked and one free file adds
            // 2 to ready, 1 to locked and 1 to readyItems.
            if (file.locked)
                ++counts.locked;
            else
                ready = true;
        }
        counts.readyItems += ready;
    }
    // Stored only at the end, since a lock test during the pass may find the settings changed and
    // reset counts_.
    counts_ = counts;
    countsRule_ = rule;
    return *counts_;
}

// Under lockedRule_, which the caller has made the rule in force.
bool ReviewList::lockedInCounts(std::string_view file, const LockRule& rule) const {
    if (auto known = lockedFiles_.find(file); known != lockedFiles_.end()) return known->second;
    const FileKey key{Path(file)};
    const bool locked = isLocked(key, rule);
    // Looked up afresh rather than through the earlier iterator, because isLocked can clear this
    // map on its way through pathInLibrary.
    lockedFiles_.emplace(key.path().native(), locked);
    return locked;
}

void ReviewList::forgetLocks() const {
    if (reviewFiles_)
        for (ReviewFile& file : reviewFiles_->files) file.locked = -1;
}

void ReviewList::itemsChanged(bool newListing) {
    reviewFiles_.reset();
    counts_.reset();
    // When files only left, the answers by path stay valid and spare the system calls.
    if (newListing) dropLockAnswers();
}

void ReviewList::plansChanged() {
    checkMainThread();
    // The table can stay, as it stores no skip answer: each counting pass asks willBeSkipped_
    // again.
    counts_.reset();
}

void ReviewList::tracksChanged(const FileKey* file) {
    checkMainThread();
    counts_.reset();
    if (!file) {
        lockedFiles_.clear();
        forgetLocks();
        return;
    }
    // The answers in inLibrary_ stay: track choices decide which path is tested, not where a path
    // lies.
    lockedFiles_.erase(file->path().native());
    if (!reviewFiles_) return;
    // find would reach only one of a repeated file's entries, so every mark is dropped.
    if (reviewFiles_->repeated)
        forgetLocks();
    else if (const auto at = reviewFiles_->find(file->path().native()))
        reviewFiles_->files[*at].locked = -1;
}

ReviewList::LockRule ReviewList::lockRule() const {
    LockRule rule;
    rule.allowed = !KeyStore::automated() && Settings::boolValue("allowLibraryWrites", false);
    // The folder fields stay at their defaults when they do not matter, so that two such rules
    // compare equal and a new output folder does not cost a recount.
    if (rule.allowed) return rule;
    rule.sameFolder = Settings::boolValue("outputSameFolder", false);
    if (!rule.sameFolder) rule.outputFolder = outputFolder();
    return rule;
}

bool ReviewList::isLocked(const ResolvedFile& file) const { return isLocked(file.file.url); }

bool ReviewList::isLocked(const Path& file) const {
    checkMainThread();
    return isLocked(FileKey(file), lockRule());
}

bool ReviewList::lists(const FileKey& file) const {
    checkMainThread();
    // Builds the table when there is none, so a first call costs a pass over all files.
    return reviewFiles().find(file.path().native()).has_value();
}

bool ReviewList::isLocked(const FileKey& key, const LockRule& rule) const {
    if (rule.allowed) return false;
    // Changed in place, the file itself is written; otherwise a new file appears in the output
    // folder, stood for by an entry "x" that need not exist.
    if (isInPlaceKind(key.path()) && keepsAllTracks_(key)) return pathInLibrary(key.path());
    const Path folder = rule.sameFolder ? key.path().parent_path() : rule.outputFolder;
    return pathInLibrary(folder / "x");
}

void ReviewList::dropLockAnswers() const {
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
    // The root has an empty name, so the climb through the parents ends here at the latest.
    if (name.empty() || name == "." || name == "..") return false;
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty() || folder == path) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return !S_ISLNK(info.st_mode);
    // What does not exist cannot be a link. After any other error, such as a folder that may not
    // be searched, the full resolution decides.
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

// The write guard's own test, remembered per path. A path that follows its folder resolves to the
// folder's resolution plus its name, so answers build on their folders' and only links and "." or
// ".." components cost a full resolution.
bool ReviewList::pathInLibrary(const Path& path) const {
    const uint64_t settings = Settings::changeCount();
    const uint64_t override = overrideChanges.load();
    // Compared once per question, outside the recursion, so that answers are not dropped while
    // others build on them.
    if (settings != answersSettings_ || override != answersOverride_) {
        dropLockAnswers();
        answersSettings_ = settings;
        answersOverride_ = override;
    }
    return resolvedInLibrary(path);
}

bool ReviewList::resolvedInLibrary(const Path& path) const {
    if (auto known = inLibrary_.find(path.native()); known != inLibrary_.end()) return known->second;
    // For "/m/Media Library/x" with plain folders, the climb finds "Media Library" by name and the
    // answer passes down to x. A second file in a known folder costs one lstat and one lookup.
    const bool inside = followsItsFolder(path)
                            ? resolvedInLibrary(path.parent_path()) || path.filename() == "Media Library"
                            : WriteGuard::insideLibrary(path);
    inLibrary_.emplace(path.native(), inside);
    return inside;
}

ReviewList::Path ReviewList::outputFolder() const {
    if (overrideFolder()) return *overrideFolder();
    if (auto folder = Settings::path("outputFolder"); folder && !folder->empty()) return Path(*folder);
    return Paths::desktopDir();
}

const std::optional<ReviewList::Path>& ReviewList::outputOverride() { return overrideFolder(); }

void ReviewList::setOutputOverride(std::optional<Path> folder) {
    overrideFolder() = std::move(folder);
    // No list is notified; each one sees the new number at its next library test and drops its
    // answers.
    ++overrideChanges;
}

std::string ReviewList::folderName(const Path& folder) {
    std::string text = folder.string();
    // "/media/New/" names New, as "/media/New" does.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // The root has no last component to name, so it is returned as it is.
    if (text.empty() || text == "/") return text;
    std::string home = Paths::homeDir().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (text == home) return "Home";
    return Path(text).filename().string();
}

std::string ReviewList::currentOutputFolderName() {
    // Reads the setting alone: unlike outputFolder, it does not look at the override.
    auto folder = Settings::path("outputFolder");
    return folderName(folder && !folder->empty() ? Path(*folder) : Paths::desktopDir());
}

}  // namespace corvel
