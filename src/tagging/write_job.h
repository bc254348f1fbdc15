// The state and steps of one write job, shared by the write flow (tag_writer_write.cpp) and its
// in-place write family (tag_writer_in_place.cpp). Private to the tagging folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/block_digests.h"
#include "foundation/converter_delivery.h"
#include "foundation/fd.h"
#include "foundation/file_identity.h"
#include "foundation/file_ops.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "foundation/uuid.h"
#include "tagging/film_writer.h"
#include "tagging/ilst_editor.h"
#include "tagging/restore_points.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"
#include "tagging/write_request.h"

namespace corvel::WriteFlow {
namespace fs = std::filesystem;

using Status = WriteOutcome::Status;

// Ends the job with a status and a sentence; caught once, at the end of the flow.
struct Ending {
    Status status;
    std::string message;
};

[[noreturn]] inline void end(Status status, std::string message) { throw Ending{status, std::move(message)}; }

inline std::string oneDecimal(double value) { return Text::fixed(value, 1); }

// The text of an error as a sentence may carry it.
inline std::string describe(const std::exception& e) {
    if (const auto* error = dynamic_cast<const MFError*>(&e)) return error->description();
    return e.what();
}

// Where a write's two copies are, the one its journal writes named first: the file as it was before
// while it is being put back, else the verified copy; `at` says how they are there ("at", "kept at").
inline std::string copiesAt(bool puttingBack, const std::string& first, const std::optional<std::string>& second,
                            std::string_view at) {
    std::string said(puttingBack ? "The file as it was before is " : "The verified copy is ");
    said.append(at).append(" ").append(first);
    if (second)
        said.append(puttingBack ? ", and the verified copy at " : ", and the file as it was before at ")
            .append(*second);
    return said;
}

// Why a write into the film stops before its first byte, said as the cause alone; the ending adds
// what became of the file.
inline constexpr const char* addedTo = TagWriter::addedWords;
inline constexpr const char* regionChanged = "the part of the file to be replaced changed";
inline constexpr const char* processedChanged = "the file changed while it was being processed";

// Everything one job keeps from step to step.
class Job {
public:
    Job(const TagWriter& writer, const WriteRequest& request, RunControl& control, const TagWriter::Progress& progress)
        : writer_(writer),
          hooks_(writer.hooks()),
          request_(request),
          control_(control),
          progress_(progress),
          file_(request.file) {}

    WriteOutcome run();

private:
    void step(std::string_view name) const {
        if (hooks_.step) hooks_.step(name);
    }
    void report(double fraction, const std::string& text) const {
        if (progress_) progress_(fraction, text);
    }
    FileOps::Progress mapped(double start, double span, std::string text) const {
        return [this, start, span, text](double share) { report(start + span * share, text); };
    }
    int64_t freeSpace(const fs::path& folder) const {
        if (hooks_.freeSpace) return hooks_.freeSpace(folder);
        return FileOps::freeSpace(folder, true);
    }
    std::vector<std::string> writers() const {
        if (hooks_.openForWriting) return hooks_.openForWriting(file_);
        return TagWriter::openForWriting(file_, control_);
    }
    std::optional<std::string> spaceProblem(bool rebuild) const;
    std::optional<WriteJournal> journalLeft();
    std::string pendingSentence(const WriteJournal& pending) const;
    void requireUnchanged(const std::string& changed, bool sizeHeld = true) const;
    [[noreturn]] void refuse(const FilmWriter::Interference& interference) const;

    void checks();
    void stage();
    std::string proveStaged();
    // A name of its own, so the candidate can never be taken for the staged copy.
    fs::path newCandidate() const { return workFolder_ / ("candidate-" + Uuid::make() + "." + extension_); }
    void prepareDrop();
    void prepare();
    void buildInPlace();
    void rebuild();
    void judgeResult();
    void saveCopy();
    void deliverNewFile();
    void writeInPlace();
    // The in-place write family (tag_writer_in_place.cpp): every write into the film goes through
    // `film_writer_`.
    void regionWrite();
    void wholeWrite();
    std::string coverOwnTail();
    bool putStagedBack(std::optional<FilmWriter::Act>& act, std::string& between);
    [[noreturn]] void keepForGood(const std::string& cause);
    [[noreturn]] void filmGoneOrStop(const std::string& reason);
    std::optional<FilmWriter::Act> judgedAfter(const std::string& failure);
    void putBack(const std::function<void()>& write);
    [[noreturn]] void unreadable(const std::string& failure, const std::string& look);
    std::string copiesKept() const;
    bool holds(const fs::path& copy) const;
    void journal(const fs::path& copy, const std::string& digest, std::optional<std::string> kind);
    void putBackWhole(double measured);

    const TagWriter& writer_;
    const TagWriter::TestHooks& hooks_;
    const WriteRequest& request_;
    RunControl& control_;
    const TagWriter::Progress& progress_;
    const fs::path file_;
    // The film, held open from the job's first look at it to its end, so that no other file can be
    // given its inode number while the job compares the file at its path with `start_`.
    Fd film_;
    FileStamp start_;
    // The one writer of the film, from the critical section on.
    std::optional<FilmWriter> filmWriter_;

    WriteOutcome outcome_;
    std::string extension_;
    fs::path workFolder_;
    Fd workLock_;
    bool keepWorkFolder_ = false;
    bool reflinks_ = false;
    Converter::SrcStat sourceIdentity_;
    uint64_t startingSize_ = 0;
    double before_ = 0;
    std::optional<std::chrono::system_clock::time_point> startingDate_;
    bool fixNeeded_ = false;
    fs::path staged_;
    std::string digest_;
    FileOps::BlockDigests stagedDigests_;
    std::vector<IlstEditor::Atom> current_;
    std::vector<IlstEditor::Atom> target_;
    // A restore's point saved after older ones for the path were set aside.
    std::optional<RestorePoints::LaterPoint> laterPoint_;
    Bytes newBlock_;
    fs::path candidate_;
    bool candidateCopied_ = false;  // the candidate holds the staged copy's bytes
    std::string candidateDigest_;
    std::optional<IlstEditor::Plan> plan_;
    double after_ = 0;
    bool rebuilt_ = false;

    // Only when tracks are left out: the staged copy's track positions that stay (also the tracks
    // of the rebuilt file, in order), the labels of those left out, and the sound tracks whose
    // enabled flag the job turns on, by ID and by position in the rebuilt file.
    std::vector<int64_t> keepList_;
    std::vector<std::string> leftOutLabels_;
    std::set<int64_t> enabledIds_;
    std::vector<int64_t> enableList_;
};

}  // namespace corvel::WriteFlow
