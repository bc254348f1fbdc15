// Details drafts loaded from the catalogues, and the in-place track lists of the Tracks page read
// from the files.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/app_model.h"
#include "foundation/iso_time.h"

namespace corvel {

namespace {

// At most this many details loads at once in the whole model; each may itself ask several requests.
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

// How a failed load asks for TMDB to be left alone: a 429 hard, a server failure soft, each for at
// least the wait TMDB asked for.
struct Slowdown {
    bool hard = false;
    CatalogueError::Kind why = CatalogueError::Kind::busy;
    std::chrono::seconds asked{0};
};

std::optional<Slowdown> slowdownOf(const std::exception_ptr& cause) {
    if (!cause) return std::nullopt;
    try {
        std::rethrow_exception(cause);
    } catch (const TMDBError& error) {
        const int status = error.status();
        if (error.kind() != TMDBError::Kind::http || (status != 429 && status < 500)) return std::nullopt;
        return Slowdown{
            status == 429,
            failureOf(cause) == TMDBFailure::busy ? CatalogueError::Kind::busy : CatalogueError::Kind::unreadable,
            error.retryAfter().value_or(std::chrono::seconds(0))};
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

struct AppModel::DraftCall {
    std::shared_ptr<TMDBLookups> tmdb;
    CancelToken cancel;
    // The call's loads not yet ended.
    size_t open = 0;
    bool ended = false;
    // Once every load of the call has ended.
    Completion<> done;
    // As each of them ends: the reason when it brought no details.
    std::function<void(const std::optional<std::string>& why)> eachEnded;

    bool live() const { return !cancel.isCancelled(); }
};

struct AppModel::DraftLoad {
    ResolvedFile file;
    // Those who want it, in the order they asked; a running load asks with the client of the first
    // that was not given up when it started.
    std::vector<std::shared_ptr<DraftCall>> calls;
    std::shared_ptr<DraftCall> runner;
    // The file left Review meanwhile.
    bool dropped = false;
    // The file's record was replaced while the load ran.
    bool outdated = false;

    bool wanted() const {
        return std::any_of(calls.begin(), calls.end(), [](const auto& call) { return call->live(); });
    }
};

void AppModel::loadDrafts(const LibraryItem& item, CancelToken cancel, Completion<> done) {
    checkMainThread();
    auto call = std::make_shared<DraftCall>();
    call->cancel = std::move(cancel);
    call->done = std::move(done);
    TMDBClientSetup setup;
    // Loads under way send no further request once the caller gives up.
    setup.isCancelled = call->cancel.cancelCheck();
    call->tmdb = catalogues_.tmdb(false, std::move(setup));
    if (call->tmdb) {
        for (const ResolvedFile& file : item.files) {
            const FileKey key(file.file.url);
            if (!file.match || drafts().contains(key)) continue;
            // A file loading for a caller that still wants it is left to that load.
            const std::shared_ptr<DraftLoad> under = draftLoadOf(key);
            if (under ? under->wanted() : loadingDrafts().contains(key)) continue;
            askDraft(call, file);
        }
    }
    if (call->open == 0) {
        call->ended = true;
        if (call->done) call->done();
        return;
    }
    call->cancel.whenCancelled(
        [&mainThread = runtime_.mainThread, alive = lifetime_.token(), this, weak = std::weak_ptr<DraftCall>(call)] {
            mainThread.post(alive, [this, weak] {
                if (auto given = weak.lock()) stopDraftLoading(given);
            });
        });
    startDraftLoads();
}

void AppModel::askDraft(const std::shared_ptr<DraftCall>& call, const ResolvedFile& file) {
    ++call->open;
    if (const std::shared_ptr<DraftLoad> under = draftLoadOf(FileKey(file.file.url))) {
        // Asked again after the file came back to Review: what the load brings is wanted again.
        under->dropped = false;
        under->calls.push_back(call);
        return;
    }
    auto load = std::make_shared<DraftLoad>();
    load->file = file;
    load->calls.push_back(call);
    draftLoads_.push_back(load);
    insertLoadingDraft(file.file.url);
}

void AppModel::loadDraft(const ResolvedFile& file, std::shared_ptr<TMDBLookups> tmdb,
                         Completion<const std::optional<std::string>&> done) {
    checkMainThread();
    auto call = std::make_shared<DraftCall>();
    call->tmdb = std::move(tmdb);
    // Told once the load and its handling are over, never from inside them.
    call->eachEnded = [this, done = std::move(done)](const std::optional<std::string>& why) {
        runtime_.mainThread.post(lifetime_.token(), [done, why] { done(why); });
    };
    askDraft(call, file);
    startDraftLoads();
}

std::shared_ptr<AppModel::DraftLoad> AppModel::draftLoadOf(const FileKey& file) const {
    const auto found = std::find_if(draftLoads_.begin(), draftLoads_.end(),
                                    [&](const auto& load) { return FileKey(load->file.file.url) == file; });
    return found == draftLoads_.end() ? nullptr : *found;
}

void AppModel::startDraftLoads() {
    const auto running = [this] {
        return static_cast<size_t>(std::count_if(draftLoads_.begin(), draftLoads_.end(),
                                                 [](const auto& load) { return load->runner != nullptr; }));
    };
    bool waiting = false;
    for (const std::shared_ptr<DraftLoad>& load : std::vector(draftLoads_)) {
        if (load->runner || !load->wanted()) continue;
        if (detailsPaused()) {
            // No request while TMDB is left alone. Only a pause that ends soon is waited for, still
            // loading: a longer one would hold every later file of a run up with it.
            if (detailsPausedUntil_ - runtime_.clock.now() > Politeness::backOff(detailsPauseHard_, 1)) {
                endDraftLoad(load, keepLoaded(load->file.file.url, {std::nullopt, detailsPauseReason()}));
                continue;
            }
            waiting = true;
            continue;
        }
        if (running() >= draftLoadsAtOnce) break;
        // The file as Review lists it now: a re-match while the load waited is what is loaded.
        if (const ResolvedFile* now = listed(items(), FileKey(load->file.file.url))) load->file = *now;
        load->runner =
            *std::find_if(load->calls.begin(), load->calls.end(), [](const auto& call) { return call->live(); });
        struct Answer {
            DetailsLoader::Loaded loaded;
            bool whole = false;
        };
        runtime_.workers.run(
            [fetch = catalogues_.loadDetails, tmdb = load->runner->tmdb, cancel = load->runner->cancel,
             file = load->file] {
                DetailsLoader::Loaded loaded = fetch(*file.match, file.file, *tmdb);
                // No request of it was cut short when the caller had not given it up by its end.
                return Answer{std::move(loaded), !cancel.isCancelled()};
            },
            whileAlive(lifetime_.token(),
                       [this, load](Answer answer) { finishDraftLoad(load, std::move(answer.loaded), answer.whole); }));
    }
    if (waiting && !detailsWaking_) {
        detailsWaking_ = true;
        const auto left = std::chrono::ceil<Executor::Duration>(detailsPausedUntil_ - runtime_.clock.now());
        runtime_.mainThread.postAfter(left, lifetime_.token(), [this] {
            detailsWaking_ = false;
            startDraftLoads();
        });
    }
    fileWork_.setDraftsWaitUntil(waiting ? std::optional(detailsPausedUntil_) : std::nullopt);
}

std::string AppModel::detailsPauseReason() const {
    const std::string until = IsoTime::timeOfDay(detailsPausedUntil_);
    if (detailsPauseBusy_)
        return fmt::format("TMDB asked Corvel to wait until {}, so its details couldn't be loaded", until);
    return fmt::format("TMDB failed to answer and is left alone until {}, so its details couldn't be loaded", until);
}

std::optional<Clock::TimePoint> AppModel::detailsWaitUntil(const Path& file) const {
    const std::shared_ptr<DraftLoad> load = draftLoadOf(FileKey(file));
    if (!load || load->runner || !detailsPaused()) return std::nullopt;
    return detailsPausedUntil_;
}

void AppModel::paceDetails(const DetailsLoader::Loaded& loaded) {
    if (loaded.draft) {
        detailsPace_.succeeded();
        return;
    }
    // Loads that were under way when a pause began add nothing to it.
    const std::optional<Slowdown> slow = slowdownOf(loaded.cause);
    if (!slow || detailsPaused()) return;
    detailsPace_.failed(slow->hard, slow->why);
    detailsPauseHard_ = slow->hard;
    detailsPauseBusy_ = slow->why == CatalogueError::Kind::busy;
    // A wait TMDB asks for is kept, but never longer than the longest back-off: an answer must not
    // hold the loads up for good.
    detailsPausedUntil_ =
        std::max(detailsPace_.blockedUntil(), runtime_.clock.now() + std::min(slow->asked, Politeness::longestBackOff));
}

void AppModel::finishDraftLoad(const std::shared_ptr<DraftLoad>& load, DetailsLoader::Loaded loaded, bool whole) {
    const std::shared_ptr<DraftCall> runner = std::exchange(load->runner, nullptr);
    const FileKey key(load->file.file.url);
    // A load made for a record the file no longer has (a re-match or a refresh meanwhile) is made
    // again for the one it has now. After a cancellation that came before its answer, the load's
    // requests may have been cut short, leaving a draft without parts or a failure that is only the
    // cancellation's: neither is kept, and a caller that still wants the file has it loaded again
    // with its own client. An answer that came whole before is kept.
    const ResolvedFile* now = listed(items(), key);
    const bool stale = now && (load->outdated || !(*now->match == *load->file.match));
    const bool given = !runner->live() && !whole;
    if ((stale || given) && !load->dropped && load->wanted() && !drafts().contains(key)) {
        if (now) load->file = *now;
        load->outdated = false;
        for (const std::shared_ptr<DraftCall>& call : std::vector(load->calls))
            if (!call->live()) leaveDraftLoad(*load, call, std::nullopt);
        std::erase(draftLoads_, load);
        draftLoads_.insert(draftLoads_.begin(), load);
        startDraftLoads();
        return;
    }
    std::optional<std::string> why;
    if (!load->dropped && !given && !stale) {
        paceDetails(loaded);
        why = keepLoaded(load->file.file.url, std::move(loaded));
    }
    endDraftLoad(load, why);
    startDraftLoads();
}

void AppModel::endDraftLoad(const std::shared_ptr<DraftLoad>& load, const std::optional<std::string>& why) {
    std::erase(draftLoads_, load);
    eraseLoadingDraft(load->file.file.url);
    for (const std::shared_ptr<DraftCall>& call : std::vector(load->calls)) leaveDraftLoad(*load, call, why);
}

void AppModel::leaveDraftLoad(DraftLoad& load, const std::shared_ptr<DraftCall>& call,
                              const std::optional<std::string>& why) {
    std::erase(load.calls, call);
    if (call->eachEnded) call->eachEnded(why);
    if (--call->open == 0 && !call->ended) {
        call->ended = true;
        if (call->done) call->done();
    }
}

void AppModel::stopDraftLoading(const std::shared_ptr<DraftCall>& call) {
    for (const std::shared_ptr<DraftLoad>& load : std::vector(draftLoads_)) {
        if (load->runner || std::find(load->calls.begin(), load->calls.end(), call) == load->calls.end()) continue;
        if (load->wanted())
            leaveDraftLoad(*load, call, std::nullopt);
        else
            endDraftLoad(load, std::nullopt);
    }
}

void AppModel::dropDraftLoad(const Path& file) {
    const std::shared_ptr<DraftLoad> load = draftLoadOf(FileKey(file));
    if (!load) return;
    // A running load keeps the file loading until it ends, so that no second load of it runs meanwhile.
    load->dropped = true;
    if (!load->runner) endDraftLoad(load, std::nullopt);
}

void AppModel::outdateDraftLoad(const Path& file) {
    if (const std::shared_ptr<DraftLoad> load = draftLoadOf(FileKey(file)); load && load->runner) load->outdated = true;
}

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
