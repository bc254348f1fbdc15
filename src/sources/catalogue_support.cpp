/*
 * Reads single values out of untyped JSON, checks addresses and ids, and sends the catalogue
 * clients' requests at a set pace. A request waits its turn in send, and a transport failure
 * passes through backOff, which records it in the caller's Politeness before throwing.
 * refuseDuringBackOff later throws that recorded kind again. A response of any status is returned
 * as it is, so the caller judges it and reports success itself.
 */
#include "sources/catalogue_support.h"

#include <cmath>

#include "foundation/details_text.h"
#include "foundation/http_client.h"
#include "sources/answer_json.h"

namespace corvel::Catalogue {

const Json& member(const Json& object, std::string_view name) {
    // One lasting null gives every miss a valid reference, so lookups can be nested without a
    // check between them.
    static const Json missing;
    if (!object.is_object()) return missing;
    auto it = object.find(name);
    return it == object.end() ? missing : *it;
}

std::optional<std::string> text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::string> line(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return CatalogueText::line(value.get_ref<const std::string&>());
}

std::optional<std::string> description(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return CatalogueText::description(value.get_ref<const std::string&>());
}

std::optional<Json> parseObject(std::string_view bytes, bool* cut) {
    bool leftOut = false;
    Json parsed = AnswerJson::parse(bytes, leftOut);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    // Written only for an object that parsed, so after a failure the caller's flag keeps its old
    // value.
    if (cut) *cut = leftOut;
    return parsed;
}

std::optional<std::string> validUrl(std::string address) {
    if (address.size() > longestUrl) return std::nullopt;
    // An address is written in ASCII; any other character would be percent-encoded.
    for (unsigned char c : address)
        if (c <= 0x20 || c >= 0x7F ||
            std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos)
            return std::nullopt;
    if (!Http::host(address)) return std::nullopt;
    return address;
}

bool isPlainSegment(std::string_view id) {
    // Dots pass the character test below, so these two path steps must be refused by name.
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("._~:-").find(c) != std::string_view::npos;
        if (!plain) return false;
    }
    return true;
}

std::string keyQuery(const Params& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out += '&';
        out += name + "=" + value;
    }
    return out;
}

Politeness::NowFunction clockOr(Politeness::NowFunction now) {
    if (now) return now;
    return [] { return std::chrono::system_clock::now(); };
}

void refuseDuringBackOff(const Politeness& polite) {
    if (!polite.mayCall()) throw CatalogueError(polite.lastFailure());
}

void backOff(Politeness& polite, bool hard, CatalogueError::Kind why) {
    polite.failed(hard, why);
    throw CatalogueError(why);
}

HttpResponse send(HttpSession& session, Politeness& polite, const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(20);
    if (!Http::host(request.url)) throw CatalogueError(CatalogueError::Kind::unreachable);
    polite.wait();
    try {
        return session.send(request);
    } catch (const std::exception&) {
    }
    // Reached only from the catch above; backOff never returns, so no response is needed here.
    backOff(polite, false, CatalogueError::Kind::unreachable);
}

int64_t roundedMinutes(double seconds) {
    // 90 seconds is 1.5 and gives 2; 89 seconds gives 1.
    return static_cast<int64_t>(std::round(seconds / 60.0));
}

}  // namespace corvel::Catalogue
