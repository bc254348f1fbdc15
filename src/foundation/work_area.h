// Private scratch folders of running jobs in the work root: claiming and releasing them, and the
// once-per-launch clean-up of folders earlier runs left behind. A folder that a running job (of
// this or another process) still uses, or that an interrupted write still needs, is never removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/fd.h"

namespace corvel::WorkArea {

struct Entry {
    std::string name;
    int64_t bytes = 0;  // allocated bytes of its regular files
    std::string reason;
};

struct Report {
    std::vector<Entry> removable;
    std::vector<Entry> kept;
    int64_t freed() const;
};

struct Usage {
    int64_t bytes = 0;
    int folders = 0;
};

// Whether this process holds a claim on `folder`.
bool isActive(const std::filesystem::path& folder);

// Claims a folder the job just created: notes it as this process's and holds an exclusive advisory lock on
// its ".lock" file until release. Answers the lock file's descriptor; throws MFError, and claims
// nothing, when the lock file cannot be made or locked.
Fd claim(const std::filesystem::path& folder);
// The job's last step however it ends: removes the folder unless `keep`, then gives up the lock.
void release(const std::filesystem::path& folder, Fd held, bool keep);
// Moves a job's folder, whose files the user was told of, to "kept-" and its name beside it, where
// no clean-up looks; none when that name is taken or the move fails.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& folder);

using TimePoint = std::chrono::system_clock::time_point;

// Leaves word in a job's work folder of the temporary file its delivery is about to write into
// `outputDir`, so that the clean-up after a killed job removes that file too. Throws the file
// system's errors.
void noteDelivery(const std::filesystem::path& folder, const std::filesystem::path& outputDir,
                  const std::string& temporaryName);
// The note's file name in the work folder.
inline constexpr const char* deliveryNoteName = "delivery.json";

// Removes abandoned work folders and logs each removal in "cleanup.log". A dry run removes and logs
// nothing but reports the same. `now` is the present moment the ages are measured from.
Report cleanUp(bool dryRun, TimePoint now = std::chrono::system_clock::now());
Usage usage();

// The folders of the work root that count as work folders, in listing order.
std::vector<std::filesystem::path> folders();
int64_t size(const std::filesystem::path& folder);
TimePoint newestChange(const std::filesystem::path& folder);
// Appends one time-stamped line to "cleanup.log" in the data folder.
void log(const std::string& line);
// The standardised folder of the write journal's "temp" file, when there is a readable journal.
std::optional<std::string> journalFolder();
// Whether another process holds the ".lock" of `folder` (or it exists but cannot be opened).
bool lockedElsewhere(const std::filesystem::path& folder);

}  // namespace corvel::WorkArea
