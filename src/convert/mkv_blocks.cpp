// The walk over a Matroska file's clusters and blocks, lacing, frame bytes and per-track totals.
#include <algorithm>
#include <limits>

#include "foundation/matroska_ids.h"
#include "convert/mkv_file.h"
#include "foundation/ebml.h"

namespace corvel {

namespace {

namespace ID = MatroskaID;

// The level-1 elements that end a Cluster of unknown size. Info and Tracks are not among them: no
// muxer writes them after a cluster.
bool endsUnknownCluster(int64_t id) {
    switch (id) {
    case ID::cluster:
    case ID::cues:
    case ID::attachments:
    case ID::chapters:
    case ID::seekHead:
    case ID::tags:
        return true;
    default: return false;
    }
}

// A block's head: the track number (1 to 8 bytes), the timecode (2) and the flags (1).
constexpr size_t blockHeadReadLength = 16;
// The lace header must lie within this many bytes of the frame data.
constexpr size_t laceHeaderReadLength = 4096;

enum Lacing : uint8_t { noLacing = 0, xiphLacing = 1, fixedLacing = 2, ebmlLacing = 3 };

constexpr uint64_t int64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// `units` × `scale` in nanoseconds; nothing when either or the product does not fit 64 signed bits.
std::optional<int64_t> scaled(int64_t units, uint64_t scale) {
    int64_t product = 0;
    if (scale > int64Max || __builtin_mul_overflow(units, static_cast<int64_t>(scale), &product)) return std::nullopt;
    return product;
}

}  // namespace

class MKVFile::BlockWalk {
public:
    BlockWalk(const MKVFile& file, const std::optional<std::set<int64_t>>& tracks, const BlockBody& body)
        : file_(file), tracks_(tracks), body_(body) {}

    // Visits the blocks of one Cluster. Answers where the walk goes on: after a Cluster of known size,
    // or at the level-1 element that ended one of unknown size. Nothing when the caller's function
    // stopped the walk, or when damage hides where a Cluster of unknown size ends.
    std::optional<uint64_t> cluster(const Element& cluster) {
        uint64_t timestamp = 0;  // blocks before the cluster's Timestamp count from 0
        uint64_t at = cluster.dataStart;
        while (at < cluster.dataEnd) {
            const auto child = file_.elementAt(at, cluster.dataEnd);
            // Only a level-1 ID shows where an unknown-size cluster ends. A second pass from the cluster's
            // start, skipping children by size, would stop where this one does; one pass is enough.
            if (!child) return endOf(cluster);
            if (cluster.unknownSize && endsUnknownCluster(child->id)) return child->offset;
            if (child->unknownSize) return endOf(cluster);
            bool goOn = true;
            if (child->id == ID::timestamp) timestamp = file_.uint(*child);
            if (child->id == ID::simpleBlock) goOn = block(*child, timestamp, std::nullopt, true);
            if (child->id == ID::blockGroup) goOn = group(*child, timestamp);
            if (!goOn) return std::nullopt;
            at = child->dataEnd;
        }
        return cluster.dataEnd;
    }

private:
    static std::optional<uint64_t> endOf(const Element& cluster) {
        if (cluster.unknownSize) return std::nullopt;
        return cluster.dataEnd;
    }

    bool group(const Element& group, uint64_t timestamp) {
        std::optional<Element> lastBlock;
        std::optional<uint64_t> duration;
        uint64_t at = group.dataStart;
        while (at < group.dataEnd) {
            const auto child = file_.elementAt(at, group.dataEnd);
            if (!child || child->unknownSize) break;
            if (child->id == ID::block) lastBlock = child;
            if (child->id == ID::blockDuration) duration = file_.uint(*child);
            at = child->dataEnd;
        }
        if (!lastBlock) return true;
        return block(*lastBlock, timestamp, duration, false);
    }

    // A block the caller did not ask for, or whose numbers do not fit, is passed over.
    bool block(const Element& element, uint64_t timestamp, std::optional<uint64_t> duration, bool simple) {
        uint8_t head[blockHeadReadLength];
        const size_t got =
            file_.readInto(element.dataStart, head, std::min<uint64_t>(sizeof head, element.dataSize()));
        const auto number = EBML::readSize(ByteView(head, got), 0);
        if (!number || got < static_cast<size_t>(number->length) + 3) return true;
        // At most 56 value bits, so a track number always fits.
        const auto track = static_cast<int64_t>(number->value);
        if (tracks_ && !tracks_->contains(track)) return true;
        const auto length = static_cast<size_t>(number->length);
        const auto timecode = static_cast<int16_t>((head[length] << 8) | head[length + 1]);
        const uint8_t flags = head[length + 2];

        int64_t units = 0;
        if (timestamp > int64Max || __builtin_add_overflow(static_cast<int64_t>(timestamp), timecode, &units))
            return true;
        const auto timeNs = scaled(units, file_.timecodeScale());
        if (!timeNs) return true;
        MKVBlock result;
        result.track = track;
        result.timeNs = *timeNs;
        if (duration) {
            result.durationNs = *duration > int64Max ? std::nullopt
                                                     : scaled(static_cast<int64_t>(*duration), file_.timecodeScale());
            if (!result.durationNs) return true;
        }
        result.keyframe = simple ? (flags & 0x80) != 0 : true;
        const uint64_t framesStart = element.dataStart + length + 3;
        result.frames = frames(framesStart, static_cast<int64_t>(element.dataEnd - framesStart),
                               static_cast<Lacing>((flags >> 1) & 3));
        return body_(result);
    }

    // The frames of a block's frame data: one without lacing; none when the lacing can't be resolved.
    std::vector<MKVBlock::Frame> frames(uint64_t start, int64_t size, Lacing lacing) const {
        if (lacing == noLacing) return {{start, size}};
        uint8_t header[laceHeaderReadLength];
        const size_t got = file_.readInto(start, header, std::min<uint64_t>(sizeof header, static_cast<uint64_t>(size)));
        if (got < 2) return {};
        const size_t count = header[0] + 1u;
        std::vector<int64_t> sizes;  // of every frame but the last
        sizes.reserve(count);
        size_t headerLength = 1;
        // Any size outside the frame data makes the sizes add up past it; stopping there also keeps the
        // sum of up to 255 sizes of 56 bits from overflowing.
        int64_t sum = 0;
        const auto add = [&](int64_t frameSize) {
            if (frameSize < 0 || frameSize > size - sum) return false;
            sizes.push_back(frameSize);
            sum += frameSize;
            return true;
        };
        const ByteView bytes(header, got);
        switch (lacing) {
        case xiphLacing:
            // Each size is a run of 255s and the byte below 255 that ends it; a run cut off by the end
            // of the bytes keeps its sum, and the sizes after it are 0.
            for (size_t i = 0; i + 1 < count; ++i) {
                int64_t frameSize = 0;
                while (headerLength < got) {
                    const uint8_t byte = header[headerLength++];
                    frameSize += byte;
                    if (byte < 255) break;
                }
                if (!add(frameSize)) return {};
            }
            break;
        case fixedLacing:
            for (size_t i = 0; i + 1 < count; ++i)
                if (!add((size - 1) / static_cast<int64_t>(count))) return {};
            break;
        case ebmlLacing: {
            // The first size as it is, each later one as a signed difference from the one before: the raw
            // value less the middle of its range, 2^(7L−1) − 1 for a length of L bytes.
            int64_t previous = 0;
            for (size_t i = 0; i + 1 < count; ++i) {
                const auto value = EBML::readSize(bytes, static_cast<int64_t>(headerLength));
                if (!value) return {};
                headerLength += static_cast<size_t>(value->length);
                const auto raw = static_cast<int64_t>(value->value);
                previous = i == 0 ? raw : previous + raw - ((int64_t{1} << (7 * value->length - 1)) - 1);
                if (!add(previous)) return {};
            }
            break;
        }
        case noLacing: break;
        }
        const int64_t last = size - static_cast<int64_t>(headerLength) - sum;
        if (last < 0) return {};
        sizes.push_back(last);
        std::vector<MKVBlock::Frame> result;
        result.reserve(sizes.size());
        uint64_t offset = start + headerLength;
        for (const int64_t frameSize : sizes) {
            result.push_back({offset, frameSize});
            offset += static_cast<uint64_t>(frameSize);
        }
        return result;
    }

    const MKVFile& file_;
    const std::optional<std::set<int64_t>>& tracks_;
    const BlockBody& body_;
};

void MKVFile::forEachBlock(const std::optional<std::set<int64_t>>& tracks, const Progress& progress,
                           const BlockBody& body) const {
    if (!firstClusterOffset_) return;
    BlockWalk walk(*this, tracks, body);
    const double whole = segmentEnd_ == 0 ? 1.0 : static_cast<double>(segmentEnd_);
    uint64_t at = *firstClusterOffset_;
    while (at < segmentEnd_) {
        const auto element = elementAt(at, segmentEnd_);
        if (!element) return;
        if (progress && !progress(static_cast<double>(at) / whole)) return;
        if (element->id != ID::cluster) {
            if (element->unknownSize) return;
            at = element->dataEnd;
            continue;
        }
        const auto next = walk.cluster(*element);
        if (!next) return;
        at = *next;
    }
}

std::map<int64_t, MKVTrackStats> MKVFile::blockStats(const Progress& progress) const {
    std::map<int64_t, MKVTrackStats> stats;
    forEachBlock(std::nullopt, progress, [&](const MKVBlock& block) {
        auto& track = stats[block.track];
        track.count += static_cast<int64_t>(block.frames.size());
        for (const auto& frame : block.frames) track.bytes += static_cast<uint64_t>(frame.size);
        return true;
    });
    return stats;
}

}  // namespace corvel
