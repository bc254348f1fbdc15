// Building the new .m4v of a Matroska conversion with ffmpeg: one run per sound-slice length, each
// checked for the box layout ffmpeg was asked for, then the track flags it writes its own way set
// right in place, the details written into the room after the index box, and the layout measured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/conversion_tracks.h"
#include "tagging/ilst_editor.h"

namespace corvel::Converter {

// What every attempt of one build shares.
struct BuildSetup {
    std::filesystem::path work;  // holds "source.mkv" (the link) and receives "built.mp4"
    const MKVFile* mkv = nullptr;
    const ConvertPlanSnapshot* plan = nullptr;
    const ConversionTracks* tracks = nullptr;
};

// Index of the one sound input that is enabled: the first carrying the default flag, else the first.
// None without sound.
std::optional<size_t> enabledSound(const std::vector<SoundInput>& sound);
// Index of the enabled subtitle: the first forced one, else none.
std::optional<size_t> enabledSubtitle(const std::vector<SubtitleInput>& subtitles);

// Room asked for after the index box: the details' block plus 4096, plus 65,536 and 16 bytes per
// expected sample and 20 per expected chunk, at most 2,147,483,647.
uint64_t moovSize(const BuildSetup& setup, uint64_t ilstBytes, int64_t sliceMs);

// The file in the work folder that lists the chapters the new file carries, for ffmpeg.
inline constexpr const char* chapterListName = "chapters.txt";

// The chapters as ffmpeg's metadata file lists them, each to the next one's start, the last to the
// film's end.
std::string chapterList(const std::vector<MKVChapter>& chapters, std::optional<double> durationSeconds);

// ffmpeg's arguments for one attempt: the source's chapters come from `chapterListName`, written by
// `build`.
std::vector<std::string> buildArguments(const BuildSetup& setup, int64_t sliceMs, uint64_t moovSize);

// What the top-level boxes of a run's result say.
struct BuiltLayout {
    bool good = false;               // "ftyp", "moov", only "free"/"skip", then "mdat" to the end
    std::optional<uint64_t> moovAt;  // offset of the index box right after "ftyp"
    uint64_t moovBytes = 0;          // its size, header included
};
BuiltLayout builtLayout(const std::filesystem::path& file);

// Sets the enabled flags and alternate groups of the media tracks (picture on and group 0; sound in
// group 1 with only `enabledSound` on; subtitles in group 2 with only `enabledSubtitle` on), the forced
// flag of each forced subtitle and the edit lists of made sound tracks that start late
// (SoundStart::skipPriming), in place, without changing a box's size. The chapter track is left alone.
void fixTracks(const std::filesystem::path& file, const BuiltLayout& layout, const ConversionTracks& tracks);

// Builds "built.mp4" in `setup.work` (with the chapters of `setup.mkv` in `chapterListName`), retrying with finer
// slices while the sound layout is over 1.0 s, writes `atoms` and checks them read back. Appends its note to `notes`.
// Throws MFError, CancelError and the system's errors.
void build(const std::filesystem::path& ffmpeg, const BuildSetup& setup, const std::vector<IlstEditor::Atom>& atoms,
           RunControl& control, const JobProgress& progress, std::vector<std::string>& notes);

}  // namespace corvel::Converter
