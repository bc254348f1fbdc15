#include "foundation/settings.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/converter_delivery.h"
#include "foundation/iso_time.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"

namespace corvel::Settings {
namespace {

namespace fs = std::filesystem;

std::mutex lock;
std::atomic<uint64_t> changes{0};
// The file's values as last read or written, and which file they came from.
std::optional<nlohmann::json> loaded;
fs::path loadedFrom;

// Set when the file could not be read: the sentence to show once, and whether the file is to be
// left as it is (it could not be moved aside).
std::optional<std::string> notice;
bool keepOffFile = false;

// A damaged file would be lost at the next change, which writes every value from memory: it is kept
// beside under a name of its own, and every key has its default until then.
void setAside(const fs::path& path) {
    std::string stamp = IsoTime::format(std::chrono::system_clock::now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    fs::path aside = path;
    aside += ".unreadable-" + stamp;
    const std::string opening = "Corvel couldn't read its settings file, so every setting is back to its default. ";
    if (Converter::moveNoReplace(path, aside) == 0) {
        notice = opening + "The old file was kept as " + aside.string() + ".";
    } else {
        keepOffFile = true;
        notice = opening + "The old file was left where it is, and changes are not saved.";
    }
}

nlohmann::json readFile(const fs::path& path) {
    keepOffFile = false;
    const auto text = AtomicFile::read(path);
    if (!text) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        setAside(path);
        return nlohmann::json::object();
    }
    return parsed;
}

// Must be called with `lock` held.
void write(const nlohmann::json& updated) {
    if (keepOffFile) throw MFError("the settings file can't be read, so Corvel doesn't write over it");
    AtomicFile::write(loadedFrom, updated.dump(2) + "\n");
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
    write(updated);
    loaded = std::move(updated);
    ++changes;
}

void remove(const std::string& key) {
    std::lock_guard guard(lock);
    nlohmann::json updated = values();
    if (!updated.contains(key)) return;
    updated.erase(key);
    write(updated);
    loaded = std::move(updated);
    ++changes;
}

std::optional<std::string> takeNotice() {
    std::lock_guard guard(lock);
    values();
    return std::exchange(notice, std::nullopt);
}

uint64_t changeCount() {
    return changes.load();
}

void reloadForTests() {
    std::lock_guard guard(lock);
    ++changes;
    loaded.reset();
    loadedFrom.clear();
    notice.reset();
    keepOffFile = false;
}

}  // namespace corvel::Settings
