/*
 * Works out the catalogues to search: active() takes the command line's list when there is one,
 * and otherwise filters the stored order by the Apple TV switch and the rule for automated runs.
 * The two command-line answers are read at first use and kept under one lock until
 * resetForTests(), while the stored settings are read again on every call. Orders pass through
 * normalised() both when saved and when loaded, so an incomplete stored list still yields every
 * source.
 */
#include "sources/source_settings.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/settings.h"

namespace corvel::SourceSettings {
namespace {

constexpr std::string_view sourcesOption = "--sources=";

std::mutex lock;
// The outer optional says whether the command line has been read, the inner one whether it held
// the option. An empty list inside is a real choice of no sources.
std::optional<std::optional<std::vector<SourceID>>> testSourcesValue;
std::optional<bool> allowAppleTVValue;

bool contains(const std::vector<SourceID>& list, SourceID id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

std::vector<SourceID> normalised(const std::vector<SourceID>& order) {
    std::vector<SourceID> result;
    // The result doubles as the record of what was seen: {itunes, itunes} becomes {itunes} here
    // and {itunes, appleTV, tmdb} after the second loop.
    for (SourceID id : order)
        if (!contains(result, id)) result.push_back(id);
    for (SourceID id : SourceIDs::allCases)
        if (!contains(result, id)) result.push_back(id);
    return result;
}

std::vector<SourceID> order() {
    std::vector<SourceID> stored;
    // A stored value that is not an array of texts counts as absent.
    if (auto names = Settings::stringList("sourceOrder"))
        for (const std::string& name : *names)
            if (auto id = sourceIDFromRaw(name)) stored.push_back(*id);
    return normalised(stored);
}

void setOrder(const std::vector<SourceID>& newOrder) {
    std::vector<std::string> names;
    for (SourceID id : normalised(newOrder)) names.emplace_back(rawValue(id));
    Settings::set("sourceOrder", names);
}

std::vector<SourceID> parseSourceList(std::string_view text) {
    std::vector<SourceID> list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        // Of "tmdb,,itunes" the pieces start at 0, 5 and 6, and the empty one at 5 is dropped
        // here. A comma at the end gives one last empty piece, dropped in the same way.
        if (end > start)
            if (auto id = sourceIDFromRaw(text.substr(start, end - start))) list.push_back(*id);
        start = end + 1;
    }
    return list;
}

std::optional<std::vector<SourceID>> testSources() {
    std::lock_guard guard(lock);
    if (!testSourcesValue) {
        // Marks the command line as read even when the option isn't found, so that it isn't
        // searched again.
        testSourcesValue.emplace();
        for (const std::string& argument : ProcessEnv::arguments()) {
            if (argument.rfind(sourcesOption, 0) != 0) continue;
            *testSourcesValue = parseSourceList(std::string_view(argument).substr(sourcesOption.size()));
            break;
        }
    }
    return *testSourcesValue;
}

bool allowAppleTVInTests() {
    std::lock_guard guard(lock);
    if (!allowAppleTVValue) {
        const auto arguments = ProcessEnv::arguments();
        allowAppleTVValue = std::find(arguments.begin(), arguments.end(), "--apple-tv") != arguments.end();
    }
    return *allowAppleTVValue;
}

bool appleTVOn() {
    // Any stored value that reads as false switches Apple TV off; absent means on.
    const auto stored = Settings::value("sourceOn.appleTV");
    if (!stored) return true;
    if (stored->is_boolean()) return stored->get<bool>();
    if (stored->is_number()) return stored->get<double>() != 0;
    return true;
}

std::vector<SourceID> active() {
    // An option that names no known source gives an empty list, which still counts as chosen: the
    // stored order doesn't step in.
    if (auto chosen = testSources()) return *chosen;
    const bool appleTVOn = SourceSettings::appleTVOn();
    const bool automatedWithout = KeyStore::automated() && !allowAppleTVInTests();
    std::vector<SourceID> result;
    for (SourceID id : order()) {
        if (id == SourceID::appleTV && (!appleTVOn || automatedWithout)) continue;
        result.push_back(id);
    }
    return result;
}

void resetForTests() {
    std::lock_guard guard(lock);
    testSourcesValue.reset();
    allowAppleTVValue.reset();
}

}  // namespace corvel::SourceSettings
