// The targets that read and write real files keep them in one temporary folder of the fuzzing
// process, removed when it exits, and split an input into a control byte and one or two files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvel::fuzz {

// In memory where the system offers such a folder: a run writes its files thousands of times a second.
inline const std::filesystem::path& folder() {
    static const std::filesystem::path made = [] {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string name = (base / "corvel-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data())) std::abort();
        static const std::string removed = name;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        return std::filesystem::path(name);
    }();
    return made;
}

// Writes `size` bytes to `name` in the folder, replacing what was there.
inline std::filesystem::path put(const std::string& name, const uint8_t* data, size_t size) {
    const std::filesystem::path path = folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) std::abort();
    return path;
}

// Nothing a target writes needs to reach the disk; a flush that does nothing keeps runs fast.
inline int noFlush(int) { return 0; }

inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An input read as a control byte, a 32-bit big-endian length, that many bytes of a first file
// (fewer when the input is shorter) and the rest as a second file.
struct TwoFiles {
    uint8_t control = 0;
    std::filesystem::path first;
    std::filesystem::path second;
};

inline bool split(const uint8_t* data, size_t size, TwoFiles& files) {
    if (size < 5) return false;
    files.control = data[0];
    const size_t length = (size_t{data[1]} << 24) | (size_t{data[2]} << 16) | (size_t{data[3]} << 8) | data[4];
    const size_t first = length < size - 5 ? length : size - 5;
    files.first = put("first.mp4", data + 5, first);
    files.second = put("second.mp4", data + 5 + first, size - 5 - first);
    return true;
}

}  // namespace corvel::fuzz
