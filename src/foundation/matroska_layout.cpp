#include "foundation/matroska_layout.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <system_error>

#include "foundation/ebml.h"
#include "foundation/fd.h"
#include "foundation/matroska_ids.h"

namespace corvel::EBML {

namespace {

namespace ID = MatroskaID;

// No Info, Tracks, SeekHead or Cues of a real film comes near this; a larger one is not read.
constexpr uint64_t indexReadLimit = 16 << 20;
// A Segment is found among the first few top-level elements or not at all.
constexpr int topLevelLimit = 64;

using Visit = std::function<bool(int64_t id, ByteView data)>;

// Visits the elements in `bytes` in order, until one can't be read, has an unknown size or `visit`
// answers false.
void forEachIn(ByteView bytes, const Visit& visit) {
    for (int64_t at = 0; static_cast<uint64_t>(at) < bytes.size();) {
        const auto id = readID(bytes, at);
        const auto size = id ? readSize(bytes, at + id->length) : std::nullopt;
        if (!size || size->unknown) return;
        const auto start = static_cast<uint64_t>(at + id->length + size->length);
        if (start > bytes.size() || size->value > bytes.size() - start) return;
        if (!visit(id->id, bytes.subspan(start, size->value))) return;
        at = static_cast<int64_t>(start + size->value);
    }
}

std::optional<std::vector<uint8_t>> dataOf(int fd, const Header& element) {
    if (element.unknownSize || element.dataEnd - element.dataStart > indexReadLimit) return std::nullopt;
    std::vector<uint8_t> bytes(element.dataEnd - element.dataStart);
    bytes.resize(readAt(fd, bytes.data(), bytes.size(), element.dataStart));
    return bytes;
}

uint64_t unsignedAt(int fd, const Header& element) {
    uint8_t bytes[8];
    const auto length = static_cast<size_t>(std::min<uint64_t>(element.dataEnd - element.dataStart, sizeof bytes));
    return unsignedOf(ByteView(bytes, readAt(fd, bytes, length, element.dataStart)));
}

void readInfo(ByteView data, Layout& layout) {
    forEachIn(data, [&](int64_t id, ByteView value) {
        if (id == ID::timestampScale) layout.timestampScale = unsignedOf(value);
        if (id == ID::duration) layout.durationTicks = floatOf(value);
        return true;
    });
}

void readTracks(ByteView data, Layout& layout) {
    forEachIn(data, [&](int64_t id, ByteView entry) {
        if (id != ID::trackEntry) return true;
        std::optional<uint64_t> number, type, defaultDuration;
        forEachIn(entry, [&](int64_t field, ByteView value) {
            if (field == ID::trackNumber) number = unsignedOf(value);
            if (field == ID::trackType) type = unsignedOf(value);
            if (field == ID::defaultDuration) defaultDuration = unsignedOf(value);
            return true;
        });
        if (number && (type == 1 || type == 2)) layout.pictureAndSound[*number] = defaultDuration;
        return true;
    });
}

// The latest of a series of values and the latest before it, in whatever order they come.
template <typename Value>
struct LatestTwo {
    std::optional<Value> latest;
    std::optional<Value> before;

    // Answers whether `value` is now the latest.
    bool add(Value value) {
        if (!latest || value > *latest) {
            before = latest;
            latest = value;
            return true;
        }
        if (value < *latest && (!before || value > *before)) before = value;
        return false;
    }
};

// Where the SeekHead says the Cues are, as a file offset.
std::optional<uint64_t> cuesOffset(ByteView data, uint64_t segmentStart) {
    std::optional<uint64_t> offset;
    forEachIn(data, [&](int64_t id, ByteView seek) {
        if (id != ID::seek) return true;
        std::optional<uint64_t> target, position;
        forEachIn(seek, [&](int64_t field, ByteView value) {
            if (field == ID::seekID) target = unsignedOf(value);
            if (field == ID::seekPosition) position = unsignedOf(value);
            return true;
        });
        if (target == static_cast<uint64_t>(ID::cues) && position &&
            *position <= std::numeric_limits<uint64_t>::max() - segmentStart)
            offset = segmentStart + *position;
        return !offset;
    });
    return offset;
}

// The cluster before the latest one the Cues name (the latest when they name one), as a file offset:
// the latest may hold a single frame of a sound track, whose length only the step from the frame
// before tells.
std::optional<uint64_t> cuedClusterToWalkFrom(int fd, uint64_t at, const Layout& layout) {
    const auto cues = readHeader(fd, at, layout.segmentEnd);
    if (!cues || cues->id != ID::cues) return std::nullopt;
    const auto data = dataOf(fd, *cues);
    if (!data) return std::nullopt;
    LatestTwo<uint64_t> positions;
    forEachIn(*data, [&](int64_t id, ByteView point) {
        if (id != ID::cuePoint) return true;
        forEachIn(point, [&](int64_t field, ByteView track) {
            if (field != ID::cueTrackPositions) return true;
            forEachIn(track, [&](int64_t inner, ByteView value) {
                if (inner == ID::cueClusterPosition) positions.add(unsignedOf(value));
                return true;
            });
            return true;
        });
        return true;
    });
    const auto from = positions.before ? positions.before : positions.latest;
    if (!from || *positions.latest >= layout.segmentEnd - layout.segmentStart) return std::nullopt;
    return layout.segmentStart + *from;
}

bool isTopLevel(int64_t id) {
    return id == ID::cluster || id == ID::cues || id == ID::tags || id == ID::chapters || id == ID::attachments ||
           id == ID::seekHead || id == ID::info || id == ID::tracks || id == ID::segment;
}

// Visits the children of a cluster until the walk's budget runs out or `visit` answers false. A
// cluster of unknown size, as a file written live has, ends where an element of the top level
// begins; one that can't be read, or another of unknown size, ends any cluster. Answers where the
// cluster ends as far as its children tell.
uint64_t forEachInCluster(int fd, const Header& cluster, int64_t& budget,
                          const std::function<bool(const Header&)>& visit) {
    uint64_t at = cluster.dataStart;
    while (at < cluster.dataEnd && budget-- > 0) {
        const auto child = readHeader(fd, at, cluster.dataEnd);
        if (!child || child->unknownSize || (cluster.unknownSize && isTopLevel(child->id))) break;
        if (!visit(*child)) break;
        at = child->dataEnd;
    }
    return at;
}

// A picture or sound block's track, its start in nanoseconds from the segment's start and its length
// where the file gives one.
struct BlockTime {
    uint64_t track = 0;
    double startNs = 0;
    std::optional<double> lengthNs;
};

// None for another track's block or one whose header can't be read.
std::optional<BlockTime> blockTime(int fd, const Layout& layout, uint64_t at, uint64_t end, uint64_t clusterTime,
                                   std::optional<uint64_t> duration) {
    // Track number (up to eight bytes), a 16-bit relative time, flags and the lacing's frame count.
    uint8_t bytes[12];
    const ByteView head(bytes, readAt(fd, bytes, static_cast<size_t>(std::min<uint64_t>(sizeof bytes, end - at)), at));
    const auto track = readSize(head, 0);
    if (!track) return std::nullopt;
    const auto found = layout.pictureAndSound.find(track->value);
    const auto flagsAt = static_cast<size_t>(track->length + 2);
    if (found == layout.pictureAndSound.end() || head.size() <= flagsAt) return std::nullopt;
    const auto relative = static_cast<int16_t>((head[flagsAt - 2] << 8) | head[flagsAt - 1]);
    const bool laced = (head[flagsAt] & 0x06) != 0;
    const double frames = laced && head.size() > flagsAt + 1 ? head[flagsAt + 1] + 1.0 : 1.0;
    const double scale = static_cast<double>(layout.timestampScale);
    // A block lasts its BlockDuration, or its frames the track's DefaultDuration each.
    std::optional<double> length;
    if (duration)
        length = static_cast<double>(*duration) * scale;
    else if (found->second)
        length = static_cast<double>(*found->second) * frames;
    return BlockTime{track->value, (static_cast<double>(clusterTime) + relative) * scale, length};
}

// What one track's blocks tell of its end. A block whose length the file doesn't give (ffmpeg gives
// none to a sound track's) is taken to last as long as the step to it from the block before it in
// time, which the blocks of a track of frames of one length all take.
class TrackEnd {
public:
    void add(const BlockTime& block) {
        if (block.lengthNs) stated_ = std::max(stated_.value_or(0), block.startNs + *block.lengthNs);
        if (starts_.add(block.startNs)) latestLength_ = block.lengthNs;
    }
    // Whether the latest block's length is known, given or by the step to it.
    bool knowsItsEnd() const { return latestLength_ || starts_.before; }
    double endNs() const {
        const double step = starts_.before ? *starts_.latest - *starts_.before : 0;
        return std::max(stated_.value_or(0), *starts_.latest + latestLength_.value_or(step));
    }
    double latestStartNs() const { return *starts_.latest; }

private:
    LatestTwo<double> starts_;
    std::optional<double> latestLength_;  // of the latest block, where the file gives it
    std::optional<double> stated_;        // the latest end of a block whose length the file gives
};

// Adds the picture and sound blocks of the cluster at `offset` to their tracks' ends.
void addBlocks(int fd, const Layout& layout, uint64_t offset, int64_t& budget, std::map<uint64_t, TrackEnd>& tracks) {
    const auto cluster = readHeader(fd, offset, layout.segmentEnd);
    if (!cluster || cluster->id != ID::cluster) return;
    uint64_t time = 0;
    const auto take = [&](std::optional<BlockTime> block) {
        if (block && std::isfinite(block->startNs) && std::isfinite(block->lengthNs.value_or(0)))
            tracks[block->track].add(*block);
    };
    forEachInCluster(fd, *cluster, budget, [&](const Header& child) {
        if (child.id == ID::timestamp) time = unsignedAt(fd, child);
        if (child.id == ID::simpleBlock) take(blockTime(fd, layout, child.dataStart, child.dataEnd, time, {}));
        if (child.id != ID::blockGroup) return true;
        std::optional<Header> block;
        std::optional<uint64_t> duration;
        for (uint64_t at = child.dataStart; at < child.dataEnd && budget-- > 0;) {
            const auto inner = readHeader(fd, at, child.dataEnd);
            if (!inner || inner->unknownSize) break;
            if (inner->id == ID::block) block = inner;
            if (inner->id == ID::blockDuration) duration = unsignedAt(fd, *inner);
            at = inner->dataEnd;
        }
        if (block) take(blockTime(fd, layout, block->dataStart, block->dataEnd, time, duration));
        return true;
    });
}

}  // namespace

std::optional<Layout> walkLayout(int fd) {
    uint64_t size = 0;
    try {
        size = lengthOf(fd);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::optional<Header> segment;
    for (uint64_t at = 0, count = 0; !segment; ++count) {
        const auto element = readHeader(fd, at, size);
        if (!element || count == topLevelLimit) return std::nullopt;
        if (element->id == ID::segment) {
            segment = element;
        } else {
            if (element->unknownSize || element->dataEnd >= size) return std::nullopt;
            at = element->dataEnd;
        }
    }
    Layout layout;
    layout.segmentStart = segment->dataStart;
    layout.segmentEnd = segment->dataEnd;
    layout.segmentSizeKnown = !segment->unknownSize;
    layout.contentEnd = segment->dataStart;
    std::optional<uint64_t> cues;
    bool cuesTried = false;
    int64_t budget = walkLimit;
    uint64_t at = segment->dataStart;
    while (at < segment->dataEnd) {
        if (budget-- <= 0) {
            layout.overLimit = true;
            break;
        }
        const auto element = readHeader(fd, at, segment->dataEnd);
        if (!element) break;
        if (element->id == ID::cluster) {
            // The clusters before those the Cues name last hold nothing the film's end depends on.
            if (!cuesTried && cues) {
                cuesTried = true;
                const auto from = cuedClusterToWalkFrom(fd, *cues, layout);
                const auto there = from && *from > at ? readHeader(fd, *from, segment->dataEnd) : std::nullopt;
                if (there && there->id == ID::cluster) {
                    at = *from;
                    continue;
                }
            }
            layout.lastClusters.push_back(element->offset);
            if (layout.lastClusters.size() > clustersKept) layout.lastClusters.erase(layout.lastClusters.begin());
            at = element->unknownSize ? forEachInCluster(fd, *element, budget, [](const Header&) { return true; })
                                      : element->dataEnd;
            layout.contentEnd = at;
            if (budget <= 0) {
                layout.overLimit = true;
                break;
            }
            continue;
        }
        if (element->unknownSize) {
            // Only a cluster's children tell where it ends; of anything else nothing can.
            layout.contentEnd = segment->dataEnd;
            return layout;
        }
        if (element->id == ID::info || element->id == ID::tracks || element->id == ID::seekHead) {
            if (const auto data = dataOf(fd, *element)) {
                if (element->id == ID::info) readInfo(*data, layout);
                if (element->id == ID::tracks) readTracks(*data, layout);
                if (element->id == ID::seekHead && !cues) cues = cuesOffset(*data, layout.segmentStart);
            }
        }
        at = element->dataEnd;
        layout.contentEnd = at;
    }
    layout.walkedThrough = at >= segment->dataEnd;
    return layout;
}

std::optional<double> filmSeconds(int fd) {
    const auto layout = walkLayout(fd);
    if (!layout) return std::nullopt;
    const auto usable = [](double seconds) {
        return std::isfinite(seconds) && seconds > 0 ? std::optional(seconds) : std::nullopt;
    };
    // Not a number without a Duration, which no comparison takes and `usable` turns down.
    const double held = layout->durationTicks.value_or(std::numeric_limits<double>::quiet_NaN()) *
                        static_cast<double>(layout->timestampScale) / 1e9;
    if (!layout->overLimit) {
        int64_t budget = walkLimit;
        std::map<uint64_t, TrackEnd> tracks;
        // The last cluster that holds picture or sound, and the one before it when a track's last block
        // there is its only one and its length is not given: a sound track's last cluster often holds
        // a single frame.
        for (auto at = layout->lastClusters.rbegin(); at != layout->lastClusters.rend() && budget > 0; ++at) {
            const bool lookingBack = !tracks.empty();
            addBlocks(fd, *layout, *at, budget, tracks);
            const bool endsKnown =
                std::all_of(tracks.begin(), tracks.end(), [](const auto& track) { return track.second.knowsItsEnd(); });
            if (lookingBack || (!tracks.empty() && endsKnown)) break;
        }
        if (!tracks.empty()) {
            double endNs = 0, latestStartNs = 0;
            for (const auto& [number, track] : tracks) {
                endNs = std::max(endNs, track.endNs());
                latestStartNs = std::max(latestStartNs, track.latestStartNs());
            }
            // The last frame of a sound track is often shorter than the step before it (FLAC's mostly
            // is), so a Duration that ends within the last block is the more exact end.
            if (held >= latestStartNs / 1e9 && held < endNs / 1e9) return usable(held);
            return usable(endNs / 1e9);
        }
    }
    return usable(held);
}

std::optional<double> filmSeconds(const std::filesystem::path& path) {
    std::error_code error;
    const Fd fd = openRegular(path, O_RDONLY, error);
    if (!fd.valid()) return std::nullopt;
    return filmSeconds(fd.get());
}

}  // namespace corvel::EBML
