// The source walk: asks the catalogues in order until each file has a match, keeping TMDB's
// reasons for the files that nothing matched.
#include "matching/matcher.h"

#include "sources/apple_tv_source.h"
#include "sources/catalogue_error.h"
#include "sources/external_source.h"
#include "sources/itunes_source.h"
#include "sources/lookup_failure.h"
#include "sources/source_settings.h"
#include "sources/tmdb_client.h"
#include "sources/tmdb_lookups.h"

namespace corvel {

namespace {

// The answer for a file that no resolver gave a result for, as happens when the source list is
// empty.
ResolvedFile noSource(const ScannedFile& file, const Guess& guess) {
    return ResolvedFile{file, guess, std::nullopt, Verdict::needsLook({"No source is switched on"}), false};
}

}  // namespace

Matcher::Matcher(std::shared_ptr<TMDBLookups> tmdb) : Matcher(std::move(tmdb), Options{}) {}

Matcher::Matcher(std::shared_ptr<TMDBLookups> tmdb, Options options)
    : tmdb_(std::move(tmdb)), options_(std::move(options)) {}

// A title absent from a partly read list may still exist, so absence is claimed only after a full
// read. Otherwise the error is built without being thrown, just to get its wording from
// failureReason.
std::string Matcher::missingReason(std::string notFound, const ListRead& read, RowKind row,
                                   std::string_view catalogue) {
    if (!read.isPartial()) return notFound;
    return failureReason(std::make_exception_ptr(CatalogueError(CatalogueError::PartList{row, read})), catalogue);
}

// An order given in the options replaces the settings entirely, even when it is empty.
std::vector<SourceID> Matcher::sources() const { return options_.order ? *options_.order : SourceSettings::active(); }

// A null entry in the options counts as no entry. Every id other than appleTV ends at iTunes, so
// callers must branch off TMDB first.
ExternalSource& Matcher::external(SourceID id) const {
    if (auto it = options_.externals.find(id); it != options_.externals.end() && it->second) return *it->second;
    if (id == SourceID::appleTV) return AppleTVSource::shared();
    return ITunesSource::shared();
}

// Needs a guess for each file at the same index, and answers in the order of the files. Each
// source is asked only about files still unmatched, so the group shrinks along the walk and its
// first guess, which resolveSeasonExternal relies on, can change.
std::vector<ResolvedFile> Matcher::resolveSeason(const std::vector<ScannedFile>& files,
                                                 const std::vector<Guess>& guesses) const {
    std::vector<std::optional<ResolvedFile>> matched(files.size());
    std::vector<std::optional<ResolvedFile>> fallback(files.size());
    for (SourceID source : sources()) {
        std::vector<size_t> pending;
        for (size_t i = 0; i < files.size(); ++i)
            if (!matched[i]) pending.push_back(i);
        if (pending.empty()) break;
        std::vector<ScannedFile> groupFiles;
        std::vector<Guess> groupGuesses;
        for (size_t i : pending) {
            groupFiles.push_back(files[i]);
            groupGuesses.push_back(guesses[i]);
        }
        auto results = source == SourceID::tmdb ? resolveSeasonTMDB(groupFiles, groupGuesses)
                                                : resolveSeasonExternal(external(source), groupFiles, groupGuesses);
        // Position k in the group stands for file pending[k]: if file 1 of three is already
        // matched, pending is {0, 2} and result 1 belongs to file 2.
        for (size_t k = 0; k < pending.size() && k < results.size(); ++k) {
            const size_t i = pending[k];
            // A match settles the file whatever its verdict, so a doubtful one also ends the walk
            // for it.
            if (results[k].match)
                matched[i] = std::move(results[k]);
            else if (source == SourceID::tmdb || !fallback[i])
                // What TMDB says about a file it could not match is what the user sees.
                fallback[i] = std::move(results[k]);
        }
    }
    std::vector<ResolvedFile> answer;
    answer.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (matched[i])
            answer.push_back(std::move(*matched[i]));
        else if (fallback[i])
            answer.push_back(std::move(*fallback[i]));
        else
            answer.push_back(noSource(files[i], guesses[i]));
    }
    return answer;
}

// The same walk for one file, returning at the first match.
ResolvedFile Matcher::resolveMovie(const ScannedFile& file, const Guess& guess) const {
    std::optional<ResolvedFile> fallback;
    for (SourceID source : sources()) {
        ResolvedFile result = source == SourceID::tmdb ? resolveMovieTMDB(file, guess)
                                                       : resolveMovieExternal(external(source), file, guess);
        if (result.match) return result;
        // The first failure is kept until TMDB's replaces it. In the order Apple TV, TMDB, iTunes,
        // the TMDB reason survives because iTunes finds the fallback already filled.
        if (source == SourceID::tmdb || !fallback) fallback = std::move(result);
    }
    return fallback ? std::move(*fallback) : noSource(file, guess);
}

}  // namespace corvel
