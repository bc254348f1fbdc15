// Small files that must never be seen half written (settings, saved catalogue answers): the bytes go
// to a temporary file beside the target, are flushed, and replace the target in one rename. They are
// read back whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::AtomicFile {

// Creates missing parent folders. Throws MFError naming the file when any step fails; the
// temporary file is removed then and the old file stays as it was.
void write(const std::filesystem::path& path, std::string_view bytes);

// The whole file; none when it cannot be opened or a read fails.
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace corvel::AtomicFile
