#include "foundation/settings.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/bounded_json.h"
#include "foundation/file_ops.h"
#include "foundation/iso_time.h"
#include "foundation/paths.h"
#include "foundation/record_path.h"
#include "foundation/run_control.h"

namespace corvel::Settings {
namespace {

namespace fs = std::filesystem;

std::mutex lock;
std::atomic<uint64_t> changes{0};
// The file's values as last read or stored, and which file they came from.
std::optional<nlohmann::json> loaded;
fs::path loadedFrom;
// The sentence about the first write that failed, and whether it has gone to `report` yet.
std::optional<std::string> unsaved;
bool unsavedReported = false;
std::function<void(const std::string&)> report;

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
    if (FileOps::moveNoReplace(path, aside) == 0) {
        notice = opening + "The old file was kept as " + aside.string() + ".";
    } else {
        keepOffFile = true;
        notice = opening + "The old file was left where it is, and changes are not saved.";
    }
}

nlohmann::json readFile(const fs::path& path) {
    keepOffFile = false;
    const auto text = BoundedJson::readFile(path);
    std::error_code ec;
    if (!text && !fs::exists(fs::symlink_status(path, ec))) return nlohmann::json::object();
    // What is there but can't be read (a pipe, a folder, a file of another user) is kept like a
    // damaged file: the next change would replace it.
    auto parsed = text ? BoundedJson::parse(*text) : nlohmann::json(nlohmann::json::value_t::discarded);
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

// Keeps `updated` whether or not it reaches the file, so that a setting changed on a computer that
// cannot store it still holds for this run. Must be called with `lock` held; answers the sentence
// to report, once.
std::optional<std::string> store(nlohmann::json updated, bool& written) {
    written = true;
    std::optional<std::string> toReport;
    try {
        write(updated);
    } catch (const MFError& error) {
        written = false;
        if (!unsaved)
            unsaved =
                std::string("Corvel couldn't save its settings (") + error.what() + "); they last until Corvel quits";
        if (report && !unsavedReported) {
            unsavedReported = true;
            toReport = unsaved;
        }
    }
    loaded = std::move(updated);
    ++changes;
    return toReport;
}

// Outside the lock: the report may read settings again.
void tell(const std::optional<std::string>& sentence, const std::function<void(const std::string&)>& to) {
    if (sentence && to) to(*sentence);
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

bool set(const std::string& key, const nlohmann::json& newValue) {
    bool written = false;
    std::optional<std::string> sentence;
    std::function<void(const std::string&)> to;
    {
        std::lock_guard guard(lock);
        nlohmann::json updated = values();
        updated[key] = newValue;
        sentence = store(std::move(updated), written);
        if (sentence) to = report;
    }
    tell(sentence, to);
    return written;
}

bool setPath(const std::string& key, const std::string& path) {
    bool written = false;
    std::optional<std::string> sentence;
    std::function<void(const std::string&)> to;
    {
        std::lock_guard guard(lock);
        nlohmann::json updated = values();
        updated.erase(RecordPath::bytesKey(key));
        RecordPath::put(updated, key, path);
        sentence = store(std::move(updated), written);
        if (sentence) to = report;
    }
    tell(sentence, to);
    return written;
}

bool remove(const std::string& key) {
    bool written = true;
    std::optional<std::string> sentence;
    std::function<void(const std::string&)> to;
    {
        std::lock_guard guard(lock);
        nlohmann::json updated = values();
        if (!updated.contains(key)) return true;
        updated.erase(key);
        sentence = store(std::move(updated), written);
        if (sentence) to = report;
    }
    tell(sentence, to);
    return written;
}

void onUnsaved(std::function<void(const std::string& sentence)> newReport) {
    std::optional<std::string> sentence;
    std::function<void(const std::string&)> to;
    {
        std::lock_guard guard(lock);
        report = std::move(newReport);
        if (unsaved && report && !unsavedReported) {
            unsavedReported = true;
            sentence = unsaved;
            to = report;
        }
    }
    tell(sentence, to);
}

std::optional<std::string> path(const std::string& key) {
    std::lock_guard guard(lock);
    return RecordPath::get(values(), key);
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
    unsaved.reset();
    unsavedReported = false;
}

}  // namespace corvel::Settings
