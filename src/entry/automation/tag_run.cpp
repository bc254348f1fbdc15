// The course of the tag run, and its ending: the queue run with the round trip, or the restores of
// the files' original details, followed by the notice and one result line per job.
#include "entry/automation/tag_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>

#include "app/app_model.h"
#include "entry/automation/headless.h"
#include "entry/automation/screenshots.h"
#include "foundation/file_key.h"
#include "foundation/iso_time.h"
#include "identify/scanner.h"

namespace corvel::Headless {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string afterLineNow(const AppModel& model, std::string_view opening) {
    return afterLine(opening, model.fileCount(), model.queue().waitingCount());
}

// Takes everything off the queue and adds Review again, so that a script can compare the counts.
void roundTrip(Automation& automation) {
    automation.print(automation.onMain([](AppModel& model) {
        model.queue().clear();
        return afterLineNow(model, "AFTER REMOVE ALL");
    }));
    addReviewToQueue(automation);
    automation.print(automation.onMain([](AppModel& model) { return afterLineNow(model, "AFTER ADD AGAIN"); }));
    automation.onMain([](AppModel& model) { model.queue().start(); });
}

// One restore job per file, built as restoring one file builds it, all queued before one start.
void queueRestores(Automation& automation, const std::vector<fs::path>& files) {
    automation.onMain([&files](AppModel& model) {
        if (model.queue().active()) return;
        std::vector<WriteQueue::Job> jobs;
        for (const fs::path& file : files) jobs.push_back(model.restoreOriginalJob(file));
        model.setTab(AppModel::Tab::queue);
        model.queue().add(std::move(jobs));
        model.queue().start();
    });
}

struct QueueLook {
    bool active = false;
    bool finished = false;
    bool empty = true;
    // A job running and more than 5 % of the bytes written.
    bool wellUnderWay = false;
};

// Waits until the queue has finished its run or holds no jobs while idle; with `shots`, pictures
// the run once while it is well under way.
void waitForQueue(Automation& automation, const std::optional<std::string>& shots) {
    const auto look = [&automation] {
        return automation.onMain([](AppModel& model) {
            const WriteQueue& queue = model.queue();
            const bool running = queue.current().has_value();
            return QueueLook{queue.active(), queue.finished(), queue.jobs().empty(),
                             running && std::min(1.0, queue.doneBytes() / queue.totalBytes()) > 0.05};
        });
    };
    bool runningShot = false;
    for (;;) {
        QueueLook now = look();
        if (!now.active && now.finished) return;
        if (shots && !runningShot && now.wellUnderWay) {
            both(automation, *shots + "-queue-running", false);
            runningShot = true;
        }
        automation.poll(300ms);
        now = look();
        // Nothing was queued: an idle queue with no jobs never finishes a run.
        if (now.empty && !now.active) return;
    }
}

std::vector<std::string> resultLines(AppModel& model) {
    std::vector<std::string> lines;
    for (const WriteQueue::Job& job : model.queue().jobs()) lines.push_back(resultLine(job));
    return lines;
}

// Whether every video file the run was given (each file named, and those a named folder holds)
// has a job that ended done.
bool everyFileDone(Automation& automation, const std::vector<fs::path>& given) {
    std::vector<fs::path> files;
    for (const fs::path& location : given) {
        std::error_code ec;
        if (fs::is_directory(location, ec)) {
            const auto inside = Scanner::videoFiles({location});
            files.insert(files.end(), inside.begin(), inside.end());
        } else {
            files.push_back(location);
        }
    }
    return automation.onMain([&files](AppModel& model) {
        std::set<FileKey> done;
        bool allDone = true;
        for (const WriteQueue::Job& job : model.queue().jobs()) {
            if (job.state == WriteQueue::Job::State::done)
                done.insert(FileKey(job.request.file));
            else
                allDone = false;
        }
        return allDone && std::all_of(files.begin(), files.end(),
                                      [&done](const fs::path& file) { return done.contains(FileKey(file)); });
    });
}

// A copy of the Review file of the picker demonstration, as it stands now.
std::optional<ResolvedFile> pickerDemoFile(Automation& automation) {
    return automation.onMain([](AppModel& model) -> std::optional<ResolvedFile> {
        for (const ResolvedFile& file : model.allFiles())
            if (file.file.url.filename().string().find("S37E16") != std::string::npos) return file;
        return std::nullopt;
    });
}

}  // namespace

std::optional<Automation::WindowSize> windowSize(std::string_view value) {
    std::vector<double> numbers;
    size_t start = 0;
    while (start <= value.size()) {
        const size_t x = std::min(value.find('x', start), value.size());
        std::string_view piece = value.substr(start, x - start);
        start = x + 1;
        if (piece.starts_with('+')) piece.remove_prefix(1);
        double number = 0;
        const char* end = piece.data() + piece.size();
        const auto [stop, error] = std::from_chars(piece.data(), end, number);
        // Whole pieces only; "inf" and "nan" read as numbers and are refused below.
        if (piece.empty() || error != std::errc() || stop != end) continue;
        numbers.push_back(number);
    }
    if (numbers.size() != 2) return std::nullopt;
    // Sizes a window can take: anything else would not even convert to whole pixels.
    for (const double side : numbers)
        if (!std::isfinite(side) || side < 1 || side > 16384) return std::nullopt;
    return Automation::WindowSize{numbers[0], numbers[1]};
}

std::string afterLine(std::string_view opening, int reviewFiles, int queueWaiting) {
    return fmt::format("{}: review {} file(s), queue waiting {}", opening, reviewFiles, queueWaiting);
}

std::string resultLine(const WriteQueue::Job& job) {
    const std::optional<WriteOutcome>& outcome = job.outcome;
    const auto layout = [&outcome](std::optional<double> WriteOutcome::*value) -> std::string {
        if (!outcome || !((*outcome).*value)) return "-";
        return fmt::format("{:.2f}", *((*outcome).*value));
    };
    std::vector<std::string> changes;
    if (outcome)
        for (const std::string& change : outcome->changes) changes.push_back(oneLine(change));
    // A stopped job shows as failed in the queue; the line names its outcome, as its History entry does.
    const bool stopped = outcome && outcome->status == WriteOutcome::Status::stopped;
    return fmt::format("RESULT {}: {} | {} | layout before {} after {} | {}",
                       stopped ? std::string_view("stopped") : stateName(job.state), oneLine(job.label),
                       outcome ? oneLine(outcome->message) : "", layout(&WriteOutcome::before),
                       layout(&WriteOutcome::after), fmt::join(changes, "; "));
}

void untilLoaded(Automation& automation, const std::function<void(AppModel&, Completion<>)>& operation) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    automation.onMain([&operation, ended](AppModel& model) { operation(model, [ended] { ended->store(true); }); });
    // While details loads wait for TMDB's pause the run says so, once for each pause, rather than
    // sitting silent.
    std::optional<Clock::TimePoint> told;
    while (!ended->load()) {
        const auto waiting = automation.onMain([](AppModel& model) { return model.fileWork().draftsWaitUntil(); });
        if (waiting && waiting != told)
            automation.print("WAITING: details loads wait for TMDB until " + IsoTime::timeOfDay(*waiting));
        told = waiting;
        automation.poll(200ms);
    }
}

void addReviewToQueue(Automation& automation) {
    const auto items = automation.onMain([](AppModel& model) { return model.items(); });
    untilLoaded(automation,
                [&items](AppModel& model, Completion<> done) { model.addToQueueNow(items, std::move(done)); });
}

void queueRun(Automation& automation, const TagRequest& request, bool afterTour) {
    const std::optional<std::string>& shots = request.shots;
    if (shots && afterTour) queueRunOpening(automation, *shots);
    // A quit from now on still prints the notice and a result line for each job.
    automation.setClosing(resultLines);
    if (request.restore) {
        queueRestores(automation, request.files);
    } else {
        addReviewToQueue(automation);
        automation.print(automation.onMain([](AppModel& model) { return afterLineNow(model, "AFTER ADD"); }));
        if (shots) queueRunAfterAdd(automation, *shots);
        if (hasFlag(request.arguments, "--roundtrip"))
            roundTrip(automation);
        else
            automation.onMain([](AppModel& model) { model.queue().start(); });
    }
    automation.pause(1500ms);
    waitForQueue(automation, shots);
    automation.printClosing();
    if (!everyFileDone(automation, request.files)) automation.fail();
    if (shots) queueRunEnd(automation, *shots);
    if (request.quit) automation.quit();
}

void runTagTest(Automation& automation, const TagRequest& request) {
    const std::vector<std::string>& arguments = request.arguments;
    nameUnreadable(automation, request.files);
    automation.pause(1s);
    const auto window = value("--window", arguments);
    automation.arrangeWindows(window ? windowSize(*window) : std::nullopt);
    automation.onMain([&request](AppModel& model) { model.add(request.files); });
    while (automation.onMain([](AppModel& model) { return model.phase().isWorking(); })) automation.poll(200ms);

    confirmAndDrop(automation, arguments);
    if (hasFlag(arguments, "--plan-test")) {
        planTest(automation);
        if (hasFlag(arguments, "--plan-only")) {
            automation.quit();
            return;
        }
    }
    if (hasFlag(arguments, "--art-report")) artReport(automation);
    matchLines(automation);
    if (hasFlag(arguments, "--match-only")) {
        automation.quit();
        return;
    }

    if (const auto prefix = value("--website-shots", arguments)) return websiteShots(automation, *prefix, arguments);
    if (const auto prefix = value("--picker-demo", arguments)) {
        const auto demo = pickerDemoFile(automation);
        if (!demo) {
            automation.print("picker-demo: no S37E16 file");
            automation.quit();
            return;
        }
        automation.pause(2s);
        return pickerDemo(automation, *prefix, *demo);
    }
    if (const auto prefix = value("--empty-shots", arguments)) {
        automation.onMain([](AppModel& model) { model.setTab(AppModel::Tab::queue); });
        automation.pause(1500ms);
        return emptyShots(automation, *prefix);
    }
    if (request.shots) {
        automation.pause(3s);
        if (tour(automation, request)) return shotsOnlyEnding(automation, *request.shots);
        return queueRun(automation, request, true);
    }
    queueRun(automation, request);
}

}  // namespace corvel::Headless
