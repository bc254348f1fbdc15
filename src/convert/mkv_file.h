// A Matroska (.mkv) file opened read-only: its Segment, timestamp scale, duration, title, tracks and
// chapters, read once when it is opened, and a walk over its blocks that reads frame bytes only when
// asked. Every consumer of a Matroska file's media (analysis, sound extraction, subtitle readers,
// conversion checks) starts from one of these.
//
// The reader is an EBML walker of its own that reads element headers with small positioned reads, so
// it never loads a file, or even a cluster, into memory to find its way. Damage ends a walk at the
// level where it is met and keeps what was read before; nothing throws.
//
// After `open` the object is never changed and keeps no file position: several walks may run on one
// object one after the other or at the same time, from any threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/fd.h"

namespace corvel {

// One ContentEncoding of a track: a change its muxer made to the track's frames or CodecPrivate on the
// way into the file, which the reader undoes. mkvmerge compresses picture subtitles with zlib unless
// told not to, and older muxers strip a header that every frame of a track shares.
struct MKVContentEncoding {
    static constexpr uint64_t framesScope = 1;        // scope bit: the frames
    static constexpr uint64_t codecPrivateScope = 2;  // scope bit: the CodecPrivate
    static constexpr uint64_t compression = 0;        // types
    static constexpr uint64_t encryption = 1;
    static constexpr uint64_t zlib = 0;               // compression algorithms
    static constexpr uint64_t headerStripping = 3;

    uint64_t order = 0;
    uint64_t scope = framesScope;
    uint64_t type = compression;
    uint64_t algorithm = zlib;    // of a compression: 0 zlib, 1 bzip2, 2 LZO, 3 header stripping
    std::vector<uint8_t> strippedBytes;  // what header stripping took off the front of each frame

    bool operator==(const MKVContentEncoding&) const = default;
};

// One TrackEntry. A sound track without Channels has 1 channel and one without SamplingFrequency
// 8000 Hz, as Matroska defines them; other tracks keep 0 and 0.0. Other missing elements get the
// reader's own defaults below.
struct MKVTrack {
    int64_t number = 0;
    uint64_t uid = 0;
    int64_t type = 0;  // 1 video, 2 audio, 17 subtitle
    std::string codecID;
    std::string language = "eng";  // Language, or LanguageBCP47 in place of the default or "eng"
    std::optional<std::string> name;
    bool isDefault = true;
    bool isForced = false;
    bool isEnabled = true;
    std::vector<uint8_t> codecPrivate;
    int64_t pixelWidth = 0;
    int64_t pixelHeight = 0;
    std::optional<int64_t> bitsPerChannel;
    bool hasHDRColour = false;  // PQ or HLG transfer, or mastering metadata
    int64_t channels = 0;
    double sampleRate = 0.0;
    std::optional<int64_t> bitDepth;
    std::optional<uint64_t> defaultDurationNs;
    bool hasDolbyVisionConfig = false;  // a "dvcC" or "dvvC" block addition mapping
    uint64_t codecDelayNs = 0;
    uint64_t seekPreRollNs = 0;
    // In the order they are undone: the highest ContentEncodingOrder first. The CodecPrivate above
    // already has the encodings of its scope undone (it is empty when they can't be).
    std::vector<MKVContentEncoding> contentEncodings;

    // Why the track's frames can't be read, when an encoding of them is one the reader can't undo:
    // encryption, or a compression other than zlib and header stripping.
    std::optional<std::string> undecodableReason() const;

    bool operator==(const MKVTrack&) const = default;
};

// One visible chapter, its start in nanoseconds as stored (chapter times are not scaled).
struct MKVChapter {
    uint64_t startNs = 0;
    std::string title;  // "" without a ChapString
    std::optional<std::string> language;

    bool operator==(const MKVChapter&) const = default;
};

// One SimpleBlock, or the Block of a BlockGroup, with its lacing resolved into file ranges.
struct MKVBlock {
    struct Frame {
        uint64_t offset = 0;
        int64_t size = 0;

        bool operator==(const Frame&) const = default;
    };

    int64_t track = 0;
    int64_t timeNs = 0;                   // (cluster Timestamp + signed block timecode) × timestamp scale
    std::optional<int64_t> durationNs;    // only a BlockGroup's BlockDuration gives one
    bool keyframe = false;                // a Block inside a BlockGroup always counts as one
    std::vector<Frame> frames;            // empty when the lacing can't be resolved

    bool operator==(const MKVBlock&) const = default;
};

// Frames and their bytes of one track, as `blockStats` adds them up.
struct MKVTrackStats {
    int64_t count = 0;  // frames, so a block of three laced frames counts three
    uint64_t bytes = 0;

    bool operator==(const MKVTrackStats&) const = default;
};

// Said of a file whose chapters choose the parts that play, before anything is done with it: an .m4v
// has no way to skip parts of its timeline, and the whole of it is not the film players show.
inline constexpr const char* orderedEditionSentence =
    "this file plays only the parts its chapters choose, in their order (an ordered edition), which Corvel "
    "can't convert yet, so it left the file untouched";

class MKVFile {
public:
    // Answers a function's wish to go on; `false` ends a walk.
    using Progress = std::function<bool(double fraction)>;
    using BlockBody = std::function<bool(const MKVBlock&)>;

    // Nothing when the file can't be opened or its status read, when it is empty, when no Segment is
    // found before the first element of unknown size, or when the Segment holds no track.
    static std::unique_ptr<MKVFile> open(const std::filesystem::path& url);

    MKVFile(const MKVFile&) = delete;
    MKVFile& operator=(const MKVFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    int fd() const { return fd_.get(); }
    uint64_t size() const { return size_; }
    uint64_t segmentStart() const { return segmentStart_; }
    // Just past the Segment's data, never past the end of the file.
    uint64_t segmentEnd() const { return segmentEnd_; }
    uint64_t timecodeScale() const { return timecodeScale_; }
    // Absent without a Duration, and for one that is not a finite number.
    std::optional<double> durationSeconds() const { return durationSeconds_; }
    const std::optional<std::string>& title() const { return title_; }
    // In the order of their TrackEntry elements.
    const std::vector<MKVTrack>& tracks() const { return tracks_; }
    // The track with this TrackNumber; null when there is none.
    const MKVTrack* track(int64_t number) const;
    // Visible, enabled chapters of the edition players follow (the first flagged as the default, else
    // the first, among the visible editions while there is one), or, when it has none, of the first
    // other such edition that has; nesting flattened, stably sorted by start. A disabled chapter
    // leaves out the chapters within it too.
    const std::vector<MKVChapter>& chapters() const { return chapters_; }
    // Whether the edition players follow is ordered: its chapters choose the parts of the timeline
    // that play, and their order, so the file's timeline as a whole is not the film.
    bool isOrdered() const { return ordered_; }
    // The offset of the first Cluster's ID; absent in a file without clusters.
    std::optional<uint64_t> firstClusterOffset() const { return firstClusterOffset_; }
    // Whether the Segment's size or the last Cluster's runs past the end of the file: the file was
    // cut short, while it is still downloading or by damage.
    bool endsEarly() const { return endsEarly_; }

    // Up to `count` bytes at `offset`, fewer where the file ends or a read fails.
    std::vector<uint8_t> read(uint64_t offset, int64_t count) const;

    // Calls `body` for every block of the chosen tracks (all tracks without a set; an empty set
    // admits none) in file order, and `progress` once before each level-1 element from the first
    // Cluster on with that element's offset ÷ `segmentEnd`. Either answering false ends the walk.
    // Only element headers are read (frame bytes come from `data`). Nothing is thrown: a caller that
    // owns a RunControl checks it inside `body`, keeps the error it caught and answers false.
    void forEachBlock(const std::optional<std::set<int64_t>>& tracks, const Progress& progress,
                      const BlockBody& body) const;

    // The bytes of each frame of `block`, in order, as its track's encoder made them: zlib-compressed
    // frames are inflated and stripped header bytes put back. A frame past the end of the file comes
    // back short. One comes back empty when its size is 0 or less or larger than `frameReadLimit`, when
    // its track's encoding can't be undone (`MKVTrack::undecodableReason`), when its compressed data is
    // damaged, or when decoding it would pass `decodedBlockLimit`.
    std::vector<std::vector<uint8_t>> data(const MKVBlock& block) const;
    // The same with each frame cut to its first `count` bytes; a compressed frame is inflated only
    // that far, and a stored frame is read only that far, whatever its size.
    std::vector<std::vector<uint8_t>> data(const MKVBlock& block, int64_t count) const;

    // Frames and frame bytes per track number over every block. A walk that `progress` stops
    // answers the totals gathered so far.
    std::map<int64_t, MKVTrackStats> blockStats(const Progress& progress = {}) const;

    // `stored` with the encodings of `scope` undone in `encodings`' order, every step's output counted
    // against `budget`; nothing when one can't be undone, is damaged or would pass the budget. With a
    // `cut`, the last step stops after that many bytes.
    static std::optional<std::vector<uint8_t>> decode(std::vector<uint8_t> stored,
                                                      const std::vector<MKVContentEncoding>& encodings,
                                                      uint64_t scope, int64_t& budget,
                                                      std::optional<size_t> cut = std::nullopt);

    // No real track has a CodecPrivate or a text this large; a larger one is ignored rather than read
    // into memory on a file's word.
    static constexpr int64_t valueReadLimit = 16 * 1024 * 1024;
    // No real frame comes near this; a frame claiming more gets no bytes from `data`.
    static constexpr int64_t frameReadLimit = 256 * 1024 * 1024;
    // What decoding the frames of one block (every step of every frame) may produce. A stored frame is
    // bounded by the file, an inflated one is not: zlib reaches about 1,000 to 1, so the 255 laced
    // frames of a small block could otherwise ask for more memory than any machine has.
    static constexpr int64_t decodedBlockLimit = frameReadLimit;

private:
    // One element as a walk meets it. Its data is cut at the end of its parent (the file for the
    // top level), so walks nested in one another never overlap and no walk reads an element twice.
    struct Element {
        int64_t id = 0;          // with its length-marker bits, as Matroska writes IDs
        uint64_t offset = 0;     // of the ID
        uint64_t dataStart = 0;
        uint64_t dataEnd = 0;    // the parent's end for an element of unknown size
        bool unknownSize = false;
        bool pastEnd = false;  // its known size runs past the end of the file
        uint64_t dataSize() const { return dataEnd - dataStart; }
    };
    using ChildVisitor = std::function<bool(const Element&)>;
    // One walk over the blocks: its filter, its caller's function and the file.
    class BlockWalk;

    MKVFile(std::filesystem::path url, Fd fd, uint64_t size);

    // Reads into `buffer` at `offset`; answers how many bytes were read.
    size_t readInto(uint64_t offset, uint8_t* buffer, size_t count) const;
    // The element header at `at` inside a parent ending at `parentEnd`; nothing when it can't be read,
    // its ID is longer than four bytes, its size is invalid or the header runs past the parent.
    std::optional<Element> elementAt(uint64_t at, uint64_t parentEnd) const;
    // Visits the children of `parent` in order; ends at an unreadable header, after a child of unknown
    // size, or when `visit` answers false.
    void forEachChild(const Element& parent, const ChildVisitor& visit) const;
    // Big-endian of at most the first eight bytes; 0 for empty data and for an element of unknown size.
    uint64_t uint(const Element& element) const;
    double floatValue(const Element& element) const;
    // Nothing when the data is larger than `valueReadLimit`.
    std::optional<std::string> stringValue(const Element& element) const;
    std::optional<std::vector<uint8_t>> bytesValue(const Element& element) const;

    bool readHeader();
    void readInfo(const Element& info, std::optional<double>& duration);
    void readTracks(const Element& tracks);
    MKVTrack readTrackEntry(const Element& entry) const;
    std::vector<MKVContentEncoding> readContentEncodings(const Element& encodings) const;
    void readChapters(const Element& chapters);
    void readChapterAtoms(const Element& atom);

    std::filesystem::path url_;
    Fd fd_;
    uint64_t size_ = 0;
    uint64_t segmentStart_ = 0;
    uint64_t segmentEnd_ = 0;
    uint64_t timecodeScale_ = 1'000'000;
    std::optional<double> durationSeconds_;
    std::optional<std::string> title_;
    std::vector<MKVTrack> tracks_;
    std::vector<MKVChapter> chapters_;
    std::optional<uint64_t> firstClusterOffset_;
    bool endsEarly_ = false;
    bool ordered_ = false;
};

}  // namespace corvel

template <>
struct std::hash<corvel::MKVTrack> {
    size_t operator()(const corvel::MKVTrack& track) const noexcept;
};
