// Reads one video file into a ScannedFile: size, running time, tracks, stored tags and, for MP4
// and M4V, the sound layout. Never changes the file and never fails: what cannot be read stays
// empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "identify/scanned_file.h"

namespace corvel::Probe {

ScannedFile read(const std::filesystem::path& path);

// The four bytes of `code`, most significant first, each as the character of that code point
// ("©nam" for A9 6E 61 6D).
std::string fourCC(uint32_t code);

// The ISO 639-2/T code of a QuickTime (Macintosh) language code; none for "unspecified" and codes
// without a language.
std::optional<std::string> macLanguage(uint16_t code);

// Durations outside (0, 10^7) seconds, NaN and infinity say nothing about the file.
std::optional<double> plausibleDuration(std::optional<double> seconds);

}  // namespace corvel::Probe
