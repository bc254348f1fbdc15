// Finishing, at launch, a write over a user's file that the process did not live to complete.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/fd.h"
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/work_area.h"
#include "tagging/film_writer.h"
#include "tagging/recovery_guard.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"

namespace corvel {
namespace fs = std::filesystem;

namespace {

// The job's staged copy of the film's former bytes, which it keeps under the film's own name beside
// the copy it writes; none where there is no such other file.
std::optional<fs::path> formerBytes(const WriteJournal& journal) {
    const fs::path temp = journal.temp;
    const fs::path former = temp.parent_path() / fs::path(journal.file).filename();
    std::error_code ec;
    if (journal.kind == "original" || former == temp || !fs::is_regular_file(former, ec)) return std::nullopt;
    return former;
}

// Whether the bytes of `file` from `from` to `to` are what a write of `copy` over `former`, killed part
// way, leaves there: the copy's up to where the write got, then the former ones (or, past their end,
// the zeros of a film grown for a longer copy), with at most one page between the two that the write
// may have been in the middle of. Anything else there was written by another program.
bool asAKilledWriteLeaves(const fs::path& file, const fs::path& copy, const fs::path& former, uint64_t from,
                          uint64_t to) {
    const Fd films[] = {openForReading(file), openForReading(copy), openForReading(former)};
    constexpr size_t page = 4096;
    constexpr size_t chunk = 256 * page;
    std::vector<uint8_t> bytes[3];
    for (auto& buffer : bytes) buffer.resize(chunk);
    const std::vector<uint8_t> zeros(page, 0);
    bool past = false;  // the page where the write stopped is behind
    for (uint64_t at = from - from % page; at < to; at += chunk) {
        for (size_t i = 0; i < 3; ++i) {
            const size_t read = readAtOrThrow(films[i].get(), bytes[i].data(), chunk, at);
            std::fill(bytes[i].begin() + static_cast<std::ptrdiff_t>(read), bytes[i].end(), 0);
        }
        for (size_t offset = 0; offset < chunk && at + offset < to; offset += page) {
            const auto pageOf = [&](size_t i) { return bytes[i].data() + offset; };
            if (!past) {
                // The first page that is not the copy's is the one the write was in.
                past = std::memcmp(pageOf(0), pageOf(1), page) != 0;
                continue;
            }
            if (std::memcmp(pageOf(0), pageOf(2), page) != 0 && std::memcmp(pageOf(0), zeros.data(), page) != 0)
                return false;
        }
    }
    return true;
}

// Whether the file at the journal's path is still the one that write was cut short in: the same
// inode number, birth time and a size between its former one and the copy's, outside the region a
// region write may change the copy's bytes, and where the write went, what it leaves when killed
// part way (when the job's staged copy of the film's former bytes is there to tell). What the journal
// does not record is not held against the file, as journals written before it was recorded always
// finished.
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
    if (const auto former = formerBytes(journal)) {
        const uint64_t from = journal.regionOffset.value_or(0);
        const uint64_t to = journal.regionLength ? from + *journal.regionLength : size;
        if (!asAKilledWriteLeaves(file, temp, *former, from, std::min(to, size))) return false;
    }
    return true;
}

// Ends a recovery that writes nothing into the film: the copy's folder, with the film's former bytes
// beside the copy, is set aside for good where no clean-up looks, and the journal goes, so that it
// holds up no later write. Answers the sentence's end, naming where each copy is kept. A folder that
// can't be set aside keeps the journal, which keeps it from the clean-up. `copyWhole`: the copy is
// the one the write verified; one that is not is left for the clean-up, unless the former bytes are
// kept beside it.
std::string keepForGood(const WriteJournal& journal, bool copyWhole = true) {
    const fs::path temp = journal.temp;
    const auto former = formerBytes(journal);
    if (!copyWhole && !former) {
        WriteJournal::remove();
        return "";
    }
    fs::path kept = temp.parent_path();
    if (const auto aside = WorkArea::setAside(kept)) {
        kept = *aside;
        WriteJournal::remove();
    }
    const std::string formerly = former ? (kept / former->filename()).string() : std::string();
    if (!copyWhole) return " The file as it was before is kept at " + formerly + ".";
    if (journal.kind == "original")
        return " The file as it was before is kept at " + (kept / temp.filename()).string() + ".";
    return " The copy it was writing is kept at " + (kept / temp.filename()).string() +
           (former ? ", and the file as it was before at " + formerly : std::string()) + ".";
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

bool TagWriter::launchFinishesPending() {
    try {
        const auto journal = WriteJournal::pending();
        if (!journal) return false;
        const fs::path file = journal->file;
        const fs::path temp = journal->temp;
        std::error_code ec;
        if (!fs::is_regular_file(temp, ec) || FileOps::size(temp) != journal->size) return false;
        if (!fs::is_regular_file(file, ec)) return false;
        return sameFileAsWritten(*journal, file, temp);
    } catch (const std::exception&) {
        return false;
    }
}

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

std::optional<std::string> TagWriter::recoverInterruptedWrite(const FileOps::Progress& writing,
                                                              const FileOps::Flush& flush) {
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
    if (!fs::is_regular_file(temp, ec) || FileOps::size(temp) != journal->size)
        return "A previous write to " + name +
               " was interrupted and its verified copy is gone. Check the file by playing it." +
               keepForGood(*journal, false);
    // A film moved or renamed since can't be finished where it is now; nothing is written anywhere.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return "A previous write to " + name + " was interrupted, and the file is no longer at " + file.string() +
               ", so Corvel left it alone." + keepForGood(*journal);
    std::error_code unopened;
    Fd film = openRegular(file, O_RDONLY, unopened);
    const auto found = film.valid() ? FileStamp::of(film.get()) : std::nullopt;
    // A file put in the place of the one being written, or a copy changed since, would make the
    // finished write another file's bytes or bytes nobody verified: both are left as they are.
    try {
        if (found && !sameFileAsWritten(*journal, file, temp))
            return "The file at " + file.string() +
                   " changed since Corvel's last write was cut short, so Corvel left it alone." + keepForGood(*journal);
    } catch (const std::exception&) {
        // Unreadable now: the attempt below names the reason and keeps everything for another one.
    }
    try {
        if (!found)
            FileOps::throwSystem("cannot open the file",
                                 unopened ? unopened : std::make_error_code(std::errc::io_error));
        RunControl control;
        if (!FileOps::filesEqual(temp, file, control)) {
            if (journal->sha256 && FileOps::hashFile(temp, true, control) != *journal->sha256)
                return "The copy Corvel was writing to " + file.string() +
                       " changed since that write was cut short, so Corvel left the file alone." +
                       keepForGood(*journal);
            // The film's one writer finishes it, from the film as found here: anything another
            // program does to it meanwhile stops the finish before it writes over that.
            FilmWriter writer(file, film.get(), *found, flush);
            if (const auto former = formerBytes(*journal)) writer.ownCopies({temp, *former});
            writer.writeWhole(temp, std::nullopt, writing);
            // Bytes that read back otherwise than written are taken for another program's.
            if (const auto act = writer.look()) throw FilmWriter::Interference(*act, true);
            if (!FileOps::filesEqual(temp, file, control))
                throw FilmWriter::Interference(*writer.actNow(FilmWriter::Act::changed), true);
        } else {
            // Bytes found as written may still be only in memory, after a flush that failed before
            // the stop: they reach the disk before the copy and its journal go.
            FileOps::flushAndClose(film, name, flush);
        }
    } catch (const FilmWriter::Interference& e) {
        return "A previous write to " + name + " was interrupted, and finishing it stopped: " + e.description() +
               ". Corvel wrote nothing more into it." + keepForGood(*journal);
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
