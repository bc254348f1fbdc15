#include "convert/pgs_parser.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace corvel::PGSParser {

namespace {

constexpr uint8_t paletteSegment = 0x14;
constexpr uint8_t objectSegment = 0x15;
constexpr uint8_t compositionSegment = 0x16;
constexpr uint8_t endSegment = 0x80;

constexpr uint8_t firstFragment = 0x80;
constexpr uint8_t lastFragment = 0x40;
constexpr uint8_t epochStart = 0x80;
constexpr uint8_t croppedFlag = 0x80;
constexpr uint8_t forcedFlag = 0x40;

int be16(ByteView b, size_t at) {
    return (b[at] << 8) | b[at + 1];
}

uint32_t channel(double value) {
    return static_cast<uint32_t>(std::clamp(std::round(value), 0.0, 255.0));
}

// BT.709, limited range: the colour space of Blu-ray subtitles.
uint32_t rgba(int y, int cr, int cb, int alpha) {
    const double luma = 1.164 * (y - 16);
    const uint32_t r = channel(luma + 1.793 * (cr - 128));
    const uint32_t g = channel(luma - 0.213 * (cb - 128) - 0.533 * (cr - 128));
    const uint32_t b = channel(luma + 2.112 * (cb - 128));
    return r | g << 8 | b << 16 | static_cast<uint32_t>(alpha) << 24;
}

// Composition entries are 8 bytes, 16 with a crop rectangle; one that does not fit is passed over
// while the count still runs down.
template <typename Visit>
void forEachCompositionEntry(ByteView payload, size_t from, int count, Visit visit) {
    size_t at = from;
    for (int i = 0; i < count; ++i) {
        if (at + 8 > payload.size()) continue;
        const uint8_t flags = payload[at + 3];
        visit(Obj{be16(payload, at), be16(payload, at + 4), be16(payload, at + 6), (flags & forcedFlag) != 0});
        at += (flags & croppedFlag) ? 16 : 8;
    }
}

}  // namespace

std::vector<uint8_t> decodeRLE(ByteView data, int w, int h) {
    if (w <= 0 || h <= 0) return {};
    const size_t width = static_cast<size_t>(w);
    const size_t total = width * static_cast<size_t>(h);
    // Pixels are written in order, each once, by appending; what the code leaves out is filled with 0.
    std::vector<uint8_t> out;
    out.reserve(total);
    const size_t n = data.size();
    size_t p = 0;
    size_t rowEnd = width;
    // Pixels past the row's end are dropped.
    auto run = [&](size_t length, uint8_t colour) {
        out.insert(out.end(), std::min(length, rowEnd - out.size()), colour);
    };
    while (p < n && rowEnd <= total) {
        // Past the end of the last row nothing more can be written.
        if (rowEnd == total && out.size() == total) break;
        const uint8_t c = data[p];
        if (c != 0) {
            if (out.size() < rowEnd) out.push_back(c);
            p += 1;
            continue;
        }
        if (p + 1 >= n) break;
        const uint8_t code = data[p + 1];
        const size_t length = code & 0x3F;
        bool cut = false;
        switch (code >> 6) {
            case 0:
                if (length == 0) {
                    out.resize(rowEnd, 0);
                    rowEnd += width;
                } else {
                    run(length, 0);
                }
                p += 2;
                break;
            case 1:
                cut = p + 2 >= n;
                if (!cut) run(length << 8 | data[p + 2], 0);
                p += 3;
                break;
            case 2:
                cut = p + 2 >= n;
                if (!cut) run(length, data[p + 2]);
                p += 3;
                break;
            default:
                cut = p + 3 >= n;
                if (!cut) run(length << 8 | data[p + 2], data[p + 3]);
                p += 4;
                break;
        }
        if (cut) break;
    }
    out.resize(total, 0);
    return out;
}

std::optional<bool> shownFrame(ByteView frame) {
    if (frame.size() < 14 || frame[0] != compositionSegment || frame[13] == 0) return std::nullopt;
    bool forced = false;
    // The entries are read from the frame as it stands, past the 3-byte segment header.
    forEachCompositionEntry(frame, 14, frame[13], [&](const Obj& obj) { forced = forced || obj.forced; });
    return forced;
}

void Parser::frame(int64_t timeMs, ByteView bytes) {
    composition_.reset();
    size_t at = 0;
    while (bytes.size() - at >= 3) {
        const uint8_t type = bytes[at];
        const size_t size = static_cast<size_t>(be16(bytes, at + 1));
        if (size > bytes.size() - at - 3) return;
        const ByteView payload = bytes.subspan(at + 3, size);
        switch (type) {
            case paletteSegment:
                palette(payload);
                break;
            case objectSegment:
                object(payload);
                break;
            case compositionSegment:
                composition(payload);
                break;
            case endSegment:
                endOfDisplaySet(timeMs);
                break;
            default:
                break;
        }
        at += 3 + size;
    }
}

void Parser::palette(ByteView payload) {
    if (payload.size() < 7) return;
    for (size_t at = 2; at + 5 <= payload.size(); at += 5)
        palette_[payload[at]] = rgba(payload[at + 1], payload[at + 2], payload[at + 3], payload[at + 4]);
}

void Parser::object(ByteView payload) {
    if (payload.size() < 4) return;
    const int id = be16(payload, 0);
    const uint8_t sequence = payload[3];
    if (sequence & firstFragment) {
        if (payload.size() < 11) return;
        sizes_[id] = {be16(payload, 7), be16(payload, 9)};
        data_[id].assign(payload.begin() + 11, payload.end());
        overflowed_.erase(id);
    } else if (!overflowed_.contains(id)) {
        auto& data = data_[id];
        const size_t added = payload.size() - 4;
        // Fragments without a last one would otherwise pile up for as long as the stream goes on.
        if (data.size() + added > maxObjectData) {
            data_.erase(id);
            overflowed_.insert(id);
        } else {
            // Grown by doubling: a range insert may grow the buffer by just what it adds, which copies
            // a many-fragment object over and over.
            if (data.capacity() - data.size() < added)
                data.reserve(std::min(std::max(data.size() + added, 2 * data.capacity()), maxObjectData));
            data.insert(data.end(), payload.begin() + 4, payload.end());
        }
    }
    if (!(sequence & lastFragment)) return;
    const auto size = sizes_.find(id);
    const auto data = data_.find(id);
    if (size == sizes_.end() || data == data_.end()) return;
    const auto [w, h] = size->second;
    // A 14-byte segment can declare 65,535 × 65,535 pixels; such an object is left without a picture.
    if (w <= 0 || h <= 0 || w > maxPictureSide || h > maxPictureSide) {
        pictures_.erase(id);
        return;
    }
    pictures_[id] = std::make_shared<const Picture>(Picture{w, h, decodeRLE(data->second, w, h)});
}

void Parser::composition(ByteView payload) {
    if (payload.size() < 11) return;
    std::vector<Obj> objects;
    forEachCompositionEntry(payload, 11, payload[10], [&](const Obj& obj) { objects.push_back(obj); });
    if (payload[7] == epochStart) {
        palette_.fill(0);
        pictures_.clear();
        data_.clear();
        overflowed_.clear();
    }
    composition_ = std::move(objects);
}

void Parser::endOfDisplaySet(int64_t timeMs) {
    if (!composition_) return;
    if (pending_ && !pending_->objects.empty() && pending_->startMs < timeMs) {
        pending_->endMs = timeMs;
        events_.push_back(std::move(*pending_));
    }
    pending_.reset();
    if (!composition_->empty()) {
        // The event keeps what it is shown with now: the display set that replaces it may change the
        // palette and the pictures of the same object ids before it closes this one.
        Event event;
        event.startMs = timeMs;
        event.objects = std::move(*composition_);
        event.forced = std::any_of(event.objects.begin(), event.objects.end(), [](const Obj& o) { return o.forced; });
        event.palette = palette_;
        for (const auto& obj : event.objects) {
            if (const auto picture = pictures_.find(obj.id); picture != pictures_.end())
                event.bitmaps[obj.id] = picture->second;
        }
        pending_ = std::move(event);
    }
    composition_.reset();
}

std::vector<Event> Parser::finish() && {
    return std::move(events_);
}

std::vector<Event> events(const MKVFile& mkv, const MKVTrack& track, RunControl& control) {
    Parser parser;
    int64_t blocks = 0;
    bool cancelled = false;
    mkv.forEachBlock(std::set<int64_t>{track.number}, {}, [&](const MKVBlock& block) {
        // The checkpoint takes a lock, so it is asked only now and then.
        if (++blocks % 200 == 0) {
            try {
                control.checkpoint();
            } catch (const CancelError&) {
                cancelled = true;
                return false;
            }
        }
        const int64_t timeMs = block.timeNs / 1'000'000;
        for (const auto& frame : mkv.data(block)) parser.frame(timeMs, frame);
        return true;
    });
    if (cancelled) throw CancelError();
    return std::move(parser).finish();
}

ForcedStats forcedStats(const MKVFile& mkv, const MKVTrack& track, const MKVFile::Progress& progress) {
    ForcedStats stats;
    mkv.forEachBlock(std::set<int64_t>{track.number}, progress, [&](const MKVBlock& block) {
        // Only the composition at the frame's start is looked at, so its largest possible size is all
        // that needs reading: 14 bytes and 255 entries of at most 16.
        for (const auto& head : mkv.data(block, 14 + 255 * 16)) {
            if (const auto forced = shownFrame(head)) {
                ++stats.events;
                if (*forced) ++stats.forced;
            }
        }
        return true;
    });
    return stats;
}

}  // namespace corvel::PGSParser
