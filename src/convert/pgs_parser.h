// Reads a picture-subtitle track (PGS, the presentation-graphics stream of HDMV) into timed events,
// each with the objects it shows, its palette and the decoded pictures, and counts shown and forced
// subtitles quickly for the plan. The parser keeps no state between calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "convert/mkv_file.h"
#include "foundation/bytes.h"
#include "foundation/run_control.h"

namespace corvel::PGSParser {

// One composition object: where an object is drawn on the video frame.
struct Obj {
    int id = 0;
    int x = 0;
    int y = 0;
    bool forced = false;

    bool operator==(const Obj&) const = default;
};

// A decoded object picture: one palette index per pixel, row by row.
struct Picture {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> idx;  // w × h
};

// Pictures are replaced, never changed, so events that show one picture share it.
using PictureRef = std::shared_ptr<const Picture>;

// One subtitle as shown on screen.
struct Event {
    int64_t startMs = 0;
    int64_t endMs = 0;
    bool forced = false;
    std::vector<Obj> objects;
    // Red in bits 0–7, green 8–15, blue 16–23, alpha 24–31.
    std::array<uint32_t, 256> palette{};
    std::map<int, PictureRef> bitmaps;  // by object id
};

// The parser over a track's frames, one call's state. `events` feeds it the frames of the blocks;
// anything else with (time, frame) pairs can feed it the same way.
class Parser {
public:
    // One frame (a run of segments) of a block at `timeMs`.
    void frame(int64_t timeMs, ByteView bytes);
    // The events in the order they ended; a subtitle still shown is dropped.
    std::vector<Event> finish() &&;

    // Bounds on what a stream may make the parser hold. Real subtitles stay far below them.
    static constexpr int maxPictureSide = 4096;
    static constexpr size_t maxObjectData = 64u << 20;

private:
    void palette(ByteView payload);
    void object(ByteView payload);
    void composition(ByteView payload);
    void endOfDisplaySet(int64_t timeMs);

    std::array<uint32_t, 256> palette_{};
    std::map<int, std::pair<int, int>> sizes_;
    std::map<int, std::vector<uint8_t>> data_;
    // Ids whose data outgrew maxObjectData: their further fragments are dropped until a first one.
    std::set<int> overflowed_;
    std::map<int, PictureRef> pictures_;
    std::optional<std::vector<Obj>> composition_;
    // The subtitle on screen, with its palette and pictures as they were when it was first shown.
    std::optional<Event> pending_;
    std::vector<Event> events_;
};

// The palette indexes of a run-length coded picture: always w × h of them (none when a side is not
// positive); what the data does not reach stays 0.
std::vector<uint8_t> decodeRLE(ByteView data, int w, int h);

// forcedStats' look at one frame: none when the frame does not begin with a composition that shows
// an object, else whether any of its objects carries the forced flag.
std::optional<bool> shownFrame(ByteView frame);

struct ForcedStats {
    int64_t events = 0;
    int64_t forced = 0;

    bool operator==(const ForcedStats&) const = default;
};

// The events of a PGS track in the order they ended. Pause and cancel are looked at every 200 blocks;
// throws CancelError.
std::vector<Event> events(const MKVFile& mkv, const MKVTrack& track, RunControl& control);

// How many subtitles the track shows and how many of them carry a forced object, without decoding a
// picture. `progress` is handed to the block walk as it is, and only it can end the count early.
ForcedStats forcedStats(const MKVFile& mkv, const MKVTrack& track, const MKVFile::Progress& progress = {});

}  // namespace corvel::PGSParser
