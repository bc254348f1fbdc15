// A converted sound track made as it is decoded: libavcodec decodes the one-track Matroska file in
// process and each block of frames goes straight on to the AC3 and AAC encoders, so no decoded file
// is written or read back.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "convert/audio_convert.h"
#include "convert/sound_encoding.h"
#include "foundation/file_ops.h"
#include "foundation/run_control.h"
#include "foundation/tool_runner.h"

namespace corvel::AudioConvert {
namespace {

constexpr const char* undecodable = "the sound track could not be decoded";
constexpr uint64_t minimumAC3Size = 1001;
// Packets between two looks at the run's pause and cancel flags.
constexpr int64_t packetsPerCheckpoint = 64;
constexpr float minus3dB = 0.7071f;

struct CloseInput {
    void operator()(AVFormatContext* f) const { av().avformat_close_input(&f); }
};
struct FreeResampler {
    void operator()(SwrContext* s) const { av().swr_free(&s); }
};

// A channel layout owned here, so that what the library allocates for a custom one is given back.
struct Layout {
    AVChannelLayout value{};
    Layout() = default;
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    ~Layout() { av().av_channel_layout_uninit(&value); }
    // `from`, or the usual layout of its channel count when it names no channels.
    void set(const AVChannelLayout& from) {
        av().av_channel_layout_uninit(&value);
        if (from.order == AV_CHANNEL_ORDER_UNSPEC)
            av().av_channel_layout_default(&value, from.nb_channels);
        else
            check(av().av_channel_layout_copy(&value, &from), undecodable);
    }
};

// The first sound track of a file decoded to interleaved 16-bit frames in the decoder's channel
// order, as ffmpeg would write them into a WAV: the same sample conversion, resampled to 48 kHz only
// above that rate.
class Decoder {
public:
    Decoder(const std::filesystem::path& file, double listedRate) {
        AVFormatContext* format = nullptr;
        check(av().avformat_open_input(&format, ToolRunner::filePath(file).c_str(), nullptr, nullptr), undecodable);
        format_.reset(format);
        check(av().avformat_find_stream_info(format, nullptr), undecodable);
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            AVStream* stream = format->streams[i];
            if (!stream_ && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                stream_ = stream;
            else
                stream->discard = AVDISCARD_ALL;
        }
        if (!stream_) throw MFError(undecodable);
        const AVCodec* decoder = av().avcodec_find_decoder(stream_->codecpar->codec_id);
        if (!decoder) throw MFError(std::string(undecodable) + ": no decoder for its format");
        codec_.reset(av().avcodec_alloc_context3(decoder));
        if (!codec_) throw MFError("no audio format");
        check(av().avcodec_parameters_to_context(codec_.get(), stream_->codecpar), undecodable);
        codec_->pkt_timebase = stream_->time_base;
        check(av().avcodec_open2(codec_.get(), decoder, nullptr), undecodable);
        if (codec_->ch_layout.nb_channels < 1 || codec_->sample_rate < 1) throw MFError(undecodable);
        out_.set(codec_->ch_layout);
        rate_ = codec_->sample_rate > 48000 || listedRate > 48000 ? 48000 : codec_->sample_rate;
        if (stream_->duration > 0)
            seconds_ = static_cast<double>(stream_->duration) * av_q2d(stream_->time_base);
        else if (format->duration > 0)
            seconds_ = static_cast<double>(format->duration) / AV_TIME_BASE;
        bytes_ = FileOps::size(file);
        frame_.reset(av().av_frame_alloc());
        packet_.reset(av().av_packet_alloc());
        if (!frame_ || !packet_) throw MFError("no audio format");
    }

    int64_t channels() const { return out_.value.nb_channels; }
    int rate() const { return rate_; }

    // Decodes to the end, handing every block of frames to `use`; answers the frames handed on. A
    // packet the decoder refuses is left out, as ffmpeg leaves it out of a WAV.
    int64_t run(RunControl& control, const std::function<void(const int16_t*, int64_t)>& use,
                const std::function<void(double)>& progress) {
        int64_t frames = 0;
        auto hand = [&](const int16_t* samples, int64_t count) {
            if (count <= 0) return;
            frames += count;
            use(samples, count);
        };
        for (int64_t packets = 0;; ++packets) {
            if (packets % packetsPerCheckpoint == 0) control.checkpoint();
            const int read = av().av_read_frame(format_.get(), packet_.get());
            if (read == AVERROR_EOF) break;
            check(read, "the sound track could not be read");
            if (packet_->stream_index == stream_->index) {
                if (progress) {
                    // By time where the file gives its length (an extracted track often does not),
                    // else by the bytes read.
                    if (seconds_ > 0 && packet_->pts != AV_NOPTS_VALUE)
                        progress(
                            std::clamp(static_cast<double>(packet_->pts - std::max<int64_t>(stream_->start_time, 0)) *
                                           av_q2d(stream_->time_base) / seconds_,
                                       0.0, 1.0));
                    else if (bytes_ > 0 && packet_->pos >= 0)
                        progress(std::clamp(static_cast<double>(packet_->pos) / static_cast<double>(bytes_), 0.0, 1.0));
                }
                if (av().avcodec_send_packet(codec_.get(), packet_.get()) >= 0) receive(hand);
            }
            av().av_packet_unref(packet_.get());
        }
        if (av().avcodec_send_packet(codec_.get(), nullptr) >= 0) receive(hand);
        drainResampler(hand);
        // A cancel during the last packets stops the job before the files are finished.
        control.checkpoint();
        return frames;
    }

private:
    template <class Hand>
    void receive(Hand& hand) {
        while (true) {
            const int result = av().avcodec_receive_frame(codec_.get(), frame_.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            if (result < 0) return;  // a frame that does not decode is left out
            convert(hand);
            av().av_frame_unref(frame_.get());
        }
    }

    template <class Hand>
    void convert(Hand& hand) {
        Layout in;
        in.set(frame_->ch_layout);
        if (!resampler_ || frame_->format != inFormat_ || frame_->sample_rate != inRate_ || changedLayout(in.value)) {
            drainResampler(hand);
            SwrContext* swr = nullptr;
            check(
                av().swr_alloc_set_opts2(&swr, &out_.value, AV_SAMPLE_FMT_S16, rate_, &in.value,
                                         static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr),
                undecodable);
            resampler_.reset(swr);
            check(av().swr_init(swr), undecodable);
            inFormat_ = frame_->format;
            inRate_ = frame_->sample_rate;
            inLayout_.set(in.value);
        }
        const int room = av().swr_get_out_samples(resampler_.get(), frame_->nb_samples);
        if (room <= 0) return;
        buffer_.resize(static_cast<size_t>(room) * static_cast<size_t>(channels()));
        auto* out = reinterpret_cast<uint8_t*>(buffer_.data());
        const int got = av().swr_convert(resampler_.get(), &out, room,
                                         const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        check(got, undecodable);
        hand(buffer_.data(), got);
    }

    // Whether the frame's layout differs from the one the resampler was made for.
    bool changedLayout(const AVChannelLayout& in) const {
        return in.nb_channels != inLayout_.value.nb_channels || in.order != inLayout_.value.order ||
               (in.order == AV_CHANNEL_ORDER_NATIVE && in.u.mask != inLayout_.value.u.mask);
    }

    // What a resampler still holds (a rate change keeps a few frames back).
    template <class Hand>
    void drainResampler(Hand& hand) {
        if (!resampler_) return;
        while (true) {
            const int room = av().swr_get_out_samples(resampler_.get(), 0);
            if (room <= 0) return;
            buffer_.resize(static_cast<size_t>(room) * static_cast<size_t>(channels()));
            auto* out = reinterpret_cast<uint8_t*>(buffer_.data());
            const int got = av().swr_convert(resampler_.get(), &out, room, nullptr, 0);
            if (got <= 0) return;
            hand(buffer_.data(), got);
        }
    }

    std::unique_ptr<AVFormatContext, CloseInput> format_;
    AVStream* stream_ = nullptr;
    std::unique_ptr<AVCodecContext, FreeCodec> codec_;
    std::unique_ptr<AVFrame, FreeFrame> frame_;
    std::unique_ptr<AVPacket, FreePacket> packet_;
    std::unique_ptr<SwrContext, FreeResampler> resampler_;
    Layout out_;
    Layout inLayout_;
    int inFormat_ = -1;
    int inRate_ = 0;
    int rate_ = 0;
    double seconds_ = 0;
    uint64_t bytes_ = 0;
    std::vector<int16_t> buffer_;
};

// Hands the decoded frames to `use` on a thread of its own, in order and unchanged, so that the next
// packets are decoded while the encoders work on the last ones. The frames go over in batches of
// many packets, since waking the other thread costs more than a packet's copy. What `use` throws
// reaches the decoding side at its next batch or at `finish`; leaving early stops the thread and
// drops what is still queued.
class EncodingThread {
public:
    using Use = std::function<void(const int16_t*, int64_t)>;

    EncodingThread(int64_t channels, Use use) : channels_(channels), use_(std::move(use)) {
        thread_ = std::thread([this] { work(); });
    }
    ~EncodingThread() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    EncodingThread(const EncodingThread&) = delete;
    EncodingThread& operator=(const EncodingThread&) = delete;

    // Adds a copy of `count` frames to the batch being filled, handing the batch over once it is full.
    void add(const int16_t* samples, int64_t count) {
        filling_.insert(filling_.end(), samples, samples + count * channels_);
        if (static_cast<int64_t>(filling_.size()) >= batchFrames * channels_) hand();
    }

    // Hands over what is left and waits until every batch was used.
    void finish() {
        if (!filling_.empty()) hand();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || (queued_.empty() && !busy_); });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    // About a third of a second of 48 kHz sound a batch, and at most four batches waiting.
    static constexpr int64_t batchFrames = 16384;
    static constexpr size_t depth = 4;

    // Queues the batch being filled, waiting while `depth` batches are queued, and starts the next
    // one in a batch the thread has used.
    void hand() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || queued_.size() < depth; });
        if (failure_) std::rethrow_exception(failure_);
        queued_.push_back(std::move(filling_));
        filling_.clear();
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
            filling_.clear();
        }
        lock.unlock();
        changed_.notify_all();
    }

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stopped_ || !queued_.empty(); });
            if (stopped_) return;
            std::vector<int16_t> block = std::move(queued_.front());
            queued_.pop_front();
            busy_ = true;
            lock.unlock();
            std::exception_ptr failed;
            try {
                use_(block.data(), static_cast<int64_t>(block.size()) / channels_);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            busy_ = false;
            spare_.push_back(std::move(block));
            changed_.notify_all();
            if (failed) {
                failure_ = failed;
                return;
            }
        }
    }

    const int64_t channels_;
    const Use use_;
    std::vector<int16_t> filling_;  // used by the decoding side only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<int16_t>> queued_;
    std::vector<std::vector<int16_t>> spare_;
    bool busy_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
    // Last, so that it starts after everything it uses is made.
    std::thread thread_;
};

int16_t clampedSample(float value) {
    return static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));  // truncates toward zero
}

// The 5.1 the AC3 encoder takes, one row per channel: six channels as they are, eight with each
// side's surround and rear pair at −3 dB, worked in 16-bit steps as the FLAC step did.
void surroundRows(const int16_t* samples, int64_t count, int64_t channels, std::vector<std::vector<float>>& rows) {
    rows.resize(6);
    for (auto& row : rows) row.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const int16_t* frame = samples + i * channels;
        const auto at = static_cast<size_t>(i);
        for (size_t c = 0; c < 4; ++c) rows[c][at] = static_cast<float>(frame[c]) * 0x1p-15f;
        if (channels == 6) {
            rows[4][at] = static_cast<float>(frame[4]) * 0x1p-15f;
            rows[5][at] = static_cast<float>(frame[5]) * 0x1p-15f;
        } else {
            rows[4][at] = static_cast<float>(clampedSample((float(frame[4]) + float(frame[6])) * minus3dB)) * 0x1p-15f;
            rows[5][at] = static_cast<float>(clampedSample((float(frame[5]) + float(frame[7])) * minus3dB)) * 0x1p-15f;
        }
    }
}

}  // namespace

MadeSound makeSound(const std::filesystem::path& single, double sampleRate, const std::filesystem::path& ac3,
                    const std::filesystem::path& aac, RunControl& control, const Progress& progress) {
    quietLibraries();
    Decoder first(single, sampleRate);
    const int64_t channels = first.channels();
    if (!ac3.empty() && channels != 6 && channels != 8) throw MFError("surround conversion needs 6 or 8 channels");
    // A downmix's gain must be known before its first frame is encoded, so its peak is measured by
    // a decoding of its own; the AC3 is made meanwhile.
    const bool measured = !aac.empty() && channels >= 3;
    const double passes = measured ? 2.0 : 1.0;
    auto report = [&](double from) {
        return [&progress, from, passes](double f) {
            if (progress) progress((from + f) / passes);
        };
    };

    const DownMix mix(channels);
    std::vector<float> values;
    std::vector<std::vector<float>> rows;
    auto toFloat = [&](const int16_t* samples, int64_t count) {
        values.resize(static_cast<size_t>(count * channels));
        for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(samples[k]) * 0x1p-15f;
    };
    std::optional<EncodedFile> surround;
    if (!ac3.empty()) surround.emplace(ac3, ac3Kind(), first.rate(), 6);
    std::optional<EncodedFile> stereo;
    auto openStereo = [&] { stereo.emplace(aac, aacKind(channels), first.rate(), channels == 1 ? 1 : 2); };
    if (!aac.empty() && !measured) openStereo();

    float peak = 0;
    int64_t frames = 0;
    {
        EncodingThread encoding(channels, [&](const int16_t* samples, int64_t count) {
            if (surround) {
                surroundRows(samples, count, channels, rows);
                surround->add(rows);
            }
            if (!measured && !stereo) return;
            toFloat(samples, count);
            mix.mix(values.data(), count, rows);
            if (stereo) {
                stereo->add(rows);
                return;
            }
            for (const auto& row : rows)
                for (float value : row) peak = std::max(peak, std::fabs(value));
        });
        frames = first.run(
            control, [&](const int16_t* samples, int64_t count) { encoding.add(samples, count); }, report(0));
        encoding.finish();
    }
    if (frames == 0) throw MFError(undecodable);
    if (surround) {
        surround->finish();
        if (FileOps::size(ac3) < minimumAC3Size) throw MFError("the AC3 5.1 track could not be made");
    }

    float gain = 1.0f;
    if (measured) {
        if (peak > peakCeiling) gain = peakCeiling / peak;
        Decoder second(single, sampleRate);
        openStereo();
        EncodingThread encoding(channels, [&](const int16_t* samples, int64_t count) {
            toFloat(samples, count);
            mix.mix(values.data(), count, rows);
            stereo->add(rows, gain);
        });
        second.run(
            control, [&](const int16_t* samples, int64_t count) { encoding.add(samples, count); }, report(1));
        encoding.finish();
    }
    if (stereo) stereo->finish();
    if (progress) progress(1.0);
    return {channels, gain};
}

}  // namespace corvel::AudioConvert
