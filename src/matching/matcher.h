// Matches probed files to their shows, seasons and episodes or films across the catalogues in the
// user's order, giving each file a verdict with plain reasons.
#pragma once

#include <cstdint>
#include <exception>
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
#include "sources/result_list.h"
#include "sources/tmdb_records.h"

namespace corvel {

class ExternalSource;
class TMDBLookups;
struct ExtShow;
struct ExtEpisode;
struct ExtMovie;
struct ExtShowInfo;

class Matcher {
public:
    // How one matcher works, fixed for its life; a different run wants a matcher of its own.
    struct Options {
        // Whether the matcher may ask the local model about messy names.
        bool useAI = true;
        // The source order to use instead of the user's settings.
        std::optional<std::vector<SourceID>> order;
        // Catalogue clients that replace the shared ones for the given sources.
        std::map<SourceID, std::shared_ptr<ExternalSource>> externals;
        // Told (done, total, message) as a scan goes on. Called on the scanning thread, never the
        // main one, so it must be safe to call from any thread.
        std::function<void(int done, int total, const std::string& message)> progress;
        // Whether a scan clears the tags stored in each file before its names are read.
        bool ignoreTags = false;
        // True once the caller no longer wants the answer: files not yet resolved are then left
        // unresolved, without asking the catalogues or the local model. Called on the scanning
        // threads.
        std::function<bool()> isCancelled;
    };

    // `tmdb` is none when no access token was available; every TMDB resolution then says so.
    explicit Matcher(std::shared_ptr<TMDBLookups> tmdb);
    Matcher(std::shared_ptr<TMDBLookups> tmdb, Options options);

    const std::shared_ptr<TMDBLookups>& tmdb() const { return tmdb_; }
    const Options& options() const { return options_; }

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
    // A catalogue's poster address with its size part ("600x900") set to 300x450.
    static std::string thumbnail(std::string_view address);
    // A film or an episode of another catalogue as a match carries it, `source` being the catalogue
    // asked. An episode takes the show's overview and date when it has none, and the season's tall
    // pictures before the show's.
    // `notes` says what the catalogue couldn't give.
    static ManualDetails catalogueDetails(const ExtMovie& film, SourceID source, std::vector<std::string> notes = {});
    static ManualDetails catalogueDetails(const ExtEpisode& episode, const ExtShowInfo& info, int64_t season,
                                          SourceID source, std::vector<std::string> notes = {});
    // The show's details from its catalogue; when they can't be had, the show's own overview alone,
    // and the sentence that says why the rest is missing is added to `notes`.
    static ExtShowInfo showDetails(ExternalSource& source, const ExtShow& show, std::vector<std::string>& notes);
    // The film's full record from its catalogue; when it can't be had, the film as found with why
    // in its `failure`, which its match's details carry so that the file is not written.
    static ExtMovie filmDetails(ExternalSource& source, const ExtMovie& film, std::vector<std::string>& notes);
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

    // A file's reason when the list of `row`s that `catalogue` answered lacks the one asked for:
    // `notFound` when the list was read whole, else why the one may still be in the catalogue's list
    // (failureReason of a CatalogueError::PartList).
    static std::string missingReason(std::string notFound, const ListRead& read, RowKind row,
                                     std::string_view catalogue = "the database");

    // A title ending in a part marker (‘, Part 1’, ‘ Pt. 2’, ‘ (2)’): its normalised stem and part 1 or 2.
    static std::optional<std::pair<std::string, int>> partStem(std::string_view title);
    // The title without its part marker, in its own letters.
    static std::optional<std::string> displayStem(std::string_view title);
    // An edition label read from a file name: "Extended cut", "Director's cut", "Unrated", "Special edition".
    static std::optional<std::string> cutHint(std::string_view fileName);

private:
    std::vector<SourceID> sources() const;
    ExternalSource& external(SourceID id) const;

    std::shared_ptr<TMDBLookups> tmdb_;
    Options options_;
};

}  // namespace corvel
