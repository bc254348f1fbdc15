#include "foundation/settings.h"

#include <atomic>
#include <mutex>

#include "foundation/atomic_file.h"
#include "foundation/paths.h"

namespace corvel::Settings {
namespace {

namespace fs = std::filesystem;

std::mutex lock;
std::atomic<uint64_t> changes{0};
// The file's values as last read or written, and which file they came from.
std::optional<nlohmann::json> loaded;
fs::path loadedFrom;

nlohmann::json readFile(const fs::path& path) {
    const auto text = AtomicFile::read(path);
    if (!text) return nlohmann::json::object();
    // A damaged file reads as no settings at all: every key then has its default.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

// Must be called with `lock` held.
nlohmann::json& values() {
    const fs::path path = file();
    if (!loaded || loadedFrom != path) {
        ++changes;
        loaded = readFile(path);
        loadedFrom = path;
    }
    return *loaded;
}

}  // namespace

fs::path file() { return Paths::configHome() / "Corvel" / "settings.json"; }

std::optional<nlohmann::json> value(const std::string& key) {
    std::lock_guard guard(lock);
    const auto& json = values();
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return *it;
}

bool boolValue(const std::string& key, bool fallback) {
    auto v = value(key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<std::string> string(const std::string& key) {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> stringList(const std::string& key) {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : *v) {
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
    }
    return list;
}

std::optional<double> number(const std::string& key) {
    auto v = value(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

void set(const std::string& key, const nlohmann::json& newValue) {
    std::lock_guard guard(lock);
    nlohmann::json updated = values();
    updated[key] = newValue;
    AtomicFile::write(loadedFrom, updated.dump(2) + "\n");
    loaded = std::move(updated);
    ++changes;
}

void remove(const std::string& key) {
    std::lock_guard guard(lock);
    nlohmann::json updated = values();
    if (!updated.contains(key)) return;
    updated.erase(key);
    AtomicFile::write(loadedFrom, updated.dump(2) + "\n");
    loaded = std::move(updated);
    ++changes;
}

uint64_t changeCount() {
    return changes.load();
}

void reloadForTests() {
    std::lock_guard guard(lock);
    ++changes;
    loaded.reset();
    loadedFrom.clear();
}

}  // namespace corvel::Settings
