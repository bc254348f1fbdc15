// A scripted HTTP server on 127.0.0.1 for tests of the catalogue, picture, model and update
// clients: answers per path (queued one-shot answers first, then a standing answer or handler),
// answers held back until the test releases them, slow answers, and a log of every request as
// it arrived, raw target included (the parsed query of the server library is sorted, so it cannot
// show the order in which a client sent its parameters).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace corvel::test {

// Keeps answers waiting until the test lets them go; counts who is waiting.
class Gate {
public:
    void release();
    // True once `count` requests have arrived at the gate (waits at most `timeout`).
    bool waitForArrivals(int count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    int arrivals() const;

    // Used by the server: blocks until release() (or the server stops).
    void pass(const std::atomic<bool>& stopping);

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
    int arrivals_ = 0;
};

struct FakeRequest {
    std::string method;
    std::string target;  // as sent: path and query string, nothing decoded
    std::string path;    // decoded path, no query
    std::string query;   // the raw query string after "?", "" when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body{};

    std::optional<std::string> header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return header(name).has_value(); }
    // The query's items in the order sent, each still percent-encoded.
    std::vector<std::pair<std::string, std::string>> queryItems() const;
    // The decoded value of the first item named `key`.
    std::optional<std::string> param(const std::string& key) const;
};

struct FakeReply {
    int status = 200;
    std::string body{};
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};  // "Date" among them when wanted
    std::chrono::milliseconds delay{0};                         // a slow answer
    std::shared_ptr<Gate> gate{};                               // a held answer

    static FakeReply json(std::string body, int status = 200);
    static FakeReply withStatus(int status);
};

class FakeServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // "http://127.0.0.1:PORT", no trailing slash.
    std::string baseUrl() const;
    int port() const { return port_; }

    // The standing answer for a decoded path (no query); replaces an earlier one.
    void on(const std::string& path, FakeReply reply);
    void on(const std::string& path, Handler handler);
    // Served for paths without an answer of their own; a 404 when not set.
    void fallback(Handler handler);
    // One-shot answers for a path, served in order before its standing answer.
    void queue(const std::string& path, FakeReply reply);

    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requestsTo(const std::string& path) const;
    size_t requestCount() const;
    void clearLog();
    // The most answers that were being worked on at one moment.
    int maxInFlight() const { return maxInFlight_.load(); }

    // Stops serving; waiting gates open. Called by the destructor.
    void stop();

private:
    FakeReply answer(const FakeRequest& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::map<std::string, std::deque<FakeReply>> queued_;
    Handler fallback_;
    std::vector<FakeRequest> log_;
    std::vector<std::shared_ptr<Gate>> gates_;
};

}  // namespace corvel::test
