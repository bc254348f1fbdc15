// Matches probed files to their shows, seasons and episodes or films across the catalogues in the
// user's order, giving each file a verdict with plain reasons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/media_kind.h"
#include "identify/guess.h"
#include "identify/library_item.h"
#include "identify/resolved_file.h"
#include "identify/scanned_file.h"
#include "matching/scan_pipeline.h"
#include "sources/tmdb_records.h"

namespace corvel {

class ExternalSource;
class TMDBLookups;

class Matcher {
public:
    // `tmdb` is none when no access token was available; every TMDB resolution then says so.
    explicit Matcher(std::shared_ptr<TMDBLookups> tmdb);

    const std::shared_ptr<TMDBLookups>& tmdb() const { return tmdb_; }

    // Whether the matcher may ask the local model about messy names.
    bool useAI = true;
    // The source order to use instead of the user's settings.
    std::optional<std::vector<SourceID>> order;
    // Catalogue clients that replace the shared ones for the given sources.
    std::map<SourceID, std::shared_ptr<ExternalSource>> externals;
    // Told (done, total, message) as a scan goes on. Called on the scanning thread, never the main
    // one, so it must be safe to call from any thread.
    std::function<void(int done, int total, const std::string& message)> progress = [](int, int, const std::string&) {};
    // Whether a scan clears the tags stored in each file before its names are read.
    bool ignoreTags = false;

    using VirtualFile = corvel::VirtualFile;

    // The scan: the video files in `roots` not in `exclude`, probed, read, resolved and grouped
    // into Review items. Never throws; a cancelled caller still gets the whole answer.
    std::vector<LibraryItem> run(const std::vector<std::filesystem::path>& roots,
                                 const std::set<std::filesystem::path>& exclude = {}) const;
    // Reads and resolves probed files: one result per file.
    std::vector<ResolvedFile> process(const std::vector<ScannedFile>& files) const;
    // Files read under made-up paths with their stored tags cleared; the resolved files, ungrouped.
    std::vector<ResolvedFile> runVirtual(const std::vector<VirtualFile>& files) const;
    // Review items from resolved files.
    static std::vector<LibraryItem> group(const std::vector<ResolvedFile>& files);
    // The real neighbours of a scan under this matcher's settings: the folder walk, the probe, the
    // name rules, the local model (checked once per scan) and its guard, and this matcher's
    // resolvers. Exposed so that a caller can replace one neighbour, say the probe, and keep the rest.
    ScanSteps steps() const;

    // The source walk: one result per file, in file order; never throws.
    std::vector<ResolvedFile> resolveSeason(const std::vector<ScannedFile>& files,
                                            const std::vector<Guess>& guesses) const;
    ResolvedFile resolveMovie(const ScannedFile& file, const Guess& guess) const;

    // The resolvers of one catalogue; never throw.
    std::vector<ResolvedFile> resolveSeasonTMDB(const std::vector<ScannedFile>& files,
                                                const std::vector<Guess>& guesses) const;
    ResolvedFile resolveMovieTMDB(const ScannedFile& file, const Guess& guess) const;
    std::vector<ResolvedFile> resolveSeasonExternal(ExternalSource& source, const std::vector<ScannedFile>& files,
                                                    const std::vector<Guess>& guesses) const;
    ResolvedFile resolveMovieExternal(ExternalSource& source, const ScannedFile& file, const Guess& guess) const;

    // What the TMDB season resolver settled on for a group, shared by every file's verdict.
    struct SeasonPick {
        TMDBSearchHit hit;
        int64_t seasonNumber = 0;
        std::optional<std::string> seasonPoster;
        std::map<int64_t, TMDBEpisode> episodes;  // by number; the first of a repeated number
        std::map<int64_t, int64_t> claims;        // episode number to the guesses naming it
    };
    // One file's episode, match and verdict within the chosen season.
    static ResolvedFile episodeVerdict(const ScannedFile& file, const Guess& guess, const SeasonPick& pick);

    // A looked-up film of the TMDB film resolver.
    struct Cand {
        TMDBMovie movie;
        double sim = 0;
        bool yearOK = false;
        std::optional<bool> runtimeOK;
        double score = 0;
        double popularity = 0;
    };
    // Chooses among the candidates (never empty) and builds the file's result.
    static ResolvedFile chooseFilm(const ScannedFile& file, const Guess& guess, const std::vector<Cand>& cands);

    // A title ending in a part marker (‘, Part 1’, ‘ Pt. 2’, ‘ (2)’): its normalised stem and part 1 or 2.
    static std::optional<std::pair<std::string, int>> partStem(std::string_view title);
    // The title without its part marker, in its own letters.
    static std::optional<std::string> displayStem(std::string_view title);
    // An edition label read from a file name: "Extended cut", "Director's cut", "Unrated", "Special edition".
    static std::optional<std::string> cutHint(std::string_view fileName);
    // A catalogue poster address shrunk to 300x450.
    static std::string thumbnail(std::string_view address);

private:
    std::vector<SourceID> sources() const;
    ExternalSource& external(SourceID id) const;

    std::shared_ptr<TMDBLookups> tmdb_;
};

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
bool titleAgrees(const std::optional<std::string>& fileTitle, const std::string& catalogueTitle,
                 std::string_view who, std::vector<std::string>& reasons);

}  // namespace MatchMeasure
}  // namespace corvel
