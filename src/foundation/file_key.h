// One canonical key for a file location: an absolute, lexically normal path. Every place that
// compares file locations compares these.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace corvel {

class FileKey {
public:
    FileKey() = default;
    explicit FileKey(const std::filesystem::path& path)
        : path_(std::filesystem::absolute(path).lexically_normal()) {
        // "a/b/" and "a/b" name the same place.
        if (path_.has_relative_path() && !path_.has_filename()) path_ = path_.parent_path();
    }

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }

    auto operator<=>(const FileKey& other) const { return path_.native() <=> other.path_.native(); }
    bool operator==(const FileKey& other) const { return path_.native() == other.path_.native(); }

private:
    std::filesystem::path path_;
};

}  // namespace corvel

template <>
struct std::hash<corvel::FileKey> {
    size_t operator()(const corvel::FileKey& key) const noexcept { return std::hash<std::string>()(key.path().native()); }
};
