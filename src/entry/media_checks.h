// Maintenance modes of the command line that look at one media file and print what they find.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace corvel::Headless {

// "--mkv-info": a Matroska file's duration and chapters on one line, then one line per track with its
// flags, channels and frame count; "not readable" for a file that can't be read as Matroska.
void mkvInfo(const std::filesystem::path& file, std::ostream& out);

// A number as the shortest text that reads back exactly, always with a decimal point (48000 → "48000.0").
std::string decimal(double value);

}  // namespace corvel::Headless
