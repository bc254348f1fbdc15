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

// The copies whose bytes a write cut short can have left in the film: the one it was writing, and
// the job's other one the journal names. A journal written before it named the other holds the
// film's former bytes under the film's own name beside a verified copy. The journal is outside
// input: another copy is only ever one in the same work folder.
std::vector<fs::path> journalCopies(const WriteJournal& journal) {
    const fs::path temp = journal.temp;
    if (journal.other) {
        const fs::path other = *journal.other;
        if (other.parent_path() == temp.parent_path() && other != temp) return {temp, other};
        return {temp};
    }
    const fs::path former = temp.parent_path() / fs::path(journal.file).filename();
    std::error_code ec;
    if (journal.kind == "original" || former == temp || !fs::is_regular_file(former, ec)) return {temp};
    return {temp, former};
}

// The copy other than the one being written, where the journal names one that is there.
std::optional<fs::path> otherCopy(const WriteJournal& journal) {
    const auto copies = journalCopies(journal);
    std::error_code ec;
    if (copies.size() < 2 || !fs::is_regular_file(copies[1], ec)) return std::nullopt;
    return copies[1];
}

// Whether the file at the journal's path is still the one that write was cut short in: the same
// inode number, birth time and a size between its former one and the copy's, outside the region a
// region write may change the copy's bytes, and every byte one that the job's own copies can have
// left there, as the film's writer judges it. What the journal does not record is not held against
// the file, as journals written before it was recorded always finished.
bool sameFileAsWritten(const WriteJournal& journal, const fs::path& file, const fs::path& temp, FilmWriter& writer) {
    if (journal.ino && FileIdentity::isAnotherFile(FileIdentity{journal.dev.value_or(0), *journal.ino}, file))
        return false;
    if (journal.birthTime) {
        const auto born = FileIdentity::birthTime(file);
        if (born && *born != *journal.birthTime) return false;
    }
    const uint64_t size = writer.length();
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
    // A journal written before it named the other copy, whose job kept no former bytes beside the
    // copy, gives nothing to hold the film's bytes against: as such journals always were, it is
    // judged by the film's identity and size alone.
    auto copies = journalCopies(journal);
    if (copies.size() < 2) return true;
    writer.ownCopies(std::move(copies));
    return writer.onlyOwnBytes(size);
}

// Ends a recovery that writes nothing into the film: the copy's folder, with the film's former bytes
// beside the copy, is set aside for good where no clean-up looks, and the journal goes, so that it
// holds up no later write. Answers the sentence's end, naming where each copy is kept. A folder that
// can't be set aside keeps the journal, which keeps it from the clean-up. `copyWhole`: the copy is
// the one the write verified; one that is not is left for the clean-up, unless the former bytes are
// kept beside it.
std::string keepForGood(const WriteJournal& journal, bool copyWhole = true) {
    const fs::path temp = journal.temp;
    const auto other = otherCopy(journal);
    const bool puttingBack = journal.kind == "original";
    // Where the film's former bytes are: the copy being put back, or the other beside a verified copy.
    const std::optional<fs::path> former = puttingBack ? std::optional(temp) : other;
    if (!copyWhole && !(puttingBack ? other : former)) {
        WriteJournal::remove();
        return "";
    }
    fs::path kept = temp.parent_path();
    if (const auto aside = WorkArea::setAside(kept)) {
        kept = *aside;
        WriteJournal::remove();
    }
    const auto keptAt = [&](const fs::path& copy) { return (kept / copy.filename()).string(); };
    if (!copyWhole) {
        if (puttingBack) return " The verified copy is kept at " + keptAt(*other) + ".";
        return " The file as it was before is kept at " + keptAt(*former) + ".";
    }
    if (puttingBack)
        return " The file as it was before is kept at " + keptAt(temp) +
               (other ? ", and the verified copy at " + keptAt(*other) : std::string()) + ".";
    return " The copy it was writing is kept at " + keptAt(temp) +
           (former ? ", and the file as it was before at " + keptAt(*former) : std::string()) + ".";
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
        const Fd film = openForReading(file);
        const auto found = FileStamp::of(film.get());
        if (!found) return false;
        FilmWriter writer(file, film.get(), *found);
        return sameFileAsWritten(*journal, file, temp, writer);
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
                                                              const FileOps::Flush& flush,
                                                              const std::function<void()>& afterEachBlock) {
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
        return "A previous write to " + name + " was interrupted and " +
               (journal->kind == "original" ? "the copy of the file as it was before" : "its verified copy") +
               " is gone. Check the file by playing it." + keepForGood(*journal, false);
    // A film moved or renamed since can't be finished where it is now; nothing is written anywhere.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return "A previous write to " + name + " was interrupted, and the file is no longer at " + file.string() +
               ", so Corvel left it alone." + keepForGood(*journal);
    std::error_code unopened;
    Fd film = openRegular(file, O_RDONLY, unopened);
    const auto found = film.valid() ? FileStamp::of(film.get()) : std::nullopt;
    // The film's one writer judges it, from the film as found here, and finishes it: anything another
    // program does to it meanwhile stops the finish before it writes over that.
    std::optional<FilmWriter> writer;
    if (found) {
        writer.emplace(file, film.get(), *found, flush);
        writer->afterEachBlock(afterEachBlock);
    }
    // A file put in the place of the one being written, or a copy changed since, would make the
    // finished write another file's bytes or bytes nobody verified: both are left as they are.
    try {
        if (found && !sameFileAsWritten(*journal, file, temp, *writer))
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
            writer->writeWhole(temp, std::nullopt, writing);
            // Bytes that read back otherwise than written are taken for another program's.
            if (const auto act = writer->look()) throw FilmWriter::Interference(*act, true);
            if (!FileOps::filesEqual(temp, file, control))
                throw FilmWriter::Interference(*writer->actNow(FilmWriter::Act::changed), true);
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
        const std::string start = "A previous write to " + name + " was interrupted and finishing it failed (" +
                                  (error ? error->description() : std::string(e.what())) + "). ";
        if (journal->kind != "original") return start + "The verified copy is at " + temp.string() + ".";
        const auto other = otherCopy(*journal);
        return start + "The file as it was before is at " + temp.string() +
               (other ? ", and the verified copy at " + other->string() : std::string()) + ".";
    }
    // The journal goes first, durably: a death between the two then leaves only a folder for the
    // clean-up, never a journal whose copy is gone.
    if (WriteJournal::remove()) fs::remove_all(temp.parent_path(), ec);
    if (journal->kind == "original")
        return "A previous write to " + name + " was interrupted. Its original was put back and checked byte for byte.";
    return "A previous write to " + name + " was interrupted. It has been finished and checked byte for byte.";
}

}  // namespace corvel
