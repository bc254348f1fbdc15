/*
 * Builds Matroska bytes in memory and writes them strictly front to back. Small encoders turn
 * numbers, text and nested elements into byte vectors, children first, because an element's size
 * stands before its content. extractAudio writes the header part, then collects the source's
 * blocks in a pending buffer that goes out as one cluster when the next cluster starts, and once
 * more after the last block. An exception raised while a block is handled is stored and thrown
 * again once the reader has returned.
 */
#include "convert/mkv_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "foundation/fd.h"
#include "foundation/matroska_ids.h"
#include "foundation/run_control.h"

namespace corvel::MKVWriter {
namespace {

namespace ID = MatroskaID;

constexpr uint32_t ebmlHeader = 0x1A45DFA3, ebmlVersion = 0x4286, ebmlReadVersion = 0x42F7,
                   ebmlMaxIDLength = 0x42F2, ebmlMaxSizeLength = 0x42F3, docType = 0x4282, docTypeVersion = 0x4287,
                   docTypeReadVersion = 0x4285, muxingApp = 0x4D80, writingApp = 0x5741;
constexpr const char* appName = "Corvel";
// A cluster holds about five seconds of sound: a block this far or further from the open cluster's
// start begins the next one, so every relative timecode stays far inside 16 bits.
constexpr int64_t clusterSpanMs = 5001;
// Counted in blocks from 0, so the first checkpoint comes before any frame is copied.
constexpr int64_t checkpointEvery = 400;

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// An ID carries its own length marker in its top bits, so it is stored without leading zero bytes:
// 0x4286 gives 42 86. Zero bytes after the first non-zero one are kept.
Bytes idBytes(uint32_t id) {
    Bytes bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (const uint8_t b = static_cast<uint8_t>(id >> shift); b != 0 || !bytes.empty()) bytes.push_back(b);
    return bytes;
}

// Fills from the last byte backwards. Bits that don't fit in `length` bytes are dropped, so the
// caller must pass a length that holds the value.
Bytes bigEndian(uint64_t value, int length) {
    Bytes bytes(static_cast<size_t>(length));
    for (int i = length - 1; i >= 0; --i, value >>= 8) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    return bytes;
}

Bytes element(uint32_t id, const Bytes& data) {
    Bytes bytes = idBytes(id);
    append(bytes, size(data.size()));
    append(bytes, data);
    return bytes;
}

Bytes text(uint32_t id, const std::string& value) { return element(id, Bytes(value.begin(), value.end())); }

// The EBML header, the open-ended Segment start, Info and Tracks: everything before the first cluster.
Bytes headerPart(const MKVTrack& track) {
    Bytes ebml;
    for (const Bytes& child : {uint(ebmlVersion, 1), uint(ebmlReadVersion, 1), uint(ebmlMaxIDLength, 4),
                               uint(ebmlMaxSizeLength, 8), text(docType, "matroska"), uint(docTypeVersion, 4),
                               uint(docTypeReadVersion, 2)})
        append(ebml, child);
    Bytes bytes = element(ebmlHeader, ebml);
    // The Segment is never closed: an unknown size in the eight-byte form.
    append(bytes, {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

    // Nanoseconds per tick: one million makes cluster timestamps and block timecodes count
    // milliseconds, the unit extractAudio divides down to.
    Bytes info = uint(ID::timestampScale, 1'000'000);
    append(info, text(muxingApp, appName));
    append(info, text(writingApp, appName));
    append(bytes, element(ID::info, info));

    // The copy's track is number 1 whatever its number in the source; the 0x81 that opens each
    // SimpleBlock refers to this entry, so the two must change together.
    Bytes entry = uint(ID::trackNumber, 1);
    append(entry, uint(ID::trackUID, 1));
    append(entry, uint(ID::trackType, 2));
    append(entry, text(ID::codecID, track.codecID));
    if (!track.codecPrivate.empty()) append(entry, element(ID::codecPrivate, track.codecPrivate));
    if (track.codecDelayNs != 0) append(entry, uint(ID::codecDelay, track.codecDelayNs));
    if (track.seekPreRollNs != 0) append(entry, uint(ID::seekPreRoll, track.seekPreRollNs));
    // A sample rate that is zero or negative is written as 48000, and a channel count below 1 as
    // 1.
    Bytes audio = f64(ID::samplingFrequency, track.sampleRate > 0 ? track.sampleRate : 48000.0);
    append(audio, uint(ID::channels, static_cast<uint64_t>(std::max<int64_t>(track.channels, 1))));
    if (track.bitDepth) append(audio, uint(ID::bitDepth, static_cast<uint64_t>(*track.bitDepth)));
    append(entry, element(ID::audio, audio));
    append(bytes, element(ID::tracks, element(ID::trackEntry, entry)));
    return bytes;
}

// Appends and writes sequentially; every failure is the system's error for the file.
class Output {
public:
    explicit Output(const std::filesystem::path& path) : path_(path) {
        fd_ = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd_.valid()) fail(errno);
    }

    void write(const Bytes& bytes) {
        size_t done = 0;
        // The system may take only part of the bytes, so each round goes on from `done`. A call
        // interrupted before it wrote anything is simply repeated.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A return of 0 sets no errno and would keep the loop turning, so it is reported as a
            // full disk.
            if (n <= 0) fail(n < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(n);
        }
    }

    // Some file systems report a failed write only on closing, so this result is checked like that
    // of a write.
    void close() {
        if (fd_.close() != 0) fail(errno);
    }

private:
    [[noreturn]] void fail(int err) const { throw std::system_error(err, std::generic_category(), path_.string()); }

    std::filesystem::path path_;
    Fd fd_;
};

}  // namespace

// Each byte adds seven value bits, and a single marker bit above them tells the length. For 300,
// one byte is too small (limit 127); with two, 300 is below 16383, and 300 | 0x4000 = 0x412C gives
// 41 2C.
Bytes size(uint64_t value) {
    for (int length = 1; length <= 8; ++length) {
        const uint64_t allOnes = (uint64_t{1} << (7 * length)) - 1;
        if (value < allOnes) return bigEndian(value | (uint64_t{1} << (7 * length)), length);
    }
    return {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
}

Bytes uint(uint32_t id, uint64_t value) {
    // Rounds the value's bit width up to whole bytes: 1,000,000 needs 20 bits, (20 + 7) / 8 = 3
    // bytes, 0F 42 40. Zero has width 0, and the max gives it one byte.
    const int length = std::max(1, (64 - std::countl_zero(value) + 7) / 8);
    return element(id, bigEndian(value, length));
}

Bytes f64(uint32_t id, double value) { return element(id, bigEndian(std::bit_cast<uint64_t>(value), 8)); }

void extractAudio(const MKVFile& from, const MKVTrack& track, const std::filesystem::path& to, RunControl& control) {
    Output out(to);
    out.write(headerPart(track));

    // Start of the open cluster in milliseconds; empty until the first block arrives.
    std::optional<int64_t> clusterStart;
    Bytes pending;  // the open cluster's SimpleBlocks
    int64_t blocks = 0;
    std::exception_ptr failure;
    // The timestamp goes in ahead of the blocks because their timecodes are relative to it.
    // Nothing is written while no cluster is open or the open one has no frames.
    auto writePending = [&] {
        if (!clusterStart || pending.empty()) return;
        Bytes content = uint(ID::timestamp, static_cast<uint64_t>(*clusterStart));
        append(content, pending);
        out.write(element(ID::cluster, content));
        pending.clear();
    };

    from.forEachBlock(std::set<int64_t>{track.number}, {}, [&](const MKVBlock& block) {
        try {
            if (blocks % checkpointEvery == 0) control.checkpoint();
            // Times below one millisecond, negative ones included, become 0, since the cluster
            // timestamp is written unsigned.
            const int64_t timeMs = block.timeNs < 1'000'000 ? 0 : block.timeNs / 1'000'000;
            // With a cluster started at 1000, a block at 6000 still joins it and one at 6001 opens
            // the next. A block earlier than the start gives a negative difference and stays in
            // the open cluster.
            if (!clusterStart || timeMs - *clusterStart >= clusterSpanMs) {
                // Must run before clusterStart moves, or the finished blocks would be written
                // under the new cluster's time.
                writePending();
                clusterStart = timeMs;
            }
            const auto frames = from.data(block);
            for (size_t i = 0; i < frames.size(); ++i) {
                // Frames of one block share its time, so each later frame is put one millisecond
                // further: three frames at 1020 in a cluster from 1000 get 20, 21 and 22. The
                // clamp keeps the result within the signed 16 bits of the field.
                const int64_t relative =
                    std::clamp<int64_t>(timeMs - *clusterStart + static_cast<int64_t>(i), INT16_MIN, INT16_MAX);
                // Track number 1 as a one-byte EBML integer, the signed timecode in two big-endian
                // bytes, then the flags: keyframe, no lacing.
                Bytes body{0x81, static_cast<uint8_t>(static_cast<uint16_t>(relative) >> 8),
                           static_cast<uint8_t>(relative & 0xFF), 0x80};
                append(body, frames[i]);
                append(pending, element(ID::simpleBlock, body));
            }
            ++blocks;
            return true;
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
    });
    // Thrown before the last cluster is written, so a failed or cancelled copy ends with the
    // clusters already out.
    if (failure) std::rethrow_exception(failure);
    // The last cluster has no following block to push it out.
    writePending();
    out.close();
    if (blocks == 0) throw MFError("the sound track has no frames");
}

}  // namespace corvel::MKVWriter
