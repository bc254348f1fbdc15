// The matcher's inner pieces that its own resolvers share and the tests reach directly: the TMDB
// season pick and one file's verdict in it, catalogue thumbnails, and the length measures. Not
// for callers of the matcher.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identify/guess.h"
#include "identify/resolved_file.h"
#include "identify/scanned_file.h"
#include "sources/tmdb_records.h"

namespace corvel {

namespace MatcherDetail {

// What the TMDB season resolver settled on for a group, shared by every file's verdict.
struct SeasonPick {
    TMDBSearchHit hit;
    int64_t seasonNumber = 0;
    std::optional<std::string> seasonPoster;
    std::map<int64_t, TMDBEpisode> episodes;  // by number; the first of a repeated number
    std::map<int64_t, int64_t> claims;        // episode number to the guesses naming it
    ListRead episodesRead;                    // how the season's list of episodes was read
};
// One file's episode, match and verdict within the chosen season.
ResolvedFile episodeVerdict(const ScannedFile& file, const Guess& guess, const SeasonPick& pick);

// A catalogue poster address shrunk to 300x450.
std::string thumbnail(std::string_view address);

}  // namespace MatcherDetail

namespace MatchMeasure {

// A file's length in minutes; none when its duration is missing, not finite, not above 0 or past
// 10^7 s, so that a broken probe never passes for evidence.
std::optional<double> fileMinutes(const ScannedFile& file);
// Halves away from zero, clamped to the range of int64.
int64_t roundedMinutes(double minutes);
// Whether `minutes` lies within max(share × reference, floor) of `reference`; equal to it fits.
bool fits(double minutes, double reference, double share, double floor);
// Whether the episode title read from the file names the catalogue's episode (similarity 0.6 or
// more); when it does not, adds the reason, naming the catalogue as `who`. No title read: false.
bool titleAgrees(const std::optional<std::string>& fileTitle, const std::string& catalogueTitle, std::string_view who,
                 std::vector<std::string>& reasons);

}  // namespace MatchMeasure
}  // namespace corvel
