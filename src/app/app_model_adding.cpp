// Adding files to Review: finding the video files, saying which are listed already, and the scan
// that matches the others in the background and merges them into Review.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/app_model.h"
#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "identify/scanner.h"
#include "sources/tmdb_client.h"

namespace corvel {

std::vector<LibraryItem> matchWithTMDB(const Matcher::Options& options, const std::vector<std::filesystem::path>& roots,
                                       const std::set<std::filesystem::path>& exclude) {
    // Made here on the scan's worker rather than on the main thread: reading the token may ask the
    // keyring, and the first client of an installation empties the catalogue cache.
    std::shared_ptr<TMDBLookups> tmdb = TMDBClient::make(KeyStore::builtIn(), false);
    return Matcher(std::move(tmdb), options).run(roots, exclude);
}

void AppModel::add(const std::vector<Path>& locations) {
    checkMainThread();
    FileSet listed;
    for (const LibraryItem& item : items())
        for (const ResolvedFile& file : item.files) listed.insert(FileKey(file.file.url));

    const Scanner::Found look = Scanner::find(locations);
    for (const Path& odd : look.notRegular)
        addNotice(odd.filename().string() + " isn't a regular file, so Corvel left it out.");
    const std::vector<Path>& found = look.files;
    if (found.empty()) {
        if (look.notRegular.empty()) say("No movies or episodes found there.");
        return;
    }
    // A file whose job waits in the queue, or runs, is not offered again: adding it once more would
    // only be refused.
    FileSet queued;
    for (const WriteQueue::Job& job : queue_.jobs())
        if (!job.isRestore() &&
            (job.state == WriteQueue::Job::State::waiting || job.state == WriteQueue::Job::State::running))
            queued.insert(FileKey(job.request.file));
    std::vector<Path> fresh;
    std::vector<Path> already;
    std::vector<Path> waiting;
    for (const Path& file : found) {
        const FileKey key(file);
        (listed.contains(key) ? already : queued.contains(key) ? waiting : fresh).push_back(file);
    }

    const auto told = [&](const std::vector<Path>& files, std::string_view where) -> std::string {
        const size_t count = files.size();
        if (count == 0) return {};
        if (found.size() > count)
            return fmt::format("{} of those {} already {}", count, count == 1 ? "was" : "were", where);
        if (count == 1) return fmt::format("{} is already {}", files.front().stem().string(), where);
        return fmt::format("These {} files are already {}", count, where);
    };
    const std::string inReview = told(already, "in Review");
    const std::string inQueue = told(waiting, "waiting in the queue");
    if (!inReview.empty() || !inQueue.empty())
        say(inReview.empty() ? inQueue : inQueue.empty() ? inReview : inReview + "\n" + inQueue);

    if (!fresh.empty()) scan(fresh);
}

void AppModel::say(std::string text, std::optional<ToastList> list) {
    checkMainThread();
    setToast(text, list);
    // Never cancelled: a later message is cleared by its own timer, and this one only clears its own.
    runtime_.mainThread.postAfter(std::chrono::milliseconds(3500), lifetime_.token(), [this, text = std::move(text)] {
        if (toast() == text) setToast(std::nullopt);
    });
}

void AppModel::scan(const std::vector<Path>& files) {
    if (task_) task_->cancel();
    setPhase(Phase::working(0, 0, "Looking through your files"));

    Matcher::Options options;
    const std::vector<std::string> arguments = ProcessEnv::arguments();
    options.ignoreTags = std::find(arguments.begin(), arguments.end(), "--ignore-tags") != arguments.end();
    // Reports come from the matcher's threads, possibly after this scan was replaced; they only
    // move a phase that is still working.
    options.progress = [this, &mainThread = runtime_.mainThread, alive = lifetime_.token()](
                           int done, int total, const std::string& message) {
        mainThread.post(alive, [this, done, total, message] {
            if (phase().isWorking()) setPhase(Phase::working(done, total, message));
        });
    };

    std::set<Path> exclude;
    for (const LibraryItem& item : items())
        for (const ResolvedFile& file : item.files) exclude.insert(file.file.url);

    const TaskHandle current;
    // A later scan drops this one's answer, so this one stops asking the catalogues for it.
    options.isCancelled = [token = current.token()] { return token.isCancelled(); };
    task_ = current;
    notify(Field::task);
    runtime_.workers.run([match = match_, options = std::move(options), roots = files,
                          exclude = std::move(exclude)] { return match(options, roots, exclude); },
                         [this, alive = lifetime_.token(), current](std::vector<LibraryItem> found) {
                             if (!alive.expired()) finishScan(current, std::move(found));
                             current.ended();
                         });
}

void AppModel::finishScan(const TaskHandle& current, std::vector<LibraryItem> found) {
    // A newer scan replaced this one: what it found is dropped, and can be added again.
    if (current.isCancelled()) return;
    // Review as it is now, not as it was when the scan started: files removed or queued meanwhile
    // stay out. A scanned file listed meanwhile (back from the queue) keeps the entry it has.
    std::vector<ResolvedFile> files = allFiles();
    FileSet listed;
    for (const ResolvedFile& file : files) listed.insert(FileKey(file.file.url));
    for (LibraryItem& item : found)
        for (ResolvedFile& file : item.files)
            if (listed.insert(FileKey(file.file.url)).second) files.push_back(std::move(file));
    setItems(Matcher::group(files));
    setPhase(Phase::finished());
    analyseAll();
    planReview();
}

}  // namespace corvel
