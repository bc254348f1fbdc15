/*
 * Turns a Matroska or .mov source into a new MP4 file, built and checked in a work folder before
 * anything is saved to the output folder. Each run makes one `Job`, whose `carryOut` calls
 * `convertMatroska` or `remuxMOV` and answers a finished job, an early ending and a thrown error
 * alike with one `WriteOutcome`. Both paths judge the source before the work folder exists, then
 * test free space, build `built.mp4`, verify it and deliver it last. The Matroska path also reads
 * the source's frames on a second thread while sound, subtitles and the file are made.
 */
#include "convert/converter.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <system_error>

#include "convert/conversion_build.h"
#include "convert/convert_verify.h"
#include "convert/mkv_file.h"
#include "convert/mov_names.h"
#include "convert/pgs_ocr.h"
#include "foundation/byte_format.h"
#include "foundation/file_ops.h"
#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/paths.h"
#include "foundation/process_env.h"
#include "foundation/run_control.h"
#include "foundation/sound_layout.h"
#include "foundation/tool_location.h"
#include "foundation/tool_runner.h"
#include "foundation/uuid.h"
#include "foundation/work_area.h"
#include "tagging/ilst_editor.h"
#include "tagging/track_headers.h"
#include "tagging/verify_rebuild.h"
#include "tagging/write_guard.h"

namespace corvel::Converter {
namespace fs = std::filesystem;

// Shared by every job in the process. A hook left empty falls back to the real behaviour: no step
// calls, the volume's own free space, and `PGSOCR` for picture subtitles.
TestHooks testHooks;

namespace {

using Status = WriteOutcome::Status;

constexpr double layoutLimit = 1.0;
constexpr int64_t largest = std::numeric_limits<int64_t>::max();

// A double of bytes as a whole number, truncated; values past the signed 64-bit range saturate.
int64_t truncated(double bytes) {
    // The bound is 2^63, the first double too large for the signed type, where the cast would be
    // undefined. The comparison is negated so that NaN, which fails every comparison, also answers
    // `largest`.
    if (!(bytes < 9.2233720368547758e18)) return largest;
    return bytes <= 0 ? 0 : static_cast<int64_t>(bytes);
}

// `b` must not be negative, or `largest - b` would itself overflow. Comparing before adding keeps
// the sum from ever wrapping.
int64_t saturatingSum(int64_t a, int64_t b) { return a > largest - b ? largest : a + b; }

// One job's ways out that are not thrown errors: the status and message to answer with.
struct Ending {
    Status status;
    std::string message;
};

// The job's own state while it runs; the release is the last thing on every way out.
struct Job {
    // Held by reference, as is `control`, so both must outlive the job.
    const ConvertRequest& request;
    RunControl& control;
    // Wraps the caller's function so that the job can report progress without asking each time
    // whether one was given.
    JobProgress progress;
    WriteOutcome outcome;
    // Only a name until `createWorkFolder` runs. A job that ends before then still hands this
    // path, with a lock that was never claimed, to `releaseWorkFolder`.
    fs::path work = Paths::workDir() / Uuid::make();
    Fd lock;

    Job(const ConvertRequest& r, RunControl& c, const JobProgress& p) : request(r), control(c) {
        progress = [p](double fraction, const std::string& step) {
            if (p) p(fraction, step);
        };
    }

    void step(std::string_view name) const {
        if (testHooks.step) testHooks.step(name);
    }

    // `important` is true for the work folder and false for the output folder; it is passed on
    // unchanged to the hook or to `FileOps`.
    int64_t freeSpace(const fs::path& folder, bool important) const {
        return testHooks.freeSpace ? testHooks.freeSpace(folder, important) : FileOps::freeSpace(folder, important);
    }

    void createWorkFolder() {
        Paths::createFolder(work);
        // Claimed straight after the folder is made, and held in the job until `carryOut` gives it
        // up with the folder.
        lock = WorkArea::claim(work);
        step("claimed");
    }

    // Creates the output folder and answers an ending when the new file can't be saved there: the
    // folder can't be written, or its volume is short of `need` bytes.
    std::optional<Ending> prepareOutputFolder(int64_t need) const {
        // The folder is created before its free space is asked for, so the question concerns a
        // path that exists. A folder already there is no error.
        std::error_code ec;
        fs::create_directories(request.outputDir, ec);
        // Adding a file to a folder takes both write and search permission, hence the two flags.
        // An error from creating the folder is kept, since `access` is then not called.
        if (!ec && ::access(request.outputDir.c_str(), W_OK | X_OK) != 0) ec.assign(errno, std::generic_category());
        if (ec)
            return Ending{Status::failed, "the output folder " + request.outputDir.string() + " can't be written (" +
                                              ec.message() + "); nothing was converted"};
        if (freeSpace(request.outputDir, false) < need)
            return Ending{Status::stopped, "Not enough free space in the output folder."};
        return std::nullopt;
    }

    fs::path link(const std::string& name) const {
        const fs::path at = work / name;
        // The target is made absolute because a relative one would be resolved from the work
        // folder, not from the current directory. Tools given the link see a fixed file name
        // whatever the source is called.
        fs::create_symlink(fs::absolute(request.source), at);
        step("linked");
        return at;
    }

    // Saves the built file, leaving word of the temporary file first so that a killed job's copy
    // does not stay in the output folder for good.
    // `builtDigest`, when given, is the digest of the built file as the job checked it.
    fs::path deliver(const SrcStat& srcStat, const std::string& builtDigest = {}) {
        step("delivering");
        const fs::path saved = Converter::deliver(
            work / "built.mp4", request.source, srcStat, request.outputDir, control, progress,
            [&](const fs::path& temporary) {
                WorkArea::noteDelivery(work, request.outputDir, temporary.filename().string());
            },
            builtDigest);
        step("delivered");
        return saved;
    }

    // Fields filled in earlier, such as `size` or `after`, travel with the answer. The outcome is
    // moved out, so this must be the job's last use of it.
    WriteOutcome end(Ending ending) {
        outcome.status = ending.status;
        outcome.message = std::move(ending.message);
        return std::move(outcome);
    }

    // Runs `body` and turns whatever it throws into the outcome, then releases the work folder.
    template <class Body>
    WriteOutcome carryOut(Body body) {
        WriteOutcome answer;
        try {
            // By the time a handler or the release below runs, the body's locals are gone. Their
            // destructors wait for the frame walk and the digest thread, so neither still reads
            // the files when the work folder is released.
            answer = body();
        } catch (const CancelError&) {
            answer = end({Status::cancelled, "cancelled; the original was not touched"});
        } catch (const MFError& error) {
            answer = end({Status::failed, error.description()});
        } catch (const fs::filesystem_error& error) {
            // `filesystem_error` derives from `system_error`, so its handler has to come first;
            // otherwise the paths it carries would not reach `Paths::failureText`.
            answer = end({Status::failed, Paths::failureText(error)});
        } catch (const std::system_error& error) {
            answer = end({Status::failed, error.code().message()});
        } catch (const std::exception& error) {
            answer = end({Status::failed, error.what()});
        } catch (...) {
            answer = end({Status::failed, "the job ended on an unexpected error"});
        }
        releaseWorkFolder(work, std::move(lock));
        step("released");
        return answer;
    }
};

// The output folder is judged through a file inside it, as a saved file would lie there.
void guardOutput(const ConvertRequest& request) { WriteGuard::check(request.outputDir / "x"); }

// The source's frames for the check of the built file, taken on a thread of their own while the sound
// and subtitles are made and the file is built. Leaving early stops the walk and waits for it.
class FramesAhead {
public:
    FramesAhead(const MKVFile& mkv, const ConvertPlanSnapshot& plan, RunControl& control) {
        // Only tracks copied frame for frame are listed. Sound made anew has no source frames to
        // be held against.
        std::vector<ConvertVerify::Expected> copied{{ConvertVerify::Expected::Video{plan.video}, std::nullopt}};
        for (const ConvertPlanSnapshot::Audio& a : plan.audio) {
            if (a.copy) copied.push_back({ConvertVerify::Expected::AudioCopy{a.track}, std::nullopt});
        }
        // The thread uses `this`, `mkv` and `control` by reference, so the reader and the control
        // must outlive this object. The track list is moved into the task, which leaves the plan
        // unused once the constructor returns.
        frames_ = std::async(std::launch::async, [this, &mkv, &control, copied = std::move(copied)] {
            return ConvertVerify::sourceFrames(mkv, copied, [this, &control] {
                // Thrown on the walk's thread, it ends up in the future. When the object is being
                // destroyed nobody collects it, as `wait` does not rethrow.
                if (stopped_) throw CancelError();
                control.checkpoint();
            });
        });
    }
    ~FramesAhead() {
        // The flag has to be set before the wait, or leaving early would last until the whole
        // source was read. After `take` the future is no longer valid and there is nothing to wait
        // for.
        stopped_ = true;
        if (frames_.valid()) frames_.wait();
    }
    // Not copyable, because the running thread holds this object's address.
    FramesAhead(const FramesAhead&) = delete;
    FramesAhead& operator=(const FramesAhead&) = delete;

    // Blocks until the walk has ended and rethrows what it threw. May be called once only, since
    // `get` empties the future.
    ConvertVerify::SourceFrames take() { return frames_.get(); }

private:
    std::atomic<bool> stopped_{false};
    std::future<ConvertVerify::SourceFrames> frames_;
};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        // The test is on the text so far, not on the position: "a" and "b" with "; " give "a; b",
        // while empty parts at the front add no separator.
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// Endings up to the work folder's creation leave nothing on disk. From there on `carryOut`
// releases the folder, whichever way this function is left.
WriteOutcome convertMatroska(Job& job) {
    const ConvertRequest& request = job.request;
    const auto ffmpeg = ToolLocation::ffmpeg();
    if (!ffmpeg) return job.end({Status::failed, "the media tool (ffmpeg) is not installed on this computer"});
    const auto ffprobe = ToolLocation::find("ffprobe");
    if (!ffprobe) return job.end({Status::failed, "the media tool (ffprobe) is not installed on this computer"});
    guardOutput(request);
    const auto mkv = MKVFile::open(request.source);
    if (!mkv) return job.end({Status::skipped, "this file isn't a Matroska file Corvel can read yet"});
    if (mkv->endsEarly()) return job.end({Status::skipped, endsEarlySentence});
    if (mkv->isOrdered()) return job.end({Status::skipped, orderedEditionSentence});
    if (!request.plan) return job.end({Status::failed, "no plan for this file"});
    const ConvertPlanSnapshot& plan = *request.plan;
    const SrcStat srcStat = snapshot(request.source);
    job.outcome.size = srcStat.size;

    job.createWorkFolder();
    // Covers the source's size with a margin plus sound written out uncompressed; the output
    // folder below needs room for the finished file alone.
    const int64_t need = workSpaceNeed(srcStat.size, plan.duration);
    if (job.freeSpace(job.work, true) < need) {
        return job.end(
            {Status::stopped, "Not enough free space on the internal disk for the temporary files (need about " +
                                  formatBytes(static_cast<uint64_t>(need)) + ")."});
    }
    if (auto short_ = job.prepareOutputFolder(scaledSize(srcStat.size, 1.1))) return job.end(std::move(*short_));
    job.control.checkpoint();

    const fs::path link = job.link("source.mkv");
    checkTrackIDs(*ffprobe, link, *mkv, plan, job.control);
    job.progress(0.02, "Preparing the tracks");
    // Started only after the track check, so a refusal there costs no walk. It is declared after
    // `mkv` and therefore destroyed, and its thread waited for, before the reader goes.
    FramesAhead framesAhead(*mkv, plan, job.control);
    ConversionTracks tracks;
    // The picture's expectation goes in before `prepareSound` and `prepareSubtitles` are handed
    // the same `tracks`.
    tracks.expected.push_back({ConvertVerify::Expected::Video{plan.video}, std::nullopt});
    tracks.notes = leftOutPictures(*mkv, plan);
    tracks.notes.insert(tracks.notes.end(), plan.leftOut.begin(), plan.leftOut.end());
    prepareSound(*mkv, plan, job.work, job.control, job.progress, tracks);
    job.step("sound");
    // The lambda is wrapped in `PictureCues` by name because both branches of the conditional need
    // a common type.
    const PictureCues pictureCues =
        testHooks.pictureCues
            ? testHooks.pictureCues
            : PictureCues([](const MKVFile& file, const MKVTrack& track, std::string_view language, bool forcedOnly,
                             RunControl& control) { return PGSOCR::cues(file, track, language, forcedOnly, control); });
    prepareSubtitles(*mkv, plan, job.work, job.control, job.progress, pictureCues, tracks);
    job.step("subtitles");
    build(*ffmpeg, BuildSetup{job.work, mkv.get(), &plan, &tracks}, request.atoms, job.control, job.progress,
          tracks.notes);
    job.step("built");

    const fs::path built = job.work / "built.mp4";
    job.progress(0.70, "Verifying");
    // The saved copy is proven against this digest rather than by reading the built file once more;
    // it is taken from the cache while the verification reads the same file.
    auto builtDigest = std::async(std::launch::async, [&] { return FileOps::hashFile(built, false, job.control); });
    // An error from the walk surfaces here, on the job's own thread. `ahead` must stay alive
    // through `run`, which gets only its address.
    const ConvertVerify::SourceFrames ahead = framesAhead.take();
    // The check's own fraction is fitted into the job's bar from 0.70 to 0.86; half way through,
    // it shows 0.78.
    const auto report = ConvertVerify::run(
        *mkv, plan, built, tracks.expected, job.control, [&](double x) { job.progress(0.70 + 0.16 * x, "Verifying"); },
        &ahead);
    if (!report.reasons.empty())
        return job.end({Status::failed, "verification failed: " + joined(report.reasons, "; ")});
    tracks.notes.insert(tracks.notes.end(), report.notes.begin(), report.notes.end());
    // Collected after the report, so findings of the verification are answered ahead of an error
    // in the hashing. `get` rethrows such an error.
    const std::string digest = builtDigest.get();
    job.step("verified");

    const double after = measureInterleave(built);
    // Stored before the test so that a refused job reports its measurement too. A value of exactly
    // 1.0 passes.
    job.outcome.after = after;
    if (after > layoutLimit) {
        return job.end(
            {Status::failed,
             fmt::format("the new file measures {:.2f} s (limit {:.1f} s); nothing was saved", after, layoutLimit)});
    }
    const fs::path saved = job.deliver(srcStat, digest);

    job.progress(1.0, "Done");
    describeSaved(job.outcome, saved, tracks.notes);
    // The explicit move is needed: `outcome` is a member reached through a reference, so a plain
    // return would copy it.
    return std::move(job.outcome);
}

// Picture and sound sample entries a .mov may carry over unchanged.
bool isCarriedPicture(const std::string& codec) {
    // A track without a codec name is let through here; only a named format outside the list is
    // refused.
    return codec.empty() || codec == "avc1" || codec == "avc3" || codec == "hvc1" || codec == "hev1";
}
bool isCarriedSound(const std::string& codec) {
    return codec.empty() || codec == "mp4a" || codec == "ac-3" || codec == "ec-3";
}

// A sound sample entry's format in words, for the sentence that refuses it.
std::string soundFormatName(const std::string& codec) {
    // The sample entries of uncompressed sound, by byte order, width and kind of number.
    static const std::set<std::string> pcm = {"sowt", "twos", "lpcm", "in24", "in32", "fl32", "fl64", "raw ", "NONE"};
    // Sample entry names are always four characters, so "raw " keeps its blank and would not match
    // without it.
    if (pcm.contains(codec)) return "uncompressed PCM";
    if (codec == "alac") return "Apple Lossless";
    if (codec == ".mp3" || codec == "mp3 ") return "MP3";
    // A format not known here is named by its bare code, so the refusal still says what was found.
    return codec;
}

// The first reason, in the order the job checks, why the .mov can't be remuxed as it is.
std::optional<std::string> refusal(const MP4Summary& summary) {
    // A full pass of its own, so an extra track is reported ahead of any format problem. With
    // Apple Lossless sound in the first track and a timecode track third, the answer is about the
    // timecode track.
    for (const Track& track : summary.tracks) {
        const auto& h = track.handler;
        if (h != "vide" && h != "soun" && h != "sbtl" && h != "text")
            return "this .mov has extra tracks (timecode or similar); they can't be carried over yet";
    }
    // Here the first unfit track in file order decides. Subtitle and text tracks are not tested
    // for their format.
    for (const Track& track : summary.tracks) {
        if (track.handler == "vide" && !isCarriedPicture(track.codec))
            return "the picture is " + track.codec +
                   ", not H.264 or HEVC: Apple TV can't play it, and Corvel never re-encodes video";
        if (track.handler == "soun" && !isCarriedSound(track.codec))
            return "the sound is " + soundFormatName(track.codec) + ": only AAC, AC3 and E-AC3 are copied from a .mov";
    }
    return std::nullopt;
}

WriteOutcome remuxMOV(Job& job) {
    const ConvertRequest& request = job.request;
    const auto tool = MP4BoxLocator::find();
    if (!tool) {
        return job.end({Status::failed, std::string("the media tool (") + MP4BoxLocator::toolName +
                                            ") is missing from this copy of Corvel"});
    }
    guardOutput(request);
    const SrcStat srcStat = snapshot(request.source);
    job.outcome.size = srcStat.size;
    // The index box alone is enough for the refusals, so an unfit .mov is turned away before any
    // work folder is made.
    const Bytes moov = loadMoov(request.source);
    const MP4Summary summary = parseSummary(moov, request.source, true);
    if (auto reason = refusal(summary)) return job.end({Status::skipped, std::move(*reason)});
    if (mediaEndsEarly(summary)) return job.end({Status::skipped, endsEarlySentence});

    job.createWorkFolder();
    // No allowance for sound as in the Matroska path, since nothing here is decoded.
    if (job.freeSpace(job.work, true) < scaledSize(srcStat.size, 1.15))
        return job.end({Status::stopped, "Not enough free space on the internal disk for the temporary files."});
    if (auto short_ = job.prepareOutputFolder(scaledSize(srcStat.size, 1.1))) return job.end(std::move(*short_));
    const fs::path link = job.link("source.mov");

    const Bytes ilst = IlstEditor::ilstBox(request.atoms);
    const fs::path built = job.work / "built.mp4";
    std::vector<std::string> arguments{"-tmp", job.work.string()};
    // Tracks are added by their IDs in the order of the summary.
    for (const Track& track : summary.tracks)
        arguments.insert(arguments.end(), {"-add", link.string() + "#" + std::to_string(track.id)});
    // The padding reserves room in the index for the details written afterwards: the finished
    // box's size plus 4096 bytes. It depends on `ilst` being made before the tool runs.
    arguments.insert(arguments.end(),
                     {"-inter", "500", "-moovpad", std::to_string(ilst.size() + 4096), "-new", built.string()});
    job.progress(0.05, "Building the new file");
    ToolRunner::run(*tool, arguments, job.control,
                    [&](double x) { job.progress(0.05 + 0.45 * x, "Building the new file"); });
    job.step("built");
    // Catches a tool that ends without an error yet leaves an empty file.
    if (FileOps::size(built) == 0)
        return job.end({Status::failed, std::string(MP4BoxLocator::toolName) + " produced no output"});

    job.progress(0.52, "Writing details");
    try {
        IlstEditor::apply(IlstEditor::plan(built, ilst), built);
    } catch (const IlstEditor::NoRoom& noRoom) {
        // Rethrown as an `MFError` so that `carryOut` answers with its description.
        throw MFError(noRoom.description());
    }
    TrackHeaders::restore(request.source, built, std::nullopt);
    // Read back after the track headers are restored, so a change to the details by either step is
    // noticed.
    if (IlstEditor::currentIlst(built) != request.atoms)
        return job.end({Status::failed, "the details were not written exactly; nothing was saved"});

    job.progress(0.55, "Verifying");
    const VerifyReport report =
        verifyRebuild(request.source, built, layoutLimit, true, true, std::nullopt, {}, job.control,
                      [&](double x) { job.progress(0.55 + 0.30 * x, "Verifying"); });
    if (!report.ok()) return job.end({Status::failed, "verification failed: " + joined(report.reasons, "; ")});
    job.outcome.before = report.before;
    job.outcome.after = report.after;
    job.step("verified");
    // Checked against the .mov as they were copied; only now put the way MP4 readers take them.
    MovNames::normaliseFile(built);
    // No digest goes along: this path takes none, and the file was changed after its verification
    // by the line above.
    const fs::path saved = job.deliver(srcStat);

    job.progress(1.0, "Done");
    const std::string name = saved.filename().string();
    job.outcome.output = saved;
    job.outcome.changes = {"converted to " + name};
    return job.end({Status::done, "New file " + name + " \xC2\xB7 every sample checked against the .mov"});
}

}  // namespace

// Rounds down: 10 bytes at 1.15 give 11.5, answered as 11. A product beyond the 64-bit range gives
// the largest number, not an error.
int64_t scaledSize(uint64_t sourceSize, double factor) { return truncated(static_cast<double>(sourceSize) * factor); }

int64_t workSpaceNeed(uint64_t sourceSize, std::optional<double> duration) {
    // 48 kHz × 8 channels × 2 bytes a sample.
    constexpr double soundBytesPerSecond = 48000.0 * 8 * 2;
    // A missing, infinite, NaN or negative duration takes the fixed allowance. Zero counts as
    // known and adds nothing for sound.
    const bool known = duration && std::isfinite(*duration) && *duration >= 0;
    const int64_t sound = known ? truncated(*duration * soundBytesPerSecond) : soundAllowanceWithoutDuration;
    return saturatingSum(scaledSize(sourceSize, 1.15), sound);
}

void describeSaved(WriteOutcome& outcome, const fs::path& saved, const std::vector<std::string>& notes) {
    const std::string name = saved.filename().string();
    outcome.status = Status::done;
    outcome.output = saved;
    // Replaces earlier entries, so the conversion comes first and the notes follow in their order.
    // `size` and `after` are left as the job set them.
    outcome.changes = {"converted to " + name};
    outcome.changes.insert(outcome.changes.end(), notes.begin(), notes.end());
    outcome.message = "New file " + name;
    if (!notes.empty()) outcome.message += " \xC2\xB7 " + joined(notes, "; ");
}

void releaseWorkFolder(const fs::path& folder, Fd lock) {
    // The variable counts by being present, whatever its value.
    WorkArea::release(folder, std::move(lock), ProcessEnv::get("CORVEL_KEEP_WORK").has_value());
}

WriteOutcome run(const ConvertRequest& request, RunControl& control, const JobProgress& progress) {
    Job job(request, control, progress);
    // The job lives in this call's frame and the body borrows it, which holds because `carryOut`
    // runs the body before returning.
    return job.carryOut([&] { return convertMatroska(job); });
}

WriteOutcome runMOV(const ConvertRequest& request, RunControl& control, const JobProgress& progress) {
    Job job(request, control, progress);
    return job.carryOut([&] { return remuxMOV(job); });
}

}  // namespace corvel::Converter
