// Text whose encoding nobody wrote down (sidecar subtitles, file and folder names from other
// systems) read as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvel::TextDecoding {

// The bytes as UTF-8 text: after a byte-order mark (UTF-32 in either order, UTF-8, UTF-16 in either
// order) as the mark says, the mark left out; else UTF-16, in any script, where the bytes hold a
// control that one-byte text never holds, one place of their 16-bit units varies far less than the
// other (zeros with the spaces and line breaks, one block's value, or few values against many) and
// they decode so without a control other than TAB, LF and CR; else UTF-8; else Windows-1252, whose
// five undefined bytes each become U+FFFD.
std::string decode(std::string_view bytes);

// The pieces of one text (the cues of one subtitle track) each decoded as `decode` does, except that
// UTF-16 without a mark is recognised by all the pieces together, and taken when nearly every piece
// decodes cleanly so: a short piece (’…, 你好) shows too little of its own.
std::vector<std::string> decodeAll(const std::vector<std::string_view>& pieces);

// A file or folder name's bytes as text to read and search by, decoded as `decode` does it. Only the
// text is decoded; the path keeps its bytes.
std::string nameText(std::string_view bytes);

}  // namespace corvel::TextDecoding
