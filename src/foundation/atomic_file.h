// Small files that must never be seen half written (settings, saved catalogue answers): the bytes go
// to a temporary file beside the target, are flushed, and replace the target in one rename. They are
// read back whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::AtomicFile {

// Whether the bytes reach the device before the rename publishes them. A cache, whose lost entry
// costs only a new download, skips the flush; after a crash its file may then be empty or missing.
enum class Flush { toDevice, none };

// Creates missing parent folders. Throws MFError naming the file when any step fails; the
// temporary file is removed then and the old file stays as it was.
void write(const std::filesystem::path& path, std::string_view bytes, Flush flush = Flush::toDevice);

// The same for contents too large to hold whole: `produce` hands the bytes, piece by piece, to the
// sink it is given. An exception from `produce` removes the temporary file and passes on.
using Sink = std::function<void(std::string_view)>;
void write(const std::filesystem::path& path, const std::function<void(const Sink&)>& produce,
           Flush flush = Flush::toDevice);

// Which version of a file was read: every write gives the file a new inode, and a change by other
// means changes its size or time of modification.
struct Version {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since 1970

    bool operator==(const Version&) const = default;
};

// The whole file, in one allocation of its size; none when it cannot be opened, is no regular
// file, a read fails, or it holds more than `maxBytes`: then no more than one byte past them is
// read, and none when its size says so at once. A pipe, a device or a folder under the name is
// never read, so it cannot hold the caller up. `version`, when given, is set to the version read.
std::optional<std::string> read(const std::filesystem::path& path, Version* version = nullptr,
                                size_t maxBytes = std::numeric_limits<size_t>::max());
// The version of the file now at `path` (links followed); none when there is none.
std::optional<Version> versionOf(const std::filesystem::path& path);

// Whether `name` is one a write gives its temporary file: "<name>.tmp-<process number>-<count>".
// Answers the process number, none for any other name.
std::optional<long> temporaryOwner(const std::string& name);
// Removes, in `folder` and the folders below it (links are not followed), the temporary files of
// writes whose process no longer runs, as a killed write leaves them; a write still going on in a
// running process, and every other file, is left. Answers how many files it removed.
size_t removeLeftovers(const std::filesystem::path& folder);

}  // namespace corvel::AtomicFile
