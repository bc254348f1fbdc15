// iTunes-style metadata items ("ilst" children) read from a file: a stable key, a plain label for
// messages and the raw bytes; a one-line description of a value; and the comparison of two item
// lists into sentences naming every difference.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/mp4_box.h"

namespace corvel {

struct TagItem {
    // The item type ("©nam"); for a freeform item "----:" + mean + ":" + name.
    std::string key;
    std::string label;
    Bytes raw;  // the whole item box, header included
    bool operator==(const TagItem&) const = default;
};

// Item type → label ("©nam" → "title").
const std::map<std::string, std::string>& tagNames();

// One item per child of `ilst`, in stored order.
std::vector<TagItem> tagItems(ByteView moov, const Box& ilst);

// Sentences naming the differences between two item lists; empty when they hold the same items.
std::vector<std::string> compareTags(const std::vector<TagItem>& before, const std::vector<TagItem>& after);

// A short text of an item's value; `raw` is the whole item box.
std::string describe(ByteView raw, bool isCover);

// One line about image bytes: kind, size, byte count and a digest prefix.
std::string imageInfo(ByteView bytes);

}  // namespace corvel
