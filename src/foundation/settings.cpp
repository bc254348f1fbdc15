#include "foundation/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/process_env.h"
#include "foundation/run_control.h"

namespace corvel::Settings {
namespace {

namespace fs = std::filesystem;

std::mutex lock;
// The file's values as last read or written, and which file they came from.
std::optional<nlohmann::json> loaded;
fs::path loadedFrom;

fs::path configFolder() {
    if (auto xdg = ProcessEnv::get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        return *xdg;
    const auto home = ProcessEnv::get("HOME");
    return fs::path(home && !home->empty() ? *home : "/") / ".config";
}

nlohmann::json readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::stringstream buffer;
    buffer << in.rdbuf();
    // A damaged file reads as no settings at all: every key then has its default.
    auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

// Must be called with `lock` held.
nlohmann::json& values() {
    const fs::path path = file();
    if (!loaded || loadedFrom != path) {
        loaded = readFile(path);
        loadedFrom = path;
    }
    return *loaded;
}

void writeAll(int fd, const std::string& bytes, const fs::path& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw MFError("cannot write settings " + path.string() + ": " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

// Writes beside the file, flushes, then renames over it, so a crash leaves the old or the new
// file whole, never half of one.
void save(const nlohmann::json& json, const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw MFError("cannot write settings " + path.string() + ": " + std::strerror(errno));
    try {
        writeAll(fd, json.dump(2) + "\n", path);
        if (::fsync(fd) != 0) throw MFError("cannot write settings " + path.string() + ": " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw MFError("cannot write settings " + path.string() + ": " + std::strerror(error));
    }
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

fs::path file() { return configFolder() / "Corvel" / "settings.json"; }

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
    save(updated, loadedFrom);
    loaded = std::move(updated);
}

void remove(const std::string& key) {
    std::lock_guard guard(lock);
    nlohmann::json updated = values();
    if (!updated.contains(key)) return;
    updated.erase(key);
    save(updated, loadedFrom);
    loaded = std::move(updated);
}

void reloadForTests() {
    std::lock_guard guard(lock);
    loaded.reset();
    loadedFrom.clear();
}

}  // namespace corvel::Settings
