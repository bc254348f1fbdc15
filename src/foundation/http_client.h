// The one road to the network: every catalogue, picture and local-model request goes through an
// HttpSession (libcurl underneath). Peers are verified, only http and https are spoken (redirects
// included), answers are capped in size, and nothing is cached or remembered between requests
// below the callers' own caches (no cookie engine, no HTTP cache).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/run_control.h"

namespace corvel {

namespace HttpLimits {
// Larger answers are broken off: no catalogue or model answer comes near these.
inline constexpr size_t json = 16 * 1024 * 1024;
inline constexpr size_t picture = 50 * 1024 * 1024;
}  // namespace HttpLimits

// Header fields in the order received; names keep their case and compare without it.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

// Tells a request to give up; checked while waiting for a connection and during the transfer.
using CancelCheck = std::function<bool()>;

struct HttpRequest {
    std::string url{};
    std::string method = "GET";  // "GET" or "POST"
    HttpHeaders headers{};
    std::string body{};  // sent with POST
    std::chrono::milliseconds timeout{60'000};
    size_t maxBytes = HttpLimits::json;
    CancelCheck isCancelled{};
    // Off for peers that must stay where they are (the local model may not send a prompt elsewhere).
    bool followRedirects = true;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // of the final answer, after any redirect
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

// A transport failure: no answer came, or the answer was refused before it was complete.
class HttpError : public MFError {
public:
    enum class Kind { unreachable, timedOut, tooLarge, refused, failed };
    HttpError(Kind kind, std::string description) : MFError(std::move(description)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Reusable connections with a cap on the requests in flight to one host; further requests wait
// for a free slot. Safe to use from many threads at once.
class HttpSession {
public:
    explicit HttpSession(int maxPerHost = 4);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Any HTTP status is an answer. Throws HttpError for a transport failure, CancelError once
    // `request.isCancelled` says so.
    HttpResponse send(const HttpRequest& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace Http {

// A session for callers that keep none of their own.
HttpSession& shared();

// Percent-encodes everything but unreserved characters (letters, digits, "-._~").
std::string encodeComponent(std::string_view text);
// "k1=v1&k2=v2" in the given order, keys and values percent-encoded.
std::string queryString(const std::vector<std::pair<std::string, std::string>>& items);
// The lower-cased host of an http or https address; none for anything else.
std::optional<std::string> host(std::string_view url);
// True for http(s) addresses whose host is a loopback address (127.0.0.0/8, ::1 or localhost).
bool isLoopback(std::string_view url);

}  // namespace Http
}  // namespace corvel
