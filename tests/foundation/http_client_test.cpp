/*
 * Runs HttpSession against a fake server inside the test process and checks answers, limits,
 * errors, cancelling and proxy handling, then the address helpers of Http. The usual path is that
 * a reply is registered under a decoded path, the session sends a request, and the test looks at
 * the response, the kind of the HttpError or the server's log. Where the order of events matters,
 * a shared Gate holds replies back until the test has seen the requests arrive.
 */
#include "foundation/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/fake_server.h"

namespace corvel {
namespace {

using test::FakeReply;
using test::FakeServer;
using test::Gate;

TEST(HttpSession, ReturnsStatusHeadersAndBodyAndSendsHeadersAsGiven) {
    FakeServer server;
    FakeReply reply = FakeReply::json(R"({"ok":true})");
    reply.headers = {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"X-Extra", "1"}};
    server.on("/a b", reply);
    HttpSession session;
    HttpRequest request;
    // The path is encoded by hand, the query by queryString(), which keeps the given order and
    // writes a space as %20, é as its two UTF-8 bytes %C3%A9 and & as %26, so the value can't
    // split into a second parameter.
    request.url = server.baseUrl() + "/a%20b?" + Http::queryString({{"z", "1 2"}, {"a", "é&x"}});
    request.headers = {{"accept", "application/json"}};
    const HttpResponse response = session.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true})");
    // Header names are matched without regard to case: the server sent Date and X-Extra.
    EXPECT_EQ(response.header("date"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(response.header("x-extra"), "1");

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    // The target is logged still encoded, while path and param() are decoded, which is also why
    // the reply above is registered with a plain space.
    EXPECT_EQ(log[0].target, "/a%20b?z=1%202&a=%C3%A9%26x");
    EXPECT_EQ(log[0].path, "/a b");
    EXPECT_EQ(log[0].param("a"), "é&x");
    EXPECT_EQ(log[0].header("Accept"), "application/json");
    EXPECT_FALSE(log[0].hasHeader("Cookie"));
}

// Error statuses come back as ordinary responses and don't throw, so a caller has to look at the
// status itself.
TEST(HttpSession, AnyStatusIsAnAnswer) {
    FakeServer server;
    server.on("/gone", FakeReply::json("{}", 500));
    HttpSession session;
    EXPECT_EQ(session.send({.url = server.baseUrl() + "/gone"}).status, 500);
    EXPECT_EQ(session.send({.url = server.baseUrl() + "/nothing-here"}).status, 404);
}

TEST(HttpSession, PostsTheBody) {
    FakeServer server;
    server.on("/v1/chat", FakeReply::json("{}"));
    HttpSession session;
    HttpRequest request{.url = server.baseUrl() + "/v1/chat", .method = "POST", .body = R"({"q":1})"};
    request.headers = {{"Content-Type", "application/json"}};
    EXPECT_EQ(session.send(request).status, 200);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, R"({"q":1})");
}

TEST(HttpSession, BreaksOffAnAnswerOverTheCap) {
    FakeServer server;
    server.on("/big", FakeReply::json(std::string(5000, 'x')));
    server.on("/fits", FakeReply::json(std::string(1000, 'x')));
    HttpSession session;
    try {
        // 5000 bytes pass the cap of 4096, so the call throws instead of returning a shortened
        // body.
        session.send({.url = server.baseUrl() + "/big", .maxBytes = 4096});
        FAIL() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::tooLarge);
    }
    // The broken-off transfer must leave the session usable for the next request.
    EXPECT_EQ(session.send({.url = server.baseUrl() + "/fits", .maxBytes = 4096}).body.size(), 1000u);
}

TEST(HttpSession, RefusesOtherSchemesAlsoThroughARedirect) {
    FakeServer server;
    FakeReply redirect = FakeReply::withStatus(302);
    redirect.headers = {{"Location", "file:///etc/passwd"}};
    server.on("/jump", redirect);
    FakeReply local = FakeReply::withStatus(301);
    local.headers = {{"Location", "/landing"}};
    server.on("/move", local);
    server.on("/landing", FakeReply::json("here"));
    HttpSession session;
    // Foreign schemes and text that is no address at all end in the same kind of error.
    for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url", "gopher://a/b"}) {
        try {
            session.send({.url = url});
            ADD_FAILURE() << url;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpError::Kind::refused) << url;
        }
    }
    // The first hop is plain HTTP and allowed, so the scheme has to be checked again on the
    // redirect's target. A relative Location on the same server is followed.
    EXPECT_THROW(session.send({.url = server.baseUrl() + "/jump"}), HttpError);
    EXPECT_EQ(session.send({.url = server.baseUrl() + "/move"}).body, "here");
}

// The answer comes long after the limit below, which catches a request that waits for it or for the
// usual minute.
TEST(HttpSession, TimesOutOnASlowAnswer) {
    FakeServer server;
    FakeReply slow = FakeReply::json("{}");
    slow.delay = std::chrono::seconds(120);
    server.on("/slow", slow);
    HttpSession session;
    const auto start = std::chrono::steady_clock::now();
    try {
        session.send({.url = server.baseUrl() + "/slow", .timeout = std::chrono::milliseconds(300)});
        FAIL() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timedOut);
    }
    // A generous bound: it has to tell 300 ms from a minute on a slow machine, not measure the
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(HttpSession, ReportsAnUnreachableHost) {
    // The server lives only inside the block. It yields a port number and, once destroyed, no
    // longer listens there.
    int port = 0;
    {
        FakeServer closed;
        port = closed.port();
    }
    HttpSession session;
    try {
        session.send({.url = "http://127.0.0.1:" + std::to_string(port) + "/x"});
        FAIL() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::unreachable);
    }
}

TEST(HttpSession, CancelsAHeldRequest) {
    FakeServer server;
    auto gate = std::make_shared<Gate>();
    FakeReply held = FakeReply::json("{}");
    held.gate = gate;
    server.on("/held", held);
    HttpSession session;
    std::atomic<bool> cancelled{false};
    // Declared after the server, the session and the flag, so it is destroyed first. The
    // destructor of a std::async future waits for its task, which uses all three by reference.
    auto result = std::async(std::launch::async, [&] {
        session.send({.url = server.baseUrl() + "/held", .isCancelled = [&] { return cancelled.load(); }});
    });
    // Waiting for the arrival makes sure the flag is raised while the request is in flight, not
    // before it starts.
    ASSERT_TRUE(gate->waitForArrivals(1));
    cancelled = true;
    // The gate is still shut, so the reply can't be what ends the request. The task's exception is
    // kept in the future and thrown again by get() on this thread.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_THROW(result.get(), CancelError);
    gate->release();
}

TEST(HttpSession, KeepsAtMostTheLimitInFlightPerHost) {
    FakeServer server;
    auto gate = std::make_shared<Gate>();
    FakeReply held = FakeReply::json("{}");
    held.gate = gate;
    server.on("/held", held);
    // Nine requests compete for four places: four reach the gate and stay there, and the other
    // five have to wait on the client's side.
    HttpSession session(4);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 9; ++i)
        results.push_back(std::async(std::launch::async,
                                     [&] { return session.send({.url = server.baseUrl() + "/held"}).status; }));
    ASSERT_TRUE(gate->waitForArrivals(4));
    // Gives a fifth request time to show up if the limit leaked; without the pause a count of 4
    // would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(gate->arrivals(), 4);
    gate->release();
    for (auto& result : results) EXPECT_EQ(result.get(), 200);
    EXPECT_EQ(server.maxInFlight(), 4);
    EXPECT_EQ(server.requestCount(), 9u);
}

// Sets proxy variables for the test's length and puts the old values back.
class ProxyEnvironment {
public:
    // Clears all six names first, so that an inherited exception list can't make the loopback test
    // pass without the session's own rule. Each old value is copied into a string before
    // unsetenv(), since the pointer from getenv() need not outlive the change.
    explicit ProxyEnvironment(const std::string& proxy) {
        for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"}) {
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
            ::unsetenv(name);
        }
        for (const char* name : {"http_proxy", "ALL_PROXY"}) ::setenv(name, proxy.c_str(), 1);
    }
    // Unsets before restoring: a variable that did not exist earlier is not in saved_ and must end
    // up absent, not empty.
    ~ProxyEnvironment() {
        for (const char* name : {"http_proxy", "ALL_PROXY"}) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(HttpSession, SendsLoopbackRequestsPastAnyProxy) {
    int unusedPort = 0;
    {
        FakeServer closed;
        unusedPort = closed.port();
    }
    // Points at a port where the server has gone, so a request sent through the proxy would fail.
    // Made before the server and the session, it is destroyed after them and covers their whole
    // life.
    ProxyEnvironment proxy("http://127.0.0.1:" + std::to_string(unusedPort));
    FakeServer server;
    server.on("/v1/models", FakeReply::json("{}"));
    HttpSession session;
    for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(session.send({.url = "http://" + host + ":" + std::to_string(server.port()) + "/v1/models"}).status,
                  200);
    }
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(Http, LoopbackAddresses) {
    struct Case {
        std::string url;
        bool loopback;
    };
    // The whole 127 block counts, but the all-zero address does not. Names are compared whole and
    // without regard to case, so a longer host that merely starts with localhost isn't enough, and
    // a loopback host under the ftp scheme is turned down too.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", true},  {"http://127.1.2.3", true},          {"https://localhost:11434/", true},
        {"http://LOCALHOST:1/", true},    {"http://[::1]:8080", true},         {"http://[::2]:8080", false},
        {"http://128.0.0.1", false},      {"http://0.0.0.0:8080", false},      {"file:///tmp/socket", false},
        {"ftp://127.0.0.1/", false},      {"http://localhost.evil.net", false}, {"not an address", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Http::isLoopback(c.url), c.loopback) << c.url;
}

TEST(Http, HostOfAnAddress) {
    // The host comes back in lower case, without port, path or query.
    EXPECT_EQ(Http::host("https://API.example.org:8443/3/x?y=1"), "api.example.org");
    EXPECT_EQ(Http::host("ftp://example.org/"), std::nullopt);
    EXPECT_EQ(Http::host("::"), std::nullopt);
}

}  // namespace
}  // namespace corvel
