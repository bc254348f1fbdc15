/*
 * Tests the path from a model server's address to a Guess, using a local fake server in place of
 * the model. AIGuesser::check asks /v1/models and returns a state with status, endpoint, model and
 * time limit; ModelCall::run takes that state, posts the prompt to /v1/chat/completions and turns
 * the answer into a Guess or nothing. A usable answer therefore needs both paths set up, in that
 * order. The forced-off switch and the endpoint setting outlive a single test, so the tests that
 * use them put them back.
 */
#include "identify/ai_guesser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "foundation/settings.h"
#include "support/fake_server.h"

namespace corvel {
namespace {

using nlohmann::json;
using Status = AIGuesser::ModelState::Status;
using test::FakeReply;
using test::FakeServer;

// Two models are listed; the requests are expected to name the first one.
const char* const modelsAnswer = R"({"object":"list","data":[{"id":"tiny-model","object":"model"},{"id":"other"}]})";

// The model's answer is JSON inside a JSON string: content is dumped to text first and then
// escaped again as part of the reply, so a reader has to parse twice.
std::string chatAnswer(const json& content) {
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", content.dump()}}}}})}}
        .dump();
}

class AIGuesserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch is static and shared by all tests in the process, so it is cleared both
        // before and after each one.
        AIGuesser::forceUnavailable = false;
        server.on("/v1/models", FakeReply::json(modelsAnswer));
    }
    void TearDown() override { AIGuesser::forceUnavailable = false; }

    // Sets the chat reply, checks the server and makes the call. Each use adds one request to
    // /v1/models and, if the server is available, one chat request.
    std::optional<Guess> ask(const json& content, const AIGuesser::Input& input = {"Some.File.mkv", "/dl", {}}) {
        server.on("/v1/chat/completions", FakeReply::json(chatAnswer(content)));
        const auto state = AIGuesser::check(server.baseUrl());
        // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function
        // that returns a value.
        EXPECT_TRUE(state.isAvailable());
        return ModelCall::run(input, state);
    }

    FakeServer server;
};

TEST_F(AIGuesserTest, SendsTheInstructionsPromptAndSchema) {
    const AIGuesser::Input input{"Blade_Runner_2049_2017.mkv", "/home/me/Films", {.title = "Blade", .year = 2017}};
    ASSERT_TRUE(ask(json{{"isTVEpisode", false}, {"title", "Blade Runner 2049"}, {"year", 2017}, {"season", 0},
                         {"episode", 0}},
                    input));

    const auto readiness = server.requestsTo("/v1/models");
    // Only the check asks for the models; the call that follows reuses the state and doesn't ask
    // again.
    ASSERT_EQ(readiness.size(), 1u);
    EXPECT_EQ(readiness[0].method, "GET");
    const auto calls = server.requestsTo("/v1/chat/completions");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    const json body = json::parse(calls[0].body);

    EXPECT_EQ(body["model"], "tiny-model");
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"],
              "You clean up messy video file names. Extract only what is written in the input. Never invent a "
              "year, season or episode; use 0 when it is not there. Keep every word and number of the title "
              "exactly as written, including sequel numbers such as 2049 or II. Copy the year when it is "
              "written. Do not add facts about the title.");
    EXPECT_EQ(body["messages"][1]["role"], "user");
    const std::string userText = body["messages"][1]["content"];
    // The tags also hold the year 2017, yet the line shows only title, show, season and episode,
    // with "-" for an absent one.
    const std::string expectedPrompt =
        "File name: Blade_Runner_2049_2017.mkv\nFolder path: /home/me/Films\n"
        "Existing tags: title=Blade show=- season=- episode=-\n";
    // Only the start is compared, since the schema text follows the prompt in the same message.
    EXPECT_EQ(userText.substr(0, expectedPrompt.size()), expectedPrompt);

    const json& format = body["response_format"];
    EXPECT_EQ(format["type"], "json_schema");
    const json& schema = format["json_schema"]["schema"];
    EXPECT_EQ(schema["description"], "A guess at what a video file is, from its name only");
    EXPECT_EQ(schema["properties"]["isTVEpisode"]["type"], "boolean");
    EXPECT_EQ(schema["properties"]["title"]["description"],
              "The show name for TV, or the movie title. Only words from the input; no release tags, no year, "
              "no quality.");
    EXPECT_EQ(schema["properties"]["year"]["description"], "Release year if it appears in the input, otherwise 0");
    EXPECT_EQ(schema["properties"]["season"]["description"], "Season number if it appears in the input, otherwise 0");
    EXPECT_EQ(schema["properties"]["episode"]["description"],
              "Episode number if it appears in the input, otherwise 0");
    EXPECT_EQ(schema["required"], json({"isTVEpisode", "title", "year", "season", "episode"}));
    // The schema is in the prompt too, so models without structured output still see it.
    EXPECT_NE(userText.find(schema["properties"]["title"]["description"].get<std::string>()), std::string::npos);

    // These are left out of the body so that the server's own defaults for sampling and length
    // apply.
    for (const char* key : {"temperature", "top_p", "top_k", "max_tokens", "max_completion_tokens", "seed", "n"})
        EXPECT_FALSE(body.contains(key)) << key;
}

TEST(ModelCallPrompt, ShowsTagsOnlyWhenOneOfTheFourIsPresent) {
    struct Case {
        ExistingTags tags;
        std::string tagsLine;
    };
    // A year alone doesn't bring up the tags line, while any of the four does. Values are shown as
    // they are, so an episode of -2 is printed rather than treated as absent.
    const Case cases[] = {
        {{}, ""},
        {{.year = 1999}, ""},
        {{.season = 3}, "Existing tags: title=- show=- season=3 episode=-\n"},
        {{.title = "Pilot", .show = "Show", .season = 1, .episode = 12, .year = 2020},
         "Existing tags: title=Pilot show=Show season=1 episode=12\n"},
        {{.episode = -2}, "Existing tags: title=- show=- season=- episode=-2\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelCall::prompt({"a b.mkv", "/x", c.tags}), "File name: a b.mkv\nFolder path: /x\n" + c.tagsLine);
}

TEST_F(AIGuesserTest, MapsAnswersToGuesses) {
    struct Case {
        json answer;
        std::optional<Guess> expected;
    };
    auto movie = [](std::string title, std::optional<int64_t> year) {
        Guess guess;
        guess.kind = MediaKind::movie;
        guess.title = std::move(title);
        guess.year = year;
        guess.source = Guess::Source::ai;
        return guess;
    };
    // Starts from a movie guess without a year, so every expected episode here has none.
    auto episode = [&](std::string title, int64_t season, int64_t number) {
        Guess guess = movie(std::move(title), std::nullopt);
        guess.kind = MediaKind::tv;
        guess.season = season;
        guess.episode = number;
        return guess;
    };
    auto answer = [](bool tv, const char* title, int64_t year, int64_t season, int64_t number) {
        return json{{"isTVEpisode", tv}, {"title", title}, {"year", year}, {"season", season}, {"episode", number}};
    };
    // An episode needs both a season and an episode above zero: season 1 with episode 0, or season
    // -1 with episode 3, falls back to a movie even when the model says TV. A year counts only
    // above 1900, so 1900 is dropped and 1901 kept. Titles are trimmed, and one that is blank
    // after trimming gives no guess at all. Season and episode are ignored when the model says it
    // isn't TV.
    const Case cases[] = {
        {answer(true, "The Show", 0, 2, 5), episode("The Show", 2, 5)},
        {answer(true, "The Show", 2010, 1, 0), movie("The Show", 2010)},
        {answer(false, "Heat", 0, 2, 3), movie("Heat", std::nullopt)},
        {answer(false, "Old", 1900, 0, 0), movie("Old", std::nullopt)},
        {answer(false, "Older", 1901, 0, 0), movie("Older", 1901)},
        {answer(true, " \n Spaced Out\t\n", 0, 1, 1), episode("Spaced Out", 1, 1)},
        {answer(false, " \n \t", 2000, 0, 0), std::nullopt},
        {answer(true, "Negative", 0, -1, 3), movie("Negative", std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        EXPECT_EQ(ask(c.answer), c.expected);
    }
}

TEST_F(AIGuesserTest, MalformedAnswersGiveNothing) {
    // The sound answer that each broken one is derived from by a single change, so a refusal can
    // be put down to that change.
    const json good{{"isTVEpisode", false}, {"title", "Heat"}, {"year", 1995}, {"season", 0}, {"episode", 0}};
    std::vector<std::pair<std::string, FakeReply>> replies;
    for (const char* field : {"isTVEpisode", "title", "year", "season", "episode"}) {
        json missing = good;
        missing.erase(field);
        replies.emplace_back(std::string("missing ") + field, FakeReply::json(chatAnswer(missing)));
    }
    // No value is converted to fit: text "1995", the fraction 1995.5 and true are all refused.
    // 18446744073709551615 is the largest unsigned 64-bit number and doesn't fit int64_t; a plain
    // cast would turn it into -1.
    for (const auto& [field, value] : std::vector<std::pair<const char*, json>>{
             {"isTVEpisode", "false"}, {"isTVEpisode", 0}, {"title", 12}, {"title", nullptr}, {"year", "1995"},
             {"year", 1995.5}, {"season", true}, {"episode", json::array()}, {"year", 18446744073709551615ULL}}) {
        json mistyped = good;
        mistyped[field] = value;
        replies.emplace_back(std::string("mistyped ") + field + " " + value.dump(),
                             FakeReply::json(chatAnswer(mistyped)));
    }
    replies.emplace_back("content not JSON", FakeReply::json(R"x({"choices":[{"message":{"content":"Heat (1995)"}}]})x"));
    replies.emplace_back("content an array", FakeReply::json(R"({"choices":[{"message":{"content":"[1,2]"}}]})"));
    // Here the content is an object directly instead of text holding JSON, which isn't accepted
    // either.
    replies.emplace_back("content an object", FakeReply::json(R"({"choices":[{"message":{"content":{"title":"x"}}}]})"));
    replies.emplace_back("no choices", FakeReply::json(R"({"choices":[]})"));
    replies.emplace_back("no message", FakeReply::json(R"({"choices":[{"text":"x"}]})"));
    replies.emplace_back("body not JSON", FakeReply::json("<html>"));
    // The body is a perfectly good answer, so only the status 500 can cause the refusal.
    replies.emplace_back("server error", FakeReply::json(chatAnswer(good), 500));

    // One check serves all replies; only the chat reply changes between the calls.
    const auto state = AIGuesser::check(server.baseUrl());
    ASSERT_TRUE(state.isAvailable());
    for (auto& [what, reply] : replies) {
        SCOPED_TRACE(what);
        server.on("/v1/chat/completions", reply);
        EXPECT_FALSE(ModelCall::run({"Heat.1995.mkv", "/dl", {}}, state));
    }
    // The unchanged answer succeeds with the same state, showing that the refusals above came from
    // the replies and not from the setup.
    server.on("/v1/chat/completions", FakeReply::json(chatAnswer(good)));
    EXPECT_TRUE(ModelCall::run({"Heat.1995.mkv", "/dl", {}}, state));
}

TEST_F(AIGuesserTest, FollowsNoRedirect) {
    // A model server that points elsewhere is not followed: file names stay where they were sent.
    FakeReply elsewhere = FakeReply::withStatus(307);
    elsewhere.headers = {{"Location", server.baseUrl() + "/elsewhere"}};
    // The target holds a valid answer, so following the redirect would make the check succeed and
    // the test fail.
    server.on("/elsewhere", FakeReply::json(modelsAnswer));
    server.on("/v1/models", elsewhere);
    EXPECT_FALSE(AIGuesser::check(server.baseUrl()).isAvailable());

    server.on("/v1/models", FakeReply::json(modelsAnswer));
    const auto state = AIGuesser::check(server.baseUrl());
    ASSERT_TRUE(state.isAvailable());
    const json good{{"isTVEpisode", false}, {"title", "Heat"}, {"year", 1995}, {"season", 0}, {"episode", 0}};
    // The same target now holds a valid chat answer for the second half. A 307 keeps the method
    // and body, so a client that followed it would send the file name along.
    server.on("/elsewhere", FakeReply::json(chatAnswer(good)));
    server.on("/v1/chat/completions", elsewhere);
    EXPECT_FALSE(ModelCall::run({"Heat.1995.mkv", "/dl", {}}, state));
    // Covers both halves: neither the check nor the call reached the target.
    EXPECT_TRUE(server.requestsTo("/elsewhere").empty());
}

TEST_F(AIGuesserTest, AvailabilityFollowsTheReadinessAnswer) {
    struct Case {
        std::string what;
        std::optional<FakeReply> models;  // none: no readiness answer is set (404)
        Status status;
        std::string note;
    };
    const Case cases[] = {
        {"a model listed", FakeReply::json(modelsAnswer), Status::available, "On this computer"},
        {"still loading", FakeReply::withStatus(503), Status::downloading, "Still downloading"},
        {"no model listed", FakeReply::json(R"({"object":"list","data":[]})"), Status::unavailable, "Not available"},
        {"models without ids", FakeReply::json(R"({"data":[{"name":"x"},{"id":7}]})"), Status::unavailable,
         "Not available"},
        {"not JSON", FakeReply::json("loading"), Status::unavailable, "Not available"},
        {"server error", FakeReply::withStatus(500), Status::unavailable, "Not available"},
        {"no such path", std::nullopt, Status::unavailable, "Not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case keeps the request count at one and leaves no reply over from
        // the case before.
        FakeServer local;
        if (c.models) local.on("/v1/models", *c.models);
        // The added slash must be gone from state.endpoint, or paths joined to it would start with
        // two.
        const auto state = AIGuesser::check(local.baseUrl() + "/");
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(AIGuesser::availabilityNote(state), c.note);
        EXPECT_EQ(state.endpoint, local.baseUrl());
        EXPECT_EQ(local.requestsTo("/v1/models").size(), 1u);
    }
}

TEST_F(AIGuesserTest, NeverAsksAServerOffThisComputer) {
    // Being on this computer is decided by the whole host, not by how it starts:
    // "127.0.0.1.example.com" is a foreign name. The ftp address has a local host but the wrong
    // scheme, and text that is no address at all is refused the same way.
    for (const std::string endpoint : {"", "http://192.168.1.20:8080", "http://example.com", "ftp://127.0.0.1/",
                                       "http://127.0.0.1.example.com", "not an address"}) {
        SCOPED_TRACE(endpoint);
        const auto state = AIGuesser::check(endpoint);
        EXPECT_EQ(state.status, Status::unavailable);
        EXPECT_EQ(AIGuesser::availabilityNote(state), "Not available");
        // Passing the unavailable state to the call must end it without a guess.
        EXPECT_FALSE(ModelCall::run({"x.mkv", "/", {}}, state));
    }
}

TEST_F(AIGuesserTest, ForcedOffWinsAndAsksNobody) {
    AIGuesser::forceUnavailable = true;
    const auto state = AIGuesser::check(server.baseUrl());
    EXPECT_EQ(state.status, Status::forcedOff);
    EXPECT_EQ(AIGuesser::availabilityNote(state), "Off (forced for testing)");
    EXPECT_FALSE(ModelCall::run({"x.mkv", "/", {}}));
    // Not even the readiness question is sent while the switch is on.
    EXPECT_EQ(server.requestCount(), 0u);

    // A state checked before the switch was set is not used after it.
    AIGuesser::forceUnavailable = false;
    const auto earlier = AIGuesser::check(server.baseUrl());
    ASSERT_TRUE(earlier.isAvailable());
    AIGuesser::forceUnavailable = true;
    // The call looks at the switch again itself instead of relying on the available status stored
    // in the state.
    EXPECT_FALSE(ModelCall::run({"x.mkv", "/", {}}, earlier));
    EXPECT_TRUE(server.requestsTo("/v1/chat/completions").empty());
}

TEST_F(AIGuesserTest, ReadsTheEndpointSetting) {
    // Removed first so that a value set earlier can't hide the answer for a missing setting.
    Settings::remove("modelEndpoint");
    EXPECT_EQ(AIGuesser::availabilityNote(), "Not available");
    Settings::set("modelEndpoint", server.baseUrl());
    EXPECT_EQ(AIGuesser::availabilityNote(), "On this computer");
    server.on("/v1/chat/completions",
              FakeReply::json(chatAnswer(
                  json{{"isTVEpisode", true}, {"title", "Show"}, {"year", 0}, {"season", 1}, {"episode", 2}})));
    // With no state passed, the call takes the endpoint from the setting and checks the server
    // itself.
    const auto guess = ModelCall::run({"Show.S01E02.mkv", "/tv", {}});
    ASSERT_TRUE(guess);
    EXPECT_EQ(guess->kind, MediaKind::tv);
    Settings::remove("modelEndpoint");
}

// The upper limits sit well below the half minute and the minute a missing limit would take, so only
// a request without its own limit fails them.
TEST_F(AIGuesserTest, GivesUpOnAServerThatNeverAnswers) {
    // Both held replies wait on this one gate until it is released at the end, so the server
    // accepts each request but doesn't answer it in time.
    auto gate = std::make_shared<test::Gate>();
    FakeReply held = FakeReply::json(modelsAnswer);
    held.gate = gate;
    server.on("/v1/models", held);
    const auto started = std::chrono::steady_clock::now();
    const auto state = AIGuesser::check(server.baseUrl());
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(state.status, Status::unavailable);
    EXPECT_LT(waited, std::chrono::seconds(20));
    // The lower bound shows that the check really waited for an answer; a refused connection would
    // also give unavailable, but at once. It sits a little under the two-second limit to leave
    // room for timer slack.
    EXPECT_GE(waited, std::chrono::milliseconds(1'500));
    EXPECT_EQ(AIGuesser::readinessTimeout, std::chrono::seconds(2));

    // The call itself gives up after its own limit.
    AIGuesser::ModelState ready{Status::available, server.baseUrl(), "tiny-model", std::chrono::milliseconds(300)};
    FakeReply heldChat = FakeReply::json(chatAnswer(json::object()));
    heldChat.gate = gate;
    server.on("/v1/chat/completions", heldChat);
    const auto callStarted = std::chrono::steady_clock::now();
    EXPECT_FALSE(ModelCall::run({"x.mkv", "/", {}}, ready));
    EXPECT_LT(std::chrono::steady_clock::now() - callStarted, std::chrono::seconds(20));
    EXPECT_EQ(AIGuesser::ModelState{}.callTimeout, std::chrono::seconds(30));
    gate->release();
}

}  // namespace
}  // namespace corvel
