/*
 * Turns a loaded index box into an MP4Summary and checks that summary against the file's length.
 * parseSummary reads the movie header first, because its timescale is needed to place each track's
 * edits. It then goes through the "trak" boxes, taking the sample tables from parseTrack and the
 * picture end from videoTrackEnd, and with `detail` adds metadata items and chapters.
 * mediaEndsEarly works from the finished summary alone, using its chunks, sample sizes and file
 * size.
 */
#include "foundation/mp4_summary.h"

#include <algorithm>

#include "foundation/metadata_list.h"
#include "foundation/sha256.h"
#include "foundation/text.h"
#include "foundation/tkhd.h"

namespace corvel {
namespace {

struct MovieHeader {
    double duration = 0;
    int64_t timescale = 1;
};

MovieHeader movieHeader(ByteView moov) {
    MovieHeader h;
    const auto mvhd = find(moov, 0, static_cast<int64_t>(moov.size()), {"mvhd"});
    if (!mvhd) return h;
    const bool v1 = u8(moov, mvhd->start) == 1;
    // Version 1 stores its two dates in 8 bytes each instead of 4, so the timescale moves from 4 +
    // 4 + 4 = 12 to 4 + 8 + 8 = 20.
    const uint32_t scale = u32(moov, mvhd->start + (v1 ? 20 : 12));
    const uint64_t duration = v1 ? u64(moov, mvhd->start + 24) : u32(moov, mvhd->start + 16);
    // A timescale of 0 becomes 1, so the division below is always defined.
    h.timescale = std::max<int64_t>(scale, 1);
    h.duration = static_cast<double>(duration) / static_cast<double>(h.timescale);
    return h;
}

// The end of an enabled picture track on the movie timeline; none for other tracks and for still
// pictures such as cover art.
std::optional<double> videoTrackEnd(ByteView moov, const Box& trak, int64_t movieScale) {
    const auto hdlr = find(moov, trak, {"mdia", "hdlr"});
    if (!hdlr || fourCC(moov, hdlr->start + 8) != "vide") return std::nullopt;
    const auto tkhd = find(moov, trak, {"tkhd"});
    if (!tkhd || !Tkhd(moov, *tkhd).isEnabled()) return std::nullopt;
    const auto mdhd = find(moov, trak, {"mdia", "mdhd"});
    const auto stsd = find(moov, trak, {"mdia", "minf", "stbl", "stsd"});
    if (!mdhd || !stsd) return std::nullopt;
    // The first entry's type follows version and flags, the entry count and the entry's own size,
    // 4 bytes each.
    const std::string entry = fourCC(moov, stsd->start + 12);
    if (entry == "jpeg" || entry == "png ") return std::nullopt;
    const bool v1 = u8(moov, mdhd->start) == 1;
    const int64_t scale = std::max<int64_t>(u32(moov, mdhd->start + (v1 ? 20 : 12)), 1);
    const EditTimes edits = editTimes(moov, trak, movieScale, scale);
    // An edit list decides how long the track plays, so its total replaces the media duration even
    // when it is 0.
    if (edits.length) return *edits.length;
    const uint64_t duration = v1 ? u64(moov, mdhd->start + 24) : u32(moov, mdhd->start + 16);
    return static_cast<double>(duration) / static_cast<double>(scale);
}

void readItems(ByteView moov, MP4Summary& summary) {
    const auto all = static_cast<int64_t>(moov.size());
    for (const auto& list : metadataLists(moov, 0, all)) {
        const auto& ilst = list.ilst;
        if (!ilst) continue;
        for (const Box& item : children(moov, ilst->start, ilst->end)) {
            // Clamping `from` and then `to` against it keeps the subspan within the bytes and its
            // length from going negative.
            const int64_t from = std::clamp<int64_t>(item.boxStart, 0, all);
            const int64_t to = std::clamp<int64_t>(item.end, from, all);
            summary.ilst.push_back(sha256Hex(moov.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from))));
        }
        auto items = tagItems(moov, *ilst);
        summary.tags.insert(summary.tags.end(), std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
    }
    // Sorted digests compare equal for the same items in whatever order the file holds them.
    std::sort(summary.ilst.begin(), summary.ilst.end());
}

std::vector<Chapter> readChapters(ByteView moov) {
    std::vector<Chapter> chapters;
    const auto all = static_cast<int64_t>(moov.size());
    const auto chpl = find(moov, 0, all, {"udta", "chpl"});
    if (!chpl) return chapters;
    // Version 1 has four more bytes ahead of the one-byte chapter count.
    int64_t q = chpl->start + 4 + (u8(moov, chpl->start) == 1 ? 4 : 0);
    const int count = u8(moov, q);
    ++q;
    for (int i = 0; i < count; ++i) {
        // Each chapter takes 9 bytes before its title: an 8-byte start and a 1-byte title length.
        if (q + 9 > chpl->end) break;
        Chapter c;
        // Starts are stored in units of 100 ns, so 15,000,000 becomes 1,500 ms.
        c.ms = static_cast<int64_t>(u64(moov, q) / 10'000);
        const int64_t length = u8(moov, q + 8);
        const int64_t from = std::min(q + 9, all);
        const int64_t to = std::min(q + 9 + length, all);
        c.title = Text::sanitizeUtf8(
            std::string_view(reinterpret_cast<const char*>(moov.data()) + from, static_cast<size_t>(to - from)));
        chapters.push_back(std::move(c));
        q += 9 + length;
    }
    return chapters;
}

}  // namespace

MP4Summary parseSummary(ByteView moov, const std::filesystem::path& path, bool detail) {
    MP4Summary summary;
    summary.fileSize = std::filesystem::file_size(path);
    const MovieHeader header = movieHeader(moov);
    summary.duration = header.duration;

    int64_t k = 0;
    for (const Box& trak : children(moov, 0, static_cast<int64_t>(moov.size()))) {
        if (trak.type != "trak") continue;
        if (auto track = parseTrack(moov, trak, detail, header.timescale, summary.fileSize)) {
            track->index = k;
            summary.tracks.push_back(std::move(*track));
        }
        // Asked separately from parseTrack, which gives no picture tracks without `detail`, while
        // the video end is wanted either way.
        if (const auto end = videoTrackEnd(moov, trak, header.timescale)) {
            summary.videoEnd = std::max(summary.videoEnd.value_or(0.0), *end);
        }
        // Counts every "trak", read or not: with a picture track first and sound second, the sound
        // track has index 1 even without `detail`.
        ++k;
    }
    if (!detail) return summary;
    readItems(moov, summary);
    summary.chpl = readChapters(moov);
    return summary;
}

bool mediaEndsEarly(const MP4Summary& summary) {
    for (const Track& track : summary.tracks) {
        const uint64_t count = track.sizes.size();
        for (const Chunk& chunk : track.chunks) {
            // Chunks that hold no listed sample have no media to check.
            if (chunk.first < 0 || chunk.count <= 0 || static_cast<uint64_t>(chunk.first) >= count) continue;
            const uint64_t from = static_cast<uint64_t>(chunk.first);
            const uint64_t to = from + std::min<uint64_t>(static_cast<uint64_t>(chunk.count), count - from);
            uint64_t end = chunk.offset;
            // Stops at the first sample past the end. In a file of 1,500 bytes, a chunk at 1,000
            // with two samples of 400 reaches 1,400, then 1,800, and counts as cut short; ending
            // exactly at 1,500 would not.
            for (uint64_t i = from; i < to && end <= summary.fileSize; ++i) end += track.sizes[i];
            if (end > summary.fileSize) return true;
        }
    }
    return false;
}

}  // namespace corvel
