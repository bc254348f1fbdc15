// The virtual run: the matcher over file names that differ from the names the test-library files
// really have, scored against the library's answer key. A map file pairs each name to report with a
// real file below the library root; the run touches neither Review nor any screen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry/automation/answer_key.h"
#include "identify/resolved_file.h"

namespace corvel {
class Automation;
class Matcher;
}  // namespace corvel

namespace corvel::Headless {

struct MapEntry {
    std::string fake;  // the name the matcher sees, compared with the results as written
    std::string real;  // below the library root
    bool expectAsk = false;

    bool operator==(const MapEntry&) const = default;
};

// The used lines of a map file, in order: at least two tab-separated fields, the first not beginning
// with "#"; a third field of exactly "1" says the file should be asked about.
std::vector<MapEntry> readMap(std::string_view text);

// The summary of `results` (the matcher's answer for the entries) scored entry by entry; an entry
// whose name is not the path of any result gets no line but counts in the total.
std::string virtualSummary(const std::vector<MapEntry>& entries, const std::vector<ResolvedFile>& results,
                           const TagReader& readTags = probedTags);

// The matcher of a virtual run: the built-in token's TMDB client without fresh answers, the local
// model allowed, the user's source order, existing tags kept.
Matcher virtualMatcher();

// What a map that can't be read gives instead of a summary.
inline constexpr const char* cantReadMap = "can't read map";

// Reads the map, runs the matcher `makeMatcher` gives over it and scores the results; the text to
// print, also written to `report` when given. "can't read map" (nothing matched, nothing written)
// when the map file can't be read as UTF-8 text.
std::string virtualRun(const std::string& mapFile, const std::optional<std::string>& report,
                       const std::function<Matcher()>& makeMatcher);

// The mode on the automation's thread: prints the text; a map that can't be read fails the run.
void runVirtual(Automation& automation, const std::string& mapFile, const std::optional<std::string>& report);

}  // namespace corvel::Headless
