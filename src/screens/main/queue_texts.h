// The words and figures of the Queue screen and its job rows, worked out from the queue's values
// without a widget: the run's count, speed, time left and progress, the finished panel's headline
// and tally, where new files go, and a job's plan, sound-layout and technical lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/write_queue.h"

namespace corvel::QueueTexts {

// Whole seconds of a finite figure, held within the range of a signed 64-bit integer; a figure
// beyond it gives the nearest end, one that is not a number gives 0.
int64_t wholeNumber(double value);

// "12 s" below a minute, else "3 min 12 s"; there is no hours unit.
std::string duration(double seconds);
// "3 of 10 files": the jobs that have ended, of all the listed jobs.
std::string count(const std::vector<WriteQueue::Job>& jobs);
// "12.3 MB/s"; none unless the speed is above 0 and finite.
std::optional<std::string> speed(double bytesPerSecond);
// Whether the run's figures say something yet: a few percent of the bytes done. Before that a
// conversion that has written little of its first file gives a speed of a few KB/s and hours left.
bool isSteady(double totalBytes, double doneBytes);
// "about 3 min 12 s left"; none unless the run is active, steady and the speed above 0, and none
// when the seconds left are not finite or under one (nothing to tell yet, or done bytes past the
// total).
std::optional<std::string> timeLeft(double totalBytes, double doneBytes, double bytesPerSecond, bool active);
// The run's progress from 0 to 1, never more than 1.
double progress(double doneBytes, double totalBytes);

// Of each job, whether its row names its file: another job of another file has the same label, as
// two files matched to one film have.
std::vector<bool> namesFiles(const std::vector<WriteQueue::Job>& jobs);
// The label a row shows: the job's, followed by the file's name when the row names its file
// ("Example Film · Example Film (copy).mp4").
std::string shownLabel(const WriteQueue::Job& job, bool namesFile);

// "All done", or "Finished, 2 failed"; cancelled jobs count as failed.
std::string headline(size_t failed);
// "3 done · 1 failed (the originals are untouched) · 2 skipped", the last two only when not 0.
std::string tally(int done, size_t failed, int skipped);

// "New files go to " and the folder's name as Settings gives it ("Home" for the home folder), or
// "the folder of the original".
std::string outputLine(bool sameFolder, const std::filesystem::path& outputFolder);

// How and what a job writes, the empty ones left out: "Changed in place · details and cover art".
std::string planLine(const std::string& how, const std::string& summary);
// "Sound layout 2.35 s → 0.50 s", "Sound layout 0.50 s" with only the result, none without it.
std::optional<std::string> soundLayoutLine(std::optional<double> before, std::optional<double> after);
// What "Technical details" holds: the sound-layout line, each change, the raw message (when there
// is one).
std::vector<std::string> technicalLines(const WriteOutcome& outcome);

}  // namespace corvel::QueueTexts
