#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "convert/conversion_tracks.h"
#include "foundation/atomic_file.h"
#include "foundation/run_control.h"
#include "foundation/text.h"

namespace corvel::Converter {

namespace {

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The bytes after the byte-order mark; fails on an odd length or an unpaired surrogate.
std::optional<std::string> fromUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    auto unit = [&](size_t i) {
        const auto hi = static_cast<uint8_t>(bytes[bigEndian ? i : i + 1]);
        const auto lo = static_cast<uint8_t>(bytes[bigEndian ? i + 1 : i]);
        return static_cast<uint32_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 2; i < bytes.size(); i += 2) {
        const uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

// Code page 1252 from 0x80 to 0x9F; 0 marks the five bytes it leaves undefined.
constexpr uint16_t windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<std::string> fromWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 0x80 && b < 0xA0) {
            const uint16_t cp = windows1252High[b - 0x80];
            if (cp == 0) return std::nullopt;
            appendUtf8(out, cp);
        } else {
            appendUtf8(out, b);
        }
    }
    return out;
}

std::vector<Cue> sidecarCues(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > maxSidecarBytes) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<uint64_t>(in.gcount()) != size) return {};
    const auto text = decodeSidecar(bytes);
    if (!text) return {};
    return SubtitleText::parseSRT(*text);
}

}  // namespace

std::optional<std::string> decodeSidecar(std::string_view bytes) {
    if (Text::isValidUtf8(bytes)) return std::string(bytes);
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<uint8_t>(bytes[0]);
        const auto b1 = static_cast<uint8_t>(bytes[1]);
        std::optional<std::string> text;
        if (b0 == 0xFF && b1 == 0xFE) text = fromUtf16(bytes, false);
        if (b0 == 0xFE && b1 == 0xFF) text = fromUtf16(bytes, true);
        if (text) return text;
    }
    return fromWindows1252(bytes);
}

void prepareSubtitles(const MKVFile& mkv, const ConvertPlanSnapshot& plan, const std::filesystem::path& work,
                      RunControl& control, const JobProgress& progress, const PictureCues& pictureCues,
                      ConversionTracks& tracks) {
    progress(0.36, "Preparing subtitles");
    for (const ConvertPlanSnapshot::Sub& e : plan.subs) {
        control.checkpoint();
        std::vector<Cue> cues;
        if (e.kind == 0) {
            if (const MKVTrack* track = e.track ? mkv.track(*e.track) : nullptr) cues = SubtitleText::cues(mkv, *track);
        } else if (e.kind == 1) {
            if (const MKVTrack* track = e.track ? mkv.track(*e.track) : nullptr) {
                try {
                    cues = pictureCues(mkv, *track, e.language, e.splitForced, control);
                } catch (const MFError& error) {
                    tracks.notes.push_back(e.name + ": " + error.description());
                    continue;
                }
            }
        } else if (e.kind == 2 && e.sidecar) {
            cues = sidecarCues(*e.sidecar);
        }
        if (cues.empty()) {
            tracks.notes.push_back(e.name + ": no subtitle lines could be read; left out");
            continue;
        }
        const auto file = work / fmt::format("s{}.srt", tracks.subtitles.size() + 1);
        AtomicFile::write(file, SubtitleText::writeSRT(cues));
        tracks.subtitles.push_back(
            {e.forced, file, storedLanguage(e.language), cleanName(e.name), static_cast<int64_t>(cues.size())});
        tracks.expected.push_back({ConvertVerify::Expected::Sub{e.forced}, expectedLanguage(e.language)});
    }
}

}  // namespace corvel::Converter
