// A file's top-level boxes read straight from their headers, for absolute file offsets.
#pragma once

#include <filesystem>
#include <vector>

#include "foundation/mp4_box.h"

namespace corvel::TagRestore {

using Top = TopBox;

// In file order, as walkTopLevel visits them: a box claiming to reach past the end of the file is
// recorded and ends the list; fewer than 8 bytes left end it too. Throws the file system's errors.
std::vector<Top> topLevel(const std::filesystem::path& file);

}  // namespace corvel::TagRestore
