// Saved answers of the iTunes and Apple TV catalogues: one file per request in the "sources" folder
// of the caches folder, named by the stable hash of the request key ("B885C8B.json"), holding the
// answer's body exactly as sent. An answer is trusted for 6 hours, and not when it was saved before
// the last refresh of a Review item from the sources in this run.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::SourceCache {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::chrono::seconds maxAge{21'600};

// The folder, created when missing (a failure is ignored: reads then find nothing).
std::filesystem::path dir();
// The key's stable hash in upper-case hexadecimal, then ".json".
std::string fileName(const std::string& key);

// The saved bytes when a fresh answer exists; none otherwise. Never fails.
std::optional<std::string> read(const std::string& key, TimePoint now);
// Saves the bytes as the answer for the key, replacing the old file in one step. Never fails.
void write(std::string_view data, const std::string& key);

// Answers saved before this moment are stale. The distant past when the process starts; moved to the
// present by a refresh from the sources.
TimePoint notBefore();
void setNotBefore(TimePoint moment);

}  // namespace corvel::SourceCache
