#include "matching/review_grouping.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "foundation/text.h"
#include "foundation/text_decoding.h"
#include "identify/title_match.h"

namespace corvel::ReviewGrouping {

namespace {

bool isEpisode(const ResolvedFile& file) { return file.guess && file.guess->kind == MediaKind::tv; }

LibraryItem makeItem(const std::string& id, const ResolvedFile& file) {
    LibraryItem item;
    item.id = id;
    if (isEpisode(file)) {
        item.kind = MediaKind::tv;
        item.title = file.match ? file.match->title : file.guess->title;
        item.year = file.match && file.match->year ? file.match->year : file.guess->year;
        item.season = file.guess->season;
        if (file.match) item.posterPath = file.match->posterPath;
        return item;
    }
    item.kind = MediaKind::movie;
    // An ambiguous file never shows the title, year or poster of the film its resolver kept.
    if (file.ambiguous) {
        item.title = TextDecoding::nameText(file.file.url.stem().native());
        return item;
    }
    if (file.match)
        item.title = file.match->title;
    else if (file.guess)
        item.title = file.guess->title;
    else
        item.title = TextDecoding::nameText(file.file.url.stem().native());
    if (file.match && file.match->year)
        item.year = file.match->year;
    else if (file.guess)
        item.year = file.guess->year;
    if (file.match) item.posterPath = file.match->posterPath;
    return item;
}

}  // namespace

std::string key(const ResolvedFile& file) {
    if (!isEpisode(file)) return "file|" + file.file.url.string();
    const std::string season = "|s" + std::to_string(file.guess->season.value_or(0));
    if (file.match) return "tv" + std::to_string(file.match->tmdbID) + season;
    return "tv?" + TitleMatch::normalise(file.guess->title) + season;
}

std::vector<LibraryItem> group(const std::vector<ResolvedFile>& files) {
    std::vector<LibraryItem> items;
    std::unordered_map<std::string, size_t> byKey;
    for (const auto& file : files) {
        const std::string id = key(file);
        auto [found, isNew] = byKey.try_emplace(id, items.size());
        if (isNew) items.push_back(makeItem(id, file));
        items[found->second].files.push_back(file);
    }

    auto episodeOf = [](const ResolvedFile& file) { return file.guess ? file.guess->episode.value_or(0) : 0; };
    for (auto& item : items)
        std::stable_sort(item.files.begin(), item.files.end(),
                         [&](const ResolvedFile& a, const ResolvedFile& b) { return episodeOf(a) < episodeOf(b); });

    // Titles equal under the collation (differing only in case, say) stay together in the order
    // their exact titles first appear; only identical titles are ordered by season. This keeps the
    // comparison a strict weak ordering, which a plain "same title, then season" test is not.
    std::unordered_map<std::string, size_t> firstPosition;
    for (size_t i = 0; i < items.size(); ++i) firstPosition.try_emplace(items[i].title, i);
    std::stable_sort(items.begin(), items.end(), [&](const LibraryItem& a, const LibraryItem& b) {
        if (a.kind != b.kind) return a.kind == MediaKind::tv;
        const int order = Text::compareNumeric(a.title, b.title);
        if (order != 0) return order < 0;
        const size_t firstA = firstPosition.at(a.title), firstB = firstPosition.at(b.title);
        if (firstA != firstB) return firstA < firstB;
        return a.season.value_or(0) < b.season.value_or(0);
    });
    return items;
}

}  // namespace corvel::ReviewGrouping
