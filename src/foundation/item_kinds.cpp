/*
 * Keeps one constant table and answers questions about it by scanning it from the top. Both
 * lookups share one search and differ only in the extra condition a row must meet. The pointers
 * and the span they hand out lead into the static table, so they stay valid for the whole run and
 * nobody frees them.
 */
#include "foundation/item_kinds.h"

#include <algorithm>
#include <array>

namespace corvel {

namespace {

using V = ItemKind::Value;

// Each row gives code, label, changeLabel, value, isFreeform and isWritten. The rows Corvel
// doesn't write have an empty changeLabel, so a row switched to written needs one too. Keep the
// array size in step with the rows: a size too large would add blank rows with an empty code.
constexpr std::array<ItemKind, 31> kKinds{{
    {"\u00A9nam", "title", "title", V::text, false, true},
    {"\u00A9ART", "artist", "director", V::text, false, true},
    {"\u00A9alb", "album", "album", V::text, false, true},
    {"\u00A9gen", "genre", "genre", V::text, false, true},
    {"\u00A9day", "release date", "release date", V::text, false, true},
    {"desc", "description", "description", V::longText, false, true},
    {"ldes", "long description", "long description", V::longText, false, true},
    {"stik", "media kind", "media kind", V::integer, false, true},
    {"hdvd", "HD video flag", "", V::integer, false, false},
    {"tvsh", "TV show", "show", V::text, false, true},
    {"tvsn", "TV season", "season", V::integer, false, true},
    {"tves", "TV episode", "episode", V::integer, false, true},
    {"tven", "TV episode ID", "", V::text, false, false},
    {"tvnn", "TV network", "", V::text, false, false},
    {"covr", "cover art", "cover art", V::image, false, true},
    {"\u00A9cmt", "comment", "", V::text, false, false},
    {"cprt", "copyright", "", V::text, false, false},
    {"\u00A9wrt", "writer", "writer", V::text, false, true},
    {"\u00A9too", "encoding tool", "", V::text, false, false},
    {"trkn", "track number", "track number", V::numberPair, false, true},
    {"disk", "disc number", "", V::numberPair, false, false},
    {"aART", "album artist", "album artist", V::text, false, true},
    {"pgap", "gapless", "", V::integer, false, false},
    {"cpil", "compilation", "", V::integer, false, false},
    {"rtng", "content rating", "", V::integer, false, false},
    {"\u00A9grp", "grouping", "", V::text, false, false},
    {"sosn", "sort show", "", V::text, false, false},
    {"sonm", "sort name", "", V::text, false, false},
    {"purd", "purchase date", "", V::text, false, false},
    {"iTunEXTC", "content rating", "content rating", V::rating, true, true},
    {"iTunMOVI", "cast and crew", "cast and crew", V::propertyList, true, true},
}};

template <typename Wanted>
const ItemKind* findKind(std::string_view code, Wanted wanted) {
    // The condition is part of the search, so a row with the right code that fails it is passed
    // over and the scan goes on.
    const auto found = std::find_if(kKinds.begin(), kKinds.end(),
                                    [&](const ItemKind& kind) { return kind.code == code && wanted(kind); });
    return found == kKinds.end() ? nullptr : &*found;
}

}  // namespace

std::span<const ItemKind> itemKinds() { return kKinds; }

// "covr" is found here, while "iTunMOVI" gives null although the table holds it.
const ItemKind* plainItemKind(std::string_view type) {
    return findKind(type, [](const ItemKind& kind) { return !kind.isFreeform; });
}

// "covr" and "iTunMOVI" are both found; "disk" is in the table but not written, so it gives null.
const ItemKind* writtenItemKind(std::string_view key) {
    return findKind(key, [](const ItemKind& kind) { return kind.isWritten; });
}

}  // namespace corvel
