// The tracks of a Matroska conversion before the new file is built: sound copied from the source or
// made in the work folder, subtitles written there as SRT, what the verification must then find, and
// how ffmpeg will number the source's streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_verify.h"
#include "convert/mkv_file.h"
#include "convert/subtitle_text.h"
#include "tagging/convert_request.h"

namespace corvel {

class RunControl;

// One sound track of the new file. A copy names its source track; a made track names its file.
struct SoundInput {
    bool isDefault = false;
    std::optional<int64_t> sourceTrack;  // Matroska number of a copied track
    std::filesystem::path file;          // the made AC3 or AAC file; empty for a copy
    std::string language;                // as the new file stores it
    std::string name;                    // cleaned
    int64_t startNs = 0;                 // a made track: where its sound begins on the new file's timeline
    bool operator==(const SoundInput&) const = default;
};

// One SRT file of the work folder that becomes a subtitle track.
struct SubtitleInput {
    bool forced = false;
    std::filesystem::path file;
    std::string language;
    std::string name;
    int64_t cueCount = 0;
    bool operator==(const SubtitleInput&) const = default;
};

// What the track steps hand to the build and the verification, in the order made.
struct ConversionTracks {
    std::vector<SoundInput> sound;
    std::vector<SubtitleInput> subtitles;
    std::vector<ConvertVerify::Expected> expected;
    std::vector<std::string> notes;
    int64_t zeroNs = 0;  // the source time that becomes 0 in the new file (SoundStart::timelineZeroNs)
};

namespace Converter {

// A fraction of the whole job and its step text, called on the job's thread.
using JobProgress = std::function<void(double fraction, const std::string& step)>;

// The cues of a picture subtitle track read as text; throws MFError when it can't be read, and
// CancelError.
using PictureCues = std::function<std::vector<Cue>(const MKVFile& mkv, const MKVTrack& track,
                                                   std::string_view language, bool forcedOnly, RunControl& control)>;

// A display name as it may be written into a track: ":" becomes " -", double quotes go.
std::string cleanName(std::string_view name);

// Removes a work file no later step needs; one that can't be removed goes with the work folder.
void removeQuietly(const std::filesystem::path& file);

// The language as the new file stores it: three ASCII letters lower-cased, anything else "und"
// (a longer tag would be stored as a code no reader understands).
std::string storedLanguage(std::string_view language);

// What the verification expects of a language: three ASCII letters as given, else "und".
std::string expectedLanguage(std::string_view language);

// The stream index ffmpeg gives each track, in track order: its Matroska reader lists only entries of
// type 1, 2, 17 or 33 with a codec ID whose first letter fits the type ("V", "A", "S" or "D").
std::vector<std::optional<int64_t>> streamIndexes(const MKVFile& mkv);
std::optional<int64_t> streamIndex(const MKVFile& mkv, int64_t trackNumber);

// A note for every picture track of `mkv` other than the plan's, which a new .m4v leaves out: it
// keeps one picture track.
std::vector<std::string> leftOutPictures(const MKVFile& mkv, const ConvertPlanSnapshot& plan);

// The sound entries of the plan, in order: copies named, converted tracks extracted from `mkv`
// through `work` and made into AC3 and/or AAC. Appends inputs, expectations and notes to `tracks`.
void prepareSound(const MKVFile& mkv, const ConvertPlanSnapshot& plan, const std::filesystem::path& work,
                  RunControl& control, const JobProgress& progress, ConversionTracks& tracks);

// Sidecar files larger than this are left out unread.
inline constexpr uint64_t maxSidecarBytes = 64ull << 20;

// The subtitle entries of the plan, in order, each written to "s" M ".srt" in `work` when it gave
// any lines, as it is laid out, at most `maxTrackBytes` of it; an entry that gave none is left out
// with a note.
void prepareSubtitles(const MKVFile& mkv, const ConvertPlanSnapshot& plan, const std::filesystem::path& work,
                      RunControl& control, const JobProgress& progress, const PictureCues& pictureCues,
                      ConversionTracks& tracks, uint64_t maxTrackBytes = SubtitleText::maxTrackBytes);

// Asks ffprobe (`ffprobe`) what streams the link `file` to the source holds and makes sure that the
// stream at the computed index of the plan's picture is video and those of its sound tracks are
// audio. A contradiction fails (MFError naming the Matroska number and the listed type), and so
// does a probe that fails (MFError "ffprobe failed (exit N): <its last line>"); a listing that
// does not read passes. An ffprobe that can't start throws the system's error; `control`'s cancel
// ends the probe with CancelError.
void checkTrackIDs(const std::filesystem::path& ffprobe, const std::filesystem::path& file, const MKVFile& mkv,
                   const ConvertPlanSnapshot& plan, RunControl& control);

}  // namespace Converter
}  // namespace corvel
