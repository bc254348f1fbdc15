/*
 * Turns the command line into one automation mode and starts it. `parse` collects the options that
 * carry data, `applyOptions` puts the lasting ones into effect, and `choose` picks a single mode
 * by a fixed precedence; `runIfRequested` calls them in that order and starts the mode on the
 * automation's thread. Flags that `parse` does not know are looked up directly in the arguments
 * with `hasFlag` and `value`. The rest are helpers for modes, such as checking that the given
 * paths can be read and naming job states.
 */
#include "entry/automation/headless.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/app_model.h"
#include "entry/automation/automation.h"
#include "entry/automation/maintenance_modes.h"
#include "entry/automation/media_checks.h"
#include "entry/automation/scan_mode.h"
#include "entry/automation/screenshots.h"
#include "entry/automation/tag_run.h"
#include "entry/automation/virtual_run.h"
#include "foundation/fd.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "identify/ai_guesser.h"

namespace corvel::Headless {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Relative paths are resolved against the folder handed in, not the process's current one, which
// need not be the same: "a.mkv" with "/media" gives "/media/a.mkv".
fs::path location(const std::string& path, const fs::path& workingFolder) {
    const fs::path given(path);
    return given.is_absolute() ? given : workingFolder / given;
}

using MediaCheck = bool (*)(const fs::path&, std::ostream&);

void mediaCheck(Automation& automation, MediaCheck check, const fs::path& file) {
    {
        // The stream lives in a scope of its own, because its destructor hands over a last line
        // without a line feed. That line has to be out before the quit is posted.
        LineStream out([&automation](std::string_view line) { automation.print(line); });
        if (!check(file, out)) automation.fail();
    }
    automation.quit();
}

}  // namespace

bool hasFlag(const std::vector<std::string>& arguments, std::string_view flag) {
    // Compares whole arguments, so "--quit=1" does not count as "--quit". The position doesn't
    // matter.
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// The first argument with this name decides, and later ones are not looked at. The argument after
// it is taken even when it starts with "-", which `parse` does not do: "--playable --quit" gives
// "--quit" here. "--playable=" gives an empty string, which still counts as a value.
std::optional<std::string> value(std::string_view option, const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const size_t equals = argument.find('=');
        // Without "=" `equals` is npos, and `substr` then gives the whole argument.
        if (argument.substr(0, equals) != option) continue;
        if (equals != std::string_view::npos) return std::string(argument.substr(equals + 1));
        if (i + 1 < arguments.size()) return arguments[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

// Unknown options are passed over without an error. "--scan" and "--tag" add to their lists each
// time they appear; for the other options with a value the last one wins, and a last "--report"
// without a value clears an earlier one.
CommandLine parse(const std::vector<std::string>& arguments, const fs::path& workingFolder) {
    CommandLine line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with("--")) continue;
        std::string name = argument;
        std::optional<std::string> value;
        if (const size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            // Only the first "=" splits, so "--tag=a=b.mkv" names "a=b.mkv". This form is also the
            // only way to give a value that starts with "-".
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) {
            // Looked at again in its own turn, where, being no option, it is passed over.
            value = arguments[i + 1];
        }
        if (name == "--scan") {
            if (value) line.scanRoots.push_back(location(*value, workingFolder));
        } else if (name == "--report") {
            line.reportPath = value;
        } else if (name == "--snapshots") {
            line.snapshotsFolder = value;
        } else if (name == "--virtual") {
            line.virtualMap = value;
        } else if (name == "--no-ai") {
            // Only the name counts for the plain switches; a value attached to them is ignored, so
            // "--no-ai=0" turns the guesser off as well.
            line.noAI = true;
        } else if (name == "--tag") {
            if (value) line.tagFiles.push_back(location(*value, workingFolder));
        } else if (name == "--shots") {
            line.shotsPrefix = value;
        } else if (name == "--review") {
            line.reviewName = value;
        } else if (name == "--no-fix") {
            line.noFix = true;
        } else if (name == "--output-dir") {
            if (value) line.outputDir = location(*value, workingFolder);
        } else if (name == "--restore-original") {
            line.restoreOriginal = true;
        }
    }
    return line;
}

void applyOptions(const CommandLine& commandLine) {
    if (commandLine.noAI) AIGuesser::forceUnavailable = true;
    // Stored settings: they stay for later runs.
    if (commandLine.noFix) Settings::set("fixForAppleTV", false);
    // The folder itself goes to the model, while the setting that would write next to the source
    // is switched off to make room for it.
    if (commandLine.outputDir) {
        AppModel::setOutputOverride(commandLine.outputDir);
        Settings::set("outputSameFolder", false);
    }
}

// The order of the checks is the precedence: "--scan a --tag b" runs the tag mode, and
// "--restore-last-batch" beats everything else.
Mode choose(const std::vector<std::string>& arguments, const CommandLine& commandLine) {
    if (hasFlag(arguments, "--restore-last-batch")) return Mode::restoreLastBatch;
    for (const Mode mode : {Mode::playable, Mode::audioTest, Mode::mkvInfo}) {
        // Chosen only when a value is there. `runIfRequested` relies on this and dereferences the
        // same lookup without a check, so the two have to stay in step.
        if (value(optionOf(mode), arguments)) return mode;
    }
    if (hasFlag(arguments, "--test-key")) return Mode::testKey;
    if (commandLine.virtualMap) return Mode::virtualRun;
    for (const Mode mode : {Mode::snapshotAboutWindow, Mode::snapshotAbout}) {
        if (value(optionOf(mode), arguments)) return mode;
    }
    if (!commandLine.tagFiles.empty()) return Mode::tagRun;
    if (!commandLine.scanRoots.empty()) return Mode::scan;
    return Mode::none;
}

// The modes looked up through `value` take their spelling from here, both when chosen and when
// their value is read. For the others the name is also written out in `parse` or `choose` and has
// to be changed there too.
std::string_view optionOf(Mode mode) {
    switch (mode) {
        case Mode::none:
            return "";
        case Mode::restoreLastBatch:
            return "--restore-last-batch";
        case Mode::playable:
            return "--playable";
        case Mode::audioTest:
            return "--audio-test";
        case Mode::mkvInfo:
            return "--mkv-info";
        case Mode::testKey:
            return "--test-key";
        case Mode::virtualRun:
            return "--virtual";
        case Mode::snapshotAboutWindow:
            return "--snapshot-about-window";
        case Mode::snapshotAbout:
            return "--snapshot-about";
        case Mode::tagRun:
            return "--tag";
        case Mode::scan:
            return "--scan";
    }
    return "";
}

// Gives the option's name when the application stays open after the mode's work, for instance
// "--tag" for a plain tag run, and none when the run ends by itself or no such mode was chosen.
std::optional<std::string_view> staysUpAfterItsWork(const std::vector<std::string>& arguments,
                                                    const CommandLine& commandLine) {
    const Mode mode = choose(arguments, commandLine);
    // Only the tag run and the scan can stay up, and "--quit" ends both.
    if ((mode != Mode::tagRun && mode != Mode::scan) || hasFlag(arguments, "--quit")) return std::nullopt;
    if (mode == Mode::tagRun) {
        // The tag run's endings before its queue run, in the order it reaches them.
        const bool endsBefore = (hasFlag(arguments, "--plan-test") && hasFlag(arguments, "--plan-only")) ||
                                hasFlag(arguments, "--match-only") || value("--website-shots", arguments) ||
                                value("--picker-demo", arguments) || value("--empty-shots", arguments) ||
                                (commandLine.shotsPrefix && hasFlag(arguments, "--shots-only"));
        if (endsBefore) return std::nullopt;
    }
    return optionOf(mode);
}

// One line for each path that fails, in the order given; an empty result means that nothing
// failed. `errno` is copied right after the failing call, before another call can change it.
std::vector<std::string> unreadablePaths(const std::vector<fs::path>& paths) {
    std::vector<std::string> lines;
    for (const fs::path& path : paths) {
        struct stat st {};
        int error = 0;
        // `stat` follows symbolic links, so a link is judged by its target and a dangling one is
        // reported as missing.
        if (::stat(path.c_str(), &st) != 0) {
            error = errno;
        } else if (S_ISDIR(st.st_mode)) {
            // A folder can exist and still refuse to be listed; opening it shows that, and it is
            // closed again at once.
            if (DIR* folder = ::opendir(path.c_str()))
                ::closedir(folder);
            else
                error = errno;
        } else if (S_ISREG(st.st_mode)) {
            // A pipe, socket or device is not opened at all: adding leaves it out with a notice of its
            // own.
            std::error_code failure;
            // Only errors of the generic category are kept, because the message below is looked up
            // by number in that category, and a number from another one would give the wrong text.
            if (!openRegular(path, O_RDONLY, failure).valid() && failure.category() == std::generic_category())
                error = failure.value();
        }
        if (error != 0)
            lines.push_back("can't read " + oneLine(path.string()) + ": " + std::generic_category().message(error));
    }
    return lines;
}

void nameUnreadable(Automation& automation, const std::vector<fs::path>& paths) {
    const std::vector<std::string> lines = unreadablePaths(paths);
    for (const std::string& line : lines) automation.print(line);
    // The failure only marks the exit status; the run goes on with the paths that can be read.
    if (!lines.empty()) automation.fail();
}

// Returns true once a mode has been started, without waiting for it, and false when the arguments
// ask for none.
bool runIfRequested(Automation& automation, const std::vector<std::string>& arguments, const fs::path& workingFolder) {
    if (hasFlag(arguments, "--trace")) automation.printError("headless: entered");
    const CommandLine commandLine = parse(arguments, workingFolder);
    // Comes before the choice and so also takes effect when no mode is chosen: "--no-fix" alone
    // still changes the stored setting.
    applyOptions(commandLine);
    const Mode mode = choose(arguments, commandLine);
    switch (mode) {
        case Mode::none:
            return false;
        case Mode::restoreLastBatch:
            automation.start(restoreLastBatch);
            return true;
        case Mode::playable:
        case Mode::audioTest:
        case Mode::mkvInfo: {
            const MediaCheck check = mode == Mode::playable ? playable : mode == Mode::audioTest ? audioTest : mkvInfo;
            // `choose` returned this mode because the value exists, so the dereference holds.
            const fs::path file = location(*value(optionOf(mode), arguments), workingFolder);
            automation.start([check, file](Automation& a) { mediaCheck(a, check, file); });
            return true;
        }
        case Mode::testKey:
            automation.start(testKey);
            return true;
        case Mode::virtualRun:
            // Captured by value, here and in the other modes, because `commandLine` and
            // `arguments` may be gone while the detached thread still runs. The map is present,
            // since `choose` tests it for this mode.
            automation.start([map = *commandLine.virtualMap, report = commandLine.reportPath](Automation& a) {
                runVirtual(a, map, report);
                a.quit();
            });
            return true;
        case Mode::scan: {
            // The scan decides by its `quit` field how it ends, unlike the virtual run above,
            // which is followed by a quit in any case.
            const ScanRequest request{.roots = commandLine.scanRoots,
                                      .reportPath = commandLine.reportPath,
                                      .snapshotsFolder = commandLine.snapshotsFolder,
                                      .trace = hasFlag(arguments, "--trace"),
                                      .ignoreTags = hasFlag(arguments, "--ignore-tags"),
                                      .quit = hasFlag(arguments, "--quit")};
            automation.start([request](Automation& a) {
                a.pause(1s);
                scan(a, request);
            });
            return true;
        }
        case Mode::tagRun: {
            // The whole argument list goes along, so the flags that `parse` leaves out, such as
            // "--match-only", are still there for the tag run.
            const TagRequest request{.files = commandLine.tagFiles,
                                     .shots = commandLine.shotsPrefix,
                                     .reviewName = commandLine.reviewName,
                                     .restore = commandLine.restoreOriginal,
                                     .quit = hasFlag(arguments, "--quit"),
                                     .arguments = arguments};
            automation.start([request](Automation& a) { runTagTest(a, request); });
            return true;
        }
        case Mode::snapshotAboutWindow:
            // The file path is used as given and not joined to `workingFolder`, unlike the media
            // checks' file.
            automation.start([path = *value(optionOf(mode), arguments),
                              keepOpen = hasFlag(arguments, "--keep-open")](Automation& a) {
                a.pause(1500ms);
                snapshotAboutWindow(a, path, keepOpen);
            });
            return true;
        case Mode::snapshotAbout:
            automation.start([path = *value(optionOf(mode), arguments)](Automation& a) { snapshotAbout(a, path); });
            return true;
    }
    return false;
}

std::string oneLine(std::string text) { return Text::oneLineEscaped(text); }

// Both sides are case-folded in full Unicode, not just ASCII, so "STRASSE" contains "straße", as
// "ß" folds to "ss". An empty `part` is never found, because ICU's `indexOf` answers -1 for it.
bool containsFolded(std::string_view text, std::string_view part) {
    const auto folded = [](std::string_view piece) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())))
            .foldCase();
    };
    return folded(text).indexOf(folded(part)) >= 0;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added state. The empty string at the end is for a value outside the listed ones.
std::string_view stateName(WriteQueue::Job::State state) {
    using State = WriteQueue::Job::State;
    switch (state) {
        case State::waiting:
            return "waiting";
        case State::running:
            return "running";
        case State::done:
            return "done";
        case State::failed:
            return "failed";
        case State::skipped:
            return "skipped";
        case State::cancelled:
            return "cancelled";
        case State::stopped:
            return "stopped";
    }
    return "";
}

}  // namespace corvel::Headless
