// The check for a newer Corvel. It asks the update feed itself and tells the user what it found
// in an alert; it never downloads or installs anything, it only offers the new version's page.
//
// The feed is RSS-like XML at the address in the setting "updateFeedURL"; each release is an item
// whose child elements Corvel reads:
//
//   <rss><channel>
//     <item>
//       <version>1.5</version>                         the text shown to the user
//       <build>240</build>                             dot-separated numbers, compared as numbers
//       <link>https://example.org/corvel/1.5</link>    the download page (http or https only)
//     </item>
//   </channel></rss>
//
// The newest item is the one with the highest build; it is offered when that is above this build's.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/executor.h"
#include "app/observable.h"
#include "app/runtime.h"

namespace corvel {

class HttpSession;

enum class UpdaterField { canCheck };

// One alert for the user: its title, its informative text and, for a new version, its page.
struct UpdateAlert {
    std::string title;
    std::string text;
    std::optional<std::string> page;
};

// What one release item of the feed says.
struct FeedItem {
    std::string version;
    std::vector<unsigned long long> build;
    std::string buildText;
    std::optional<std::string> page;
};

class Updater : public Observable<UpdaterField> {
public:
    using Field = UpdaterField;
    // Shows an alert modally and opens the page when asked; the screens set it.
    using Presenter = std::function<void(const UpdateAlert&)>;

    struct Config {
        std::string bundleId;   // this build's channel
        std::string releaseId;  // the release channel's identifier
        bool automated = false;
        std::string version;  // this build's version and build number, as BuildInfo gives them
        std::string build;
        std::chrono::milliseconds timeout{15'000};
    };

    // This build's identifiers, version and build, and whether automation or a test drives the run.
    static Config currentConfig();

    Updater(const Runtime& runtime, Config config, HttpSession& session);

    // The one updater of the application, made on first use on the main thread.
    static Updater& shared();

    // Whether the checks are offered in this run: the release channel, not automated, and a feed
    // address set when the updater was made.
    bool started() const { return started_; }
    // A check may start now: started and none running.
    bool canCheck() const { return canCheck_; }

    // Asks the feed on a worker and shows what it found; without a feed address nothing happens.
    // Main thread; returns at once.
    void check();

    void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

private:
    struct Answer {
        std::optional<int> status;  // none when no answer came
        std::string body;
    };

    void finish(const Answer& answer);
    void show(UpdateAlert alert) const;
    void setCanCheck(bool value);

    const Runtime& runtime_;
    Config config_;
    HttpSession& session_;
    bool started_ = false;
    bool canCheck_ = false;
    int running_ = 0;
    Presenter presenter_;
    Lifetime lifetime_;
};

namespace UpdateFeed {

// The address in "updateFeedURL"; none when unset or empty.
std::optional<std::string> address();

// Elements nest no deeper than this in a feed; the release fields lie four deep
// (rss, channel, item, version).
inline constexpr int maxDepth = 8;

// The release items of a feed body; none when the body is not well-formed XML or nests deeper
// than `maxDepth`. Each field is the text of its own element, without what child elements hold.
// Items without a build that reads as dot-separated numbers are left out.
std::optional<std::vector<FeedItem>> items(std::string_view body);

// Dot-separated numbers ("1.10" → {1, 10}); none for anything else.
std::optional<std::vector<unsigned long long>> parseBuild(std::string_view text);

// Compares builds number by number, a missing number counting as 0.
int compareBuilds(const std::vector<unsigned long long>& a, const std::vector<unsigned long long>& b);

}  // namespace UpdateFeed
}  // namespace corvel
