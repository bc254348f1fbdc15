// The command-line automation: how its options are read, what the dispatcher collects from the
// command line, which mode it chooses and how that mode is started. The modes themselves (the media
// checks, the restore and key modes, and the others as they come) belong to the same namespace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/write_queue.h"

namespace corvel {
class AppModel;
class Automation;
}  // namespace corvel

namespace corvel::Headless {

// The value of `option` in `arguments` (the whole command line, program path first): at the first
// argument named `option` exactly (the part before a first "="), its "=" value, possibly empty;
// without "=", the next argument whatever it is, even another option; nothing when it is the last
// argument or when no argument has that name.
std::optional<std::string> value(std::string_view option, const std::vector<std::string>& arguments);

// Whether `flag` stands in `arguments` as an element of its own, exactly: "--quit=1" or "--Quit" is
// not "--quit".
bool hasFlag(const std::vector<std::string>& arguments, std::string_view flag);

// What the dispatcher's own parser collects. Unlike `value`, it takes a next argument as an
// option's value only when that argument does not begin with "-".
struct CommandLine {
    std::vector<std::filesystem::path> scanRoots;  // every "--scan" with a value, in order
    std::vector<std::filesystem::path> tagFiles;   // every "--tag" with a value, in order
    // The last occurrence decides, also one without a value.
    std::optional<std::string> reportPath;
    std::optional<std::string> snapshotsFolder;
    std::optional<std::string> virtualMap;
    std::optional<std::string> shotsPrefix;
    std::optional<std::string> reviewName;
    bool restoreOriginal = false;
    // The options that only change settings, applied by `applyOptions`.
    bool noAI = false;
    bool noFix = false;
    std::optional<std::filesystem::path> outputDir;

    bool operator==(const CommandLine&) const = default;
};

// Relative paths are taken against `workingFolder`.
CommandLine parse(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder);

// "--no-ai" switches the local model off for the run; "--no-fix" stores false under "fixForAppleTV";
// "--output-dir" sends new files to its folder for the run and stores false under "outputSameFolder".
void applyOptions(const CommandLine& commandLine);

// The modes in the order they are chosen; the first whose condition holds runs.
enum class Mode {
    none,
    restoreLastBatch,
    playable,
    audioTest,
    mkvInfo,
    testKey,
    virtualRun,
    snapshotAboutWindow,
    snapshotAbout,
    tagRun,
    scan,
};
Mode choose(const std::vector<std::string>& arguments, const CommandLine& commandLine);
// The option that names a mode ("--scan" for Mode::scan); empty for none.
std::string_view optionOf(Mode mode);

// The option of the chosen mode when that mode, as the command line shapes it, does its work and
// then stays up for a person: "--tag" or "--scan" without "--quit", the tag run ending in its queue
// run; none when the mode ends by itself or there is none.
std::optional<std::string_view> staysUpAfterItsWork(const std::vector<std::string>& arguments,
                                                    const CommandLine& commandLine);

// One line for each of `paths` that does not exist or can't be read, naming it and saying why, in
// order: "can't read PATH: REASON".
std::vector<std::string> unreadablePaths(const std::vector<std::filesystem::path>& paths);
// Prints those lines; a path that can't be read is a part of the run not done, so the run then
// ends failed.
void nameUnreadable(Automation& automation, const std::vector<std::filesystem::path>& paths);

// The whole dispatch, on the main thread: the "--trace" line, the parser and its settings actions,
// then the chosen mode started on `automation`'s thread. Answers whether a mode was started; the
// main thread never waits for it.
bool runIfRequested(Automation& automation, const std::vector<std::string>& arguments,
                    const std::filesystem::path& workingFolder);

// A name, title, label or message as it may stand inside one output line or report cell: tabs and
// line breaks become spaces, so that one record stays one line, and control characters are shown
// escaped ("\x1b"), as Text::oneLineEscaped does.
std::string oneLine(std::string text);

// Whether `text` holds `part`, case folded as Unicode folds it (so "SETTINGS" holds "settings").
bool containsFolded(std::string_view text, std::string_view part);

// A job's state as the result lines write it: "waiting", "running", "done", …
std::string_view stateName(WriteQueue::Job::State state);

}  // namespace corvel::Headless
