// The conversion jobs the write queue runs: a Matroska file made into a new .m4v, and a .mov
// remuxed into one. Each job works in a private work folder of its own, never writes the source,
// and answers every ending, cancellation and refusal included, as an outcome. Nothing is kept
// between jobs but the test seams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "convert/conversion_tracks.h"
#include "foundation/converter_delivery.h"
#include "foundation/fd.h"
#include "tagging/convert_request.h"
#include "tagging/write_request.h"

namespace corvel {

class RunControl;

namespace Converter {

// Seams for tests: the free space of a folder's volume, a call at each named step of a job (a
// crash test stops the process there), and the reader of picture subtitles (empty: the text
// recognition). Set by a test before a job and reset after it.
struct TestHooks {
    std::function<int64_t(const std::filesystem::path&, bool important)> freeSpace;
    std::function<void(std::string_view)> step;
    PictureCues pictureCues;
};
extern TestHooks testHooks;

// The sound allowance of the work space when the plan gives no duration: two hours of 8 channels of
// 16-bit sound at 48 kHz.
inline constexpr int64_t soundAllowanceWithoutDuration = 5'529'600'000;

// Bytes the work folder's volume must have free for a source of `sourceSize` bytes and a plan of
// `duration` seconds: 1.15 × the size plus the decoded sound, each truncated, saturating at the
// largest signed 64-bit value. A duration that is not finite or is below 0 counts as absent.
int64_t workSpaceNeed(uint64_t sourceSize, std::optional<double> duration);
// `factor` × `sourceSize` truncated, saturating as above.
int64_t scaledSize(uint64_t sourceSize, double factor);

// Fills a successful conversion's outcome: status done, `saved` as the output, "converted to " and
// its name as the first change and every note after it, and the message "New file " and the name,
// followed by " · " and the notes joined by "; " when there are any.
void describeSaved(WriteOutcome& outcome, const std::filesystem::path& saved, const std::vector<std::string>& notes);

// Converts the Matroska file `request.source` into a new .m4v in `request.outputDir`. Blocks until
// the job has ended; never throws.
WriteOutcome run(const ConvertRequest& request, RunControl& control, const JobProgress& progress);

// Remuxes the .mov `request.source` into a new .m4v in `request.outputDir`: every track copied as it
// is, the sound in 500 ms slices, the details written in place, the track headers put back, every
// sample checked against the .mov. Blocks until the job has ended; never throws.
WriteOutcome runMOV(const ConvertRequest& request, RunControl& control, const JobProgress& progress);

// Every job's last step: removes `folder` (kept when CORVEL_KEEP_WORK is in the environment, even
// empty), gives up `lock` and takes the folder off this process's claims. Also for a folder that
// was never made.
void releaseWorkFolder(const std::filesystem::path& folder, Fd lock);

}  // namespace Converter
}  // namespace corvel
