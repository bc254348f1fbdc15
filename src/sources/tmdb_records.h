// The records TMDB's JSON answers are decoded into, with TMDB's own field names, and the few values
// derived from them (US certifications, years). Decoding is strict: a required field that is
// missing, null or of the wrong type, or an optional one of the wrong type, fails the whole answer.
// Only an element of a list of details (genres, people, pictures, release dates, ratings) or a row
// of a list of results (search hits, a season's episodes) that does not read is left out instead, as
// a missing field is, and the list says so (ResultList); a list of results none of whose rows reads
// still fails the answer.
// The texts the details take (titles, names, genres, ratings, dates, overviews) are cleaned as they
// are read (CatalogueText).
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/result_list.h"

namespace corvel {

// An answer that does not read as the record asked for; `what()` names the field.
class DecodingError : public std::exception {
public:
    explicit DecodingError(std::string detail) : detail_(std::move(detail)) {}
    const char* what() const noexcept override { return detail_.c_str(); }

private:
    std::string detail_;
};

struct TMDBSearchHit {
    int64_t id = 0;
    std::optional<std::string> title;
    std::optional<std::string> name;
    std::optional<std::string> release_date;
    std::optional<std::string> first_air_date;
    std::optional<std::string> poster_path;
    std::optional<double> popularity;
    std::optional<std::string> overview;

    // From release_date when present (even empty), else first_air_date.
    std::optional<int> year() const;
    // A film's title, else a show's name, else empty.
    std::string displayTitle() const;
    static TMDBSearchHit fromJSON(const nlohmann::json& value);
    bool operator==(const TMDBSearchHit&) const = default;
};

struct SearchResponse {
    ResultList<TMDBSearchHit> results;
    static SearchResponse fromJSON(const nlohmann::json& value);
};

struct TMDBMovie {
    int64_t id = 0;
    std::string title;
    std::optional<std::string> release_date;
    std::optional<int64_t> runtime;
    std::optional<std::string> poster_path;

    std::optional<int> year() const;
    static TMDBMovie fromJSON(const nlohmann::json& value);
    bool operator==(const TMDBMovie&) const = default;
};

struct TMDBShow {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> first_air_date;
    std::optional<std::string> poster_path;
    std::optional<int64_t> number_of_seasons;
    std::optional<std::string> overview;

    std::optional<int> year() const;
    static TMDBShow fromJSON(const nlohmann::json& value);
    bool operator==(const TMDBShow&) const = default;
};

struct TMDBEpisode {
    int64_t episode_number = 0;
    std::string name;
    std::optional<int64_t> runtime;
    std::optional<std::string> still_path;
    std::optional<std::string> air_date;

    static TMDBEpisode fromJSON(const nlohmann::json& value);
    bool operator==(const TMDBEpisode&) const = default;
};

struct TMDBSeason {
    int64_t season_number = 0;
    std::optional<std::string> poster_path;
    ResultList<TMDBEpisode> episodes;

    static TMDBSeason fromJSON(const nlohmann::json& value);
    bool operator==(const TMDBSeason&) const = default;
};

// Several seasons of one show from one answer, keyed by the number in each "season/N" key.
struct TMDBSeasonBundle {
    std::map<int64_t, TMDBSeason> seasons;
    static TMDBSeasonBundle fromJSON(const nlohmann::json& value);
};

struct TMDBImage {
    std::string file_path;
    std::optional<std::string> iso_639_1;
    std::optional<double> vote_average;
    std::optional<int64_t> width;
    std::optional<int64_t> height;

    static TMDBImage fromJSON(const nlohmann::json& value);
    bool operator==(const TMDBImage&) const = default;
};

struct TMDBImageHash {
    size_t operator()(const TMDBImage& image) const;
};

struct TMDBImages {
    std::optional<std::vector<TMDBImage>> backdrops;
    std::optional<std::vector<TMDBImage>> posters;
    std::optional<std::vector<TMDBImage>> stills;

    static TMDBImages fromJSON(const nlohmann::json& value);
};

struct TMDBSeasonImages {
    std::optional<std::vector<TMDBImage>> posters;
    static TMDBSeasonImages fromJSON(const nlohmann::json& value);
};

struct TMDBPerson {
    std::string name;
    std::optional<std::string> job;
    std::optional<int64_t> order;

    static TMDBPerson fromJSON(const nlohmann::json& value);
    bool operator==(const TMDBPerson&) const = default;
};

struct TMDBCredits {
    std::optional<std::vector<TMDBPerson>> cast;
    std::optional<std::vector<TMDBPerson>> crew;
    std::optional<std::vector<TMDBPerson>> guest_stars;

    static TMDBCredits fromJSON(const nlohmann::json& value);
};

struct TMDBGenre {
    std::string name;
    static TMDBGenre fromJSON(const nlohmann::json& value);
};

struct TMDBMovieFull {
    struct Releases {
        struct Item {
            std::string certification;
            std::optional<int64_t> type;
        };
        struct Country {
            std::string iso_3166_1;
            std::vector<Item> release_dates;
        };
        std::vector<Country> results;
    };

    int64_t id = 0;
    std::string title;
    std::optional<std::string> release_date;
    std::optional<int64_t> runtime;
    std::optional<std::string> overview;
    std::optional<std::string> poster_path;
    std::optional<std::string> backdrop_path;
    std::optional<std::vector<TMDBGenre>> genres;
    std::optional<TMDBCredits> credits;
    std::optional<TMDBImages> images;
    std::optional<Releases> release_dates;

    // The answer held more than an answer is read to (AnswerJson's bounds): a part may be missing.
    bool cut = false;

    // The first non-empty certification of the first "US" entry.
    std::optional<std::string> certification() const;
    static TMDBMovieFull fromJSON(const nlohmann::json& value);
};

struct TMDBShowFull {
    struct Ratings {
        struct Item {
            std::string iso_3166_1;
            std::string rating;
        };
        std::vector<Item> results;
    };

    int64_t id = 0;
    std::string name;
    std::optional<std::string> overview;
    std::optional<std::string> first_air_date;
    std::optional<std::string> poster_path;
    std::optional<std::string> backdrop_path;
    std::optional<std::vector<TMDBGenre>> genres;
    std::optional<TMDBImages> images;
    std::optional<Ratings> content_ratings;

    // The answer held more than an answer is read to (AnswerJson's bounds): a part may be missing.
    bool cut = false;

    // The first non-empty rating of a "US" entry.
    std::optional<std::string> certification() const;
    static TMDBShowFull fromJSON(const nlohmann::json& value);
};

struct TMDBEpisodeFull {
    int64_t episode_number = 0;
    std::optional<int64_t> season_number;
    std::string name;
    std::optional<std::string> overview;
    std::optional<std::string> air_date;
    std::optional<int64_t> runtime;
    std::optional<std::string> still_path;
    std::optional<TMDBCredits> credits;
    std::optional<TMDBImages> images;
    std::optional<std::vector<TMDBPerson>> crew;
    std::optional<std::vector<TMDBPerson>> guest_stars;

    // The answer held more than an answer is read to (AnswerJson's bounds): a part may be missing.
    bool cut = false;

    static TMDBEpisodeFull fromJSON(const nlohmann::json& value);
};

namespace TMDBRecords {

// The year of a TMDB date text: its first four characters as a decimal number.
std::optional<int> yearOf(const std::optional<std::string>& date);

// Parses `body` as JSON and reads it as T, telling a record that has `cut` whether the answer was cut;
// throws DecodingError.
template <typename T>
T decode(std::string_view body);

}  // namespace TMDBRecords
}  // namespace corvel
