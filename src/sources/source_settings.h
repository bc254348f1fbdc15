// Which catalogues a search consults and in which order: the user's stored order ("sourceOrder"),
// the Apple TV switch ("sourceOn.appleTV"), and the command-line options "--sources=" and
// "--apple-tv" of automated runs.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "foundation/media_kind.h"

namespace corvel::SourceSettings {

// Every source exactly once: the given ones first (repeats dropped), then the missing ones in the
// order appleTV, tmdb, itunes.
std::vector<SourceID> normalised(const std::vector<SourceID>& order);

// The stored order, normalised; names that are not exact raw values are dropped.
std::vector<SourceID> order();
void setOrder(const std::vector<SourceID>& order);

// The stored Apple TV switch: a stored Bool as it is, a number as "not zero", absent or anything
// else on. The settings screen shows what the searches use.
bool appleTVOn();

// The catalogues to consult, in order.
std::vector<SourceID> active();

// The "--sources=" list exactly as named (it may be empty); none without the option. Read once.
std::optional<std::vector<SourceID>> testSources();
// Whether the command line holds "--apple-tv". Read once.
bool allowAppleTVInTests();

// The text after "--sources=" split at "," (empty pieces and unknown names dropped, no trimming).
std::vector<SourceID> parseSourceList(std::string_view text);

// Forgets the values read once from the command line.
void resetForTests();

}  // namespace corvel::SourceSettings
