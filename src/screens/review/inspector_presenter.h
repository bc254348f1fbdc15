// What the inspector shows, as plain functions of the model's fields: the selected item and the
// file shown, the page an index names, the titles of the file menu, and the text shown in place
// of details that no load brought.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identify/library_item.h"
#include "tagging/file_draft.h"

namespace corvel::InspectorPresenter {

enum class Page { details, tracks, artwork };
inline constexpr std::array<Page, 3> allPages{Page::details, Page::tracks, Page::artwork};
// "Details", "Tracks", "Artwork".
std::string_view rawValue(Page page);
// Only those three texts, exactly, make a page.
std::optional<Page> pageFrom(std::string_view text);
// "doc.text", "waveform", "photo".
std::string_view symbol(Page page);
// The page at an index of the model: 2 and above Artwork, below 0 Details.
Page pageAt(int index);
int indexOf(Page page);

// The first item whose id is `reviewID`; none without one.
const LibraryItem* selectedItem(const std::vector<LibraryItem>& items, const std::optional<std::string>& reviewID);
// The item's file at `inspectorFile`, else its first; none for an item without files.
const ResolvedFile* shownFile(const LibraryItem& item, const std::optional<std::filesystem::path>& inspectorFile);
// Whether one of the item's files is at that path.
bool holds(const LibraryItem& item, const std::optional<std::filesystem::path>& file);

// The file menu's entry: a draft's title (an episode's "S01E02–E03 · Pilot"), else a TV match's
// numbers and episode title, else the file name without extension.
std::string title(const ResolvedFile& file, const FileDraft* draft);

// One entry of the file menu: the file's title and, where another entry would read the same, the
// name that tells its file apart ("e16.mp4", or "Season 2/e16.mp4" when the names are the same too).
struct MenuEntry {
    std::string title;
    std::string fileName;
    // "S01E02 · Pilot — e16.mp4"
    std::string text() const;
    bool operator==(const MenuEntry&) const = default;
};
// The entries of files in the item's order, given their titles.
std::vector<MenuEntry> menuEntries(const std::vector<std::pair<std::filesystem::path, std::string>>& titled);

// Shown instead of a loading row once the load that took a file up ended without a draft.
std::string missingDetails(bool hasToken);
// The loading row's text: what the load is doing, and while it waits for TMDB's pause, until when.
std::string loadingDetails(const std::optional<std::chrono::system_clock::time_point>& waitUntil);

}  // namespace corvel::InspectorPresenter
