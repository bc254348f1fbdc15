/*
 * Turns the queue's numbers and outcomes into the text shown on the Queue screen. The functions
 * hold no state and change nothing, so they can be called at each redraw in any order. Where a
 * figure can't be told yet, they return no value instead of a placeholder, and the caller hides
 * the label. The time left builds on the steadiness test and the duration text, which in turn
 * relies on the guarded conversion to whole numbers.
 */
#include "screens/main/queue_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/review_list.h"
#include "foundation/byte_format.h"
#include "foundation/file_key.h"
#include "foundation/text.h"
#include "screens/kit/told_apart.h"

namespace corvel::QueueTexts {

namespace {

using State = WriteQueue::Job::State;
constexpr const char* separator = " \u00B7 ";

}  // namespace

int64_t wholeNumber(double value) {
    // 2^63 is the first double past the range; converting it or anything beyond is undefined.
    constexpr double limit = 9223372036854775808.0;
    // This must come first: comparisons with NaN are false, so it would pass both range checks
    // below and reach the cast.
    if (std::isnan(value)) return 0;
    if (value >= limit) return std::numeric_limits<int64_t>::max();
    // Strictly below, because -2^63 itself fits in the type while +2^63 does not.
    if (value < -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// The fraction is dropped, not rounded: 59.9 gives "59 s", 192.9 gives "3 min 12 s" and 3725 gives
// "62 min 5 s".
std::string duration(double seconds) {
    const int64_t whole = wholeNumber(seconds);
    const int64_t minutes = whole / 60;
    const int64_t rest = whole % 60;
    if (minutes < 1) return fmt::format("{} s", rest);
    return fmt::format("{} min {} s", minutes, rest);
}

std::string count(const std::vector<WriteQueue::Job>& jobs) {
    // Failed, cancelled and skipped jobs count as ended too: of 10 jobs with 4 done, 1 failed, 1
    // running and 4 waiting, the text is "5 of 10 files".
    const auto ended = std::count_if(jobs.begin(), jobs.end(), [](const WriteQueue::Job& job) {
        return job.state != State::waiting && job.state != State::running;
    });
    return fmt::format("{} of {} files", ended, jobs.size());
}

std::optional<std::string> speed(double bytesPerSecond) {
    // Written as a negated comparison so that NaN is turned away as well. Infinity needs its own
    // test, or it would be shown as the largest whole number.
    if (!(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond)) return std::nullopt;
    return formatBytes(static_cast<uint64_t>(wholeNumber(bytesPerSecond))) + "/s";
}

bool isSteady(double totalBytes, double doneBytes) {
    constexpr double steadyShare = 0.03;
    // Of 1000 bytes, 30 are enough and 29 are not. Without the second test an empty total would
    // pass, as 0 >= 0.
    return doneBytes >= totalBytes * steadyShare && totalBytes > 0;
}

std::optional<std::string> timeLeft(double totalBytes, double doneBytes, double bytesPerSecond, bool active) {
    if (!active || !(bytesPerSecond > 0) || !isSteady(totalBytes, doneBytes)) return std::nullopt;
    // With 1000 bytes in total, 400 done and 4 a second, 150 seconds remain: "about 2 min 30 s
    // left".
    const double seconds = (totalBytes - doneBytes) / bytesPerSecond;
    // Under a second left the run is still at work on its last bytes (a file being read or
    // checked): "about 0 s" would say it is done.
    if (!std::isfinite(seconds) || seconds < 1) return std::nullopt;
    return "about " + duration(seconds) + " left";
}

double progress(double doneBytes, double totalBytes) {
    const double ratio = doneBytes / totalBytes;
    return ratio > 1.0 ? 1.0 : ratio;
}

std::vector<bool> namesFiles(const std::vector<WriteQueue::Job>& jobs) {
    return ToldApart::namesFile(
        jobs, [](const WriteQueue::Job& job) { return job.label; },
        [](const WriteQueue::Job& job) { return FileKey(job.request.file); });
}

std::string shownLabel(const WriteQueue::Job& job, bool namesFile) {
    if (!namesFile) return job.label;
    return job.label + separator + job.request.file.filename().string();
}

std::string headline(size_t failed) {
    if (failed == 0) return "All done";
    return fmt::format("Finished, {} failed", failed);
}

std::string tally(int done, size_t failed, int skipped) {
    std::string text = fmt::format("{} done", done);
    if (failed >= 1) text += fmt::format("{}{} failed (the originals are untouched)", separator, failed);
    if (skipped >= 1) text += fmt::format("{}{} skipped", separator, skipped);
    return text;
}

std::string outputLine(bool sameFolder, const std::filesystem::path& outputFolder) {
    if (sameFolder) return "New files go to the folder of the original";
    return "New files go to " + ReviewList::folderName(outputFolder);
}

std::string planLine(const std::string& how, const std::string& summary) {
    if (how.empty()) return summary;
    if (summary.empty()) return how;
    return how + separator + summary;
}

std::optional<std::string> soundLayoutLine(std::optional<double> before, std::optional<double> after) {
    // The result decides: a value from before without one from after gives no line.
    if (!after) return std::nullopt;
    if (!before) return "Sound layout " + Text::fixed(*after, 2) + " s";
    return "Sound layout " + Text::fixed(*before, 2) + " s \u2192 " + Text::fixed(*after, 2) + " s";
}

std::vector<std::string> technicalLines(const WriteOutcome& outcome) {
    std::vector<std::string> lines;
    if (auto layout = soundLayoutLine(outcome.before, outcome.after)) lines.push_back(*layout);
    lines.insert(lines.end(), outcome.changes.begin(), outcome.changes.end());
    // An empty message would only leave an empty line.
    if (!outcome.message.empty()) lines.push_back(outcome.message);
    return lines;
}

}  // namespace corvel::QueueTexts
