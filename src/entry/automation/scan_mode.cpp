/*
 * Runs one scan from the roots handed over to the report on disk, and turns resolved files into
 * the lines of that report. The model is reached only inside `onMain` callbacks, while the waits
 * and the file writing stay on the calling thread. The plain report gives one row per file under a
 * fixed header, while the scored one compares each file with an answer key and lets a score sheet
 * lay out the result. Both share the minute columns and the reasons text.
 */
#include "entry/automation/scan_mode.h"

#include <fmt/format.h>

#include <chrono>

#include "app/app_model.h"
#include "entry/automation/automation.h"
#include "entry/automation/headless.h"
#include "entry/automation/screenshots.h"
#include "matching/matcher_detail.h"

namespace corvel::Headless {

using namespace std::chrono_literals;

namespace {

// The duration is in seconds, so 5400 becomes "90". An unknown duration leaves the column empty
// instead of showing 0.
std::string fileMinutes(const ScannedFile& file) {
    if (!file.duration) return "";
    return fmt::format("{}", MatchMeasure::roundedMinutes(*file.duration / 60));
}

std::string catalogueMinutes(const std::optional<Match>& match) {
    if (!match || !match->runtimeMinutes) return "";
    return fmt::format("{}", *match->runtimeMinutes);
}

std::string guessColumn(const std::optional<Guess>& guess) {
    // Keeps the "title [source]" shape with both parts missing, hence the leading space.
    if (!guess) return " [-]";
    std::string text = guess->title;
    if (guess->episodeTitle) text += " | " + *guess->episodeTitle;
    return text + " [" + std::string(rawValue(guess->source)) + "]";
}

std::string seasonEpisode(const ResolvedFile& file) {
    const auto& match = file.match;
    const auto& guess = file.guess;
    // The match's season wins and the guess only fills in for it. With neither, the column stays
    // empty even when an episode is known.
    const std::optional<int64_t> season = match && match->season ? match->season : guess ? guess->season : std::nullopt;
    if (!season) return "";
    // Chosen apart from the season, so a match with season 2 and no episode, beside a guess of
    // episode 5, gives "S2E5". With no episode on either side it gives "S2E0".
    const int64_t episode = match && match->episode ? *match->episode : guess && guess->episode ? *guess->episode : 0;
    return fmt::format("S{}E{}", *season, episode);
}

// These nine names must stay in the order in which `reportLine` fills its columns, since nothing
// else ties the two together.
const char* const header =
    "verdict\tfile\tfile_guess\tdatabase_title\tS/E\tdb_episode_title\tfile_min\tdb_min\treasons";

}  // namespace

std::string reportLine(const ResolvedFile& file, std::string_view root) {
    const auto& match = file.match;
    std::vector<std::string> columns = {
        file.verdict.isCertain() ? "CERTAIN" : "LOOK",
        withoutRoot(file.file.url.string(), root),
        guessColumn(file.guess),
        match ? fmt::format("{} ({})", match->title, match->year.value_or(0)) : "",
        seasonEpisode(file),
        match ? match->episodeTitle.value_or("") : "",
        fileMinutes(file.file),
        catalogueMinutes(match),
        reasonsText(file.verdict),
    };
    // Done on the finished columns, before the join, because a line break inside a title would cut
    // the row in two.
    for (std::string& column : columns) column = oneLine(std::move(column));
    return fmt::format("{}", fmt::join(columns, "\t"));
}

std::string reportText(const std::vector<LibraryItem>& items, std::string_view root) {
    std::string text = header;
    for (const LibraryItem& item : items)
        for (const ResolvedFile& file : item.files) {
            // The break goes before each row, so the text has no trailing newline and an empty
            // Review gives the header alone.
            text += '\n';
            text += reportLine(file, root);
        }
    return text;
}

void writeReport(Automation& automation, const std::string& path) {
    const std::string root = libraryRoot();
    // The text is built on the main thread, where the items can't change midway, and only the
    // finished string is taken away to be written.
    const std::string text = automation.onMain([&root](AppModel& model) { return reportText(model.items(), root); });
    writeQuietly(path, text);
}

std::string scoredLine(std::string_view category, const std::string& relative, const AnswerKey& key,
                       const ResolvedFile& file) {
    // Only the free text goes through `oneLine`; the category and the minutes are put in as they
    // are. A file without a match shows "-" as what it got.
    return fmt::format("{}\t{}\ttruth: {}\tgot: {}\t{}\t{}\t{}", category, oneLine(relative), oneLine(key.truth),
                       file.match ? oneLine(describe(*file.match)) : "-", fileMinutes(file.file),
                       catalogueMinutes(file.match), oneLine(reasonsText(file.verdict)));
}

std::string scoredReportText(const std::vector<ResolvedFile>& files, const TagReader& readTags) {
    const std::string root = libraryRoot();
    ScoreSheet sheet;
    for (const ResolvedFile& file : files) {
        const std::string relative = withoutRoot(file.file.url.string(), root);
        // The key comes first because its `matchRight` decides the category, which is both counted
        // and printed in the row.
        const AnswerKey key = answerKey(relative, file, readTags);
        const std::string_view name = category(file, key.matchRight);
        sheet.count(name);
        sheet.lines.push_back(scoredLine(name, relative, key, file));
    }
    return sheet.text(sheet.lines.size());
}

void writeScoredReport(Automation& automation, const std::string& path, const TagReader& readTags) {
    // Review is read once; the probes then run here, one at a time, never on the main thread.
    const auto files = automation.onMain([](AppModel& model) { return model.allFiles(); });
    writeQuietly(path, scoredReportText(files, readTags));
}

void scan(Automation& automation, const ScanRequest& request) {
    nameUnreadable(automation, request.roots);
    // The folder and the names are joined as they stand: a folder given with a "/" doubles it.
    if (request.snapshotsFolder) snapshot(automation, *request.snapshotsFolder + "/1-drop.png", false);
    if (request.trace) automation.printError(fmt::format("headless: adding {} roots", request.roots.size()));
    // The wait below asks for the phase straight away, so it counts on `add` having set the model
    // working by the time it returns.
    automation.onMain([&request](AppModel& model) { model.add(request.roots); });
    while (automation.onMain([](AppModel& model) { return model.phase().isWorking(); })) automation.poll(200ms);
    if (request.trace) {
        const size_t items = automation.onMain([](AppModel& model) { return model.items().size(); });
        automation.printError(fmt::format("headless: scan done, {} items", items));
    }
    // Both the second picture and the report come after this pause, so they show Review as it is
    // four seconds after the work ended.
    automation.pause(4s);
    if (request.snapshotsFolder) snapshot(automation, *request.snapshotsFolder + "/2-list.png", false);
    if (request.reportPath) {
        if (request.ignoreTags)
            writeScoredReport(automation, *request.reportPath);
        else
            writeReport(automation, *request.reportPath);
    }
    // Comes after the report, so notices raised at any point of the scan are included, and before
    // quitting.
    automation.printNotices();
    if (request.quit) automation.quit();
}

}  // namespace corvel::Headless
