// The update check against a feed served on 127.0.0.1: what the user is told for each answer, and
// when the check is offered at all.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "app/manual_executor.h"
#include "app/updater.h"
#include "app/workers.h"
#include "foundation/http_client.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"
#include "support/fake_server.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeServer;

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
    // Takes a free port from the system, reads its number and closes the socket again. As listen()
    // is not called, connections to the port are refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port stays 0, which asks bind() to choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname() reads this as the size of the buffer and writes back the size of the address.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket address holds the port in network byte order.
    return ntohs(address.sin_port);
}

// The environment as it is, so that the settings file stays where the test put it.
std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> environment;
    // The list of variables ends with a null pointer.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives A
        // the value "b=c". An entry without one is left out.
        const size_t equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return environment;
}

// Items go into the feed as they are, without escaping, so a test can pass broken or deeply nested
// markup through here.
std::string feed(const std::vector<std::string>& items) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>Corvel</title>";
    for (const auto& item : items) body += "<item>" + item + "</item>";
    return body + "</channel></rss>";
}

// The build is text and not a number so that a test can give one that does not parse, such as
// "two". An empty link leaves the element out altogether.
std::string item(const std::string& version, const std::string& build, const std::string& link = "") {
    std::string text = "<title>Corvel " + version + "</title><version>" + version + "</version><build>" + build +
                       "</build>";
    if (!link.empty()) text += "<link>" + link + "</link>";
    return text;
}

class UpdaterTest : public testing::Test {
protected:
    void SetUp() override {
        // The settings outlive a single test, so the address is set anew for each one and removed
        // in TearDown.
        Settings::set("updateFeedURL", server.baseUrl() + "/corvel/appcast.xml");
        KeyStore::resetForTests();
    }
    void TearDown() override {
        // Also cleans up after tests that put in their own address or process arguments. The key
        // store is reset after the environment, the order the tests use when they swap the
        // arguments.
        Settings::remove("updateFeedURL");
        ProcessEnv::reset();
        KeyStore::resetForTests();
    }

    Updater::Config release() const {
        // Equal bundle and release ids make this the release channel, where the check is offered.
        // The build decides whether an update is newer; the version is for display.
        return {.bundleId = "org.corvel.Corvel", .releaseId = "org.corvel.Corvel", .version = "1.4", .build = "212"};
    }

    // Checks once with the feed answering `reply` and gives what the user was shown.
    std::vector<UpdateAlert> checkWith(FakeReply reply, Updater::Config config) {
        server.on("/corvel/appcast.xml", std::move(reply));
        Updater updater(runtime, config, session);
        std::vector<UpdateAlert> shown;
        updater.setPresenter([&](const UpdateAlert& alert) { shown.push_back(alert); });
        // With the fixture's workers the request is made before check() returns, but its result is
        // queued. The drain is what brings it to the presenter, so both calls are needed before
        // shown is read.
        updater.check();
        executor.drain();
        return shown;
    }
    std::vector<UpdateAlert> checkWith(FakeReply reply) { return checkWith(std::move(reply), release()); }

    // The order of these members matters: the executor is built from the clock, the workers from
    // the executor and the runtime from all three, and members are destroyed in the reverse order.
    FakeServer server;
    HttpSession session;
    ManualClock clock;
    ManualExecutor executor{clock};
    ManualWorkers workers{executor};
    Runtime runtime{executor, workers, clock};
};

TEST_F(UpdaterTest, WhatEachAnswerShows) {
    const std::string couldNot = "Couldn't check for updates";
    const std::string unreadable = "The update feed couldn't be read.";
    const std::string upToDate = "You have the newest version (1.4, build 212).";
    struct Case {
        std::string name;
        FakeReply reply;
        std::string title;
        std::string text;
        std::optional<std::string> page;
    };
    // The newest item stands in the middle of the first feed, so the highest build must win and
    // not the first or last item: 240 beats 212 and 230. A feed without items counts as up to
    // date, but one whose items all lack a usable build counts as unreadable. The 500 row carries
    // a valid newer release to show that the status is judged before the body.
    const Case cases[] = {
        {"a newer build with its page",
         FakeReply{.body = feed({item("1.4", "212"), item("1.5", "240", "https://example.org/corvel/1.5"),
                                 item("1.4.1", "230")})},
         "A new version of Corvel is available",
         "Corvel 1.5 (build 240) is available. You have 1.4 (build 212).", "https://example.org/corvel/1.5"},
        {"the running build is the newest", FakeReply{.body = feed({item("1.3", "200"), item("1.4", "212")})},
         "Corvel is up to date", upToDate, std::nullopt},
        {"a page that is not a web address",
         FakeReply{.body = feed({item("1.5", "240", "file:///etc/passwd")})}, "A new version of Corvel is available",
         "Corvel 1.5 (build 240) is available. You have 1.4 (build 212).", std::nullopt},
        {"no items", FakeReply{.body = feed({})}, "Corvel is up to date", upToDate, std::nullopt},
        {"items without a build", FakeReply{.body = feed({"<version>2.0</version>", item("2.1", "two")})}, couldNot,
         unreadable, std::nullopt},
        {"not well-formed", FakeReply{.body = "<rss><channel><item><build>300</build></channel>"}, couldNot,
         unreadable, std::nullopt},
        {"invalid UTF-8 in a version", FakeReply{.body = feed({item("2.0\xff", "300")})},
         "A new version of Corvel is available",
         "Corvel 2.0\xEF\xBF\xBD (build 300) is available. You have 1.4 (build 212).", std::nullopt},
        {"404", FakeReply::withStatus(404), couldNot, "The update server answered with an error (HTTP 404).",
         std::nullopt},
        {"500", FakeReply{.status = 500, .body = feed({item("9", "999")})}, couldNot,
         "The update server answered with an error (HTTP 500).", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = checkWith(c.reply);
        // Stops the test here if nothing was shown, as the lines below read the first alert.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, c.title);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].page, c.page);
    }
}

// `levels` elements nested one in another, each holding a text of its own.
std::string nested(size_t levels) {
    // Two levels give "<a>x<a>x</a></a>". Each level adds four characters on the way in and four
    // on the way out, hence the eight reserved for it.
    std::string text;
    text.reserve(levels * 8);
    for (size_t i = 0; i < levels; ++i) text += "<a>x";
    for (size_t i = 0; i < levels; ++i) text += "</a>";
    return text;
}

TEST_F(UpdaterTest, FieldsAreTheirOwnTextAndADeepFeedIsRefused) {
    // The release's fields lie four deep (rss, channel, item, field); four more levels are allowed.
    struct Case {
        std::string field;
        size_t levels;
        bool refused;
    };
    // Four levels inside a field put the deepest element at depth 8, which passes; five reach
    // depth 9 and are refused. The limit is tried in more than one field, and the largest counts
    // show that extreme depth ends in the same plain refusal.
    const Case cases[] = {
        {"version", 1, false}, {"version", 4, false},   {"build", 4, false},       {"link", 4, false},
        {"version", 5, true},  {"build", 5, true},      {"version", 63, true},     {"version", 64, true},
        {"version", 65, true}, {"version", 1000, true}, {"version", 150000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " " + std::to_string(c.levels));
        auto field = [&](const std::string& name, const std::string& value) {
            // The nested elements go into the one field under test and follow its value. A reader
            // that joined the text of inner elements would turn version 1.5 with four levels into
            // "1.5xxxx" and fail the comparison.
            const std::string inner = name == c.field ? nested(c.levels) : "";
            return "<" + name + ">" + value + inner + "</" + name + ">";
        };
        const std::string release =
            field("version", "1.5") + field("build", "240") + field("link", "https://example.org/corvel/1.5");
        const auto shown = checkWith(FakeReply{.body = feed({release})});
        ASSERT_EQ(shown.size(), 1u);
        // One field that is too deep costs the whole feed, even though the release's other fields
        // are readable.
        if (c.refused) {
            EXPECT_EQ(shown[0].title, "Couldn't check for updates");
            EXPECT_EQ(shown[0].text, "The update feed couldn't be read.");
            EXPECT_FALSE(shown[0].page);
        } else {
            EXPECT_EQ(shown[0].title, "A new version of Corvel is available");
            EXPECT_EQ(shown[0].text, "Corvel 1.5 (build 240) is available. You have 1.4 (build 212).");
            EXPECT_EQ(shown[0].page, "https://example.org/corvel/1.5");
        }
    }
}

TEST_F(UpdaterTest, BuildsCompareAsNumbers) {
    EXPECT_EQ(UpdateFeed::parseBuild("1.10"), (std::vector<unsigned long long>{1, 10}));
    // Each part between the dots must be a run of digits: empty parts, signs, letters and leading
    // spaces make the whole build invalid.
    for (const char* bad : {"", "1.", ".1", "1..2", "1.x", "-1", " 1"}) EXPECT_FALSE(UpdateFeed::parseBuild(bad)) << bad;
    // As text "1.10" would sort before "1.9"; as numbers 10 is greater than 9. On the next line
    // the shorter build is treated as if its missing part were 0.
    EXPECT_GT(UpdateFeed::compareBuilds({1, 10}, {1, 9}), 0);
    EXPECT_EQ(UpdateFeed::compareBuilds({1, 0}, {1}), 0);

    auto config = release();
    // The same comparison through a whole check: with text order 1.10 would look older than 1.9
    // and no update would be shown.
    config.build = "1.9";
    const auto shown = checkWith(FakeReply{.body = feed({item("1.10", "1.10")})}, config);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Corvel 1.10 (build 1.10) is available. You have 1.4 (build 1.9).");
}

TEST_F(UpdaterTest, NoAnswerIsReportedAsUnreachable) {
    const std::string text = "Corvel couldn't reach the update server. Check your internet connection and try again.";
    // A failed ASSERT returns from this lambda and not from the test, so the later cases are still
    // tried.
    auto expectUnreachable = [&](const std::vector<UpdateAlert>& shown) {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Couldn't check for updates");
        EXPECT_EQ(shown[0].text, text);
    };
    // A server that never answers within the time-out.
    auto config = release();
    // Shortens the wait, as this case has to sit out the full time-out.
    config.timeout = 300ms;
    // The reply is held back until the gate opens. The gate is shared with the reply and is opened
    // after the check has given up, so that the server is not left waiting on it.
    auto held = std::make_shared<test::Gate>();
    expectUnreachable(checkWith(FakeReply{.body = feed({}), .gate = held}, config));
    held->release();

    // Replaces the address from SetUp, so the reply that checkWith registers on the fake server is
    // not asked for.
    Settings::set("updateFeedURL", "http://127.0.0.1:" + std::to_string(closedPort()) + "/appcast.xml");
    expectUnreachable(checkWith(FakeReply{}));
    // An address that is not a web address gets the same message as a server that cannot be
    // reached.
    Settings::set("updateFeedURL", "ftp://127.0.0.1/appcast.xml");
    expectUnreachable(checkWith(FakeReply{}));
}

TEST_F(UpdaterTest, WithoutAFeedNothingIsAskedOrShown) {
    Settings::remove("updateFeedURL");
    const auto shown = checkWith(FakeReply{.body = feed({item("9", "999")})});
    EXPECT_TRUE(shown.empty());
    // The reply offered a much newer build, so an empty result alone could hide a request; the
    // count shows that none was sent.
    EXPECT_EQ(server.requestCount(), 0u);
    // Built while the setting is absent: such an updater reports itself as not started and does
    // not offer the check.
    Updater updater(runtime, release(), session);
    EXPECT_FALSE(updater.started());
    EXPECT_FALSE(updater.canCheck());
}

TEST_F(UpdaterTest, TheCheckIsOfferedOnlyInTheReleaseChannelOfAHumanRun) {
    EXPECT_TRUE(Updater(runtime, release(), session).canCheck());

    auto other = release();
    // One differing id is enough to withdraw the offer; everything else is as in the release.
    other.bundleId = "org.corvel.Corvel.dev";
    EXPECT_FALSE(Updater(runtime, other, session).canCheck());

    // A test runner's own options do not make the run automated; an option of Corvel's does.
    ProcessEnv::setForTests({"corvel_app_tests", "--gtest_filter=*"}, currentEnvironment());
    KeyStore::resetForTests();
    // Taken after the arguments have been replaced and the key store reset, so that it is made
    // under the new ones. The same order is kept for the second set below.
    auto config = Updater::currentConfig();
    // Puts the run in the release channel, which leaves the arguments as the thing that decides
    // the answer.
    config.bundleId = config.releaseId;
    EXPECT_TRUE(Updater(runtime, config, session).canCheck());
    ProcessEnv::setForTests({"corvel", "--scan", "/media"}, currentEnvironment());
    KeyStore::resetForTests();
    config = Updater::currentConfig();
    config.bundleId = config.releaseId;
    EXPECT_FALSE(Updater(runtime, config, session).canCheck());

    // Offered again once a running check has ended; a check is sent even while not offered.
    ManualWorkers holding(executor, ManualWorkers::Mode::hold);
    // Shares the fixture's executor and clock, so results of the held work arrive through the same
    // drain.
    Runtime heldRuntime{executor, holding, clock};
    server.on("/corvel/appcast.xml", FakeReply{.body = feed({})});
    Updater updater(heldRuntime, release(), session);
    int told = 0;
    Subscription watch = updater.observe([&](Updater::Field) { ++told; });
    // The request stays with the holding workers, so the check is still running when canCheck() is
    // asked on the next line.
    updater.check();
    EXPECT_FALSE(updater.canCheck());
    updater.check();
    holding.releaseAll();
    executor.drain();
    EXPECT_TRUE(updater.canCheck());
    // Matches the two changes of canCheck(): withdrawn when the first check starts and offered
    // again after the drain. The second check() adds no notification of its own.
    EXPECT_EQ(told, 2);
    // Both checks reached the server, so the one made while another was running was not dropped.
    EXPECT_EQ(server.requestCount(), 2u);

    // Uses the fixture's own runtime, whose workers do not hold, so one drain is enough to finish
    // this check.
    Updater notOffered(runtime, other, session);
    std::vector<UpdateAlert> shown;
    notOffered.setPresenter([&](const UpdateAlert& alert) { shown.push_back(alert); });
    notOffered.check();
    executor.drain();
    EXPECT_EQ(server.requestCount(), 3u);
    ASSERT_EQ(shown.size(), 1u);
    // The feed registered above has no items, which counts as up to date.
    EXPECT_EQ(shown[0].title, "Corvel is up to date");
    EXPECT_FALSE(notOffered.canCheck());
}

}  // namespace
}  // namespace corvel
