/*
 * Turns the bytes of one TMDB answer into a typed record. decode parses the body and hands the
 * tree to the record's fromJSON, which takes its fields through small helpers that pick a Reader
 * by the C++ type and descend into nested records the same way. A field that does not read throws
 * DecodingError, which climbs until a list or a season bundle drops the entry it came from, or
 * leaves decode and fails the whole answer. Texts are cleaned and picture paths checked during
 * this reading, while years and certifications are worked out later from the stored fields.
 * Nothing is kept between calls.
 */
#include "sources/tmdb_records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "foundation/details_text.h"
#include "sources/answer_json.h"
#include "sources/image_ref.h"

namespace corvel {

namespace {

using nlohmann::json;

// Reading of one value by its JSON type; a wrong type throws.
template <typename T>
struct Reader;

template <>
struct Reader<std::string> {
    static std::string read(const json& value, const std::string& key) {
        if (!value.is_string()) throw DecodingError("\"" + key + "\" is not a text");
        return value.get<std::string>();
    }
};

template <>
struct Reader<int64_t> {
    static int64_t read(const json& value, const std::string& key) {
        if (value.is_number_integer()) {
            // The JSON library holds non-negative integers as unsigned, so 9223372036854775808
            // arrives intact and would turn negative in the conversion below. It is refused here
            // instead.
            if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX))
                throw DecodingError("\"" + key + "\" is too large");
            return value.get<int64_t>();
        }
        // A whole number written with a fraction (3.0) still reads as an integer, as in any JSON reader
        // that goes through a number type; 3.5 does not.
        if (value.is_number_float()) {
            const double number = value.get<double>();
            // The bound sits a little under 2^63 (about 9.22e18), because casting a double outside
            // the int64_t range is undefined behaviour. 3.0 gives 3 and -2.0 gives -2; 1e19 falls
            // through to the error.
            if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e18)
                return static_cast<int64_t>(number);
        }
        throw DecodingError("\"" + key + "\" is not a whole number");
    }
};

template <>
struct Reader<double> {
    static double read(const json& value, const std::string& key) {
        // Integers count as numbers too, so a popularity written as 7 reads as 7.0.
        if (!value.is_number()) throw DecodingError("\"" + key + "\" is not a number");
        return value.get<double>();
    }
};

// Matches a type that has a static fromJSON taking a JSON value. A new nested record needs no
// Reader of its own: giving it fromJSON is enough for required, optional and optionalElements to
// accept it.
template <typename T>
concept Record = requires(const json& value) { T::fromJSON(value); };

template <Record T>
struct Reader<T> {
    static T read(const json& value, const std::string& key) {
        // Checked before fromJSON does its own check, so that the error names the field in the
        // parent and not just the kind of record.
        if (!value.is_object()) throw DecodingError("\"" + key + "\" is not an object");
        return T::fromJSON(value);
    }
};

// Needed at the head of a record because find on a value that is not an object just reports the
// key as absent. Without it, a list sent in place of season images, whose one field is optional,
// would pass as a record without posters.
void requireObject(const json& value, const char* record) {
    if (!value.is_object()) throw DecodingError(std::string(record) + " is not an object");
}

// A null counts as missing, so callers never get a default value for a field TMDB left blank.
template <typename T>
T required(const json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw DecodingError("\"" + key + "\" is missing");
    return Reader<T>::read(*it, key);
}

// Forgives absence, not a wrong type: a missing or null runtime gives none, but a runtime of "90"
// in quotes throws and fails the record that holds it.
template <typename T>
std::optional<T> optional(const json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return Reader<T>::read(*it, key);
}

// Parts of the answer are read where they stand, never copied.
const json& requiredList(const json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw DecodingError("\"" + key + "\" is missing");
    if (!it->is_array()) throw DecodingError("\"" + key + "\" is not a list");
    // The reference points into the caller's tree and lives no longer than that tree does.
    return *it;
}

// The first results of a list: a catalogue pages far below AnswerJson::maxResults. A row that does
// not read is left out, and the list says so; a list none of whose rows reads fails the answer.
template <typename T>
ResultList<T> requiredResults(const json& object, const std::string& key) {
    const json& list = requiredList(object, key);
    ResultList<T> out;
    // The reservation is capped, so the length of the incoming list alone cannot decide how much
    // memory is taken.
    out.reserve(std::min(list.size(), AnswerJson::maxResults));
    // The callback's true or false tells eachRow whether the row read, and the resulting account
    // is stored beside the rows. A row that throws does so before push_back, so no half-read
    // record enters the list.
    out.read = AnswerJson::eachRow(list, [&out](const json& row) {
        try {
            out.push_back(T::fromJSON(row));
            return true;
        } catch (const DecodingError&) {
            return false;
        }
    });
    if (!out.read.isAnswer()) throw DecodingError("\"" + key + "\" holds no result that reads");
    return out;
}

// For parts whose records have no fromJSON and so cannot go through optional<T>. Null means
// missing or JSON null; otherwise the pointer refers into the caller's tree and must not outlive
// it.
const json* optionalObject(const json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_object()) throw DecodingError("\"" + key + "\" is not an object");
    return &*it;
}

// An element of a list of details (genres, people, pictures, release dates, ratings) that does not
// read is left out, as a missing field is: one odd entry never costs the whole answer. The list
// itself must be one.
template <typename Read>
auto readableElements(const json& list, const std::string& key, Read read) {
    if (!list.is_array()) throw DecodingError("\"" + key + "\" is not a list");
    // The call inside decltype is never run; it only yields the type that `read` returns, so one
    // function serves plain records and the nested ones built by lambdas.
    std::vector<decltype(read(list))> out;
    for (const json& element : list) {
        try {
            // Unlike requiredResults, this keeps no account of what was dropped, and a list where
            // nothing reads gives an empty vector, not a failure.
            out.push_back(read(element));
        } catch (const DecodingError&) {
        }
    }
    return out;
}

// Keeps two cases apart: none when the field is missing or null, an empty vector when a list came
// but held nothing readable. A field that is present but not a list throws.
template <typename T>
std::optional<std::vector<T>> optionalElements(const json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return readableElements(*it, key, [&key](const json& element) { return Reader<T>::read(element, key + "[]"); });
}

// A picture's path, kept only when it makes a picture's address (ImageRef): one that holds a control
// character, or is longer than an address may be, names no picture and would reach the records and
// file names that are made of it.
std::optional<std::string> optionalPicture(const json& object, const std::string& key) {
    auto path = optional<std::string>(object, key);
    // The address itself is thrown away; building it is the test. A path that fails becomes none
    // and the record survives, whereas a path that is not a text still throws from optional.
    if (path && !ImageRef::url(*path, "original")) return std::nullopt;
    return path;
}

// The strict twin of optionalPicture, for a record that is pointless without its path. The throw
// makes the surrounding list drop that one image.
std::string requiredPicture(const json& object, const std::string& key) {
    auto path = required<std::string>(object, key);
    if (!ImageRef::url(path, "original")) throw DecodingError("\"" + key + "\" is not a picture's path");
    return path;
}

// The texts the details take, cleaned as they are read.
std::string requiredLine(const json& object, const std::string& key) {
    return CatalogueText::line(required<std::string>(object, key));
}

std::optional<std::string> optionalLine(const json& object, const std::string& key) {
    auto text = optional<std::string>(object, key);
    if (!text) return std::nullopt;
    return CatalogueText::line(*text);
}

// Goes through the cleaner for longer texts; titles, names and dates use the one for single lines.
std::optional<std::string> optionalDescription(const json& object, const std::string& key) {
    auto text = optional<std::string>(object, key);
    if (!text) return std::nullopt;
    return CatalogueText::description(*text);
}

// The nested records without a fromJSON of their own.
TMDBMovieFull::Releases::Country readCountry(const json& country) {
    requireObject(country, "a release country");
    TMDBMovieFull::Releases::Country entry;
    entry.iso_3166_1 = required<std::string>(country, "iso_3166_1");
    entry.release_dates =
        readableElements(requiredList(country, "release_dates"), "release_dates", [](const json& item) {
            requireObject(item, "a release date");
            // An entry without a certification is dropped here, while one with an empty
            // certification is kept and passed over later by TMDBMovieFull::certification.
            return TMDBMovieFull::Releases::Item{requiredLine(item, "certification"), optional<int64_t>(item, "type")};
        });
    return entry;
}

// A country that does not read is left out, but a missing `results` list throws outside any list
// and so fails the whole film.
TMDBMovieFull::Releases readReleases(const json& value) {
    return {readableElements(requiredList(value, "results"), "results", readCountry)};
}

TMDBShowFull::Ratings readRatings(const json& value) {
    return {readableElements(requiredList(value, "results"), "results", [](const json& item) {
        requireObject(item, "a content rating");
        return TMDBShowFull::Ratings::Item{required<std::string>(item, "iso_3166_1"), requiredLine(item, "rating")};
    })};
}

}  // namespace

namespace TMDBRecords {

// Reads the leading year of a date: "1994-11-06" gives 1994, "19-4" gives none. A sign uses up one
// of the four characters, so "-044-03-15" gives -44. At most four digits are added up, so the int
// cannot overflow.
std::optional<int> yearOf(const std::optional<std::string>& date) {
    if (!date || date->empty()) return std::nullopt;
    const std::string head = date->substr(0, 4);
    size_t start = head[0] == '+' || head[0] == '-' ? 1 : 0;
    // A sign alone has no digits and would otherwise come out as year 0.
    if (start == head.size()) return std::nullopt;
    int value = 0;
    for (size_t i = start; i < head.size(); ++i) {
        if (head[i] < '0' || head[i] > '9') return std::nullopt;
        value = value * 10 + (head[i] - '0');
    }
    return head[0] == '-' ? -value : value;
}

// `cut` has to be applied after fromJSON, since the record and its lists exist only then. The
// `requires` tests let one body serve records with and without these fields; a record that has
// none of them simply does not report the cut.
template <typename T>
T decode(std::string_view body) {
    bool cut = false;
    json value = AnswerJson::parse(body, cut);
    if (value.is_discarded()) throw DecodingError("the answer is not JSON");
    T record = T::fromJSON(value);
    if constexpr (requires { record.cut; }) record.cut = cut;
    // A list may have lost rows to the answer's own bounds as well as to its own.
    if constexpr (requires { record.results.read; }) record.results.read.cut |= cut;
    // Or-ed in, so a cut already noted while the episodes were read is not erased by an answer
    // that was itself whole.
    if constexpr (requires { record.episodes.read; }) record.episodes.read.cut |= cut;
    return record;
}

// The body of decode lives in this source file, so other files can link only against the types
// instantiated here. A new kind of answer needs its own line, or the build fails at linking.
template SearchResponse decode<SearchResponse>(std::string_view);
template TMDBMovie decode<TMDBMovie>(std::string_view);
template TMDBMovieFull decode<TMDBMovieFull>(std::string_view);
template TMDBShow decode<TMDBShow>(std::string_view);
template TMDBShowFull decode<TMDBShowFull>(std::string_view);
template TMDBSeason decode<TMDBSeason>(std::string_view);
template TMDBSeasonBundle decode<TMDBSeasonBundle>(std::string_view);
template TMDBEpisodeFull decode<TMDBEpisodeFull>(std::string_view);
template TMDBSeasonImages decode<TMDBSeasonImages>(std::string_view);

}  // namespace TMDBRecords

// A title that is present wins even when empty; the name is used only when there is no title at
// all.
std::string TMDBSearchHit::displayTitle() const {
    if (title) return *title;
    if (name) return *name;
    return "";
}

std::optional<int> TMDBSearchHit::year() const {
    // The choice rests on presence, not on whether a year can be read: first_air_date is used only
    // when release_date is none.
    return TMDBRecords::yearOf(release_date ? release_date : first_air_date);
}

TMDBSearchHit TMDBSearchHit::fromJSON(const json& value) {
    requireObject(value, "a search result");
    TMDBSearchHit hit;
    hit.id = required<int64_t>(value, "id");
    // Neither title nor name is demanded, because one record serves film and show searches and
    // each fills its own pair of title and date. Only the id is required.
    hit.title = optionalLine(value, "title");
    hit.name = optionalLine(value, "name");
    hit.release_date = optionalLine(value, "release_date");
    hit.first_air_date = optionalLine(value, "first_air_date");
    hit.poster_path = optionalPicture(value, "poster_path");
    hit.popularity = optional<double>(value, "popularity");
    hit.overview = optionalDescription(value, "overview");
    return hit;
}

SearchResponse SearchResponse::fromJSON(const json& value) {
    requireObject(value, "a search answer");
    return {requiredResults<TMDBSearchHit>(value, "results")};
}

std::optional<int> TMDBMovie::year() const { return TMDBRecords::yearOf(release_date); }

TMDBMovie TMDBMovie::fromJSON(const json& value) {
    requireObject(value, "a film");
    TMDBMovie movie;
    movie.id = required<int64_t>(value, "id");
    // With the id, the one field a film cannot lack. This record is the whole answer, so a missing
    // title fails the lookup.
    movie.title = requiredLine(value, "title");
    movie.release_date = optionalLine(value, "release_date");
    movie.runtime = optional<int64_t>(value, "runtime");
    movie.poster_path = optionalPicture(value, "poster_path");
    return movie;
}

std::optional<int> TMDBShow::year() const { return TMDBRecords::yearOf(first_air_date); }

TMDBShow TMDBShow::fromJSON(const json& value) {
    requireObject(value, "a show");
    TMDBShow show;
    show.id = required<int64_t>(value, "id");
    show.name = requiredLine(value, "name");
    show.first_air_date = optionalLine(value, "first_air_date");
    show.poster_path = optionalPicture(value, "poster_path");
    show.number_of_seasons = optional<int64_t>(value, "number_of_seasons");
    show.overview = optionalDescription(value, "overview");
    return show;
}

// Read as a row of a season, so an episode without a number or name costs only itself, and the
// season's list records that.
TMDBEpisode TMDBEpisode::fromJSON(const json& value) {
    requireObject(value, "an episode");
    TMDBEpisode episode;
    episode.episode_number = required<int64_t>(value, "episode_number");
    episode.name = requiredLine(value, "name");
    episode.runtime = optional<int64_t>(value, "runtime");
    episode.still_path = optionalPicture(value, "still_path");
    episode.air_date = optionalLine(value, "air_date");
    return episode;
}

TMDBSeason TMDBSeason::fromJSON(const json& value) {
    requireObject(value, "a season");
    TMDBSeason season;
    season.season_number = required<int64_t>(value, "season_number");
    season.poster_path = optionalPicture(value, "poster_path");
    // The list must be there: a season without `episodes` fails as a whole and is not taken for an
    // empty one.
    season.episodes = requiredResults<TMDBEpisode>(value, "episodes");
    return season;
}

// Collects the seasons that sit in one answer under keys such as "season/3", which becomes number
// 3. Other keys are passed over, so an answer with no season in it gives an empty map and no
// error.
TMDBSeasonBundle TMDBSeasonBundle::fromJSON(const json& value) {
    requireObject(value, "a season bundle");
    TMDBSeasonBundle bundle;
    static constexpr std::string_view prefix = "season/";
    for (const auto& [key, entry] : value.items()) {
        if (!key.starts_with(prefix)) continue;
        const std::string rest = key.substr(prefix.size());
        if (rest.empty()) continue;
        // A decimal integer: an optional sign, then digits only.
        const size_t digitsFrom = rest[0] == '+' || rest[0] == '-' ? 1 : 0;
        // Eighteen digits always fit in 64 bits, so stoll below cannot throw its out-of-range
        // error, which the catch for DecodingError would not stop.
        if (digitsFrom == rest.size() || rest.size() - digitsFrom > 18) continue;
        if (!std::all_of(rest.begin() + digitsFrom, rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int64_t number = std::stoll(rest);
        try {
            // The season is read before the map is touched, so a failure leaves no empty entry
            // behind. The map's number comes from the key; it is not compared with the season's
            // own season_number. If two keys give one number, such as "season/03" and "season/3",
            // the later one visited stays.
            bundle.seasons.insert_or_assign(number, Reader<TMDBSeason>::read(entry, key));
        } catch (const DecodingError&) {
            // One unreadable season never costs the others.
        }
    }
    return bundle;
}

TMDBImage TMDBImage::fromJSON(const json& value) {
    requireObject(value, "an image");
    TMDBImage image;
    image.file_path = requiredPicture(value, "file_path");
    // A null language reads as none, which is how a picture without a language is told from one
    // marked "en".
    image.iso_639_1 = optional<std::string>(value, "iso_639_1");
    image.vote_average = optional<double>(value, "vote_average");
    image.width = optional<int64_t>(value, "width");
    image.height = optional<int64_t>(value, "height");
    return image;
}

// Hashes every field the reader fills. A field that equality ignores must not be mixed in, or
// equal images would get different hashes and a hash set would keep both.
size_t TMDBImageHash::operator()(const TMDBImage& image) const {
    size_t h = std::hash<std::string>()(image.file_path);
    // The running hash is shifted into each step, so order matters: width 500 with height 750 does
    // not simply cancel out against the reverse.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    // A missing field mixes in a fixed number of its own, so absence still takes part in the hash.
    mix(image.iso_639_1 ? std::hash<std::string>()(*image.iso_639_1) : 1);
    mix(image.vote_average ? std::hash<double>()(*image.vote_average) : 2);
    mix(image.width ? std::hash<int64_t>()(*image.width) : 3);
    mix(image.height ? std::hash<int64_t>()(*image.height) : 4);
    return h;
}

TMDBImages TMDBImages::fromJSON(const json& value) {
    requireObject(value, "images");
    // The values are matched to the members by position, and all three have the same type.
    // Reordering the members in the struct would still compile and would silently swap the kinds
    // of picture.
    return {optionalElements<TMDBImage>(value, "backdrops"), optionalElements<TMDBImage>(value, "posters"),
            optionalElements<TMDBImage>(value, "stills")};
}

TMDBSeasonImages TMDBSeasonImages::fromJSON(const json& value) {
    requireObject(value, "season images");
    return {optionalElements<TMDBImage>(value, "posters")};
}

TMDBPerson TMDBPerson::fromJSON(const json& value) {
    requireObject(value, "a person");
    // Job and order are both optional because cast, crew and guest stars share this record.
    return {requiredLine(value, "name"), optional<std::string>(value, "job"), optional<int64_t>(value, "order")};
}

TMDBCredits TMDBCredits::fromJSON(const json& value) {
    requireObject(value, "credits");
    // Filled by position as well, with three lists of one type, so this order must follow the
    // struct.
    return {optionalElements<TMDBPerson>(value, "cast"), optionalElements<TMDBPerson>(value, "crew"),
            optionalElements<TMDBPerson>(value, "guest_stars")};
}

TMDBGenre TMDBGenre::fromJSON(const json& value) {
    requireObject(value, "a genre");
    return {requiredLine(value, "name")};
}

TMDBMovieFull TMDBMovieFull::fromJSON(const json& value) {
    requireObject(value, "a film");
    TMDBMovieFull movie;
    movie.id = required<int64_t>(value, "id");
    movie.title = requiredLine(value, "title");
    movie.release_date = optionalLine(value, "release_date");
    movie.runtime = optional<int64_t>(value, "runtime");
    movie.overview = optionalDescription(value, "overview");
    movie.poster_path = optionalPicture(value, "poster_path");
    movie.backdrop_path = optionalPicture(value, "backdrop_path");
    movie.genres = optionalElements<TMDBGenre>(value, "genres");
    // Credits that are not an object fail the film, but inside them a single person who does not
    // read is merely left out.
    movie.credits = optional<TMDBCredits>(value, "credits");
    movie.images = optional<TMDBImages>(value, "images");
    if (const json* releases = optionalObject(value, "release_dates")) movie.release_dates = readReleases(*releases);
    return movie;
}

// Gives the first non-empty certification of the US entry: with "" and then "PG-13" the result is
// "PG-13".
std::optional<std::string> TMDBMovieFull::certification() const {
    if (!release_dates) return std::nullopt;
    for (const auto& country : release_dates->results) {
        if (country.iso_3166_1 != "US") continue;
        for (const auto& item : country.release_dates)
            if (!item.certification.empty()) return item.certification;
        // The first US entry settles it; if all its certifications are empty, no later country is
        // tried.
        return std::nullopt;
    }
    return std::nullopt;
}

TMDBShowFull TMDBShowFull::fromJSON(const json& value) {
    requireObject(value, "a show");
    TMDBShowFull show;
    show.id = required<int64_t>(value, "id");
    show.name = requiredLine(value, "name");
    show.overview = optionalDescription(value, "overview");
    show.first_air_date = optionalLine(value, "first_air_date");
    show.poster_path = optionalPicture(value, "poster_path");
    show.backdrop_path = optionalPicture(value, "backdrop_path");
    show.genres = optionalElements<TMDBGenre>(value, "genres");
    show.images = optional<TMDBImages>(value, "images");
    if (const json* ratings = optionalObject(value, "content_ratings")) show.content_ratings = readRatings(*ratings);
    return show;
}

// Ratings form one flat list here, so an empty US rating is skipped and the search goes on to the
// next US item, if there is one.
std::optional<std::string> TMDBShowFull::certification() const {
    if (!content_ratings) return std::nullopt;
    for (const auto& item : content_ratings->results)
        if (item.iso_3166_1 == "US" && !item.rating.empty()) return item.rating;
    return std::nullopt;
}

TMDBEpisodeFull TMDBEpisodeFull::fromJSON(const json& value) {
    requireObject(value, "an episode");
    TMDBEpisodeFull episode;
    episode.episode_number = required<int64_t>(value, "episode_number");
    // Optional, unlike the episode number, so callers must be ready for an episode that does not
    // name its season.
    episode.season_number = optional<int64_t>(value, "season_number");
    episode.name = requiredLine(value, "name");
    episode.overview = optionalDescription(value, "overview");
    episode.air_date = optionalLine(value, "air_date");
    episode.runtime = optional<int64_t>(value, "runtime");
    episode.still_path = optionalPicture(value, "still_path");
    episode.credits = optional<TMDBCredits>(value, "credits");
    episode.images = optional<TMDBImages>(value, "images");
    // Crew and guest stars can stand both here and inside `credits`. The two are stored separately
    // and not merged, so whoever uses the record has to choose or combine them.
    episode.crew = optionalElements<TMDBPerson>(value, "crew");
    episode.guest_stars = optionalElements<TMDBPerson>(value, "guest_stars");
    return episode;
}

}  // namespace corvel
