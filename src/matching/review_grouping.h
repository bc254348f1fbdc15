// Review items from resolved files: one item per season of a show, one per film file, in the
// standard order (shows before films, titles in the localized numeric order, seasons ascending).
#pragma once

#include <string>
#include <vector>

#include "identify/library_item.h"
#include "identify/resolved_file.h"

namespace corvel::ReviewGrouping {

// "tv<id>|s<n>" for a matched episode, "tv?<normalised title>|s<n>" for an unmatched one,
// "file|<path>" for everything else.
std::string key(const ResolvedFile& file);

std::vector<LibraryItem> group(const std::vector<ResolvedFile>& files);

}  // namespace corvel::ReviewGrouping
