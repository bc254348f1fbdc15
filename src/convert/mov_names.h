// What a track of a .mov says in QuickTime's own way and an MP4 reader takes literally: handler names
// stored as counted strings (a length byte, then the text), and languages as Macintosh language codes.
// The MOV remux copies both as they are; they are put the MP4 way, in place, before the file is saved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/mp4_box.h"

namespace corvel::MovNames {

// The ISO 639-2 code of a Macintosh language code (0 English, 1 French, …); "und" for the
// unspecified code 0x7FFF and for codes without one.
std::string isoLanguage(uint16_t macCode);

// In the index box `moov` (its payload), every "hdlr" name stored as a counted string becomes the
// same text ended by a zero byte, and every "mdhd" language below 0x400 (a Macintosh code) the packed
// ISO 639-2 code. Nothing changes size. Answers whether anything changed.
bool normalise(Bytes& moov);

// The same for the index box of `file`, written back in place. Throws MFError notAnMP4 and the
// system's errors.
void normaliseFile(const std::filesystem::path& file);

}  // namespace corvel::MovNames
