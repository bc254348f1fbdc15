/*
 * Places made sound tracks on the new file's timeline, first through offsets for ffmpeg and then
 * by editing the finished index box. The first block times of the picture and the taken sound
 * tracks give a common zero, and a track's start is its distance from it. For a late start the
 * input offset also includes the priming read from the made file's edit list. After the build,
 * skipPriming takes that extra shift out of the empty edit and skips the priming in the media
 * instead, so both steps must read the same made files and starts.
 */
#include "convert/sound_start.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "convert/conversion_tracks.h"
#include "convert/mkv_file.h"
#include "foundation/tkhd.h"
#include "tagging/convert_request.h"

namespace corvel::SoundStart {
namespace {

// More than any picture reorders: the earliest time of a track lies among this many first blocks.
constexpr int64_t firstBlocks = 32;

// MP4 numbers are big-endian, so the highest byte goes first; the caller makes sure that the bytes
// exist.
void put32(Bytes& bytes, int64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(at + i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void put64(Bytes& bytes, int64_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(at + i)] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

// A duration field of a full box, 32 bits wide in version 0 and 64 bits in version 1, while it lies
// inside the box.
struct Field {
    int64_t at = 0;
    bool wide = false;
};

// A box too short for its field gives none, so that neither reads nor writes run into the next
// box.
std::optional<Field> inside(const Box& box, Field field) {
    if (field.at + (field.wide ? 8 : 4) > box.end) return std::nullopt;
    return field;
}

// At `at32` in version 0, at `at64` in version 1.
std::optional<Field> durationField(ByteView moov, const Box& box, int64_t at32, int64_t at64) {
    const bool wide = u8(moov, box.start) == 1;
    return inside(box, {box.start + (wide ? at64 : at32), wide});
}

std::optional<Field> trackDuration(ByteView moov, const Box& tkhd) {
    const Tkhd header(moov, tkhd);
    return inside(tkhd, {header.durationAt(), header.isVersion1()});
}

uint64_t readField(ByteView moov, Field f) { return f.wide ? u64(moov, f.at) : u32(moov, f.at); }

void writeField(Bytes& moov, Field f, uint64_t value) {
    if (f.wide) {
        put64(moov, f.at, value);
    } else {
        // A value too large for 32 bits is capped instead of wrapping round to a short duration.
        put32(moov, f.at, static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)));
    }
}

// Converts between time scales, rounded to the nearest unit: 1024 at 48000 per second is 21333333
// ns. A `from` below 1 counts as 1, which avoids a division by zero.
int64_t rescale(int64_t value, int64_t to, int64_t from) {
    return static_cast<int64_t>(std::llround(static_cast<double>(value) * static_cast<double>(to) /
                                             static_cast<double>(std::max<int64_t>(from, 1))));
}

}  // namespace

std::optional<int64_t> firstTimeNs(const MKVFile& mkv, int64_t track) {
    std::optional<int64_t> first;
    int64_t seen = 0;
    mkv.forEachBlock(std::set<int64_t>{track}, {}, [&](const MKVBlock& block) {
        first = first ? std::min(*first, block.timeNs) : block.timeNs;
        // The answer turns false at the 32nd block, so that a long file is not walked to its end
        // for this.
        return ++seen < firstBlocks;
    });
    return first;
}

int64_t timelineZeroNs(const MKVFile& mkv, const ConvertPlanSnapshot& plan) {
    std::optional<int64_t> zero = firstTimeNs(mkv, plan.video);
    for (const ConvertPlanSnapshot::Audio& a : plan.audio) {
        // A track that is neither copied nor made must not move the zero, however early it starts.
        if (!a.copy && !a.makeSurround && !a.makeStereo) continue;
        if (const auto first = firstTimeNs(mkv, a.track)) zero = zero ? std::min(*zero, *first) : *first;
    }
    return zero.value_or(0);
}

// With the zero at 80 ms and a first block at 580 ms the track begins at 500 ms; a track without
// blocks begins at 0.
int64_t madeStartNs(const MKVFile& mkv, int64_t track, int64_t zeroNs) {
    const auto first = firstTimeNs(mkv, track);
    return first ? *first - zeroNs : 0;
}

int64_t Lead::ns() const { return rescale(mediaTime, 1'000'000'000, timescale); }

std::optional<Lead> leadOf(const std::filesystem::path& made) {
    Bytes moov;
    try {
        moov = loadMoov(made);
    } catch (const std::exception&) {
        return std::nullopt;  // a raw stream: nothing is skipped
    }
    const ByteView view(moov);
    // The first track decides, since a made file holds a single sound; later ones are not looked
    // at.
    for (const Box& trak : children(view, 0, static_cast<int64_t>(moov.size()))) {
        if (trak.type != "trak") continue;
        const auto elst = find(view, trak, {"edts", "elst"});
        const auto mdhd = find(view, trak, {"mdia", "mdhd"});
        if (!elst || !mdhd) return std::nullopt;
        const bool wide = u8(view, elst->start) == 1;
        // An entry holds a duration, a media time and a 4-byte rate; the first two take 8 bytes
        // each in version 1 and 4 in version 0.
        const int64_t entrySize = wide ? 20 : 12;
        const uint32_t entries = u32(view, elst->start + 4);
        for (uint32_t i = 0; i < entries; ++i) {
            const int64_t at = elst->start + 8 + entrySize * static_cast<int64_t>(i);
            if (at + entrySize > elst->end) break;
            // The 32-bit form goes through a signed type first, so that 0xFFFFFFFF reads as -1,
            // the mark of an empty edit.
            const int64_t mediaTime = wide ? static_cast<int64_t>(u64(view, at + 8))
                                           : static_cast<int64_t>(static_cast<int32_t>(u32(view, at + 4)));
            // Empty edits only delay the sound, so the first entry with real media tells what is
            // skipped.
            if (mediaTime < 0) continue;
            const int64_t timescale = u32(view, mdhd->start + (u8(view, mdhd->start) == 1 ? 20 : 12));
            if (mediaTime == 0 || timescale <= 0) return std::nullopt;
            return Lead{mediaTime, timescale};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A start of 500 ms with priming of 1024 samples at 48000 gives 521333333 ns. Inputs with a source
// track, and starts at or before 0, keep their plain start.
int64_t inputOffsetNs(const SoundInput& sound) {
    if (sound.sourceTrack || sound.startNs <= 0) return sound.startNs;
    const auto lead = leadOf(sound.file);
    return sound.startNs + (lead ? lead->ns() : 0);
}

std::string offsetArgument(int64_t ns) {
    // Rounded half away from zero, so that equal distances before and after 0 stay equal.
    const int64_t us = ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000);
    return fmt::format("{}us", us);
}

// Tracks whose boxes do not match the expected shape are left as they are.
void skipPriming(Bytes& moov, const std::vector<SoundInput>& sound) {
    // The view looks into `moov` itself. Writes replace bytes in place and never resize it, so the
    // view stays valid and later reads see the new values.
    const ByteView view(moov);
    const int64_t end = static_cast<int64_t>(moov.size());
    // Starts at 8 to pass the size and type of the index box itself.
    const auto mvhd = find(view, 8, end, {"mvhd"});
    if (!mvhd) return;
    const int64_t movieScale = u32(view, mvhd->start + (u8(view, mvhd->start) == 1 ? 20 : 12));
    std::vector<std::optional<Field>> trackDurations;
    size_t sounds = 0;
    bool changed = false;
    for (const Box& trak : children(view, 8, end)) {
        if (trak.type != "trak") continue;
        const auto tkhd = find(view, trak, {"tkhd"});
        const auto length = tkhd ? trackDuration(view, *tkhd) : std::nullopt;
        // Every track's duration field is noted, also for the picture and untouched sounds,
        // because the movie's length depends on them all.
        trackDurations.push_back(length);
        const auto hdlr = find(view, trak, {"mdia", "hdlr"});
        if (!hdlr || hdlr->end - hdlr->start < 12 || fourCC(view, hdlr->start + 8) != "soun") continue;
        // Counted before the checks below, so that a sound left alone still uses up its place in
        // `sound`.
        const size_t index = sounds++;
        if (index >= sound.size() || sound[index].sourceTrack || sound[index].startNs <= 0 || !length) continue;
        const auto lead = leadOf(sound[index].file);
        const auto elst = find(view, trak, {"edts", "elst"});
        const auto mdhd = find(view, trak, {"mdia", "mdhd"});
        if (!lead || !elst || !mdhd) continue;
        // ffmpeg's list for a late start: an empty edit, then the media from its first sample.
        const bool wide = u8(view, elst->start) == 1;
        const int64_t entrySize = wide ? 20 : 12;
        const int64_t first = elst->start + 8;
        const int64_t second = first + entrySize;
        if (u32(view, elst->start + 4) != 2 || second + entrySize > elst->end) continue;
        auto mediaTimeAt = [&](int64_t at) {
            return wide ? static_cast<int64_t>(u64(view, at + 8))
                        : static_cast<int64_t>(static_cast<int32_t>(u32(view, at + 4)));
        };
        // Any other list is left alone. One already rewritten with a skip above 0 fails this test
        // too, so the priming is not taken off twice.
        if (mediaTimeAt(first) != -1 || mediaTimeAt(second) != 0) continue;
        const int64_t mediaScale = u32(view, mdhd->start + (u8(view, mdhd->start) == 1 ? 20 : 12));
        const int64_t skip = rescale(lead->mediaTime, mediaScale, lead->timescale);
        // Edit durations use the movie's time scale, while media times use the track's own.
        const int64_t empty = rescale(sound[index].startNs, movieScale, 1'000'000'000);
        const uint64_t shown = wide ? u64(view, second) : u32(view, second);
        const uint64_t skipped = static_cast<uint64_t>(std::max<int64_t>(rescale(skip, movieScale, mediaScale), 0));
        // With a start of 500 ms, a movie scale of 1000, 1024 samples of priming at 48000 and
        // 10000 shown, the empty edit is 500, the skip 1024 and the segment 10000 - 21 = 9979. The
        // track then lasts 10479.
        const uint64_t segment = shown > skipped ? shown - skipped : 0;
        if (wide) {
            put64(moov, first, static_cast<uint64_t>(empty));
            put64(moov, second, segment);
            put64(moov, second + 8, static_cast<uint64_t>(skip));
        } else {
            put32(moov, first, static_cast<uint32_t>(empty));
            put32(moov, second, static_cast<uint32_t>(segment));
            put32(moov, second + 4, static_cast<uint32_t>(skip));
        }
        writeField(moov, *length, static_cast<uint64_t>(empty) + segment);
        changed = true;
    }
    // Without a rewritten track the movie duration stays as ffmpeg wrote it.
    if (!changed) return;
    // The movie lasts as long as its longest track.
    uint64_t longest = 0;
    for (const auto& field : trackDurations) {
        // Read only now, after all rewrites. Track header durations are in the movie's time scale,
        // so they compare directly and fit the movie header.
        if (field) longest = std::max(longest, readField(view, *field));
    }
    // The movie header's duration follows the version, two times and the time scale: 4 + 4 + 4 + 4
    // = 16, or 4 + 8 + 8 + 4 = 24 with wide times.
    if (const auto movie = durationField(view, *mvhd, 16, 24)) writeField(moov, *movie, longest);
}

}  // namespace corvel::SoundStart
