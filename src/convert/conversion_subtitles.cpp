#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "convert/conversion_tracks.h"
#include "foundation/atomic_file.h"
#include "foundation/byte_format.h"
#include "foundation/fd.h"
#include "foundation/run_control.h"

namespace corvel::Converter {

namespace {

// SRT goes to its file in pieces of about this size.
constexpr size_t srtPieceBytes = 1 << 20;

std::vector<Cue> sidecarCues(const std::filesystem::path& file) {
    std::error_code error;
    const Fd fd = openRegular(file, O_RDONLY, error);
    if (!fd.valid()) return {};
    std::vector<uint8_t> bytes;
    try {
        const uint64_t size = lengthOf(fd.get());
        if (size > maxSidecarBytes) return {};
        bytes = readBytesAt(fd.get(), 0, size);
        if (bytes.size() != size) return {};
    } catch (const std::system_error&) {
        return {};
    }
    return SubtitleText::parseSRT(
        SubtitleText::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// Where the picture and sound of the new file end, in milliseconds of the source's timeline: a text
// track that ran on after them would make the film longer. The plan's length counts every picture and
// sound track, kept or not, so it stands only for a source whose kept tracks' blocks say nothing.
std::optional<int64_t> filmEndMs(const MKVFile& mkv, const ConvertPlanSnapshot& plan) {
    std::set<int64_t> tracks{plan.video};
    for (const ConvertPlanSnapshot::Audio& a : plan.audio) tracks.insert(a.track);
    if (const auto endNs = ConvertVerify::mkvEndNs(mkv, tracks)) return *endNs / 1'000'000;
    if (plan.duration && std::isfinite(*plan.duration) && *plan.duration > 0 && *plan.duration < 9e12)
        return std::llround(*plan.duration * 1000);
    return std::nullopt;
}

}  // namespace

void prepareSubtitles(const MKVFile& mkv, const ConvertPlanSnapshot& plan, const std::filesystem::path& work,
                      RunControl& control, const JobProgress& progress, const PictureCues& pictureCues,
                      ConversionTracks& tracks, uint64_t maxTrackBytes) {
    progress(0.36, "Preparing subtitles");
    // Found when the first lines are: it takes a walk over the source's blocks.
    std::optional<std::optional<int64_t>> filmEnd;
    for (const ConvertPlanSnapshot::Sub& e : plan.subs) {
        control.checkpoint();
        std::vector<Cue> cues;
        if (e.kind == 0) {
            if (const MKVTrack* track = e.track ? mkv.track(*e.track) : nullptr) cues = SubtitleText::cues(mkv, *track);
        } else if (e.kind == 1) {
            if (const MKVTrack* track = e.track ? mkv.track(*e.track) : nullptr) {
                try {
                    cues = pictureCues(mkv, *track, e.language, e.splitForced, control);
                } catch (const MFError& error) {
                    tracks.notes.push_back(e.name + ": " + error.description());
                    continue;
                }
            }
        } else if (e.kind == 2 && e.sidecar) {
            cues = sidecarCues(*e.sidecar);
        }
        if (!filmEnd && !cues.empty()) filmEnd = filmEndMs(mkv, plan);
        // The samples go to the file as they are laid out: overlapping cues can make far more text
        // than they hold themselves. The new file must show every sample that has text to show.
        const auto file = work / fmt::format("s{}.srt", tracks.subtitles.size() + 1);
        SubtitleText::ShownCues shown;
        int64_t lines = 0;
        AtomicFile::write(file, [&](const AtomicFile::Sink& sink) {
            std::string srt;
            size_t number = 0;
            shown = SubtitleText::shownOn(
                cues, filmEnd.value_or(std::nullopt), control,
                [&](const Cue& sample) {
                    SubtitleText::appendSRT(srt, ++number, sample);
                    if (SubtitleText::showsText(sample.text)) ++lines;
                    if (srt.size() < srtPieceBytes) return;
                    sink(srt);
                    srt.clear();
                },
                maxTrackBytes);
            sink(srt);
        });
        if (shown.samples == 0) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            tracks.notes.push_back(e.name + (shown.afterEnd > 0
                                                 ? ": every subtitle line comes after the end of the film; left out"
                                                 : ": no subtitle lines could be read; left out"));
            continue;
        }
        const auto note = [&](size_t count, std::string_view what) {
            if (count > 0)
                tracks.notes.push_back(
                    fmt::format("{}: {} subtitle line{} {}", e.name, count, count == 1 ? "" : "s", what));
        };
        note(shown.afterEnd, "after the end of the film left out");
        note(shown.cut, "longer than 64 KB cut short");
        note(shown.outOfView, "left out of view where too many were on at once");
        const int64_t bound = std::max<int64_t>(shown.boundMs, 0) / 1000;
        note(shown.pastBound,
             fmt::format("left out from {}:{:02}:{:02} on, where the track would hold more than {} of text",
                         bound / 3600, bound / 60 % 60, bound % 60, formatBytes(maxTrackBytes)));
        tracks.subtitles.push_back(
            {e.forced, file, storedLanguage(e.language), cleanName(e.name), static_cast<int64_t>(shown.samples)});
        tracks.expected.push_back({ConvertVerify::Expected::Sub{e.forced, lines}, expectedLanguage(e.language)});
    }
}

}  // namespace corvel::Converter
