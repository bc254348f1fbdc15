/*
 * Keeps answers in two layers: a list in memory ordered by last use, and one file per address in
 * the folder. lookup() tries memory, then the disk, and copies a disk hit into memory; store()
 * writes the file first and remembers the answer only when that worked. Each layer has its own
 * mutex and byte count, and no method holds both mutexes at once. Age is not judged here: callers
 * decide whether an answer is too old.
 */
#include "sources/tmdb_cache.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/bounded_json.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/sha256.h"

namespace corvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* entrySuffix = ".answer";

// A saved answer on disk: one line of JSON (address, status, headers), then the body as sent.
std::string encode(const SavedAnswer& answer) {
    nlohmann::json head;
    head["url"] = answer.url;
    head["status"] = answer.status;
    head["headers"] = nlohmann::json::array();
    for (const auto& [name, value] : answer.headers) head["headers"].push_back({name, value});
    // dump() escapes line breaks inside texts, so the first newline in the file is the one that
    // ends the head, and the body may hold newlines of its own.
    std::string out = head.dump();
    out += '\n';
    out += answer.body;
    return out;
}

std::optional<SavedAnswer> decode(const std::string& bytes) {
    const size_t newline = bytes.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    auto head = BoundedJson::parse(std::string_view(bytes).substr(0, newline));
    // The types are checked before the conversions below, because get() throws on a value of
    // another type. A file in another form then counts as no answer.
    if (!head.is_object() || !head.contains("url") || !head["url"].is_string() || !head.contains("status") ||
        !head["status"].is_number_integer() || !head.contains("headers") || !head["headers"].is_array())
        return std::nullopt;
    SavedAnswer answer;
    answer.url = head["url"].get<std::string>();
    answer.status = head["status"].get<int>();
    for (const auto& pair : head["headers"]) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
        answer.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    answer.body = bytes.substr(newline + 1);
    return answer;
}

uint64_t sizeOf(const SavedAnswer& answer) {
    // The same answer must give the same size each time, since remember() adds it and removal
    // subtracts it. A 10-byte address with a 1,000-byte body and no headers counts as 1,074.
    uint64_t size = answer.url.size() + answer.body.size() + 64;
    for (const auto& [name, value] : answer.headers) size += name.size() + value.size();
    return size;
}

}  // namespace

fs::path TMDBCache::defaultFolder() { return Paths::cacheHome() / "Corvel" / "tmdb"; }

TMDBCache::TMDBCache(fs::path folder, uint64_t memoryBytes, uint64_t diskBytes)
    : folder_(std::move(folder)), memoryBytes_(memoryBytes), diskBytes_(diskBytes) {}

fs::path TMDBCache::fileFor(const std::string& url) const { return folder_ / (sha256Hex(url) + entrySuffix); }

std::optional<SavedAnswer> TMDBCache::lookup(const std::string& url) {
    {
        // The lock ends before the file is read, so a slow disk doesn't hold up memory hits in
        // other threads.
        std::lock_guard lock(mutex_);
        auto found = index_.find(url);
        if (found != index_.end()) {
            // splice moves the node to the front without copying the answer, and the iterator kept
            // in index_ stays valid.
            recent_.splice(recent_.begin(), recent_, found->second);
            return *found->second;
        }
    }
    const auto bytes = AtomicFile::read(fileFor(url));
    if (!bytes) return std::nullopt;
    auto answer = decode(*bytes);
    // The file name is a digest of the address; the address inside settles it.
    if (!answer || answer->url != url) return std::nullopt;
    remember(*answer);
    return answer;
}

void TMDBCache::store(const SavedAnswer& answer) {
    // With the default capacity of 200,000,000 bytes a body may have up to 10,000,000, so one
    // answer can't push out a large part of the folder.
    if (answer.status != 200 || answer.body.size() > diskBytes_ / 20) return;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const std::string bytes = encode(answer);
    try {
        AtomicFile::write(fileFor(answer.url), bytes, AtomicFile::Flush::none);
    } catch (const MFError&) {
        return;
    }
    remember(answer);
    // The folder is measured once; later answers are added to the count (a replaced answer counts
    // twice, which only brings the next measurement forward) and the folder is measured and
    // trimmed again when the count passes the capacity.
    std::lock_guard lock(diskMutex_);
    if (diskUsed_) *diskUsed_ += bytes.size();
    // An unset count means that the folder hasn't been measured yet. It can't start from zero,
    // because other runs and clients fill the same folder.
    if (!diskUsed_ || *diskUsed_ > diskBytes_) diskUsed_ = trimDisk();
}

void TMDBCache::remove(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        auto found = index_.find(url);
        if (found != index_.end()) {
            // The size is taken off first, while the iterator still points at the answer.
            memoryUsed_ -= sizeOf(*found->second);
            recent_.erase(found->second);
            index_.erase(found);
        }
    }
    std::error_code ec;
    fs::remove(fileFor(url), ec);
}

void TMDBCache::removeAll() {
    {
        std::lock_guard lock(mutex_);
        recent_.clear();
        index_.clear();
        memoryUsed_ = 0;
    }
    std::lock_guard lock(diskMutex_);
    // An unset count makes the next store() measure the folder afresh.
    diskUsed_.reset();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) fs::remove_all(entry.path(), ec);
}

void TMDBCache::remember(const SavedAnswer& answer) {
    const uint64_t size = sizeOf(answer);
    if (size > memoryBytes_) return;
    std::lock_guard lock(mutex_);
    auto found = index_.find(answer.url);
    // The old entry goes first, so that its bytes aren't counted twice and no list node is left
    // without an index entry.
    if (found != index_.end()) {
        memoryUsed_ -= sizeOf(*found->second);
        recent_.erase(found->second);
        index_.erase(found);
    }
    recent_.push_front(answer);
    index_[answer.url] = recent_.begin();
    memoryUsed_ += size;
    // The least recently used answers leave from the back. The one just added sits at the front
    // and fits by itself, so it stays.
    while (memoryUsed_ > memoryBytes_ && !recent_.empty()) {
        memoryUsed_ -= sizeOf(recent_.back());
        // The address is held in the list node, so the node is removed last.
        index_.erase(recent_.back().url);
        recent_.pop_back();
    }
}

// The caller must hold diskMutex_.
uint64_t TMDBCache::trimDisk() {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        uint64_t size;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder_, ec)) {
        if (item.path().extension() != entrySuffix) continue;
        // Another process may remove a file after it was listed; a file that can't be measured is
        // left out of the total.
        std::error_code itemError;
        const uint64_t size = item.file_size(itemError);
        const auto time = item.last_write_time(itemError);
        if (itemError) continue;
        entries.push_back({item.path(), time, size});
        total += size;
    }
    if (total <= diskBytes_) return total;
    // The oldest answers go first.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const auto& entry : entries) {
        // With a capacity of 100 and files of 60, 50 and 40 from oldest to newest, removing the
        // first brings the total from 150 to 90 and the other two stay.
        if (total <= diskBytes_) break;
        if (fs::remove(entry.path, ec)) total -= entry.size;
    }
    return total;
}

}  // namespace corvel
