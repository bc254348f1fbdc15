/*
 * Describes a Matroska file by walking its nested elements in a buffer of its first bytes. parse()
 * looks for the first Segment, walkSegment() passes Info and Tracks to walks of their own, and all
 * of them gather into one SegmentState that becomes the Info at the end. Each level runs the same
 * loop: read a child's header, use or skip its data, jump to its end. A walk that stops early
 * keeps what was gathered.
 */
#include "foundation/matroska_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/fd.h"
#include "foundation/matroska_ids.h"
#include "foundation/text.h"

namespace corvel::EBML {

namespace {

// One element as met in a walk: its data runs from dataStart to end, both already cut to the
// enclosing element.
struct Element {
    int64_t id = 0;
    int64_t dataStart = 0;
    int64_t end = 0;
    bool unknownSize = false;
};

// The element at `at` inside an enclosing element that ends at `parentEnd`. A header that does not
// fit inside the enclosing element counts as unreadable, so no walk ever looks past its parent.
std::optional<Element> readElement(ByteView bytes, int64_t at, int64_t parentEnd) {
    // Cut at the parent's end but still starting at byte 0, so offsets stay positions in the whole
    // buffer at every depth.
    const ByteView inside = bytes.first(static_cast<size_t>(parentEnd));
    const auto id = readID(inside, at);
    if (!id) return std::nullopt;
    const auto size = readSize(inside, at + id->length);
    if (!size) return std::nullopt;
    Element element;
    element.id = id->id;
    element.dataStart = at + id->length + size->length;
    element.unknownSize = size->unknown;
    // The size is compared while unsigned and before it is added, so a huge one can't overflow the
    // sum. With data at 40 and a parent ending at 100 the room is 60: a size of 20 ends at 60, a
    // size of 500 is cut to 100.
    const auto room = static_cast<uint64_t>(parentEnd - element.dataStart);
    element.end = size->unknown || size->value > room ? parentEnd
                                                       : element.dataStart + static_cast<int64_t>(size->value);
    return element;
}

ByteView dataOf(ByteView bytes, const Element& element) {
    return bytes.subspan(static_cast<size_t>(element.dataStart), static_cast<size_t>(element.end - element.dataStart));
}

std::string textOf(ByteView data) {
    return Text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

struct SegmentState {
    // One million nanoseconds, so a tick is 1 ms when the file gives no scale.
    uint64_t tickNanoseconds = 1'000'000;
    // Kept in raw ticks, because the scale may come after the duration within Info; parse()
    // multiplies them once both are known.
    std::optional<double> ticks;
    std::vector<TrackInfo> tracks;
    std::optional<std::string> title;
};

// When an element occurs twice, the later one replaces the earlier.
void walkInfo(ByteView bytes, const Element& info, SegmentState& state) {
    for (int64_t at = info.dataStart; at < info.end;) {
        const auto child = readElement(bytes, at, info.end);
        if (!child) return;
        const ByteView data = dataOf(bytes, *child);
        switch (child->id) {
            case MatroskaID::timestampScale: state.tickNanoseconds = unsignedOf(data); break;
            case MatroskaID::duration: state.ticks = floatOf(data); break;
            case MatroskaID::title: state.title = textOf(data); break;
            default: break;
        }
        at = child->end;
    }
}

// A broken child ends the entry, not the track: the fields read so far are returned and the track
// is still listed.
TrackInfo readTrackEntry(ByteView bytes, const Element& entry) {
    TrackInfo track;
    for (int64_t at = entry.dataStart; at < entry.end;) {
        const auto child = readElement(bytes, at, entry.end);
        if (!child) break;
        const ByteView data = dataOf(bytes, *child);
        switch (child->id) {
            case MatroskaID::trackType: {
                const uint64_t type = unsignedOf(data);
                // A type this large ends the entry at once; fields read before it are kept, and
                // those after it are not read.
                if (type > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return track;
                track.kind = type == 1    ? TrackInfo::Kind::video
                             : type == 2  ? TrackInfo::Kind::audio
                             : type == 17 ? TrackInfo::Kind::subtitle
                                          : TrackInfo::Kind::other;
                break;
            }
            case MatroskaID::codecID: track.codec = textOf(data); break;
            case MatroskaID::name: track.name = textOf(data); break;
            case MatroskaID::language: track.language = textOf(data); break;
            default: break;
        }
        at = child->end;
    }
    return track;
}

void walkTracks(ByteView bytes, const Element& tracks, SegmentState& state) {
    for (int64_t at = tracks.dataStart; at < tracks.end;) {
        const auto child = readElement(bytes, at, tracks.end);
        if (!child) return;
        // Entries are appended, so a second Tracks element adds to the list instead of replacing
        // it.
        if (child->id == MatroskaID::trackEntry) state.tracks.push_back(readTrackEntry(bytes, *child));
        at = child->end;
    }
}

void walkSegment(ByteView bytes, const Element& segment, SegmentState& state) {
    for (int64_t at = segment.dataStart; at < segment.end;) {
        const auto child = readElement(bytes, at, segment.end);
        if (!child) return;
        // An Info or Tracks element of unknown size is taken to reach the segment's end, so it is
        // the last child this loop visits.
        if (child->id == MatroskaID::info) {
            walkInfo(bytes, *child, state);
        } else if (child->id == MatroskaID::tracks) {
            walkTracks(bytes, *child, state);
        } else if (child->unknownSize) {
            // Its end cannot be known without understanding it, so nothing after it can be found.
            return;
        }
        at = child->end;
    }
}

}  // namespace

std::optional<Info> parse(ByteView bytes) {
    // Offsets are signed 64-bit; a buffer beyond that cannot come from the 4 MiB reader.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    const auto total = static_cast<int64_t>(bytes.size());
    SegmentState state;
    for (int64_t at = 0; at < total;) {
        const auto element = readElement(bytes, at, total);
        if (!element) break;
        // Elements before the Segment, such as the EBML header, are skipped by their size. Only
        // the first Segment is read.
        if (element->id == MatroskaID::segment) {
            walkSegment(bytes, *element, state);
            break;
        }
        at = element->end;
    }

    Info info;
    info.tracks = std::move(state.tracks);
    info.title = std::move(state.title);
    if (state.ticks) {
        // 5'400'000 ticks of 1'000'000 nanoseconds make 5400 seconds.
        const double seconds = *state.ticks * static_cast<double>(state.tickNanoseconds) / 1e9;
        // A NaN, infinite, zero or negative duration says nothing about the file's length.
        if (std::isfinite(seconds) && seconds > 0) info.duration = seconds;
    }
    // A title alone is not enough to count as a description.
    if (!info.duration && info.tracks.empty()) return std::nullopt;
    return info;
}

std::optional<Info> read(const std::filesystem::path& path) {
    std::error_code error;
    const Fd fd = openRegular(path, O_RDONLY, error);
    if (!fd.valid()) return std::nullopt;
    std::vector<uint8_t> buffer(headerReadLimit);
    int failure = 0;
    const size_t filled = readAt(fd.get(), buffer.data(), buffer.size(), 0, &failure);
    const bool failed = failure != 0;
    if (failed || filled <= 16) return std::nullopt;
    // Drops the zero-filled rest of the buffer after a short file, which parse() would otherwise
    // walk as if it were file content.
    buffer.resize(filled);
    return parse(buffer);
}

}  // namespace corvel::EBML
