// Arbitrary bytes as a decoded WAV file: reading its header must never crash, hang or read out of
// bounds, what it answers must lie inside the file, and reading the samples it points at in the
// encoders' blocks must stay within their byte budget however many channels the header claims.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/audio_convert.h"
#include "convert/wav_samples.h"
#include "foundation/run_control.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = corvel::fuzz::memoryFile(data, size);
    if (fd < 0) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const auto wav = corvel::AudioConvert::readWAVHeader(path);
        if (wav.dataOffset > size || wav.dataLength > size - wav.dataOffset) std::abort();
        const int64_t bytesPerFrame = wav.channels * (wav.bitsPerSample / 8);
        if (bytesPerFrame > 0) {
            corvel::AudioConvert::WAVSamples samples(path, wav, bytesPerFrame);
            const int64_t frames = samples.blockFrames(32'768);
            if (frames * bytesPerFrame > corvel::AudioConvert::WAVSamples::blockByteBudget && frames > 1) std::abort();
            for (int64_t first = 0; first < samples.totalFrames(); first += frames)
                if (samples.read(first, frames).size() > static_cast<size_t>(frames * bytesPerFrame)) std::abort();
        }
    } catch (const corvel::MFError&) {
    } catch (const std::system_error&) {
    }
    ::close(fd);
    return 0;
}
