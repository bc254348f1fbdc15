// The kind of a file as its name says it, for comparing against the extensions Corvel knows.
#pragma once

#include <filesystem>
#include <string>

namespace corvel {

// The extension without its dot, ASCII letters lower-cased ("X.MOV" gives "mov"); the kinds of file
// Corvel knows have ASCII extensions, so nothing more is needed to compare them.
inline std::string lowerExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

}  // namespace corvel
