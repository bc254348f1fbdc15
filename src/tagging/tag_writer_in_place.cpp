// The write into the film itself: the details region or the whole rebuilt file goes in under a
// journal naming the verified copy, and is compared byte for byte. Every byte goes through the
// film's one writer, which refuses where another program acted on the film since Corvel's last
// step. What then happens follows one rule: Corvel writes nothing over another program's bytes. The
// film's former bytes go back where they lie only over Corvel's own, keeping whatever another
// program added past them; everywhere else nothing more is written and both copies are kept for
// good, named in the ending.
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

// Covers the bytes of Corvel's own longer version left between the original put back and the
// bytes another program added past them with a `free` box, so that the film stays a file whose boxes
// reach the added bytes. Answers the words the ending adds where they stay uncovered: a gap of fewer
// bytes than a box header, or a header that could not be written.
std::string Job::coverOwnTail() {
    FilmWriter& film = *filmWriter_;
    const uint64_t own = film.ownEnd();
    if (own <= startingSize_) return "";
    const uint64_t gap = own - startingSize_;
    // A box's size in 32 bits, or 1 there and the size in the 64 bits after the type.
    const bool large = gap > 0xffffffffu;
    Bytes header(large ? 16 : 8, 0);
    const auto put = [&](uint64_t value, size_t at, size_t count) {
        for (size_t i = 0; i < count; ++i)
            header[at + i] = static_cast<uint8_t>((value >> (8 * (count - 1 - i))) & 0xff);
    };
    put(large ? 1 : gap, 0, 4);
    put(0x66726565, 4, 4);  // "free"
    if (large) put(gap, 8, 8);
    if (gap >= header.size()) {
        try {
            film.writeAt(startingSize_, header, std::nullopt, "short write of the free box");
            return "";
        } catch (const std::exception&) {
            // Said below: the bytes stay as they are.
        }
    }
    return ", with " + std::to_string(gap) + " bytes of Corvel's own left between them";
}

// Writes the region into the film under a journal naming the verified candidate: if the process
// dies from here until the comparison, the launch recovery writes the candidate's bytes over the
// film and it ends up as verified.
void Job::regionWrite() {
    const auto& plan = *plan_;
    // Read on the film the job holds: a film gone from its path is the writer's to tell.
    if (readBytesAt(film_.get(), plan.offset, plan.oldRegion.size()) != plan.oldRegion)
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
        // Bytes that read back otherwise than written can't be told from another program's.
        if (!equal) act = film.actNow(Act::changed);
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
        if (!act && film.unjudged()) act = judgedAfter(failure);
    }
    if (act == Act::replaced || act == Act::moved) filmGoneOrStop(FilmWriter::words(*act, true));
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
    std::string between;
    try {
        step("put-back");
        const uint64_t own = film.ownEnd();
        const uint64_t now = film.length();
        added = now > own;
        if (act) {
            const Act seen = *film.actNow(act);
            const bool mine = readBytesAt(film_.get(), plan.offset, plan.region.size()) == plan.region;
            if (seen == Act::cut || !mine || (added && plan.offset + plan.oldRegion.size() > own))
                keepForGood(FilmWriter::words(seen, true));
            film.keepAdded();
        }
        inverse.newTotal = added ? now : plan.layout.total;
        // Under a journal naming the former bytes, as the whole-file put-back is: a stop inside it is
        // finished at the next start, never taken for another program's change.
        journal(staged_, digest_, std::string("original"));
        film.writesFirst(0);
        putBack([&] {
            film.writeAt(inverse.offset, inverse.region, IlstEditor::finalLength(inverse),
                         "short write of the tag region");
        });
        if (!act) {
            restored = holds(staged_);
            // Bytes that read back otherwise than put back can't be told from another program's.
            if (!restored) act = film.actNow(Act::changed);
        } else {
            restored = readBytesAt(film_.get(), plan.offset, plan.oldRegion.size()) == plan.oldRegion &&
                       film.length() == (added ? now : startingSize_) &&
                       (!added || film.holds(staged_, 0, startingSize_));
        }
        if (restored && added) between = coverOwnTail();
    } catch (const FilmWriter::Interference& e) {
        if (e.act == Act::replaced || e.act == Act::moved) filmGoneOrStop(e.description());
        keepForGood(e.description());
    } catch (const std::exception&) {
        restored = false;
    }
    if (!restored) {
        if (act) keepForGood(FilmWriter::words(added ? Act::added : *act, true));
        filmGoneOrStop(failure.empty() ? "the written file didn't match the verified copy" : failure);
    }
    WriteJournal::remove();
    if (added)
        end(Status::failed, std::string(addedTo) + "; the original was put back and the added bytes kept" + between);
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
            act = film.actNow(Act::changed);
        } catch (const FilmWriter::Interference& e) {
            if (!e.written) refuse(e);
            act = e.act;
        } catch (const std::exception& e) {
            reason = describe(e);
            if (film.unjudged()) act = judgedAfter(reason);
        }
    }
    if (act == Act::replaced || act == Act::moved) filmGoneOrStop(FilmWriter::words(*act, true));
    std::string between;
    if (putStagedBack(act, between)) {
        WriteJournal::remove();
        if (act == Act::added)
            end(Status::failed,
                std::string(addedTo) + "; the original was put back and the added bytes kept" + between);
        if (act) end(Status::failed, FilmWriter::words(*act, true) + "; the original was put back");
        end(Status::failed, "writing failed (" + reason + "); the original was put back");
    }
    if (act) keepForGood(FilmWriter::words(*act, true));
    filmGoneOrStop(reason);
}

// Writes the staged copy's bytes back over the film's own part and answers whether the film then
// holds them; an error answers false. Where another program acted since Corvel's last step (`act`,
// or what the film shows now, which `act` then says), they go back only when the film's own part
// holds only Corvel's bytes and every added byte lies past it; the film then keeps its length, and
// with it the added bytes (`between` says what stays of Corvel's own before them). Otherwise nothing
// is written and the job ends with every copy kept. The journal names the staged copy first, so that
// a put-back cut short is finished at the next launch.
bool Job::putStagedBack(std::optional<Act>& act, std::string& between) {
    FilmWriter& film = *filmWriter_;
    try {
        step("put-back");
        if (!act) act = film.look();
        if (act) act = film.actNow(act);
        if (act == Act::replaced || act == Act::moved) filmGoneOrStop(FilmWriter::words(*act, true));
        const uint64_t own = film.ownEnd();
        const uint64_t now = film.length();
        const bool added = now > own;
        if (act) {
            if (act == Act::cut || (added && startingSize_ > own) || !film.onlyOwnBytes(own))
                keepForGood(FilmWriter::words(*act, true));
            film.keepAdded();
        }
        journal(staged_, digest_, std::string("original"));
        film.writesFirst(0);
        putBack([&] {
            film.writeWhole(staged_, added ? now : startingSize_, mapped(0.9, 0.1, "Putting the original back"));
        });
        step("put-back-written");
        // Bytes that read back otherwise than put back can't be told from another program's.
        if (added ? !film.holds(staged_, 0, startingSize_) || film.length() != now : !holds(staged_)) {
            act = film.actNow(act ? act : Act::changed);
            return false;
        }
        if (added) between = coverOwnTail();
        return true;
    } catch (const FilmWriter::Interference& e) {
        if (e.act == Act::replaced || e.act == Act::moved) filmGoneOrStop(e.description());
        keepForGood(e.description());
    } catch (const std::exception&) {
        // Cut short after it had kept another program's bytes: no later start finishes it past
        // them. Where the former bytes are all back, Corvel's own before the added ones become a
        // `free` box as after a put-back that ended well, and both copies are kept.
        if (act && film.length() > film.ownEnd() && film.holds(staged_, 0, startingSize_))
            keepForGood(FilmWriter::words(Act::added, true) + coverOwnTail());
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
        end(Status::stopped, cause + ", so the write was stopped and Corvel can't finish it later. " +
                                 copiesAt(false, (*aside / candidate_.filename()).string(),
                                          (*aside / staged_.filename()).string(), "kept at") +
                                 ".");
    }
    // A folder that can't be set aside stays under the journal, which keeps it from the clean-up;
    // the next launch finds the film changed and sets it aside then.
    end(Status::stopped, cause + ", so the write was stopped. " +
                             copiesAt(false, candidate_.string(), staged_.string(), "kept at") +
                             ". Corvel looks at the file again the next time it opens.");
}

// Ends a write that could neither finish nor put the former bytes back. While the film is still at
// its path the journal stays and the next launch finishes the write. A film that is no longer there
// can't be finished by anyone, and its copies are kept for good.
void Job::filmGoneOrStop(const std::string& reason) {
    // Only a path that names another file, or none at all, is taken for a film that left it: a look
    // at the path that fails for another reason keeps the journal.
    std::optional<Act> act;
    try {
        act = filmWriter_->look();
    } catch (const std::exception&) {
        // Looked at again by the next launch.
    }
    if (act == Act::moved || act == Act::replaced) keepForGood(FilmWriter::words(*act, true));
    const std::string failed = "writing failed (" + reason + ")";
    // Said only where the next launch does it: otherwise both copies are kept for good. The film's
    // bytes were judged by its writer after the step that failed; the next launch judges them again.
    if (!TagWriter::launchFinishesPending(false)) keepForGood(failed);
    keepWorkFolder_ = true;
    const auto pending = WriteJournal::pending();
    if (pending && pending->kind == "original")
        end(Status::stopped, failed + " and the original could not be put back yet. " + copiesKept() +
                                 "; Corvel puts the file as it was back the next time it opens");
    end(Status::stopped, failed + ". " + copiesKept() + "; Corvel finishes it the next time it opens");
}

// After a step that failed where the film could not be read back: the film is judged now, as the
// next start would judge it, and answers what another program did, or none where it holds only
// Corvel's own bytes. Where it still can't be read, the job ends without writing anything more.
std::optional<Act> Job::judgedAfter(const std::string& failure) {
    try {
        return filmWriter_->settle();
    } catch (const std::exception& e) {
        unreadable(failure, describe(e));
    }
}

// Writes the film's former bytes back through `write`, one of the film writer's steps. Where that
// step fails and the film can't be read back right after it, the film is judged as soon as it reads
// again, as the next start would judge it: holding only Corvel's own bytes, they go back once more
// through the same writer, which looks at the film before the first byte as before every step.
// Throws what the last step threw, or what another program did where the film shows it; where the
// film still can't be read, the job ends, leaving the put-back to the next start.
void Job::putBack(const std::function<void()>& write) {
    for (bool again = true;; again = false) {
        try {
            write();
            return;
        } catch (const FilmWriter::Interference&) {
            throw;
        } catch (const std::exception& e) {
            if (!filmWriter_->unjudged()) throw;
            if (const auto seen = judgedAfter(describe(e))) throw FilmWriter::Interference(*seen, true);
            if (!again) throw;
        }
    }
}

// Ends a write whose step failed and whose film could not be read back after it: whose bytes it
// holds is not known, so it is neither said as another program's change nor written again. The
// journal and both copies stay, and the next start judges the film and finishes the write, or puts
// the original back, where all its bytes are Corvel's own.
void Job::unreadable(const std::string& failure, const std::string& look) {
    keepWorkFolder_ = true;
    end(Status::stopped, "writing failed (" + failure + "), and Corvel couldn't read the file back to check it (" +
                             look + "). " + copiesKept() + "; Corvel checks the file again the next time it opens");
}

// Where the job's two copies are kept, the one the pending journal writes named first.
std::string Job::copiesKept() const {
    const auto pending = WriteJournal::pending();
    if (pending && pending->kind == "original") return copiesAt(true, staged_.string(), candidate_.string(), "kept at");
    return copiesAt(false, candidate_.string(), staged_.string(), "kept at");
}

// Records, before a write over the file, the copy whose bytes the file must end up holding, that
// copy's digest, and which file is being written.
void Job::journal(const fs::path& copy, const std::string& digest, std::optional<std::string> kind) {
    WriteJournal record{file_.string(), copy.string(), FileOps::size(copy), std::move(kind), digest};
    // The other copy whose bytes the film may hold where the write stops.
    record.other = (copy == staged_ ? candidate_ : staged_).string();
    // The film the job holds, which every write checks the path still names: a recovery then never
    // finishes this write into another file put at the path.
    if (const auto identity = FileIdentity::of(film_.get())) {
        record.dev = identity->device;
        record.ino = identity->inode;
    }
    // The film's own length: bytes another program added past it are no part of a write to finish.
    record.fileSize = filmWriter_ ? filmWriter_->ownEnd() : lengthOf(film_.get());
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
    const std::string start = "after writing, the sound layout measured " + oneDecimal(measured) + " s";
    std::optional<Act> act;
    std::string between;
    if (putStagedBack(act, between)) {
        WriteJournal::remove();
        end(Status::failed,
            start + "; the original was put back" +
                (act == Act::added ? ", and the bytes another program added meanwhile were kept" + between : ""));
    }
    if (act) keepForGood(FilmWriter::words(*act, true));
    keepWorkFolder_ = true;
    // Once its journal is written, the put-back is the next launch's to finish, as after any step
    // that stopped; before that, the film holds the whole result and nothing is left to do.
    if (const auto pending = WriteJournal::pending(); pending && pending->kind == "original") {
        if (!TagWriter::launchFinishesPending(false)) keepForGood(start + " and the original could not be put back");
        end(Status::stopped, start + " and the original could not be put back yet. " + copiesKept() +
                                 "; Corvel puts the file as it was back the next time it opens");
    }
    end(Status::stopped,
        start + " and the original could not be put back. " + copiesKept() + ". Corvel won't look at the file again.");
}

}  // namespace corvel::WriteFlow
