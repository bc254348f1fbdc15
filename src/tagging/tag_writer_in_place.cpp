// The write into the film itself: the details region or the whole rebuilt file goes in under a
// journal naming the verified copy, and is compared byte for byte. Every byte goes through the
// film's one writer, which refuses where another program acted on the film since Corvel's last
// step. What then happens follows one rule: Corvel writes nothing over another program's bytes. The
// film's former bytes go back where they lie only over Corvel's own, keeping whatever another
// program added past them; everywhere else nothing more is written and both copies are kept for
// good, named in the ending.
#include <sys/stat.h>

#include <algorithm>

#include "foundation/fd.h"
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/file_tags.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/work_area.h"
#include "tagging/film_writer.h"
#include "tagging/ilst_editor.h"
#include "tagging/tag_writer.h"
#include "tagging/write_job.h"
#include "tagging/write_journal.h"

namespace corvel::WriteFlow {

using Act = FilmWriter::Act;

// Ends a job whose write was refused before its first byte: nothing needs finishing, so the journal goes.
void Job::refuse(const FilmWriter::Interference& interference) const {
    WriteJournal::remove();
    end(Status::failed, interference.description() + "; left untouched");
}

// What another program did once the film reads back otherwise than Corvel wrote it. Corvel can't
// tell such bytes from another program's, so it takes them for another program's and never writes
// over them.
std::optional<Act> Job::readBack() const {
    const FilmWriter& film = *filmWriter_;
    try {
        if (const auto act = film.look()) return act;
        const uint64_t now = film.length();
        if (now > film.ownEnd()) return Act::added;
        if (now < film.ownEnd()) return Act::cut;
    } catch (const std::exception&) {
        // The bytes read back wrong all the same.
    }
    return Act::changed;
}

// Whether the film's own part, up to where Corvel's steps left it, holds only Corvel's bytes: the
// film's former ones where nothing was written yet, else the verified copy's up to its length and
// the former ones past it. Asked only where the last step wrote all its bytes.
bool Job::ownPartIntact() const {
    const FilmWriter& film = *filmWriter_;
    const uint64_t own = film.ownEnd();
    if (!film.wroteAny()) return film.holds(staged_, 0, own);
    const uint64_t written = std::min(own, FileOps::size(candidate_));
    return film.holds(candidate_, 0, written) && (written == own || film.holds(staged_, written, own - written));
}

// Writes the region into the film under a journal naming the verified candidate: if the process
// dies from here until the comparison, the launch recovery writes the candidate's bytes over the
// film and it ends up as verified.
void Job::regionWrite() {
    const auto& plan = *plan_;
    if (TagWriter::readRange(file_, plan.offset, plan.oldRegion.size()) != plan.oldRegion)
        end(Status::failed, std::string(regionChanged) + "; left untouched");
    journal(candidate_, candidateDigest_, std::nullopt);
    step("journal");
    FilmWriter& film = *filmWriter_;
    // Right before the first byte, once the writer found the film as last seen: the region itself.
    const FileOps::Guard regionHeld = [&](int, bool lengthNext) {
        if (lengthNext) return step("region-written");
        if (readBytesAt(film_.get(), plan.offset, plan.oldRegion.size()) != plan.oldRegion) {
            WriteJournal::remove();
            end(Status::failed, std::string(regionChanged) + "; left untouched");
        }
    };
    bool equal = false;
    std::optional<Act> act;
    std::string failure;
    try {
        report(0.7, "Writing details");
        film.writeAt(plan.offset, plan.region, IlstEditor::finalLength(plan), "short write of the tag region",
                     regionHeld);
        step("applied");
        report(0.85, "Comparing the result");
        equal = FileOps::filesEqual(candidate_, file_, control_, mapped(0.85, 0.1, "Comparing the result"));
        if (!equal) act = readBack();
    } catch (const FilmWriter::Interference& e) {
        if (!e.written) refuse(e);
        act = e.act;
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (equal) {
        WriteJournal::remove();
        step("compared");
        return;
    }
    if (!act) {
        // A write that failed yet left the film holding the verified result (only its flush failed)
        // is kept as it is under the journal; the next launch confirms it.
        if (holds(candidate_)) filmGoneOrStop(failure);
        try {
            act = film.look();
        } catch (const std::exception&) {
            // The put-back below meets the same trouble and keeps the journal.
        }
    }
    if (act == Act::replaced) filmGoneOrStop(FilmWriter::words(*act, true));
    // The former region and length go back, which needs no room the film did not already have, so a
    // disk that filled part way through the region is no obstacle. After another program's doing
    // they go back only over the region as Corvel wrote it, and never over bytes added past the
    // film's own end, which it keeps.
    IlstEditor::Plan inverse = plan;
    inverse.region = plan.oldRegion;
    inverse.oldRegion = plan.region;
    inverse.newMoovSize = plan.layout.moovSize;
    bool added = false;
    bool restored = false;
    try {
        step("put-back");
        const uint64_t own = film.ownEnd();
        const uint64_t now = film.length();
        added = now > own;
        if (act) {
            const Act seen = now < own ? Act::cut : added ? Act::added : *act;
            const bool mine = readBytesAt(film_.get(), plan.offset, plan.region.size()) == plan.region;
            if (seen == Act::cut || !mine || (added && plan.offset + plan.oldRegion.size() > own))
                keepForGood(FilmWriter::words(seen, true));
            film.keepAdded();
        }
        inverse.newTotal = added ? now : plan.layout.total;
        film.writeAt(inverse.offset, inverse.region, IlstEditor::finalLength(inverse), "short write of the tag region");
        if (!act) {
            restored = holds(staged_);
        } else {
            restored = readBytesAt(film_.get(), plan.offset, plan.oldRegion.size()) == plan.oldRegion &&
                       film.length() == (added ? now : startingSize_) &&
                       (!added || film.holds(staged_, 0, startingSize_));
        }
    } catch (const FilmWriter::Interference& e) {
        if (e.act == Act::replaced) filmGoneOrStop(e.description());
        keepForGood(e.description());
    } catch (const std::exception&) {
        restored = false;
    }
    if (!restored) {
        if (act) keepForGood(FilmWriter::words(added ? Act::added : *act, true));
        filmGoneOrStop(failure.empty() ? "the written file didn't match the verified copy" : failure);
    }
    WriteJournal::remove();
    if (added) end(Status::failed, std::string(addedTo) + "; the original was put back and the added bytes kept");
    if (act)
        end(Status::failed, FilmWriter::words(*act, true) +
                                "; the details Corvel wrote were taken out again and that program's change kept");
    end(Status::failed, "writing failed (" + failure + "); the original was put back");
}

// Whether the file now holds exactly the bytes of `copy`; a comparison that fails answers false.
bool Job::holds(const fs::path& copy) const {
    try {
        RunControl silent;
        return FileOps::filesEqual(copy, file_, silent);
    } catch (const std::exception&) {
        return false;
    }
}

// Writes the verified rebuilt file over the user's file, in place so the file keeps its identity,
// under a journal naming the rebuilt file: if the process dies from the first written byte on, the
// launch recovery finishes the write from it. A write that fails is tried again; one that another
// program interferes with is not.
void Job::wholeWrite() {
    journal(candidate_, candidateDigest_, std::nullopt);
    step("journal");
    report(0.7, "Writing the rebuilt file");
    FilmWriter& film = *filmWriter_;
    std::string reason;
    std::optional<Act> act;
    bool complete = false;  // the last step wrote all its bytes, so the film's own part is known
    for (int attempt = 0; attempt < 3 && !act; ++attempt) {
        try {
            step("overwrite");
            film.writeWhole(candidate_, std::nullopt, mapped(0.7, 0.18, "Writing the rebuilt file"));
            step("overwritten");
            if (FileOps::filesEqual(candidate_, file_, control_, mapped(0.88, 0.08, "Comparing the result"))) {
                WriteJournal::remove();
                step("compared");
                return;
            }
            act = readBack();
            complete = true;
        } catch (const FilmWriter::Interference& e) {
            if (!e.written) refuse(e);
            act = e.act;
            complete = e.complete;
        } catch (const std::exception& e) {
            reason = describe(e);
        }
    }
    if (act == Act::replaced) filmGoneOrStop(FilmWriter::words(*act, true));
    // The journal still names the verified rebuilt copy while the former bytes go back: a death
    // now still ends with the file as verified.
    if (putStagedBack(act, complete)) {
        WriteJournal::remove();
        if (act == Act::added)
            end(Status::failed, std::string(addedTo) + "; the original was put back and the added bytes kept");
        if (act) end(Status::failed, FilmWriter::words(*act, true) + "; the original was put back");
        end(Status::failed, "writing failed (" + reason + "); the original was put back");
    }
    if (act) keepForGood(FilmWriter::words(*act, true));
    filmGoneOrStop(reason);
}

// Writes the staged copy's bytes back over the film's own part, silently, and answers whether the
// film then holds them; an error answers false. Where another program acted since Corvel's last
// step (`act`, or what the film shows now, which `act` then says), they go back only when the film's
// own part holds nothing of another program's (`contentKnown`: the last step wrote all its bytes,
// so what they are is known) and every added byte lies past it; the film then keeps its length, and
// with it the added bytes. Otherwise nothing is written and the job ends with every copy kept.
bool Job::putStagedBack(std::optional<Act>& act, bool contentKnown) {
    FilmWriter& film = *filmWriter_;
    try {
        step("put-back");
        if (!act) {
            act = film.look();
            contentKnown = !film.wroteAny();
        }
        if (act == Act::replaced) filmGoneOrStop(FilmWriter::words(*act, true));
        const uint64_t own = film.ownEnd();
        const uint64_t now = film.length();
        const bool added = now > own;
        if (act) {
            act = now < own ? Act::cut : added ? Act::added : *act;
            if (act == Act::cut || (added && startingSize_ > own) || !contentKnown || !ownPartIntact())
                keepForGood(FilmWriter::words(*act, true));
            film.keepAdded();
        }
        film.writeWhole(staged_, added ? now : startingSize_);
        if (added) return film.holds(staged_, 0, startingSize_) && film.length() == now;
        return holds(staged_);
    } catch (const FilmWriter::Interference& e) {
        if (e.act == Act::replaced) filmGoneOrStop(e.description());
        keepForGood(e.description());
    } catch (const std::exception&) {
        return false;
    }
}

// Ends a write that can neither go on nor go back, without writing anything more into the film:
// the job's folder is set aside for good where no clean-up looks, and the journal goes, since no
// launch may finish a write over another program's bytes. The ending names both copies.
void Job::keepForGood(const std::string& cause) {
    keepWorkFolder_ = true;
    if (const auto aside = WorkArea::setAside(workFolder_)) {
        WriteJournal::remove();
        end(Status::stopped, cause +
                                 ", so the write was stopped and Corvel can't finish it later. The verified copy is "
                                 "kept at " +
                                 (*aside / candidate_.filename()).string() + ", and the file as it was before at " +
                                 (*aside / staged_.filename()).string() + ".");
    }
    // A folder that can't be set aside stays under the journal, which keeps it from the clean-up;
    // the next launch finds the film changed and sets it aside then.
    end(Status::stopped, cause + ", so the write was stopped. The verified copy is kept at " + candidate_.string() +
                             ", and the file as it was before at " + staged_.string() + ".");
}

// Ends a write that could neither finish nor put the former bytes back. While the film is still at
// its path the journal stays and the next launch finishes the write. A film that is no longer there
// can't be finished by anyone, and its copies are kept for good.
void Job::filmGoneOrStop(const std::string& reason) {
    // Only a path that names another file, or none at all, is taken for a film that left it: a look
    // at the path that fails for another reason keeps the journal.
    const auto now = FileStamp::of(file_);
    struct stat st {};
    const bool missing = !now && ::lstat(file_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    if (missing) keepForGood("the film was moved or deleted while Corvel was writing to it");
    if (now && !start_.sameFile(*now))
        keepForGood("another file was found at " + file_.string() + " while Corvel was writing to the film there");
    keepWorkFolder_ = true;
    end(Status::stopped, "writing failed (" + reason + "). The verified copy is kept at " + candidate_.string() +
                             "; Corvel finishes it the next time it opens");
}

// Records, before a write over the file, the copy whose bytes the file must end up holding, that
// copy's digest, and which file is being written.
void Job::journal(const fs::path& copy, const std::string& digest, std::optional<std::string> kind) {
    WriteJournal record{file_.string(), copy.string(), FileOps::size(copy), std::move(kind), digest};
    // The film the job holds, which every write checks the path still names: a recovery then never
    // finishes this write into another file put at the path.
    if (const auto identity = FileIdentity::of(film_.get())) {
        record.dev = identity->device;
        record.ino = identity->inode;
    }
    record.fileSize = lengthOf(film_.get());
    record.birthTime = start_.birthTime;
    if (!rebuilt_ && plan_) {
        // The region write changes nothing before the plan's offset and nothing past the longer of
        // the two regions; its inverse the same.
        record.regionOffset = plan_->offset;
        record.regionLength = std::max(plan_->region.size(), plan_->oldRegion.size());
    }
    std::error_code ec;
    fs::create_directories(Paths::journalFile().parent_path(), ec);
    record.save();
}

// Puts the staged copy's bytes back over the whole film once the written film measured over the
// limit, under a journal naming that copy.
void Job::putBackWhole(double measured) {
    journal(staged_, digest_, std::string("original"));
    const std::string start = "after writing, the sound layout measured " + oneDecimal(measured) + " s";
    std::optional<Act> act;
    if (putStagedBack(act, true)) {
        WriteJournal::remove();
        end(Status::failed, start + "; the original was put back" +
                                (act == Act::added ? ", and the bytes another program added meanwhile were kept" : ""));
    }
    if (act) keepForGood(FilmWriter::words(*act, true));
    keepWorkFolder_ = true;
    end(Status::stopped,
        start + " and the original could not be put back; the original copy is at " + staged_.string());
}

}  // namespace corvel::WriteFlow
