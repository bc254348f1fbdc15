/*
 * Holds the checks of a built MP4 against its Matroska source to exact results, from the small
 * readers of boxes, languages, NAL units and sample tables up to the frame comparison and whole
 * runs. The crafted tests write both files from the same sample bytes into a temporary folder, so
 * a difference is one that the case itself put in; the later tests let ffmpeg and mkvmerge write
 * the files. Results arrive in a Report, whose reasons say what is wrong and whose notes say what
 * else was found. Many cases compare these lists as whole sentences, so a change of wording, of
 * order or of the point where a check stops shows up here.
 */
#include "convert/convert_verify.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "convert/mkv_file.h"
#include "foundation/fd.h"
#include "foundation/lang.h"
#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"
#include "foundation/sha256.h"
#include "support/ebml_builder.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"
#include "tagging/convert_request.h"

namespace corvel {
namespace {

namespace mp4 = test::mp4;
namespace eb = test::ebml;
using namespace ConvertVerify;
using test::TempDir;
using Strings = std::vector<std::string>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
// The payload of a "moov" box made from `children`.
Bytes moovPayload(const std::string& children) { return bytesOf(children); }

Bytes ebBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------------------------------
// Track details, movie time scale and packed languages, from crafted boxes.

std::string tkhd0(uint32_t id, uint32_t duration) {
    // Version 0 has 32-bit times: creation, modification, track id, a reserved word, then the
    // duration. The box ends there, without the layer, group, matrix and size fields of a real
    // header, so the reader under test must not need them.
    return mp4::fullBox("tkhd", 0, 3, mp4::be32(0) + mp4::be32(0) + mp4::be32(id) + mp4::be32(0) + mp4::be32(duration));
}
std::string tkhd1(uint32_t id, uint64_t duration) {
    // Version 1 widens the two times and the duration to 64 bits. That moves the id from byte 12
    // of the payload to byte 20, counting the 4 bytes of version and flags, so a reader that
    // ignored the version would take its numbers from the wrong places.
    return mp4::fullBox("tkhd", 1, 3, mp4::be64(0) + mp4::be64(0) + mp4::be32(id) + mp4::be32(0) + mp4::be64(duration));
}
// A sound sample entry's fields after its header: reserved, data reference, version, vendor, channels.
std::string soundEntry(uint16_t channels) {
    // These fields make 28 bytes, and child boxes such as "dac3" or "esds" follow straight after
    // them. The rate is a 16.16 fixed-point number; the unsigned literal matters, as 48000 shifted
    // left by 16 doesn't fit a signed 32-bit int.
    return std::string(6, '\0') + mp4::be16(1) + std::string(8, '\0') + mp4::be16(channels) + mp4::be16(16) +
           mp4::be32(0) + mp4::be32(48000u << 16);
}
// Without `entry` the track has no "stbl" at all, only an empty "minf", which is how the cases
// leave channels and display flags unset. `edits` is a whole "edts" box or nothing.
std::string trak(const std::string& tkhd, const std::optional<std::string>& entry, const std::string& edits = "") {
    const std::string stbl = entry ? mp4::box("stbl", mp4::fullBox("stsd", 0, 0, mp4::be32(1) + *entry)) : "";
    return mp4::box("trak", tkhd + edits + mp4::box("mdia", mp4::box("minf", stbl)));
}
// An "esds" holding an AAC AudioSpecificConfig.
std::string esds(const std::string& config) {
    // Nested descriptors, each a tag byte, a length byte and a body, built from the inside out
    // because each length covers what it encloses. With a 2-byte configuration the inner
    // descriptor takes 4 bytes and the decoder's length is 13 + 4 = 17. A length is written as one
    // byte, whose top bit would announce another, so a body must stay below 128 bytes.
    const std::string specific = "\x05" + std::string(1, static_cast<char>(config.size())) + config;
    // The 13 are the fixed bytes in front of the nested descriptor: the object type (0x40, MPEG-4
    // audio), the stream type byte and 11 zero bytes for buffer size and bit rates.
    const std::string decoder = "\x04" + std::string(1, static_cast<char>(13 + specific.size())) + "\x40\x15" +
                                std::string(11, '\0') + specific;
    // The first 3 counts the stream id and flags, the last 3 the closing descriptor
    // "\x06\x01\x02". For a 2-byte configuration this gives 3 + 19 + 3 = 25.
    const std::string es = std::string("\x03", 1) + static_cast<char>(3 + decoder.size() + 3) + std::string(3, '\0') +
                           decoder + "\x06\x01\x02";
    return mp4::fullBox("esds", 0, 0, es);
}
// An "edts" of version-0 entries: segment duration and media time.
std::string elst(const std::vector<std::pair<uint32_t, int32_t>>& entries) {
    // The entry count must match the entries that follow. A media time of -1 marks an empty edit,
    // a pause before the media starts; the cast stores it as 0xFFFFFFFF. The closing 0x10000 is a
    // playing rate of 1.0 in 16.16 fixed point.
    std::string body = mp4::be32(static_cast<uint32_t>(entries.size()));
    for (const auto& [segment, mediaTime] : entries)
        body += mp4::be32(segment) + mp4::be32(static_cast<uint32_t>(mediaTime)) + mp4::be32(0x10000);
    return mp4::box("edts", mp4::fullBox("elst", 0, 0, body));
}
std::string dac3(int acmod, bool lfe) {
    // The second payload byte has the channel mode in bits 5 to 3 and the LFE flag in bit 2. Mode
    // 7 with LFE gives (7 << 3) | 4 = 0x3C, which is five channels and one more; without LFE it is
    // 0x38, five channels.
    const auto b = static_cast<char>((acmod << 3) | (lfe ? 4 : 0));
    return mp4::box("dac3", std::string(1, '\x10') + b + std::string(1, '\0'));
}

// The tracks of the cases go into a single "moov", and result i is held against case i. So this
// also checks that a track without a header still yields an entry, and that nothing read from one
// track is carried into the next.
TEST(ConvertVerifyBoxes, TrakDetailsReadTheHeaderAndTheFirstSampleEntry) {
    struct Case {
        std::string name;
        std::string trak;
        TrakDetail expected;
    };
    // The display flags are the four bytes right after the reserved bytes and the data reference.
    // In a sound entry the same place holds other fields, so the reader has to go by the entry's
    // type.
    const std::string tx3gEntry = mp4::box("tx3g", std::string(6, '\0') + mp4::be16(1) + mp4::be32(0x40000000) +
                                                       std::string(20, '\0'));
    // The two configuration bytes hold 5 bits of object type, 4 of rate index and 4 of channel
    // layout. 0x11 0x88 has layout 1, mono; 0x11 0xB0 has layout 6, so 6 channels; 0x11 0x80 has
    // layout 0, which names no count, and the entry's own 2 stands. In the edits case the two
    // empty edits add up to 300 + 20 = 320, the media start is the 1024 of the first real edit,
    // and the fourth entry changes neither.
    const std::vector<Case> cases = {
        {"tkhd v0", trak(tkhd0(7, 90000), std::nullopt), {7, 90000, {}, {}}},
        {"tkhd v1", trak(tkhd1(9, 0x1'0000'0002ull), std::nullopt), {9, 0x1'0000'0002ull, {}, {}}},
        {"no tkhd, no stsd", mp4::box("trak", mp4::box("mdia", "")), {0, 0, {}, {}}},
        {"dac3 mode 7 with LFE", trak(tkhd0(2, 1), mp4::box("ac-3", soundEntry(2) + dac3(7, true))), {2, 1, 6, {}}},
        {"dac3 mode 7 without LFE", trak(tkhd0(2, 1), mp4::box("ac-3", soundEntry(2) + dac3(7, false))), {2, 1, 5, {}}},
        {"dac3 mode 1 with LFE", trak(tkhd0(2, 1), mp4::box("ac-3", soundEntry(2) + dac3(1, true))), {2, 1, 2, {}}},
        {"ac-3 without dac3", trak(tkhd0(3, 1), mp4::box("ac-3", soundEntry(4))), {3, 1, 4, {}}},
        {"aac", trak(tkhd0(4, 1), mp4::box("mp4a", soundEntry(1))), {4, 1, 1, {}}},
        // ffmpeg writes 2 channels into every "mp4a" entry; the configuration has the real count.
        {"aac whose configuration says mono",
         trak(tkhd0(4, 1), mp4::box("mp4a", soundEntry(2) + esds("\x11\x88"))),
         {4, 1, 1, {}}},
        {"aac of 5.1", trak(tkhd0(4, 1), mp4::box("mp4a", soundEntry(2) + esds("\x11\xB0"))), {4, 1, 6, {}}},
        {"aac whose layout is in a program config element",
         trak(tkhd0(4, 1), mp4::box("mp4a", soundEntry(2) + esds(std::string("\x11\x80", 2)))),
         {4, 1, 2, {}}},
        {"edits: two empty, then media from 1024",
         trak(tkhd0(6, 9), std::nullopt, elst({{300, -1}, {20, -1}, {2000, 1024}, {500, 0}})),
         {6, 9, {}, {}, 320, 1024}},
        {"tx3g", trak(tkhd0(5, 1), tx3gEntry), {5, 1, {}, 0x40000000u}},
    };
    std::string all;
    for (const Case& c : cases) all += c.trak;
    // The "free" box in front has to be stepped over; it must not count as a track.
    const Bytes moov = moovPayload(mp4::box("free", "x") + all);
    const std::vector<TrakDetail> details = trakDetails(moov);
    // An assertion that stops the test, because the loop below indexes `details` by the number of
    // cases.
    ASSERT_EQ(details.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(details[i].id, cases[i].expected.id);
        EXPECT_EQ(details[i].duration, cases[i].expected.duration);
        EXPECT_EQ(details[i].channels, cases[i].expected.channels);
        EXPECT_EQ(details[i].displayFlags, cases[i].expected.displayFlags);
        EXPECT_EQ(details[i].emptyEdits, cases[i].expected.emptyEdits);
        EXPECT_EQ(details[i].mediaStart, cases[i].expected.mediaStart);
    }
}

TEST(ConvertVerifyBoxes, MovieTimescaleAndPackedLanguage) {
    struct Scale {
        std::string name;
        std::string moov;
        int64_t expected;
    };
    // The scale is used to turn units into seconds, so it must never be 0: a stored 0 and a header
    // that ends too early both give 1, while a missing header gives 1000. In the short case the
    // scale would lie at byte 12 but the payload has 8 bytes; a read running on would take the
    // letters "free" of the next box for a number.
    const std::vector<Scale> scales = {
        {"v0", mp4::fullBox("mvhd", 0, 0, mp4::be32(0) + mp4::be32(0) + mp4::be32(600) + mp4::be32(1)), 600},
        {"v1", mp4::fullBox("mvhd", 1, 0, mp4::be64(0) + mp4::be64(0) + mp4::be32(90000) + mp4::be64(1)), 90000},
        {"zero", mp4::fullBox("mvhd", 0, 0, mp4::be32(0) + mp4::be32(0) + mp4::be32(0) + mp4::be32(1)), 1},
        {"too short", mp4::fullBox("mvhd", 0, 0, mp4::be32(0)) + mp4::box("free", "abcdefgh"), 1},
        {"missing", mp4::box("free", ""), 1000},
    };
    for (const Scale& s : scales) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(movieTimescale(moovPayload(s.moov)), s.expected);
    }

    // Three letters of 5 bits each, counted from 'a' = 1: e is 5, n is 14 and g is 7, so the value
    // is 5 * 1024 + 14 * 32 + 7 = 5575. Case is ignored, and text that isn't a three-letter code
    // packs to 0, the value that the language check treats as unknown.
    const int64_t eng = ((('e' - 0x60) << 10) | (('n' - 0x60) << 5) | ('g' - 0x60));
    const std::vector<std::pair<std::string, int64_t>> languages = {
        {"eng", eng}, {"ENG", eng}, {"en", 0}, {"pt-BR", 0}, {"", 0}};
    for (const auto& [text, expected] : languages) EXPECT_EQ(packed(text), expected) << text;
}

// ---------------------------------------------------------------------------------------------------
// NAL filters, length sizes and frame digests.

uint64_t digestOf(const std::string& bytes) {
    // The form a frame digest must have: the first 8 bytes of the SHA-256, with byte 0 as the
    // lowest. The loop runs from byte 7 down so that byte 0 is shifted in last. Computing it here
    // separately keeps the expected values independent of frameDigest.
    const Digest d = sha256(bytes);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d[static_cast<size_t>(i)];
    return v;
}
// One unit as MP4 and Matroska store it with 4-byte lengths: a big-endian size that doesn't count
// itself, then the unit.
std::string nal(const std::string& unit) { return mp4::be32(static_cast<uint32_t>(unit.size())) + unit; }

// H.264 has the unit type in the low 5 bits of the first byte: 0x67 and 0x27 are both type 7, a
// parameter set, and are skipped, while 0x06, type 6, is kept. HEVC has it in the 6 bits above the
// lowest: 0x40 to 0x46 are types 32 to 35, three kinds of parameter set and the delimiter, and
// 0x4E is type 39, which is kept.
TEST(ConvertVerifyDigest, FiltersAndLengthSizesFollowTheCodec) {
    struct Case {
        std::string codec;
        std::vector<uint8_t> privateData;
        int lengthSize;
        std::vector<uint8_t> skipped;
        std::vector<uint8_t> kept;
    };
    // The length size sits in the low two bits of byte 21, stored as one less: 0xF3 gives 3 + 1 =
    // 4. So 22 bytes is the shortest record that can answer, and the 21-byte one below must give
    // 0. For H.264 it is byte 4: 0xFD gives 1 + 1 = 2, and a 4-byte record gives 0.
    std::vector<uint8_t> hevcRecord(22, 0);
    hevcRecord[21] = 0xF3;
    const std::vector<Case> cases = {
        {"V_MPEG4/ISO/AVC", {1, 0x64, 0, 0x1F, 0xFF}, 4, {0x67, 0x68, 0x09, 0x27}, {0x65, 0x41, 0x06, 0x0A}},
        {"V_MPEG4/ISO/AVC", {1, 0x64, 0, 0x1F, 0xFD}, 2, {0x67}, {0x65}},
        {"V_MPEG4/ISO/AVC", {1, 0x64, 0, 0x1F}, 0, {0x67}, {0x65}},
        {"V_MPEGH/ISO/HEVC", hevcRecord, 4, {0x40, 0x42, 0x44, 0x46}, {0x26, 0x02, 0x4E, 0x48}},
        {"V_MPEGH/ISO/HEVC", std::vector<uint8_t>(21, 0xFF), 0, {0x40}, {0x26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec + " " + std::to_string(c.privateData.size()));
        MKVTrack track;
        track.codecID = c.codec;
        track.codecPrivate = c.privateData;
        EXPECT_EQ(lengthSize(track), c.lengthSize);
        // The predicate is a plain pointer that is null for codecs without NAL units, so it has to
        // be tested before it is called.
        const NalSkip skip = nalFilter(c.codec);
        ASSERT_NE(skip, nullptr);
        for (uint8_t b : c.skipped) EXPECT_TRUE(skip(b)) << int(b);
        for (uint8_t b : c.kept) EXPECT_FALSE(skip(b)) << int(b);
    }
    EXPECT_EQ(nalFilter("A_AAC"), nullptr);
    MKVTrack sound;
    sound.codecID = "A_AC3";
    // Long enough for the H.264 reading, which would make byte 4, the 5, a length size of 2. The
    // expected 0 shows that the codec decides first and the bytes come second.
    sound.codecPrivate = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(lengthSize(sound), 0);
}

// Remultiplexing may add, drop or move parameter sets and delimiters without touching the picture,
// so these units must not influence the digest. Where a literal is split, as in "\x67" "ab", the
// split is needed: a and b are hex digits and would otherwise become part of the escape.
TEST(ConvertVerifyDigest, DigestsCoverTheUnitsThatAreKept) {
    const NalSkip avc = nalFilter("V_MPEG4/ISO/AVC");
    const std::string slice = "\x65slice-data";
    const std::string frame = nal("\x09\xF0") + nal("\x67sps-a") + nal("\x68pps-a") + nal(slice);
    const std::string other = nal("\x67sps-b") + nal(slice);
    auto d = [](const std::string& s, NalSkip skip, int size) { return frameDigest(bytesOf(s), skip, size); };

    // Parameter sets and delimiters differ, the picture does not.
    EXPECT_EQ(d(frame, avc, 4), d(other, avc, 4));
    // The 4 length bytes in front of a kept unit are left out of the digest: it equals the digest
    // of the bare slice. When the whole frame counts, as below, the lengths are part of it.
    EXPECT_EQ(d(frame, avc, 4), digestOf(slice));
    // Without a predicate, or without unit lengths, the whole frame counts.
    EXPECT_EQ(d(frame, nullptr, 4), digestOf(frame));
    EXPECT_EQ(d(frame, avc, 0), digestOf(frame));
    // The counterpart of the first check: the same two frames differ once nothing is filtered, so
    // their equality there comes from the filter.
    EXPECT_NE(d(frame, nullptr, 4), d(other, nullptr, 4));
    // A length of 0 ends the walk; what follows is not digested.
    EXPECT_EQ(d(nal(slice) + mp4::be32(0) + nal("\x65more"), avc, 4), digestOf(slice));
    // A unit running past the frame ends it too, as do trailing bytes shorter than a length field.
    EXPECT_EQ(d(nal(slice) + mp4::be32(99) + "\x65x", avc, 4), digestOf(slice));
    EXPECT_EQ(d(nal(slice) + "\0\0", avc, 4), digestOf(slice));
    // Two-byte lengths.
    EXPECT_EQ(d(mp4::be16(3) + "\x67" "ab" + mp4::be16(2) + "\x65z", avc, 2), digestOf("\x65z"));
    // An empty frame is valid input and gives the hash of no bytes, not a value of its own such as
    // 0.
    EXPECT_EQ(d("", avc, 4), digestOf(""));
}

// ---------------------------------------------------------------------------------------------------
// Sample locations.

TEST(ConvertVerifyRefs, SamplesLieBackToBackInTheirChunks) {
    // A chunk is an offset, the index of its first sample and its number of samples. The five
    // samples are deliberately not matched by the other tables, which are shorter, leave a gap or
    // point past the end.
    Track t;
    t.sizes = {10, 20, 30, 40, 50};
    t.durations = {100, 100, 50};  // samples 3 and 4 beyond the table add nothing
    t.ctts = {200, 0, -50};
    t.chunks = {{1000, 0, 2}, {5000, 2, 1}, {7000, 9, 3} /* beyond the table */, {9000, 4, 5} /* cut to the end */};
    const std::vector<Ref> r = refs(t);
    ASSERT_EQ(r.size(), 5u);
    // The first chunk holds samples 0 and 1 at 1000 and 1000 + 10. The chunk starting at sample 9
    // covers nothing, so sample 3 belongs to no chunk and keeps offset 0. The last chunk claims
    // five samples from index 4 but gets just the one that exists.
    const std::vector<uint64_t> offsets = {1000, 1010, 5000, 0, 9000};
    // The decoding times are 0, 100, 200, 250 and 250, as samples past the duration table add no
    // time. The composition offsets 200, 0 and -50 are added to the first three, and a missing
    // offset counts as 0.
    const std::vector<int64_t> pts = {200, 100, 150, 250, 250};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].offset, offsets[i]) << i;
        EXPECT_EQ(r[i].size, t.sizes[i]) << i;
        EXPECT_EQ(r[i].pts, pts[i]) << i;
    }
}

// Table values come from the file and can be any number. Signed overflow would be undefined
// behaviour, and an unsigned wrap would turn the second offset into 4294967289, a place that a
// large file really has. Staying at the maximum keeps such a sample out of reach, so that reading
// it fails.
TEST(ConvertVerifyRefs, AbsurdTablesSaturateInsteadOfOverflowing) {
    Track t;
    t.sizes = SampleSizes::fixed(0xFFFFFFFFu, 4);
    t.durations.append(0x7FFFFFFFu, 3);
    t.ctts.append(std::numeric_limits<int64_t>::max(), 4);
    t.chunks = {{std::numeric_limits<uint64_t>::max() - 5, 0, 4}};
    const std::vector<Ref> r = refs(t);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].pts, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(r[3].pts, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(r[0].offset, std::numeric_limits<uint64_t>::max() - 5);
    EXPECT_EQ(r[1].offset, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(r[3].offset, std::numeric_limits<uint64_t>::max());
}

// ---------------------------------------------------------------------------------------------------
// Frame comparison against synthetic files: the MP4 side from the MP4 builder, the Matroska side
// from the EBML writer holding the same bytes (or different ones, where a test says so).

constexpr uint32_t kId = 1;

// One Matroska block: its time in milliseconds and the sample indices it carries (laced when several).
struct Block {
    // Becomes the time of a cluster of its own, so it can't be negative.
    int64_t ms;
    std::vector<uint32_t> samples;
};

// Members are destroyed in reverse order, so the open Matroska file goes before the folder it lies
// in. Keep `dir` first.
struct Pair {
    TempDir dir;
    std::unique_ptr<MKVFile> mkv;
    Track track;
    std::filesystem::path built;
};

// Writes a built file and a source whose frames hold the same bytes, with `blocks` deciding their
// order, times and lacing. The track is parsed back from the written file, so its offsets are real
// ones. One unit of the track's time is 1 ms, which lets `ctts` be read as milliseconds, and with
// empty `durations` the samples lie 40 ms apart.
std::unique_ptr<Pair> makePair(const std::vector<uint32_t>& sizes, const std::vector<uint32_t>& durations,
                               const std::vector<int32_t>& ctts, const std::vector<Block>& blocks,
                               const std::string& mkvCodec = "V_X") {
    auto p = std::make_unique<Pair>();
    mp4::SynthTrack t = mp4::pictureTrack(1000, 40);
    // The sample bytes depend on the track id, the sample index and the size. The source below
    // asks for them with the same id, so another id here would make the frames differ.
    t.id = kId;
    t.sizes = sizes;
    t.durations = durations;
    t.ctts = ctts;
    mp4::SynthFile f;
    f.tracks = {t};
    p->built = p->dir / "built.mp4";
    mp4::write(p->built, f);
    const Bytes moov = loadMoov(p->built);
    p->track = parseSummary(moov, p->built, true).tracks.at(0);

    Bytes clusters;
    for (const Block& b : blocks) {
        std::vector<Bytes> frames;
        for (uint32_t s : b.samples) frames.push_back(ebBytes(mp4::sampleBytes(kId, s, sizes.at(s))));
        // EBML lacing stores the size of each frame, which is needed as the cases lace frames of
        // different sizes; fixed-size lacing can't hold those.
        const auto lacing = frames.size() > 1 ? eb::Lacing::ebml : eb::Lacing::none;
        // Each block gets its own cluster, and its time relative to that cluster is 0. Matroska
        // stores the relative time in 16 signed bits, so it ends at 32767 ms, while the last of
        // 1200 frames lies at 1199 * 40 = 47960 ms.
        clusters = eb::cat({clusters, eb::cluster(static_cast<uint64_t>(b.ms), eb::simpleBlock(1, 0, frames, true, lacing))});
    }
    eb::write(p->dir / "source.mkv",
              eb::file(eb::cat({eb::el(eb::id::tracks, eb::trackEntry(1, 1, mkvCodec)), clusters})));
    p->mkv = MKVFile::open(p->dir / "source.mkv");
    return p;
}

// Every sample in its own block, 40 ms apart from `startMs`.
std::vector<Block> oneEach(size_t count, int64_t startMs = 0) {
    std::vector<Block> blocks;
    for (size_t i = 0; i < count; ++i) blocks.push_back({startMs + static_cast<int64_t>(i) * 40, {static_cast<uint32_t>(i)}});
    return blocks;
}

struct Compared {
    Report report;
    std::vector<int64_t> checkpoints;
};

// `track` replaces the parsed sample tables while the file keeps its bytes, which is how a test
// points samples at wrong places. No predicate and a length size of 0 make whole frames count, as
// fits the made-up codec of makePair.
Compared runCompare(const Pair& p, std::optional<Track> track = {}) {
    Compared out;
    const Fd fd(::open(p.built.c_str(), O_RDONLY | O_CLOEXEC));
    compare(*p.mkv, 1, track ? *track : p.track, fd.get(), nullptr, 0, "video",
            [&](int64_t sample) { out.checkpoints.push_back(sample); }, out.report);
    return out;
}

TEST(ConvertVerifyCompare, TimesAndDigestsDecideTheSentences) {
    struct Case {
        std::string name;
        std::vector<uint32_t> sizes;
        std::vector<int32_t> ctts;
        std::vector<Block> blocks;
        Strings reasons;
        Strings notes;
    };
    // Six different sizes, so two frames that change places can't be taken for one another.
    const std::vector<uint32_t> six = {100, 200, 300, 400, 500, 600};
    // Times are compared after the start offset is taken out, so a source that begins at 1000 ms
    // still matches. A frame may be 2 ms off but not 3, which leaves room for Matroska's whole
    // milliseconds. The late laced block lies 4 ms off and counts as one frame, not three. A
    // different number of frames ends the comparison with that single sentence, and the note about
    // identical frames appears only when no reason was found.
    const std::vector<Case> cases = {
        {"identical", six, {}, oneEach(6), {}, {"video: 6 frames identical to the original"}},
        {"constant start offset", six, {}, oneEach(6, 1000), {}, {"video: 6 frames identical to the original"}},
        {"shifted by 2 ms", six, {0, 0, 2, 0, 0, 0}, oneEach(6), {}, {"video: 6 frames identical to the original"}},
        {"shifted by 3 ms", six, {0, 0, 3, 0, 0, 0}, oneEach(6), {"video: 1 frames have different times"}, {}},
        {"one frame fewer", six, {}, oneEach(5), {"video: 6 frames, the original has 5"}, {}},
        {"no frames on either side", {}, {}, {}, {}, {"video: 0 frames identical to the original"}},
        // Laced frames follow their block's first frame by their own length: only the first is timed.
        {"laced blocks", six, {}, {{0, {0, 1, 2}}, {120, {3, 4, 5}}}, {}, {"video: 6 frames identical to the original"}},
        {"laced block late", six, {}, {{0, {0, 1, 2}}, {124, {3, 4, 5}}}, {"video: 1 frames have different times"}, {}},
        {"frames in another order", six, {}, {{0, {0}}, {40, {2}}, {80, {1}}, {120, {3}}, {160, {4}}, {200, {5}}},
         {"video: 2 of 6 frames differ from the original (first at 1)"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = makePair(c.sizes, {}, c.ctts, c.blocks);
        ASSERT_TRUE(p->mkv);
        const Compared got = runCompare(*p);
        EXPECT_EQ(got.report.reasons, c.reasons);
        EXPECT_EQ(got.report.notes, c.notes);
    }
}

TEST(ConvertVerifyCompare, ChecksInEvery500SamplesAndReadsLargeSamplesWhole) {
    const auto many = makePair(std::vector<uint32_t>(1200, 16), {}, {}, oneEach(1200));
    const Compared got = runCompare(*many);
    // The checkpoint is called before samples 0, 500 and 1000, so a cancel is noticed within 500
    // samples, and there is no extra call at the end of the 1200.
    EXPECT_EQ(got.checkpoints, (std::vector<int64_t>{0, 500, 1000}));
    EXPECT_EQ(got.report.notes, Strings{"video: 1200 frames identical to the original"});

    // One sample 4000 bytes over 1 MiB, a tiny one and one of nearly 3 MiB. If only a first part
    // of a large sample were digested, or the tiny one were affected by what was read before it,
    // the frames would be reported as different.
    const auto large = makePair({1'048'576 + 4000, 10, 3'000'000}, {}, {}, oneEach(3));
    const Compared big = runCompare(*large);
    EXPECT_EQ(big.report.notes, Strings{"video: 3 frames identical to the original"});
}

TEST(ConvertVerifyCompare, SamplesOutsideTheFileCantBeRead) {
    const auto p = makePair({100, 200, 300}, {}, {}, oneEach(3));
    const uint64_t size = std::filesystem::file_size(p->built);
    struct Case {
        std::string name;
        std::vector<Chunk> chunks;
        Strings reasons;
    };
    // In the first case frame 0 lies within the file, from 250 to 150 bytes before its end. Frame
    // 1 needs 200 bytes with 150 left, so it is the one reported, and the comparison ends there
    // without counting frame 0 as different. In the second, offset plus size passes the 64-bit
    // maximum; a sum that wrapped would look like a place near the start of the file.
    const std::vector<Case> cases = {
        {"size beyond the file", {{size - 250, 0, 3}}, {"video: frame 1 can't be read"}},
        {"offset plus size overflowing", {{std::numeric_limits<uint64_t>::max() - 50, 0, 3}}, {"video: frame 0 can't be read"}},
        // A chunk beyond the table covers nothing, so its samples stay at offset 0 and read the header.
        {"chunk beyond the table", {{p->track.chunks.at(0).offset, 0, 1}, {0, 7, 2}},
         {"video: 2 of 3 frames differ from the original (first at 1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so that each case starts from the track as it was parsed and changes
        // nothing but the chunks.
        Track t = p->track;
        t.chunks = c.chunks;
        const Compared got = runCompare(*p, t);
        EXPECT_EQ(got.report.reasons, c.reasons);
        EXPECT_TRUE(got.report.notes.empty());
    }
}

// ---------------------------------------------------------------------------------------------------
// Whole verifications of synthetic built files: kinds, channels, lengths, forced flags, languages,
// alternate groups and chapters.

mp4::SynthTrack sound(uint32_t id, const std::string& codec, uint32_t lengthMs, const std::string& language = "eng") {
    // One sample is enough, as with a time scale of 1000 its duration is the length of the whole
    // track in milliseconds.
    mp4::SynthTrack t;
    t.id = id;
    t.handler = "soun";
    t.codec = codec;
    t.timescale = 1000;
    t.sizes = {8};
    t.durations = {lengthMs};
    t.language = language;
    return t;
}
mp4::SynthTrack subtitle(uint32_t id, uint32_t displayFlags, const std::string& language = "eng") {
    mp4::SynthTrack t;
    t.id = id;
    t.handler = "sbtl";
    t.codec = "tx3g";
    t.timescale = 1000;
    t.sizes = {8};
    t.durations = {1000};
    t.language = language;
    // The flags must stand right after the first 8 bytes, where the track reader looks for them;
    // the zero bytes after them just fill the remaining fields of the entry.
    t.sampleEntryBody = std::string(6, '\0') + mp4::be16(1) + mp4::be32(displayFlags) + std::string(30, '\0');
    return t;
}

// A source whose sound track 2 spans exactly 1800 s, and whose track 3 has no blocks.
std::filesystem::path writeSoundSource(const TempDir& dir) {
    const Bytes tracks =
        eb::el(eb::id::tracks,
               eb::cat({eb::trackEntry(1, 1, "V_X"), eb::trackEntry(2, 2, "A_AAC"), eb::trackEntry(3, 2, "A_AC3")}));
    // A single block with a duration of its own: the span is then that duration, 1,800,000 ms,
    // with no gap between blocks to be estimated from.
    const Bytes clusters = eb::cluster(0, eb::blockGroup(2, 0, {Bytes{1, 2}}, 1'800'000, eb::DurationPlace::before));
    const auto path = dir / "source.mkv";
    eb::write(path, eb::file(eb::cat({tracks, clusters})));
    return path;
}

// Writes both files under fixed names into `dir`, so a folder serves one call; the tests make a
// new one for each case. The checks get an empty plan apart from the chapter flag, and no progress
// function.
Report verify(const TempDir& dir, const mp4::SynthFile& built, const std::vector<Expected>& expected,
              bool hasChapters = false) {
    const auto mkv = MKVFile::open(writeSoundSource(dir));
    EXPECT_TRUE(mkv);
    mp4::write(dir / "built.m4v", built);
    ConvertPlanSnapshot plan;
    plan.hasChapters = hasChapters;
    RunControl control;
    return run(*mkv, plan, dir / "built.m4v", expected, control, {});
}

// The kind of a track is checked first, and a wrong kind ends the checks for that track: those
// cases also have a wrong language that must not be reported. With the right kind, channels,
// length and language are each looked at and their reasons come in that order.
TEST(ConvertVerifyRun, EachKindIsCheckedAndAShouldBeReasonEndsTheTrack) {
    using E = Expected;
    const std::string ac3With = std::string(6, '\0') + mp4::be16(1) + std::string(8, '\0') + mp4::be16(2) +
                                mp4::be16(16) + mp4::be32(0) + mp4::be32(48000u << 16) + dac3(7, true);
    // 28 is the length of the fixed sound fields, 6 + 2 + 8 + 2 + 2 + 4 + 4, so this keeps them
    // and puts another "dac3" box behind. The fields say 2 channels in both bodies; the checks
    // must go by the box, which says 6 or 5.
    const std::string ac3Without = ac3With.substr(0, 28) + dac3(7, false);
    auto ac3 = [](const std::string& body, uint32_t ms = 1800000) {
        mp4::SynthTrack t = sound(1, "ac-3", ms);
        t.sampleEntryBody = body;
        return t;
    };
    struct Case {
        std::string name;
        std::vector<mp4::SynthTrack> tracks;
        std::vector<Expected> expected;
        Strings reasons;
        Strings notes;
    };
    // The first number of AudioAAC is the expected channel count, the second the source track. A
    // difference of 0.1 s passes and leaves a note with both lengths, 0.2 s is a reason instead.
    // Source track 3 has no blocks, so its span is 0 and 5 s is too long. A stored language of 0
    // is never a mismatch, and languages are compared in packed form, so "ENG" equals "eng". When
    // the number of tracks is wrong, that is the sole reason: the short sound track of the last
    // case isn't looked at.
    const std::vector<Case> cases = {
        {"AAC within 0.15 s",
         {sound(1, "mp4a", 1800100)},
         {{E::AudioAAC{2, 2}, "eng"}},
         {},
         {"converted sound 1800.10 s vs source 1800.00 s"}},
        {"AAC 0.2 s too long",
         {sound(1, "mp4a", 1800200)},
         {{E::AudioAAC{2, 2}, "eng"}},
         {"converted sound is 1800.20 s, its source is 1800.00 s"},
         {}},
        {"AAC channels, then length, then language",
         {sound(1, "mp4a", 1800000, "fre")},
         {{E::AudioAAC{1, 2}, "eng"}},
         {"AAC track 1 has 2 channels, expected 1", "track 1: language is not eng"},
         {"converted sound 1800.00 s vs source 1800.00 s"}},
        {"source without blocks", {sound(1, "mp4a", 5000)}, {{E::AudioAAC{2, 3}, "eng"}},
         {"converted sound is 5.00 s, its source is 0.00 s"}, {}},
        {"AC3 mode 7 with LFE", {ac3(ac3With)}, {{E::AudioAC3{2}, "eng"}}, {},
         {"converted sound 1800.00 s vs source 1800.00 s"}},
        {"AC3 mode 7 without LFE", {ac3(ac3Without)}, {{E::AudioAC3{2}, "eng"}},
         {"AC3 track 1 has 5 channels, expected 6"}, {"converted sound 1800.00 s vs source 1800.00 s"}},
        {"should be AC3, language left alone", {sound(1, "mp4a", 1800000, "fre")}, {{E::AudioAC3{2}, "eng"}},
         {"track 1 should be AC3"}, {}},
        {"should be AAC", {subtitle(1, 0, "fre")}, {{E::AudioAAC{2, 2}, "eng"}}, {"track 1 should be AAC"}, {}},
        {"should be the video", {sound(1, "mp4a", 10, "fre")}, {{E::Video{1}, "eng"}}, {"track 1 should be the video"}, {}},
        {"should be sound", {subtitle(1, 0, "fre")}, {{E::AudioCopy{2}, "eng"}}, {"track 1 should be sound"}, {}},
        {"should be a subtitle", {sound(1, "mp4a", 10, "fre")}, {{E::Sub{false}, "eng"}},
         {"track 1 should be a subtitle"}, {}},
        {"forced missing, then language", {subtitle(1, 0, "fre")}, {{E::Sub{true}, "eng"}},
         {"subtitle track 1: forced flag is missing", "track 1: language is not eng"}, {}},
        {"forced set", {subtitle(1, 0x40000000)}, {{E::Sub{false}, "eng"}}, {"subtitle track 1: forced flag is set"}, {}},
        {"forced as expected, upper-case language", {subtitle(1, 0x40000000)}, {{E::Sub{true}, "ENG"}}, {}, {}},
        {"stored language 0 never reported", {subtitle(1, 0, "")}, {{E::Sub{false}, "fre"}}, {}, {}},
        {"no expected language", {subtitle(1, 0, "fre")}, {{E::Sub{false}, std::nullopt}}, {}, {}},
        {"a video source track that is missing is not compared", {mp4::pictureTrack()}, {{E::Video{9}, "fre"}}, {}, {}},
        {"track count", {mp4::pictureTrack(), sound(2, "mp4a", 10)},
         {{E::Video{1}, {}}, {E::AudioAAC{2, 2}, "fre"}, {E::Sub{false}, "eng"}},
         {"the new file has 2 tracks, expected 3"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        mp4::SynthFile f;
        f.tracks = c.tracks;
        const Report r = verify(dir, f, c.expected);
        EXPECT_EQ(r.reasons, c.reasons);
        EXPECT_EQ(r.notes, c.notes);
    }
}

TEST(ConvertVerifyRun, AlternateGroupsAndChapters) {
    using E = Expected;
    // Bit 0 of the header flags means enabled and bit 1 means used in the movie, so 3 and 2 differ
    // just in whether a player turns the track on.
    auto grouped = [](mp4::SynthTrack t, uint16_t group, bool enabled) {
        t.altGroup = group;
        t.tkhdFlags = enabled ? 3 : 2;
        return t;
    };
    // Built like a subtitle but with the "text" handler that marks a chapter track. It must not be
    // counted as a media track: the loop below puts nothing in the expected list for it, so
    // counting it would give a track count reason.
    mp4::SynthTrack chapterText = subtitle(9, 0);
    chapterText.handler = "text";
    const std::string chpl = mp4::chplBox(1, {{0, "Opening"}});
    struct Case {
        std::string name;
        std::vector<mp4::SynthTrack> tracks;
        bool hasChapters;
        std::optional<std::string> chpl;
        Strings reasons;
        Strings notes;
    };
    const auto aac = sound(1, "mp4a", 1800000);
    // A group with sound needs exactly one enabled track, so none and two are both wrong. A
    // subtitle group may have none, as showing no subtitles is a normal choice, but not two. The
    // second case has group 3 first in the file and still expects group 1 to be reported first.
    // Lost chapters are a note, not a reason, so they don't make the file fail.
    const std::vector<Case> cases = {
        {"two enabled sound tracks in a group",
         {grouped(aac, 1, true), grouped(sound(2, "mp4a", 1800000), 1, true)}, false, {},
         {"alternate group 1 has 2 enabled tracks"}, {}},
        {"no enabled sound track, and groups in ascending order",
         {grouped(subtitle(1, 0), 3, true), grouped(subtitle(2, 0), 3, true), grouped(sound(3, "mp4a", 1800000), 1, false),
          grouped(sound(4, "mp4a", 1800000), 1, false)},
         false, {},
         {"alternate group 1 has 0 enabled tracks", "alternate group 3 has 2 enabled tracks"}, {}},
        {"two disabled subtitles pass",
         {grouped(aac, 1, true), grouped(subtitle(2, 0), 2, false), grouped(subtitle(3, 0), 2, false)}, false, {}, {}, {}},
        {"chapters lost", {aac}, true, {}, {}, {"chapters were not carried over"}},
        {"chapters in a chpl list", {aac}, true, chpl, {}, {}},
        {"chapters in a text track, which is no media track", {aac, chapterText}, true, {}, {}, {}},
        {"no chapters in the source", {aac}, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        mp4::SynthFile f;
        f.tracks = c.tracks;
        f.chpl = c.chpl;
        std::vector<Expected> expected;
        for (const auto& t : c.tracks) {
            if (t.handler == "soun") expected.push_back({E::AudioAAC{2, 2}, "eng"});
            if (t.handler == "sbtl") expected.push_back({E::Sub{false}, "eng"});
        }
        Report r = verify(dir, f, expected, c.hasChapters);
        // The sound tracks here exist for their groups and leave their usual length notes; these
        // are taken out so that the cases can list the chapter notes alone.
        std::erase_if(r.notes, [](const std::string& n) { return n.starts_with("converted sound"); });
        EXPECT_EQ(r.reasons, c.reasons);
        EXPECT_EQ(r.notes, c.notes);
    }
}

TEST(ConvertVerifyRun, SpanOfASourceTrack) {
    struct Case {
        std::string name;
        Bytes clusters;
        double span;
        Bytes soundExtra = {};  // more children of the sound track's entry
    };
    // One byte per frame, the same for all, which fixed-size lacing requires; the span depends on
    // times and frame counts, not on the bytes.
    const Bytes f = {1};
    const auto laced = [&](int16_t at, size_t frames) {
        return eb::simpleBlock(2, at, std::vector<Bytes>(frames, f), true, eb::Lacing::fixed);
    };
    const Bytes every32ms = eb::uintEl(eb::id::defaultDuration, 32'000'000);
    // The span runs from the first block's time to the end of the last block. That end comes from
    // the block's own duration, else from the default duration times its frames, else from the
    // mean gap. Blocks at 100, 400 and 1100 ms span 1000 ms over two gaps, so 500 ms are added,
    // and the block at 900 ms belongs to another track. With lacing the gap is per frame: 8 frames
    // in 800 ms make the single last frame 100 ms long, 900 in all. With 32 ms by default, 256 + 3
    // * 32 = 352.
    const std::vector<Case> cases = {
        {"no blocks", {}, 0.0},
        {"one block without a duration", eb::cluster(500, eb::simpleBlock(2, 0, {f})), 0.0},
        {"one block with a duration", eb::cluster(500, eb::blockGroup(2, 0, {f}, 250, eb::DurationPlace::after)), 0.25},
        {"last block without a duration adds the mean gap",
         eb::cat({eb::cluster(0, eb::cat({eb::simpleBlock(2, 100, {f}), eb::simpleBlock(2, 400, {f}),
                                          eb::simpleBlock(1, 900, {f}), eb::simpleBlock(2, 1100, {f})}))}),
         1.5},
        {"a short laced last block lasts its frames at the mean frame gap",
         eb::cluster(0, eb::cat({laced(0, 4), laced(400, 4), laced(800, 1)})), 0.9},
        {"a laced last block lasts its frames times the default duration",
         eb::cluster(0, eb::cat({laced(0, 8), laced(256, 3)})), 0.352, every32ms},
        {"a duration of its own still wins",
         eb::cluster(0, eb::cat({laced(0, 8), eb::blockGroup(2, 256, {f}, 100, eb::DurationPlace::after)})), 0.356,
         every32ms},
        {"an unlaced last block lasts one default duration",
         eb::cluster(0, eb::cat({eb::simpleBlock(2, 0, {f}), eb::simpleBlock(2, 100, {f})})), 0.132, every32ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes tracks =
            eb::el(eb::id::tracks, eb::cat({eb::trackEntry(1, 1, "V_X"), eb::trackEntry(2, 2, "A_X", c.soundExtra)}));
        eb::write(dir / "s.mkv", eb::file(eb::cat({tracks, c.clusters})));
        const auto mkv = MKVFile::open(dir / "s.mkv");
        ASSERT_TRUE(mkv);
        EXPECT_DOUBLE_EQ(mkvSpan(*mkv, 2), c.span);
    }
}

// ---------------------------------------------------------------------------------------------------
// Built files made by ffmpeg from Matroska sources made by ffmpeg and by mkvmerge.

void ff(const std::vector<std::string>& args) {
    // "-y" is needed because some tests write the same file name again in a loop, and "-nostdin"
    // keeps ffmpeg from reading the terminal of the test run. With errors as the log level, the
    // output shown for a failure is just the errors.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = test::runCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// `source` copied by ffmpeg into `name` in `dir`: its picture and every sound track, with `extra` options.
std::filesystem::path copied(const TempDir& dir, const std::filesystem::path& source, const std::string& name,
                             const std::vector<std::string>& extra = {}) {
    // The question mark makes the sound optional, so a source with a picture alone can be copied
    // too. The picture is mapped first, the order in which copiedExpectations lists the tracks.
    // `extra` has to come before the file name, as ffmpeg applies options to the output named
    // after them.
    std::vector<std::string> args = {"-i", source.string(), "-map", "0:v", "-map", "0:a?", "-c", "copy"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((dir / name).string());
    ff(args);
    return dir / name;
}

// The video first, then every sound track copied, with the source's languages.
std::vector<Expected> copiedExpectations(const MKVFile& mkv) {
    std::vector<Expected> out;
    for (const MKVTrack& t : mkv.tracks()) {
        if (t.type == 1) out.push_back({Expected::Video{t.number}, std::nullopt});
    }
    for (const MKVTrack& t : mkv.tracks()) {
        // As the plan holds it: a three-letter code, also for a track that names its language in BCP 47.
        if (t.type == 2) out.push_back({Expected::AudioCopy{t.number}, Lang::code(t.language)});
    }
    return out;
}

// An empty `expected` stands for plain copies of the source's tracks, so this helper can't be used
// to expect a file without tracks.
Report verifyBuilt(const MKVFile& mkv, const std::filesystem::path& built, std::vector<Expected> expected = {}) {
    if (expected.empty()) expected = copiedExpectations(mkv);
    RunControl control;
    return run(mkv, ConvertPlanSnapshot{}, built, expected, control, {});
}

TEST(ConvertVerifyBuilt, CopiesOfFfmpegAndMkvmergeSourcesVerify) {
    for (const char* name : {"ffmpeg.mkv", "mkvmerge.mkv"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const auto source = test::fixture(name);
        const auto mkv = MKVFile::open(source);
        ASSERT_TRUE(mkv);
        const auto ref = copied(dir, source, "ref.mp4");
        const Report r = verifyBuilt(*mkv, ref);
        EXPECT_TRUE(r.reasons.empty()) << r.reasons.front();
        ASSERT_EQ(r.notes.size(), 3u);
        EXPECT_EQ(r.notes[0], "video: 75 frames identical to the original");
        EXPECT_TRUE(r.notes[1].starts_with("sound track 2: ") && r.notes[1].ends_with(" frames identical to the original"))
            << r.notes[1];
        EXPECT_TRUE(r.notes[2].starts_with("sound track 3: ") && r.notes[2].ends_with(" frames identical to the original"))
            << r.notes[2];

        // One byte of one picture sample changed.
        const Bytes moov = loadMoov(ref);
        const MP4Summary summary = parseSummary(moov, ref, true);
        const Track& video = summary.tracks.at(0);
        ASSERT_EQ(video.handler, "vide");
        // Index 30 counts from 0, as in the sentence below. The file's own sample table gives the
        // place, so the change hits that one frame and leaves the boxes alone.
        const Ref sample = refs(video).at(30);
        std::string bytes = test::readFile(ref);
        // The last byte of the sample lies in picture data, not in a unit length or a leading
        // parameter set that the digest would skip. XOR with a value other than 0 is sure to
        // change the byte.
        bytes[sample.offset + sample.size - 1] ^= 0x5A;
        test::writeFile(dir / "changed.mp4", bytes);
        const Report changed = verifyBuilt(*mkv, dir / "changed.mp4");
        EXPECT_EQ(changed.reasons, Strings{"video: 1 of 75 frames differ from the original (first at 30)"});

        // One track missing.
        ff({"-i", source.string(), "-map", "0:v", "-map", "0:a:0", "-c", "copy", (dir / "short.mp4").string()});
        const Report missing = verifyBuilt(*mkv, dir / "short.mp4");
        // The number of tracks is checked before any frame is read, so there are no notes on the
        // two tracks that are there.
        EXPECT_EQ(missing.reasons, Strings{"the new file has 2 tracks, expected 3"});
        EXPECT_TRUE(missing.notes.empty());
    }
}

// Source frames taken ahead, as the job takes them while it makes the sound, decide as the walk of
// the check itself would; a frame that differs among them is found as one that differs in the source.
TEST(ConvertVerifyBuilt, FramesTakenAheadDecideAsTheSourceDoes) {
    TempDir dir;
    const auto source = test::fixture("ffmpeg.mkv");
    const auto mkv = MKVFile::open(source);
    ASSERT_TRUE(mkv);
    const auto ref = copied(dir, source, "ref.mp4");
    const auto expected = copiedExpectations(*mkv);
    // Keyed by the source's track number, with one entry for the picture and one for each of the
    // two sound tracks.
    const SourceFrames taken = sourceFrames(*mkv, expected, {});
    ASSERT_EQ(taken.size(), 3u);
    ASSERT_TRUE(taken.contains(1));
    // The settings used for the digests are kept with the frames, because digests made with
    // another filter can't be compared with those of the built file.
    EXPECT_EQ(taken.at(1).nalSkip, nalFilter("V_MPEG4/ISO/AVC"));
    EXPECT_EQ(taken.at(1).frames.size(), 75u);

    std::string bytes = test::readFile(ref);
    const Bytes moov = loadMoov(ref);
    const Ref sample = refs(parseSummary(moov, ref, true).tracks.at(0)).at(30);
    bytes[sample.offset + sample.size - 1] ^= 0x5A;
    test::writeFile(dir / "changed.mp4", bytes);

    SourceFrames oneDiffers = taken;
    // A changed digest stands for a source frame that differs. It shows whether the frames taken
    // ahead were really used: reported at 12 if so, unnoticed if the source was walked instead.
    oneDiffers.at(1).frames.at(12).digest ^= 1;
    // Taken with other digest settings than the check's: the check walks the source itself.
    SourceFrames otherSettings = oneDiffers;
    // Still has the changed digest at frame 12. If these frames were used in spite of their
    // settings, the case would report it; no reason means that they were put aside.
    otherSettings.at(1).nalSkip = nullptr;
    SourceFrames soundOnly = oneDiffers;
    // With no entry for the picture, the check has to walk the source for that track while it can
    // still use the sound frames.
    soundOnly.erase(1);
    struct Case {
        std::string name;
        std::filesystem::path built;
        const SourceFrames* ahead;
        Strings reasons;
    };
    const std::vector<Case> cases = {
        {"same frames", ref, &taken, {}},
        {"a built frame changed",
         dir / "changed.mp4",
         &taken,
         {"video: 1 of 75 frames differ from the original (first at 30)"}},
        {"a source frame differs", ref, &oneDiffers, {"video: 1 of 75 frames differ from the original (first at 12)"}},
        {"other digest settings", ref, &otherSettings, {}},
        {"the picture not taken", ref, &soundOnly, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunControl control;
        const Report walked = run(*mkv, ConvertPlanSnapshot{}, c.built, expected, control, {});
        // The same run with and without the frames taken ahead. Reasons and notes must agree,
        // except where the frames were altered on purpose and the source itself has no difference
        // to find.
        const Report ahead = run(*mkv, ConvertPlanSnapshot{}, c.built, expected, control, {}, c.ahead);
        EXPECT_EQ(ahead.reasons, c.reasons);
        if (c.name != "a source frame differs") {
            EXPECT_EQ(ahead.reasons, walked.reasons);
            EXPECT_EQ(ahead.notes, walked.notes);
        }
    }
}

// The walk that takes frames ahead looks at its checkpoint every 500 blocks of the tracks it takes,
// and what the checkpoint throws ends it.
TEST(ConvertVerifyCompare, FramesTakenAheadCheckInEvery500Blocks) {
    const auto p = makePair(std::vector<uint32_t>(1200, 16), {}, {}, oneEach(1200));
    // Track 1 is asked for as copied sound although its entry is a picture: the walk goes by the
    // track number.
    const std::vector<Expected> expected{{Expected::AudioCopy{1}, std::nullopt}};
    int checks = 0;
    const SourceFrames taken = sourceFrames(*p->mkv, expected, [&] { ++checks; });
    // Called for blocks 0, 500 and 1000 of the 1200.
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(taken.at(1).frames.size(), 1200u);
    EXPECT_EQ(taken.at(1).frames.at(2).ms, 80);

    int calls = 0;
    EXPECT_THROW(sourceFrames(*p->mkv, expected,
                              [&] {
                                  // The second call comes at block 500, with more blocks to go.
                                  // The count staying at 2 shows that the exception left the walk
                                  // at once and wasn't caught inside it.
                                  if (++calls == 2) throw CancelError();
                              }),
                 CancelError);
    EXPECT_EQ(calls, 2);
}

TEST(ConvertVerifyBuilt, DelimitersAndParameterSetsAreNotPartOfTheFrame) {
    TempDir dir;
    const auto mkv = MKVFile::open(test::fixture("ffmpeg.mkv"));
    ASSERT_TRUE(mkv);
    const auto ref = copied(dir, mkv->url(), "aud.mp4", {"-bsf:v", "h264_metadata=aud=insert"});
    // Checked: the delimiters really are there, so the frames differ byte for byte.
    const Bytes moov = loadMoov(ref);
    const Track video = parseSummary(moov, ref, true).tracks.at(0);
    const Ref first = refs(video).at(0);
    const std::string bytes = test::readFile(ref);
    // Skips the 4-byte length to reach the first byte of the unit. Its low 5 bits are the type,
    // and 9 is the delimiter. Without this check the test would pass just as well if ffmpeg had
    // inserted nothing.
    EXPECT_EQ(static_cast<uint8_t>(bytes[first.offset + 4]) & 0x1F, 9);
    const Report r = verifyBuilt(*mkv, ref);
    EXPECT_TRUE(r.reasons.empty()) << r.reasons.front();
    EXPECT_EQ(r.notes.at(0), "video: 75 frames identical to the original");

    // HEVC with delimiters in the built file only.
    const auto hevc = dir / "hevc.mkv";
    // Ten pictures a second for one second, the 10 frames of the note below. The source is made
    // without delimiters asked for, and the copy gets them from the bitstream filter.
    ff({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v", "libx265", "-preset", "ultrafast",
        "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", hevc.string()});
    const auto hevcMkv = MKVFile::open(hevc);
    ASSERT_TRUE(hevcMkv);
    const auto hevcRef = copied(dir, hevc, "hevc.mp4", {"-tag:v", "hvc1", "-bsf:v", "hevc_metadata=aud=insert"});
    const Track hevcVideo = parseSummary(loadMoov(hevcRef), hevcRef, true).tracks.at(0);
    // HEVC has the unit type above the lowest bit, so the byte is shifted, not masked; 35 is the
    // delimiter.
    EXPECT_EQ(static_cast<uint8_t>(test::readFile(hevcRef)[refs(hevcVideo).at(0).offset + 4]) >> 1, 35);
    const Report h = verifyBuilt(*hevcMkv, hevcRef);
    EXPECT_TRUE(h.reasons.empty()) << h.reasons.front();
    EXPECT_EQ(h.notes, Strings{"video: 10 frames identical to the original"});
}

// AC3 of 1 s and k more 32 ms frames, merged by mkvmerge, which laces 8 frames to a block and
// gives the last block only what is left.
TEST(ConvertVerifyBuilt, LacedSoundSpansItsFramesWhateverItsLength) {
    TempDir dir;
    // An AC3 frame has 1536 samples, 32 ms at 48000 Hz, so each step adds one frame. Over eight
    // steps the last block, which takes what is left after blocks of 8, goes through each fill
    // from 1 to 8.
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const auto ac3 = dir / "s.ac3";
        const auto mkv = dir / "s.mkv";
        ff({"-f", "lavfi", "-i", fmt::format("sine=frequency=440:sample_rate=48000:duration={}", 1.0 + 0.032 * k),
            "-ac", "2", "-c:a", "ac3", ac3.string()});
        const auto merged = test::runCommand({"mkvmerge", "-q", "-o", mkv.string(), ac3.string()});
        ASSERT_EQ(merged.exitCode, 0) << merged.output;
        const auto file = MKVFile::open(mkv);
        ASSERT_TRUE(file);
        // The count is of frames, not blocks, which is why it can be multiplied by the length of a
        // frame. It is read from the file, so the test doesn't rely on how the encoder pads the
        // end.
        const int64_t frames = file->blockStats().at(1).count;
        EXPECT_NEAR(mkvSpan(*file, 1), static_cast<double>(frames) * 0.032, 0.0005);
    }
}

// A sound track must start where its source's first block lies against the picture.
TEST(ConvertVerifyBuilt, SoundStartsWhereItsSourceDoes) {
    TempDir dir;
    const auto source = dir / "late.mkv";
    // "--sync 0:300" applies to the file named after it, so the sound moves 300 ms later and the
    // picture stays at 0.
    const auto merged =
        test::runCommand({"mkvmerge", "-q", "-o", source.string(), test::fixture("video.h264.mp4").string(), "--sync",
                          "0:300", test::fixture("sound.ac3").string()});
    ASSERT_EQ(merged.exitCode, 0) << merged.output;
    const auto mkv = MKVFile::open(source);
    ASSERT_TRUE(mkv);
    const Report copy = verifyBuilt(*mkv, copied(dir, source, "copy.mp4"));
    EXPECT_TRUE(copy.reasons.empty()) << copy.reasons.front();

    // The same frames, but the sound taken from a stream of its own that starts with the picture.
    ff({"-i", source.string(), "-map", "0:a", "-c", "copy", (dir / "sound.ac3").string()});
    // A bare AC3 stream stores no times, so the 300 ms are lost on the way and the sound begins at
    // 0 when it is joined with the picture again. The frames are the same, so the start is the one
    // thing left to report.
    ff({"-i", source.string(), "-i", (dir / "sound.ac3").string(), "-map", "0:v", "-map", "1:a", "-c", "copy",
        (dir / "early.mp4").string()});
    const Report early = verifyBuilt(*mkv, dir / "early.mp4");
    EXPECT_EQ(early.reasons, Strings{"sound track 2 starts at 0.000 s, its source at 0.300 s"});

    // A made track is held to the same place.
    const std::vector<Expected> made{{Expected::Video{1}, std::nullopt}, {Expected::AudioAC3{2}, std::nullopt}};
    // The track in the file is AC3, so it also passes for a made AC3 track of the same source; the
    // later start is then the single reason here too.
    const Report madeEarly = verifyBuilt(*mkv, dir / "early.mp4", made);
    EXPECT_EQ(madeEarly.reasons, Strings{"sound track 2 starts at 0.000 s, its source at 0.300 s"});
}

// Sound whose last frame is short, made by ffmpeg, which gives no block a duration: FLAC in frames of
// 32768 samples and in its usual ones, and PCM in blocks of 1024 samples. Each spans its samples.
TEST(ConvertVerifyBuilt, SoundWhoseFramesVarySpansItsSamples) {
    struct Case {
        std::string name;
        int rate;
        double seconds;
        std::vector<std::string> codec;
    };
    // The lengths are chosen to end in a short frame. 1.1 s at 44100 Hz is 48510 samples: one
    // frame of 32768 and one of 15742. Estimating the last from the gap before it would add 0.743
    // s twice and give 1.486 s. For PCM, 48480 samples are 47 blocks of 1024 and 352 more.
    const std::vector<Case> cases = {
        {"FLAC in frames of 32768", 44100, 1.1, {"-c:a", "flac", "-frame_size", "32768"}},
        {"FLAC in its usual frames", 48000, 1.0, {"-c:a", "flac"}},
        {"PCM", 48000, 1.01, {"-c:a", "pcm_s16le"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mkv = dir / "s.mkv";
        std::vector<std::string> args{"-f", "lavfi", "-i",
                                      fmt::format("sine=frequency=440:sample_rate={}:duration={}", c.rate, c.seconds)};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(mkv.string());
        ff(args);
        const auto file = MKVFile::open(mkv);
        ASSERT_TRUE(file);
        // Block times are whole milliseconds.
        EXPECT_NEAR(mkvSpan(*file, 1), c.seconds, 0.0015);
    }
}

// A text track built by ffmpeg from SRT: every cue is a sample of its text, and the gaps are samples
// without. A NUL ends ffmpeg's reading of the file, so the lines after it are missing.
TEST(ConvertVerifyBuilt, ASubtitleTrackMustShowEveryLine) {
    TempDir dir;
    const auto mkv = MKVFile::open(test::fixture("ffmpeg.mkv"));
    ASSERT_TRUE(mkv);
    // The built file has the picture and the text track but none of the source's sound, to match
    // the two entries expected below.
    auto built = [&](const std::string& name, const std::string& srt) {
        test::writeFile(dir / (name + ".srt"), srt);
        ff({"-i", mkv->url().string(), "-i", (dir / (name + ".srt")).string(), "-map", "0:v", "-map", "1", "-c", "copy",
            "-c:s", "mov_text", (dir / (name + ".mp4")).string()});
        return dir / (name + ".mp4");
    };
    const auto whole = built("whole",
                             "1\n00:00:00,200 --> 00:00:00,500\nFirst\n\n2\n00:00:00,600 --> 00:00:01,000\nSecond\n\n"
                             "3\n00:00:01,500 --> 00:00:02,000\nLast\n\n");
    using namespace std::string_literals;
    // The `s` suffix is needed here: it makes a string with its length known, while a plain
    // literal would be cut at the NUL and the file would end there.
    const auto cut = built("cut",
                           "1\n00:00:00,200 --> 00:00:00,500\nFirst\n\n2\n00:00:00,600 --> 00:00:01,000\nHi\0there\n\n"
                           "3\n00:00:01,500 --> 00:00:02,000\nLast\n\n"s);
    struct Case {
        std::string name;
        std::filesystem::path built;
        std::optional<int64_t> lines;
        Strings reasons;
    };
    // Sub's second value is the number of lines the source has. The samples without text that fill
    // the gaps must not count as lines, or the whole file would have more than 3. Without a number
    // the count isn't checked, so the cut file passes.
    const std::vector<Case> cases = {
        {"every line", whole, 3, {}},
        {"a line more than there are", whole, 4, {"subtitle track 2: 3 of its 4 lines are in the new file"}},
        {"cut at a NUL", cut, 3, {"subtitle track 2: 1 of its 3 lines are in the new file"}},
        {"no count asked", cut, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Report r = verifyBuilt(
            *mkv, c.built, {{Expected::Video{1}, std::nullopt}, {Expected::Sub{false, c.lines}, std::nullopt}});
        EXPECT_EQ(r.reasons, c.reasons);
    }
}

// Listing the folder opens a descriptor that is itself listed. Both calls include it, so comparing
// two counts is sound though a single count is one too high.
int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(ConvertVerifyBuilt, ProgressBeforeEachTrackAndCancelClosesTheFile) {
    TempDir dir;
    const auto mkv = MKVFile::open(test::fixture("ffmpeg.mkv"));
    ASSERT_TRUE(mkv);
    const auto ref = copied(dir, mkv->url(), "ref.mp4");
    const auto expected = copiedExpectations(*mkv);

    std::vector<double> fractions;
    RunControl control;
    run(*mkv, ConvertPlanSnapshot{}, ref, expected, control, [&](double f) { fractions.push_back(f); });
    // The progress is given before a track is checked, as its index divided by the number of
    // tracks. It therefore starts at 0 and doesn't reach 1.
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 1.0 / 3.0, 2.0 / 3.0}));

    // Taken while the source is open and before the run opens the built file, so an equal count
    // afterwards means that the run closed what it had opened.
    const int before = openDescriptors();
    RunControl cancelled;
    EXPECT_THROW(run(*mkv, ConvertPlanSnapshot{}, ref, expected, cancelled,
                     [&](double f) {
                         // True for the first time at 2/3, before the third track. The cancel thus
                         // falls in the middle of a run, with the built file open and two tracks
                         // done.
                         if (f > 0.5) cancelled.cancel();
                     }),
                 CancelError);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace corvel
