// The iTunes-style metadata items Corvel knows: each item's code, the words that name it and the
// kind of value it holds, in one table that the tag writer, the readers and the messages share.
#pragma once

#include <span>
#include <string_view>

namespace corvel {

struct ItemKind {
    enum class Value {
        text,
        longText,      // a description: changes are named, not quoted
        integer,       // a big-endian count or flag
        numberPair,    // a number and a total ("trkn", "disk")
        image,         // one or more pictures
        rating,        // the "iTunEXTC" record, "mpaa|PG-13|300|"
        propertyList,  // the "iTunMOVI" cast and crew
    };

    // The item's type ("©nam"); for a freeform ("----") item, its name ("iTunMOVI").
    std::string_view code;
    // The name in the rebuilt file's check sentences ("TV show").
    std::string_view label;
    // The name in the lines that tell the user what a write changed ("show"); the users of these
    // lines have always been shown shorter words than the check.
    std::string_view changeLabel;
    Value value;
    bool isFreeform;
    // Corvel writes the item and therefore replaces whatever the file held under its code.
    bool isWritten;
};

std::span<const ItemKind> itemKinds();

// The kind of a plain item's type; none for a code the table lacks and for freeform names.
const ItemKind* plainItemKind(std::string_view type);

// The kind Corvel writes under a plain type or a freeform name; none for what Corvel doesn't write.
const ItemKind* writtenItemKind(std::string_view key);

}  // namespace corvel
