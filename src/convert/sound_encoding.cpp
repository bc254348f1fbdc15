/*
 * Takes float sound from interleaved frames to an encoded file, with libav failures turned into
 * MFError sentences. DownMix yields one float list per output row, the planar shape that
 * EncodedFile::add expects. There the samples wait in per-channel lists until a frame of the
 * encoder's size is full, then pass through the encoder and are drained as packets into the
 * container. A step calls quietLibraries first, then constructs the file, adds any number of times
 * and calls finish once. The last library message is shared per thread between the log callback
 * and check.
 */
#include "convert/sound_encoding.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "convert/audio_convert.h"
#include "foundation/run_control.h"
#include "foundation/tool_runner.h"

namespace corvel::AudioConvert {
namespace {

// The libraries' own sentence for a failure, kept per thread: their log says more than an error code
// ("Specified sample rate 44101 is not supported" rather than "Invalid argument"), and library code
// must not print it.
thread_local std::string lastLibraryMessage;

// Lower levels are more severe, so everything milder than an error is dropped. The argument list
// is copied because formatting consumes it, and text beyond the buffer is cut off.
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
    // A blank log line does not wipe out an earlier sentence; otherwise the latest error wins.
    if (!text.empty()) lastLibraryMessage = text;
}

// Falls back to the text for the error code when no error was logged on this thread since
// quietLibraries, the one place that clears the message.
[[noreturn]] void libraryFailure(const std::string& step, int code) {
    std::string text = lastLibraryMessage;
    if (text.empty()) {
        char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
        av().av_strerror(code, buffer, sizeof buffer);
        text = buffer;
    }
    throw MFError(step + ": " + text);
}

// Freeing a format context does not close its file, so that comes first. After finish `pb` is
// already null and only the context is freed.
struct CloseOutput {
    void operator()(AVFormatContext* f) const {
        if (f->pb) av().avio_closep(&f->pb);
        av().avformat_free_context(f);
    }
};

}  // namespace

const AvLibrary& av() { return avLibrary(); }

void quietLibraries() {
    static std::once_flag once;
    // The callback is process-wide and is set once, while the message is per thread and is cleared
    // on each call.
    std::call_once(once, [] { av().av_log_set_callback(keepLibraryMessage); });
    lastLibraryMessage.clear();
}

// Zero and positive results pass, since libav reports failures as negative numbers.
void check(int result, const std::string& step) {
    if (result < 0) libraryFailure(step, result);
}

DownMix::DownMix(int64_t channels) : channels_(channels) {
    // Only the gains that are not 0 take part in a mix; most of each row is 0.
    for (const auto& row : mixMatrix(channels)) {
        // A row of 0.5, 0, 0.2 is kept as the pairs (0, 0.5) and (2, 0.2). A row of zeros still
        // gets an empty entry, so that rows() matches the matrix.
        auto& kept = gains_.emplace_back();
        for (size_t j = 0; j < row.size(); ++j)
            if (row[j] != 0) kept.emplace_back(j, row[j]);
    }
}

// Resizes `out` and overwrites it, so a caller can reuse the same lists between calls. Sums are
// not limited here and may pass 1.
void DownMix::mix(const float* frames, int64_t count, std::vector<std::vector<float>>& out) const {
    out.resize(gains_.size());
    for (size_t r = 0; r < gains_.size(); ++r) {
        auto& row = out[r];
        row.resize(static_cast<size_t>(count));
        if (channels_ < 3) {
            // Row r copies channel r without gains: with 2 channels, row 1 of frame 3 is frames[3
            // * 2 + 1], the eighth float.
            for (int64_t i = 0; i < count; ++i)
                row[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * channels_) + r];
            continue;
        }
        for (int64_t i = 0; i < count; ++i) {
            const float* frame = frames + i * channels_;
            float sum = 0;
            for (const auto& [j, gain] : gains_[r]) sum += frame[j] * gain;
            row[static_cast<size_t>(i)] = sum;
        }
    }
}

struct EncodedFile::Impl {
    std::string name;
    int channels;
    std::unique_ptr<AVCodecContext, FreeCodec> codec;
    std::unique_ptr<AVFormatContext, CloseOutput> format;
    std::unique_ptr<AVFrame, FreeFrame> frame;
    std::unique_ptr<AVPacket, FreePacket> packet;
    // Owned by `format`, so it must not be freed on its own.
    AVStream* stream = nullptr;
    int frameSize = 1024;
    bool wholeFramesOnly = false;
    // Samples encoded so far per channel, without padding; it is the next frame's timestamp.
    int64_t written = 0;
    std::vector<std::vector<float>> pending;

    // Sends `count` samples per channel, starting at `from` in `pending`; `count` must not exceed
    // frameSize.
    void encode(size_t from, int count) {
        // The encoder may still hold the previous buffer, so the frame lets go of it and gets a
        // new one below. Sample count, format and layout must be set before that allocation, which
        // sizes the planes by them.
        av().av_frame_unref(frame.get());
        frame->nb_samples = wholeFramesOnly ? frameSize : count;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = codec->sample_rate;
        check(av().av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout),
              "cannot encode the " + name + " track");
        check(av().av_frame_get_buffer(frame.get(), 0), "cannot encode the " + name + " track");
        for (int c = 0; c < channels; ++c) {
            auto* to = reinterpret_cast<float*>(frame->extended_data[c]);
            std::memcpy(to, pending[static_cast<size_t>(c)].data() + from, static_cast<size_t>(count) * sizeof(float));
            // With a frame size of 1024 and 300 samples left, the last 724 become silence if only
            // whole frames are taken; otherwise nothing is filled.
            std::fill(to + count, to + frame->nb_samples, 0.0f);
        }
        frame->pts = written;
        written += count;
        check(av().avcodec_send_frame(codec.get(), frame.get()), "cannot encode the " + name + " track");
        drain();
    }

    void drain() {
        while (true) {
            const int result = av().avcodec_receive_packet(codec.get(), packet.get());
            // EAGAIN means that the encoder wants more input, and EOF that it has given its last
            // packet after the flush.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            check(result, "cannot encode the " + name + " track");
            // Writing the header may give the stream another time base than the encoder's, so
            // packet times are converted.
            av().av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av().av_interleaved_write_frame(format.get(), packet.get()), "cannot write the " + name + " file");
        }
    }
};

EncodedFile::EncodedFile(const std::filesystem::path& out, const Kind& kind, int sampleRate, int channels)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.name = kind.name;
    s.channels = channels;
    const std::string file = "cannot make the " + kind.name + " file";
    const AVCodec* encoder = av().avcodec_find_encoder_by_name(kind.encoder);
    if (!encoder) throw MFError("the " + kind.name + " encoder is missing from this system's libavcodec");
    s.codec.reset(av().avcodec_alloc_context3(encoder));
    if (!s.codec) throw MFError("no audio format");
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->sample_rate = sampleRate;
    // A rate of 0 or less must not become the denominator; the encoder is still given the rate as
    // it came.
    s.codec->time_base = AVRational{1, sampleRate > 0 ? sampleRate : 1};
    av().av_channel_layout_default(&s.codec->ch_layout, channels);
    s.codec->bit_rate = kind.bitRate;

    AVFormatContext* format = nullptr;
    check(av().avformat_alloc_output_context2(&format, nullptr, kind.format, nullptr), file);
    s.format.reset(format);
    // Such containers keep the codec's setup data in their own header, and the encoder must know
    // this before it opens.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The encoder opens before the file exists, so a rate it refuses leaves nothing behind.
    check(av().avcodec_open2(s.codec.get(), encoder, nullptr), "cannot start the " + kind.name + " encoder");

    s.stream = av().avformat_new_stream(s.format.get(), nullptr);
    if (!s.stream) throw MFError(file + ": no room for its track");
    // Copied after the encoder opens, because its setup data and final parameters exist only then.
    check(av().avcodec_parameters_from_context(s.stream->codecpar, s.codec.get()), file);
    s.stream->time_base = s.codec->time_base;
    check(av().avio_open(&s.format->pb, ToolRunner::filePath(out).c_str(), AVIO_FLAG_WRITE), file);
    check(av().avformat_write_header(s.format.get(), nullptr), "cannot write the " + s.name + " file");

    s.frame.reset(av().av_frame_alloc());
    s.packet.reset(av().av_packet_alloc());
    if (!s.frame || !s.packet) throw MFError("no audio format");
    // Encoders that take any frame length report 0 here, so 1024 serves as the chunk size.
    s.frameSize = s.codec->frame_size > 0 ? s.codec->frame_size : 1024;
    s.wholeFramesOnly = !(encoder->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME));
    s.pending.resize(static_cast<size_t>(channels));
}

// Defined here, where Impl is complete. Without finish, the file is closed but gets no trailer.
EncodedFile::~EncodedFile() = default;

// Needs a row for each channel, all equally long, because the first channel's length decides for
// all of them. With 500 samples waiting and 2000 added at a frame size of 1024, two frames go out
// and 452 samples stay.
void EncodedFile::add(const std::vector<std::vector<float>>& rows, float gain) {
    Impl& s = *impl_;
    for (int c = 0; c < s.channels; ++c) {
        auto& to = s.pending[static_cast<size_t>(c)];
        const auto& from = rows[static_cast<size_t>(c)];
        const size_t at = to.size();
        to.resize(at + from.size());
        for (size_t i = 0; i < from.size(); ++i) to[at + i] = from[i] * gain;
    }
    size_t used = 0;
    while (s.pending[0].size() - used >= static_cast<size_t>(s.frameSize)) {
        s.encode(used, s.frameSize);
        used += static_cast<size_t>(s.frameSize);
    }
    // Erased once after the loop, so the remainder moves only once however many frames went out.
    for (auto& channel : s.pending) channel.erase(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(used));
}

// The order matters: the remainder, the null frame that flushes the encoder, its last packets,
// then the trailer. No add may follow, since a flushed encoder takes no more frames.
void EncodedFile::finish() {
    Impl& s = *impl_;
    if (!s.pending[0].empty()) s.encode(0, static_cast<int>(s.pending[0].size()));
    check(av().avcodec_send_frame(s.codec.get(), nullptr), "cannot encode the " + s.name + " track");
    s.drain();
    check(av().av_write_trailer(s.format.get()), "cannot write the " + s.name + " file");
    // Closing writes out what is still buffered, so a failure here, such as a full disk, must be
    // reported too.
    check(av().avio_closep(&s.format->pb), "cannot write the " + s.name + " file");
}

}  // namespace corvel::AudioConvert
