// Text whose encoding nobody wrote down (sidecar subtitles, file and folder names from other
// systems) read as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvel::TextDecoding {

// The bytes as UTF-8 text: after a byte-order mark (UTF-32 in either order, UTF-8, UTF-16 in either
// order) as the mark says, the mark left out; else UTF-16 where most 16-bit units hold a zero byte in
// one place and hardly any in the other, and the bytes decode cleanly so; else UTF-8; else
// Windows-1252, whose five undefined bytes each become U+FFFD.
std::string decode(std::string_view bytes);

// The pieces of one text (the cues of one subtitle track) each decoded as `decode` does, except that
// UTF-16 without a mark is recognised by the zero bytes of all the pieces together: a piece made only
// of characters beyond Latin-1 (’, …) has no zero byte of its own.
std::vector<std::string> decodeAll(const std::vector<std::string_view>& pieces);

// A file or folder name's bytes as text to read and search by, decoded as `decode` does it. Only the
// text is decoded; the path keeps its bytes.
std::string nameText(std::string_view bytes);

}  // namespace corvel::TextDecoding
