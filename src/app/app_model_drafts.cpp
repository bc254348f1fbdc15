// Details drafts loaded from the catalogues, and the in-place track lists of the Tracks page read
// from the files.
#include <deque>

#include "app/app_model.h"

namespace corvel {

namespace {

// At most this many details loads at once for one call; each may itself ask several requests.
constexpr size_t draftLoadsAtOnce = 4;

}  // namespace

// One call's loads: the files chosen and not yet started, in the item's order, and how many run.
struct AppModel::DraftLoading {
    std::shared_ptr<TMDBLookups> tmdb;
    CancelToken cancel;
    std::deque<ResolvedFile> waiting;
    size_t running = 0;
    bool ended = false;
    Completion<> done;
};

void AppModel::loadDrafts(const LibraryItem& item, CancelToken cancel, Completion<> done) {
    checkMainThread();
    TMDBClientSetup setup;
    // Loads under way send no further request once the caller gives up.
    setup.isCancelled = cancel.cancelCheck();
    auto group = std::make_shared<DraftLoading>();
    group->tmdb = catalogues_.tmdb(false, std::move(setup));
    group->cancel = cancel;
    group->done = std::move(done);
    if (group->tmdb) {
        for (const ResolvedFile& file : item.files) {
            const FileKey key(file.file.url);
            if (!file.match || drafts().contains(key) || loadingDrafts().contains(key)) continue;
            group->waiting.push_back(file);
            insertLoadingDraft(file.file.url);
        }
    }
    if (group->waiting.empty()) {
        if (group->done) group->done();
        return;
    }
    cancel.whenCancelled([&mainThread = runtime_.mainThread, alive = lifetime_.token(), this,
                          weak = std::weak_ptr<DraftLoading>(group)] {
        mainThread.post(alive, [this, weak] {
            if (auto running = weak.lock()) stopDraftLoading(running);
        });
    });
    for (size_t i = 0; i < draftLoadsAtOnce; ++i) startDraftLoad(group);
}

void AppModel::startDraftLoad(const std::shared_ptr<DraftLoading>& group) {
    if (group->cancel.isCancelled() || group->waiting.empty()) return;
    ResolvedFile file = std::move(group->waiting.front());
    group->waiting.pop_front();
    ++group->running;
    const Path url = file.file.url;
    runtime_.workers.run([load = catalogues_.loadDetails, tmdb = group->tmdb,
                          file = std::move(file)] { return load(*file.match, file.file, *tmdb); },
                         whileAlive(lifetime_.token(), [this, group, url](DetailsLoader::Loaded loaded) {
                             finishDraftLoad(group, url, std::move(loaded));
                         }));
}

void AppModel::finishDraftLoad(const std::shared_ptr<DraftLoading>& group, const Path& file,
                               DetailsLoader::Loaded loaded) {
    --group->running;
    // After a cancellation the load's requests may have been cut short, leaving a draft without
    // parts or a failure that is only the cancellation's; neither is kept, and the next load of the
    // item makes it again.
    if (!group->cancel.isCancelled()) keepLoaded(file, std::move(loaded));
    eraseLoadingDraft(file);
    if (group->cancel.isCancelled())
        stopDraftLoading(group);
    else
        startDraftLoad(group);
    if (group->running == 0 && group->waiting.empty() && !group->ended) {
        group->ended = true;
        if (group->done) group->done();
    }
}

namespace {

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

void AppModel::confirm(const Path& file) {
    if (detailsUnloaded(file)) return;
    reviewList_.confirm(file);
}

bool AppModel::detailsUnloaded(const Path& file) const {
    const FileKey key(file);
    const auto found = unloaded_.find(key);
    if (found == unloaded_.end()) return false;
    const ResolvedFile* resolved = listed(items(), key);
    return resolved && stillUnloaded(*resolved, found->second.why);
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
    for (const ResolvedFile& file : std::exchange(group->waiting, {})) eraseLoadingDraft(file.file.url);
    if (group->running == 0 && !group->ended) {
        group->ended = true;
        if (group->done) group->done();
    }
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
