/*
 * Looks up the "meta" boxes of an index box and the "ilst" inside each. The search for the user
 * data list and the count of items outside it both filter what metadataLists returns, so they
 * can't disagree on which boxes were found.
 */
#include "foundation/metadata_list.h"

#include <algorithm>

namespace corvel {

std::optional<Box> ilstIn(ByteView moov, const Box& meta) {
    // The min keeps the range from starting past its end: a 2-byte payload gives an empty range.
    if (auto ilst = find(moov, std::min(meta.start + 4, meta.end), meta.end, {"ilst"})) return ilst;
    return find(moov, meta, {"ilst"});
}

std::vector<MetadataList> metadataLists(ByteView moov, int64_t from, int64_t to) {
    std::vector<MetadataList> lists;
    for (const std::string_view place : {"udta/meta", "meta"}) {
        const auto meta = place == "meta" ? find(moov, from, to, {"meta"}) : find(moov, from, to, {"udta", "meta"});
        if (meta) lists.push_back({place, *meta, ilstIn(moov, *meta)});
    }
    return lists;
}

std::optional<MetadataList> userDataList(ByteView moov, int64_t from, int64_t to) {
    for (auto& list : metadataLists(moov, from, to))
        if (list.inUserData()) return std::move(list);
    return std::nullopt;
}

size_t itemsOutsideUserData(ByteView moov, int64_t from, int64_t to) {
    size_t items = 0;
    for (const auto& list : metadataLists(moov, from, to))
        if (!list.inUserData() && list.ilst) items += children(moov, list.ilst->start, list.ilst->end).size();
    return items;
}

}  // namespace corvel
