// Reading decoded WAV files: the header walk and the blocks of sample data.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "convert/audio_convert.h"
#include "convert/wav_samples.h"
#include "foundation/run_control.h"

namespace corvel::AudioConvert {
namespace {

constexpr uint16_t extensibleTag = 0xFFFE;
constexpr uint16_t floatTag = 3;
// Only the fields up to the start of an extensible header's sub-format are read.
constexpr uint64_t formatReadLimit = 40;
constexpr size_t formatMinimum = 16;     // tag, channels, rate, byte rate, block align, bits
constexpr size_t extensibleMinimum = 26;  // through the sub-format's first two bytes

// The most chunks walked for "fmt " and "data": a decoded sound has a handful before its data.
constexpr int chunkLimit = 1000;

// A chunk's identifier is four printable ASCII characters ("fmt ", "LIST").
bool isChunkID(std::string_view id) {
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

[[noreturn]] void systemFailure(int err, const std::filesystem::path& file) {
    throw std::system_error(err, std::generic_category(), file.string());
}

// Reads exactly `count` bytes or answers false at the end of the file; a failing read throws.
bool readExactly(int fd, uint8_t* into, size_t count, uint64_t offset, const std::filesystem::path& file) {
    int failure = 0;
    const size_t got = readAt(fd, into, count, offset, &failure);
    if (failure != 0) systemFailure(failure, file);
    return got == count;
}

}  // namespace

WAV readWAVHeader(const std::filesystem::path& file) {
    const Fd fd = openForReading(file);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) systemFailure(errno, file);
    const uint64_t length = static_cast<uint64_t>(st.st_size);

    // "RIFF" (or "RF64", whose sizes stand in a "ds64" chunk), the form's size and "WAVE"; the size
    // says nothing the chunks don't.
    uint8_t form[12];
    if (!readExactly(fd.get(), form, sizeof form, 0, file)) throw MFError(unreadableWAV);
    const std::string_view formText(reinterpret_cast<const char*>(form), sizeof form);
    if ((!formText.starts_with("RIFF") && !formText.starts_with("RF64")) || formText.substr(8) != "WAVE")
        throw MFError(unreadableWAV);

    WAV wav;
    bool sawFormat = false;
    uint64_t at = 12;
    for (int chunks = 0;; ++chunks) {
        // Bytes that are no chunks, or chunks of size 0 without end, end the walk here rather than
        // at the end of the file, 8 bytes at a time.
        if (at + 8 > length || chunks == chunkLimit) throw MFError(unreadableWAV);
        uint8_t head[8];
        if (!readExactly(fd.get(), head, sizeof head, at, file)) throw MFError(unreadableWAV);
        const std::string_view chunkID(reinterpret_cast<const char*>(head), 4);
        if (!isChunkID(chunkID)) throw MFError(unreadableWAV);
        const uint64_t chunkSize = le32(head + 4);
        if (chunkID == "fmt ") {
            uint8_t format[formatReadLimit] = {};
            int failure = 0;
            const size_t got = readAt(fd.get(), format, std::min(chunkSize, formatReadLimit), at + 8, &failure);
            if (failure != 0) systemFailure(failure, file);
            if (got < formatMinimum) throw MFError(unreadableWAV);
            uint16_t tag = le16(format);
            if (tag == extensibleTag && got >= extensibleMinimum) tag = le16(format + 24);
            wav.channels = le16(format + 2);
            wav.sampleRate = le32(format + 4);
            wav.bitsPerSample = le16(format + 14);
            wav.isFloat = tag == floatTag;
            sawFormat = true;
        } else if (chunkID == "data" && sawFormat) {
            wav.dataOffset = at + 8;
            const bool sizeUsable =
                chunkSize != 0 && chunkSize != 0xFFFFFFFF && wav.dataOffset + chunkSize <= length;
            wav.dataLength = sizeUsable ? chunkSize : length - wav.dataOffset;
            return wav;
        }
        at += 8 + chunkSize + (chunkSize & 1);
    }
}

WAVSamples::WAVSamples(const std::filesystem::path& file, const WAV& wav, int64_t bytesPerFrame)
    : path_(file), fd_(openForReading(file)), dataOffset_(wav.dataOffset), bytesPerFrame_(bytesPerFrame),
      totalFrames_(bytesPerFrame > 0 ? static_cast<int64_t>(wav.dataLength / static_cast<uint64_t>(bytesPerFrame))
                                     : 0) {}

int64_t WAVSamples::blockFrames(int64_t frames) const {
    return std::max<int64_t>(1, std::min(frames, blockByteBudget / std::max<int64_t>(bytesPerFrame_, 1)));
}

const std::vector<uint8_t>& WAVSamples::read(int64_t first, int64_t count) {
    buffer_.resize(static_cast<size_t>(count * bytesPerFrame_));
    int failure = 0;
    const size_t got = readAt(fd_.get(), buffer_.data(), buffer_.size(),
                              dataOffset_ + static_cast<uint64_t>(first * bytesPerFrame_), &failure);
    if (failure != 0) systemFailure(failure, path_);
    buffer_.resize(got);
    return buffer_;
}

}  // namespace corvel::AudioConvert
