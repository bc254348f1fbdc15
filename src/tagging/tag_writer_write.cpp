// The write flow: the only code besides the launch recovery that changes a user's video file. Its
// order of steps is the safety argument: refuse early, stage a proven copy, save a restore point,
// build and verify the result on a candidate, and only then, inside a critical section, write it
// over the file, compare it, and put the former bytes back when anything is wrong.
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <system_error>

#include "foundation/block_digests.h"
#include "foundation/byte_format.h"
#include "foundation/converter_delivery.h"
#include "foundation/copy_compare.h"
#include "foundation/fd.h"
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/sound_layout.h"
#include "foundation/text.h"
#include "foundation/tool_location.h"
#include "foundation/uuid.h"
#include "foundation/work_area.h"
#include "tagging/change_summary.h"
#include "tagging/convert_request.h"
#include "tagging/in_place_tracks.h"
#include "tagging/restore_points.h"
#include "tagging/tag_builder.h"
#include "tagging/tag_writer.h"
#include "tagging/track_headers.h"
#include "tagging/verify_rebuild.h"
#include "tagging/write_guard.h"
#include "tagging/write_job.h"
#include "tagging/write_journal.h"

namespace corvel::WriteFlow {

namespace {

std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : separator) + line;
    return text;
}

// The handlers of tracks that may be left out: sound and the kinds of subtitle.
bool canBeLeftOut(const std::string& handler) {
    return handler == "soun" || handler == "sbtl" || handler == "text" || handler == "subt" || handler == "clcp";
}

constexpr const char* readOnlyFile = "this file is read-only, so Corvel left it untouched";

bool isReadOnlyError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Whether the work folder's file system can clone a file for free: then the candidate costs no
// room of its own.
bool canReflink(const fs::path& folder) {
    const fs::path source = folder / ".reflink-probe";
    const fs::path clone = folder / ".reflink-probe-clone";
    bool ok = false;
    std::error_code ec;
    // Made new, so that nothing already at either name (a link, a pipe) is ever opened.
    fs::remove(source, ec);
    fs::remove(clone, ec);
    const Fd in(::open(source.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (in.valid()) {
        const char block[4096] = {1};
        if (::write(in.get(), block, sizeof block) == static_cast<ssize_t>(sizeof block)) {
            const Fd out(::open(clone.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
            ok = out.valid() && ::ioctl(out.get(), FICLONE, in.get()) == 0;
        }
    }
    fs::remove(source, ec);
    fs::remove(clone, ec);
    return ok;
}

// The new file a copy goes into, open for writing; a file already there is an error.
Fd newCopy(const fs::path& dst) {
    Fd out(::open(dst.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
    if (!out.valid()) FileOps::throwSystem("cannot create the copy", errno);
    return out;
}

// A copy of `src` at the new file `dst`: a clone where the file system offers one, else the bytes.
void cloneOrCopy(const fs::path& src, const fs::path& dst) {
    std::error_code error;
    const Fd in = openRegular(src, O_RDONLY, error);
    if (!in.valid()) FileOps::throwSystem("cannot open source", error);
    const Fd out = newCopy(dst);
    if (::ioctl(out.get(), FICLONE, in.get()) == 0) return;
    FileOps::copyInto(src, dst, out.get());
}

// The ending of a restore from a point saved after older ones for the path were set aside: what it
// put back is what the file held when the point was saved, maybe details Corvel wrote itself, so the
// sentence never calls them original and says where the older points are.
std::string restoredFromLaterPoint(const RestorePoints::LaterPoint& later) {
    std::string saved = later.saved;
    if (saved.size() == 20 && saved[10] == 'T' && saved.back() == 'Z')
        saved = saved.substr(0, 10) + " " + saved.substr(11, 8) + " UTC";
    std::string places;
    for (size_t i = 0; i < later.older.size(); ++i) {
        if (i > 0) places += i + 1 == later.older.size() ? " and " : ", ";
        places += later.older[i].string();
    }
    return std::string(TagWriter::laterPointWords) + saved + "; " +
           (later.older.size() == 1 ? "an older restore point for this path was set aside at "
                                    : "older restore points for this path were set aside at ") +
           places;
}

}  // namespace

// The journal of another write that is still to be finished. While the launch recovery is
// finishing it, the job waits for that instead: the journal then goes, or stays for a reason the
// recovery has just reported.
std::optional<WriteJournal> Job::journalLeft() {
    for (;;) {
        // Asked before the journal is read: a recovery that ends in between has removed it first.
        const bool recovering = TagWriter::recoveryUnderWay();
        auto pending = WriteJournal::pending();
        if (!pending || !recovering) return pending;
        step("waiting-for-recovery");
        report(0.0, "Waiting for an interrupted write to be finished");
        TagWriter::waitForRecovery(control_);
    }
}

// Why a job can't start while another write waits for the launch recovery, naming what holds that
// write up when it is something the user can see to.
std::string Job::pendingSentence(const WriteJournal& pending) const {
    const fs::path file = pending.file;
    const std::string start =
        "Another write, to " + file.filename().string() + ", was interrupted and isn't finished yet";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)))
        return start + " (the file is no longer at " + file.string() +
               "); nothing was written. Quit and reopen Corvel to set it aside first.";
    const uint64_t size = FileOps::size(file);
    if (pending.size > size && freeSpace(file.parent_path()) < static_cast<int64_t>(pending.size - size))
        return start +
               " (there isn't enough free space on its disk); nothing was written. Free some space there, "
               "then quit and reopen Corvel to finish it first.";
    return start + "; nothing was written. Quit and reopen Corvel to finish it first.";
}

std::optional<std::string> Job::spaceProblem(bool rebuild) const {
    // Without a free clone the candidate is a second full copy beside the staged one.
    double factor = rebuild ? 2.4 : (reflinks_ ? 1.2 : 2.2);
    auto need = static_cast<int64_t>(static_cast<double>(startingSize_) * factor);
    int64_t free = freeSpace(workFolder_);
    if (free >= need) return std::nullopt;
    return "Not enough free space on the internal disk for the temporary files: need " +
           formatBytes(static_cast<uint64_t>(need)) + ", have " +
           formatBytes(static_cast<uint64_t>(std::max<int64_t>(free, 0))) + ".";
}

void Job::checks() {
    if (!request_.dropTracks.empty()) {
        if (!request_.outputDir) end(Status::failed, "no output folder for the new file");
        WriteGuard::check(*request_.outputDir / "x");
    } else {
        WriteGuard::check(file_);
        if (!request_.copyTo && ::access(file_.c_str(), W_OK) != 0 && isReadOnlyError(errno))
            end(Status::failed, readOnlyFile);
    }
    sourceIdentity_ = Converter::snapshot(file_);
    if (request_.copyTo) WriteGuard::check(*request_.copyTo / "x");
    std::error_code unopened;
    film_ = openRegular(file_, O_RDONLY, unopened);
    if (!film_.valid() && unopened != std::errc::no_such_file_or_directory)
        FileOps::throwSystem("cannot open the video to read it", unopened);
    if (const auto stamp = film_.valid() ? FileStamp::of(film_.get()) : std::nullopt) start_ = *stamp;
    startingSize_ = start_.size;
    if (startingSize_ == 0) end(Status::failed, "file is empty or missing");
    outcome_.size = startingSize_;
    before_ = measureInterleave(file_);
    outcome_.before = before_;
    startingDate_ = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(start_.modified)));
    auto names = writers();
    if (!names.empty())
        end(Status::stopped, joined(names, ", ") +
                                 " has this file open for writing (a download or another app); left untouched. "
                                 "Try again when it has finished.");
    // A file cut short would only fail later, in the middle of the work, with the tool's words.
    if (mediaEndsEarly(parseSummary(loadMoov(file_), file_, true))) end(Status::skipped, endsEarlySentence);
    Paths::createFolder(workFolder_);
    workLock_ = WorkArea::claim(workFolder_);
    reflinks_ = canReflink(workFolder_);
    fixNeeded_ = before_ > TagWriter::layoutLimit && request_.fixLayout;
    if (auto problem = spaceProblem(fixNeeded_)) end(Status::stopped, *problem);
}

void Job::stage() {
    control_.checkpoint();
    report(0.0, "Reading the file");
    staged_ = workFolder_ / file_.filename();
    auto staged =
        FileOps::stage(file_, staged_, control_, mapped(0.0, 0.3, "Reading the file"), hooks_.flush, stagedDigests_);
    step("staged");
    requireUnchanged("the file changed while it was being read; left untouched", staged.bytes == startingSize_);
    digest_ = staged.digest;
    if (startingDate_) {
        std::error_code ec;
        fs::last_write_time(staged_, fs::file_time_type::clock::from_sys(*startingDate_), ec);
    }
    if (proveStaged() != digest_) end(Status::failed, "the internal copy doesn't match what was read; left untouched");
    step("proven");
}

// The staged copy's digest as read back from the disk. Where the details will go in place and the
// candidate can't be a free clone, the candidate is copied from the very blocks this read brings
// in, which spares the copy a read of its own.
std::string Job::proveStaged() {
    const auto checking = mapped(0.30, 0.03, "Checking the copy");
    if (fixNeeded_ || !request_.dropTracks.empty() || reflinks_)
        return FileOps::hashFile(staged_, true, control_, checking);
    candidate_ = newCandidate();
    const Fd out = newCopy(candidate_);
    candidateCopied_ = true;
    return FileOps::hashInto(staged_, candidate_, out.get(), control_, checking);
}

void Job::prepareDrop() {
    if (!std::holds_alternative<WriteRequest::Details>(request_.mode))
        end(Status::failed, "tracks can only be left out together with a details write");
    if (!writer_.remuxTool())
        end(Status::failed,
            "the media tool (corvel-remux) is missing from this copy of Corvel, so tracks can't be removed");
    const auto summary = parseSummary(loadMoov(staged_), staged_, true);
    const std::set<int64_t> drop(request_.dropTracks.begin(), request_.dropTracks.end());
    std::set<int64_t> chapterIds;
    for (const auto& track : summary.tracks) chapterIds.insert(track.chapRefs.begin(), track.chapRefs.end());
    size_t found = 0;
    for (const auto& track : summary.tracks) {
        if (!drop.count(track.id)) continue;
        // A text track that holds another track's chapters is not a subtitle, whatever its handler.
        if (!canBeLeftOut(track.handler) || chapterIds.count(track.id))
            end(Status::failed,
                "track " + std::to_string(track.id) + " is not a sound or subtitle track; nothing was changed");
        ++found;
    }
    if (found != drop.size()) end(Status::failed, "a track to remove isn't in this file any more; nothing was changed");
    for (size_t position = 0; position < summary.tracks.size(); ++position) {
        const auto& track = summary.tracks[position];
        if (!drop.count(track.id)) {
            keepList_.push_back(static_cast<int64_t>(position));
            continue;
        }
        leftOutLabels_.push_back((track.handler == "soun" ? "sound " : "subtitle ") + langName(track.langRaw));
    }
    // Every alternate group of sound tracks that keeps a sound track but no enabled one (its only
    // enabled track was left out) gets its first remaining sound track enabled, or players would
    // play none of the group.
    std::set<int64_t> soundGroups;
    for (const auto& track : summary.tracks)
        if (track.handler == "soun" && track.altGroup != 0) soundGroups.insert(track.altGroup);
    for (int64_t group : soundGroups) {
        std::vector<size_t> members;  // indices into the keep list
        for (size_t k = 0; k < keepList_.size(); ++k) {
            const auto& track = summary.tracks[static_cast<size_t>(keepList_[k])];
            if (track.handler == "soun" && track.altGroup == group) members.push_back(k);
        }
        if (members.empty()) continue;
        bool anyEnabled = false;
        for (size_t k : members) anyEnabled |= summary.tracks[static_cast<size_t>(keepList_[k])].isEnabled();
        if (anyEnabled) continue;
        enabledIds_.insert(summary.tracks[static_cast<size_t>(keepList_[members.front()])].id);
        enableList_.push_back(static_cast<int64_t>(members.front()));
    }
    fixNeeded_ = true;
    const fs::path& outputDir = *request_.outputDir;
    Paths::createFolder(outputDir);
    const int64_t outputFree = hooks_.freeSpace ? hooks_.freeSpace(outputDir) : FileOps::freeSpace(outputDir, false);
    if (outputFree < static_cast<int64_t>(static_cast<double>(startingSize_) * 1.1))
        end(Status::stopped, "Not enough free space in the output folder.");
    if (auto problem = spaceProblem(true)) end(Status::stopped, *problem);
}

void Job::prepare() {
    if (!request_.dropTracks.empty()) prepareDrop();
    current_ = IlstEditor::currentIlst(staged_);
    if (std::holds_alternative<ConvertRequest>(request_.mode))
        end(Status::failed, "a conversion is not an in-place write");
    if (std::holds_alternative<WriteRequest::RestoreOriginal>(request_.mode)) {
        target_ = RestorePoints::originalAtoms(file_, current_);
        laterPoint_ = RestorePoints::laterPoint(file_);
    } else {
        const auto& items = std::get<WriteRequest::Details>(request_.mode).atoms;
        const auto& personal = IlstEditor::personal();
        for (const auto& item : items)
            if (personal.count(item.name)) end(Status::failed, "refusing to write an account tag");
        target_ = TagBuilder::merge(current_, items, &outcome_.changes);
        if (request_.dropTracks.empty()) {
            // Said in the changes and, as they go when the job fails, in a notice too: the user must
            // learn where the old point went whatever the job's ending.
            if (const auto aside = RestorePoints::setAsideUnreadable(file_)) {
                outcome_.changes.push_back("the file's restore point could not be read; it was kept at " +
                                           aside->string() + " and a new one was saved from the file as it is now");
                outcome_.notices.push_back("The restore point of " + file_.filename().string() +
                                           " could not be read, so Corvel kept it at " + aside->string() +
                                           " and saved a new one from the file as it is now.");
            }
            if (const auto aside = RestorePoints::setAsideAnothers(file_, current_)) {
                outcome_.changes.push_back(
                    "the restore point kept for this path was made for another film that was there before; it "
                    "was kept at " +
                    aside->string() + " and a new one was saved from the file as it is now");
                outcome_.notices.push_back("The restore point kept for " + file_.filename().string() +
                                           " was made for another film that was at its place before, so Corvel "
                                           "kept it at " +
                                           aside->string() + " and saved a new one from this film as it is now.");
            }
            try {
                const bool created = RestorePoints::saveIfMissing(file_, current_, startingSize_,
                                                                  [this] { step("restore-point-built"); });
                RestorePoints::verifySaved(file_, current_, created);
            } catch (const MFError& e) {
                end(Status::failed,
                    "a restore point couldn't be saved and verified (" + e.description() + "); nothing was written");
            }
            step("restore-point");
        }
    }
    newBlock_ = IlstEditor::ilstBox(target_);
    const auto described = ChangeSummary::describe(current_, target_);
    outcome_.changes.insert(outcome_.changes.end(), described.begin(), described.end());
    if (candidate_.empty()) candidate_ = newCandidate();
}

void Job::rebuild() {
    report(0.34, "Rebuilding for Apple TV");
    const auto tool = writer_.remuxTool();
    if (!tool)
        end(Status::failed,
            "the media tool (corvel-remux) is missing from this copy of Corvel, so the Apple TV fix can't run");
    const fs::path rebuiltFile = workFolder_ / (file_.stem().string() + ".rebuilt.mp4");
    candidate_ = rebuiltFile;
    plan_.reset();
    // Room in the index box for the new list, so tagging the rebuilt file never moves its media.
    const auto pad = static_cast<int64_t>(newBlock_.size()) + 4096;
    const auto& steps = TagWriter::interleaveSteps;
    int ms = steps.front();
    double after = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        ms = steps[i];
        std::error_code ec;
        if (i > 0) fs::remove(rebuiltFile, ec);
        const std::string text =
            i == 0 ? "Rebuilding for Apple TV" : "Rebuilding with finer sound slices (" + std::to_string(ms) + " ms)";
        report(0.34 + 0.03 * static_cast<double>(i), text);
        writer_.runRemux(*tool, staged_, rebuiltFile, workFolder_, pad, ms, request_.dropTracks, control_,
                         [&](double f) { report(0.34 + 0.1 * f, text); });
        step("remuxed");
        if (FileOps::size(rebuiltFile) == 0) end(Status::failed, tool->filename().string() + " produced no output");
        IlstEditor::apply(IlstEditor::plan(rebuiltFile, newBlock_), rebuiltFile, hooks_.flush);
        after = measureInterleave(rebuiltFile);
        if (after <= TagWriter::layoutLimit) break;
    }
    if (after > TagWriter::layoutLimit)
        end(Status::failed, TagWriter::layoutFailure(after, TagWriter::layoutLimit) +
                                " This usually means the file's sound and picture are not timed together in the "
                                "usual way. The original was left untouched.");
    if (ms != steps.front())
        outcome_.changes.push_back("sound interleaved in " + std::to_string(ms) + " ms slices to stay under the limit");
    const bool leavesOut = !request_.dropTracks.empty();
    const auto keep = leavesOut ? std::optional<std::vector<int64_t>>(keepList_) : std::nullopt;
    TrackHeaders::restore(staged_, rebuiltFile, keep, hooks_.flush);
    if (leavesOut) {
        if (parseSummary(loadMoov(rebuiltFile), rebuiltFile, true).tracks.size() != keepList_.size())
            end(Status::failed, "the rebuilt file doesn't have the tracks that were meant to stay; left untouched");
        InPlaceTracks::enable(rebuiltFile, enableList_, hooks_.flush);
    }
    report(0.48, "Verifying");
    auto verdict = verifyRebuild(staged_, rebuiltFile, TagWriter::layoutLimit, true, false, keep, enabledIds_, control_,
                                 [&](double f) { report(0.48 + 0.14 * f, "Verifying"); });
    if (!verdict.reasons.empty()) end(Status::failed, "verification failed: " + joined(verdict.reasons, "; "));
    if (IlstEditor::currentIlst(rebuiltFile) != target_)
        end(Status::failed, "the rebuilt file's tags are not exactly the intended ones; left untouched");
    after_ = after;
    outcome_.after = after;
    rebuilt_ = true;
    step("verified");
}

void Job::buildInPlace() {
    try {
        plan_ = IlstEditor::plan(staged_, newBlock_);
    } catch (const IlstEditor::NoRoom& noRoom) {
        if (!request_.fixLayout && !request_.copyTo)
            end(Status::failed, "There's no room for the new details in this file (" + noRoom.description() +
                                    "). Turn on \xE2\x80\x9C"
                                    "Fix for Apple TV\xE2\x80\x9D or \xE2\x80\x9C"
                                    "Save a copy instead\xE2\x80\x9D.");
        fixNeeded_ = true;
        if (candidateCopied_) {
            // Its room goes to the rebuilt file.
            std::error_code ec;
            fs::remove(candidate_, ec);
            candidateCopied_ = false;
        }
        if (auto problem = spaceProblem(true)) end(Status::stopped, *problem);
        rebuild();
        return;
    }
    report(0.34, "Preparing the new details");
    if (!candidateCopied_) cloneOrCopy(staged_, candidate_);
    IlstEditor::apply(*plan_, candidate_, hooks_.flush);
    report(0.45, "Verifying");
    auto problems = TagWriter::verifyRegionEdit(staged_, candidate_, *plan_, target_, control_);
    if (!problems.empty()) end(Status::failed, "verification failed: " + joined(problems, "; "));
    after_ = measureInterleave(candidate_);
    outcome_.after = after_;
    rebuilt_ = false;
    step("verified");
}

void Job::judgeResult() {
    outcome_.rebuilt = rebuilt_;
    bool limitApplies = !request_.dropTracks.empty() || request_.fixLayout;
    if (limitApplies && after_ > TagWriter::layoutLimit)
        end(Status::failed, "it would still measure " + oneDecimal(after_) + " s (limit " +
                                oneDecimal(TagWriter::layoutLimit) + " s); left untouched");
    if (!rebuilt_ && after_ > before_ + TagWriter::layoutSlack)
        end(Status::failed, "the sound layout would get worse (" + oneDecimal(before_) + " s to " + oneDecimal(after_) +
                                " s); left untouched");
    report(0.64, "Checked");
}

void Job::saveCopy() {
    Paths::createFolder(*request_.copyTo);
    const std::string name = file_.stem().string() + " (Corvel)." + extension_;
    const fs::path destination = *request_.copyTo / name;
    const std::string exists = name + " already exists in the copy folder; nothing written";
    if (fs::exists(fs::symlink_status(destination))) end(Status::failed, exists);
    // The copy is made under a temporary name and moved into place only if the name is still free,
    // so a file that appears there meanwhile is never replaced. The name is noted in the work
    // folder first, so that the launch clean-up removes what a killed copy left.
    const fs::path temporary = *request_.copyTo / (".corvel-" + Uuid::make().substr(0, 8) + ".part");
    WorkArea::noteDelivery(workFolder_, *request_.copyTo, temporary.filename().string());
    try {
        FileOps::copy(candidate_, temporary, control_, mapped(0.64, 0.3, "Saving a copy"));
        if (!FileOps::filesEqual(candidate_, temporary, control_)) {
            std::error_code ec;
            fs::remove(temporary, ec);
            end(Status::failed, "the copy didn't match; removed");
        }
        int err = FileOps::moveNoReplace(temporary, destination);
        if (err == EEXIST) end(Status::failed, exists);
        if (err != 0) FileOps::throwSystem("cannot move the copy into place", err);
        try {
            FileOps::syncFolder(*request_.copyTo, hooks_.flush);
        } catch (const MFError&) {
            // A copy whose name may not survive a crash is no saved copy.
            std::error_code ec;
            fs::remove(destination, ec);
            throw;
        }
    } catch (...) {
        std::error_code ec;
        fs::remove(temporary, ec);
        throw;
    }
    report(1.0, "Done");
    outcome_.output = destination;
    end(Status::done, "Saved a copy next to the original");
}

// Saves the rebuilt file as a new file in the output folder; the user's file is never written.
void Job::deliverNewFile() {
    fs::path delivered;
    try {
        delivered = Converter::deliver(
            candidate_, file_, sourceIdentity_, *request_.outputDir, control_,
            [this](double f, const std::string& text) { report(f, text); },
            [this](const fs::path& temporary) {
                WorkArea::noteDelivery(workFolder_, *request_.outputDir, temporary.filename().string());
            });
    } catch (const CancelError&) {
        throw;
    } catch (const MFError& e) {
        end(Status::failed, e.description());
    }
    try {
        after_ = measureInterleave(delivered);
    } catch (const std::exception&) {
        // keeps the rebuilt file's measure
    }
    outcome_.after = after_;
    if (after_ > TagWriter::layoutLimit)
        end(Status::failed, "the new file measures " + Text::fixed(after_, 2) + " s (limit " +
                                oneDecimal(TagWriter::layoutLimit) + " s); the original was not touched");
    report(1.0, "Done");
    const std::string name = delivered.filename().string();
    const size_t n = leftOutLabels_.size();
    const std::string tracks = std::to_string(n) + " track" + (n == 1 ? "" : "s");
    outcome_.changes.insert(outcome_.changes.begin(),
                            {"New file " + name, "left out " + tracks + " (" + joined(leftOutLabels_, ", ") + ")"});
    outcome_.output = delivered;
    end(Status::done, "New file " + name + " \xC2\xB7 " + tracks + " left out, the original is untouched");
}

// Ends the job when the file at the film's path is no longer the film the job opened, or is no longer
// as it was then: another file put there (a copy renamed over it, a link to another file) is never
// taken for it, however alike.
void Job::requireUnchanged(const std::string& changed, bool sizeHeld) const {
    const auto now = FileStamp::of(file_);
    if (now && !start_.sameFile(*now))
        end(Status::failed, FilmWriter::words(FilmWriter::Act::replaced, false) + "; left untouched");
    if (!now || !start_.unchanged(*now) || !sizeHeld) end(Status::failed, changed);
}

void Job::writeInPlace() {
    requireUnchanged(std::string(processedChanged) + "; left untouched");
    if (!writers().empty()) end(Status::stopped, "another program started writing to this file; left untouched");
    // A file that grows needs that room on its own disk: a write that runs out of it part way would
    // leave an index box claiming more than the file holds.
    const uint64_t newSize = rebuilt_ ? FileOps::size(candidate_) : plan_->newTotal;
    if (newSize > startingSize_ && freeSpace(file_.parent_path()) < static_cast<int64_t>(newSize - startingSize_))
        end(Status::failed, "there isn't enough free space on the film's disk; nothing was changed");
    // The journal names this digest, so that a recovery writes only the copy verified here. A
    // candidate made by a region edit was verified to hold the staged bytes up to the region, so
    // the staging digest's state there is taken up instead of hashing those bytes again.
    const auto checking = mapped(0.64, 0.06, "Checking the copy");
    candidateDigest_ = rebuilt_ ? FileOps::hashFile(candidate_, false, control_, checking)
                                : FileOps::hashAfter(candidate_, stagedDigests_, plan_->offset, control_, checking);
    // The restore point learns first which items the file may hold when the write ends, so a later
    // job still knows it for this file's whatever the write's ending.
    try {
        RestorePoints::noteWrite(file_, {current_, target_}, rebuilt_ ? std::optional(candidate_) : std::nullopt);
    } catch (const MFError& e) {
        end(Status::failed, "the restore point couldn't be updated (" + e.description() + "); nothing was written");
    }
    control_.checkpoint();
    {
        // Refused now, a write fails before any byte of the file changes: nothing to finish later.
        std::error_code refused;
        const Fd probe = openRegular(file_, O_WRONLY, refused);
        if (!probe.valid()) {
            if (refused.category() == std::generic_category() && isReadOnlyError(refused.value()))
                end(Status::failed, readOnlyFile);
            FileOps::throwSystem("cannot open the file for writing", refused);
        }
    }
    filmWriter_.emplace(file_, film_.get(), start_, hooks_.flush);
    // The candidate goes in over the staged bytes from the film's start.
    filmWriter_->ownCopies({staged_, candidate_}, {1, 0});
    // The film held the staged bytes when it was read, which the writer finds before each block.
    filmWriter_->expect(stagedDigests_.prints);
    filmWriter_->afterEachBlock([this] { step("block-in"); });
    filmWriter_->beforeFilmRead(hooks_.beforeFilmRead);
    CriticalSection critical(control_);
    step("critical");
    if (rebuilt_) {
        wholeWrite();
    } else {
        regionWrite();
    }
    if (const auto now = FileStamp::of(file_); now && !start_.sameFile(*now))
        end(Status::failed, "the file's identity changed during the write; check it");
    try {
        after_ = measureInterleave(file_);
    } catch (const std::exception&) {
        // keeps the candidate's measure
    }
    outcome_.after = after_;
    bool limitApplies = !request_.dropTracks.empty() || request_.fixLayout;
    bool acceptable =
        (!limitApplies || after_ <= TagWriter::layoutLimit) && (rebuilt_ || after_ <= before_ + TagWriter::layoutSlack);
    if (!acceptable) putBackWhole(after_);
    try {
        RestorePoints::noteWrite(file_, {target_});
    } catch (const MFError&) {
        // The point already counts these items among those the file may hold.
    }
    report(1.0, "Done");
    outcome_.output = file_;
    std::string message = !std::holds_alternative<WriteRequest::RestoreOriginal>(request_.mode) ? "Details written"
                          : laterPoint_ ? restoredFromLaterPoint(*laterPoint_)
                                        : "Original details restored";
    if (rebuilt_)
        message += "; sound layout fixed (" + Text::fixed(before_, 2) + " s to " + Text::fixed(after_, 2) + " s)";
    step("done");
    end(Status::done, message);
}

WriteOutcome Job::run() {
    extension_ = Text::lower(file_.extension().string().substr(file_.has_extension() ? 1 : 0));
    if (extension_ != "mp4" && extension_ != "m4v") {
        outcome_.status = Status::skipped;
        outcome_.message =
            Text::upper(extension_) +
            " files can't be tagged in place; added to the queue from Review, they are converted to a new .m4v";
        return outcome_;
    }
    workFolder_ = Paths::workDir() / Uuid::make();
    try {
        // There is one journal file; a new job would replace a pending one and its clean-up would
        // then remove the only good copy.
        if (auto pending = journalLeft()) end(Status::stopped, pendingSentence(*pending));
        checks();
        stage();
        prepare();
        if (fixNeeded_) {
            rebuild();
        } else {
            buildInPlace();
        }
        judgeResult();
        if (request_.copyTo) saveCopy();
        if (!request_.dropTracks.empty()) deliverNewFile();
        writeInPlace();
    } catch (const Ending& ending) {
        outcome_.status = ending.status;
        outcome_.message = ending.message;
    } catch (const CancelError&) {
        outcome_.status = Status::cancelled;
        outcome_.message = "cancelled; the file was left untouched";
    } catch (const IlstEditor::NoRoom& noRoom) {
        outcome_.status = Status::failed;
        outcome_.message = "There's no room for the new details in this file (" + noRoom.description() + ")";
    } catch (const MFError& e) {
        outcome_.status = Status::failed;
        outcome_.message = e.description();
    } catch (const fs::filesystem_error& e) {
        outcome_.status = Status::failed;
        outcome_.message = Paths::failureText(e);
    } catch (const std::exception& e) {
        outcome_.status = Status::failed;
        outcome_.message = e.what();
    }
    WorkArea::release(workFolder_, std::move(workLock_), keepWorkFolder_);
    if (outcome_.status != Status::done) {
        outcome_.output.reset();
        // The changes were only planned: a job that did not end done made none of them.
        outcome_.changes.clear();
    }
    return outcome_;
}

}  // namespace corvel::WriteFlow

namespace corvel {
namespace fs = std::filesystem;

std::optional<fs::path> TagWriter::remuxTool() const {
    if (hooks_.remuxTool) return hooks_.remuxTool();
    static std::once_flag once;
    static std::optional<fs::path> tool;
    std::call_once(once, [] { tool = MP4BoxLocator::find(); });
    return tool;
}

std::string TagWriter::layoutFailure(double longest, double limit) {
    std::string slices;
    for (size_t i = 0; i < interleaveSteps.size(); ++i) {
        if (i > 0) slices += i + 1 == interleaveSteps.size() ? " and " : ", ";
        slices += fmt::format("{}", interleaveSteps[i] / 1000.0);
    }
    return "Corvel " + std::string(layoutFailureWords) + ": even with the sound stored in " + slices +
           " s slices the longest stretch with sound stored together is still " + Text::fixed(longest, 2) +
           " s (the limit is " + Text::fixed(limit, 1) + " s).";
}

WriteOutcome TagWriter::write(const WriteRequest& request, RunControl& control, const Progress& progress) const {
    try {
        return WriteFlow::Job(*this, request, control, progress).run();
    } catch (const std::exception& e) {
        // Job::run turns every error into an outcome; this only guards against the unforeseen.
        WriteOutcome outcome;
        outcome.message = e.what();
        return outcome;
    }
}

}  // namespace corvel
