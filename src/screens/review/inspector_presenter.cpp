/*
 * Picks what the inspector shows out of the values it is given and words it, keeping no state of
 * its own. The choice runs from item to file: one function finds the item by its id, the next
 * finds the file inside it, and the titles and menu entries are then made from the item's files.
 * The pointers handed back point into the caller's items, so they last only while those stay
 * unchanged.
 */
#include "screens/review/inspector_presenter.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "foundation/file_key.h"
#include "foundation/iso_time.h"

namespace corvel::InspectorPresenter {

std::string_view rawValue(Page page) {
    switch (page) {
        case Page::details:
            return "Details";
        case Page::tracks:
            return "Tracks";
        case Page::artwork:
            return "Artwork";
    }
    // Reached only by a value outside the enumeration. Without a default in the switch, a compiler
    // can warn about a page that was added but has no text here.
    return "";
}

std::optional<Page> pageFrom(std::string_view text) {
    // Going through rawValue keeps both directions in step when a page's text changes.
    for (Page page : allPages)
        if (rawValue(page) == text) return page;
    return std::nullopt;
}

std::string_view symbol(Page page) {
    switch (page) {
        case Page::details:
            return "doc.text";
        case Page::tracks:
            return "waveform";
        case Page::artwork:
            return "photo";
    }
    return "";
}

// The upper bound 2 is the last index of allPages and has to grow with that array, or a further
// page could not be reached.
Page pageAt(int index) { return allPages[static_cast<size_t>(std::clamp(index, 0, 2))]; }

int indexOf(Page page) {
    const auto found = std::find(allPages.begin(), allPages.end(), page);
    return found == allPages.end() ? 0 : static_cast<int>(found - allPages.begin());
}

const LibraryItem* selectedItem(const std::vector<LibraryItem>& items, const std::optional<std::string>& reviewID) {
    if (!reviewID) return nullptr;
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const LibraryItem& item) { return item.id == *reviewID; });
    return found == items.end() ? nullptr : &*found;
}

namespace {

// Behind both shownFile and holds, so the two agree on which file a path names.
const ResolvedFile* fileAt(const LibraryItem& item, const std::optional<std::filesystem::path>& path) {
    if (!path) return nullptr;
    // Paths are compared as the model keys its files.
    const FileKey key(*path);
    const auto found = std::find_if(item.files.begin(), item.files.end(),
                                    [&](const ResolvedFile& file) { return FileKey(file.file.url) == key; });
    return found == item.files.end() ? nullptr : &*found;
}

}  // namespace

const ResolvedFile* shownFile(const LibraryItem& item, const std::optional<std::filesystem::path>& inspectorFile) {
    // A path left over from another item matches nothing here and falls through to the first file.
    if (const ResolvedFile* file = fileAt(item, inspectorFile)) return file;
    return item.files.empty() ? nullptr : &item.files.front();
}

bool holds(const LibraryItem& item, const std::optional<std::filesystem::path>& file) {
    return fileAt(item, file) != nullptr;
}

std::string title(const ResolvedFile& file, const FileDraft* draft) {
    // The draft goes first because it carries the user's edits; the match speaks only while there
    // is no draft.
    if (draft) {
        const Details& details = draft->details;
        if (details.kind != MediaKind::tv) return details.title;
        return fmt::format("{} \u00b7 {}", details.episodeLabel().value_or(""), details.title);
    }
    // Season 1 and episode 2 read "S01E02"; an absent number is written as 00.
    if (file.match && file.match->kind == MediaKind::tv)
        return fmt::format("S{:02}E{:02} \u00b7 {}", file.match->season.value_or(0), file.match->episode.value_or(0),
                           file.match->episodeTitle.value_or(""));
    return file.file.url.stem().string();
}

std::string MenuEntry::text() const { return fileName.empty() ? title : fmt::format("{} \u2014 {}", title, fileName); }

std::vector<MenuEntry> menuEntries(const std::vector<std::pair<std::filesystem::path, std::string>>& titled) {
    // The counting needs a pass of its own, since an entry can be worded only once all titles are
    // known. The views used as keys borrow from titled, which outlives both maps.
    std::map<std::string_view, int> titles;
    std::map<std::pair<std::string_view, std::string>, int> names;
    for (const auto& [path, title] : titled) {
        ++titles[title];
        ++names[{title, path.filename().string()}];
    }
    std::vector<MenuEntry> entries;
    entries.reserve(titled.size());
    for (const auto& [path, title] : titled) {
        MenuEntry entry{title, {}};
        // Two files titled "Pilot" at "a/e1.mp4" and "b/e1.mp4" share title and name, so each gets
        // its folder too; at "a/e1.mp4" and "a/e2.mp4" the bare names are enough.
        if (titles[title] > 1)
            entry.fileName = names[{title, path.filename().string()}] > 1
                                 ? (path.parent_path().filename() / path.filename()).string()
                                 : path.filename().string();
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string missingDetails(bool hasToken) {
    return hasToken ? "No details could be loaded for this file." : "Add your TMDB key in Settings first.";
}

std::string loadingDetails(const std::optional<std::chrono::system_clock::time_point>& waitUntil) {
    if (!waitUntil) return "Fetching details\u2026";
    return "Waiting for TMDB until " + IsoTime::timeOfDay(*waitUntil) + "\u2026";
}

}  // namespace corvel::InspectorPresenter
