// User settings: a JSON file "$XDG_CONFIG_HOME/Corvel/settings.json" with typed values, written
// atomically. A missing key means its default; a file that can't be read is kept aside, never
// written over. Safe to read and write from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvel::Settings {

std::optional<nlohmann::json> value(const std::string& key);
bool boolValue(const std::string& key, bool fallback);
std::optional<std::string> string(const std::string& key);
std::optional<std::vector<std::string>> stringList(const std::string& key);
std::optional<double> number(const std::string& key);

// Stores and writes the file at once.
void set(const std::string& key, const nlohmann::json& value);
void remove(const std::string& key);

// Once, after the file was found unreadable (and kept aside as "settings.json.unreadable-<UTC
// time>"), the sentence that says so; none otherwise. Reads the file when it was not read yet.
std::optional<std::string> takeNotice();

// Goes up with every change of a value (and when the file is read afresh), so that what was worked
// out from the settings can tell that it is out of date.
uint64_t changeCount();

// Where the file lives (from the captured environment).
std::filesystem::path file();
// Forgets what was read, so the next read loads the file again (tests point XDG_CONFIG_HOME elsewhere).
void reloadForTests();

}  // namespace corvel::Settings
