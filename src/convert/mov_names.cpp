/*
 * Rewrites handler names and language codes inside an MP4 index box without changing its length,
 * so the result fits exactly where it came from. normaliseFile finds the moov box, reads its
 * payload into memory, lets normalise edit it and patches the file only when something changed.
 * The edits happen in visitTracks, which handles name and language separately for each track and
 * reports through the shared `changed` flag.
 */
#include "convert/mov_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "foundation/fd.h"
#include "foundation/file_ops.h"
#include "foundation/run_control.h"

namespace corvel::MovNames {
namespace {

// Macintosh language codes 0 to 45 (Inside Macintosh: Text), as the three-letter codes the rest of
// Corvel writes.
constexpr std::array<const char*, 46> kMacLanguages = {
    "eng", "fre", "ger", "ita", "dut", "swe", "spa", "dan", "por", "nor", "heb", "jpn", "ara", "fin", "gre", "ice",
    "mlt", "tur", "hrv", "chi", "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est", "lav", "sme", "fao", "per",
    "rus", "chi", "dut", "gle", "alb", "rum", "cze", "slo", "slv", "yid", "srp", "mac", "bul", "ukr"};

constexpr uint16_t kUnspecified = 0x7FFF;
// A packed ISO 639-2 code starts with a letter, so it is at least 1 << 10.
constexpr uint16_t kFirstPacked = 0x400;

// Stores each letter as 1 to 26 in five bits: "eng" is 5, 14, 7, so 5 × 1024 + 14 × 32 + 7 =
// 0x15C7. The code must be three lowercase letters, as the table's entries and "und" are.
uint16_t pack(const std::string& code) {
    return static_cast<uint16_t>(((code[0] - 0x60) << 10) | ((code[1] - 0x60) << 5) | (code[2] - 0x60));
}

void visitTracks(Bytes& moov, int64_t from, int64_t to, bool& changed) {
    const ByteView view(moov);
    // The edits below overwrite bytes and never resize `moov`, so box offsets found earlier stay
    // right.
    for (const Box& trak : children(view, from, to)) {
        if (trak.type != "trak") continue;
        if (const auto hdlr = find(view, trak, {"mdia", "hdlr"})) {
            // Version and flags, pre-defined, handler type and 12 reserved bytes, then the name.
            const int64_t name = hdlr->start + 24;
            const int64_t length = hdlr->end - name;
            // A box without room for a name gives -1, which fails the test below before any byte
            // is read.
            const int64_t count = length > 0 ? u8(view, name) : -1;
            // A counted string fills the rest of the box, or leaves only zero bytes after it.
            bool counted = count > 0 && count < length;
            // In 13 bytes, 0C followed by twelve characters is counted: 12 is below 13 and nothing
            // is left over. A plain "SoundHandler" with its zero byte starts with 'S', 83, which
            // is too large for a count.
            for (int64_t i = name + 1 + count; counted && i < hdlr->end; ++i) counted = u8(view, i) == 0;
            if (counted) {
                // Moves the text down over the count byte, front to back so no byte is lost; the
                // place freed at the end takes the zero.
                for (int64_t i = 0; i < count; ++i)
                    moov[static_cast<size_t>(name + i)] = moov[static_cast<size_t>(name + 1 + i)];
                moov[static_cast<size_t>(name + count)] = 0;
                changed = true;
            }
        }
        if (const auto mdhd = find(view, trak, {"mdia", "mdhd"})) {
            // The language follows version and flags, two times, timescale and duration: 4 + 8 + 8
            // + 4 + 8 = 32 bytes in version 1, whose times and duration are 64-bit, and 20
            // otherwise.
            const int64_t at = mdhd->start + (u8(view, mdhd->start) == 1 ? 32 : 20);
            if (at + 2 > mdhd->end) continue;
            const uint16_t code = u16(view, at);
            // Packed codes stay as they are. 0x7FFF is above the threshold too but means
            // unspecified, so it goes on and becomes "und", 0x55C4.
            if (code >= kFirstPacked && code != kUnspecified) continue;
            const uint16_t packed = pack(isoLanguage(code));
            moov[static_cast<size_t>(at)] = static_cast<uint8_t>(packed >> 8);
            moov[static_cast<size_t>(at + 1)] = static_cast<uint8_t>(packed & 0xFF);
            changed = true;
        }
    }
}

}  // namespace

std::string isoLanguage(uint16_t macCode) {
    if (macCode < kMacLanguages.size()) return kMacLanguages[macCode];
    return "und";
}

bool normalise(Bytes& moov) {
    bool changed = false;
    visitTracks(moov, 0, static_cast<int64_t>(moov.size()), changed);
    return changed;
}

void normaliseFile(const std::filesystem::path& file) {
    std::error_code error;
    Fd fd = openRegular(file, O_RDONLY, error);
    if (!fd.valid()) throw std::system_error(error, "opening the new file");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw std::system_error(errno, std::generic_category(), "reading the new file");
    std::optional<TopBox> moovBox;
    walkTopLevel(fd.get(), static_cast<uint64_t>(st.st_size), [&](const TopBox& box) {
        if (box.type == "moov") moovBox = box;
        return !moovBox;
    });
    // A box that claims to reach past the end of the file is refused before its size decides how
    // much memory is allocated.
    if (!moovBox || moovBox->offset + moovBox->size > static_cast<uint64_t>(st.st_size)) throw MFError(notAnMP4);
    const uint64_t payloadAt = moovBox->offset + static_cast<uint64_t>(moovBox->header);
    Bytes moov(moovBox->size - static_cast<uint64_t>(moovBox->header));
    if (readAt(fd.get(), moov.data(), moov.size(), payloadAt) != moov.size())
        throw std::system_error(EIO, std::generic_category(), "reading the new file");
    fd.close();
    if (!normalise(moov)) return;
    FileOps::patch(file, {{payloadAt, moov, "writing the new file's index box"}}, "opening the new file");
}

}  // namespace corvel::MovNames
