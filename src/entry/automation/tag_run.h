// The scripted tag run: files added to Review as a drop would add them, the wait for matching, the
// confirmations and left-out tracks a person would set, the plan test of Matroska files, the artwork
// report, one line per file saying what it was matched to, and then the queue run with one line per
// result, or the restore of the files' original details. Every line is one record for the script
// that reads the output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/clock.h"
#include "app/history_entry.h"
#include "app/write_queue.h"
#include "entry/automation/automation.h"
#include "identify/library_item.h"
#include "tagging/file_draft.h"

namespace corvel {
class AppModel;
struct HistoryDay;
}  // namespace corvel

namespace corvel::Headless {

struct TagRequest {
    std::vector<std::filesystem::path> files;  // every "--tag" value, in order, used unchanged
    std::optional<std::string> shots;
    std::optional<std::string> reviewName;
    bool restore = false;
    bool quit = false;
    // The whole command line, program path first: the run reads its own options from it.
    std::vector<std::string> arguments;
};

// The whole course on the automation's thread, opened by a line for each file that can't be read
// (such a file is then left out of Review as any drop leaves it out). It ends the process where
// the options say so and otherwise returns with the application still running.
void runTagTest(Automation& automation, const TagRequest& request);

// ---- The stages, in the order the course runs them; each reads its own options from `arguments`.

// "--confirm-all", every "--drop=" and every "--confirm=", in that order.
void confirmAndDrop(Automation& automation, const std::vector<std::string>& arguments);
// The plan test of every Matroska file of Review.
void planTest(Automation& automation);
// Loads every item's details, prints one artwork line per file and checks the shared season artwork.
void artReport(Automation& automation);
// One "matched:" line per file of Review.
void matchLines(Automation& automation);
// Queues every Review item (with the round trip when asked), or the restores of `files`, starts the
// queue, waits for it, prints the notice and one result line per job. With a shots prefix it takes
// its pictures, the first of them only when `afterTour`.
void queueRun(Automation& automation, const TagRequest& request, bool afterTour = false);
// Hands the whole of Review to the queue, without starting it, and waits until that is over.
void addReviewToQueue(Automation& automation);
// Starts the model's operation and waits until it calls its completion, saying on a line of its own
// each time details loads begin to wait for TMDB's pause, and until when.
void untilLoaded(Automation& automation, const std::function<void(AppModel&, Completion<>)>& operation);

// ---- The pictures of the run; every name is the prefix with a suffix, each a light-and-dark pair.

// Set A: Review with every item's details, the picked posters and the selected item in the
// inspector ("-review"), then the queue dressed up as a run ("-queue"); ends the process.
void websiteShots(Automation& automation, const std::string& prefix, const std::vector<std::string>& arguments);
// Set B: the match picker on the demonstration file once per catalogue and by hand, each playing
// its demonstration, then the file tagged by hand; a line before and after; ends the process.
void pickerDemo(Automation& automation, const std::string& prefix, const ResolvedFile& demo);
// Set C: the Queue and History shown empty; ends the process.
void emptyShots(Automation& automation, const std::string& prefix);
// The tour: Review, the first ambiguous file's picker, the inspector of the chosen items page by
// page, and with "--shots-only" the Settings window. Answers whether the shots-only ending follows.
bool tour(Automation& automation, const TagRequest& request);
// After the tour with "--shots-only": the queue filled but not started, History with rows opened;
// ends the process.
void shotsOnlyEnding(Automation& automation, const std::string& shots);
// The queue run's pictures: before adding after the tour, after adding, and after the run.
void queueRunOpening(Automation& automation, const std::string& shots);
void queueRunAfterAdd(Automation& automation, const std::string& shots);
void queueRunEnd(Automation& automation, const std::string& shots);

// A line of a "--poster-picks" file: a file-name part and the poster path it gets.
struct PosterPick {
    std::string namePart;
    std::string posterPath;
    bool operator==(const PosterPick&) const = default;
};
// Lines end at bare line feeds only; a line of exactly two "|" pieces (empty pieces dropped) is a pick.
std::vector<PosterPick> posterPicks(std::string_view text);
// Every item that has a file whose name holds the pick's part takes its poster: on the item, on
// each of its files' matches and, first among the tall options and chosen, on each file's draft.
void applyPosterPick(AppModel& model, const PosterPick& pick);
// The queue marked active without running, every job 420,000,000 bytes, the first four done, the
// fifth and sixth running at their steps, the rest waiting.
void stageProgress(WriteQueue& queue);
// The History rows shown open after the shots-only ending: the first row of the newest day, and
// its second row when it failed.
std::set<std::string> rowsOpenedAfterShots(const std::vector<HistoryDay>& days);
// After a queue run: the first row of each of the first two days.
std::set<std::string> rowsOpenedAfterRun(const std::vector<HistoryDay>& days);
// "E16 before: TITLE | REASONS" of the demonstration file as it was found.
std::string e16BeforeLine(const ResolvedFile& file);
// "E16 after manual: …" of the file tagged by hand (none when it left Review), whether it is
// confirmed, and its draft.
std::string e16AfterLine(const ResolvedFile* file, bool confirmed, const FileDraft* draft);
// The details the demonstration file is tagged with by hand.
ManualDetails handTagDetails();
// The made-up failed film of "--sample-failure", an hour before `now`.
HistoryEntry sampleFailure(const std::vector<std::filesystem::path>& files, Clock::TimePoint now);

// ---- The values and lines of the stages.

// A "--drop=" value: the file-name part and the track IDs to leave out.
struct Drop {
    std::string namePart;
    std::set<int64_t> ids;
    bool operator==(const Drop&) const = default;
};
// None unless the value holds a non-empty name part and a non-empty ID list around its first ":".
std::optional<Drop> dropFrom(std::string_view value);
// A whole piece of decimal digits with an optional sign; none when anything else is in it or it
// does not fit.
std::optional<int64_t> trackID(std::string_view piece);
// A "--window" value: exactly two numbers between the "x"s, each from 1 to 16384.
std::optional<Automation::WindowSize> windowSize(std::string_view value);

std::string matchLine(const ResolvedFile& file);
// The artwork line of a file; `draft` is none for a file without one.
std::string artLine(const std::filesystem::path& file, const FileDraft* draft);
// "none", "PATH [still]", "PATH [titled xx]" or "PATH [textless]".
std::string describeArtwork(const std::optional<ArtworkOption>& option);
std::string resultLine(const WriteQueue::Job& job);
// "AFTER ADD: review N file(s), queue waiting M" with `opening` standing for "AFTER ADD".
std::string afterLine(std::string_view opening, int reviewFiles, int queueWaiting);

}  // namespace corvel::Headless
