// The 5.1 FLAC step of a surround conversion and the stereo downmix gains.
#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "convert/audio_convert.h"
#include "convert/wav_samples.h"
#include "foundation/fd.h"
#include "foundation/run_control.h"

namespace corvel::AudioConvert {
namespace {

constexpr int outChannels = 6;
// An upper bound only: WAVSamples::blockFrames can lower it to fit its byte budget. A full block
// takes 16,384 × 6 × 4 = 393,216 bytes in the encoder's buffer.
constexpr int64_t blockFrameLimit = 16'384;
// Close to 1/√2, which halves the power. Both the 7.1 fold and the stereo gains use it.
constexpr float minus3dB = 0.7071f;
// The FLAC is a passing step that ffmpeg reads once and the conversion then deletes, so the fastest
// level is worth more than a smaller file.
constexpr unsigned compressionLevel = 0;

// The clamp has to come before the cast, since converting a float outside the range of int16_t is
// undefined behaviour.
int16_t clampedSample(float value) {
    return static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));  // truncates toward zero
}

// Joins the low and high byte by hand, so neither alignment nor the host's byte order matters: FF
// FF gives 65,535, which the cast turns into -1.
int16_t sampleAt(const uint8_t* frame, int channel) {
    return static_cast<int16_t>(frame[2 * channel] | (frame[2 * channel + 1] << 8));
}

// libFLAC writes through these callbacks so that a failing write keeps the system's own error.
class FLACOutput {
public:
    // Creates the file or empties the one already there, before the encoder exists. A null encoder
    // means libFLAC ran out of memory, hence ENOMEM.
    explicit FLACOutput(const std::filesystem::path& path) : path_(path) {
        fd_ = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd_.valid()) fail(errno);
        encoder_.reset(FLAC__stream_encoder_new());
        if (!encoder_) fail(ENOMEM);
    }

    FLAC__StreamEncoder* encoder() const { return encoder_.get(); }

    // Must run once, before `process`: libFLAC takes its settings only until the stream is
    // initialised.
    void start(unsigned sampleRate) {
        auto* e = encoder_.get();
        FLAC__stream_encoder_set_channels(e, outChannels);
        FLAC__stream_encoder_set_bits_per_sample(e, 16);
        FLAC__stream_encoder_set_sample_rate(e, sampleRate);
        FLAC__stream_encoder_set_compression_level(e, compressionLevel);
        // With seek and tell, libFLAC can go back when it finishes and fill in the stream header's
        // sample count and checksum. It keeps `this` for the callbacks, so the object must stay at
        // its address from here on.
        const auto status = FLAC__stream_encoder_init_stream(e, &FLACOutput::write, &FLACOutput::seek,
                                                             &FLACOutput::tell, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            throw MFError(std::string("cannot start the FLAC encoder: ") + FLAC__StreamEncoderInitStatusString[status]);
    }

    // `frames` counts samples per channel, so `samples` must hold six times as many values.
    void process(const FLAC__int32* samples, unsigned frames) {
        if (!FLAC__stream_encoder_process_interleaved(encoder_.get(), samples, frames)) failed();
    }

    // The encoder still writes its last, partly filled block and updates the header here, so the
    // descriptor may only be closed afterwards. The close is checked because some file systems
    // report a failed write only then.
    void finish() {
        if (!FLAC__stream_encoder_finish(encoder_.get())) failed();
        if (fd_.close() != 0) fail(errno);
    }

private:
    struct Delete {
        void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
    };

    [[noreturn]] void fail(int err) const { throw std::system_error(err, std::generic_category(), path_.string()); }
    // libFLAC only knows that a callback failed, so the error number kept by `write` goes first. A
    // failing seek or tell keeps none and ends in the encoder's state text.
    [[noreturn]] void failed() const {
        if (writeError_ != 0) fail(writeError_);
        throw MFError(std::string("cannot write the FLAC file: ") +
                      FLAC__stream_encoder_get_resolved_state_string(encoder_.get()));
    }

    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t count,
                                                uint32_t, uint32_t, void* data) {
        auto* self = static_cast<FLACOutput*>(data);
        size_t done = 0;
        // One system write may take only part of the bytes: if 4,096 of 8,192 go out, the next
        // round carries on at byte 4,096. libFLAC expects all of them written or an error.
        while (done < count) {
            const ssize_t n = ::write(self->fd_.get(), bytes + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so it is reported as a full disk.
                self->writeError_ = n < 0 ? errno : ENOSPC;
                return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
            }
            done += static_cast<size_t>(n);
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
        auto* self = static_cast<FLACOutput*>(data);
        return ::lseek(self->fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0
                   ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                   : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
        auto* self = static_cast<FLACOutput*>(data);
        const off_t at = ::lseek(self->fd_.get(), 0, SEEK_CUR);
        if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    std::filesystem::path path_;
    Fd fd_;
    // Declared after `fd_` so that it is destroyed first, while the descriptor its callbacks use
    // still exists.
    std::unique_ptr<FLAC__StreamEncoder, Delete> encoder_;
    int writeError_ = 0;
};

}  // namespace

// Works block by block, so memory use does not grow with the length of the film. Six channels pass
// through unchanged, and eight are folded into six.
void surround51FLAC(const std::filesystem::path& wavFile, const std::filesystem::path& out, RunControl& control) {
    const WAV wav = readWAVHeader(wavFile);
    if ((wav.channels != 6 && wav.channels != 8) || wav.bitsPerSample != 16)
        throw MFError("surround conversion needs 6 or 8 channels of 16-bit sound");
    // FLAC's own order for six channels is left, right, centre, LFE, left and right surround, the
    // order the WAV already has, so the file needs no layout of its own.
    if (FLAC__MAX_CHANNELS < outChannels) throw MFError("no 5.1 layout");

    // Opened only after the header has been accepted, because opening empties whatever stands at
    // `out`.
    FLACOutput flac(out);
    const int inChannels = static_cast<int>(wav.channels);
    const int64_t bytesPerFrame = inChannels * 2;
    WAVSamples samples(wavFile, wav, bytesPerFrame);
    flac.start(static_cast<unsigned>(wav.sampleRate));
    const int64_t total = samples.totalFrames();
    const int64_t blockFrames = samples.blockFrames(blockFrameLimit);
    std::vector<FLAC__int32> buffer;
    for (int64_t done = 0; done < total;) {
        control.checkpoint();
        const int64_t n = std::min(total - done, blockFrames);
        // Refers to the reader's own buffer, which the next `read` overwrites.
        const auto& bytes = samples.read(done, n);
        // The file can end before its header says. Without this test the loop below would read
        // past the bytes that arrived. The short block is dropped and the FLAC ends with the block
        // before it.
        if (static_cast<int64_t>(bytes.size()) < n * bytesPerFrame) break;
        buffer.resize(static_cast<size_t>(n * outChannels));
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* frame = bytes.data() + i * bytesPerFrame;
            FLAC__int32* to = buffer.data() + i * outChannels;
            // The first four channels stand at the same places in both layouts.
            for (int c = 0; c < 4; ++c) to[c] = sampleAt(frame, c);
            if (inChannels == 6) {
                to[4] = sampleAt(frame, 4);
                to[5] = sampleAt(frame, 5);
            } else {
                // 7.1 to 5.1: each side's surround and rear pair at −3 dB.
                to[4] = clampedSample((float(sampleAt(frame, 4)) + float(sampleAt(frame, 6))) * minus3dB);
                // The sum is made in float because it can leave the 16-bit range: 20,000 + 20,000
                // gives 28,284, while 30,000 + 30,000 gives 42,426 and is clamped to 32,767.
                to[5] = clampedSample((float(sampleAt(frame, 5)) + float(sampleAt(frame, 7))) * minus3dB);
            }
        }
        flac.process(buffer.data(), static_cast<unsigned>(n));
        done += n;
    }
    flac.finish();
}

// One row per output channel, one gain per input channel. Mono gets a single row, other counts get
// two. The rows are not normalised: with six channels each sums to 1 + 0.7071 + 0.7071 = 2.4142.
std::vector<std::vector<float>> mixMatrix(int64_t channels) {
    // A negative count becomes 0 here, as the cast would otherwise turn it into an enormous size.
    const size_t c = static_cast<size_t>(std::max<int64_t>(channels, 0));
    if (c == 1) return {{1.0f}};
    std::vector<std::vector<float>> rows(2, std::vector<float>(c, 0.0f));
    auto& left = rows[0];
    auto& right = rows[1];
    // Ignores an index the row doesn't have. With 0 channels both rows are empty, and the two
    // unconditional calls below would write outside them.
    auto set = [c](std::vector<float>& row, size_t index, float gain) {
        if (index < c) row[index] = gain;
    };
    set(left, 0, 1.0f);
    set(right, 1, 1.0f);
    switch (c) {
    case 0:
    case 2:
        break;
    case 3:
        set(left, 2, minus3dB), set(right, 2, minus3dB);
        break;
    case 4:
        set(left, 2, minus3dB), set(right, 3, minus3dB);
        break;
    case 5:
        set(left, 2, minus3dB), set(left, 3, minus3dB), set(right, 2, minus3dB), set(right, 4, minus3dB);
        break;
    // Index 3, the LFE, gets no gain and stays at 0 in both rows.
    case 6:
        set(left, 2, minus3dB), set(left, 4, minus3dB), set(right, 2, minus3dB), set(right, 5, minus3dB);
        // With seven channels, index 4 feeds both sides at 0.5 and index 3 is again left out.
        break;
    case 7:
        set(left, 2, minus3dB), set(left, 4, 0.5f), set(left, 5, minus3dB);
        set(right, 2, minus3dB), set(right, 4, 0.5f), set(right, 6, minus3dB);
        break;
    // Eight channels or more: those from index 8 on keep a gain of 0.
    default:
        set(left, 2, minus3dB), set(left, 4, 0.5f), set(left, 6, 0.5f);
        set(right, 2, minus3dB), set(right, 5, 0.5f), set(right, 7, 0.5f);
        break;
    }
    return rows;
}

}  // namespace corvel::AudioConvert
