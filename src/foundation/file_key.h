// The standardised form of a file location, and one canonical key made of it. Every place that
// compares file locations, or names something after one, goes through standardized().
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvel {

// Whether the text is already in the standardised form: absolute, without empty, "." or ".."
// components and without a trailing separator. The scan's paths all are, so they need no work.
inline bool isStandardized(std::string_view text) {
    if (text.size() < 2 || text.front() != '/' || text.back() == '/') return false;
    for (size_t start = 1; start < text.size();) {
        const size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Absolute (against the current folder), with "." and ".." components resolved lexically and no
// trailing separator, so "a/b/" and "a/./c/../b" name the place "a/b" does. Links are not followed.
// Where the current folder can't be read, a relative path stays relative.
inline std::filesystem::path standardized(const std::filesystem::path& path) {
    if (isStandardized(path.native())) return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::filesystem::path normal = (ec ? path : absolute).lexically_normal();
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    return normal;
}

class FileKey {
public:
    FileKey() = default;
    explicit FileKey(const std::filesystem::path& path) : path_(standardized(path)) {}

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
