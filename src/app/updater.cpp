/*
 * Asks the feed which builds exist and turns the answer into one alert. A check sends the request
 * on a worker; back on the main thread the answer is sorted into no reply, an HTTP error, no
 * items, an unreadable feed, nothing newer, or a new version. The feed's items are gathered in one
 * forward pass over the XML, and their builds are compared as lists of numbers. The count of
 * running checks decides when another may be offered.
 */
#include "app/updater.h"

#include <QString>
#include <QXmlStreamReader>

#include <charconv>

#include "foundation/http_client.h"
#include "foundation/key_store.h"
#include "foundation/settings.h"
#include "app/build_info.h"

namespace corvel {
namespace {

constexpr const char* couldNotCheck = "Couldn't check for updates";

UpdateAlert upToDate(const Updater::Config& config) {
    return {"Corvel is up to date", "You have the newest version (" + config.version + ", build " + config.build + ").",
            {}};
}

// Trimming matters for the build: the number parser takes no spaces, so an element laid out over
// several lines would otherwise lose its item.
std::string text(const QString& value) { return value.trimmed().toStdString(); }

// The fields of a release item that are read.
enum class Field { none, version, build, link };

Field fieldNamed(QStringView name) {
    if (name == u"version") return Field::version;
    if (name == u"build") return Field::build;
    if (name == u"link") return Field::link;
    return Field::none;
}

void store(FeedItem& item, Field field, std::string value) {
    switch (field) {
        case Field::version:
            item.version = std::move(value);
            return;
        case Field::build:
            // Kept as written for the alert; the numbers are parsed from it when the item closes.
            item.buildText = std::move(value);
            return;
        case Field::link:
            // Only a web page is ever opened.
            if (Http::host(value)) item.page = std::move(value);
            return;
        case Field::none:
            return;
    }
}

}  // namespace

namespace UpdateFeed {

std::optional<std::string> address() {
    auto value = Settings::string("updateFeedURL");
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Cuts at each dot and requires digits to fill every part. For "1.10" the first dot is at 1,
// giving 1; the next search finds none, so the part runs to the end and gives 10. Empty text,
// "1..2", "1.", "-1", "1.5b" and a number too large for the type all give none.
std::optional<std::vector<unsigned long long>> parseBuild(std::string_view text) {
    std::vector<unsigned long long> numbers;
    size_t start = 0;
    for (;;) {
        const size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, dot - start);
        unsigned long long number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        numbers.push_back(number);
        if (dot == text.size()) return numbers;
        start = dot + 1;
    }
}

// The first differing number decides, so {1, 10} is above {1, 9}, and {2} equals {2, 0}.
int compareBuilds(const std::vector<unsigned long long>& a, const std::vector<unsigned long long>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const unsigned long long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<std::vector<FeedItem>> items(std::string_view body) {
    // Invalid bytes become U+FFFD before the XML reader sees the text.
    QXmlStreamReader xml(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
    std::vector<FeedItem> found;
    std::optional<FeedItem> item;
    int depth = 0;
    // The field being read and the depth of its element. Only the text that lies directly in the
    // element counts: what a child element holds is passed over, never gathered.
    Field field = Field::none;
    int fieldDepth = 0;
    QString gathered;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (++depth > maxDepth) return std::nullopt;
            // While a field is open, elements inside it only count towards the depth. This also
            // keeps an item nested in a field from replacing the one being filled, so the item is
            // still there when the field closes.
            if (field != Field::none) continue;
            if (xml.name() == u"item") {
                item = FeedItem{};
            } else if (item) {
                field = fieldNamed(xml.name());
                fieldDepth = depth;
                gathered.clear();
            }
        } else if (xml.isCharacters()) {
            // The reader may hand over one element's text in several pieces, so they are appended.
            // In <version>1.<b>x</b>5</version> at depth 4, "1." and "5" are kept, while "x" lies
            // at depth 5 and is skipped.
            if (field != Field::none && depth == fieldDepth) gathered += xml.text();
        } else if (xml.isEndElement()) {
            if (field != Field::none && depth == fieldDepth) {
                store(*item, field, text(gathered));
                field = Field::none;
            } else if (field == Field::none && xml.name() == u"item" && item) {
                // The build decides whether an item counts; a missing version or link does not
                // drop it.
                if (auto build = parseBuild(item->buildText)) {
                    item->build = std::move(*build);
                    found.push_back(std::move(*item));
                }
                item.reset();
            }
            // Lowered only after the checks above, which need the depth the element had when it
            // opened.
            --depth;
        }
    }
    // An error also ends the loop, so items read before the break are discarded with the rest.
    if (xml.hasError()) return std::nullopt;
    return found;
}

}  // namespace UpdateFeed

Updater::Config Updater::currentConfig() {
    return {.bundleId = CORVEL_BUNDLE_ID,
            .releaseId = CORVEL_RELEASE_ID,
            .automated = KeyStore::automated(),
            .version = BuildInfo::version(),
            .build = BuildInfo::build()};
}

Updater::Updater(const Runtime& runtime, Config config, HttpSession& session)
    : runtime_(runtime), config_(std::move(config)), session_(session) {
    // Settled once, when the updater is made: a feed address set later does not turn the checks on
    // in this run. An empty bundle identifier never counts as the release channel, even if both
    // are empty.
    started_ = !config_.bundleId.empty() && config_.bundleId == config_.releaseId && !config_.automated &&
               UpdateFeed::address().has_value();
    canCheck_ = started_;
}

Updater& Updater::shared() {
    static Updater updater(Runtime::application(), currentConfig(), Http::shared());
    return updater;
}

void Updater::setCanCheck(bool value) {
    if (canCheck_ == value) return;
    canCheck_ = value;
    notify(Field::canCheck);
}

void Updater::check() {
    const auto feed = UpdateFeed::address();
    if (!feed) return;
    // Counted rather than flagged because this method does not refuse a second call while one
    // runs. With two under way, the first answer leaves the count at 1 and checks stay off; the
    // second brings it to 0.
    ++running_;
    setCanCheck(false);
    HttpRequest request;
    request.url = *feed;
    request.timeout = config_.timeout;
    runtime_.workers.run(
        [request, &session = session_]() -> Answer {
            try {
                HttpResponse response = session.send(request);
                return {response.status, std::move(response.body)};
            } catch (const std::exception&) {
                // No answer: refused, timed out, not a web address, too large.
                return {};
            }
        },
        [this, alive = lifetime_.token()](Answer answer) {
            // The updater may be gone by the time the answer arrives, so no member is touched
            // before this test. The worker's function holds the session, not the updater, for the
            // same reason.
            if (alive.expired()) return;
            --running_;
            setCanCheck(started_ && running_ == 0);
            finish(answer);
        });
}

void Updater::finish(const Answer& answer) {
    if (!answer.status) {
        show({couldNotCheck, "Corvel couldn't reach the update server. Check your internet connection and try again.", {}});
        return;
    }
    if (*answer.status != 200) {
        // An error is not an answer about versions; saying "up to date" here would be wrong.
        show({couldNotCheck, "The update server answered with an error (HTTP " + std::to_string(*answer.status) + ").",
              {}});
        return;
    }
    // A feed that lists no release has nothing newer to offer, and is settled without parsing.
    // Items that are present but all lack a readable build go on to the unreadable message below
    // instead.
    if (answer.body.find("<item") == std::string::npos) {
        show(upToDate(config_));
        return;
    }
    const auto items = UpdateFeed::items(answer.body);
    if (!items || items->empty()) {
        show({couldNotCheck, "The update feed couldn't be read.", {}});
        return;
    }
    const FeedItem* newest = &items->front();
    // Feed order does not matter, except that the first of several items with equal builds is
    // kept.
    for (const FeedItem& item : *items)
        if (UpdateFeed::compareBuilds(item.build, newest->build) > 0) newest = &item;
    // A build without a number of its own is older than any release.
    const auto running = UpdateFeed::parseBuild(config_.build).value_or(std::vector<unsigned long long>{});
    // An unreadable build of our own is an empty list here, which compares as 0: a feed build of
    // 240 is offered, one of 0 is not.
    if (UpdateFeed::compareBuilds(newest->build, running) <= 0) {
        show(upToDate(config_));
        return;
    }
    show({"A new version of Corvel is available",
          "Corvel " + newest->version + " (build " + newest->buildText + ") is available. You have " + config_.version +
              " (build " + config_.build + ").",
          newest->page});
}

void Updater::show(UpdateAlert alert) const {
    // Without a presenter the result is dropped silently.
    if (presenter_) presenter_(alert);
}

}  // namespace corvel
