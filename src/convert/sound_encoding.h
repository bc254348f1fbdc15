// What the sound steps share: the libav libraries' failures as sentences, the stereo downmix of
// float frames, and a file of encoded sound written by libavformat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/av_library.h"

namespace corvel::AudioConvert {

const AvLibrary& av();

// Owners of the libraries' codec contexts, frames and packets.
struct FreeCodec {
    void operator()(AVCodecContext* c) const { av().avcodec_free_context(&c); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av().av_frame_free(&f); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};

// Keeps the libraries' log lines out of the output and their last error sentence for the failure.
// Call before any library work of a step.
void quietLibraries();
// Throws MFError "<step>: <the library's sentence>" when `result` is negative.
void check(int result, const std::string& step);

// Interleaved float frames mixed through `mixMatrix`'s rows from three channels on, or split into
// their channels below that; one float list per output row.
class DownMix {
public:
    explicit DownMix(int64_t channels);
    int64_t rows() const { return static_cast<int64_t>(gains_.size()); }
    void mix(const float* frames, int64_t count, std::vector<std::vector<float>>& out) const;

private:
    int64_t channels_;
    std::vector<std::vector<std::pair<size_t, float>>> gains_;  // per output row: input channel, gain
};

// An encoder and the file it writes, fed with planar float samples of any count; whole frames of the
// encoder's size go out as they fill, the rest at `finish`, padded with silence for an encoder that
// takes only whole frames.
class EncodedFile {
public:
    struct Kind {
        std::string name;     // "AAC", "AC3", as the sentences name it
        const char* encoder;  // "aac", "ac3"
        const char* format;   // "ipod", "ac3"
        int64_t bitRate;
    };
    EncodedFile(const std::filesystem::path& out, const Kind& kind, int sampleRate, int channels);
    ~EncodedFile();
    EncodedFile(const EncodedFile&) = delete;
    EncodedFile& operator=(const EncodedFile&) = delete;

    // Adds `rows` (one per channel) scaled by `gain`.
    void add(const std::vector<std::vector<float>>& rows, float gain = 1.0f);
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// AAC at 128 kb/s for mono, else stereo at 192 kb/s, in an .m4a; AC3 5.1 at 640 kb/s as a raw stream.
inline EncodedFile::Kind aacKind(int64_t inChannels) {
    return {"AAC", "aac", "ipod", inChannels == 1 ? 128'000 : 192'000};
}
inline EncodedFile::Kind ac3Kind() { return {"AC3", "ac3", "ac3", 640'000}; }

// A stereo mix whose peak passes this is lowered as a whole to it.
inline constexpr float peakCeiling = 0.98f;

}  // namespace corvel::AudioConvert
