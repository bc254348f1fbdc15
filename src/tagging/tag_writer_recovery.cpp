// Finishing, at launch, a write over a user's file that the process did not live to complete.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/fd.h"
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "tagging/recovery_guard.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"

namespace corvel {
namespace fs = std::filesystem;

namespace {

// Whether the file at the journal's path is still the one that write was cut short in: the same
// inode number, birth time and a size between its former one and the copy's, and outside the
// region a region write may change, the copy's bytes. What the journal does not record is not held
// against the file, as journals written before it was recorded always finished.
bool sameFileAsWritten(const WriteJournal& journal, const fs::path& file, const fs::path& temp) {
    if (journal.ino && FileIdentity::isAnotherFile(FileIdentity{journal.dev.value_or(0), *journal.ino}, file))
        return false;
    if (journal.birthTime) {
        const auto born = FileIdentity::birthTime(file);
        if (born && *born != *journal.birthTime) return false;
    }
    const uint64_t size = FileOps::size(file);
    if (journal.fileSize) {
        const auto [low, high] = std::minmax(*journal.fileSize, journal.size);
        if (size < low || size > high) return false;
    }
    if (journal.regionOffset && journal.regionLength) {
        RunControl control;
        const uint64_t regionEnd = *journal.regionOffset + *journal.regionLength;
        const uint64_t shorter = std::min(size, journal.size);
        if (!TagWriter::sameRange(file, temp, 0, *journal.regionOffset, control)) return false;
        if (regionEnd < shorter && !TagWriter::sameRange(file, temp, regionEnd, shorter - regionEnd, control))
            return false;
    }
    return true;
}

// Ends a recovery that left the file alone: the journal goes, so that it holds up no later write,
// and the copy's folder loses its lock, so that the work folders' clean-up keeps it as recently
// changed for its usual time before it goes too.
void retire(const fs::path& temp) {
    WriteJournal::remove();
    const fs::path folder = temp.parent_path();
    std::error_code ec;
    fs::remove(folder / ".lock", ec);
    fs::last_write_time(folder, fs::file_time_type::clock::now(), ec);
}

// How many launch recoveries are under way, and the signal that one ended.
struct UnderWay {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

UnderWay& underWay() {
    static UnderWay state;
    return state;
}

struct Mark {
    Mark() {
        const std::lock_guard lock(underWay().mutex);
        ++underWay().count;
    }
    ~Mark() {
        {
            const std::lock_guard lock(underWay().mutex);
            --underWay().count;
        }
        underWay().ended.notify_all();
    }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
};

}  // namespace

TagWriter::RecoveryMark TagWriter::markRecovery() { return std::make_shared<const Mark>(); }

bool TagWriter::recoveryUnderWay() {
    const std::lock_guard lock(underWay().mutex);
    return underWay().count > 0;
}

void TagWriter::waitForRecovery(RunControl& control) {
    for (;;) {
        // A cancel only wakes the job's own control, so the wait looks at it now and then.
        control.checkpoint();
        std::unique_lock lock(underWay().mutex);
        if (underWay().ended.wait_for(lock, std::chrono::milliseconds(100), [] { return underWay().count == 0; }))
            return;
    }
}

std::optional<std::string> TagWriter::recoverInterruptedWrite(const FileOps::Progress& writing) {
    const Mark running;
    std::optional<WriteJournal> journal;
    try {
        journal = WriteJournal::pending();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!journal) return std::nullopt;
    const fs::path file = journal->file;
    const fs::path temp = journal->temp;
    const std::string name = file.filename().string();
    // The journal is outside input: it may only lead to finishing a write from a copy in one of
    // Corvel's own work folders, and never while that write is still going on.
    if (!RecoveryGuard::pointsIntoWorkRoot(file, temp))
        return RecoveryGuard::outsideSentence(file, Paths::journalFile());
    if (RecoveryGuard::writeStillRunning(temp)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(temp, ec) || FileOps::size(temp) != journal->size) {
        // A copy of another size is left for the work-folder clean-up.
        WriteJournal::remove();
        return "A previous write to " + name +
               " was interrupted and its verified copy is gone. Check the file by playing it.";
    }
    // A file moved or renamed since can't be finished where it is now; nothing is written anywhere.
    if (!fs::exists(fs::symlink_status(file, ec))) {
        retire(temp);
        return "A previous write to " + name + " was interrupted, and the file is no longer at " + file.string() +
               ", so Corvel left it alone. The copy it was writing is kept at " + temp.string() + ".";
    }
    // A file put in the place of the one being written, or a copy changed since, would make the
    // finished write another file's bytes or bytes nobody verified: both are left as they are.
    try {
        if (!sameFileAsWritten(*journal, file, temp)) {
            retire(temp);
            return "The file at " + file.string() +
                   " changed since Corvel's last write was cut short, so Corvel left it alone. The copy it was "
                   "writing is kept at " +
                   temp.string() + ".";
        }
    } catch (const std::exception&) {
        // Unreadable now: the attempt below names the reason and keeps everything for another one.
    }
    try {
        RunControl control;
        if (!FileOps::filesEqual(temp, file, control)) {
            if (journal->sha256 && FileOps::hashFile(temp, true, control) != *journal->sha256) {
                retire(temp);
                return "The copy Corvel was writing to " + file.string() +
                       " changed since that write was cut short, so Corvel left the file alone. The copy is kept at " +
                       temp.string() + ".";
            }
            // The file may be as long as the copy or as it was found; anything past both that
            // appears while the copy goes in is another program's, and the length is not set over it.
            uint64_t longest = std::max(journal->size, journal->fileSize.value_or(0));
            const FileOps::Guard guard = [&](int fd, bool written) {
                const uint64_t length = lengthOf(fd);
                if (written) {
                    if (length > longest) throw MFError(TagWriter::addedWords);
                    return;
                }
                const auto identity = FileIdentity::of(fd);
                if (journal->ino && identity &&
                    *identity != FileIdentity{journal->dev.value_or(identity->device), *journal->ino})
                    throw MFError("another file was put at its path");
                if (!journal->fileSize) longest = std::max(longest, length);
            };
            FileOps::overwriteInPlace(file, temp, writing, guard);
            if (!FileOps::filesEqual(temp, file, control)) throw MFError("compare failed");
        }
    } catch (const std::exception& e) {
        const MFError* error = dynamic_cast<const MFError*>(&e);
        return "A previous write to " + name + " was interrupted and finishing it failed (" +
               (error ? error->description() : std::string(e.what())) + "). The verified copy is at " + temp.string() +
               ".";
    }
    // The journal goes first, durably: a death between the two then leaves only a folder for the
    // clean-up, never a journal whose copy is gone.
    if (WriteJournal::remove()) fs::remove_all(temp.parent_path(), ec);
    if (journal->kind == "original")
        return "A previous write to " + name + " was interrupted. Its original was put back and checked byte for byte.";
    return "A previous write to " + name + " was interrupted. It has been finished and checked byte for byte.";
}

}  // namespace corvel
