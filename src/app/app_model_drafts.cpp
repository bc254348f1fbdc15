// Details drafts loaded from the catalogues, and the in-place track lists of the Tracks page read
// from the files.
#include <deque>

#include "app/app_model.h"

namespace corvel {

namespace {

// At most this many details loads at once for one call; each may itself ask several requests.
constexpr size_t draftLoadsAtOnce = 4;

// The file of Review at `key`; none when Review no longer lists it.
const ResolvedFile* listed(const std::vector<LibraryItem>& items, const FileKey& key) {
    for (const LibraryItem& item : items)
        for (const ResolvedFile& resolved : item.files)
            if (resolved.match && FileKey(resolved.file.url) == key) return &resolved;
    return nullptr;
}

// Whether the file still needs a look for nothing but the failed load that said `why`: a rematch or
// a new scan gives it a verdict of its own.
bool stillUnloaded(const ResolvedFile& file, const std::string& why) {
    return !file.verdict.isCertain() && file.verdict.reasons() == std::vector<std::string>{why};
}

}  // namespace

// One call's loads: the files chosen and not yet started, in the item's order, how many run, and
// the call's files that another call had under way, whose loads it waits for too.
struct AppModel::DraftLoading {
    std::shared_ptr<TMDBLookups> tmdb;
    CancelToken cancel;
    std::deque<ResolvedFile> waiting;
    FileSet awaited;
    size_t running = 0;
    // Review's own loads, which nobody waits for: a file is taken up only when its turn comes, as
    // Review then holds it, and passed over when it has its details, is loading or failed to load
    // by then, so that a page opened meanwhile loads its files at once.
    bool background = false;
    bool ended = false;
    Completion<> done;
};

void AppModel::loadDrafts(const LibraryItem& item, CancelToken cancel, Completion<> done) {
    checkMainThread();
    std::vector<ResolvedFile> chosen;
    FileSet awaited;
    for (const ResolvedFile& file : item.files) {
        const FileKey key(file.file.url);
        if (!file.match || drafts().contains(key)) continue;
        if (loadingDrafts().contains(key))
            awaited.insert(key);
        else
            chosen.push_back(file);
    }
    auto group = std::make_shared<DraftLoading>();
    group->cancel = std::move(cancel);
    group->done = std::move(done);
    TMDBClientSetup setup;
    // Loads under way send no further request once the caller gives up.
    setup.isCancelled = group->cancel.cancelCheck();
    group->tmdb = catalogues_.tmdb(false, std::move(setup));
    if (group->tmdb) {
        for (ResolvedFile& file : chosen) {
            insertLoadingDraft(file.file.url);
            group->waiting.push_back(std::move(file));
        }
        group->awaited = std::move(awaited);
    }
    startDraftLoading(group);
}

void AppModel::loadReviewDrafts() {
    auto group = std::make_shared<DraftLoading>();
    group->background = true;
    for (const ResolvedFile& file : allFiles())
        if (file.match && !drafts().contains(FileKey(file.file.url)) && !unloadedAsListed(file))
            group->waiting.push_back(file);
    // A client only for something to load.
    if (!group->waiting.empty()) group->tmdb = catalogues_.tmdb(false, {});
    if (!group->tmdb) return;
    startDraftLoading(group);
}

void AppModel::startDraftLoading(const std::shared_ptr<DraftLoading>& group) {
    if (!group->awaited.empty()) draftLoads_.push_back(group);
    if (!group->waiting.empty() || !group->awaited.empty())
        group->cancel.whenCancelled([&mainThread = runtime_.mainThread, alive = lifetime_.token(), this,
                                     weak = std::weak_ptr<DraftLoading>(group)] {
            mainThread.post(alive, [this, weak] {
                if (auto running = weak.lock()) stopDraftLoading(running);
            });
        });
    for (size_t i = 0; i < draftLoadsAtOnce; ++i) startDraftLoad(group);
    endDraftLoading(group);
}

void AppModel::startDraftLoad(const std::shared_ptr<DraftLoading>& group) {
    while (!group->cancel.isCancelled() && !group->waiting.empty()) {
        ResolvedFile file = std::move(group->waiting.front());
        group->waiting.pop_front();
        if (group->background) {
            const FileKey key(file.file.url);
            const ResolvedFile* now = listed(items(), key);
            if (!now || drafts().contains(key) || loadingDrafts().contains(key) || unloadedAsListed(*now)) continue;
            file = *now;
            insertLoadingDraft(file.file.url);
        }
        ++group->running;
        const Path url = file.file.url;
        const Match match = *file.match;
        runtime_.workers.run([load = catalogues_.loadDetails, tmdb = group->tmdb,
                              file = std::move(file)] { return load(*file.match, file.file, *tmdb); },
                             whileAlive(lifetime_.token(), [this, group, url, match](DetailsLoader::Loaded loaded) {
                                 finishDraftLoad(group, url, match, std::move(loaded));
                             }));
        return;
    }
}

void AppModel::finishDraftLoad(const std::shared_ptr<DraftLoading>& group, const Path& file, const Match& match,
                               DetailsLoader::Loaded loaded) {
    --group->running;
    const FileKey key(file);
    const bool cancelled = group->cancel.isCancelled();
    // A load made for a match the file no longer has (a re-match meanwhile) is dropped and made
    // again for the match it has now.
    const ResolvedFile* now = listed(items(), key);
    const bool stale = now && !(*now->match == match);
    // After a cancellation the load's requests may have been cut short, leaving a draft without
    // parts or a failure that is only the cancellation's; neither is kept, and the next load of the
    // item makes it again.
    if (!cancelled && !stale) keepLoaded(file, std::move(loaded));
    eraseLoadingDraft(file);
    if (stale && !cancelled && !drafts().contains(key)) {
        if (!group->background) insertLoadingDraft(file);
        group->waiting.push_front(*now);
    }
    draftLoadEnded(key);
    if (cancelled)
        stopDraftLoading(group);
    else
        startDraftLoad(group);
    endDraftLoading(group);
}

void AppModel::draftLoadEnded(const FileKey& key) {
    if (loadingDrafts().contains(key)) return;
    for (const std::shared_ptr<DraftLoading>& group : std::vector(draftLoads_)) {
        if (!group->awaited.erase(key)) continue;
        // The call that had it gave it up before keeping anything: this one loads it itself.
        const ResolvedFile* now = listed(items(), key);
        if (now && !group->cancel.isCancelled() && !drafts().contains(key) && !unloadedAsListed(*now)) {
            insertLoadingDraft(now->file.url);
            group->waiting.push_back(*now);
            startDraftLoad(group);
        }
        endDraftLoading(group);
    }
}

void AppModel::endDraftLoading(const std::shared_ptr<DraftLoading>& group) {
    if (group->ended || group->running > 0 || !group->waiting.empty()) return;
    if (!group->awaited.empty() && !group->cancel.isCancelled()) return;
    group->ended = true;
    std::erase(draftLoads_, group);
    if (group->done) group->done();
}

void AppModel::confirm(const Path& file) {
    if (detailsUnloaded(file)) return;
    reviewList_.confirm(file);
}

bool AppModel::detailsUnloaded(const Path& file) const {
    const ResolvedFile* resolved = listed(items(), FileKey(file));
    return resolved && unloadedAsListed(*resolved);
}

bool AppModel::unloadedAsListed(const ResolvedFile& file) const {
    const auto found = unloaded_.find(FileKey(file.file.url));
    return found != unloaded_.end() && stillUnloaded(file, found->second.why);
}

std::optional<std::string> AppModel::keepLoaded(const Path& file, DetailsLoader::Loaded loaded) {
    const FileKey key(file);
    if (drafts().contains(key)) return std::nullopt;
    if (loaded.draft) {
        fileWork_.adoptSeasonArt(*loaded.draft);
        setDraft(file, std::move(*loaded.draft));
        // The details came after all: what the failed load said of the file no longer holds.
        if (const auto node = unloaded_.extract(key)) {
            const Unloaded& before = node.mapped();
            const ResolvedFile* resolved = listed(items(), key);
            if (resolved && stillUnloaded(*resolved, before.why)) {
                changeItems([&](std::vector<LibraryItem>& items) {
                    for (LibraryItem& item : items)
                        for (ResolvedFile& each : item.files)
                            if (each.match && FileKey(each.file.url) == key) each.verdict = before.verdict;
                });
                if (before.confirmed) reviewList_.confirm(file);
            }
        }
        return std::nullopt;
    }
    const std::string why = loaded.failure.empty() ? "Its details couldn't be loaded" : std::move(loaded.failure);
    // Nothing can be written for the file without its details: however sure its match, it is not
    // ready until a later load brings them.
    const ResolvedFile* resolved = listed(items(), key);
    if (!resolved) return why;
    // A file that failed before keeps what it was before that.
    if (!detailsUnloaded(file))
        unloaded_.insert_or_assign(key, Unloaded{why, resolved->verdict, confirmed().contains(key)});
    else
        unloaded_.at(key).why = why;
    changeItems([&](std::vector<LibraryItem>& items) {
        for (LibraryItem& item : items)
            for (ResolvedFile& each : item.files)
                if (each.match && FileKey(each.file.url) == key) each.verdict = Verdict::needsLook({why});
    });
    unconfirm(file);
    return why;
}

void AppModel::stopDraftLoading(const std::shared_ptr<DraftLoading>& group) {
    for (const ResolvedFile& file : std::exchange(group->waiting, {})) {
        if (group->background) continue;
        eraseLoadingDraft(file.file.url);
        draftLoadEnded(FileKey(file.file.url));
    }
    endDraftLoading(group);
}

std::optional<Binding<FileDraft>> AppModel::binding(const Path& file) {
    checkMainThread();
    const FileKey key(file);
    if (!drafts().contains(key)) return std::nullopt;
    auto alive = lifetime_.token();
    return Binding<FileDraft>(
        [this, alive, key] {
            if (alive.expired()) return FileDraft{};
            checkMainThread();
            auto it = drafts().find(key);
            return it == drafts().end() ? FileDraft{} : it->second;
        },
        whileAlive(alive, [this, file](FileDraft draft) { setDraft(file, std::move(draft)); }));
}

void AppModel::inPlaceTracks(const Path& file, Completion<std::vector<InPlaceTrack>> done) {
    checkMainThread();
    if (auto it = inPlaceTracks().find(FileKey(file)); it != inPlaceTracks().end()) {
        if (done) done(it->second);
        return;
    }
    // Two calls before the first has stored may both read; the later answer stays.
    runtime_.workers.run([read = readTracks_, file] { return read(file); },
                         whileAlive(lifetime_.token(), [this, file, done = std::move(done)](
                                                           std::optional<std::vector<InPlaceTrack>> read) {
                             fileWork_.setReadTracks(file, read);
                             if (done) done(std::move(read).value_or(std::vector<InPlaceTrack>{}));
                         }));
}

std::optional<Binding<std::vector<InPlaceTrack>>> AppModel::inPlaceBinding(const Path& file) {
    checkMainThread();
    const FileKey key(file);
    if (!inPlaceTracks().contains(key)) return std::nullopt;
    auto alive = lifetime_.token();
    return Binding<std::vector<InPlaceTrack>>(
        [this, alive, key] {
            if (alive.expired()) return std::vector<InPlaceTrack>{};
            checkMainThread();
            auto it = inPlaceTracks().find(key);
            return it == inPlaceTracks().end() ? std::vector<InPlaceTrack>{} : it->second;
        },
        whileAlive(alive,
                   [this, file](std::vector<InPlaceTrack> tracks) { setInPlaceTracks(file, std::move(tracks)); }));
}

}  // namespace corvel
