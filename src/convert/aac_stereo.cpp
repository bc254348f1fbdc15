// AAC stereo (or mono) of a decoded WAV, encoded in process with libavcodec's AAC encoder into an
// .m4a written by libavformat.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "convert/audio_convert.h"
#include "convert/av_library.h"
#include "convert/wav_samples.h"
#include "foundation/run_control.h"

namespace corvel::AudioConvert {
namespace {

const AvLibrary& av() { return avLibrary(); }

constexpr int64_t blockFrameLimit = 32'768;
constexpr float peakCeiling = 0.98f;
constexpr double peakPassShare = 0.3;

// The libraries' own sentence for a failure, kept per thread: their log says more than an error code
// ("Specified sample rate 44101 is not supported" rather than "Invalid argument"), and library code
// must not print it.
thread_local std::string lastLibraryMessage;

void keepLibraryMessage(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int prefix = 0;
    va_list copy;
    va_copy(copy, arguments);
    av().av_log_format_line2(object, level, format, copy, line, sizeof line, &prefix);
    va_end(copy);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The prefix names the component in brackets ("[aac @ 0x…] "); the sentence is what follows.
    if (const size_t close = text.find("] "); text.starts_with('[') && close != std::string::npos)
        text.erase(0, close + 2);
    if (!text.empty()) lastLibraryMessage = text;
}

void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av().av_log_set_callback(keepLibraryMessage); });
}

[[noreturn]] void libraryFailure(const std::string& step, int code) {
    std::string text = lastLibraryMessage;
    if (text.empty()) {
        char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
        av().av_strerror(code, buffer, sizeof buffer);
        text = buffer;
    }
    throw MFError(step + ": " + text);
}

void check(int result, const std::string& step) {
    if (result < 0) libraryFailure(step, result);
}

// One sample of the WAV's kind as a float in −1 … 1.
float sampleValue(const uint8_t* p, int64_t bits, bool isFloat) {
    switch (bits) {
    case 16:
        return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) * 0x1p-15f;
    case 24: {
        const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                                   static_cast<uint32_t>(p[2]) << 24) >>
                              8;
        return static_cast<float>(value) * 0x1p-23f;
    }
    default: {
        uint32_t raw = 0;
        std::memcpy(&raw, p, 4);  // little-endian on every machine Corvel runs on
        if (isFloat) return std::bit_cast<float>(raw);
        return static_cast<float>(static_cast<int32_t>(raw)) * 0x1p-31f;
    }
    }
}

// The WAV's frames, converted and mixed block by block.
class Blocks {
public:
    Blocks(const std::filesystem::path& file, const WAV& wav)
        : wav_(wav), bytesPerSample_(wav.bitsPerSample / 8), channels_(wav.channels),
          samples_(file, wav, wav.channels * (wav.bitsPerSample / 8)) {
        // Only the gains that are not 0 take part in a mix; most of each row is 0.
        for (const auto& row : mixMatrix(wav.channels)) {
            auto& kept = gains_.emplace_back();
            for (size_t j = 0; j < row.size(); ++j)
                if (row[j] != 0) kept.emplace_back(j, row[j]);
        }
    }

    int64_t total() const { return samples_.totalFrames(); }
    int64_t blockFrames() const { return samples_.blockFrames(blockFrameLimit); }

    // Reads `n` frames from `first` into one float list per output row: mixed through the gain rows
    // from three channels on, else the channels as they are. False when fewer than `n` whole frames
    // could be read.
    bool read(int64_t first, int64_t n, std::vector<std::vector<float>>& out) {
        const auto& bytes = samples_.read(first, n);
        if (static_cast<int64_t>(bytes.size()) / bytesPerSample_ != n * channels_) return false;
        const size_t count = static_cast<size_t>(n * channels_);
        values_.resize(count);
        const uint8_t* p = bytes.data();
        if (wav_.bitsPerSample == 16) {
            // The decoder always writes 16-bit sound, so that kind gets a loop of its own.
            for (size_t k = 0; k < count; ++k, p += 2)
                values_[k] = static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8))) * 0x1p-15f;
        } else {
            for (size_t k = 0; k < count; ++k, p += bytesPerSample_)
                values_[k] = sampleValue(p, wav_.bitsPerSample, wav_.isFloat);
        }
        out.resize(gains_.size());
        for (size_t r = 0; r < gains_.size(); ++r) {
            auto& row = out[r];
            row.resize(static_cast<size_t>(n));
            if (channels_ < 3) {
                for (int64_t i = 0; i < n; ++i) row[static_cast<size_t>(i)] = values_[static_cast<size_t>(i * channels_) + r];
                continue;
            }
            for (int64_t i = 0; i < n; ++i) {
                const float* frame = values_.data() + i * channels_;
                float sum = 0;
                for (const auto& [j, gain] : gains_[r]) sum += frame[j] * gain;
                row[static_cast<size_t>(i)] = sum;
            }
        }
        return true;
    }

private:
    WAV wav_;
    int64_t bytesPerSample_;
    int64_t channels_;
    WAVSamples samples_;
    std::vector<std::vector<std::pair<size_t, float>>> gains_;  // per output row: input channel, gain
    std::vector<float> values_;
};

struct FreeCodec {
    void operator()(AVCodecContext* c) const { av().avcodec_free_context(&c); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av().av_frame_free(&f); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};
struct CloseOutput {
    void operator()(AVFormatContext* f) const {
        if (f->pb) av().avio_closep(&f->pb);
        av().avformat_free_context(f);
    }
};

// The encoder and the .m4a it writes, fed with planar float samples of any count; whole frames of
// the encoder's size go out as they fill, the rest at `finish`.
class AACFile {
public:
    AACFile(const std::filesystem::path& out, int sampleRate, int channels) : channels_(channels) {
        const AVCodec* codec = av().avcodec_find_encoder_by_name("aac");
        if (!codec) throw MFError("the AAC encoder is missing from this system's libavcodec");
        codec_.reset(av().avcodec_alloc_context3(codec));
        if (!codec_) throw MFError("no audio format");
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = sampleRate;
        codec_->time_base = AVRational{1, sampleRate > 0 ? sampleRate : 1};
        av().av_channel_layout_default(&codec_->ch_layout, channels);
        codec_->bit_rate = channels == 1 ? 128'000 : 192'000;

        AVFormatContext* format = nullptr;
        check(av().avformat_alloc_output_context2(&format, nullptr, "ipod", nullptr), "cannot make the AAC file");
        format_.reset(format);
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The encoder opens before the file exists, so a rate it refuses leaves nothing behind.
        check(av().avcodec_open2(codec_.get(), codec, nullptr), "cannot start the AAC encoder");

        stream_ = av().avformat_new_stream(format_.get(), nullptr);
        if (!stream_) throw MFError("cannot make the AAC file: no room for its track");
        check(av().avcodec_parameters_from_context(stream_->codecpar, codec_.get()), "cannot make the AAC file");
        stream_->time_base = codec_->time_base;
        // "file:" keeps the path from being read as another protocol.
        check(av().avio_open(&format_->pb, ("file:" + out.string()).c_str(), AVIO_FLAG_WRITE),
              "cannot make the AAC file");
        check(av().avformat_write_header(format_.get(), nullptr), "cannot write the AAC file");

        frame_.reset(av().av_frame_alloc());
        packet_.reset(av().av_packet_alloc());
        if (!frame_ || !packet_) throw MFError("no audio format");
        frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        pending_.resize(static_cast<size_t>(channels));
    }

    // Adds `rows` (one per output channel) scaled by `gain`.
    void add(const std::vector<std::vector<float>>& rows, float gain) {
        for (int c = 0; c < channels_; ++c) {
            auto& to = pending_[static_cast<size_t>(c)];
            const auto& from = rows[static_cast<size_t>(c)];
            const size_t at = to.size();
            to.resize(at + from.size());
            for (size_t i = 0; i < from.size(); ++i) to[at + i] = from[i] * gain;
        }
        size_t used = 0;
        while (pending_[0].size() - used >= static_cast<size_t>(frameSize_)) {
            encode(used, frameSize_);
            used += static_cast<size_t>(frameSize_);
        }
        for (auto& channel : pending_) channel.erase(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(used));
    }

    void finish() {
        if (!pending_[0].empty()) encode(0, static_cast<int>(pending_[0].size()));
        check(av().avcodec_send_frame(codec_.get(), nullptr), "cannot encode the AAC track");
        drain();
        check(av().av_write_trailer(format_.get()), "cannot write the AAC file");
        check(av().avio_closep(&format_->pb), "cannot write the AAC file");
    }

private:
    void encode(size_t from, int count) {
        av().av_frame_unref(frame_.get());
        frame_->nb_samples = count;
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = codec_->sample_rate;
        check(av().av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout), "cannot encode the AAC track");
        check(av().av_frame_get_buffer(frame_.get(), 0), "cannot encode the AAC track");
        for (int c = 0; c < channels_; ++c)
            std::memcpy(frame_->extended_data[c], pending_[static_cast<size_t>(c)].data() + from,
                        static_cast<size_t>(count) * sizeof(float));
        frame_->pts = written_;
        written_ += count;
        check(av().avcodec_send_frame(codec_.get(), frame_.get()), "cannot encode the AAC track");
        drain();
    }

    void drain() {
        while (true) {
            const int result = av().avcodec_receive_packet(codec_.get(), packet_.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            check(result, "cannot encode the AAC track");
            av().av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            check(av().av_interleaved_write_frame(format_.get(), packet_.get()), "cannot write the AAC file");
        }
    }

    int channels_;
    std::unique_ptr<AVCodecContext, FreeCodec> codec_;
    std::unique_ptr<AVFormatContext, CloseOutput> format_;
    std::unique_ptr<AVFrame, FreeFrame> frame_;
    std::unique_ptr<AVPacket, FreePacket> packet_;
    AVStream* stream_ = nullptr;
    int frameSize_ = 1024;
    int64_t written_ = 0;
    std::vector<std::vector<float>> pending_;
};

}  // namespace

AACResult aacStereo(const std::filesystem::path& wavFile, const std::filesystem::path& out, RunControl& control,
                    const Progress& progress) {
    quietLibraries();
    lastLibraryMessage.clear();
    const WAV wav = readWAVHeader(wavFile);
    const int64_t bits = wav.bitsPerSample;
    if (wav.channels < 1 || (bits != 16 && bits != 24 && bits != 32))
        throw MFError(fmt::format("unsupported decoded format ({}-bit, {} channels)", bits, wav.channels));

    Blocks blocks(wavFile, wav);
    const int64_t total = blocks.total();
    const int64_t blockFrames = blocks.blockFrames();
    auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    std::vector<std::vector<float>> mixed;

    float gain = 1.0f;
    if (wav.channels >= 3 && total > 0) {
        float peak = 0;
        for (int64_t done = 0; done < total;) {
            control.checkpoint();
            const int64_t n = std::min(total - done, blockFrames);
            if (!blocks.read(done, n, mixed)) break;
            for (const auto& row : mixed)
                for (float value : row) peak = std::max(peak, std::fabs(value));
            done += n;
            report(static_cast<double>(done) / static_cast<double>(total) * peakPassShare);
        }
        if (peak > peakCeiling) gain = peakCeiling / peak;
    }

    if (wav.sampleRate > 48000) throw MFError("sample rate above 48 kHz reached the encoder");
    AACFile aac(out, static_cast<int>(wav.sampleRate), wav.channels == 1 ? 1 : 2);
    for (int64_t done = 0; done < total;) {
        control.checkpoint();
        const int64_t n = std::min(total - done, blockFrames);
        if (!blocks.read(done, n, mixed)) break;
        aac.add(mixed, gain);
        done += n;
        report(peakPassShare + static_cast<double>(done) / static_cast<double>(total) * (1 - peakPassShare));
    }
    aac.finish();
    return {wav.channels, gain};
}

}  // namespace corvel::AudioConvert
