// Text whose encoding nobody wrote down (sidecar subtitles, file and folder names from other
// systems) read as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace corvel::TextDecoding {

// The bytes as UTF-8 text: UTF-16 without a byte-order mark where every other byte is 0, else UTF-8,
// else UTF-16 after a byte-order mark, else Windows-1252, whose five undefined bytes each become U+FFFD.
std::string decode(std::string_view bytes);

// A file or folder name's bytes as text to read and search by, decoded as `decode` does it. Only the
// text is decoded; the path keeps its bytes.
std::string nameText(std::string_view bytes);

}  // namespace corvel::TextDecoding
