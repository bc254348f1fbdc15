/*
 * Holds a built MP4 against the Matroska source it was made from, gathering faults as reasons and
 * milder findings as notes. run loads the index box, pairs media tracks with expectations by
 * position, finds where the picture starts and sends each pair through checkKind. Copied tracks
 * are compared frame by frame through digests and times; made sound is judged by codec, channels,
 * length and start, and subtitles by their forced flag and lines. Source frames may be digested
 * beforehand with sourceFrames; a copy without usable ones takes its own walk over the blocks.
 */
#include "convert/convert_verify.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "convert/mkv_file.h"
#include "convert/sound_frames.h"
#include "convert/sound_start.h"
#include "foundation/fd.h"
#include "foundation/mp4_summary.h"
#include "foundation/mp4_track.h"
#include "foundation/run_control.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "foundation/tkhd.h"
#include "tagging/convert_request.h"
#include "tagging/sample_descriptions.h"

namespace corvel::ConvertVerify {
namespace {

// The size compare's buffer starts with; a larger sample makes it grow.
constexpr int64_t kReadBuffer = 1'048'576;
constexpr int64_t kCheckpointEvery = 500;
// In seconds: how far a made sound track may be from its source's span before lengthCheck gives a
// reason.
constexpr double kLengthTolerance = 0.15;
// A sample's time may be off by less than this many milliseconds (rounding of two time scales).
constexpr double kTimeTolerance = 3.0;
constexpr uint32_t kForcedDisplay = 0x40000000;
// The later frames of a laced block carry no time of their own in the file.
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

int64_t saturatedAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can only overflow when both numbers have the same sign, so the sign of b alone tells
    // which limit was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

uint64_t saturatedAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

uint64_t littleEndian64(const Digest& digest) {
    uint64_t value = 0;
    // Keeps the first eight bytes of the digest, byte 0 lowest. Source and built frames both get
    // their 64-bit value here by way of frameDigest, so a change of byte order or width has to
    // reach both, and does as long as neither goes around it.
    for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<size_t>(i)];
    return value;
}

// Walks the blocks of the tracks in `wanted` once, adding every frame of a block, in file order, to
// its track's list. Only a block's first frame has the time the file states; the frames laced after
// it follow by their own length, which the file does not record.
void takeFrames(const MKVFile& mkv, SourceFrames& wanted, const std::function<void()>& checkpoint) {
    std::set<int64_t> numbers;
    for (const auto& [number, track] : wanted) numbers.insert(number);
    if (numbers.empty()) return;
    int64_t blocks = 0;
    mkv.forEachBlock(numbers, {}, [&](const MKVBlock& block) {
        // Runs at blocks 0, 500, 1000 and so on, so a cancel is noticed during a long walk.
        if (checkpoint && blocks++ % kCheckpointEvery == 0) checkpoint();
        SourceTrack& track = wanted[block.track];
        bool first = true;
        for (const std::vector<uint8_t>& bytes : mkv.data(block)) {
            // Nanoseconds are cut to whole milliseconds: 1,234,567,890 becomes 1234. The loss
            // stays under one millisecond, which kTimeTolerance has room for.
            track.frames.push_back(
                {first ? block.timeNs / 1'000'000 : kNoTime, frameDigest(bytes, track.nalSkip, track.lengthSize)});
            first = false;
        }
        return true;
    });
}

std::vector<SourceFrame> matroskaFrames(const MKVFile& mkv, int64_t track, NalSkip nalSkip, int lengthSize) {
    SourceFrames one{{track, SourceTrack{nalSkip, lengthSize, {}}}};
    takeFrames(mkv, one, {});
    return std::move(one[track].frames);
}

uint64_t fileSize(int fd) {
    struct stat st {};
    // A size of 0 makes `readable` refuse each sample that has bytes, so a failed fstat ends as an
    // unreadable frame and not as a read.
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

// True when the sample lies wholly within the file, so reading it can't need a buffer larger than
// the file could fill.
bool readable(const Ref& ref, uint64_t size) {
    // Nothing is read for such a sample, so its offset doesn't matter: compare takes its size as 0
    // and shownSamples passes over it.
    if (ref.size <= 0) return true;
    const uint64_t length = static_cast<uint64_t>(ref.size);
    uint64_t end = 0;
    if (__builtin_add_overflow(ref.offset, length, &end)) return false;
    return end <= size && end <= static_cast<uint64_t>(std::numeric_limits<off_t>::max());
}

bool skipAvc(uint8_t b) {
    // The low five bits of an AVC unit's first byte are its type; 7, 8 and 9 are the parameter
    // sets and the access unit delimiter. 0x67 gives 7 and is skipped, 0x65 gives 5 and is
    // digested.
    const int type = b & 0x1F;
    return type >= 7 && type <= 9;
}

// An HEVC unit's type sits in bits 1 to 6. The mask leaves its two lowest bits open, so types 32
// to 35 match (parameter sets and delimiter, first bytes 0x40 to 0x47), while 0x4E, type 39, does
// not.
bool skipHevc(uint8_t b) { return (b & 0x78) == 0x40; }

const char* const kAvc = "V_MPEG4/ISO/AVC";
const char* const kHevc = "V_MPEGH/ISO/HEVC";

// ATSC A/52 audio coding modes 0 to 7 and their full-range channels.
constexpr std::array<int64_t, 8> kAc3Channels = {2, 1, 2, 3, 3, 4, 4, 5};

std::optional<int64_t> ac3Channels(ByteView moov, int64_t entry) {
    const int64_t entryEnd = std::min<int64_t>(entry + u32(moov, entry), static_cast<int64_t>(moov.size()));
    // The fixed fields of a sound entry take 36 bytes with the box header, so child boxes are
    // sought after them. Without a dac3 box the entry's own channel count is used.
    const auto dac3 = entryEnd > entry + 36 ? find(moov, entry + 36, entryEnd, {"dac3"}) : std::nullopt;
    if (!dac3) return u16(moov, entry + 24);
    const uint8_t b = u8(moov, dac3->start + 1);
    // Bits 3 to 5 hold the coding mode and bit 2 the low-frequency channel: 0x3C is mode 7 with
    // that bit set, 5 + 1 = 6 channels.
    return kAc3Channels[(b >> 3) & 7] + ((b >> 2) & 1);
}

const TrakDetail* detailFor(const std::vector<TrakDetail>& details, int64_t id) {
    for (const TrakDetail& detail : details) {
        if (detail.id == id) return &detail;
    }
    return nullptr;
}

bool isMedia(const Track& track) {
    // Tracks with the handler "text" are not counted, so a chapter track doesn't shift the
    // positions at which run pairs tracks with expectations.
    return track.handler == "vide" || track.handler == "soun" || track.handler == "sbtl";
}

bool codecHas(const Track& track, std::string_view a, std::string_view b) {
    const std::string codec = Text::lower(track.codec);
    return codec.find(a) != std::string::npos || codec.find(b) != std::string::npos;
}

// The first samples among which a track's earliest presentation time lies, however its picture is
// reordered.
constexpr uint64_t kFirstSamples = 32;

// Seconds on the built file's timeline at which a track's first sample is shown: after its leading
// empty edits, from the media time its edit list begins with; a first sample later than that waits.
double shownStart(const Track& track, const TrakDetail* detail, double movieScale) {
    int64_t decode = 0;
    std::vector<int64_t> pts;
    // The runs give each sample its decode time, the sum of the durations before it; the offsets
    // added next turn these into presentation times.
    track.durations.forEachRun(0, kFirstSamples, [&](uint32_t duration, uint64_t run) {
        for (uint64_t i = 0; i < run; ++i) {
            pts.push_back(decode);
            decode = saturatedAdd(decode, static_cast<int64_t>(duration));
        }
    });
    uint64_t i = 0;
    track.ctts.forEachRun(0, pts.size(), [&](int64_t offset, uint64_t run) {
        for (uint64_t end = i + run; i < end; ++i) pts[i] = saturatedAdd(pts[i], offset);
    });
    // Decode order is not showing order, so the smallest time is taken: decode times 0, 1000, 2000
    // with offsets 2000, 5000, 1000 give 2000, 6000, 3000, and the track starts at 2000.
    const int64_t first = pts.empty() ? 0 : *std::min_element(pts.begin(), pts.end());
    const double scale = static_cast<double>(std::max<int64_t>(track.timescale, 1));
    // With no edit that names a media time, the earliest sample's own time is the answer.
    if (!detail || !detail->mediaStart) return static_cast<double>(first) / scale;
    // An edit beginning at 1000 with the first sample at 1480 leaves a wait of 480 ticks, 0.01 s
    // at 48000. A sample from before the edit's beginning adds no wait. This is in the track's
    // ticks and the empty edits are in the movie's, so each is divided by its own scale.
    const double waits = static_cast<double>(std::max<int64_t>(first - *detail->mediaStart, 0)) / scale;
    return static_cast<double>(detail->emptyEdits) / movieScale + waits;
}

// How long the last block of a sound track lasts by what its frames say of themselves: a codec whose
// frames vary (FLAC, PCM) mostly ends on a short one, which neither a frame count nor the gap
// between blocks would measure. None unless every frame says it.
std::optional<int64_t> lastBlockNs(const MKVFile& mkv, const MKVTrack& track, const MKVBlock& block) {
    const auto frames = mkv.data(block);
    if (frames.empty()) return std::nullopt;
    int64_t total = 0;
    for (const std::vector<uint8_t>& frame : frames) {
        const auto length = SoundFrames::lengthNs(track, frame);
        // One frame of unknown length spoils the sum, since a partial total would make the block
        // look shorter than it is. The caller then falls back on other figures.
        if (!length || __builtin_add_overflow(total, *length, &total)) return std::nullopt;
    }
    return total;
}

// Where the picture starts, in the built file and in the source: sound is placed against it.
struct PictureStart {
    double built = 0;
    double source = 0;
};

// Everything one media track is checked with.
struct Checked {
    // The references lead to objects of run and its caller, so a Checked must not outlive the pass
    // of the loop that makes it.
    const MKVFile& mkv;
    const Track& track;
    const Expected& expected;
    const TrakDetail* detail;
    double length;
    double movieScale;
    const std::optional<PictureStart>& picture;
    // Counted from 1, as the sentences of the report name the track.
    int64_t position;
    int fd;
    RunControl& control;
    Report& report;
    // Null when no frames were taken ahead.
    const SourceFrames* ahead;
};

// Holds the built track against the frames of Matroska track `source`, taken ahead when they were
// taken with the same digest settings.
void compareCopy(const Checked& c, int64_t source, NalSkip nalSkip, int lengthSize, std::string_view label) {
    if (c.ahead) {
        const auto taken = c.ahead->find(source);
        // A digest depends on the filter and the length size, so frames taken with other settings
        // would differ even for an identical copy; they are passed over and the source is walked
        // again.
        if (taken != c.ahead->end() && taken->second.nalSkip == nalSkip && taken->second.lengthSize == lengthSize) {
            compare(
                taken->second.frames, c.track, c.fd, nalSkip, lengthSize, label,
                [&](int64_t) { c.control.checkpoint(); }, c.report);
            return;
        }
    }
    compare(c.mkv, source, c.track, c.fd, nalSkip, lengthSize, label, c.control, c.report);
}

// How a sound track's sentences name it.
std::string soundLabel(const Checked& c) {
    return c.expected.name.empty() ? fmt::format("sound track {}", c.position) : c.expected.name;
}

// A sound track may start up to one of its own frames (and one tick of the movie's clock) away from
// where its source's first block lies against the picture.
void startCheck(const Checked& c, int64_t source) {
    // Without a picture start there is nothing to place the sound against, and the check is
    // skipped.
    if (!c.picture) return;
    const auto first = SoundStart::firstTimeNs(c.mkv, source);
    if (!first) return;
    // Both figures are distances from the picture, negative when the sound begins first. A shift
    // that moves picture and sound of the new file alike therefore cancels out.
    const double built = shownStart(c.track, c.detail, c.movieScale) - c.picture->built;
    const double wanted = static_cast<double>(*first) / 1e9 - c.picture->source;
    // The first duration stands for a frame: 1536 ticks at 48000 are 0.032 s, so with a movie
    // clock of 1000 the start may be off by up to 33 ms. With no durations only the one tick is
    // allowed.
    const double frame = c.track.durations.empty() ? 0.0
                                                   : static_cast<double>(c.track.durations[0]) /
                                                         static_cast<double>(std::max<int64_t>(c.track.timescale, 1));
    if (std::abs(built - wanted) > frame + 1.0 / c.movieScale) {
        c.report.reasons.push_back(
            fmt::format("{} starts at {:.3f} s, its source at {:.3f} s", soundLabel(c), built, wanted));
    }
}

void channelCheck(const Checked& c, std::string_view codecName, int64_t wanted) {
    // A track whose channel count wasn't found passes without a word.
    if (!c.detail || !c.detail->channels || *c.detail->channels == wanted) return;
    const std::string track = c.expected.name.empty() ? std::to_string(c.position) : c.expected.name;
    c.report.reasons.push_back(
        fmt::format("{} track {} has {} channels, expected {}", codecName, track, *c.detail->channels, wanted));
}

void lengthCheck(const Checked& c, int64_t source) {
    const double span = mkvSpan(c.mkv, source);
    const std::string named = c.expected.name.empty() ? "" : c.expected.name + ": ";
    // A source of 100.00 s and a track of 100.20 s give a reason; 100.10 s gives a note. Either
    // way the two lengths are reported.
    if (std::abs(c.length - span) > kLengthTolerance) {
        c.report.reasons.push_back(
            fmt::format("{}converted sound is {:.2f} s, its source is {:.2f} s", named, c.length, span));
    } else {
        c.report.notes.push_back(fmt::format("{}converted sound {:.2f} s vs source {:.2f} s", named, c.length, span));
    }
}

// Samples of a timed-text track that show text: each opens with its text's 16-bit length, and the
// gaps between lines are samples of length 0.
int64_t shownSamples(const Checked& c) {
    const uint64_t available = fileSize(c.fd);
    const std::vector<Ref> samples = refs(c.track);
    int64_t shown = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i % kCheckpointEvery == 0) c.control.checkpoint();
        const Ref& ref = samples[i];
        uint8_t length[2] = {0, 0};
        // A sample that can't be read counts as showing nothing, so it turns up in linesCheck as a
        // missing line.
        if (ref.size < 2 || !readable(ref, available) || readAt(c.fd, length, 2, ref.offset) != 2) continue;
        if (length[0] != 0 || length[1] != 0) ++shown;
    }
    return shown;
}

void linesCheck(const Checked& c, int64_t lines) {
    const int64_t shown = shownSamples(c);
    // Only a shortfall is reported; more samples with text than lines pass.
    if (shown < lines) {
        c.report.reasons.push_back(
            fmt::format("subtitle track {}: {} of its {} lines are in the new file", c.position, shown, lines));
    }
}

// Answers false when the track's checks end here, leaving its language unchecked.
bool checkKind(const Checked& c) {
    const Track& t = c.track;
    const int64_t n = c.position;
    auto fail = [&](std::string_view what) {
        c.report.reasons.push_back(fmt::format("track {} should be {}", n, what));
        return false;
    };
    // The handler and codec are tested before anything else of a kind, because the later checks
    // read the track as that sort of media. A wrong one ends the track's checks with a single
    // reason.
    return std::visit(
        [&](const auto& kind) -> bool {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Expected::Video>) {
                if (t.handler != "vide") return fail("the video");
                const MKVTrack* source = c.mkv.track(kind.track);
                if (!source) return false;
                // The filter and length size come from the source's codec and private data and are
                // used for both sides, so both digests cover the same units.
                compareCopy(c, kind.track, nalFilter(source->codecID), lengthSize(*source), "video");
            } else if constexpr (std::is_same_v<K, Expected::AudioCopy>) {
                if (t.handler != "soun") return fail("sound");
                // With no filter each frame is digested whole, so a copied sound frame must match
                // byte for byte.
                compareCopy(c, kind.track, nullptr, 0, soundLabel(c));
                startCheck(c, kind.track);
            } else if constexpr (std::is_same_v<K, Expected::AudioAAC>) {
                if (t.handler != "soun" || !codecHas(t, "mp4a", "aac")) return fail("AAC");
                channelCheck(c, "AAC", kind.channels);
                lengthCheck(c, kind.source);
                startCheck(c, kind.source);
            } else if constexpr (std::is_same_v<K, Expected::AudioAC3>) {
                if (t.handler != "soun" || !codecHas(t, "ac-3", "ac3")) return fail("AC3");
                // AC3 is held to six channels whatever its source has; the AAC branch takes its
                // count from the expectation.
                channelCheck(c, "AC3", 6);
                lengthCheck(c, kind.source);
                startCheck(c, kind.source);
            } else {
                if (t.handler != "sbtl") return fail("a subtitle");
                // Flags that weren't found count as not forced, so an expected forced track
                // without them gets a reason.
                const bool isForced = c.detail && c.detail->displayFlags && (*c.detail->displayFlags & kForcedDisplay);
                if (isForced != kind.forced) {
                    c.report.reasons.push_back(
                        fmt::format("subtitle track {}: forced flag is {}", n, isForced ? "set" : "missing"));
                }
                if (kind.lines) linesCheck(c, *kind.lines);
            }
            return true;
        },
        c.expected.kind);
}

void checkLanguage(const Checked& c) {
    const std::optional<std::string>& language = c.expected.language;
    // A file that stores no language value is not held against the expectation, and neither is a
    // track for which none is expected.
    if (!language || language->empty() || c.track.langRaw == 0) return;
    if (packed(*language) != c.track.langRaw) {
        c.report.reasons.push_back(fmt::format("track {}: language is not {}", c.position, *language));
    }
}

void checkAlternateGroups(const std::vector<const Track*>& media, Report& report) {
    // Ascending group order, so the sentences come out the same for the same file.
    std::map<int64_t, std::pair<const Track*, int64_t>> groups;  // first track, enabled count
    for (const Track* track : media) {
        if (track->altGroup == 0) continue;
        // try_emplace leaves an existing entry alone, so the group keeps its first track, whose
        // handler decides the rule for the whole group.
        auto& [first, enabled] = groups.try_emplace(track->altGroup, track, 0).first->second;
        if (track->isEnabled()) ++enabled;
    }
    for (const auto& [group, entry] : groups) {
        const auto& [first, enabled] = entry;
        // A sound group needs exactly one enabled track. Any other group may have none, so
        // subtitles can all be off.
        const bool isRight = first->handler == "soun" ? enabled == 1 : enabled <= 1;
        if (!isRight) report.reasons.push_back(fmt::format("alternate group {} has {} enabled tracks", group, enabled));
    }
}

}  // namespace

Report run(const MKVFile& mkv, const ConvertPlanSnapshot& plan, const std::filesystem::path& built,
           const std::vector<Expected>& expected, RunControl& control, const Progress& progress,
           const SourceFrames* ahead) {
    const Bytes moov = loadMoov(built);
    const MP4Summary summary = parseSummary(moov, built, true);
    // These point into summary.tracks, so the summary has to stay alive and its list unchanged
    // while the checks run.
    std::vector<const Track*> media;
    for (const Track& track : summary.tracks) {
        if (isMedia(track)) media.push_back(&track);
    }
    Report report;
    // Tracks and expectations are matched by position alone; with unequal counts each later
    // comparison could pair the wrong two, so the run stops here.
    if (media.size() != expected.size()) {
        report.reasons.push_back(fmt::format("the new file has {} tracks, expected {}", media.size(), expected.size()));
        return report;
    }

    // The index box read once serves both the summary and the raw track details.
    const std::vector<TrakDetail> details = trakDetails(moov);
    const double scale = static_cast<double>(movieTimescale(moov));
    std::error_code unopened;
    const Fd fd = openRegular(built, O_RDONLY, unopened);
    const int64_t n = static_cast<int64_t>(media.size());
    std::optional<PictureStart> picture;
    // This is settled before the checks begin, since a sound track may stand ahead of the picture
    // and still needs its start. The first video pair whose source has a first time is used.
    for (int64_t k = 0; k < n && !picture; ++k) {
        const auto* video = std::get_if<Expected::Video>(&expected[static_cast<size_t>(k)].kind);
        const Track& track = *media[static_cast<size_t>(k)];
        if (!video || track.handler != "vide") continue;
        if (const auto first = SoundStart::firstTimeNs(mkv, video->track)) {
            picture =
                PictureStart{shownStart(track, detailFor(details, track.id), scale), static_cast<double>(*first) / 1e9};
        }
    }
    for (int64_t k = 0; k < n; ++k) {
        // The share of tracks already done: four tracks report 0, 0.25, 0.5 and 0.75, and the end
        // is not reported here.
        if (progress) progress(static_cast<double>(k) / static_cast<double>(n));
        const Track& track = *media[static_cast<size_t>(k)];
        const TrakDetail* detail = detailFor(details, track.id);
        // The empty edits before a late track are not sound of its own.
        const double length =
            detail ? static_cast<double>(detail->duration - std::min(detail->emptyEdits, detail->duration)) / scale
                   : 0.0;
        const Checked checked{
            mkv,    track, expected[static_cast<size_t>(k)], detail, length, scale, picture, k + 1, fd.get(), control,
            report, ahead};
        if (checkKind(checked)) checkLanguage(checked);
    }
    checkAlternateGroups(media, report);

    // Chapters may live in a chpl list or in a text track; either is enough, and losing both is
    // only a note.
    const bool hasTextTrack =
        std::any_of(summary.tracks.begin(), summary.tracks.end(), [](const Track& t) { return t.handler == "text"; });
    if (plan.hasChapters && summary.chpl.empty() && !hasTextTrack) {
        // Through fmt: GCC 12 takes the plain copy of this literal for an out-of-bounds one.
        report.notes.push_back(fmt::format("chapters were not carried over"));
    }
    return report;
}

SourceFrames sourceFrames(const MKVFile& mkv, const std::vector<Expected>& expected,
                          const std::function<void()>& checkpoint) {
    SourceFrames wanted;
    // Only copies are compared frame by frame, so made sound and subtitles get no entry. The
    // settings must match those checkKind passes on, or compareCopy will not use the frames.
    for (const Expected& e : expected) {
        if (const auto* video = std::get_if<Expected::Video>(&e.kind)) {
            if (const MKVTrack* source = mkv.track(video->track))
                wanted[video->track] = {nalFilter(source->codecID), lengthSize(*source), {}};
        } else if (const auto* copy = std::get_if<Expected::AudioCopy>(&e.kind)) {
            wanted[copy->track] = {nullptr, 0, {}};
        }
    }
    takeFrames(mkv, wanted, checkpoint);
    return wanted;
}

std::vector<TrakDetail> trakDetails(ByteView moov) {
    std::vector<TrakDetail> out;
    for (const Box& trak : children(moov, 0, static_cast<int64_t>(moov.size()))) {
        if (trak.type != "trak") continue;
        TrakDetail detail;
        if (const auto tkhd = find(moov, trak, {"tkhd"})) {
            const Tkhd header(moov, *tkhd);
            detail.id = header.id();
            detail.duration = header.duration();
        }
        if (const auto elst = find(moov, trak, {"edts", "elst"})) {
            // Version 1 has 64-bit times and entries of 8 + 8 + 4 bytes, version 0 has 4 + 4 + 4.
            const bool wide = u8(moov, elst->start) == 1;
            const int64_t entrySize = wide ? 20 : 12;
            const uint32_t entries = u32(moov, elst->start + 4);
            // Reading ends at the first entry with a media time, so only empty edits before it are
            // added up. Entries (500, -1) and (90000, 1024) give 500 of empty edits and a media
            // start of 1024.
            for (uint32_t i = 0; i < entries && !detail.mediaStart; ++i) {
                const int64_t at = elst->start + 8 + entrySize * static_cast<int64_t>(i);
                // The entry count is the file's word; the end of the box is what limits the
                // reading.
                if (at + entrySize > elst->end) break;
                const uint64_t segment = wide ? u64(moov, at) : u32(moov, at);
                // The 32-bit value must pass through a signed type first: 0xFFFFFFFF then means
                // -1, an empty edit, and not a media time of 4294967295.
                const int64_t mediaTime = wide ? static_cast<int64_t>(u64(moov, at + 8))
                                               : static_cast<int64_t>(static_cast<int32_t>(u32(moov, at + 4)));
                if (mediaTime < 0) {
                    detail.emptyEdits = saturatedAdd(detail.emptyEdits, segment);
                } else {
                    detail.mediaStart = mediaTime;
                }
            }
        }
        if (const auto stsd = find(moov, trak, {"mdia", "minf", "stbl", "stsd"})) {
            // Eight bytes of version, flags and entry count come before the first entry, the only
            // one looked at.
            const int64_t entry = stsd->start + 8;
            const std::string format = fourCC(moov, entry + 4);
            if (format == "tx3g") {
                // The flags follow the 8-byte box header and the 8 bytes of common sample entry
                // fields.
                detail.displayFlags = u32(moov, entry + 16);
            } else if (format == "ac-3") {
                detail.channels = ac3Channels(moov, entry);
            } else if (format == "mp4a") {
                detail.channels = mp4aChannels(moov, entry).value_or(u16(moov, entry + 24));
            } else {
                // In a picture's entry these bytes are no channel count, but the value is read
                // only by channelCheck, after the handler has proved to be sound.
                detail.channels = u16(moov, entry + 24);
            }
        }
        out.push_back(detail);
    }
    return out;
}

int64_t movieTimescale(ByteView moov) {
    const auto mvhd = find(moov, 0, static_cast<int64_t>(moov.size()), {"mvhd"});
    if (!mvhd) return 1000;
    // The time scale follows the version and flags and two dates, which take 4 bytes each in
    // version 0 and 8 each in version 1.
    const int64_t at = mvhd->start + (u8(moov, mvhd->start) == 1 ? 20 : 12);
    if (at + 4 > mvhd->end) return 1;
    const uint32_t scale = u32(moov, at);
    // Callers divide by this, so a stated 0 becomes 1.
    return scale == 0 ? 1 : scale;
}

int64_t packed(std::string_view language) {
    const std::string code = Text::lower(language);
    // 0 stands for anything that isn't three characters long.
    if (code.size() != 3) return 0;
    auto letter = [&](size_t i) { return static_cast<int64_t>(static_cast<uint8_t>(code[i])) - 0x60; };
    // Five bits for each letter, with a as 1: "eng" is 5, 14, 7, which makes 5120 + 448 + 7 =
    // 5575.
    return (letter(0) << 10) | (letter(1) << 5) | letter(2);
}

namespace {

// The blocks of one Matroska track as a walk meets them: where they begin and how long the last lasts.
struct BlockExtent {
    int64_t blocks = 0;
    int64_t frames = 0;  // of every block before the last
    int64_t lastFrames = 0;
    int64_t first = 0;
    std::optional<MKVBlock> last;

    void add(const MKVBlock& block) {
        // The time of the block met first in the walk, which need not be the smallest.
        if (blocks == 0) first = block.timeNs;
        // The block that was last until now joins the earlier ones: blocks of 8, 8 and 3 frames
        // end with 16 in `frames` and 3 in `lastFrames`.
        frames += lastFrames;
        // A block whose lacing can't be resolved still stands for one frame.
        lastFrames = std::max<int64_t>(static_cast<int64_t>(block.frames.size()), 1);
        last = block;
        ++blocks;
    }

    // Nanoseconds from the first block's time to the end of the last block, in 128 bits: block times
    // are the file's word and may lie at both ends of the range.
    __int128 span(const MKVFile& mkv) const {
        // A track without blocks has no length.
        if (!last) return 0;
        const __int128 gap = static_cast<__int128>(last->timeNs) - first;
        const MKVTrack* source = mkv.track(last->track);
        const std::optional<int64_t> stated = source ? lastBlockNs(mkv, *source, *last) : std::nullopt;
        // A laced last block (mkvmerge puts 8 AC3 frames in one, without a duration) is often short, so
        // it lasts by its own frames, not by the gap between blocks.
        __int128 lastLength = 0;
        // The best evidence comes first: the block's stated duration, then what its frames say,
        // then the track's default duration for each frame, then the average of the earlier
        // blocks. With none of these the last block adds nothing.
        if (last->durationNs.value_or(0) > 0) {
            lastLength = *last->durationNs;
        } else if (stated) {
            lastLength = *stated;
        } else if (source && source->defaultDurationNs && *source->defaultDurationNs > 0) {
            lastLength = static_cast<__int128>(*source->defaultDurationNs) * lastFrames;
        } else if (frames > 0) {
            // The gap covers exactly the frames before the last block. If 16 frames fill 512 ms, 3
            // more last 512 * 3 / 16 = 96 ms, and the span is 608 ms.
            lastLength = gap * lastFrames / frames;
        }
        return gap + lastLength;
    }
};

}  // namespace

double mkvSpan(const MKVFile& mkv, int64_t track) {
    BlockExtent extent;
    mkv.forEachBlock(std::set<int64_t>{track}, {}, [&](const MKVBlock& block) {
        extent.add(block);
        return true;
    });
    return static_cast<double>(extent.span(mkv)) / 1e9;
}

std::optional<int64_t> mkvEndNs(const MKVFile& mkv, const std::set<int64_t>& tracks) {
    std::map<int64_t, BlockExtent> extents;
    mkv.forEachBlock(tracks, {}, [&](const MKVBlock& block) {
        // An entry comes into being with a track's first block, so tracks without blocks have no
        // say in the end.
        extents[block.track].add(block);
        return true;
    });
    std::optional<__int128> end;
    for (const auto& [track, extent] : extents) {
        // The span counts from the first block, so its time is added back to get a point on the
        // source's timeline. The latest end among the tracks wins.
        const __int128 trackEnd = extent.first + extent.span(mkv);
        if (!end || trackEnd > *end) end = trackEnd;
    }
    if (!end) return std::nullopt;
    // The 128-bit end is held to the 64-bit range, since a plain cast could turn a very late end
    // into an early one.
    return static_cast<int64_t>(
        std::clamp<__int128>(*end, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

void compare(const MKVFile& mkv, int64_t track, const Track& mp4Track, int fd, NalSkip nalSkip, int lengthSize,
             std::string_view label, RunControl& control, Report& report) {
    // Turns the run control into the plain callback the other overloads take.
    compare(mkv, track, mp4Track, fd, nalSkip, lengthSize, label, [&](int64_t) { control.checkpoint(); }, report);
}

void compare(const MKVFile& mkv, int64_t track, const Track& mp4Track, int fd, NalSkip nalSkip, int lengthSize,
             std::string_view label, const Checkpoint& checkpoint, Report& report) {
    compare(matroskaFrames(mkv, track, nalSkip, lengthSize), mp4Track, fd, nalSkip, lengthSize, label, checkpoint,
            report);
}

void compare(const std::vector<SourceFrame>& frames, const Track& mp4Track, int fd, NalSkip nalSkip, int lengthSize,
             std::string_view label, const Checkpoint& checkpoint, Report& report) {
    // Counted before the sample list is made, so a mismatch costs no memory on the built file's side.
    if (mp4Track.sizes.size() != frames.size()) {
        report.reasons.push_back(
            fmt::format("{}: {} frames, the original has {}", label, mp4Track.sizes.size(), frames.size()));
        return;
    }
    const std::vector<Ref> samples = refs(mp4Track);

    int64_t minMs = std::numeric_limits<int64_t>::max();
    for (const SourceFrame& frame : frames) {
        // Laced frames without a time are left out, as their marker is the lowest possible number
        // and would become the minimum. If no frame has a time, the start value remains but is
        // never used below.
        if (frame.ms != kNoTime) minMs = std::min(minMs, frame.ms);
    }
    int64_t minPts = 0;
    if (!samples.empty()) {
        // Each side is measured from its own earliest time, so a constant shift between the two
        // files is not a difference here. For sound, startCheck looks at that shift.
        minPts = std::min_element(samples.begin(), samples.end(), [](const Ref& a, const Ref& b) {
                     return a.pts < b.pts;
                 })->pts;
    }
    const double scale = static_cast<double>(std::max<int64_t>(mp4Track.timescale, 1));
    const uint64_t available = fileSize(fd);

    std::vector<uint8_t> buffer(kReadBuffer);
    int64_t differences = 0;
    int64_t firstDifference = -1;
    int64_t timeDifferences = 0;
    const int64_t count = static_cast<int64_t>(samples.size());
    for (int64_t i = 0; i < count; ++i) {
        if (i % kCheckpointEvery == 0) checkpoint(i);
        const Ref& ref = samples[static_cast<size_t>(i)];
        const int64_t size = std::max<int64_t>(ref.size, 0);
        // Must come before the buffer grows: a false size in the sample table would otherwise ask
        // for that much memory.
        if (!readable(ref, available)) {
            report.reasons.push_back(fmt::format("{}: frame {} can't be read", label, i));
            return;
        }
        if (static_cast<int64_t>(buffer.size()) < size) buffer = std::vector<uint8_t>(static_cast<size_t>(size));
        // A short read ends the comparison, because the rest of the buffer would still hold bytes
        // of an earlier sample.
        if (readAt(fd, buffer.data(), static_cast<size_t>(size), ref.offset) != static_cast<size_t>(size)) {
            report.reasons.push_back(fmt::format("{}: frame {} can't be read", label, i));
            return;
        }
        const SourceFrame& frame = frames[static_cast<size_t>(i)];
        // Digests are compared by position, so equal frames in another order count as different.
        if (frameDigest(ByteView(buffer.data(), static_cast<size_t>(size)), nalSkip, lengthSize) != frame.digest) {
            ++differences;
            if (firstDifference < 0) firstDifference = i;
        }
        if (frame.ms != kNoTime) {
            // Presentation times may have been saturated at opposite ends of the range, where a
            // 64-bit difference would overflow.
            const double sinceStart = static_cast<double>(static_cast<__int128>(ref.pts) - minPts);
            // 1001 ticks at a scale of 24000 are 41.7 ms and round to 42. A source time of 41 or
            // 44 still passes, 45 is counted.
            const double mp4Ms = std::round(sinceStart * 1000.0 / scale);
            const double mkvMs = static_cast<double>(frame.ms - minMs);
            if (std::abs(mp4Ms - mkvMs) >= kTimeTolerance) ++timeDifferences;
        }
    }
    if (differences > 0) {
        report.reasons.push_back(fmt::format("{}: {} of {} frames differ from the original (first at {})", label,
                                             differences, count, firstDifference));
    }
    if (timeDifferences > 0) {
        report.reasons.push_back(fmt::format("{}: {} frames have different times", label, timeDifferences));
    }
    // The note needs both counts at zero; frames with the right bytes at wrong times don't earn
    // it.
    if (differences == 0 && timeDifferences == 0) {
        report.notes.push_back(fmt::format("{}: {} frames identical to the original", label, count));
    }
}

std::vector<Ref> refs(const Track& track) {
    const uint64_t count = track.sizes.size();
    std::vector<Ref> out(count);
    for (uint64_t i = 0; i < count; ++i) out[i].size = track.sizes[i];

    int64_t decode = 0;
    uint64_t i = 0;
    // A sample's decode time is the sum of all durations before it, so the time is stored before
    // the duration is added.
    track.durations.forEachRun(0, count, [&](uint32_t duration, uint64_t run) {
        for (uint64_t end = i + run; i < end; ++i) {
            out[i].pts = decode;
            decode = saturatedAdd(decode, static_cast<int64_t>(duration));
        }
    });
    // Samples beyond the duration table all start where it ends.
    for (; i < count; ++i) out[i].pts = decode;
    i = 0;
    // Samples beyond the offset table keep their decode time as presentation time.
    track.ctts.forEachRun(0, count, [&](int64_t offset, uint64_t run) {
        for (uint64_t end = i + run; i < end; ++i) out[i].pts = saturatedAdd(out[i].pts, offset);
    });

    for (const Chunk& chunk : track.chunks) {
        // Chunks that begin outside the sample list or hold nothing are passed over, which also
        // makes the casts to unsigned below keep their values.
        if (chunk.first < 0 || static_cast<uint64_t>(chunk.first) >= count || chunk.count <= 0) continue;
        const uint64_t from = static_cast<uint64_t>(chunk.first);
        // The count is cut to the samples that remain, so a chunk claiming too many can't write
        // past the list.
        const uint64_t to = from + std::min<uint64_t>(static_cast<uint64_t>(chunk.count), count - from);
        uint64_t offset = chunk.offset;
        for (uint64_t s = from; s < to; ++s) {
            out[s].offset = offset;
            // Samples lie back to back in a chunk: one at 5000 with sizes 100 and 200 puts them at
            // 5000 and 5100.
            offset = saturatedAdd(offset, static_cast<uint64_t>(out[s].size));
        }
    }
    return out;
}

uint64_t frameDigest(ByteView bytes, NalSkip skip, int lengthSize) {
    // Without a filter or a known length size the units can't be told apart, so the whole frame is
    // digested.
    if (!skip || lengthSize < 1) return littleEndian64(sha256(bytes));
    Sha256 digest;
    const uint64_t total = bytes.size();
    const auto width = static_cast<uint64_t>(lengthSize);
    uint64_t p = 0;
    // `p` never passes `total`, so the unsigned subtraction can't wrap.
    while (total - p >= width) {
        uint64_t length = 0;
        for (uint64_t b = 0; b < width; ++b) length = (length << 8) | bytes[p + b];
        const uint64_t start = p + width;
        // A length of 0, or one that runs past the frame, ends the walk; comparing with what is
        // left also avoids an overflowing sum.
        if (length < 1 || length > total - start) break;
        // Only the unit's own bytes are digested, not its length. With a width of 4, the AVC bytes
        // 00 00 00 02 67 AA 00 00 00 01 65 leave just 65, because the first unit is skipped.
        if (!skip(bytes[start])) digest.update(bytes.subspan(start, length));
        p = start + length;
    }
    return littleEndian64(digest.finish());
}

NalSkip nalFilter(std::string_view codecID) {
    if (codecID == kAvc) return skipAvc;
    if (codecID == kHevc) return skipHevc;
    // Null makes frameDigest take whole frames, as it does for copied sound.
    return nullptr;
}

int lengthSize(const MKVTrack& track) {
    const std::vector<uint8_t>& record = track.codecPrivate;
    // The low two bits of this byte of the AVC record hold the width less one, so 0xFF means
    // lengths of 4 bytes. HEVC keeps the same two bits in byte 21.
    if (track.codecID == kAvc && record.size() >= 5) return (record[4] & 3) + 1;
    if (track.codecID == kHevc && record.size() >= 22) return (record[21] & 3) + 1;
    // 0 for other codecs and for records too short to say; frameDigest then leaves frames
    // undivided.
    return 0;
}

}  // namespace corvel::ConvertVerify
