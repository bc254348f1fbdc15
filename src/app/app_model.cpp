/*
 * Ties the review list, the per-file work, the screen state and the queue into one model, and
 * moves files between Review and the queue. Changes in the parts are passed on under the model's
 * own field names. A file queued from Review is held in queuedFiles_ until the queue reports it
 * done, which drops its work, or removed, which puts it back in the list. Each move regroups the
 * files left in Review, then adjusts the selection or phase where the move can have changed them.
 */
#include "app/app_model.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <optional>

#include "app/history_posters.h"
#include "matching/matcher.h"

namespace corvel {

namespace {

// The model's own name of a part's field, none for a field told by its part alone.
std::optional<AppModelField> modelField(ReviewListField field) {
    switch (field) {
        case ReviewListField::phase:
            return AppModelField::phase;
        case ReviewListField::items:
            return AppModelField::items;
        case ReviewListField::confirmed:
            return AppModelField::confirmed;
    }
    return std::nullopt;
}

std::optional<AppModelField> modelField(FileWorkField field) {
    switch (field) {
        case FileWorkField::drafts:
            return AppModelField::drafts;
        case FileWorkField::inPlaceTracks:
            return AppModelField::inPlaceTracks;
        case FileWorkField::plans:
            return AppModelField::plans;
        case FileWorkField::analysisProgress:
            return AppModelField::analysisProgress;
        // Named one by one with no default, so a compiler can warn when a new field has no case. A
        // field that ends here causes no notice from the model.
        case FileWorkField::loadingDrafts:
        case FileWorkField::draftsWaitUntil:
        case FileWorkField::seasonsApart:
        case FileWorkField::seasonPick:
        case FileWorkField::loadingPlans:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AppModelField> modelField(ScreenStateField field) {
    switch (field) {
        case ScreenStateField::tab:
            return AppModelField::tab;
        case ScreenStateField::reviewID:
            return AppModelField::reviewID;
        case ScreenStateField::inspectorPage:
            return AppModelField::inspectorPage;
        case ScreenStateField::toast:
            return AppModelField::toast;
        case ScreenStateField::askClearHistory:
            return AppModelField::askClearHistory;
        case ScreenStateField::inspectorFile:
        case ScreenStateField::notice:
        case ScreenStateField::inspectorShown:
        case ScreenStateField::historyFilter:
        case ScreenStateField::historyQuery:
        case ScreenStateField::openSettingsTick:
        case ScreenStateField::forceEmptyHistory:
        case ScreenStateField::historyOpen:
        case ScreenStateField::matchPickerURL:
            return std::nullopt;
    }
    return std::nullopt;
}

// Erases one entry and tells whether there was one.
template <class Container, class Key>
bool eraseEntry(Container& container, const Key& key) {
    return container.erase(key) > 0;
}

}  // namespace

// The review list's callbacks read the file work, and the file work's callback calls the review
// list, so neither may run before both members are built.
AppModel::AppModel(Services services)
    : runtime_(services.runtime),
      screen_(services.runtime.mainThread),
      reviewList_(
          services.runtime.mainThread,
          [this](const FileKey& file) {
              // A file with no entry counts as keeping all its tracks, and so does one with an
              // empty list, because all_of is true for an empty range. One track with keep off
              // makes the answer false.
              const auto tracks = fileWork_.inPlaceTracks().find(file);
              return tracks == fileWork_.inPlaceTracks().end() ||
                     std::all_of(tracks->second.begin(), tracks->second.end(),
                                 [](const InPlaceTrack& track) { return track.keep; });
          },
          [this](std::string_view file) {
              // Only Matroska files have plans: without any, no key is made.
              return !plans().empty() && skipReason(Path(file)).has_value();
          }),
      fileWork_(services.runtime.mainThread, [this](const FileKey* file) { reviewList_.tracksChanged(file); }),
      queue_(services.runtime, services.history, std::move(services.writers)),
      history_(services.history),
      catalogues_(std::move(services.catalogues)),
      readTracks_(std::move(services.readTracks)) {
    match_ = std::move(services.match);
    conversion_ = std::move(services.conversion);
    HistoryPosters::prune(runtime_.clock);
    const auto tell = [this](std::optional<AppModelField> field) {
        if (field) notify(*field);
    };
    // The results of observe are kept in members, one for each part.
    screenTold_ = screen_.observe([tell](ScreenStateField field) { tell(modelField(field)); });
    reviewTold_ = reviewList_.observe([tell](ReviewListField field) { tell(modelField(field)); });
    workTold_ = fileWork_.observe([this, tell](FileWorkField field) {
        // Before anyone told reads the counts.
        if (field == FileWorkField::plans) reviewList_.plansChanged();
        tell(modelField(field));
    });
    // The queue belongs to the model, but its callbacks may be copied and outlive it.
    queue_.onDone = [this, alive = lifetime_.token()](const Path& file) {
        if (!alive.expired()) finishQueued(file);
    };
    queue_.onRemoved = [this, alive = lifetime_.token()](const std::vector<Path>& files) {
        if (!alive.expired()) returnToReview(files);
    };
    queue_.onNotice = [this, alive = lifetime_.token()](const std::string& text) {
        if (!alive.expired()) addNotice(text);
    };
}

void AppModel::checkMainThread() const { assert(runtime_.mainThread.isMainThread()); }

// ---- Fields

void AppModel::addNotice(const std::string& text) {
    checkMainThread();
    screen_.addNotice(text);
}

void AppModel::setAdding(bool adding) {
    checkMainThread();
    set(adding_, adding, Field::adding);
}

// ---- Moving files between Review and the queue

void AppModel::dropGoneSelection() {
    // A reference into the screen state, so it must not be read after setReviewID below has
    // changed that state.
    const std::optional<std::string>& selected = screen_.reviewID();
    if (!selected) return;
    const bool listed =
        std::any_of(items().begin(), items().end(), [&](const LibraryItem& item) { return item.id == *selected; });
    if (!listed) setReviewID(std::nullopt);
}

// Drops what is kept for one file outside the list: its draft load, its work, its unloaded_ entry
// and its confirmation. The list and queuedFiles_ are left alone, so callers change those
// themselves.
void AppModel::forget(const Path& file) {
    dropDraftLoad(file);
    fileWork_.forget(file);
    unloaded_.erase(FileKey(file));
    unconfirm(file);
}

// Does not call forget, unlike removeFromReview: the file's work is dropped only once finishQueued
// runs, so a file that comes back through returnToReview has not lost it here.
void AppModel::moveToQueue(const std::vector<ResolvedFile>& files) {
    checkMainThread();
    FileSet moved;
    for (const ResolvedFile& file : files) {
        const FileKey key(file.file.url);
        // A file already held under the same key is replaced, so the copy queued last is the one
        // that would return to Review.
        queuedFiles_.insert_or_assign(key, file);
        moved.insert(key);
        notify(Field::queuedFiles);
    }
    reviewList_.setRemainingItems(Matcher::group(reviewList_.filesOtherThan(moved)));
    dropGoneSelection();
    // Only a finished phase falls back to idle when the list empties; a phase of another kind
    // stays as it is.
    if (items().empty() && phase().kind == Phase::Kind::done) setPhase(Phase::idle());
}

void AppModel::returnToReview(const std::vector<Path>& files) {
    checkMainThread();
    // A copy of the whole list, because setItems below replaces the list with a new grouping of
    // these files and the returning ones.
    std::vector<ResolvedFile> listed = allFiles();
    FileSet inReview;
    for (const ResolvedFile& file : listed) inReview.insert(FileKey(file.file.url));
    std::vector<ResolvedFile> returning;
    for (const Path& file : files) {
        auto it = queuedFiles_.find(FileKey(file));
        // Skips a file that isn't held. A path given twice is covered too, since the first pass
        // erased its entry.
        if (it == queuedFiles_.end()) continue;
        // Moved out before the erase, which destroys the entry and makes the iterator invalid.
        ResolvedFile held = std::move(it->second);
        queuedFiles_.erase(it);
        notify(Field::queuedFiles);
        // A file dropped again while its job waited is listed already; a second copy would share
        // its draft, plan and confirmation and be queued twice.
        if (inReview.insert(FileKey(held.file.url)).second) returning.push_back(std::move(held));
    }
    // With A and B held and A already listed, both have left queuedFiles_ by now but only B is
    // returning. If both were listed, the list stands and no regrouping is needed.
    if (returning.empty()) return;
    listed.insert(listed.end(), std::make_move_iterator(returning.begin()), std::make_move_iterator(returning.end()));
    setItems(Matcher::group(listed));
    // The counterpart of the reset in moveToQueue: an idle phase would not fit a list that has
    // files again.
    if (phase().kind == Phase::Kind::idle) setPhase(Phase::finished());
}

void AppModel::finishQueued(const Path& file) {
    checkMainThread();
    // Observers hear of it only if the file was held, but its work is dropped either way.
    if (eraseEntry(queuedFiles_, FileKey(file))) notify(Field::queuedFiles);
    forget(file);
}

void AppModel::removeFromReview(const std::vector<Path>& files) {
    checkMainThread();
    if (files.empty()) return;
    FileSet removed;
    for (const Path& file : files) removed.insert(FileKey(file));
    // The list is regrouped without the files first, and their work is dropped after that.
    // queuedFiles_ isn't touched, so a copy waiting in the queue stays held.
    reviewList_.setRemainingItems(Matcher::group(reviewList_.filesOtherThan(removed)));
    for (const Path& file : files) forget(file);
    dropGoneSelection();
    if (items().empty() && phase().kind == Phase::Kind::done) setPhase(Phase::idle());
}

void AppModel::removeItem(const std::string& id) {
    checkMainThread();
    const std::vector<LibraryItem>& reviewItems = items();
    const auto item =
        std::find_if(reviewItems.begin(), reviewItems.end(), [&](const LibraryItem& i) { return i.id == id; });
    if (item == reviewItems.end()) return;
    // The paths are copied out first, because removeFromReview changes the list that `item` points
    // into.
    std::vector<Path> files;
    for (const ResolvedFile& file : item->files) files.push_back(file.file.url);
    removeFromReview(files);
}

}  // namespace corvel
