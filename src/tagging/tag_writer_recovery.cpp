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
#include "foundation/text.h"
#include "foundation/work_area.h"
#include "tagging/film_writer.h"
#include "tagging/recovery_guard.h"
#include "tagging/tag_writer.h"
#include "tagging/write_job.h"
#include "tagging/write_journal.h"

namespace corvel {
namespace fs = std::filesystem;

namespace {

// The start can't judge the film, nor can any later start: the journal leads to no usable second
// copy. (A read or an open that fails is thrown as itself, and may go well another time.)
class Unjudged : public MFError {
public:
    using MFError::MFError;
};

// A folder with more files than a job leaves, which is not looked through for a copy.
class TooFull : public Unjudged {
public:
    TooFull()
        : Unjudged("its record names no second copy, and its folder holds more files than Corvel looks through") {}
};

// The work folder files an older version's job named its verified copy: the rebuilt file, or the
// candidate of a details write, which the job names with the film's extension in lower case.
bool namedAsVerified(const fs::path& copy, const fs::path& film) {
    const std::string name = copy.filename().string();
    return name == film.stem().string() + ".rebuilt.mp4" ||
           (name.starts_with("candidate-") &&
            Text::lower(copy.extension().string()) == Text::lower(film.extension().string()));
}

bool isCopy(const fs::path& copy) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(copy, ec));
}

// The second copy beside the journal's copy that an older version's job left, which its journal
// does not name: the film's former bytes under the film's own name beside a verified copy, or the
// one verified copy beside the former bytes being put back. Throws Unjudged where there is none,
// several, or a folder too full to be a job's.
fs::path olderSecondCopy(const WriteJournal& journal) {
    const fs::path temp = journal.temp;
    const fs::path film = journal.file;
    if (journal.kind != "original") {
        const fs::path former = temp.parent_path() / film.filename();
        if (former == temp || !isCopy(former))
            throw Unjudged("its record names no second copy, and none is beside its copy");
        return former;
    }
    // A job's folder holds a few files: one that holds many is no job's, and is not walked through.
    constexpr int mostLooked = 64;
    int looked = 0;
    std::optional<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(temp.parent_path(), ec), done; !ec && it != done; it.increment(ec)) {
        if (++looked > mostLooked) throw TooFull();
        const fs::path copy = it->path();
        if (copy == temp || !namedAsVerified(copy, film) || !isCopy(copy)) continue;
        if (found) throw Unjudged("its record names no second copy, and more than one beside its copy could be it");
        found = copy;
    }
    if (ec) throw Unjudged("its record names no second copy, and its folder can't be read");
    if (!found) throw Unjudged("its record names no second copy, and none is beside its copy");
    return *found;
}

// The second copy whose bytes a write cut short can have left in the film beside the one it was
// writing: the one the journal names, or for a journal of an older version that names none, the
// one its job left beside its copy. The journal is outside input: a second copy is only ever a
// file of the same work folder. Throws Unjudged where there is none to judge by.
fs::path secondCopy(const WriteJournal& journal) {
    const fs::path temp = journal.temp;
    if (!journal.other) return olderSecondCopy(journal);
    const fs::path other = *journal.other;
    if (other.parent_path() != temp.parent_path() || other == temp)
        throw Unjudged("its record names no second copy of its own work folder");
    if (!isCopy(other)) throw Unjudged("the second copy its record names is gone");
    return other;
}

// The copy other than the one being written, as a sentence names it: the one the film is judged
// by, or where there is none to judge by, the one the job left beside its copy under the name it
// gives it, so that a copy that is there is never left unnamed for want of a record.
std::optional<fs::path> otherCopy(const WriteJournal& journal) {
    try {
        return secondCopy(journal);
    } catch (const Unjudged&) {
        // Looked for by name below.
    }
    const fs::path temp = journal.temp;
    const fs::path film = journal.file;
    if (journal.kind != "original") {
        const fs::path former = temp.parent_path() / film.filename();
        if (former != temp && isCopy(former)) return former;
        return std::nullopt;
    }
    try {
        return olderSecondCopy(journal);
    } catch (const TooFull&) {
        // Not walked through: only the name a whole-file write gives its copy is looked at.
        const fs::path rebuilt = temp.parent_path() / (film.stem().string() + ".rebuilt.mp4");
        if (rebuilt != temp && isCopy(rebuilt)) return rebuilt;
    } catch (const Unjudged&) {
        // None, or more than one that could be it.
    }
    return std::nullopt;
}

// Whether the file at the journal's path is still the one that write was cut short in: the same
// inode number, birth time and a size between its former one and the copy's, outside the region a
// region write may change the copy's bytes, and every byte one that the job's own copies can have
// left there in the order of its writes, as the film's writer judges it. What the journal does not
// record is not held against the file, as journals written before it was recorded always finished.
// Throws where it can't judge: Unjudged where the journal leads to no second copy, the failure
// itself where a read or an open fails. Without `bytes`, the film's bytes are not read, for a writer
// that judged them itself after its last step.
bool sameFileAsWritten(const WriteJournal& journal, const fs::path& file, const fs::path& temp, FilmWriter& writer,
                       bool bytes = true) {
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
    // The write goes in from the film's start over the other copy's bytes; a put-back of the former
    // bytes may have stopped over a write of the verified copy that stopped itself.
    writer.ownCopies({temp, secondCopy(journal)},
                     journal.kind == "original" ? std::vector<size_t>{0, 1, 0} : std::vector<size_t>{0, 1});
    if (!bytes) return true;
    if (journal.regionOffset && journal.regionLength) {
        const uint64_t regionEnd = *journal.regionOffset + *journal.regionLength;
        const uint64_t shorter = std::min(size, journal.size);
        if (!writer.matches(temp, 0, *journal.regionOffset)) return false;
        if (regionEnd < shorter && !writer.matches(temp, regionEnd, shorter - regionEnd)) return false;
    }
    return writer.judge(size);
}

// Writes the journal's copy over the film, which was judged to hold the copy's bytes outside the
// region a details write changes where the journal names one: then only that region goes in, and
// the length. `writing` is told once its bytes are in.
void finish(FilmWriter& writer, const WriteJournal& journal, const FileOps::Progress& writing) {
    const fs::path temp = journal.temp;
    // A region longer than any index a details write makes is not read into memory.
    constexpr uint64_t longestRegion = 64 << 20;
    if (journal.regionOffset && journal.regionLength && *journal.regionOffset <= journal.size) {
        const uint64_t from = *journal.regionOffset;
        const uint64_t regionEnd = std::min(journal.size, from + std::min(*journal.regionLength, journal.size));
        // Bytes the film lacks at its end are the copy's to give, which only a region that reaches
        // the end can have left out.
        const uint64_t to = writer.length() < journal.size ? journal.size : regionEnd;
        if (to - from <= longestRegion) {
            const Bytes bytes = TagWriter::readRange(temp, from, to - from);
            if (bytes.size() != to - from) throw MFError("the copy ended before its region");
            writer.writeAt(from, bytes, journal.size, "short write of the tag region", [&](int, bool written) {
                if (written && writing) writing(1.0);
            });
            return;
        }
    }
    writer.writeWhole(temp, std::nullopt, writing);
}

// What the sentence of a start that could not judge the film says where the copies are, each by
// what it is, as they stay for the next start.
std::string copiesLeft(const WriteJournal& journal) {
    const auto other = otherCopy(journal);
    return WriteFlow::copiesAt(journal.kind == "original", journal.temp,
                               other ? std::optional(other->string()) : std::nullopt, "at") +
           ".";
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
    // Said as it will be: a folder set aside is no start's to look at again.
    std::string next = " Corvel looks at it again the next time it opens.";
    if (const auto aside = WorkArea::setAside(kept)) {
        kept = *aside;
        WriteJournal::remove();
        next = " Corvel won't look at it again.";
    }
    const auto keptAt = [&](const fs::path& copy) { return (kept / copy.filename()).string(); };
    if (!copyWhole) {
        if (puttingBack) return " The verified copy is kept at " + keptAt(*other) + "." + next;
        return " The file as it was before is kept at " + keptAt(*former) + "." + next;
    }
    if (puttingBack)
        return " The file as it was before is kept at " + keptAt(temp) +
               (other ? ", and the verified copy at " + keptAt(*other) : std::string()) + "." + next;
    return " The copy it was writing is kept at " + keptAt(temp) +
           (former ? ", and the file as it was before at " + keptAt(*former) : std::string()) + "." + next;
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

bool TagWriter::launchFinishesPending(bool judgeBytes) {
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
        return sameFileAsWritten(*journal, file, temp, writer, judgeBytes);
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
                                                              const std::function<void()>& afterEachBlock,
                                                              const std::function<void()>& beforeCopyRead,
                                                              const std::function<void()>& beforeFilmRead) {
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
        writer->beforeCopyRead(beforeCopyRead);
        writer->beforeFilmRead(beforeFilmRead);
    }
    // A file put in the place of the one being written, or a copy changed since, would make the
    // finished write another file's bytes or bytes nobody verified: both are left as they are.
    // A judgement that can't be made leaves the film alone: one that no later start can make keeps
    // both copies for good, one that failed on a read keeps them for the next start.
    try {
        if (found && !sameFileAsWritten(*journal, file, temp, *writer))
            return "The file at " + file.string() +
                   " changed since Corvel's last write was cut short, so Corvel left it alone." + keepForGood(*journal);
    } catch (const Unjudged& e) {
        return "A previous write to " + name +
               " was interrupted, and Corvel can't check the file against its copies (" + e.description() +
               "), so Corvel left it alone." + keepForGood(*journal);
    } catch (const std::exception& e) {
        return "A previous write to " + name +
               " was interrupted, and checking the file against Corvel's copies failed (" + WriteFlow::describe(e) +
               "), so Corvel left it alone. " + copiesLeft(*journal) +
               " Corvel checks the file again the next time it opens.";
    }
    const auto stopped = [&](const FilmWriter::Interference& e) {
        return "A previous write to " + name + " was interrupted, and finishing it stopped: " + e.description() +
               ". Corvel wrote nothing more into it." + keepForGood(*journal);
    };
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
            finish(*writer, *journal, writing);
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
        return stopped(e);
    } catch (const std::exception& e) {
        std::string because = WriteFlow::describe(e);
        // A step that failed where the film could not be read back is judged now: its bytes are
        // never taken for another program's unless it is seen to hold some.
        if (writer && writer->unjudged()) {
            try {
                if (const auto act = writer->settle()) return stopped(FilmWriter::Interference(*act, true));
            } catch (const std::exception& look) {
                because += "), and Corvel couldn't read the file back to check it (" + WriteFlow::describe(look);
            }
        }
        return "A previous write to " + name + " was interrupted and finishing it failed (" + because + "). " +
               copiesLeft(*journal) + " Corvel tries again the next time it opens.";
    }
    // The journal goes first, durably: a death between the two then leaves only a folder for the
    // clean-up, never a journal whose copy is gone.
    if (WriteJournal::remove()) fs::remove_all(temp.parent_path(), ec);
    if (journal->kind == "original")
        return "A previous write to " + name + " was interrupted. Its original was put back and checked byte for byte.";
    return "A previous write to " + name + " was interrupted. It has been finished and checked byte for byte.";
}

}  // namespace corvel
