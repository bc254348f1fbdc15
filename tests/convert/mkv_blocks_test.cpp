/*
 * Checks how MKVFile walks the clusters of a Matroska file: how it splits laced blocks into
 * frames, computes times and durations, filters by track, survives damage, and reports progress.
 * Most tests build a small file in memory with the EBML builder, write it to a temporary folder,
 * open it with MKVFile and compare what forEachBlock, blockStats and data answer with
 * hand-computed values. The walk helper does these steps for the tests that need the visited
 * blocks and progress offsets together. The last two tests read ready-made fixtures instead, one
 * from several threads and one against ffprobe's packet counts.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <numeric>
#include <thread>

#include "convert/mkv_file.h"
#include "support/ebml_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace test::ebml;
using Frame = MKVBlock::Frame;

// Declares tracks 1 and 2 ahead of the clusters in the crafted files.
const Bytes twoTracks = el(id::tracks, cat({trackEntry(1, 1, "V_X"), trackEntry(2, 2, "A_X")}));

// Every block of a crafted Segment (after the Tracks) with the offset its frames are counted from.
struct Walked {
    // Null when the crafted file could not be opened. Kept with the blocks because a block holds
    // frame offsets and sizes, and data() of this object turns them into bytes.
    std::unique_ptr<MKVFile> file;
    std::vector<MKVBlock> blocks;
    // One entry per progress call, converted from the fraction back to a position in the file.
    std::vector<uint64_t> progressOffsets;
};

// The default `{}` for `tracks` is an absent set, which visits blocks of any track; an empty set
// visits none. Each call writes the same blocks.mkv, so take the frame data of one result before
// walking again in the same folder.
Walked walk(const test::TempDir& dir, const Bytes& clusters, std::optional<std::set<int64_t>> tracks = {}) {
    write(dir / "blocks.mkv", file(cat({twoTracks, clusters})));
    Walked out;
    out.file = MKVFile::open(dir / "blocks.mkv");
    if (!out.file) return out;
    const double end = static_cast<double>(out.file->segmentEnd());
    out.file->forEachBlock(
        tracks,
        [&](double fraction) {
            // Rounded, not truncated: the fraction was made by a division, so multiplying back may
            // land just below the whole offset, and a plain cast would then be one byte short.
            out.progressOffsets.push_back(static_cast<uint64_t>(std::llround(fraction * end)));
            return true;
        },
        [&](const MKVBlock& block) {
            out.blocks.push_back(block);
            return true;
        });
    return out;
}

// Empty for a block whose lacing could not be resolved.
std::vector<int64_t> sizes(const MKVBlock& block) {
    std::vector<int64_t> out;
    for (const auto& frame : block.frames) out.push_back(frame.size);
    return out;
}

// Consecutive byte values from `seed`, wrapping from 255 to 0, so a frame read from a slightly
// wrong offset differs from the expected one.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    std::iota(out.begin(), out.end(), seed);
    return out;
}

// A lace header starts with the number of frames minus one, and the last frame has no stored size:
// it takes what is left. A header that contradicts the data must still give a block, but one
// without frames.
TEST(MKVBlocks, ResolvesTheThreeLacings) {
    struct Case {
        std::string what;
        uint8_t flags;
        Bytes frameData;  // lace header and frames, written byte for byte
        std::vector<int64_t> sizes;
        // Bytes in `frameData` before the first frame: 0 without lacing, otherwise the count byte
        // and the stored sizes.
        size_t headerLength;
    };
    // Flag 0x80 marks a key frame; 0x02, 0x04 and 0x06 select Xiph, fixed and EBML lacing. In the
    // negative case 0x82 is size 2 and 0x80 is the difference 0 − 63, giving −61. The sizes past
    // the data are 100 + 105 = 205 of 200 bytes for EBML, and 255 + 255 + 5 = 515 of 100 for Xiph.
    const Case cases[] = {
        {"no lacing, key frame", 0x80, pattern(50, 0), {50}, 0},
        {"EBML 100, +5, rest", 0x06, cat({Bytes{0x02, 0xE4, 0xC4}, pattern(315, 1)}), {100, 105, 110}, 3},
        {"EBML two-byte size and difference", 0x06, cat({Bytes{0x02, 0x41, 0x2C, 0x5F, 0x05}, pattern(360, 1)}),
         {300, 50, 10}, 5},
        {"fixed over 301", 0x04, cat({Bytes{0x02}, pattern(300, 2)}), {100, 100, 100}, 1},
        {"fixed over 302", 0x04, cat({Bytes{0x02}, pattern(301, 2)}), {100, 100, 101}, 1},
        {"Xiph 255 + 10", 0x02, cat({Bytes{0x01, 0xFF, 0x0A}, pattern(300, 3)}), {265, 35}, 3},
        {"Xiph 0-size frame", 0x02, cat({Bytes{0x02, 0x00, 0x05}, pattern(9, 3)}), {0, 5, 4}, 3},
        {"one laced frame", 0x06, cat({Bytes{0x00}, pattern(20, 4)}), {20}, 1},
        {"EBML sizes past the data", 0x06, cat({Bytes{0x02, 0xE4, 0xC4}, pattern(200, 1)}), {}, 0},
        {"Xiph sizes past the data", 0x02, cat({Bytes{0x01, 0xFF, 0xFF, 0x05}, pattern(100, 1)}), {}, 0},
        {"negative EBML difference", 0x06, cat({Bytes{0x02, 0x82, 0x80}, pattern(30, 1)}), {}, 0},
        {"invalid EBML size", 0x06, Bytes{0x02, 0x00, 0x00, 0x00}, {}, 0},
        {"lace header alone", 0x02, Bytes{0x05}, {}, 0},
        {"Xiph run cut off past the data", 0x02, Bytes{0x03, 0xFF, 0xFF}, {}, 0},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Walked walked = walk(dir, cluster(0, el(id::simpleBlock, blockData(1, 0, c.flags, c.frameData))));
        ASSERT_TRUE(walked.file);
        ASSERT_EQ(walked.blocks.size(), 1u);
        const MKVBlock& block = walked.blocks[0];
        EXPECT_EQ(block.keyframe, (c.flags & 0x80) != 0);
        EXPECT_EQ(sizes(block), c.sizes);
        // The unresolvable cases end here, with the empty size list already compared.
        if (block.frames.empty()) continue;
        // The frames lie one after the other behind the lace header, and their bytes are the ones written.
        const auto bytes = walked.file->data(block);
        size_t at = c.headerLength;
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_EQ(bytes[i], Bytes(c.frameData.begin() + static_cast<std::ptrdiff_t>(at),
                                      c.frameData.begin() + static_cast<std::ptrdiff_t>(at + bytes[i].size())));
            at += bytes[i].size();
        }
        // The frames must also reach the end of the data, leaving no byte over.
        EXPECT_EQ(at, c.frameData.size());
    }
}

// Pins the builder's output byte by byte, because other tests take its laced blocks as correct
// input.
TEST(MKVBlocks, BuilderWritesTheLaceHeadersExactly) {
    const Bytes frame100 = pattern(100, 0), frame105 = pattern(105, 0), frame110 = pattern(110, 0);
    const Bytes ebml = laced(Lacing::ebml, {frame100, frame105, frame110});
    // 0x02 is three frames minus one. 0xE4 without its length marker is 0x64 = 100. 0xC4 without
    // it is 68, and a one-byte difference is stored plus 63, so it means +5 and the second frame
    // has 105 bytes.
    EXPECT_EQ(Bytes(ebml.begin(), ebml.begin() + 3), (Bytes{0x02, 0xE4, 0xC4}));
    EXPECT_EQ(ebml.size(), 3u + 315u);
    const Bytes wide = laced(Lacing::ebml, {pattern(300, 0), pattern(50, 0), pattern(10, 0)});
    // 0x412C without its marker is 0x12C = 300. 0x5F05 without it is 7941, and a two-byte
    // difference is stored plus 8191, so it means −250: 300 − 250 = 50.
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 5), (Bytes{0x02, 0x41, 0x2C, 0x5F, 0x05}));
    const Bytes xiph = laced(Lacing::xiph, {pattern(265, 0), pattern(35, 0)});
    // Xiph adds up bytes until one is below 255: 0xFF + 0x0A = 255 + 10 = 265.
    EXPECT_EQ(Bytes(xiph.begin(), xiph.begin() + 3), (Bytes{0x01, 0xFF, 0x0A}));
    EXPECT_EQ(xiph.size(), 3u + 300u);
    const Bytes fixed = laced(Lacing::fixed, {frame100, frame100, frame100});
    // Fixed lacing stores no sizes: one count byte and 3 × 100 bytes of frames.
    EXPECT_EQ(fixed.size(), 301u);
    EXPECT_EQ(fixed[0], 0x02);
}

// A block's time is its cluster's Timestamp plus its own signed offset, in milliseconds at the
// default scale and given in nanoseconds: 1000 + 10 is 1'010'000'000.
TEST(MKVBlocks, TimesDurationsAndGroups) {
    test::TempDir dir;
    const Bytes clusters = cat({
        el(id::cluster, cat({simpleBlock(1, 5, {pattern(4, 0)}),  // before the Timestamp: counts from 0
                             uintEl(id::timestamp, 1000), simpleBlock(1, -1, {pattern(4, 0)}, false),
                             blockGroup(2, 10, {pattern(8, 0)}, 3, DurationPlace::after),
                             blockGroup(2, 20, {pattern(8, 0)}, 0, DurationPlace::none),
                             el(id::blockGroup, cat({el(id::block, blockData(1, 1, 0, pattern(3, 0))),
                                                     uintEl(id::blockDuration, 7),
                                                     el(id::block, blockData(2, 2, 0x80, pattern(6, 0)))})),
                             el(id::blockGroup, uintEl(id::blockDuration, 1)),  // no Block: nothing
                             el(id::blockGroup, cat({el(id::blockDuration, {}),
                                                     el(id::block, blockData(1, 3, 0, pattern(1, 0)))}))})),
        cluster(2000, simpleBlock(2, 0, {pattern(2, 0)})),
    });
    const Walked walked = walk(dir, clusters);
    ASSERT_TRUE(walked.file);
    struct Expect {
        int64_t track;
        int64_t timeNs;
        std::optional<int64_t> durationNs;
        bool keyframe;
        int64_t size;
    };
    // Blocks in a BlockGroup are expected as key frames even when their flags byte is 0, as for
    // the one at 1003 ms; in a SimpleBlock the flag decides, as for the one at 999 ms.
    const std::vector<Expect> expected{
        {1, 5'000'000, std::nullopt, true, 4},
        {1, 999'000'000, std::nullopt, false, 4},
        {2, 1'010'000'000, 3'000'000, true, 8},
        {2, 1'020'000'000, std::nullopt, true, 8},
        {2, 1'002'000'000, 7'000'000, true, 6},  // the last Block of the group wins
        {1, 1'003'000'000, 0, true, 1},           // an empty BlockDuration counts as 0
        {2, 2'000'000'000, std::nullopt, true, 2},
    };
    ASSERT_EQ(walked.blocks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const MKVBlock& block = walked.blocks[i];
        EXPECT_EQ(block.track, expected[i].track);
        EXPECT_EQ(block.timeNs, expected[i].timeNs);
        EXPECT_EQ(block.durationNs, expected[i].durationNs);
        EXPECT_EQ(block.keyframe, expected[i].keyframe);
        EXPECT_EQ(sizes(block), std::vector<int64_t>{expected[i].size});
    }

    // 0xFFFF is −1: Timestamp 1000 at the default scale gives 999 ms.
    const Bytes raw = cluster(1000, el(id::simpleBlock, cat({Bytes{0x81, 0xFF, 0xFF, 0x80}, pattern(3, 0)})));
    const Walked minusOne = walk(dir, raw);
    ASSERT_EQ(minusOne.blocks.size(), 1u);
    EXPECT_EQ(minusOne.blocks[0].timeNs, 999'000'000);
}

// A block whose time or duration does not fit a signed 64-bit count of nanoseconds, or whose head
// is unreadable, is dropped whole and the walk goes on.
TEST(MKVBlocks, ChoosesTracksAndSkipsBlocksThatDoNotFit) {
    test::TempDir dir;
    const Bytes clusters = cluster(0, cat({simpleBlock(1, 0, {pattern(1, 0)}), simpleBlock(2, 0, {pattern(1, 0)}),
                                           simpleBlock(3, 0, {pattern(1, 0)})}));
    const auto tracksOf = [](const Walked& walked) {
        std::vector<int64_t> out;
        for (const auto& block : walked.blocks) out.push_back(block.track);
        return out;
    };
    // Track 3 has no entry in the Tracks, yet its block is visited: the walk does not check block
    // numbers against the declared tracks.
    EXPECT_EQ(tracksOf(walk(dir, clusters)), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(tracksOf(walk(dir, clusters, std::set<int64_t>{2, 3})), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(tracksOf(walk(dir, clusters, std::set<int64_t>{})), (std::vector<int64_t>{}));

    struct Case {
        std::string what;
        Bytes clusters;
        // Blocks expected from the case's own cluster, not counting the one appended behind it.
        size_t blocks;
    };
    // The largest time is 9'223'372'036'854 ms, because times 1'000'000 it stays below 2^63 − 1
    // and one millisecond more would exceed it. A head takes at least four bytes: track number,
    // two bytes of time, flags. The eight-byte track number is followed by no frame data at all,
    // and that block still counts.
    const Case cases[] = {
        {"Timestamp of 2^63", cluster(0x8000000000000000ULL, simpleBlock(1, 0, {pattern(1, 0)})), 0},
        {"time past 2^63 ns", cluster(0x7FFFFFFFFFFFULL, simpleBlock(1, 0, {pattern(1, 0)})), 0},
        {"largest time that fits", cluster(9'223'372'036'854ULL, simpleBlock(1, 0, {pattern(1, 0)})), 1},
        {"BlockDuration of 2^63", cluster(0, blockGroup(1, 0, {pattern(1, 0)}, 0x8000000000000000ULL,
                                                         DurationPlace::before)), 0},
        {"duration past 2^63 ns", cluster(0, blockGroup(1, 0, {pattern(1, 0)}, 0x7FFFFFFFFFFFULL,
                                                         DurationPlace::before)), 0},
        {"block shorter than its head", cluster(0, el(id::simpleBlock, Bytes{0x81, 0x00})), 0},
        {"invalid track number", cluster(0, el(id::simpleBlock, Bytes{0x00, 0x00, 0x00, 0x80, 0x01})), 0},
        {"eight-byte track number", cluster(0, el(id::simpleBlock, cat({vint(70'000'000'000, 8), Bytes{0, 0, 0x80}}))), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Walked walked = walk(dir, cat({c.clusters, cluster(1, simpleBlock(2, 0, {pattern(1, 0)}))}));
        ASSERT_TRUE(walked.file);
        // The block after a skipped one is still visited.
        ASSERT_EQ(walked.blocks.size(), c.blocks + 1);
        // Only the appended cluster starts at 1 ms, so this shows the last visited block is the
        // one behind the case.
        EXPECT_EQ(walked.blocks.back().timeNs, 1'000'000);
    }
}

// A cluster of unknown size has no stored end; it lasts until an element that belongs beside it,
// such as another cluster or the Cues.
TEST(MKVBlocks, WalksClustersOfUnknownSize) {
    test::TempDir dir;
    const Bytes first = unknown(id::cluster, cat({uintEl(id::timestamp, 10), simpleBlock(1, 0, {pattern(2, 0)})}));
    const Bytes second = cluster(20, simpleBlock(2, 0, {pattern(3, 0)}));
    // A SimpleBlock's bytes inside the Cues: read as a block only if the Cues did not end the cluster.
    const Bytes cues = el(id::cues, simpleBlock(1, 0, {pattern(9, 0)}));
    const Bytes third = unknown(id::cluster, cat({simpleBlock(1, 1, {pattern(4, 0)})}));

    const Walked followed = walk(dir, cat({first, second}));
    ASSERT_EQ(followed.blocks.size(), 2u);
    EXPECT_EQ(followed.blocks[0].timeNs, 10'000'000);
    EXPECT_EQ(followed.blocks[1].timeNs, 20'000'000);
    EXPECT_EQ(sizes(followed.blocks[1]), std::vector<int64_t>{3});

    const Walked withCues = walk(dir, cat({first, cues, second, third}));
    ASSERT_TRUE(withCues.file);
    std::vector<int64_t> frameSizes;
    for (const auto& block : withCues.blocks) frameSizes.push_back(sizes(block).at(0));
    // The differing frame sizes identify the blocks; a 9 here would mean the Cues were read as
    // part of the first cluster.
    EXPECT_EQ(frameSizes, (std::vector<int64_t>{2, 3, 4}));
    const uint64_t start = *withCues.file->firstClusterOffset();
    // Progress is reported at the start of each level-1 element from the first cluster on, the
    // Cues included.
    EXPECT_EQ(withCues.progressOffsets,
              (std::vector<uint64_t>{start, start + first.size(), start + first.size() + cues.size(),
                                     start + first.size() + cues.size() + second.size()}));

    // Damage inside a cluster of unknown size hides where it ends: the walk ends there.
    const Bytes damaged = unknown(id::cluster, cat({simpleBlock(1, 0, {pattern(2, 0)}), Bytes{0x00, 0x00}}));
    EXPECT_EQ(walk(dir, cat({damaged, second})).blocks.size(), 1u);
    // Inside a cluster of known size it ends only that cluster.
    const Bytes damagedKnown = el(id::cluster, cat({simpleBlock(1, 0, {pattern(2, 0)}), Bytes{0x00, 0x00}}));
    EXPECT_EQ(walk(dir, cat({damagedKnown, second})).blocks.size(), 2u);
    // A non-cluster of unknown size at level 1 ends the walk.
    EXPECT_EQ(walk(dir, cat({second, unknown(id::tags, {}), second})).blocks.size(), 1u);
}

// Either callback ends the walk by returning false. Progress is asked before an element's blocks
// are read, so refusing at once means no block is seen.
TEST(MKVBlocks, ProgressAndBodyStopTheWalk) {
    test::TempDir dir;
    Bytes clusters;
    for (int i = 0; i < 5; ++i) clusters = cat({clusters, cluster(i, simpleBlock(1, 0, {pattern(10, 0)}))});
    write(dir / "five.mkv", file(cat({twoTracks, clusters})));
    const auto mkv = MKVFile::open(dir / "five.mkv");
    ASSERT_TRUE(mkv);

    int bodies = 0;
    mkv->forEachBlock({}, [](double) { return false; }, [&](const MKVBlock&) { return ++bodies, true; });
    EXPECT_EQ(bodies, 0);
    EXPECT_TRUE(mkv->blockStats([](double) { return false; }).empty());

    std::vector<double> fractions;
    mkv->forEachBlock(
        {}, [&](double f) { return fractions.push_back(f), true; }, [&](const MKVBlock&) { return ++bodies < 2; });
    // The second block's false stops the walk before a third progress call.
    EXPECT_EQ(bodies, 2);
    ASSERT_EQ(fractions.size(), 2u);
    EXPECT_DOUBLE_EQ(fractions[0], static_cast<double>(*mkv->firstClusterOffset()) /
                                       static_cast<double>(mkv->segmentEnd()));
    EXPECT_LT(fractions[0], fractions[1]);

    // A walk stopped on its third level-1 element answers what it counted before.
    int calls = 0;
    // The first two calls let two clusters through, each with one 10-byte frame: 2 frames and 20
    // bytes.
    const auto partial = mkv->blockStats([&](double) { return ++calls <= 2; });
    EXPECT_EQ(partial.at(1).count, 2);
    EXPECT_EQ(partial.at(1).bytes, 20u);
}

TEST(MKVBlocks, StatsCountFramesAndBytes) {
    test::TempDir dir;
    Bytes blocks;
    for (int i = 0; i < 10; ++i)
        blocks = cat({blocks, simpleBlock(2, static_cast<int16_t>(i), {pattern(5, 0), pattern(5, 1), pattern(7, 2)},
                                          true, Lacing::ebml)});
    // The last block's lace header promises 100 + 105 bytes but no data follows, so it adds
    // neither frames nor bytes to track 1.
    blocks = cat({blocks, simpleBlock(1, 0, {pattern(100, 0)}),
                  el(id::simpleBlock, blockData(1, 0, 0x06, Bytes{0x02, 0xE4, 0xC4}))});  // unresolvable
    write(dir / "stats.mkv", file(cat({twoTracks, cluster(0, blocks)})));
    const auto mkv = MKVFile::open(dir / "stats.mkv");
    ASSERT_TRUE(mkv);
    const auto stats = mkv->blockStats();
    // Track 2 has 10 blocks of 3 frames, 30 in total, and 10 × (5 + 5 + 7) = 170 bytes; lace
    // headers are not counted.
    EXPECT_EQ(stats, (std::map<int64_t, MKVTrackStats>{{1, {1, 100}}, {2, {30, 170}}}));

    // Without clusters there is nothing to walk.
    write(dir / "none.mkv", file(twoTracks));
    const auto empty = MKVFile::open(dir / "none.mkv");
    ASSERT_TRUE(empty);
    bool called = false;
    empty->forEachBlock({}, [&](double) { return called = true; }, [&](const MKVBlock&) { return called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(empty->blockStats().empty());
}

TEST(MKVBlocks, DataReadsFramesWithinBounds) {
    test::TempDir dir;
    const Bytes frame = pattern(40, 7);
    write(dir / "data.mkv", file(cat({twoTracks, cluster(0, simpleBlock(1, 0, {frame}))})));
    const auto mkv = MKVFile::open(dir / "data.mkv");
    ASSERT_TRUE(mkv);
    std::optional<MKVBlock> block;
    // Copies the block out and returns false, which stops the walk after the first one. The empty
    // progress callback is allowed.
    mkv->forEachBlock({}, {}, [&](const MKVBlock& b) { return block = b, false; });
    ASSERT_TRUE(block);
    const uint64_t at = block->frames.at(0).offset;
    EXPECT_EQ(mkv->data(*block), std::vector<Bytes>{frame});

    MKVBlock crafted;
    // Offsets count from the start of the file. The last two sizes exceed the read limit and must
    // give nothing, not a frame cut at the end of the file as the 100-byte one is.
    crafted.frames = {{at, 0}, {at, -5}, {at, 10}, {mkv->size() - 4, 100},
                      {at, MKVFile::frameReadLimit + 1}, {at, std::numeric_limits<int64_t>::max()}};
    const auto bytes = mkv->data(crafted);
    // Refused frames keep an empty entry, so results stay matched to frames by index.
    ASSERT_EQ(bytes.size(), crafted.frames.size());
    EXPECT_TRUE(bytes[0].empty());
    EXPECT_TRUE(bytes[1].empty());
    EXPECT_EQ(bytes[2], Bytes(frame.begin(), frame.begin() + 10));
    EXPECT_EQ(bytes[3].size(), 4u);  // cut at the end of the file
    EXPECT_TRUE(bytes[4].empty());
    EXPECT_TRUE(bytes[5].empty());
}

TEST(MKVBlocks, WalksOfOneFileRunAtTheSameTime) {
    const auto mkv = MKVFile::open(test::fixture("mkvmerge.mkv"));
    ASSERT_TRUE(mkv);
    const auto once = mkv->blockStats();
    std::vector<std::map<int64_t, MKVTrackStats>> results(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that is not resized, so the threads share
    // just the open file. They are joined before the results are read.
    for (auto& result : results) threads.emplace_back([&] { result = mkv->blockStats(); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, once);
}

TEST(MKVBlocks, StatsMatchFfprobePacketCounts) {
    // ffmpeg writes one frame per block; mkvmerge laces AC3 and AAC eight frames to a block, which
    // ffprobe counts frame by frame as blockStats does.
    for (const std::string name : {"ffmpeg.mkv", "mkvmerge.mkv", "sound_kinds.mkv", "chapters.mkv"}) {
        SCOPED_TRACE(name);
        const auto path = test::fixture(name);
        const auto probe = test::runCommand({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                             "stream=index,nb_read_packets", "-of", "json", path.string()});
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        const auto streams = nlohmann::json::parse(probe.output)["streams"];
        const auto mkv = MKVFile::open(path);
        ASSERT_TRUE(mkv);
        const auto stats = mkv->blockStats();
        ASSERT_EQ(streams.size(), mkv->tracks().size());
        int64_t laced = 0;
        for (size_t i = 0; i < streams.size(); ++i) {
            // Pairs streams with tracks by position, since ffprobe's index is not the Matroska
            // track number.
            const int64_t number = mkv->tracks()[i].number;
            EXPECT_EQ(stats.at(number).count, std::stoll(streams[i]["nb_read_packets"].get<std::string>())) << i;
            int64_t blocks = 0;
            mkv->forEachBlock(std::set<int64_t>{number}, {}, [&](const MKVBlock&) { return ++blocks, true; });
            // Adds the frames beyond one per block: a block of eight laced frames contributes 7.
            laced += stats.at(number).count - blocks;
        }
        // Without this check the comparison could pass on a fixture that has no lacing to resolve.
        if (name == "mkvmerge.mkv") {
            EXPECT_GT(laced, 0) << "the fixture should hold laced blocks";
        }
        if (name == "ffmpeg.mkv") {
            EXPECT_EQ(laced, 0);
        }
    }
}

}  // namespace
}  // namespace corvel
