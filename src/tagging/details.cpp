/*
 * Builds the short episode label and carries Details to and from JSON. Writing leaves out absent
 * numbers; reading checks each field's type through the small helpers, which throw the JSON
 * library's own exceptions, so a caller can catch one family of errors for every kind of bad
 * input. Keys that are not known are ignored.
 */
#include "tagging/details.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace corvel {

std::optional<std::string> Details::episodeLabel() const {
    // The optionals are tested for presence, not value, so season 0 still gets a label, such as
    // "S00E01".
    if (kind != MediaKind::tv || !season || !episode) return std::nullopt;
    // Two digits is the least width, not a limit: episode 7 gives "E07" and episode 112 gives
    // "E112".
    std::string label = fmt::format("S{:02}E{:02}", *season, *episode);
    if (episodeEnd) label += fmt::format("\u2013E{:02}", *episodeEnd);
    return label;
}

namespace {

void putNumber(nlohmann::json& json, const char* key, const std::optional<int64_t>& value) {
    if (value) json[key] = *value;
}

// A missing key or null is absent; any other non-integer fails like every other field.
std::optional<int64_t> number(const nlohmann::json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return std::nullopt;
    // A number written with a fraction is refused even when it is whole: 3 is accepted, 3.0 is
    // not.
    if (!found->is_number_integer())
        throw nlohmann::json::type_error::create(302, fmt::format("\"{}\" is not an integer", key), &*found);
    return found->get<int64_t>();
}

std::string text(const nlohmann::json& json, const char* key) {
    // at() throws out_of_range for a missing key, while a null is present and so fails the string
    // check with a type_error.
    const auto& value = json.at(key);
    if (!value.is_string())
        throw nlohmann::json::type_error::create(302, fmt::format("\"{}\" is not a string", key), &value);
    return value.get<std::string>();
}

std::vector<std::string> texts(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    if (!value.is_array())
        throw nlohmann::json::type_error::create(302, fmt::format("\"{}\" is not an array", key), &value);
    // An empty array is valid and gives an empty list; a single entry that is not a string fails
    // the whole field.
    std::vector<std::string> result;
    for (const auto& entry : value) {
        if (!entry.is_string())
            throw nlohmann::json::type_error::create(302, fmt::format("\"{}\" holds a non-string", key), &entry);
        result.push_back(entry.get<std::string>());
    }
    return result;
}

}  // namespace

void to_json(nlohmann::json& json, const Details& details) {
    // Starting from a new object drops whatever the caller's value held, so an absent season can't
    // survive from earlier contents.
    json = nlohmann::json::object();
    json["kind"] = rawValue(details.kind);
    json["title"] = details.title;
    json["description"] = details.description;
    json["longDescription"] = details.longDescription;
    json["cast"] = details.cast;
    json["directors"] = details.directors;
    json["writers"] = details.writers;
    json["genre"] = details.genre;
    json["rating"] = details.rating;
    json["releaseDate"] = details.releaseDate;
    json["show"] = details.show;
    putNumber(json, "season", details.season);
    putNumber(json, "episode", details.episode);
    putNumber(json, "episodeEnd", details.episodeEnd);
}

void from_json(const nlohmann::json& json, Details& details) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "details are not an object", &json);
    // Everything is read into a local value and moved out at the end, so a throw part way leaves
    // the caller's details as they were.
    Details read;
    const std::string kind = text(json, "kind");
    auto parsedKind = mediaKindFromRaw(kind);
    if (!parsedKind)
        throw nlohmann::json::type_error::create(302, fmt::format("unknown kind \"{}\"", kind), &json.at("kind"));
    read.kind = *parsedKind;
    read.title = text(json, "title");
    read.description = text(json, "description");
    read.longDescription = text(json, "longDescription");
    read.cast = texts(json, "cast");
    read.directors = texts(json, "directors");
    read.writers = texts(json, "writers");
    read.genre = text(json, "genre");
    read.rating = text(json, "rating");
    read.releaseDate = text(json, "releaseDate");
    read.show = text(json, "show");
    read.season = number(json, "season");
    read.episode = number(json, "episode");
    read.episodeEnd = number(json, "episodeEnd");
    details = std::move(read);
}

}  // namespace corvel
