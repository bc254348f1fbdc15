// Text whose encoding nobody wrote down (sidecar subtitles, file and folder names from other
// systems) read as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvel::TextDecoding {

// The bytes as UTF-8 text: after a byte-order mark (UTF-32 in either order, UTF-8, UTF-16 in either
// order) as the mark says, the mark left out; else as `decodeAll` reads one piece.
std::string decode(std::string_view bytes);

// The pieces of one text (the cues of one subtitle track) as UTF-8 text, each after a byte-order mark
// as the mark says, and the others read one way for all, judged over all of them together (their
// first 256 KiB). Valid UTF-8 with characters beyond ASCII is UTF-8, and so is text at least half of
// whose bytes are in such pieces. Else UTF-16, in the byte order the places of its bytes show (or
// else the one that reads better), when that reading is a clear winner over the one-byte reading:
// judged by ICU's character properties, by how much of each is letters of one or two scripts,
// digits, spaces and punctuation against controls, unassigned code points and what never stands
// inside real words, such as letters of unrelated scripts side by side. A few controls standing
// alone in one-byte text are stray bytes, no sign of UTF-16, and fewer than 8 characters of UTF-16
// tell too little unless the one-byte reading holds controls close together; over 64 or more, text
// whose byte places look alike is no UTF-16. Where one place keeps to the high bytes of Hangul
// syllables in text read as Windows-1252 otherwise, UTF-16 need only read no worse. Else one-byte
// text: UTF-8 where a piece is valid UTF-8, else line by line (a line ending at LF, CR LF or CR):
// UTF-8 where that is the likely reading, weighing what each reading makes of the line's bytes
// beyond ASCII and what the whole text leans to, a byte in it that is no UTF-8 becoming U+FFFD; else
// Windows-1252, whose five undefined bytes each become U+FFFD. NULs at a piece's end are a
// terminator some muxers add, and judged as nothing.
//
// UTF-16 keeps its reading around a unit that is no character: a surrogate without its pair becomes
// U+FFFD, a unit of 0 stays a NUL, and half a unit at an odd end is left out. Where such units are
// rare in a piece they count against UTF-16 one by one; a piece of many is no UTF-16. A piece of a
// text judged UTF-16 that holds one reads as one-byte text only where that reads clearly better.
std::vector<std::string> decodeAll(const std::vector<std::string_view>& pieces);

// A file or folder name's bytes as text to read and search by, decoded as `decode` does it. Only the
// text is decoded; the path keeps its bytes.
std::string nameText(std::string_view bytes);

}  // namespace corvel::TextDecoding
