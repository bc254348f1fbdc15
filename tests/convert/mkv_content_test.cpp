// Content encodings of Matroska tracks: what the reader reports of them, and frames and CodecPrivate
// handed on decoded (zlib inflated, stripped headers put back), within the decoding budget.
#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>

#include "convert/mkv_file.h"
#include "support/ebml_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using namespace test::ebml;
using Encoding = MKVContentEncoding;

Bytes pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    std::iota(out.begin(), out.end(), seed);
    return out;
}

Bytes deflated(const Bytes& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// A ContentEncodings element of the given ContentEncoding children lists.
Bytes encodings(const std::vector<Bytes>& each) {
    Bytes all;
    for (const Bytes& children : each) all = cat({all, el(id::contentEncoding, children)});
    return el(id::contentEncodings, all);
}
Bytes compression(uint64_t algorithm, const Bytes& settings = {}) {
    return el(id::contentCompression,
              cat({uintEl(id::contentCompAlgo, algorithm), settings.empty() ? Bytes{} : el(id::contentCompSettings, settings)}));
}
const Bytes zlibEncoding = el(id::contentCompression, {});  // every field at its default: zlib on the frames
const Bytes encrypted = cat({uintEl(id::contentEncodingType, 1), el(id::contentEncryption, {})});
const Bytes stripped = {0x0B, 0x77};  // an AC3 frame's sync word, as header stripping takes it off

// The one track of a file whose TrackEntry holds `children` after its number, type and codec.
MKVTrack onlyTrack(uint64_t type, const std::string& codec, const Bytes& children) {
    test::TempDir dir;
    write(dir / "one.mkv", file(el(id::tracks, trackEntry(1, type, codec, children))));
    const auto mkv = MKVFile::open(dir / "one.mkv");
    EXPECT_TRUE(mkv && mkv->tracks().size() == 1);
    return mkv && !mkv->tracks().empty() ? mkv->tracks()[0] : MKVTrack{};
}

Encoding encoding(uint64_t order, uint64_t scope, uint64_t type, uint64_t algorithm, Bytes strippedBytes = {}) {
    return {.order = order, .scope = scope, .type = type, .algorithm = algorithm, .strippedBytes = std::move(strippedBytes)};
}

TEST(MKVContentEncodings, ReportedPerTrackInTheOrderTheyAreUndone) {
    struct Case {
        std::string what;
        Bytes children;
        std::vector<Encoding> expected;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}, std::nullopt},
        {"zlib by default", encodings({zlibEncoding}), {encoding(0, 1, 0, 0)}, std::nullopt},
        {"header stripping", encodings({compression(3, stripped)}), {encoding(0, 1, 0, 3, stripped)}, std::nullopt},
        {"encrypted", encodings({encrypted}), {encoding(0, 1, 1, 0)}, "this track is encrypted and can't be read"},
        {"bzip2", encodings({compression(1)}), {encoding(0, 1, 0, 1)},
         "this track is compressed with bzip2, which can't be read"},
        {"LZO", encodings({compression(2)}), {encoding(0, 1, 0, 2)},
         "this track is compressed with LZO, which can't be read"},
        {"unknown algorithm", encodings({compression(9)}), {encoding(0, 1, 0, 9)},
         "this track is compressed in a way that can't be read"},
        {"unknown type", encodings({uintEl(id::contentEncodingType, 2)}), {encoding(0, 1, 2, 0)},
         "this track is encoded in a way that can't be read"},
        // Applied by the muxer lowest order first, so undone highest first.
        {"two, stored lowest first",
         encodings({cat({uintEl(id::contentEncodingOrder, 0), compression(3, stripped)}),
                    cat({uintEl(id::contentEncodingOrder, 1), zlibEncoding})}),
         {encoding(1, 1, 0, 0), encoding(0, 1, 0, 3, stripped)}, std::nullopt},
        // Encryption of the CodecPrivate alone leaves the frames readable.
        {"encrypted private data only", encodings({cat({uintEl(id::contentEncodingScope, 2), encrypted})}),
         {encoding(0, 2, 1, 0)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MKVTrack track = onlyTrack(17, "S_HDMV/PGS", c.children);
        EXPECT_EQ(track.contentEncodings, c.expected);
        EXPECT_EQ(track.undecodableReason(), c.reason);
    }
}

TEST(MKVContentEncodings, CodecPrivateIsUndoneForItsScopeOnly) {
    const Bytes plain = pattern(300, 1);
    struct Case {
        std::string what;
        Bytes children;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"zlib on the private data", cat({el(id::codecPrivate, deflated(plain)),
                                          encodings({cat({uintEl(id::contentEncodingScope, 2), zlibEncoding})})}),
         plain},
        // The encodings may come after or before the CodecPrivate.
        {"zlib on both, listed first", cat({encodings({cat({uintEl(id::contentEncodingScope, 3), zlibEncoding})}),
                                            el(id::codecPrivate, deflated(plain))}),
         plain},
        {"zlib on the frames only", cat({el(id::codecPrivate, plain), encodings({zlibEncoding})}), plain},
        {"damaged", cat({el(id::codecPrivate, plain), encodings({cat({uintEl(id::contentEncodingScope, 2), zlibEncoding})})}),
         {}},
        {"encrypted", cat({el(id::codecPrivate, plain), encodings({cat({uintEl(id::contentEncodingScope, 2), encrypted})})}),
         {}},
        {"header stripping", cat({el(id::codecPrivate, plain),
                                  encodings({cat({uintEl(id::contentEncodingScope, 2), compression(3, stripped)})})}),
         cat({stripped, plain})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(onlyTrack(1, "V_X", c.children).codecPrivate, c.expected);
    }
}

TEST(MKVContentDecode, UndoesEachStepWithinTheBudget) {
    const Bytes plain = pattern(1000, 3);
    const Bytes packed = deflated(plain);
    Bytes damaged = packed;
    damaged[damaged.size() / 2] ^= 0x55;
    const Bytes cutShort(packed.begin(), packed.end() - 4);
    const Bytes trailing = cat({packed, Bytes{1, 2, 3}});
    const std::vector<Encoding> zlib = {encoding(0, 1, 0, 0)};
    const std::vector<Encoding> strip = {encoding(0, 1, 0, 3, stripped)};
    const std::vector<Encoding> chain = {encoding(1, 1, 0, 0), encoding(0, 1, 0, 3, stripped)};
    const int64_t plenty = 1 << 20;
    struct Case {
        std::string what;
        Bytes stored;
        std::vector<Encoding> encodings;
        int64_t budget;
        std::optional<size_t> cut;
        std::optional<Bytes> expected;
    };
    const std::vector<Case> cases = {
        {"nothing to undo", plain, {}, 0, std::nullopt, plain},
        {"nothing to undo, cut", plain, {}, 0, 10, Bytes(plain.begin(), plain.begin() + 10)},
        {"zlib", packed, zlib, plenty, std::nullopt, plain},
        {"zlib filling the budget exactly", packed, zlib, 1000, std::nullopt, plain},
        {"zlib one byte over the budget", packed, zlib, 999, std::nullopt, std::nullopt},
        {"zlib damaged", damaged, zlib, plenty, std::nullopt, std::nullopt},
        {"zlib cut short", cutShort, zlib, plenty, std::nullopt, std::nullopt},
        {"zlib with bytes after its end", trailing, zlib, plenty, std::nullopt, plain},
        {"zlib of nothing", {}, zlib, plenty, std::nullopt, std::nullopt},
        {"zlib cut", packed, zlib, plenty, 10, Bytes(plain.begin(), plain.begin() + 10)},
        // Only what the cut keeps is inflated, so the rest may be missing or over the budget.
        {"zlib cut before the damage", cutShort, zlib, 10, 10, Bytes(plain.begin(), plain.begin() + 10)},
        {"zlib cut past its end", packed, zlib, plenty, 5000, plain},
        {"zlib cut past the budget", packed, zlib, 999, 5000, std::nullopt},
        {"header stripping", plain, strip, plenty, std::nullopt, cat({stripped, plain})},
        {"header stripping of an empty frame", {}, strip, plenty, std::nullopt, stripped},
        {"header stripping over the budget", plain, strip, 1001, std::nullopt, std::nullopt},
        {"header stripping cut", plain, strip, 1001, 3, Bytes{0x0B, 0x77, 3}},
        {"zlib, then the header put back", packed, chain, plenty, std::nullopt, cat({stripped, plain})},
        // Every step's output counts: 1000 inflated and 1002 with the header.
        {"both steps count", packed, chain, 2001, std::nullopt, std::nullopt},
        {"encrypted", plain, {encoding(0, 1, 1, 0)}, plenty, std::nullopt, std::nullopt},
        {"bzip2", plain, {encoding(0, 1, 0, 1)}, plenty, std::nullopt, std::nullopt},
        {"another scope only", plain, {encoding(0, 2, 1, 0)}, plenty, std::nullopt, plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t budget = c.budget;
        const auto decoded = MKVFile::decode(c.stored, c.encodings, Encoding::framesScope, budget, c.cut);
        EXPECT_EQ(decoded, c.expected);
    }

    // One budget across the frames of a block: the second frame no longer fits.
    int64_t budget = 1500;
    EXPECT_EQ(MKVFile::decode(packed, zlib, Encoding::framesScope, budget), plain);
    EXPECT_EQ(budget, 500);
    EXPECT_EQ(MKVFile::decode(packed, zlib, Encoding::framesScope, budget), std::nullopt);
}

TEST(MKVContentData, FramesComeDecodedPerTrack) {
    const Bytes a = pattern(200, 1);
    const Bytes b = pattern(50, 2);
    const Bytes c = pattern(70, 3);
    const Bytes tracks = el(id::tracks, cat({
                                            trackEntry(1, 17, "S_HDMV/PGS", encodings({zlibEncoding})),
                                            trackEntry(2, 2, "A_AC3", encodings({compression(3, stripped)})),
                                            trackEntry(3, 17, "S_HDMV/PGS", encodings({encrypted})),
                                            trackEntry(4, 2, "A_AAC"),
                                        }));
    const Bytes clusters = cluster(0, cat({
                                          simpleBlock(1, 0, {deflated(a), deflated(b)}, true, Lacing::xiph),
                                          simpleBlock(2, 0, {a, b, c}, true, Lacing::ebml),
                                          simpleBlock(3, 0, {a}),
                                          simpleBlock(4, 0, {a, b}, true, Lacing::xiph),
                                      }));
    test::TempDir dir;
    write(dir / "d.mkv", file(cat({tracks, clusters})));
    const auto mkv = MKVFile::open(dir / "d.mkv");
    ASSERT_TRUE(mkv);
    std::map<int64_t, MKVBlock> blocks;
    mkv->forEachBlock({}, {}, [&](const MKVBlock& block) { return blocks.emplace(block.track, block), true; });
    ASSERT_EQ(blocks.size(), 4u);

    const auto head = [](const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); };
    struct Case {
        int64_t track;
        std::vector<Bytes> whole;
        std::vector<Bytes> cut;  // the first 60 bytes of each
    };
    const std::vector<Case> cases = {
        {1, {a, b}, {head(a, 60), b}},
        {2, {cat({stripped, a}), cat({stripped, b}), cat({stripped, c})},
         {head(cat({stripped, a}), 60), cat({stripped, b}), head(cat({stripped, c}), 60)}},
        {3, {{}}, {{}}},
        {4, {a, b}, {head(a, 60), b}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.track);
        EXPECT_EQ(mkv->data(blocks.at(k.track)), k.whole);
        EXPECT_EQ(mkv->data(blocks.at(k.track), 60), k.cut);
    }
    // The totals stay those of the frames as stored.
    EXPECT_EQ(mkv->blockStats().at(2), (MKVTrackStats{3, 320}));
}

}  // namespace
}  // namespace corvel
