// Compares the on-device model's reading of a file name with the name itself, word by word, and
// lists each disagreement as a sentence for the user: words left out, words added, a changed year.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "identify/guess.h"

namespace corvel::AIGuard {

// Empty when the reading agrees with the name. Release junk and articles are never objected to;
// a word the model added is excused when the folder path holds it.
std::vector<std::string> conflicts(std::string_view fileName, std::string_view folderPath, const Guess& guess);

}  // namespace corvel::AIGuard
