/*
 * Checks how a track's sample tables, language and edit list are read. Small helpers write single
 * table boxes by hand, and a track can carry such raw bytes in place of the table the builder
 * would make, which allows contradictory or truncated input. The movie is then written, loaded and
 * parsed as a whole, and a test looks either at the one resulting track or at the text of the
 * error. Run-length lists hold the per-sample values, so very large sample counts can be tested
 * without storing each sample.
 */
#include "foundation/mp4_track.h"

#include <gtest/gtest.h>

#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace test::mp4;
using corvel::Track;

// Sample-table boxes written by hand, for tables the builder would never make.
std::string stsz(uint32_t fixed, uint32_t count, const std::vector<uint32_t>& sizes = {}) {
    std::string p = be32(fixed) + be32(count);
    for (uint32_t s : sizes) p += be32(s);
    return fullBox("stsz", 0, 0, p);
}
std::string pairs(std::string_view type, uint8_t version, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    std::string p = be32(static_cast<uint32_t>(entries.size()));
    for (auto [a, b] : entries) p += be32(a) + be32(b);
    return fullBox(type, version, 0, p);
}
// Each entry gives the first chunk of a run, counted from 1, and the samples per chunk; the third
// field, the sample description, stays at 1.
std::string stsc(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    std::string p = be32(static_cast<uint32_t>(entries.size()));
    for (auto [first, n] : entries) p += be32(first) + be32(n) + be32(1);
    return fullBox("stsc", 0, 0, p);
}
std::string stco(const std::vector<uint32_t>& offsets) {
    std::string p = be32(static_cast<uint32_t>(offsets.size()));
    for (uint32_t o : offsets) p += be32(o);
    return fullBox("stco", 0, 0, p);
}
std::string co64(const std::vector<uint64_t>& offsets) {
    std::string p = be32(static_cast<uint32_t>(offsets.size()));
    for (uint64_t o : offsets) p += be64(o);
    return fullBox("co64", 0, 0, p);
}
// A box whose entry count claims more than the bytes hold.
std::string overlong(std::string_view type) { return fullBox(type, 0, 0, be32(0) + be32(1000)); }
// For tables that begin with their count. In stsz a common size comes first, so it needs the form
// above.
std::string overlongCount(std::string_view type) { return fullBox(type, 0, 0, be32(1000)); }

// The sizes describe three samples of 10 bytes, while the parser sees the given table, which may
// say something else.
SynthTrack soundWithTable(std::string table) {
    SynthTrack t;
    t.sizes = {10, 10, 10};
    t.rawStbl = std::move(table);
    return t;
}

SynthFile movie(std::vector<SynthTrack> tracks) {
    SynthFile f;
    f.tracks = std::move(tracks);
    return f;
}

// Builds a one-file movie of `tracks` and reads its summary.
MP4Summary summarize(const SynthFile& file, bool detail = true) {
    test::TempDir dir;
    write(dir / "f.mp4", file);
    const Bytes moov = loadMoov(dir / "f.mp4");
    return parseSummary(moov, dir / "f.mp4", detail);
}

Track only(const SynthFile& file) {
    auto s = summarize(file);
    // Throws where an ASSERT could not be used, because this function returns a value. It is not
    // an MFError, so it cannot pass for a parse failure.
    if (s.tracks.size() != 1) throw std::runtime_error("expected one track");
    return s.tracks[0];
}

std::string errorOf(const SynthFile& file) {
    try {
        summarize(file);
    } catch (const MFError& e) {
        return e.description();
    }
    return "no error";
}

// These three agree with each other and with stsz(10, 3): three samples of 1024 ticks, all in one
// chunk at offset 100. A damaged case can therefore swap a single table and know which one caused
// the error.
const std::string kStts = pairs("stts", 0, {{3, 1024}});
const std::string kStsc = stsc({{1, 3}});
const std::string kStco = stco({100});

TEST(SampleList, RunsAnswerLikeTheExpandedList) {
    // Appending a value equal to the last run lengthens that run, and a count of 0 adds nothing,
    // so four calls leave two runs: three 5s and two 9s.
    RunList<uint32_t> runs;
    runs.append(5, 2);
    runs.append(5, 1);
    runs.append(7, 0);
    runs.append(9, 2);
    EXPECT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs.runs().size(), 2u);
    EXPECT_EQ(runs.expanded(), (std::vector<uint32_t>{5, 5, 5, 9, 9}));
    EXPECT_EQ(runs[2], 5u);
    EXPECT_EQ(runs[3], 9u);
    EXPECT_THROW(runs.at(5), std::out_of_range);
    EXPECT_EQ(runs, (RunList<uint32_t>{5, 5, 5, 9, 9}));
    EXPECT_NE(runs, (RunList<uint32_t>{5, 5, 9, 9, 9}));
    std::vector<std::pair<uint32_t, uint64_t>> seen;
    // The range is half open: indexes 1 to 3 hold 5, 5, 9, so the first run is reported with 2 of
    // its 3 entries.
    runs.forEachRun(1, 4, [&](uint32_t v, uint64_t n) { seen.emplace_back(v, n); });
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint64_t>>{{5, 2}, {9, 1}}));

    EXPECT_EQ(SampleSizes::fixed(4, 3), (SampleSizes{4, 4, 4}));
    EXPECT_NE(SampleSizes::fixed(4, 3), (SampleSizes{4, 4, 5}));
    // The end is cut at the list's size: two samples of 4 bytes remain from index 1, which gives
    // 8.
    EXPECT_EQ(SampleSizes::fixed(4, 3).sum(1, 10), 8u);
    EXPECT_EQ((SampleSizes{1, 2, 3}).sum(1, 3), 5u);
    EXPECT_EQ(SampleSizes::fixed(0, 2), (SampleSizes{0, 0}));
}

TEST(TrackSampleTables, ReadsTablesAsStored) {
    SynthTrack t;
    t.sizes = {4, 4, 4};
    t.fixedSize = true;
    // The middle duration, with all 32 bits set, is expected back as 0.
    t.durations = {1024, 0xFFFFFFFF, 1024};
    t.chunkSamples = {2, 1};
    const auto track = only(movie({t}));
    EXPECT_TRUE(track.sizes.isFixed());
    EXPECT_EQ(track.sizes, (SampleSizes{4, 4, 4}));
    EXPECT_EQ(track.durations.expanded(), (std::vector<uint32_t>{1024, 0, 1024}));
    ASSERT_EQ(track.chunks.size(), 2u);
    EXPECT_EQ(track.chunks[0].first, 0);
    EXPECT_EQ(track.chunks[0].count, 2);
    // The second chunk follows the first directly, two samples of 4 bytes further on.
    EXPECT_EQ(track.chunks[1], (Chunk{track.chunks[0].offset + 8, 2, 1}));
    EXPECT_EQ(track.handler, "soun");
    EXPECT_EQ(track.codec, "mp4a");
    EXPECT_EQ(track.language, "eng");
    EXPECT_EQ(track.timescale, 48000);
    EXPECT_EQ(track.id, 1);
    EXPECT_EQ(track.tkhdFlags, 3);
    EXPECT_EQ(track.tkhdRest.size(), 52u);
    EXPECT_EQ(track.stsdDigest.size(), 64u);
    EXPECT_TRUE(track.elstDigest.empty());
}

TEST(TrackSampleTables, BuildsChunksFromSampleToChunkRuns) {
    struct Case {
        const char* what;
        std::string stsc;
        uint32_t samples;
        std::vector<Chunk> chunks;
    };
    // A run lasts until the next run's first chunk, or until the last of the four offsets. With
    // {1, 2} and {3, 1}, chunks 1 and 2 get two samples each, chunks 3 and 4 one each, so they
    // begin at samples 0, 2, 4 and 5. A run starting at chunk 9 never takes effect. In the last
    // case five of nine samples have no chunk, which is accepted.
    const std::vector<Case> cases = {
        {"two runs", stsc({{1, 2}, {3, 1}}), 6, {{10, 0, 2}, {20, 2, 2}, {30, 4, 1}, {40, 5, 1}}},
        {"first chunk 0 adds nothing for it", stsc({{0, 1}, {3, 2}}), 6, {{10, 0, 1}, {20, 1, 1}, {30, 2, 2}, {40, 4, 2}}},
        {"first chunk beyond the table", stsc({{1, 1}, {9, 5}}), 4, {{10, 0, 1}, {20, 1, 1}, {30, 2, 1}, {40, 3, 1}}},
        {"samples left without a chunk", stsc({{1, 1}}), 9, {{10, 0, 1}, {20, 1, 1}, {30, 2, 1}, {40, 3, 1}}},
    };
    for (const auto& c : cases) {
        SynthTrack t;
        t.sizes.assign(c.samples, 1);
        t.rawStbl = stsz(1, c.samples) + pairs("stts", 0, {{c.samples, 1}}) + c.stsc + stco({10, 20, 30, 40});
        EXPECT_EQ(only(movie({t})).chunks, c.chunks) << c.what;
    }
}

TEST(TrackSampleTables, ChunkOffsetsComeFromCo64WhenBothArePresent) {
    // The value needs more than 32 bits, so it can only have come from co64, although stco stands
    // first.
    const auto track = only(movie({soundWithTable(stsz(10, 3) + kStts + kStsc + stco({1}) +
                                                       co64({0x123456789ull}))}));
    ASSERT_EQ(track.chunks.size(), 1u);
    EXPECT_EQ(track.chunks[0].offset, 0x123456789ull);
}

TEST(TrackSampleTables, SampleToChunkTotalsAgainstTheSampleCount) {
    // Five chunks of 10 samples name 50. With 30 sizes, chunks would refer to samples that do not
    // exist, which is an error; with 60, the last 10 merely have no chunk. The timing table covers
    // only 3 samples in both cases and is not what decides.
    const std::string fiveChunks = stco({1, 2, 3, 4, 5});
    EXPECT_EQ(errorOf(movie({soundWithTable(stsz(1, 30) + kStts + stsc({{1, 10}}) + fiveChunks)})),
              "sample table inconsistent");
    const auto track = only(movie({soundWithTable(stsz(1, 60) + kStts + stsc({{1, 10}}) + fiveChunks)}));
    EXPECT_EQ(track.chunks.back().first + track.chunks.back().count, 50);
    EXPECT_EQ(track.sizes.size(), 60u);
}

TEST(TrackSampleTables, CompositionOffsetsAreSignedOnlyFromVersion1) {
    for (uint8_t version : {0, 1}) {
        const auto track = only(movie({soundWithTable(stsz(10, 3) + kStts + kStsc + kStco +
                                                           pairs("ctts", version, {{1, 0xFFFFFC00u}, {2, 5}}))}));
        // The same 32 bits, read as signed or unsigned: 4294967296 - 1024 = 4294966272. The list
        // needs 64-bit values to hold both.
        const int64_t first = version == 1 ? -1024 : 4294966272;
        EXPECT_EQ(track.ctts.expanded(), (std::vector<int64_t>{first, 5, 5})) << int(version);
    }
}

TEST(TrackSampleTables, ReportsDamagedTables) {
    const std::string stsz3 = stsz(10, 3);
    struct Case {
        std::string table;
        std::string error;
    };
    // Each table must be present, and its count must fit in its bytes. Timing tables may cover at
    // most 16,777,216 samples more than the track has: with 3 samples, both the stts and the ctts
    // case add up to 16,777,220, one too many. The fixed-size case claims 1000 × 268,435,456
    // bytes. The stsc case lists four runs for two chunks, and is refused although none of the
    // runs holds a sample.
    const std::vector<Case> cases = {
        {"", "track without sample table"},
        {"x", "incomplete sample table"},
        {kStts + kStsc + kStco, "incomplete sample table"},
        {stsz3 + kStsc + kStco, "incomplete sample table"},
        {stsz3 + kStts + kStsc, "incomplete sample table"},
        {overlong("stsz") + kStts + kStsc + kStco, "bad stsz"},
        // Equal sizes must fit in the file: a fixed size cannot claim more bytes than there are.
        {stsz(1000, 0x10000000) + kStts + kStsc + kStco, "bad stsz"},
        {stsz3 + overlongCount("stts") + kStsc + kStco, "bad stts"},
        {stsz3 + pairs("stts", 0, {{0x1000000, 1}, {4, 1}}) + kStsc + kStco, "bad stts"},
        {stsz3 + kStts + kStsc + overlongCount("stco"), "bad chunk offsets"},
        {stsz3 + kStts + kStsc + overlongCount("co64"), "bad chunk offsets"},
        {stsz3 + kStts + overlongCount("stsc") + kStco, "bad stsc"},
        // Runs that name the same chunks again.
        {stsz3 + kStts + stsc({{1, 0}, {2, 0}, {1, 0}, {2, 0}}) + stco({1, 2}), "bad stsc"},
        {stsz3 + kStts + kStsc + kStco + overlongCount("ctts"), "bad ctts"},
        {stsz3 + kStts + kStsc + kStco + pairs("ctts", 0, {{0x1000003, 1}, {1, 1}}), "bad ctts"},
        {stsz3 + kStts + kStsc + kStco + overlongCount("stss"), "bad stss"},
    };
    for (const auto& c : cases) {
        SynthFile f = movie({soundWithTable(c.table)});
        // An empty string stands for a track with no table box at all; "x" instead gives a box
        // whose content is not a usable table.
        f.tracks[0].omitStbl = c.table.empty();
        EXPECT_EQ(errorOf(f), c.error) << c.error;
    }
}

TEST(TrackSampleTables, TheSlackOfTimingTablesIsExact) {
    // N + 16,777,216 samples of timing are still accepted.
    const auto track = only(movie({soundWithTable(stsz(10, 3) + pairs("stts", 0, {{0x1000000, 1}, {3, 2}}) +
                                                       kStsc + kStco)}));
    // 0x1000000 + 3 is exactly the limit for three samples; one more is refused in the test above.
    // The durations stay two runs and are not expanded.
    EXPECT_EQ(track.durations.size(), 0x1000003u);
    EXPECT_EQ(track.durations.runs().size(), 2u);
}

TEST(TrackSampleTables, WithoutDetailOnlySoundWithoutItsDescription) {
    SynthTrack video;
    video.id = 1;
    video.handler = "vide";
    video.codec = "avc1";
    video.timescale = 25;
    video.sizes = {100, 50};
    video.durations = {1, 1};
    video.ctts = {1, 0};
    SynthTrack sound;
    sound.id = 2;
    sound.sizes = {10, 10};
    sound.sync = {1};
    sound.chapRefs = {3};
    sound.edits = std::vector<Edit>{{80, 0}};
    // The sound track is given sync samples, a chapter reference and an edit list, so the empty
    // fields below show that they were skipped, not that they were absent. The second parse of the
    // same movie finds them.
    const auto s = summarize(movie({video, sound}), false);
    ASSERT_EQ(s.tracks.size(), 1u);
    const auto& t = s.tracks[0];
    EXPECT_EQ(t.index, 1);
    EXPECT_EQ(t.id, 2);
    EXPECT_TRUE(t.codec.empty());
    EXPECT_TRUE(t.stsd.empty());
    EXPECT_TRUE(t.ctts.empty());
    EXPECT_TRUE(t.sync.empty());
    EXPECT_TRUE(t.chapRefs.empty());
    EXPECT_TRUE(t.stsdDigest.empty());
    EXPECT_TRUE(t.elstDigest.empty());
    EXPECT_EQ(t.sizes.size(), 2u);

    const auto full = summarize(movie({video, sound}), true);
    ASSERT_EQ(full.tracks.size(), 2u);
    EXPECT_EQ(full.tracks[0].ctts.expanded(), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(full.tracks[1].sync, (std::vector<uint32_t>{1}));
    EXPECT_EQ(full.tracks[1].chapRefs, (std::vector<int64_t>{3}));
    EXPECT_EQ(full.tracks[1].elstDigest.size(), 64u);
}

// Three letters of 5 bits each, every one added to 0x60: 5, 14 and 7 give e, n and g. The top bit
// is ignored, and 0 gives the character at 0x60 itself, the backquote.
TEST(TrackSampleTables, UnpacksMediaHeaderLanguage) {
    EXPECT_EQ(unpackLanguage((5 << 10) | (14 << 5) | 7), "eng");
    EXPECT_EQ(unpackLanguage((21 << 10) | (14 << 5) | 4), "und");
    EXPECT_EQ(unpackLanguage(0x8000 | (5 << 10) | (14 << 5) | 7), "eng");
    EXPECT_EQ(unpackLanguage(0), "```");
}

TEST(TrackSampleTables, EditListsGiveThePresentationOffset) {
    struct Case {
        const char* what;
        std::optional<std::vector<Edit>> edits;
        double offset;
        std::optional<double> length;
    };
    // Edit lengths count in movie units, 1000 per second, and media times in track units, 48000
    // per second. Empty edits (media time -1) before the first media edit delay the track, and
    // that edit's media time is subtracted: {1000, -1}, {2000, 0} gives 1.0, a media time of 1024
    // gives -1024 / 48000. The length is the sum of all edits. A list without entries has length
    // 0, while a missing list has none.
    const std::vector<Case> cases = {
        {"no edit list", std::nullopt, 0, std::nullopt},
        {"empty edit then media", std::vector<Edit>{{1000, -1}, {2000, 0}}, 1.0, 3.0},
        {"media time 1024", std::vector<Edit>{{3000, 1024}}, -1024.0 / 48000, 3.0},
        {"no entries", std::vector<Edit>{}, 0, 0.0},
        {"only empty edits", std::vector<Edit>{{500, -1}, {500, -1}}, 1.0, 1.0},
        {"later media edits change only the length", std::vector<Edit>{{1000, 0}, {1000, 4800}}, 0, 2.0},
    };
    for (const auto& c : cases) {
        SynthTrack t;
        t.sizes = {1};
        t.edits = c.edits;
        const std::string moov = moovBox(movie({t}), 0);
        // Drops moov's 8-byte header, so that the bytes begin with the first child, as loadMoov
        // returns them.
        const Bytes bytes(moov.begin() + 8, moov.end());
        const auto trak = find(bytes, 0, static_cast<int64_t>(bytes.size()), {"trak"});
        ASSERT_TRUE(trak);
        const EditTimes times = editTimes(bytes, *trak, 1000, 48000);
        EXPECT_NEAR(times.offset, c.offset, 1e-9) << c.what;
        EXPECT_EQ(times.length.has_value(), c.length.has_value()) << c.what;
        // EXPECT_EQ does not end the test, so both values are checked again before they are read.
        if (c.length && times.length) {
            EXPECT_NEAR(*times.length, *c.length, 1e-9) << c.what;
        }
        // The same offset must come out of a full parse, which has to find both time scales in the
        // file by itself.
        EXPECT_NEAR(only(movie({t})).presOffset, c.offset, 1e-9) << c.what;
    }
}

}  // namespace
}  // namespace corvel
