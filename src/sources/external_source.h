// The catalogues other than TMDB (Apple TV, iTunes Store) behind one interface, and the four plain
// records they answer with. A value the catalogue does not give is "", an empty list or map, or
// none; no field is ever filled with a placeholder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/media_kind.h"
#include "foundation/record_hash.h"
#include "sources/catalogue_error.h"
#include "sources/result_list.h"
#include "sources/stable_hash.h"

namespace corvel {

// A show of a catalogue. Addresses are absolute http(s) URLs.
struct ExtShow {
    SourceID source = SourceID::itunes;
    std::string id;
    std::string title;
    std::optional<int> year;
    std::string overview;
    std::optional<std::string> poster;

    // The negative id under which the show travels in fields meant for a TMDB id.
    int64_t pseudoID() const { return StableHash::showPseudoID(source, id); }

    bool operator==(const ExtShow&) const = default;
};

struct ExtShowInfo {
    std::string overview;
    std::string genre;
    std::string rating;
    std::string date;  // "yyyy-MM-dd"
    std::vector<std::string> cast;
    std::vector<std::string> wide;
    std::vector<std::string> tall;
    std::map<int, std::vector<std::string>> seasonTall;
    // The answer held more than was read, so some of the above may be missing.
    bool cut = false;
};

struct ExtEpisode {
    int season = 0;
    int number = 0;
    std::string title;
    std::string overview;
    std::string date;  // "yyyy-MM-dd"
    std::optional<int> minutes;

    bool operator==(const ExtEpisode&) const = default;
};

struct ExtMovie {
    SourceID source = SourceID::itunes;
    std::string id;
    std::string title;
    std::optional<int> year;
    std::string overview;
    std::optional<int> minutes;
    std::optional<std::string> poster;
    std::vector<std::string> wide;
    std::vector<std::string> tall;
    std::vector<std::string> cast;
    std::vector<std::string> directors;
    std::string genre;
    std::string rating;
    std::string date;  // "yyyy-MM-dd"
    // The answer held more than was read, so some of the above may be missing.
    bool cut = false;
    // Why the catalogue couldn't give the film's full record, when this is the film as it was found
    // instead; empty for a record the catalogue gave.
    std::string failure;

    bool operator==(const ExtMovie&) const = default;
};

// A non-TMDB catalogue. Every lookup throws CatalogueError when a request is refused, fails, waits
// its turn out or is answered with something that can't be read, and gives the empty result (no
// show details) only when the catalogue said it has nothing. A list says how it
// was read (ResultList), and a season asked for by its number that is missing from a list of
// seasons read only in part is such a failure. Calls may come from several threads at once; each
// conformer guards its own state.
class ExternalSource {
public:
    virtual ~ExternalSource() = default;

    virtual SourceID id() const = 0;
    // Shows whose name matches, in the catalogue's order, each at most once.
    virtual ResultList<ExtShow> searchShows(const std::string& term) = 0;
    virtual std::optional<ExtShowInfo> showInfo(const ExtShow& show) = 0;
    // Season number to episode count; 0 means the catalogue does not tell the count.
    virtual std::map<int, int> seasons(const ExtShow& show) = 0;
    // The episodes of one season, each with `season` equal to the one asked for.
    virtual ResultList<ExtEpisode> episodes(const ExtShow& show, int season) = 0;
    virtual ResultList<ExtMovie> searchMovies(const std::string& term) = 0;
    // The film with its full details, the same source and id; the film as given only by a catalogue
    // whose search rows carry every detail it has. A film the catalogue says it has nothing for, or
    // whose id can't be asked for, throws CatalogueError like any other failure.
    virtual ExtMovie movieDetails(const ExtMovie& movie) = 0;
    // Forgets what the client remembers in memory (season ids and counts), so that refreshing an
    // item from the sources asks the catalogue again.
    virtual void forgetRemembered() {}
};

}  // namespace corvel

template <>
struct std::hash<corvel::ExtShow> {
    size_t operator()(const corvel::ExtShow& s) const noexcept {
        size_t seed = 0;
        corvel::RecordHash::add(seed, s.source);
        corvel::RecordHash::add(seed, s.id);
        corvel::RecordHash::add(seed, s.title);
        corvel::RecordHash::add(seed, s.year);
        corvel::RecordHash::add(seed, s.overview);
        corvel::RecordHash::add(seed, s.poster);
        return seed;
    }
};

template <>
struct std::hash<corvel::ExtEpisode> {
    size_t operator()(const corvel::ExtEpisode& e) const noexcept {
        size_t seed = 0;
        corvel::RecordHash::add(seed, e.season);
        corvel::RecordHash::add(seed, e.number);
        corvel::RecordHash::add(seed, e.title);
        corvel::RecordHash::add(seed, e.overview);
        corvel::RecordHash::add(seed, e.date);
        corvel::RecordHash::add(seed, e.minutes);
        return seed;
    }
};

template <>
struct std::hash<corvel::ExtMovie> {
    size_t operator()(const corvel::ExtMovie& m) const noexcept {
        size_t seed = 0;
        corvel::RecordHash::add(seed, m.source);
        corvel::RecordHash::add(seed, m.id);
        corvel::RecordHash::add(seed, m.title);
        corvel::RecordHash::add(seed, m.year);
        corvel::RecordHash::add(seed, m.overview);
        corvel::RecordHash::add(seed, m.minutes);
        corvel::RecordHash::add(seed, m.poster);
        corvel::RecordHash::add(seed, m.wide);
        corvel::RecordHash::add(seed, m.tall);
        corvel::RecordHash::add(seed, m.cast);
        corvel::RecordHash::add(seed, m.directors);
        corvel::RecordHash::add(seed, m.genre);
        corvel::RecordHash::add(seed, m.rating);
        corvel::RecordHash::add(seed, m.date);
        corvel::RecordHash::add(seed, m.cut);
        corvel::RecordHash::add(seed, m.failure);
        return seed;
    }
};
