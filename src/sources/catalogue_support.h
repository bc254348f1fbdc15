// Small helpers shared by the iTunes and Apple TV clients: reading untyped JSON member by member
// (a value of another type counts as missing), checking the addresses and ids they build.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sources/catalogue_error.h"
#include "sources/politeness.h"

namespace corvel {
class HttpSession;
struct HttpResponse;
}

namespace corvel::Catalogue {

using Json = nlohmann::json;
using Params = std::map<std::string, std::string>;

// How a catalogue client is made; every member may be left empty.
struct ClientOptions {
    // The service's address; the client's address setting when none.
    std::optional<std::string> baseUrl;
    Politeness::NowFunction now;
    Politeness::SleepFunction sleep;
    // The session the requests go through; the client's usual one when none.
    std::shared_ptr<HttpSession> session;
};

// The clock a client reads: `now` when given, else the system clock.
Politeness::NowFunction clockOr(Politeness::NowFunction now);

// Throws CatalogueError while `polite` holds requests back, as the failure that began the back-off.
void refuseDuringBackOff(const Politeness& polite);
// Begins a back-off after a request that failed as `why` says (a hard failure backs off longer),
// and throws that failure.
[[noreturn]] void backOff(Politeness& polite, bool hard, CatalogueError::Kind why);

// Waits for the client's turn and asks for `url` (20 s at most). Throws CatalogueError as no answer,
// without a turn, for an address with no host, and after a transport failure, which counts as a
// light failure.
HttpResponse send(HttpSession& session, Politeness& polite, const std::string& url);

// The member `name` of an object; null for a missing member or a value that is not an object.
const Json& member(const Json& object, std::string_view name);
// A JSON string's text; none for any other value.
std::optional<std::string> text(const Json& value);
// A JSON string's text as the details take it (CatalogueText): a line, or a description that
// keeps its line breaks; none for any other value.
std::optional<std::string> line(const Json& value);
std::optional<std::string> description(const Json& value);
// Answer bytes as a JSON object, read as AnswerJson::parse reads them; none when they do not parse
// or are something else. `cut`, when given, is set when values were left out for AnswerJson's limits.
std::optional<Json> parseObject(std::string_view bytes, bool* cut = nullptr);

// The longest address taken, in bytes: the length browsers, servers and sitemaps hold a URL to.
inline constexpr size_t longestUrl = 2048;

// The address when it is an http(s) URL with a host, at most longestUrl bytes, and no character a
// URL cannot hold (controls, blanks, any character beyond ASCII, braces of an unfilled template…);
// none otherwise.
std::optional<std::string> validUrl(std::string address);

// A catalogue id may go into a request path only as one plain segment: letters, digits and
// "._~:-", and neither "." nor "..". Anything else could change which resource is asked for.
bool isPlainSegment(std::string_view id);

// "a=1&b=2" in the map's (ascending) name order, nothing escaped: the form used in saved-answer keys.
std::string keyQuery(const Params& params);

// Seconds to whole minutes, halves away from zero.
int64_t roundedMinutes(double seconds);

}  // namespace corvel::Catalogue
