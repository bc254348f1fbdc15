// The Review list: the items a scan found, where that scan stands, the files the user confirmed, and
// the counts and lookups the screens read after every change, with the library lock of each file.
// Observable on its own, so that a screen that shows the list is told of its changes only. Main
// thread only: every public member checks it in debug builds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/executor.h"
#include "app/observable.h"
#include "foundation/file_key.h"
#include "identify/library_item.h"

namespace corvel {

enum class ReviewListField {
    phase,
    items,
    confirmed,
};

class ReviewList : public Observable<ReviewListField> {
public:
    using Field = ReviewListField;
    using Path = std::filesystem::path;
    using FileSet = std::set<FileKey>;

    // Where the scan that fills Review stands.
    struct Phase {
        enum class Kind { idle, working, done };

        Kind kind = Kind::idle;
        // The matcher's latest report while working.
        int64_t done = 0;
        int64_t total = 0;
        std::string message;

        static Phase idle() { return {}; }
        static Phase finished() { return {Kind::done, 0, 0, {}}; }
        static Phase working(int64_t done, int64_t total, std::string message) {
            return {Kind::working, done, total, std::move(message)};
        }
        bool isWorking() const { return kind == Kind::working; }

        bool operator==(const Phase& other) const {
            if (kind != other.kind) return false;
            return kind != Kind::working || (done == other.done && total == other.total && message == other.message);
        }
    };

    // Whether the file keeps every one of its tracks when changed in place: true unless its track
    // choices leave one out. The lock of an MP4 depends on it.
    using KeepsAllTracks = std::function<bool(const FileKey&)>;
    // Whether the queue will refuse the file, by its key's text (a Matroska file whose plan copies
    // no picture). Such a file is never ready, however sure its match.
    using WillBeSkipped = std::function<bool(std::string_view key)>;

    ReviewList(Executor& mainThread, KeepsAllTracks keepsAllTracks, WillBeSkipped willBeSkipped = {});

    // ---- The fields. An equal phase is stored silently; any assignment to the items notifies.

    const Phase& phase() const { return phase_; }
    void setPhase(Phase phase);
    const std::vector<LibraryItem>& items() const { return items_; }
    void setItems(std::vector<LibraryItem> items);
    // Changes the list in place (an item's poster, a file's match) and notifies like an assignment.
    void changeItems(const std::function<void(std::vector<LibraryItem>&)>& change);
    // The list after some files left it: no new path, so the library answers still hold and each
    // remaining file keeps its entry.
    void setRemainingItems(std::vector<LibraryItem> items);
    const FileSet& confirmed() const { return confirmed_; }
    void setConfirmed(FileSet files);
    void confirm(const Path& file);
    void unconfirm(const Path& file);

    // ---- Queries and counts.

    // Every file of every item, item by item, each item's files in order.
    std::vector<ResolvedFile> allFiles() const;
    // The same, but those with one of these keys.
    std::vector<ResolvedFile> filesOtherThan(const FileSet& keys) const;
    int fileCount() const;
    // Files with a match that are certain or confirmed and will not be skipped; no lock test.
    int readyCount() const;
    bool isConfirmed(const ResolvedFile& file) const;
    // The same for a file of Review by its item's position in items() and its own in the item,
    // read from what the list keeps of each file without a lookup.
    bool isConfirmedAt(size_t item, size_t file) const;
    // A number that grows with each change of a Review file's confirmation; an item's own is the
    // number its files' confirmations last changed at (every item's moves when the items change).
    uint64_t confirmationChanges() const { return confirmationChanges_; }
    uint64_t confirmationChanges(size_t item) const;
    // Files that are neither certain nor confirmed: as many as the rows say need a look.
    int needsCheckingCount() const;
    // Items with at least one confirmed, matched file that is not locked or skipped.
    int readyItemCount() const;
    // Confirmed, matched files that are locked and would not be skipped.
    int lockedCount() const;

    // ---- The library lock and the output folder.

    // Whether the file may not be written because where its job writes lies in a folder named
    // "Media Library" and library writes are not allowed (never in an automated run).
    bool isLocked(const ResolvedFile& file) const;
    bool isLocked(const Path& file) const;
    // Whether Review lists the file.
    bool lists(const FileKey& file) const;
    // The file's track choices changed, or every file's without one: its lock is worked out again.
    void tracksChanged(const FileKey* file);
    // A plan came, changed or went: which files will be skipped is worked out again.
    void plansChanged();

    // The folder for new files: the override, else the "outputFolder" setting when it is a
    // non-empty text, else the desktop folder.
    Path outputFolder() const;
    // Set by the automation's output-folder option; process-wide.
    static const std::optional<Path>& outputOverride();
    static void setOutputOverride(std::optional<Path> folder);
    // How a folder is named to the user: "Home" for the home folder, else its last component.
    static std::string folderName(const Path& folder);
    // The name of the "outputFolder" setting's folder, else of the desktop folder.
    static std::string currentOutputFolderName();

private:
    void checkMainThread() const;

    // Lookups by a key's text, which needs no key made for a path that is standard already.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
    };
    template <class Value>
    using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

    struct LockRule {
        bool allowed = false;
        bool sameFolder = false;
        Path outputFolder;
        bool operator==(const LockRule&) const = default;
    };
    LockRule lockRule() const;
    bool isLocked(const FileKey& file, const LockRule& rule) const;
    bool pathInLibrary(const Path& path) const;
    bool resolvedInLibrary(const Path& path) const;
    void dropLockAnswers() const;

    // Every Review count, worked out together in one pass over the files.
    struct ReviewCounts {
        int ready = 0;
        int needsChecking = 0;
        int readyItems = 0;
        int locked = 0;
    };
    const ReviewCounts& reviewCounts() const;
    bool inConfirmed(const Path& file) const;
    bool lockedInCounts(std::string_view file, const LockRule& rule) const;

    // Review's files in the items' order with what the counts and the rows read of each: made
    // after the items change and kept by each change of the confirmed files, so that one
    // confirmation costs its own entry and no pass looks paths up.
    struct ReviewFile {
        bool certain = false;
        bool confirmed = false;
        bool matched = false;
        // Under lockedRule_: 1 locked, 0 not, -1 not known yet.
        signed char locked = -1;
        uint32_t item = 0;
        // The file's key text in `keys`.
        uint32_t keyAt = 0;
        uint32_t keySize = 0;
    };
    struct ReviewFiles {
        std::vector<ReviewFile> files;
        // Each item's first file, then the end.
        std::vector<size_t> itemStarts;
        std::vector<uint64_t> itemChanges;
        // Every file's key text, one after another; the positions' keys look into it.
        std::string keys;
        // Made once all texts are in, and only when lookups call for it.
        std::unordered_map<std::string_view, uint32_t, TextHash, std::equal_to<>> positions;
        bool indexed = false;
        int unindexedLookups = 0;
        // A file listed twice (known once indexed): a change of confirmations makes it all again.
        bool repeated = false;

        std::string_view keyOf(const ReviewFile& file) const { return {keys.data() + file.keyAt, file.keySize}; }
        std::optional<uint32_t> find(std::string_view key);
        void index();
        void add(size_t item, std::string_view key, ReviewFile entry);
    };
    ReviewFiles& reviewFiles() const;
    std::unique_ptr<ReviewFiles> remainingReviewFiles(const ReviewFiles& before) const;
    void forgetLocks() const;
    // What the counts and quick lookups stand on changed.
    void itemsChanged(bool newListing);
    // One key joined the confirmed files or left them.
    void confirmedChanged(std::string_view key, bool confirmed);

    Executor& mainThread_;
    KeepsAllTracks keepsAllTracks_;
    WillBeSkipped willBeSkipped_;

    Phase phase_;
    std::vector<LibraryItem> items_;
    FileSet confirmed_;

    // Answers of the library test by path (files and the folders above them), good until a new
    // listing of items (files only leaving Review keep them), the override or a setting changes:
    // resolving links costs system calls for every component.
    mutable TextMap<bool> inLibrary_;
    mutable uint64_t answersSettings_ = 0;
    mutable uint64_t answersOverride_ = 0;
    // Each confirmed, matched file's lock under lockedRule_, until its tracks or the answers change.
    mutable TextMap<bool> lockedFiles_;
    mutable LockRule lockedRule_;
    mutable std::unique_ptr<ReviewFiles> reviewFiles_;
    mutable uint64_t confirmationChanges_ = 0;
    // The counts, until items, confirmed or tracks change or the lock's rule differs.
    mutable std::optional<ReviewCounts> counts_;
    mutable LockRule countsRule_;
};

}  // namespace corvel
