// Where a file's iTunes-style metadata lists sit in its index box. Two places count: "meta" inside
// "udta", where Corvel writes, and "meta" directly in the index box, where some other tools write.
// Every reader of the items and the editor find them here, so they always agree on what a file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/mp4_box.h"

namespace corvel {

struct MetadataList {
    // The box types leading to the "meta" box, joined by "/": "udta/meta" or "meta".
    std::string_view place;
    Box meta;
    std::optional<Box> ilst;  // none when the "meta" box holds no list

    bool inUserData() const { return place != "meta"; }
};

// The "meta" boxes of both places in reading order, "udta/meta" first, each with its list when it
// holds one; only the first box of each type counts. The index box's children lie in [from, to): 0
// and the size for loadMoov's payload, 8 and the size for a whole box with its header.
std::vector<MetadataList> metadataLists(ByteView moov, int64_t from, int64_t to);

// The "udta/meta" entry of metadataLists, the one Corvel's editor writes.
std::optional<MetadataList> userDataList(ByteView moov, int64_t from, int64_t to);

// The list box of a "meta" box: among its children after the 4 bytes of version and flags, or, in
// QuickTime's plain "meta" box, among its whole payload.
std::optional<Box> ilstIn(ByteView moov, const Box& meta);

// The number of items in the lists that lie directly in the index box, which Corvel's editor does
// not change.
size_t itemsOutsideUserData(ByteView moov, int64_t from, int64_t to);

}  // namespace corvel
