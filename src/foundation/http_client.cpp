/*
 * Sends HTTP requests through libcurl and offers helpers that take addresses apart and encode
 * query strings. send() parses the address, waits for a slot on its host, takes an idle or new
 * curl handle and runs the transfer while callbacks fill a Transfer on its stack. It gives the
 * slot and handle back before turning the outcome into an answer or an exception. Slot counts and
 * idle handles are shared between threads under one mutex; a handle outside the idle list belongs
 * to the one call that took it.
 */
#include "foundation/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace corvel {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size comparison has to come first, because std::equal reads as many characters of b as a
    // has. Folding covers ASCII letters alone, so the locale plays no part.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// libcurl's global set-up has to be finished before other use of it; call_once makes threads that
// arrive together wait for the first one.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> parseUrl(std::string_view url) {
    initCurlOnce();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    // A string_view need not end in a zero byte, which curl's C interface needs, hence the copy.
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!scheme || !host) return std::nullopt;
    UrlParts parts{*scheme, *host};
    // Lower-casing lets callers compare schemes directly and makes "Example.ORG" and "example.org"
    // share one slot count.
    for (std::string* text : {&parts.scheme, &parts.host})
        for (char& c : *text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return parts;
}

bool isLoopbackHost(std::string host) {
    // An IPv6 host comes out of an address in brackets, which inet_pton does not accept: "[::1]"
    // becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// What one transfer collects through curl's callbacks.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool tooLarge = false;
    bool cancelled = false;
};

// Returning fewer bytes than were handed over makes curl break off the transfer, so the flag is
// set first to tell send() why. A body of exactly maxBytes still passes.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->response.body.size() + bytes > transfer->request->maxBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

// curl hands over one header line per call, without a terminating zero. The full byte count must
// be returned even for a line that is dropped, such as the blank one that ends the headers, or
// curl aborts.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // A status line starts the headers of a new answer (after a redirect or a 100 Continue).
    if (line.starts_with("HTTP/")) {
        transfer->response.headers.clear();
        return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return bytes;
}

// curl calls this repeatedly during the transfer, and a non-zero answer aborts it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->request->isCancelled && transfer->request->isCancelled()) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

HttpError transportError(CURLcode code, const std::string& host, const char* detail) {
    // The error buffer stays empty when curl had no detail to add; the general text for the code
    // stands in then.
    const std::string reason = detail && *detail ? detail : curl_easy_strerror(code);
    const std::string sentence = fmt::format("cannot reach {}: {}", host, reason);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return HttpError(HttpError::Kind::timedOut, sentence);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return HttpError(HttpError::Kind::unreachable, sentence);
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS: return HttpError(HttpError::Kind::refused, sentence);
        default: return HttpError(HttpError::Kind::failed, sentence);
    }
}

}  // namespace

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    // When a field was received more than once, the first one wins.
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

struct HttpSession::Impl {
    int maxPerHost;
    // Guards inFlight and idle.
    std::mutex mutex;
    std::condition_variable slotFreed;
    std::map<std::string, int> inFlight;
    std::vector<CURL*> idle;

    // Waits for a slot, checking for cancellation now and then so a queued request can be dropped.
    void acquire(const std::string& host, const CancelCheck& isCancelled) {
        std::unique_lock lock(mutex);
        // operator[] starts an unknown host at 0. A cancelled wait throws before the count goes
        // up, so there is no slot to release.
        while (inFlight[host] >= maxPerHost) {
            slotFreed.wait_for(lock, std::chrono::milliseconds(50));
            if (isCancelled && isCancelled()) throw CancelError();
        }
        ++inFlight[host];
    }

    void release(const std::string& host, CURL* handle) {
        {
            std::lock_guard lock(mutex);
            --inFlight[host];
            if (handle) idle.push_back(handle);
        }
        // Waiters for all hosts share this one condition; waking a single thread might pick one
        // whose host is still full.
        slotFreed.notify_all();
    }

    CURL* takeHandle() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                // Keeps the handle's open connections, forgets every option of the last request.
                curl_easy_reset(handle);
                return handle;
            }
        }
        return curl_easy_init();
    }
};

HttpSession::HttpSession(int maxPerHost) : impl_(std::make_unique<Impl>()) {
    initCurlOnce();
    // With a cap of 0 acquire() would never find a free slot.
    impl_->maxPerHost = std::max(1, maxPerHost);
}

HttpSession::~HttpSession() {
    // Handles still out in a send() are not in this list, so the session must outlive its running
    // requests.
    for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
}

HttpResponse HttpSession::send(const HttpRequest& request) {
    auto parts = parseUrl(request.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
        throw HttpError(HttpError::Kind::refused, fmt::format("cannot send a request to {}: not an http address",
                                                              parts ? parts->scheme + " address" : "an unreadable"));
    if (request.isCancelled && request.isCancelled()) throw CancelError();

    // The slot is held from here on, so the branch without a handle gives it back before throwing.
    impl_->acquire(parts->host, request.isCancelled);
    CURL* handle = impl_->takeHandle();
    if (!handle) {
        impl_->release(parts->host, nullptr);
        throw HttpError(HttpError::Kind::failed, "cannot start a network request");
    }

    Transfer transfer;
    transfer.request = &request;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headerList = nullptr;
    for (const auto& [name, value] : request.headers)
        headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
    // A header with no value removes curl's own "Expect: 100-continue", so the body goes out
    // without waiting for the server's consent.
    if (request.method == "POST") headerList = curl_slist_append(headerList, "Expect:");

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which would be unsound with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Connecting may take the whole timeout up to 30 seconds: 60000 ms gives 30000, while 10000 ms
    // stays 10000.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<long long>(
                                                            request.timeout.count(), 30'000)));
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    // Refuses an answer whose declared size is already too large; onBody catches one that declares
    // none.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Corvel/0.1");
    // A proxy from the environment would carry file names sent to the local model off this computer.
    if (isLoopbackHost(parts->host)) curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // The buffer and Transfer live on this call's stack, and the handle keeps pointing at them
    // until takeHandle resets it for its next use.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    // Despite its name this switches progress reports on; without it onProgress, and with it
    // cancellation, would never run.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // curl does not copy the body, so the request must stay unchanged until the transfer ends.
        // The explicit size lets it contain zero bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    // Has to be read before a failed handle is destroyed below.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headerList);
    // A handle whose transfer was broken off may hold a half-read connection: do not reuse it.
    if (code != CURLE_OK) {
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
    impl_->release(parts->host, handle);

    // The flags are checked before the code, since curl reports these aborts as callback or write
    // errors, which transportError would turn into Kind::failed.
    if (transfer.cancelled) throw CancelError();
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        throw HttpError(HttpError::Kind::tooLarge,
                        fmt::format("cannot read the answer of {}: it is larger than {} bytes", parts->host,
                                    request.maxBytes));
    if (code != CURLE_OK) throw transportError(code, parts->host, errorText);
    transfer.response.status = static_cast<int>(status);
    // A member of a local is not moved implicitly on return; without std::move the whole body
    // would be copied.
    return std::move(transfer.response);
}

namespace Http {

HttpSession& shared() {
    static HttpSession session(4);
    return session;
}

std::string encodeComponent(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, so that bytes from 0x80 up give valid indexes into digits: "é" is C3 A9 in UTF-8
    // and becomes "%C3%A9".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::string queryString(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out;
    for (const auto& [key, value] : items) {
        // The '=' is written even for an empty key, so out is non-empty after the first pair.
        if (!out.empty()) out += '&';
        out += encodeComponent(key);
        out += '=';
        out += encodeComponent(value);
    }
    return out;
}

std::optional<std::string> host(std::string_view url) {
    auto parts = parseUrl(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
    return parts->host;
}

bool isLoopback(std::string_view url) {
    auto name = host(url);
    // An address that can't be read or isn't http(s) has no host here and counts as not loopback.
    return name && isLoopbackHost(*name);
}

}  // namespace Http
}  // namespace corvel
