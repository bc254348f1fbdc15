/*
 * Asks a chat server on this computer what a file name means and turns its JSON answer into a
 * Guess. check finds out whether the server is ready and which model to use; run then sends the
 * prompt and the answer's schema to that endpoint, and guessFrom accepts or refuses what comes
 * back. The ModelState from check carries endpoint and model between the two steps, so it has to
 * exist before the question is put. Failures end as a state that is not available or as no guess,
 * never as an exception from run.
 */
#include "identify/ai_guesser.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "foundation/bounded_json.h"
#include "foundation/http_client.h"
#include "foundation/settings.h"
#include "foundation/text.h"

namespace corvel {

namespace AIGuesser {

std::atomic<bool> forceUnavailable{false};

namespace {

// Paths starting with ‘/’ are appended to the result, so a slash left here would be doubled. A
// text of slashes alone becomes empty, which check treats as no endpoint.
std::string withoutTrailingSlashes(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint;
}

}  // namespace

// The state starts as unavailable, so each early return that sets no status reports just that. The
// switch is tested first, which means no request goes out while the model is forced off.
ModelState check(const std::string& endpoint) {
    ModelState state;
    state.endpoint = withoutTrailingSlashes(endpoint);
    if (forceUnavailable.load()) {
        state.status = ModelState::Status::forcedOff;
        return state;
    }
    // File names must not leave this computer, so only a server on it is ever asked.
    if (state.endpoint.empty() || !Http::isLoopback(state.endpoint)) return state;
    try {
        HttpRequest request;
        request.url = state.endpoint + "/v1/models";
        request.timeout = readinessTimeout;
        request.followRedirects = false;  // a redirect could lead off this computer
        const HttpResponse response = Http::shared().send(request);
        // 503 is taken as a server that is up but still fetching its model.
        if (response.status == 503) {
            state.status = ModelState::Status::downloading;
            return state;
        }
        if (response.status != 200) return state;
        const auto answer = BoundedJson::parse(response.body);
        // On a const json, operator[] with a missing key is undefined, so contains has to come
        // first.
        if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_array()) return state;
        // The first entry with a text id wins; an empty list leaves the state unavailable.
        for (const auto& entry : answer["data"]) {
            if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) {
                state.model = entry["id"].get<std::string>();
                state.status = ModelState::Status::available;
                return state;
            }
        }
    } catch (const std::exception&) {
        // No answer in time counts as no model.
    }
    return state;
}

ModelState check() { return check(Settings::string("modelEndpoint").value_or("")); }

std::string availabilityNote(const ModelState& state) {
    switch (state.status) {
        case ModelState::Status::forcedOff: return "Off (forced for testing)";
        case ModelState::Status::available: return "On this computer";
        case ModelState::Status::downloading: return "Still downloading";
        case ModelState::Status::unavailable: return "Not available";
    }
    return "Not available";
}

// Makes its own readiness request and may wait for it; with a state at hand, use the other
// overload.
std::string availabilityNote() { return availabilityNote(check()); }

}  // namespace AIGuesser

namespace ModelCall {

// The 0 asked for here is what guessFrom takes as ‘not there’; changing one means changing the
// other.
const char* const instructions =
    "You clean up messy video file names. Extract only what is written in the input. Never invent a year, "
    "season or episode; use 0 when it is not there. Keep every word and number of the title exactly as "
    "written, including sequel numbers such as 2049 or II. Copy the year when it is written. Do not add facts "
    "about the title.";

namespace {

using OrderedJson = nlohmann::ordered_json;

// The answer's structure, in field order, with the descriptions the model is shown.
const OrderedJson& answerSchema() {
    // Built once, on first use. ordered_json keeps the insertion order, whereas plain json would
    // sort the keys and show the model ‘episode’ first.
    static const OrderedJson schema = [] {
        auto field = [](const char* type, const char* description) {
            return OrderedJson{{"type", type}, {"description", description}};
        };
        OrderedJson properties;
        properties["isTVEpisode"] = field("boolean", "true if this is a TV episode, false if it is a movie");
        properties["title"] = field("string",
                                    "The show name for TV, or the movie title. Only words from the input; no "
                                    "release tags, no year, no quality.");
        properties["year"] = field("integer", "Release year if it appears in the input, otherwise 0");
        properties["season"] = field("integer", "Season number if it appears in the input, otherwise 0");
        properties["episode"] = field("integer", "Episode number if it appears in the input, otherwise 0");
        OrderedJson result;
        result["title"] = "FileGuess";
        result["description"] = "A guess at what a video file is, from its name only";
        result["type"] = "object";
        result["properties"] = std::move(properties);
        // The same five fields guessFrom insists on. A list of plain strings becomes a JSON array,
        // not an object.
        result["required"] = {"isTVEpisode", "title", "year", "season", "episode"};
        return result;
    }();
    return schema;
}

std::string orDash(const std::optional<std::string>& text) { return text ? *text : "-"; }
std::string orDash(const std::optional<int64_t>& number) { return number ? fmt::format("{}", *number) : "-"; }

std::optional<int64_t> integerField(const nlohmann::json& object, const char* name) {
    if (!object.contains(name)) return std::nullopt;
    const auto& value = object[name];
    // Tested before is_number_integer, which is also true for unsigned values. A number above
    // INT64_MAX is refused here, since the cast would not keep its value. 2.0 and "2" are not
    // integers and give none.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

// The answer's content as a Guess; none for a missing or mistyped field or an empty title.
std::optional<Guess> guessFrom(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    if (!answer.contains("isTVEpisode") || !answer["isTVEpisode"].is_boolean()) return std::nullopt;
    if (!answer.contains("title") || !answer["title"].is_string()) return std::nullopt;
    const auto year = integerField(answer, "year");
    const auto season = integerField(answer, "season");
    const auto episode = integerField(answer, "episode");
    // Tests presence, not value: a 0 passes, a missing or mistyped field refuses the whole answer.
    if (!year || !season || !episode) return std::nullopt;

    std::string title = Text::trim(answer["title"].get<std::string>());
    if (title.empty()) return std::nullopt;
    Guess guess;
    // An episode needs both numbers. An answer of true with season 2 and episode 0 becomes a film,
    // and the 2 is dropped.
    const bool isEpisode = answer["isTVEpisode"].get<bool>() && *season > 0 && *episode > 0;
    guess.kind = isEpisode ? MediaKind::tv : MediaKind::movie;
    guess.title = std::move(title);
    // Drops the 0 that stands for no year, along with anything else below 1901.
    if (*year >= 1901) guess.year = *year;
    if (isEpisode) {
        guess.season = *season;
        guess.episode = *episode;
    }
    guess.source = Guess::Source::ai;
    return guess;
}

}  // namespace

std::string prompt(const AIGuesser::Input& input) {
    std::string text = "File name: " + input.fileName + "\nFolder path: " + input.folderPath + "\n";
    const ExistingTags& tags = input.tags;
    // The stored year neither triggers this line nor appears in it. With only season 2 stored, the
    // line reads ‘title=- show=- season=2 episode=-’.
    if (tags.title || tags.show || tags.season || tags.episode) {
        text += "Existing tags: title=" + orDash(tags.title) + " show=" + orDash(tags.show) +
                " season=" + orDash(tags.season) + " episode=" + orDash(tags.episode) + "\n";
    }
    return text;
}

// Uses the endpoint as it stands in state; the loopback test is made in check, so the state should
// come from there.
std::optional<Guess> run(const AIGuesser::Input& input, const AIGuesser::ModelState& state) {
    // The switch is read again because it may have been turned on after the state was made.
    if (!state.isAvailable() || AIGuesser::forceUnavailable.load()) return std::nullopt;
    // Covers building the request too: dump throws on text that is not valid UTF-8, and such a
    // name then gets no answer.
    try {
        OrderedJson body;
        body["model"] = state.model;
        body["messages"] = OrderedJson::array({
            OrderedJson{{"role", "system"}, {"content", instructions}},
            OrderedJson{{"role", "user"},
                        {"content", prompt(input) + "Answer with JSON that follows this schema: " +
                                        answerSchema().dump()}},
        });
        // The schema goes out twice, as text in the prompt and as a format request; guessFrom
        // still tests the fields itself.
        body["response_format"] = OrderedJson{
            {"type", "json_schema"},
            {"json_schema", OrderedJson{{"name", "FileGuess"}, {"schema", answerSchema()}}},
        };

        HttpRequest request;
        request.url = state.endpoint + "/v1/chat/completions";
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body.dump();
        request.timeout = state.callTimeout;
        request.followRedirects = false;
        const HttpResponse response = Http::shared().send(request);
        if (response.status != 200) return std::nullopt;

        const auto reply = BoundedJson::parse(response.body);
        if (!reply.is_object() || !reply.contains("choices") || !reply["choices"].is_array() ||
            reply["choices"].empty())
            return std::nullopt;
        const auto& choice = reply["choices"][0];
        if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object()) return std::nullopt;
        const auto& message = choice["message"];
        if (!message.contains("content") || !message["content"].is_string()) return std::nullopt;
        // The content is a string that itself holds JSON, hence the second parse.
        return guessFrom(BoundedJson::parse(message["content"].get<std::string>()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Costs a readiness request for each file; for a whole scan, call check once and pass its state.
std::optional<Guess> run(const AIGuesser::Input& input) {
    if (AIGuesser::forceUnavailable.load()) return std::nullopt;
    return run(input, AIGuesser::check());
}

}  // namespace ModelCall

}  // namespace corvel
