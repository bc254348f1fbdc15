// Turns whatever the user dropped or opened (files, folders, or both) into the sorted list of video
// files that a scan works on.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace corvel::Scanner {

// Accepted extensions, lower case: "mp4", "m4v", "mkv", "mov".
const std::unordered_set<std::string>& extensions();

// What a look through dropped locations found, each list without repeats and sorted by path with
// digit runs compared by value.
struct Found {
    std::vector<std::filesystem::path> files;
    // Names of video files that lead to no regular file (a pipe, socket or device): never opened,
    // since reading one could wait for ever.
    std::vector<std::filesystem::path> notRegular;
};

// The video files among `locations`: folders are walked (hidden entries and links to folders are
// not entered; files named "…_original" inside them are left out). Missing or unreadable places
// are skipped; never throws.
Found find(const std::vector<std::filesystem::path>& locations);
// The files of find().
std::vector<std::filesystem::path> videoFiles(const std::vector<std::filesystem::path>& locations);

}  // namespace corvel::Scanner
