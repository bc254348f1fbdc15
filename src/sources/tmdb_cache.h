// The response cache under TMDB clients and picture downloads: answers kept by full request address
// in a folder shared by every client and every run, with a memory layer per cache object. Writes
// are atomic (a whole file renamed into place), so clients in several threads and processes can
// share the folder. Only the answer is kept, never a header of the request, so no saved answer
// holds the access token.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/http_client.h"

namespace corvel {

// One saved answer: the address it answered, its status, its headers ("Date" among them when the
// server sent one) and its body.
struct SavedAnswer {
    std::string url;
    int status = 200;
    HttpHeaders headers{};
    std::string body{};
};

class TMDBCache {
public:
    static constexpr uint64_t memoryCapacity = 20'000'000;
    static constexpr uint64_t diskCapacity = 200'000'000;

    // "Corvel/tmdb" in the caches home, whatever the build's channel: the answers are the
    // catalogue's, the same for every build.
    static std::filesystem::path defaultFolder();

    explicit TMDBCache(std::filesystem::path folder = defaultFolder(), uint64_t memoryBytes = memoryCapacity,
                       uint64_t diskBytes = diskCapacity);

    std::optional<SavedAnswer> lookup(const std::string& url);
    // Keeps only answers with status 200 and no larger than a twentieth of the disk capacity.
    void store(const SavedAnswer& answer);
    void remove(const std::string& url);
    // Removes every saved answer, in memory and on disk.
    void removeAll();

    const std::filesystem::path& folder() const { return folder_; }
    // The file an address is kept in.
    std::filesystem::path fileFor(const std::string& url) const;

private:
    void remember(const SavedAnswer& answer);
    // Removes the oldest answers while the folder holds more than the disk capacity; gives the bytes left.
    uint64_t trimDisk();

    std::filesystem::path folder_;
    uint64_t memoryBytes_;
    uint64_t diskBytes_;
    std::mutex mutex_;
    std::list<SavedAnswer> recent_;  // most recently used first
    std::map<std::string, std::list<SavedAnswer>::iterator> index_;
    uint64_t memoryUsed_ = 0;
    std::mutex diskMutex_;
    std::optional<uint64_t> diskUsed_;
};

}  // namespace corvel
