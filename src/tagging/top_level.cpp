/*
 * Gathers top-level boxes by copying each one the header walk hands over; returning true keeps
 * that walk going.
 */
#include "tagging/top_level.h"

#include "foundation/fd.h"

namespace corvel::TagRestore {

std::vector<Top> topLevel(const std::filesystem::path& file) {
    const Fd fd = openForReading(file);
    std::vector<Top> boxes;
    walkTopLevel(fd.get(), lengthOf(fd.get()), [&](const TopBox& box) {
        boxes.push_back(box);
        return true;
    });
    return boxes;
}

}  // namespace corvel::TagRestore
