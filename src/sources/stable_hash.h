// Hashes that stay the same on every run and machine: they name saved-answer files and make the
// negative ids under which shows and films of the other catalogues travel in TMDB id fields.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/media_kind.h"

namespace corvel::StableHash {

// 64-bit djb2 over the text's UTF-8 bytes: h = h * 33 + byte from 5381, wrapping.
uint64_t djb2(std::string_view text);

// A negative id between -2^30 and -1 made from a key; TMDB ids are positive, so the two never meet.
int64_t pseudoID(std::string_view key);

// The keys of a show ("itunes:123") and of a film ("itunes:movie:123") of a catalogue.
int64_t showPseudoID(SourceID source, std::string_view id);
int64_t moviePseudoID(SourceID source, std::string_view id);

}  // namespace corvel::StableHash
