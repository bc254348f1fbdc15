/*
 * Keeps the per-file state of Review in maps and sets keyed by FileKey and tells observers which
 * field changed. Mutators first check the thread, then change the container, then notify, so an
 * observer reads the new value. Removing an entry notifies only when there was one. Three parts go
 * beyond storing: artwork picks spread over a season through the drafts and the season's picks, a
 * change of track choices reaches the tracksChanged_ callback ahead of observers, and plan builds
 * collect callers in planWaiters_ until endPlan answers them. forget ties the parts together when
 * a file leaves.
 */
#include "app/file_work.h"

#include <cassert>

namespace corvel {

namespace {

// Erases one entry and tells whether there was one.
template <class Container, class Key>
bool eraseEntry(Container& container, const Key& key) {
    return container.erase(key) > 0;
}

// Yields a pointer to member, so callers read or write the right choice with `draft.*slot` and
// need no branch per shape. Any shape other than tall lands in chosenWide.
std::optional<ArtworkOption> FileDraft::*slotOf(ArtworkOption::Shape shape) {
    return shape == ArtworkOption::Shape::tall ? &FileDraft::chosenTall : &FileDraft::chosenWide;
}

// The season key comes first and the separator after it, because setShareSeason finds a season's
// picks by that prefix.
std::string seasonPickKey(const std::string& seasonKey, ArtworkOption::Shape shape) {
    return seasonKey + "|" + std::string(rawValue(shape));
}

}  // namespace

FileWork::FileWork(Executor& mainThread, TracksChanged tracksChanged)
    : mainThread_(mainThread), tracksChanged_(std::move(tracksChanged)) {}

// An assert, so builds with NDEBUG check nothing and the caller alone must keep to the main
// thread.
void FileWork::checkMainThread() const { assert(mainThread_.isMainThread()); }

// ---- Drafts and season artwork

void FileWork::setDrafts(PerFile<FileDraft> drafts) {
    checkMainThread();
    drafts_ = std::move(drafts);
    notify(Field::drafts);
}

void FileWork::setDraft(const Path& file, FileDraft draft) {
    checkMainThread();
    drafts_.insert_or_assign(FileKey(file), std::move(draft));
    notify(Field::drafts);
}

void FileWork::changeDraft(const Path& file, const std::function<void(FileDraft&)>& change) {
    checkMainThread();
    auto it = drafts_.find(FileKey(file));
    if (it == drafts_.end()) return;
    // Runs on the stored draft itself; observers are told afterwards, even if the callback left
    // the draft as it was.
    change(it->second);
    notify(Field::drafts);
}

void FileWork::removeDraft(const Path& file) {
    checkMainThread();
    if (eraseEntry(drafts_, FileKey(file))) notify(Field::drafts);
}

void FileWork::setLoadingDrafts(FileSet files) {
    checkMainThread();
    set(loadingDrafts_, std::move(files), Field::loadingDrafts);
}

void FileWork::insertLoadingDraft(const Path& file) {
    checkMainThread();
    if (loadingDrafts_.insert(FileKey(file)).second) notify(Field::loadingDrafts);
}

void FileWork::eraseLoadingDraft(const Path& file) {
    checkMainThread();
    if (eraseEntry(loadingDrafts_, FileKey(file))) notify(Field::loadingDrafts);
}

void FileWork::setDraftsWaitUntil(std::optional<std::chrono::system_clock::time_point> until) {
    checkMainThread();
    set(draftsWaitUntil_, until, Field::draftsWaitUntil);
}

void FileWork::setSeasonsApart(std::set<std::string> keys) {
    checkMainThread();
    set(seasonsApart_, std::move(keys), Field::seasonsApart);
}

void FileWork::setSeasonPick(std::map<std::string, ArtworkOption> picks) {
    checkMainThread();
    set(seasonPick_, std::move(picks), Field::seasonPick);
}

// Looks up one pick per shape and overwrites the draft's choice only where the season has one, so
// a missing pick leaves that shape alone. Nothing is notified, as the draft belongs to the caller.
void FileWork::adoptSeasonArt(FileDraft& draft) const {
    if (!draft.seasonKey || seasonsApart_.contains(*draft.seasonKey)) return;
    for (auto shape : {ArtworkOption::Shape::wide, ArtworkOption::Shape::tall})
        if (auto pick = seasonPick_.find(seasonPickKey(*draft.seasonKey, shape)); pick != seasonPick_.end())
            draft.*slotOf(shape) = pick->second;
}

void FileWork::pickArtwork(const ArtworkOption& option, const Path& file) {
    checkMainThread();
    const FileKey key(file);
    auto it = drafts_.find(key);
    if (it == drafts_.end()) return;
    const auto slot = slotOf(option.shape);
    it->second.*slot = option;
    // Copied out of the draft, since it is needed again after the notification, when an observer
    // may have changed drafts_ and `it` may no longer hold.
    const std::optional<std::string> seasonKey = it->second.seasonKey;
    // A still shows one episode, so it stays with its file and never becomes the season's pick.
    const bool shared = seasonKey && !seasonsApart_.contains(*seasonKey) && !option.isStill;
    if (shared) {
        for (auto& [other, draft] : drafts_)
            if (other != key && draft.seasonKey == seasonKey) draft.*slot = option;
    }
    notify(Field::drafts);
    if (!shared) return;
    // Remembered for drafts loaded later, which take it through adoptSeasonArt.
    seasonPick_.insert_or_assign(seasonPickKey(*seasonKey, option.shape), option);
    notify(Field::seasonPick);
}

void FileWork::setShareSeason(bool share, const std::string& key, const Path& file) {
    checkMainThread();
    if (!share) {
        if (seasonsApart_.insert(key).second) notify(Field::seasonsApart);
        // The separator keeps similar keys apart: for "a1" the prefix "a1|" matches "a1|..." but
        // not "a10|...".
        const std::string prefix = key + "|";
        if (std::erase_if(seasonPick_, [&](const auto& entry) { return entry.first.starts_with(prefix); }) > 0)
            notify(Field::seasonPick);
        return;
    }
    // Must come before the picks below: pickArtwork shares nothing while the season is still set
    // apart. It goes by the draft's own seasonKey, so `key` has to name that same season.
    if (seasonsApart_.erase(key) > 0) notify(Field::seasonsApart);
    auto it = drafts_.find(FileKey(file));
    if (it == drafts_.end()) return;
    // Copies: the first pick changes the drafts.
    const std::optional<ArtworkOption> wide = it->second.chosenWide;
    const std::optional<ArtworkOption> tall = it->second.chosenTall;
    if (wide) pickArtwork(*wide, file);
    if (tall) pickArtwork(*tall, file);
}

// ---- In-place tracks

void FileWork::setInPlaceTracks(PerFile<std::vector<InPlaceTrack>> tracks) {
    checkMainThread();
    // Equal lists return before the callback, so whatever depends on the choices isn't made stale
    // for nothing.
    if (inPlaceTracks_ == tracks) return;
    inPlaceTracks_ = std::move(tracks);
    tracksChanged_(nullptr);
    notify(Field::inPlaceTracks);
}

void FileWork::setInPlaceTracks(const Path& file, std::vector<InPlaceTrack> tracks) {
    checkMainThread();
    const FileKey key(file);
    inPlaceTracks_.insert_or_assign(key, std::move(tracks));
    // The pointer is to a local key and is good only during the call; a callback that needs the
    // key later must copy it.
    tracksChanged_(&key);
    notify(Field::inPlaceTracks);
}

void FileWork::setReadTracks(const Path& file, const std::optional<std::vector<InPlaceTrack>>& read) {
    checkMainThread();
    // Known before the list is stored, so that its observers see both at once.
    if (read)
        unreadableTracks_.erase(FileKey(file));
    else
        unreadableTracks_.insert(FileKey(file));
    setInPlaceTracks(file, read.value_or(std::vector<InPlaceTrack>{}));
}

bool FileWork::tracksUnreadable(const Path& file) const {
    const FileKey key(file);
    const auto stored = inPlaceTracks_.find(key);
    // All three conditions count: the mark can outlive the failed reading when other tracks are
    // stored directly, and then the non-empty list makes this false.
    return stored != inPlaceTracks_.end() && stored->second.empty() && unreadableTracks_.contains(key);
}

// ---- Plans

void FileWork::setPlans(PerFile<ConvertPlan> plans) {
    checkMainThread();
    plans_ = std::move(plans);
    notify(Field::plans);
}

void FileWork::setPlan(const Path& file, ConvertPlan plan) {
    checkMainThread();
    plans_.insert_or_assign(FileKey(file), std::move(plan));
    notify(Field::plans);
}

void FileWork::removePlan(const Path& file) {
    checkMainThread();
    if (eraseEntry(plans_, FileKey(file))) notify(Field::plans);
}

void FileWork::setLoadingPlans(FileSet files) {
    checkMainThread();
    set(loadingPlans_, std::move(files), Field::loadingPlans);
}

void FileWork::startPlan(const Path& file, PlanAnswer done) {
    startPlan(file);
    planWaiters_[FileKey(file)].push_back(std::move(done));
}

void FileWork::startPlan(const Path& file) {
    checkMainThread();
    loadingPlans_.insert(FileKey(file));
    notify(Field::loadingPlans);
}

bool FileWork::planAskedFor(const Path& file) const {
    checkMainThread();
    const auto waiting = planWaiters_.find(FileKey(file));
    return waiting != planWaiters_.end() && !waiting->second.empty();
}

bool FileWork::takeForgottenPlanBuild(const Path& file) {
    checkMainThread();
    // Answers once: the mark goes with the call, so a second call for the same build returns
    // false.
    return forgottenPlanBuilds_.erase(FileKey(file)) > 0;
}

// Doesn't mark a build as running; the callback is held until the next endPlan for the file.
void FileWork::waitForPlan(const Path& file, PlanAnswer done) {
    checkMainThread();
    planWaiters_[FileKey(file)].push_back(std::move(done));
}

// Only ends the wait; storing the plan is left to setPlan. The loading mark goes first, so
// callbacks already see the build as over. An empty answer is passed on too.
void FileWork::endPlan(const Path& file, const std::optional<ConvertPlan>& answer) {
    checkMainThread();
    const FileKey key(file);
    if (eraseEntry(loadingPlans_, key)) notify(Field::loadingPlans);
    std::vector<PlanAnswer> waiting;
    // Taken out of the map before any callback runs, so one that calls waitForPlan or startPlan
    // again starts a new list instead of growing the one being walked.
    if (auto node = planWaiters_.extract(key)) waiting = std::move(node.mapped());
    for (PlanAnswer& done : waiting) done(answer);
}

// ---- Analysis

void FileWork::setAnalysisProgress(PerFile<double> progress) {
    checkMainThread();
    set(analysisProgress_, std::move(progress), Field::analysisProgress);
}

void FileWork::setAnalysisProgress(const Path& file, double fraction) {
    checkMainThread();
    analysisProgress_.insert_or_assign(FileKey(file), fraction);
    notify(Field::analysisProgress);
}

void FileWork::eraseAnalysisProgress(const Path& file) {
    checkMainThread();
    if (eraseEntry(analysisProgress_, FileKey(file))) notify(Field::analysisProgress);
}

void FileWork::trackAnalysis(const Path& file, TaskHandle task) {
    checkMainThread();
    analysisTasks_.insert_or_assign(FileKey(file), std::move(task));
}

void FileWork::stopAnalysis(const Path& file) {
    checkMainThread();
    if (auto it = analysisTasks_.find(FileKey(file)); it != analysisTasks_.end()) {
        it->second.cancel();
        analysisTasks_.erase(it);
    }
    // Done even without a recorded task, since progress can be set on its own.
    eraseAnalysisProgress(file);
}

void FileWork::forget(const Path& file) {
    checkMainThread();
    const FileKey key(file);
    stopAnalysis(file);
    removeDraft(file);
    removePlan(file);
    // The build itself isn't stopped: its loading mark and waiters stay until endPlan, and this
    // mark lets the finishing code know the file was forgotten meanwhile.
    if (loadingPlans_.contains(key)) forgottenPlanBuilds_.insert(key);
    unreadableTracks_.erase(key);
    if (eraseEntry(inPlaceTracks_, key)) {
        tracksChanged_(&key);
        notify(Field::inPlaceTracks);
    }
}

}  // namespace corvel
