/*
 * Checks the measure of how many seconds of sound lie back to back in a file, with nothing in
 * between. The cases climb from the cap on a single duration, through summaries built by hand, to
 * synthetic files and fixtures read from disk. A file goes through measureInterleave() in one
 * call, or through loadMoov(), parseSummary() and measure() where the summary itself is checked as
 * well.
 */
#include "foundation/sound_layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/run_control.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace test::mp4;

// A sound track of the summary, built by hand: one chunk per entry of `chunks` (offset, samples).
corvel::Track soundTrack(std::vector<uint32_t> sizes, RunList<uint32_t> durations,
                         const std::vector<std::pair<uint64_t, int64_t>>& chunks, int64_t timescale = 1000) {
    corvel::Track t;
    t.handler = "soun";
    t.timescale = timescale;
    t.sizes = SampleSizes::listed(std::move(sizes));
    t.durations = std::move(durations);
    int64_t first = 0;
    for (auto [offset, count] : chunks) {
        // Each chunk also stores the index of its first sample, which is the sum of the counts
        // before it. Chunks {0, 1} and {10, 2} become {0, 0, 1} and {10, 1, 2}.
        t.chunks.push_back({offset, first, count});
        first += count;
    }
    return t;
}

std::vector<uint32_t> ones(size_t n) { return std::vector<uint32_t>(n, 1); }
// 500 ticks are half a second at the default timescale of 1000 in soundTrack().
RunList<uint32_t> halfSeconds(uint64_t n) {
    RunList<uint32_t> d;
    d.append(500, n);
    return d;
}

double measureFile(const SynthFile& f) {
    test::TempDir dir;
    write(dir / "f.mp4", f);
    return measureInterleave(dir / "f.mp4");
}

TEST(SoundLayout, CapIsFourTimesTheMostFrequentDuration) {
    RunList<uint32_t> d;
    d.append(1024, 99);
    d.append(1000000, 1);
    // 1024 occurs 99 times and 1000000 once, so the cap is 4 × 1024. A list of zero durations, or
    // an empty one, gives no usable value and so no cap.
    EXPECT_EQ(gapCap(d), 4096u);
    EXPECT_EQ(gapCap(RunList<uint32_t>{0, 0}), UINT64_MAX);
    EXPECT_EQ(gapCap(RunList<uint32_t>{}), UINT64_MAX);
}

TEST(SoundLayout, MeasuresTheLongestBackToBackStretch) {
    struct Case {
        const char* what;
        MP4Summary summary;
        double expected;
    };
    auto summaryOf = [](std::vector<corvel::Track> tracks, std::optional<double> videoEnd = {}) {
        MP4Summary s;
        s.tracks = std::move(tracks);
        s.videoEnd = videoEnd;
        return s;
    };
    RunList<uint32_t> capped;
    capped.append(1024, 99);
    capped.append(1000000, 1);
    // In the second case the first chunk ends at byte 10, where the next one starts, and all 1.5 s
    // count. In the third the next one starts at 11, which breaks the stretch and leaves 1.0 s.
    // The capped case gives (99 × 1024 + 4096) / 48000 = 2.197, rounded to 2.2. In the last case
    // the samples without a duration add nothing.
    const std::vector<Case> cases = {
        {"no tracks", summaryOf({}), 0},
        {"back to back", summaryOf({soundTrack({10, 10, 10}, {500, 500, 500}, {{0, 1}, {10, 2}})}), 1.5},
        {"split by a gap", summaryOf({soundTrack({10, 10, 10}, {500, 500, 500}, {{0, 1}, {11, 2}})}), 1.0},
        // Listed out of file order: 1,000 + 1,000 bytes reach 2,000.
        {"sorted by offset", summaryOf({soundTrack({500, 1000}, {300, 400}, {{2000, 1}, {1000, 1}})}), 0.7},
        {"one long sample is capped",
         summaryOf({soundTrack(std::vector<uint32_t>(100, 1), capped, {{0, 100}}, 48000)}), 2.2},
        {"all durations zero", summaryOf({soundTrack({1, 1}, {0, 0}, {{0, 2}})}), 0},
        {"rounded to hundredths", summaryOf({soundTrack({1}, {1234}, {{0, 1}})}), 1.23},
        {"halves away from zero", summaryOf({soundTrack({1}, {125}, {{0, 1}})}), 0.13},
        // Video ends at 10 s: a chunk from 9.5 s to 12 s counts 0.5 s, one from 12 s counts nothing.
        {"cut at the video end", summaryOf({soundTrack(ones(26), halfSeconds(26), {{0, 19}, {19, 5}, {24, 2}})}, 10.0),
         10.0},
        {"not cut without a video end", summaryOf({soundTrack(ones(26), halfSeconds(26), {{0, 19}, {19, 5}, {24, 2}})}),
         13.0},
        {"chunk past the durations", summaryOf({soundTrack({1, 1, 1}, {100}, {{0, 1}, {1, 2}})}), 0.1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(measure(c.summary), c.expected) << c.what;

    MP4Summary offset = summaryOf({soundTrack(ones(24), halfSeconds(24), {{0, 19}, {100, 5}})}, 10.0);
    offset.tracks[0].presOffset = 1.5;  // the first chunk now plays from 1.5 s to 11 s, the second after the end
    // Of the first chunk only 1.5 s to 10 s counts, which is 8.5 s. The second chunk starts at
    // byte 100 and adds nothing.
    EXPECT_DOUBLE_EQ(measure(offset), 8.5);
}

SynthTrack picture() {
    SynthTrack v;
    v.id = 1;
    v.handler = "vide";
    v.codec = "avc1";
    v.timescale = 25;
    v.defaultDuration = 1;
    v.sizes.assign(75, 200);  // 3 s
    return v;
}

SynthTrack aac(uint32_t samplesPerChunk) {
    SynthTrack a;
    a.id = 2;
    a.sizes.assign(141, 20);  // 141 × 1024 / 48000 ≈ 3.0 s
    // Splits the 141 samples into chunks, the last one taking the rest: 10 per chunk gives 14 full
    // chunks and one of 1. The counts have to add up to the number of sizes.
    for (uint32_t left = 141; left > 0; left -= std::min(left, samplesPerChunk)) {
        a.chunkSamples.push_back(std::min(left, samplesPerChunk));
    }
    return a;
}

TEST(SoundLayout, FlatAndInterleavedFiles) {
    SynthFile flat;
    flat.tracks = {picture(), aac(10)};
    flat.layout = Layout::Sequential;
    // The sound alone would last 3.008 s, which rounds to 3.01.
    EXPECT_DOUBLE_EQ(measureFile(flat), 3.0);  // cut at the video's end

    SynthFile interleaved = flat;
    interleaved.layout = Layout::Interleaved;
    // 10 × 1024 / 48000 = 0.213 s, rounded to 0.21.
    EXPECT_DOUBLE_EQ(measureFile(interleaved), 0.21);  // one chunk of 10 samples

    // ffmpeg interleaves by default.
    EXPECT_LE(measureInterleave(test::fixture("plain.mp4")), 1.0);
    EXPECT_GT(measureInterleave(test::fixture("plain.mp4")), 0.0);
    EXPECT_LE(measureInterleave(test::fixture("film.mp4")), 1.0);
}

TEST(SoundLayout, HoursOfPcmSamplesStayCompact) {
    // Two hours of 48 kHz PCM: 345,600,000 samples of 4 bytes, one chunk per second, back to back.
    constexpr uint32_t kSamples = 345'600'000;
    constexpr uint32_t kChunks = 7200;
    std::string offsets = be32(kChunks);
    // A chunk holds 48,000 samples of 4 bytes, which is 192,000 bytes, so each offset is exactly
    // where the chunk before it ends.
    for (uint32_t k = 0; k < kChunks; ++k) offsets += be64(uint64_t{k} * 192'000 + 4096);
    SynthTrack pcm;
    pcm.codec = "lpcm";
    // One fixed size and one run of durations describe all the samples, so the boxes stay small
    // however many samples they declare.
    pcm.rawStbl = fullBox("stsz", 0, 0, be32(4) + be32(kSamples)) + fullBox("stts", 0, 0, be32(1) + be32(kSamples) + be32(1)) +
                  fullBox("stsc", 0, 0, be32(1) + be32(1) + be32(48'000) + be32(1)) + fullBox("co64", 0, 0, offsets);
    pcm.sizes = {1};
    SynthFile f;
    f.tracks = {pcm};
    test::TempDir dir;
    write(dir / "pcm.mov", f);
    // The sample sizes must fit in the file: too small a file is refused, a large (sparse) one read.
    EXPECT_THROW(measureInterleave(dir / "pcm.mov"), MFError);
    // The samples take 1,382,400,000 bytes from offset 4096, and the extra 8192 bytes cover that
    // start.
    std::filesystem::resize_file(dir / "pcm.mov", uint64_t{kSamples} * 4 + 8192);
    const Bytes moov = loadMoov(dir / "pcm.mov");
    const MP4Summary s = parseSummary(moov, dir / "pcm.mov", false);
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].sizes.size(), kSamples);
    // The summary keeps the fixed size and the single run as they are. Expanding them to one entry
    // per sample would take hundreds of millions of entries.
    EXPECT_TRUE(s.tracks[0].sizes.isFixed());
    EXPECT_EQ(s.tracks[0].durations.runs().size(), 1u);
    EXPECT_DOUBLE_EQ(measure(s), 7200.0);
}

}  // namespace
}  // namespace corvel
