// Frame bytes of Matroska blocks, with the content encodings of their track undone.
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "convert/mkv_file.h"
#include "foundation/bytes.h"

namespace corvel {

namespace {

bool appliesTo(const MKVContentEncoding& encoding, uint64_t scope) {
    return (encoding.scope & scope) != 0;
}

// `input` inflated into at most `limit` bytes. Nothing when the stream is damaged or cut short, or
// when it holds more than `limit` bytes, unless `stopAtLimit` asks for only its first `limit` bytes.
std::optional<Bytes> inflateStream(const Bytes& input, size_t limit, bool stopAtLimit) {
    // zlib counts in 32 bits; no stored frame comes near that (`frameReadLimit`).
    if (input.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    // One byte more than the limit shows a stream that holds more, even one that would end right after.
    const size_t capacity = stopAtLimit ? limit : limit + 1;
    Bytes output;
    size_t produced = 0;
    std::optional<Bytes> result;
    while (true) {
        if (produced == capacity) {
            if (stopAtLimit) result = std::move(output);
            break;
        }
        // Grows by doubling from a guess at the usual ratio, so a large frame is copied a few times only.
        const size_t grown = std::max<size_t>({output.size() * 2, input.size() * 4, 4096});
        output.resize(std::min({capacity, grown, produced + std::numeric_limits<uInt>::max()}));
        stream.next_out = output.data() + produced;
        stream.avail_out = static_cast<uInt>(output.size() - produced);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced = output.size() - stream.avail_out;
        if (status == Z_STREAM_END) {
            output.resize(produced);
            if (produced <= limit) result = std::move(output);
            break;
        }
        // Room left to write but nothing more to read: the stream was cut short.
        const bool starved = stream.avail_out != 0 && stream.avail_in == 0;
        if ((status != Z_OK && status != Z_BUF_ERROR) || starved) break;
    }
    inflateEnd(&stream);
    return result;
}

}  // namespace

std::optional<std::string> MKVTrack::undecodableReason() const {
    for (const auto& encoding : contentEncodings) {
        if (!appliesTo(encoding, MKVContentEncoding::framesScope)) continue;
        if (encoding.type == MKVContentEncoding::encryption) return "this track is encrypted and can't be read";
        if (encoding.type != MKVContentEncoding::compression) return "this track is encoded in a way that can't be read";
        switch (encoding.algorithm) {
        case MKVContentEncoding::zlib:
        case MKVContentEncoding::headerStripping: break;
        case 1: return "this track is compressed with bzip2, which can't be read";
        case 2: return "this track is compressed with LZO, which can't be read";
        default: return "this track is compressed in a way that can't be read";
        }
    }
    return std::nullopt;
}

std::optional<Bytes> MKVFile::decode(Bytes stored, const std::vector<MKVContentEncoding>& encodings, uint64_t scope,
                                     int64_t& budget, std::optional<size_t> cut) {
    std::vector<const MKVContentEncoding*> steps;
    for (const auto& encoding : encodings) {
        if (appliesTo(encoding, scope)) steps.push_back(&encoding);
    }
    Bytes bytes = std::move(stored);
    for (size_t i = 0; i < steps.size(); ++i) {
        const MKVContentEncoding& step = *steps[i];
        if (step.type != MKVContentEncoding::compression || budget < 0) return std::nullopt;
        const auto left = static_cast<size_t>(budget);
        const std::optional<size_t> stepCut = i + 1 == steps.size() ? cut : std::nullopt;
        const bool stops = stepCut && *stepCut <= left;
        const size_t limit = stops ? *stepCut : left;
        std::optional<Bytes> output;
        if (step.algorithm == MKVContentEncoding::zlib) {
            output = inflateStream(bytes, limit, stops);
        } else if (step.algorithm == MKVContentEncoding::headerStripping) {
            const size_t whole = step.strippedBytes.size() + bytes.size();
            if (whole <= limit || stops) {
                output = step.strippedBytes;
                output->insert(output->end(), bytes.begin(), bytes.end());
                output->resize(std::min(whole, limit));
            }
        }
        if (!output) return std::nullopt;
        budget -= static_cast<int64_t>(output->size());
        bytes = std::move(*output);
    }
    if (cut && bytes.size() > *cut) bytes.resize(*cut);
    return bytes;
}

namespace {

// The frames of `block` from `file`: whole (`count` absent) or cut to `count` bytes.
std::vector<Bytes> frameBytes(const MKVFile& file, const MKVBlock& block, std::optional<int64_t> count) {
    const MKVTrack* track = file.track(block.track);
    const bool encoded = track != nullptr &&
                         std::any_of(track->contentEncodings.begin(), track->contentEncodings.end(), [](const auto& e) {
                             return appliesTo(e, MKVContentEncoding::framesScope);
                         });
    const bool undecodable = encoded && track->undecodableReason();
    std::vector<Bytes> frames;
    frames.reserve(block.frames.size());
    int64_t budget = MKVFile::decodedBlockLimit;
    for (const auto& frame : block.frames) {
        if (undecodable || (frame.size > MKVFile::frameReadLimit && (encoded || !count))) {
            frames.emplace_back();
        } else if (!encoded) {
            frames.push_back(file.read(frame.offset, count ? std::min(frame.size, *count) : frame.size));
        } else {
            const std::optional<size_t> cut = count ? std::optional(static_cast<size_t>(std::max<int64_t>(*count, 0)))
                                                    : std::nullopt;
            auto decoded =
                MKVFile::decode(file.read(frame.offset, frame.size), track->contentEncodings,
                                MKVContentEncoding::framesScope, budget, cut);
            frames.push_back(decoded ? std::move(*decoded) : Bytes{});
        }
    }
    return frames;
}

}  // namespace

std::vector<Bytes> MKVFile::data(const MKVBlock& block) const {
    return frameBytes(*this, block, std::nullopt);
}

std::vector<Bytes> MKVFile::data(const MKVBlock& block, int64_t count) const {
    return frameBytes(*this, block, count);
}

}  // namespace corvel
