// Putting back the original details of the files a History batch wrote.
#include <algorithm>

#include "app/app_model.h"
#include "foundation/uuid.h"
#include "tagging/restore_points.h"

namespace corvel {

std::optional<WriteQueue::Job> AppModel::restoreJob(const HistoryEntry& entry, std::set<std::string>& seen) {
    if (entry.result != "done" || entry.isRestore.value_or(false)) return std::nullopt;
    // The first qualifying entry of a path decides for it, also when it gives no job.
    if (!seen.insert(entry.path).second) return std::nullopt;
    const Path file(entry.path);
    std::error_code ec;
    if (!std::filesystem::exists(RestorePoints::folder(file) / "ilst.bin", ec) || !std::filesystem::exists(file, ec))
        return std::nullopt;
    WriteQueue::Job job;
    job.id = Uuid::make();
    job.request = WriteRequest{.file = file, .mode = WriteRequest::RestoreOriginal{}};
    job.label = "Restore original details · " + file.filename().string();
    job.title = entry.title;
    job.show = entry.show;
    job.season = entry.season;
    job.episode = entry.episode;
    job.isMovie = entry.isMovie;
    job.size = std::max<uint64_t>(entry.size, 1);
    job.how = "In place";
    return job;
}

void AppModel::restoreBatch(const std::vector<HistoryEntry>& entries) {
    checkMainThread();
    if (queue_.active()) return;
    std::set<std::string> seen;
    std::vector<WriteQueue::Job> jobs;
    for (const HistoryEntry& entry : entries) {
        if (auto job = restoreJob(entry, seen)) jobs.push_back(std::move(*job));
    }
    if (jobs.empty()) {
        setNotice("Nothing to restore: no saved originals for those files.");
        return;
    }
    setTab(Tab::queue);
    const bool nothingWaited = queue_.waitingCount() == 0;
    queue_.add(std::move(jobs));
    if (nothingWaited) queue_.start();
}

}  // namespace corvel
