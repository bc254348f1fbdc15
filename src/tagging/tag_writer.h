// The in-place writer: runs one details, restore or copy job on an MP4/M4V file under the safety
// order (staged copy, restore point, verified candidate, critical section, byte comparison), or
// rebuilds the file through corvel-remux. An instance holds only its seams, never anything of a job.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_ops.h"
#include "foundation/mp4_box.h"
#include "tagging/ilst_editor.h"
#include "tagging/write_request.h"

namespace corvel {

class RunControl;

class TagWriter {
public:
    // Seams for tests: the free space of a folder, the open-file check, a call at each named step
    // of the write (a crash test stops the process there), the remux tool, the flush that makes
    // each file the job writes in place or stages durable (fsync when empty), and a call right before
    // each read of the film's bytes while its writer looks at them (a test fails a read there). Each
    // writer holds its own, so jobs running side by side never see each other's.
    struct TestHooks {
        std::function<int64_t(const std::filesystem::path&)> freeSpace;
        std::function<std::vector<std::string>(const std::filesystem::path&)> openForWriting;
        std::function<void(std::string_view)> step;
        std::function<std::optional<std::filesystem::path>()> remuxTool;
        FileOps::Flush flush;
        std::function<void()> beforeFilmRead;
    };

    TagWriter() = default;
    explicit TagWriter(TestHooks hooks) : hooks_(std::move(hooks)) {}

    // The overall fraction done (0 to 1) and the step's text; called on the job's thread.
    using Progress = std::function<void(double, const std::string&)>;

    // Runs one details or restore job, or saves a tagged copy. Never throws: every ending,
    // cancellation included, is an outcome.
    WriteOutcome write(const WriteRequest& request, RunControl& control, const Progress& progress) const;

    // Finishes a write over a user's file that the journal says was cut short, from the complete
    // copy it names, and answers the sentence to show; none when there was nothing to do. Called
    // once at launch before the work-folder clean-up. Never throws. The film's bytes are made
    // durable through `flush` (fsync when empty), as a job's are through its hooks.
    // `afterEachBlock` is called right after each block of the finish goes in, as another program
    // acting then would; `beforeCopyRead` right before each read of one of Corvel's copies while the
    // film is judged and written, and `beforeFilmRead` right before each read of the film's own
    // bytes while its writer looks at them, where a test fails a read.
    static std::optional<std::string> recoverInterruptedWrite(const FileOps::Progress& writing = {},
                                                              const FileOps::Flush& flush = {},
                                                              const std::function<void()>& afterEachBlock = {},
                                                              const std::function<void()>& beforeCopyRead = {},
                                                              const std::function<void()>& beforeFilmRead = {});
    // Whether the next launch writes the copy the pending journal names over its film: the copy is
    // there whole, and the film is the one that write was cut short in, as such a write leaves it.
    // `judgeBytes` false leaves out the read of the film's bytes, for a job whose writer judged them
    // after its last step.
    static bool launchFinishesPending(bool judgeBytes = true);

    // A launch recovery is under way from the making of a mark until its last copy goes, and
    // during every recoverInterruptedWrite: the launch takes one before the recovery waits for its
    // worker, so that no job takes the journal it finds meanwhile for one left to the next launch.
    using RecoveryMark = std::shared_ptr<const void>;
    static RecoveryMark markRecovery();
    static bool recoveryUnderWay();
    // Returns once no recovery is under way; throws CancelError once `control` is cancelled.
    static void waitForRecovery(RunControl& control);

    // The remux tool that rebuilds files, located once (or this writer's seam).
    std::optional<std::filesystem::path> remuxTool() const;
    const TestHooks& hooks() const { return hooks_; }

    // The sound-layout limit in seconds, and how much worse an in-place edit may make the measure.
    static constexpr double layoutLimit = 1.0;
    static constexpr double layoutSlack = 0.05;

    // Sound-slice lengths in milliseconds that rebuilds try in turn; the converter reads them too.
    static inline const std::vector<int> interleaveSteps = {500, 250, 100};

    // The sentence for a file whose sound layout stays over `limit` seconds in every slice length:
    // "Corvel could not make this file Apple TV-safe: even with the sound stored in 0.5, 0.25 and
    // 0.1 s slices the longest stretch with sound stored together is still 1.23 s (the limit is
    // 1.0 s)." Callers add what the user should know next.
    static std::string layoutFailure(double longest, double limit);
    // The words every such sentence holds, for readers that recognise it.
    static constexpr std::string_view layoutFailureWords = "could not make this file Apple TV-safe";
    // How the ending of a restore begins when its restore point was saved after older ones for the
    // file's path were set aside, followed by when it was saved and where the older ones are: it put
    // back what the file held then, which need not be its original details.
    static constexpr std::string_view laterPointWords = "Details restored from the restore point saved ";

    // Why a write into a user's file stops rather than set its length: bytes past the longest this
    // write could make are another program's.
    static constexpr const char* addedWords = "another program added to this file while Corvel was writing to it";

    // Rebuilds `input` into `output` through the remux tool `tool`: sound laid out in slices of
    // `inter` ms, `pad` bytes reserved in the index box, the tracks `remove` left out. Throws
    // std::system_error when the tool cannot start, CancelError (even inside a critical section),
    // MFError "<tool> failed (exit N): <its output, trimmed>" for a failing exit.
    void runRemux(const std::filesystem::path& tool, const std::filesystem::path& input,
                  const std::filesystem::path& output, const std::filesystem::path& tmp, int64_t pad, int inter,
                  const std::vector<int>& remove, RunControl& control,
                  const std::function<void(double)>& progress) const;

    // How long lsof may take before the /proc scan answers instead: a hung network mount must not
    // hold a job.
    static constexpr std::chrono::milliseconds lsofLimit{3000};

    // The names of other processes holding `file` open for writing, once per descriptor, in the
    // order found; empty when there are none or the question cannot be asked. Throws only
    // CancelError, once `control` is cancelled.
    static std::vector<std::string> openForWriting(const std::filesystem::path& file, RunControl& control,
                                                   std::chrono::milliseconds lsofLimit = TagWriter::lsofLimit);

    // Whether the `count` bytes from `from` are the same in both files; a range running past the
    // end of either file is not. Checks `control` once per 16 MiB block.
    static bool sameRange(const std::filesystem::path& a, const std::filesystem::path& b, uint64_t from, uint64_t count,
                          RunControl& control);
    // Up to `count` bytes of `file` from `offset`; shorter at the end of the file.
    static Bytes readRange(const std::filesystem::path& file, uint64_t offset, uint64_t count);
    // The differences between `candidate` (the original with `plan` applied) and `original`
    // outside the metadata list, and between the candidate's list and `target`; one lower-case line
    // each, empty when the edit is exactly as planned.
    static std::vector<std::string> verifyRegionEdit(const std::filesystem::path& original,
                                                     const std::filesystem::path& candidate,
                                                     const IlstEditor::Plan& plan,
                                                     const std::vector<IlstEditor::Atom>& target, RunControl& control);

private:
    TestHooks hooks_;
};

}  // namespace corvel
