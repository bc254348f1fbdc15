// User settings: a JSON file "$XDG_CONFIG_HOME/Corvel/settings.json" with typed values, written
// atomically. A missing key means its default; a file that can't be read is kept aside, never
// written over. Safe to read and write from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvel::Settings {

std::optional<nlohmann::json> value(const std::string& key);
bool boolValue(const std::string& key, bool fallback);
std::optional<std::string> string(const std::string& key);
std::optional<std::vector<std::string>> stringList(const std::string& key);
std::optional<double> number(const std::string& key);
// A path stored as records store them (RecordPath): exact even when it is not UTF-8.
std::optional<std::string> path(const std::string& key);

// Stores the value at once and writes the file; answers whether the file was written. A value
// that could not be written (a full disk, a read-only home, a file where the folder should be) is
// kept all the same and lasts until Corvel quits; the first such failure is reported once.
bool set(const std::string& key, const nlohmann::json& value);
bool remove(const std::string& key);
// Stores a path under `key`, with its byte form beside it when it needs one, in one write.
bool setPath(const std::string& key, const std::string& path);

// Called once, on the thread of the failed write, with the sentence for the user about the first
// write that failed: "Corvel couldn't save its settings (REASON); they last until Corvel quits". A
// failure before the call is reported at once. Only the last report set is called.
void onUnsaved(std::function<void(const std::string& sentence)> report);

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
