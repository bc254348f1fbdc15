/*
 * Opens one Matroska file and prints a summary of it as text, one line for the file and one for
 * each track. The duration passes through decimal so that it reads the same under every locale.
 */
#include "entry/media_checks.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "convert/mkv_file.h"

namespace corvel::Headless {

std::string decimal(double value) {
    char buffer[64];
    // The shortest round-trip form; std::to_chars never depends on the locale.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".ni") != std::string::npos) return text;  // has a point, or is inf/nan
    // The point goes in front of an exponent, or at the end without one: 48000 gives "48000.0",
    // while 100000, whose shortest form is "1e+05", gives "1.0e+05".
    const size_t exponent = text.find('e');
    text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    return text;
}

void mkvInfo(const std::filesystem::path& file, std::ostream& out) {
    const auto mkv = MKVFile::open(file);
    if (!mkv) {
        out << "not readable\n";
        return;
    }
    // A file without a stated duration prints 0.0 here.
    std::string line = fmt::format("duration {} s, chapters {}", decimal(mkv->durationSeconds().value_or(0.0)),
                                   mkv->chapters().size());
    for (size_t i = 0; i < mkv->chapters().size(); ++i) {
        const auto& chapter = mkv->chapters()[i];
        // Integer division cuts fractions off: a start of 1,999,999 ns prints as 1ms.
        line += fmt::format("{}{}ms {}", i == 0 ? ": " : " | ", chapter.startNs / 1'000'000, chapter.title);
    }
    out << line << '\n';
    const auto stats = mkv->blockStats();
    for (const auto& track : mkv->tracks()) {
        // A track without an entry in the statistics is still listed, with 0 blocks.
        const auto counted = stats.find(track.number);
        out << fmt::format("track {} type {} {} lang {} default {} forced {} name {} ch {} blocks {}\n", track.number,
                           track.type, track.codecID, track.language, track.isDefault, track.isForced,
                           track.name.value_or("-"), track.channels, counted == stats.end() ? 0 : counted->second.count);
    }
}

}  // namespace corvel::Headless
