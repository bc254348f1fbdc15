// Putting back the original details of a file, or of the files a History batch wrote.
#include <algorithm>

#include "app/app_model.h"
#include "foundation/uuid.h"
#include "tagging/restore_points.h"

namespace corvel {

namespace {

// A restore job with everything but what it tells of the file.
WriteQueue::Job restoreJobFor(const std::filesystem::path& file, uint64_t size) {
    WriteQueue::Job job;
    job.id = Uuid::make();
    job.request = WriteRequest{.file = file, .mode = WriteRequest::RestoreOriginal{}};
    job.label = "Restore original details · " + file.filename().string();
    job.size = std::max<uint64_t>(size, 1);
    job.how = "In place";
    return job;
}

// Unlike added files, restores start the queue themselves, unless other jobs wait for the user's
// start.
void queueRestores(AppModel& model, std::vector<WriteQueue::Job> jobs) {
    model.setTab(AppModel::Tab::queue);
    const bool nothingWaited = model.queue().waitingCount() == 0;
    model.queue().add(std::move(jobs));
    if (nothingWaited) model.queue().start();
}

}  // namespace

std::optional<WriteQueue::Job> AppModel::restoreJob(const HistoryEntry& entry, std::set<std::string>& seen) {
    if (entry.result != "done" || entry.isRestore.value_or(false)) return std::nullopt;
    // The first qualifying entry of a path decides for it, also when it gives no job.
    if (!seen.insert(entry.path).second) return std::nullopt;
    const Path file(entry.path);
    std::error_code ec;
    if (!std::filesystem::exists(RestorePoints::folder(file) / "ilst.bin", ec) || !std::filesystem::exists(file, ec))
        return std::nullopt;
    WriteQueue::Job job = restoreJobFor(file, entry.size);
    job.title = entry.title;
    job.show = entry.show;
    job.season = entry.season;
    job.episode = entry.episode;
    job.isMovie = entry.isMovie;
    return job;
}

WriteQueue::Job AppModel::restoreOriginalJob(const Path& file) const {
    checkMainThread();
    const FileKey key(file);
    uint64_t size = 1;
    for (const LibraryItem& item : items()) {
        const auto listed = std::find_if(item.files.begin(), item.files.end(),
                                         [&](const ResolvedFile& f) { return FileKey(f.file.url) == key; });
        if (listed != item.files.end()) {
            size = static_cast<uint64_t>(std::max<int64_t>(listed->file.size, 1));
            break;
        }
    }
    WriteQueue::Job job = restoreJobFor(file, size);
    const auto draft = drafts().find(key);
    if (draft == drafts().end()) {
        // Nothing is loaded for a restore: without a draft, the file's name stands in.
        job.title = file.stem().string();
        job.isMovie = true;
        return job;
    }
    describeJob(job, draft->second.details);
    return job;
}

void AppModel::restoreOriginal(const Path& file) {
    checkMainThread();
    if (queue_.active()) return;
    WriteQueue::Job job = restoreOriginalJob(file);
    queueRestores(*this, {std::move(job)});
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
    queueRestores(*this, std::move(jobs));
}

}  // namespace corvel
