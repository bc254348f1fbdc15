/*
 * Checks the audio extraction writer at two levels: single encoded elements are compared with
 * hand-written bytes, and whole extracted files are read back. Most file tests build a small
 * source in a temporary folder, run MKVWriter::extractAudio on one of its tracks, then reopen the
 * result with MKVFile. The clusters are walked by a small reader in these tests, which also checks
 * the block layout. The last tests use fixture files and judge the output by its probed streams
 * and its decoded sample count.
 */
#include "convert/mkv_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "foundation/ebml.h"
#include "foundation/run_control.h"
#include "support/ebml_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace eb = test::ebml;

// Takes ints so that byte literals need no cast at the call; each value is cut to its low eight
// bits.
Bytes hex(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Matches at any byte offset, not just at element starts, so a needle needs enough bytes not to
// turn up by chance inside a payload.
bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

Bytes readBytes(const std::filesystem::path& path) {
    const std::string text = test::readFile(path);
    return Bytes(text.begin(), text.end());
}

// One cluster of the written file: its Timestamp and its SimpleBlocks' timecodes and frames.
struct WrittenCluster {
    uint64_t timestamp = 0;
    std::vector<int16_t> timecodes;
    std::vector<Bytes> frames;
    // Memberwise equality lets a test compare the whole list of clusters in one EXPECT_EQ.
    bool operator==(const WrittenCluster&) const = default;
};

// Walks the clusters from the first one to the end of the file, checking each SimpleBlock's track
// number and flags on the way.
std::vector<WrittenCluster> clustersOf(const Bytes& file, uint64_t firstCluster) {
    std::vector<WrittenCluster> out;
    int64_t at = static_cast<int64_t>(firstCluster);
    // Reads an element's ID and size and moves pos past both. Since pos is a reference, the
    // caller's position is at the payload when this returns, and the payload's end is that
    // position plus the returned size.
    auto header = [&](int64_t& pos) {
        const auto id = EBML::readID(file, pos);
        const auto size = EBML::readSize(file, pos + id->length);
        pos += id->length + size->length;
        return std::pair{id->id, static_cast<int64_t>(size->value)};
    };
    while (at < static_cast<int64_t>(file.size())) {
        auto [id, size] = header(at);
        EXPECT_EQ(id, eb::id::cluster);
        const int64_t end = at + size;
        WrittenCluster cluster;
        while (at < end) {
            auto [childID, childSize] = header(at);
            if (childID == eb::id::timestamp) {
                // The timestamp is an unsigned big-endian number of childSize bytes: 0x13 0x89
                // gives 0x13 * 256 + 0x89 = 5001.
                for (int64_t i = 0; i < childSize; ++i) cluster.timestamp = cluster.timestamp << 8 | file[at + i];
            } else {
                // A cluster may hold nothing but a timestamp and SimpleBlocks, so a frame that
                // came from a BlockGroup must have been rewritten.
                EXPECT_EQ(childID, eb::id::simpleBlock);
                // 0x81 is track number 1 as a one-byte EBML number. The output has a single track,
                // numbered 1 whatever number it had in the source.
                EXPECT_EQ(file[at], 0x81);
                // Only the keyframe bit is set. The lacing bits are zero, which is why the rest of
                // the block can be taken as one frame.
                EXPECT_EQ(file[at + 3], 0x80);
                // The timecode is a signed 16-bit big-endian offset from the cluster's timestamp,
                // so a frame's time is the sum of the two.
                cluster.timecodes.push_back(static_cast<int16_t>(file[at + 1] << 8 | file[at + 2]));
                // The frame starts after four bytes: one for the track number, two for the
                // timecode and one for the flags.
                cluster.frames.emplace_back(file.begin() + at + 4, file.begin() + at + childSize);
            }
            // The position is still at the start of the payload here, as the reads above only
            // index from it.
            at += childSize;
        }
        out.push_back(cluster);
    }
    return out;
}

// A source of one sound track (number 2, beside a picture track 1) with the given audio children and
// clusters, and what the writer makes of it.
struct Extracted {
    Bytes bytes;
    std::vector<WrittenCluster> clusters;
    uint64_t headerSize = 0;
};

Extracted extract(const test::TempDir& dir, const Bytes& trackExtra, const Bytes& clusters) {
    const Bytes tracks = eb::el(eb::id::tracks, eb::cat({eb::trackEntry(1, 1, "V_X"), eb::trackEntry(2, 2, "A_X", trackExtra)}));
    eb::write(dir / "source.mkv", eb::file(eb::cat({tracks, clusters})));
    const auto source = MKVFile::open(dir / "source.mkv");
    EXPECT_TRUE(source);
    RunControl control;
    // at(1) is a position in the track list: the second entry, which is track number 2.
    MKVWriter::extractAudio(*source, source->tracks().at(1), dir / "single.mkv", control);
    Extracted out;
    out.bytes = readBytes(dir / "single.mkv");
    const auto written = MKVFile::open(dir / "single.mkv");
    EXPECT_TRUE(written);
    // The offset of the first cluster is also the count of bytes before it, so it serves as the
    // header's length. A source whose sound track has no frames can't go through this helper, as
    // there would be no cluster to find.
    out.headerSize = *written->firstClusterOffset();
    out.clusters = clustersOf(out.bytes, out.headerSize);
    return out;
}

// A size field with all value bits set means "unknown size" in EBML. 127 would be 0xFF in one
// byte, so it moves to two bytes, 0x40 0x7F; 16383 moves to three for the same reason. From 2^56 -
// 1 upwards no known size fits in eight bytes, and the result is the unknown size itself.
TEST(MKVWriter, SizesTakeTheShortestLengthThatLeavesTheAllOnesValueFree) {
    const std::pair<uint64_t, Bytes> cases[] = {
        {0, hex({0x80})},
        {126, hex({0xFE})},
        {127, hex({0x40, 0x7F})},
        {16382, hex({0x7F, 0xFE})},
        {16383, hex({0x20, 0x3F, 0xFF})},
        {2'097'150, hex({0x3F, 0xFF, 0xFE})},
        {2'097'151, hex({0x10, 0x1F, 0xFF, 0xFF})},
        {268'435'455, hex({0x08, 0x0F, 0xFF, 0xFF, 0xFF})},
        {(uint64_t{1} << 56) - 2, hex({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {(uint64_t{1} << 56) - 1, hex({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {UINT64_MAX, hex({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(MKVWriter::size(value), expected) << value;
    // Zero still takes one payload byte, while 1'000'000 takes the three it needs (0x0F4240).
    EXPECT_EQ(MKVWriter::uint(0xD7, 0), hex({0xD7, 0x81, 0x00}));
    EXPECT_EQ(MKVWriter::uint(0x2AD7B1, 1'000'000), hex({0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40}));
    EXPECT_EQ(MKVWriter::f64(0xB5, 44100.0), hex({0xB5, 0x88, 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0}));
}

TEST(MKVWriter, WritesTheHeaderPartByteForByte) {
    test::TempDir dir;
    const Bytes audio = eb::el(eb::id::audio, eb::cat({eb::el(eb::id::samplingFrequency, eb::f64(48000.0)),
                                                       eb::uintEl(eb::id::channels, 2)}));
    const auto out = extract(dir, eb::cat({eb::el(eb::id::codecPrivate, hex({0x11, 0x90})), audio}),
                             eb::cluster(0, eb::simpleBlock(2, 0, {hex({0xAA})})));
    // The sizes are nested: the track entry's 0xA3 is 35 bytes, and its two-byte head makes the
    // enclosing 0xA5, 37 bytes. A change to any payload, such as the application name, must be
    // carried into each size around it. The segment has the eight-byte unknown size, so its length
    // isn't needed up front.
    const Bytes expected = eb::cat({
        hex({0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42, 0xF2, 0x81, 0x04,
             0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88}),
        eb::text("matroska"),
        hex({0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02}),
        hex({0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        hex({0x15, 0x49, 0xA9, 0x66, 0x99, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40, 0x4D, 0x80, 0x86}),
        eb::text("Corvel"),
        hex({0x57, 0x41, 0x86}),
        eb::text("Corvel"),
        hex({0x16, 0x54, 0xAE, 0x6B, 0xA5, 0xAE, 0xA3, 0xD7, 0x81, 0x01, 0x73, 0xC5, 0x81, 0x01, 0x83, 0x81, 0x02,
             0x86, 0x83, 'A', '_', 'X', 0x63, 0xA2, 0x82, 0x11, 0x90, 0xE1, 0x8D}),
        hex({0xB5, 0x88, 0x40, 0xE7, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9F, 0x81, 0x02}),
    });
    // Must stop the test on a mismatch, since the next line slices expected.size() bytes out of
    // the file.
    ASSERT_EQ(out.headerSize, expected.size());
    EXPECT_EQ(Bytes(out.bytes.begin(), out.bytes.begin() + static_cast<ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(out.clusters, (std::vector<WrittenCluster>{{0, {0}, {hex({0xAA})}}}));
}

TEST(MKVWriter, TrackSettingsAndTheirFallbacks) {
    test::TempDir dir;
    struct Case {
        std::string what;
        Bytes extra;
        std::vector<Bytes> present;
        std::vector<Bytes> absent;
    };
    const Bytes block = eb::cluster(0, eb::simpleBlock(2, 0, {hex({1})}));
    // The absent entries are the bare IDs of CodecPrivate, CodecDelay, SeekPreRoll and BitDepth:
    // an element the source lacks is left out rather than written as zero. Only rate and channels
    // get a fallback. In the second case 6'500'000 is 0x632EA0 and 80'000'000 is 0x04C4B400.
    const Case cases[] = {
        {"no rate or channels: Matroska's 8000.0 and one channel",
         {},
         {hex({0xE1, 0x8D, 0xB5, 0x88, 0x40, 0xBF, 0x40, 0, 0, 0, 0, 0, 0x9F, 0x81, 0x01})},
         {hex({0x63, 0xA2}), hex({0x56, 0xAA}), hex({0x56, 0xBB}), hex({0x62, 0x64})}},
        {"Opus delay and pre-roll kept, bit depth written",
         eb::cat({eb::uintEl(eb::id::codecDelay, 6'500'000), eb::uintEl(eb::id::seekPreRoll, 80'000'000),
                  eb::el(eb::id::audio, eb::cat({eb::el(eb::id::samplingFrequency, eb::f64(44100.0)),
                                                 eb::uintEl(eb::id::channels, 6), eb::uintEl(eb::id::bitDepth, 24)}))}),
         {hex({0x56, 0xAA, 0x83, 0x63, 0x2E, 0xA0, 0x56, 0xBB, 0x84, 0x04, 0xC4, 0xB4, 0x00}),
          hex({0xB5, 0x88, 0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0, 0x9F, 0x81, 0x06, 0x62, 0x64, 0x81, 0x18})},
         {hex({0x63, 0xA2})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = extract(dir, c.extra, block);
        // Searches the header alone, so that bytes in the clusters can't produce a match.
        const Bytes header(out.bytes.begin(), out.bytes.begin() + static_cast<ptrdiff_t>(out.headerSize));
        for (const auto& bytes : c.present) EXPECT_TRUE(contains(header, bytes));
        for (const auto& bytes : c.absent) EXPECT_FALSE(contains(header, bytes));
    }
}

TEST(MKVWriter, ClustersSpanAtMostFiveSecondsAndLacedFramesFollowByAMillisecond) {
    test::TempDir dir;
    // Source times: cluster at 0 with blocks at 0, 4000 and 5000 ms, a picture block between them;
    // then a cluster at 5001 ms; then a laced block of three frames at 7000 ms; then a block at
    // 12002 ms, over 5000 ms after the second cluster.
    const Bytes clusters = eb::cat({
        eb::cluster(0, eb::cat({eb::simpleBlock(2, 0, {hex({1})}), eb::simpleBlock(1, 100, {hex({9})}),
                                eb::simpleBlock(2, 4000, {hex({2})}), eb::simpleBlock(2, 5000, {hex({3})})})),
        eb::cluster(5001, eb::cat({eb::simpleBlock(2, 0, {hex({4})}),
                                   eb::simpleBlock(2, 1999, {hex({5}), hex({6, 6}), hex({7})}, true, eb::Lacing::xiph)})),
        eb::cluster(12002, eb::blockGroup(2, 0, {hex({8})}, 32, eb::DurationPlace::before)),
    });
    const auto out = extract(dir, {}, clusters);
    // Timecodes are relative to their cluster: the laced block at 7000 ms is 7000 - 5001 = 1999,
    // and its next two frames get 2000 and 2001 as blocks of their own. The frame at exactly 5000
    // ms still belongs to the first cluster. The picture frame {9} is gone, and the BlockGroup's
    // duration isn't carried over.
    const std::vector<WrittenCluster> expected{
        {0, {0, 4000, 5000}, {hex({1}), hex({2}), hex({3})}},
        {5001, {0, 1999, 2000, 2001}, {hex({4}), hex({5}), hex({6, 6}), hex({7})}},
        {12002, {0}, {hex({8})}},
    };
    EXPECT_EQ(out.clusters, expected);
}

TEST(MKVWriter, NegativeTimesStartAtZero) {
    test::TempDir dir;
    // Only the negative time is raised to 0. The second frame stays at 20 and isn't shifted to 60,
    // so the gap between the two shrinks.
    const auto out = extract(dir, {}, eb::cluster(0, eb::cat({eb::simpleBlock(2, -40, {hex({1})}),
                                                              eb::simpleBlock(2, 20, {hex({2})})})));
    EXPECT_EQ(out.clusters, (std::vector<WrittenCluster>{{0, {0, 20}, {hex({1}), hex({2})}}}));
}

TEST(MKVWriter, FailuresLeaveWhatWasWritten) {
    test::TempDir dir;
    const Bytes tracks = eb::el(eb::id::tracks, eb::cat({eb::trackEntry(1, 1, "V_X"), eb::trackEntry(2, 2, "A_X")}));
    // The only block belongs to track 1, so the sound track is declared but empty.
    eb::write(dir / "source.mkv", eb::file(eb::cat({tracks, eb::cluster(0, eb::simpleBlock(1, 0, {hex({1})}))})));
    const auto source = MKVFile::open(dir / "source.mkv");
    ASSERT_TRUE(source);
    RunControl control;
    // A track with no block: only the header part is left.
    try {
        MKVWriter::extractAudio(*source, source->tracks().at(1), dir / "single.mkv", control);
        // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the error's text is checked too.
        ADD_FAILURE() << "no error";
    } catch (const MFError& error) {
        EXPECT_EQ(error.description(), "the sound track has no frames");
    }
    const auto written = MKVFile::open(dir / "single.mkv");
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->firstClusterOffset());
    EXPECT_EQ(written->tracks().size(), 1u);
    // A destination that can't be made is the system's error.
    EXPECT_THROW(MKVWriter::extractAudio(*source, source->tracks().at(1), dir / "missing" / "single.mkv", control),
                 std::system_error);
    // A cancelled job stops at the first block's checkpoint.
    control.cancel();
    // The cancel comes last because the calls above share this control. Index 0 is the track that
    // does have a block, so the "no frames" error can't take the place of the cancel.
    EXPECT_THROW(MKVWriter::extractAudio(*source, source->tracks().at(0), dir / "single.mkv", control), CancelError);
}

TEST(MKVWriter, OutsideToolsReadEveryExtractedTrackAsItsSource) {
    test::TempDir dir;
    struct Case {
        std::string fixture;
        // The track's number in the file, not its position in tracks(), hence the search below.
        int64_t track;
        std::string codec;
        int channels;
        std::string rate;
    };
    const Case cases[] = {
        {"ffmpeg.mkv", 2, "aac", 2, "48000"},     {"ffmpeg.mkv", 3, "ac3", 6, "48000"},
        {"sound_kinds.mkv", 2, "flac", 8, "48000"}, {"sound_kinds.mkv", 3, "opus", 2, "48000"},
        {"laced_ac3.mkv", 1, "ac3", 6, "48000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture + " track " + std::to_string(c.track));
        const auto source = MKVFile::open(test::fixture(c.fixture));
        ASSERT_TRUE(source);
        const auto track = std::find_if(source->tracks().begin(), source->tracks().end(),
                                        [&](const MKVTrack& t) { return t.number == c.track; });
        ASSERT_NE(track, source->tracks().end());
        RunControl control;
        const auto single = dir / "single.mkv";
        MKVWriter::extractAudio(*source, *track, single, control);
        const auto streams = test::probeStreams(single);
        // Stops the test before streams[0] is read when the list is empty, and also shows that no
        // second track was copied.
        ASSERT_EQ(streams.size(), 1u);
        const auto& stream = streams[0];
        // The defaults turn a missing key into a plain mismatch instead of an exception. The rate
        // is compared as text because the probe gives it as a string.
        EXPECT_EQ(stream.value("codec_name", ""), c.codec);
        EXPECT_EQ(stream.value("channels", 0), c.channels);
        EXPECT_EQ(stream.value("sample_rate", ""), c.rate);
    }
}

// Decoded samples per channel of a 5.1 file's first sound stream.
int64_t decodedFrames(const std::filesystem::path& file) {
    // The decoded list holds the samples of all six channels, so this is right only for
    // six-channel sound.
    return static_cast<int64_t>(test::decodedSamples(file).size() / 6);
}

TEST(MKVWriter, ALacedTrackDecodesToTheSourcesSampleCount) {
    test::TempDir dir;
    const auto source = MKVFile::open(test::fixture("laced_ac3.mkv"));
    ASSERT_TRUE(source);
    RunControl control;
    MKVWriter::extractAudio(*source, source->tracks().at(0), dir / "single.mkv", control);
    // The reference is the separate AC3 fixture, so a frame dropped while unpacking the laces
    // shows up as a lower count.
    const int64_t expected = decodedFrames(test::fixture("sound.ac3"));
    // Without this, two decodes that both gave nothing would agree and the test would pass.
    EXPECT_GT(expected, 100'000);
    EXPECT_NEAR(decodedFrames(dir / "single.mkv"), expected, 1536);  // one AC3 frame
}

}  // namespace
}  // namespace corvel
