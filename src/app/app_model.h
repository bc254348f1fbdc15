// The application model: the one observable object behind every window. It owns the Review list,
// each file's work (details, plans, track choices, analysis) and the screens' own state, each
// observable on its own (the fields the model's callers watch are told here too), with the write
// queue and the History, and moves files between Review and the queue. Main thread only: every public member checks it
// in debug builds.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/analysis_gate.h"
#include "app/binding.h"
#include "app/catalogue_access.h"
#include "app/conversion_services.h"
#include "app/file_work.h"
#include "app/history_store.h"
#include "app/observable.h"
#include "app/review_list.h"
#include "app/runtime.h"
#include "app/screen_state.h"
#include "app/task_handle.h"
#include "app/write_queue.h"
#include "convert/convert_plan.h"
#include "foundation/file_key.h"
#include "identify/library_item.h"
#include "matching/matcher.h"
#include "sources/external_source.h"
#include "sources/politeness.h"
#include "tagging/artwork.h"
#include "tagging/details.h"
#include "tagging/file_draft.h"
#include "tagging/in_place_tracks.h"

namespace corvel {

// The tracked fields, in the model's order. The parts' fields that callers of the model still
// watch here are told here too; the others only by their part.
enum class AppModelField {
    phase,
    items,
    tab,
    reviewID,
    inspectorPage,
    drafts,
    confirmed,
    toast,
    askClearHistory,
    task,
    adding,
    inPlaceTracks,
    plans,
    analysisProgress,
    queuedFiles,
};

// The matcher's part of a scan: the video files of `roots` that are not in `exclude`, resolved and
// grouped. Blocking; runs on a worker. The real one makes its TMDB client from the built-in token.
using ScanMatch = std::function<std::vector<LibraryItem>(const Matcher::Options& options,
                                                         const std::vector<std::filesystem::path>& roots,
                                                         const std::set<std::filesystem::path>& exclude)>;
std::vector<LibraryItem> matchWithTMDB(const Matcher::Options& options, const std::vector<std::filesystem::path>& roots,
                                       const std::set<std::filesystem::path>& exclude);

class AppModel : public Observable<AppModelField> {
public:
    using Field = AppModelField;
    using Path = std::filesystem::path;
    template <class Value>
    using PerFile = FileWork::PerFile<Value>;
    using FileSet = FileWork::FileSet;

    using Tab = ScreenState::Tab;
    static constexpr std::array<Tab, 3> allTabs = ScreenState::allTabs;
    static std::string_view text(Tab tab) { return ScreenState::text(tab); }
    // Only "Review", "Queue" and "History", exactly, make a tab.
    static std::optional<Tab> tabFrom(std::string_view text) { return ScreenState::tabFrom(text); }

    using Phase = ReviewList::Phase;

    // What the model works with; tests give fakes. Later parts of the model add theirs here.
    struct Services {
        Runtime runtime;
        HistoryStore& history;
        WriteQueue::Writers writers = WriteQueue::Writers::real();
        // Drafts, re-matching and refreshing.
        CatalogueAccess catalogues = CatalogueAccess::real();
        // The sound and subtitle tracks of an MP4 for the Tracks page, none when the file can't be
        // read; slow, called on a worker.
        std::function<std::optional<std::vector<InPlaceTrack>>(const Path&)> readTracks = InPlaceTracks::load;
        ScanMatch match = matchWithTMDB;
        std::shared_ptr<const ConversionServices> conversion = ConversionServices::real();
    };

    // Prunes old History posters and wires the queue's callbacks, which do nothing once the model
    // is gone. Teardown cancels nothing.
    explicit AppModel(Services services);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- The fields. Setters of a value that compares store an equal value silently; any
    // assignment to items, drafts, plans or queuedFiles, and every change of one entry, notifies.

    const Phase& phase() const { return reviewList_.phase(); }
    void setPhase(Phase phase) { reviewList_.setPhase(std::move(phase)); }
    const std::vector<LibraryItem>& items() const { return reviewList_.items(); }
    void setItems(std::vector<LibraryItem> items) { reviewList_.setItems(std::move(items)); }
    // Changes the list in place (an item's poster, a file's match) and notifies like an assignment.
    void changeItems(const std::function<void(std::vector<LibraryItem>&)>& change) { reviewList_.changeItems(change); }
    Tab tab() const { return screen_.tab(); }
    void setTab(Tab tab) { screen_.setTab(tab); }
    const std::optional<std::string>& reviewID() const { return screen_.reviewID(); }
    void setReviewID(std::optional<std::string> id) { screen_.setReviewID(std::move(id)); }
    const std::optional<Path>& inspectorFile() const { return screen_.inspectorFile(); }
    void setInspectorFile(std::optional<Path> file) { screen_.setInspectorFile(std::move(file)); }
    int inspectorPage() const { return screen_.inspectorPage(); }
    void setInspectorPage(int page) { screen_.setInspectorPage(page); }

    const PerFile<FileDraft>& drafts() const { return fileWork_.drafts(); }
    void setDrafts(PerFile<FileDraft> drafts) { fileWork_.setDrafts(std::move(drafts)); }
    void setDraft(const Path& file, FileDraft draft) { fileWork_.setDraft(file, std::move(draft)); }
    // Changes a stored draft in place; nothing happens when the file has none.
    void changeDraft(const Path& file, const std::function<void(FileDraft&)>& change) {
        fileWork_.changeDraft(file, change);
    }
    void removeDraft(const Path& file) { fileWork_.removeDraft(file); }
    const FileSet& loadingDrafts() const { return fileWork_.loadingDrafts(); }
    void setLoadingDrafts(FileSet files) { fileWork_.setLoadingDrafts(std::move(files)); }
    void insertLoadingDraft(const Path& file) { fileWork_.insertLoadingDraft(file); }
    void eraseLoadingDraft(const Path& file) { fileWork_.eraseLoadingDraft(file); }
    const FileSet& confirmed() const { return reviewList_.confirmed(); }
    void setConfirmed(FileSet files) { reviewList_.setConfirmed(std::move(files)); }
    // The user says the file's match is right. Not taken while the file's details couldn't be
    // loaded: nothing could be written for it, so it still needs a look.
    void confirm(const Path& file);
    void unconfirm(const Path& file) { reviewList_.unconfirm(file); }
    // Whether the file needs a look because its last load of details brought none.
    bool detailsUnloaded(const Path& file) const;
    // When the file's load of details waits for TMDB's pause to end: until when.
    std::optional<Clock::TimePoint> detailsWaitUntil(const Path& file) const;

    const std::optional<std::string>& notice() const { return screen_.notice(); }
    void setNotice(std::optional<std::string> text) { screen_.setNotice(std::move(text)); }
    // Adds a notice after those already shown, or shows it alone.
    void addNotice(const std::string& text);
    void replaceNotice(const std::string& shown, std::optional<std::string> with) {
        screen_.replaceNotice(shown, std::move(with));
    }
    const std::optional<std::string>& toast() const { return screen_.toast(); }
    using ToastList = ScreenState::ToastList;
    const std::optional<ToastList>& toastList() const { return screen_.toastList(); }
    void setToast(std::optional<std::string> text, std::optional<ToastList> list = std::nullopt) {
        screen_.setToast(std::move(text), list);
    }
    bool inspectorShown() const { return screen_.inspectorShown(); }
    void setInspectorShown(bool shown) { screen_.setInspectorShown(shown); }

    int historyFilter() const { return screen_.historyFilter(); }
    void setHistoryFilter(int filter) { screen_.setHistoryFilter(filter); }
    const std::string& historyQuery() const { return screen_.historyQuery(); }
    void setHistoryQuery(std::string query) { screen_.setHistoryQuery(std::move(query)); }
    bool askClearHistory() const { return screen_.askClearHistory(); }
    void setAskClearHistory(bool ask) { screen_.setAskClearHistory(ask); }
    int openSettingsTick() const { return screen_.openSettingsTick(); }
    void setOpenSettingsTick(int tick) { screen_.setOpenSettingsTick(tick); }
    bool forceEmptyHistory() const { return screen_.forceEmptyHistory(); }
    void setForceEmptyHistory(bool force) { screen_.setForceEmptyHistory(force); }
    // Ids (upper-case UUID text) of the History rows shown open.
    const std::set<std::string>& historyOpen() const { return screen_.historyOpen(); }
    void setHistoryOpen(std::set<std::string> ids) { screen_.setHistoryOpen(std::move(ids)); }

    const std::optional<Path>& matchPickerURL() const { return screen_.matchPickerURL(); }
    void setMatchPickerURL(std::optional<Path> file) { screen_.setMatchPickerURL(std::move(file)); }

    // The screens' own state; AppModelField names the changes told here too.
    ScreenState& screen() { return screen_; }
    const ScreenState& screen() const { return screen_; }
    // Review's items, confirmations and counts; their changes are told here too.
    ReviewList& reviewList() { return reviewList_; }
    const ReviewList& reviewList() const { return reviewList_; }

    WriteQueue& queue() { return queue_; }
    const WriteQueue& queue() const { return queue_; }
    // The main thread, workers and clock the model was made with, for views that work beside it.
    const Runtime& runtime() const { return runtime_; }
    HistoryStore& history() const { return history_; }

    // Each file's draft, tracks, plan and analysis; AppModelField names the changes told here too.
    FileWork& fileWork() { return fileWork_; }
    const FileWork& fileWork() const { return fileWork_; }

    const std::set<std::string>& seasonsApart() const { return fileWork_.seasonsApart(); }
    void setSeasonsApart(std::set<std::string> keys) { fileWork_.setSeasonsApart(std::move(keys)); }
    const std::map<std::string, ArtworkOption>& seasonPick() const { return fileWork_.seasonPick(); }
    void setSeasonPick(std::map<std::string, ArtworkOption> picks) { fileWork_.setSeasonPick(std::move(picks)); }
    bool adding() const { return adding_; }
    void setAdding(bool adding);

    const PerFile<std::vector<InPlaceTrack>>& inPlaceTracks() const { return fileWork_.inPlaceTracks(); }
    void setInPlaceTracks(PerFile<std::vector<InPlaceTrack>> tracks) { fileWork_.setInPlaceTracks(std::move(tracks)); }
    void setInPlaceTracks(const Path& file, std::vector<InPlaceTrack> tracks) {
        fileWork_.setInPlaceTracks(file, std::move(tracks));
    }
    const PerFile<ConvertPlan>& plans() const { return fileWork_.plans(); }
    void setPlans(PerFile<ConvertPlan> plans) { fileWork_.setPlans(std::move(plans)); }
    void setPlan(const Path& file, ConvertPlan plan) { fileWork_.setPlan(file, std::move(plan)); }
    const FileSet& loadingPlans() const { return fileWork_.loadingPlans(); }
    void setLoadingPlans(FileSet files) { fileWork_.setLoadingPlans(std::move(files)); }
    const PerFile<double>& analysisProgress() const { return fileWork_.analysisProgress(); }
    void setAnalysisProgress(PerFile<double> progress) { fileWork_.setAnalysisProgress(std::move(progress)); }
    void setAnalysisProgress(const Path& file, double fraction) { fileWork_.setAnalysisProgress(file, fraction); }

    // The analysis of each file that has had one; an entry stays after its analysis has ended.
    const PerFile<TaskHandle>& analysisTasks() const { return fileWork_.analysisTasks(); }
    // Records the handle of a file's analysis as it starts.
    void trackAnalysis(const Path& file, TaskHandle task) { fileWork_.trackAnalysis(file, std::move(task)); }
    // Cancels the file's analysis when there is one, then forgets its task and its progress.
    void stopAnalysis(const Path& file) { fileWork_.stopAnalysis(file); }
    AnalysisGate& analysisGate() { return fileWork_.analysisGate(); }

    // Files handed to the queue and not yet finished, as they stood in Review.
    const PerFile<ResolvedFile>& queuedFiles() const { return queuedFiles_; }

    // ---- Queries and counts of Review.

    // Every file of every item, item by item, each item's files in order.
    std::vector<ResolvedFile> allFiles() const { return reviewList_.allFiles(); }
    int fileCount() const { return reviewList_.fileCount(); }
    // Files with a match that are certain or confirmed; no lock test.
    int readyCount() const { return reviewList_.readyCount(); }
    bool isConfirmed(const ResolvedFile& file) const { return reviewList_.isConfirmed(file); }
    // The same for a file of Review by its item's position in items() and its own in the item,
    // read from what the model keeps of each file without a lookup.
    bool isConfirmedAt(size_t item, size_t file) const { return reviewList_.isConfirmedAt(item, file); }
    // A number that grows with each change of a Review file's confirmation; an item's own is the
    // number its files' confirmations last changed at (every item's moves when the items change).
    uint64_t confirmationChanges() const { return reviewList_.confirmationChanges(); }
    uint64_t confirmationChanges(size_t item) const { return reviewList_.confirmationChanges(item); }
    // Files that are neither certain nor confirmed: as many as the rows say need a look.
    int needsCheckingCount() const { return reviewList_.needsCheckingCount(); }
    // Items with at least one confirmed, matched file that is not locked.
    int readyItemCount() const { return reviewList_.readyItemCount(); }
    // Confirmed, matched files that are locked.
    int lockedCount() const { return reviewList_.lockedCount(); }

    // Whether the file may not be written because where its job writes lies in a folder named
    // "Media Library" and library writes are not allowed (never in an automated run).
    bool isLocked(const ResolvedFile& file) const { return reviewList_.isLocked(file); }
    bool isLocked(const Path& file) const { return reviewList_.isLocked(file); }

    // The folder for new files: the override, else the "outputFolder" setting when it is a
    // non-empty text, else the desktop folder.
    Path outputFolder() const { return reviewList_.outputFolder(); }
    // Set by the automation's output-folder option; process-wide.
    static const std::optional<Path>& outputOverride() { return ReviewList::outputOverride(); }
    static void setOutputOverride(std::optional<Path> folder) { ReviewList::setOutputOverride(std::move(folder)); }
    // How a folder is named to the user: "Home" for the home folder, else its last component.
    static std::string folderName(const Path& folder) { return ReviewList::folderName(folder); }
    // The name of the "outputFolder" setting's folder, else of the desktop folder.
    static std::string currentOutputFolderName() { return ReviewList::currentOutputFolderName(); }
    // The "Fix for Apple TV" setting: on unless stored as false.
    bool fixForAppleTV() const;
    // The row text of a queued job: an episode as "Show S01E02 · Title", a film by its title or,
    // without one, its file name without extension.
    static std::string label(const Details& details, const Path& file);
    // What "Add to Queue" says of the files it could not add ("name: reason" each), a sentence to a
    // line: "Not added: " and the one refusal, or "2 files not added:" and each refusal on its own.
    static std::vector<std::string> refusalLines(const std::vector<std::string>& refusals);
    // The toast of an adding that refused these files and added `added`: the refusal lines, then
    // "1 added to the queue." when something was added, with the refusals listed one to a line.
    static std::pair<std::string, std::optional<ToastList>> refusalToast(const std::vector<std::string>& refusals,
                                                                         size_t added);

    // ---- Moving files between Review and the queue, and out of Review.

    // Takes the files the queue took out of Review and holds them until their jobs end.
    void moveToQueue(const std::vector<ResolvedFile>& files);
    // Brings held files of unfinished jobs back into Review.
    void returnToReview(const std::vector<Path>& files);
    // Forgets a file whose job is done.
    void finishQueued(const Path& file);
    // Takes the files out of Review and forgets everything the model holds about them.
    void removeFromReview(const std::vector<Path>& files);
    // removeFromReview with the files of the item, when there is one with this id.
    void removeItem(const std::string& id);

    // ---- Adding files and scanning; the analysis and plans of Matroska files.

    // Finds the video files among files and folders, says which of them Review lists already and
    // scans the others. The phase is working when it returns, if there was anything to scan. A name
    // of a video file that leads to no regular file is left out, with a notice naming it.
    void add(const std::vector<Path>& locations);
    // Shows a short message; it goes 3.5 s later unless another message replaced it meanwhile.
    // `list` names the lines of the message that list things one to a line.
    void say(std::string text, std::optional<ToastList> list = std::nullopt);
    // The last scan, kept after it ended.
    const std::optional<TaskHandle>& task() const { return task_; }

    // Starts the analysis of every .mkv file in Review, in Review's order.
    void analyseAll();
    // Starts the background analysis of an .mkv file, once until stopAnalysis forgets it.
    void analyse(const Path& file);
    // Calls `done` once the file's analysis has ended, at once when it has none.
    void finishAnalysis(const Path& file, Completion<> done);
    // "2 sound · 1 subtitle · 3 removed".
    static std::string summary(const ConvertPlan& plan);
    // Why the queue will refuse to convert a Matroska file with this plan; none when it takes it.
    static std::optional<std::string> skipReason(const ConvertPlan& plan);
    // The same for a file by its stored plan; none without one.
    std::optional<std::string> skipReason(const Path& file) const;

    using PlanAnswer = FileWork::PlanAnswer;
    // The stored plan, else the quick plan built now and stored (then analysed); none for a file
    // that is not Matroska, and none at once while another call builds it. While only Review's
    // background builds it, the first call waits for that build.
    void plan(const Path& file, PlanAnswer done);
    // The same, but while the plan is being built, waits for that build and answers its result (and
    // the file's analysis starts then).
    void planAfterBuild(const Path& file, PlanAnswer done);
    // Reads and edits the stored plan; none when there is none. Once the plan is removed, the
    // getter gives the last plan it gave.
    std::optional<Binding<ConvertPlan>> planBinding(const Path& file);

    // ---- Details drafts, season artwork and in-place tracks.

    // Loads the drafts of the item's matched files that have none and are not loading, in the item's
    // order; nothing without a TMDB token. At most four loads run at once in the whole model, each
    // freed place taken by the next file asked for. `done` is called once every load this call
    // started has been handled. A file still loading for calls that were all cancelled is taken up
    // by this one. Once `cancel` is cancelled no load of the call starts, its files not started stop
    // loading at once, and a load that ends afterwards stores nothing, unless its answer had come
    // whole before. A load made for a record the file no longer has (a re-match, a refresh) is made
    // again; one for a file taken out of Review stores nothing.
    void loadDrafts(const LibraryItem& item, CancelToken cancel = {}, Completion<> done = {});
    // None when the file has no draft now. Read after the draft has gone, it gives the empty draft;
    // written, it stores the draft again.
    std::optional<Binding<FileDraft>> binding(const Path& file);
    // Chooses the option for the file and, for an episode of a season that shares its artwork and an
    // option that is not a still, for every loaded episode of the season and those loaded later.
    void pickArtwork(const ArtworkOption& option, const Path& file) { fileWork_.pickArtwork(option, file); }
    // Off: the season's shared picks are dropped, the drafts keep theirs. On: the file's present
    // choices become the season's.
    void setShareSeason(bool share, const std::string& key, const Path& file) {
        fileWork_.setShareSeason(share, key, file);
    }
    // The file's stored tracks, or its tracks read once on a worker and stored (an empty list for a
    // file that can't be read). Always completes with a list.
    void inPlaceTracks(const Path& file, Completion<std::vector<InPlaceTrack>> done);
    // None until the file's tracks were read; an empty list once the entry has gone.
    std::optional<Binding<std::vector<InPlaceTrack>>> inPlaceBinding(const Path& file);
    // The file's stored track list is empty because the file could not be read: it is no MP4 at
    // all, not one without sound or subtitles.
    bool tracksUnreadable(const Path& file) const { return fileWork_.tracksUnreadable(file); }

    // ---- Adding Review's files to the write queue.

    // Starts addToQueueNow with the items and returns at once.
    void addToQueue(std::vector<LibraryItem> items);
    // Makes a job of every file of the items that is certain or confirmed, matched and not locked,
    // one file after the other (loading missing details, fetching the chosen artwork, waiting for a
    // Matroska file's analysis and plan, saving the History poster), hands the jobs to the queue
    // without starting it, moves the files it took out of Review and sets the toast and the notice.
    // `done` is called once that is over; at once, with nothing changed, while the queue runs or
    // another adding is under way.
    void addToQueueNow(std::vector<LibraryItem> items, Completion<> done = {});

    // ---- Restoring original details.

    // Queues the restore of one file and starts the queue when nothing waited; nothing at all
    // during a run.
    void restoreOriginal(const Path& file);
    // The restore job restoreOriginal queues for the file, from its draft as edited; adds nothing.
    WriteQueue::Job restoreOriginalJob(const Path& file) const;

    // One restore job per file that an entry wrote successfully and whose restore point and file
    // still exist, the first entry of a path deciding for it; the Queue tab, and a start when
    // nothing waited before. Nothing at all during a run; only a notice when no entry qualifies.
    void restoreBatch(const std::vector<HistoryEntry>& entries);
    // The restore job of one History entry, or none; `seen` collects the paths already decided.
    static std::optional<WriteQueue::Job> restoreJob(const HistoryEntry& entry, std::set<std::string>& seen);

    // ---- Re-matching from the catalogues and tagging by hand.

    // The re-matches: each file becomes certain and confirmed, is regrouped, selected and shown in
    // the inspector. A TMDB one that can't be made or answered says why (the reason of
    // failureReason, "Couldn't reach the database." when no client can be made) and
    // changes nothing. `done` is called once the outcome is applied.
    void rematch(const Path& file, int64_t showID, int64_t season, int64_t episode, Completion<> done = {});
    void rematch(const Path& file, int64_t movieID, Completion<> done = {});
    void rematchExternal(const Path& file, std::shared_ptr<ExternalSource> source, const ExtShow& show, int64_t season,
                         const ExtEpisode& episode, Completion<> done = {});
    void rematchExternal(const Path& file, std::shared_ptr<ExternalSource> source, const ExtMovie& movie,
                         Completion<> done = {});
    // Looks the item's files up again in every active source with fresh answers; the refreshed files
    // lose their confirmation and drafts.
    void refreshFromTMDB(const std::string& itemID, Completion<> done = {});
    // An episode typed by hand: it still needs a look until the user accepts it.
    void manualTag(const Path& file, int64_t showID, const std::string& showName, std::optional<int64_t> showYear,
                   std::optional<std::string> posterPath, int64_t season, int64_t episode,
                   const ManualDetails& details);

private:
    struct QueueAdding;
    void addNextFile(const std::shared_ptr<QueueAdding>& run);
    void addWithDraft(const std::shared_ptr<QueueAdding>& run);
    void addWithArtwork(const std::shared_ptr<QueueAdding>& run);
    void addConversion(const std::shared_ptr<QueueAdding>& run, WriteRequest request);
    void addJob(const std::shared_ptr<QueueAdding>& run, WriteRequest request);
    void addedFile(const std::shared_ptr<QueueAdding>& run);
    // What a job tells of its file (title, show, season, episode, film or not), from the file's details.
    static void describeJob(WriteQueue::Job& job, const Details& details);
    void endAdding(const std::shared_ptr<QueueAdding>& run);

    // One caller of details loads (a loadDrafts call, or "Add to Queue" for one file), and one file's
    // load, waiting its turn or running for the callers that want it.
    struct DraftCall;
    struct DraftLoad;
    // The file's load: joined when one is under way for a caller not given up, else queued for the
    // call; the file is loading from then on.
    void askDraft(const std::shared_ptr<DraftCall>& call, const ResolvedFile& file);
    // The file's load for one caller that is never given up, with its client; `done` is told the
    // reason when it brought no details. A load of the file under way is waited for.
    void loadDraft(const ResolvedFile& file, std::shared_ptr<TMDBLookups> tmdb,
                   Completion<const std::optional<std::string>&> done);
    // The load of the file, waiting or running; none when it has none.
    std::shared_ptr<DraftLoad> draftLoadOf(const FileKey& file) const;
    // Starts waiting loads, in the order they were asked for, while fewer than four run.
    void startDraftLoads();
    // `whole`: the load's requests all ran before its caller gave it up, so its answer is whole.
    void finishDraftLoad(const std::shared_ptr<DraftLoad>& load, DetailsLoader::Loaded loaded, bool whole);
    // Takes the load out: the file stops loading and each of its callers is told, with the reason
    // when it brought no details.
    void endDraftLoad(const std::shared_ptr<DraftLoad>& load, const std::optional<std::string>& why);
    // The call no longer waits for the load; it is told, with the reason the load gave when any.
    void leaveDraftLoad(DraftLoad& load, const std::shared_ptr<DraftCall>& call, const std::optional<std::string>& why);
    // The cancelled call leaves its waiting loads; those nobody else wants stop at once.
    void stopDraftLoading(const std::shared_ptr<DraftCall>& call);
    // The file left Review: its waiting load stops, and a running one stores nothing.
    void dropDraftLoad(const Path& file);
    // The file's record was replaced (a re-match, a hand tag, a refresh): a load under way brings
    // the details of the record it had, so it is made again for the one it has now.
    void outdateDraftLoad(const Path& file);
    // Where every load of details ends: the draft is kept unless another was stored meanwhile; a
    // file left without one can't be queued, so it needs a look, with why. Gives that reason then. A
    // later load that brings the draft gives the file back the verdict and confirmation it had.
    std::optional<std::string> keepLoaded(const Path& file, DetailsLoader::Loaded loaded);
    // Rewrites one file's record, regroups Review, forgets its draft and plan, confirms and selects it.
    void replace(const Path& file, const std::function<ResolvedFile(ResolvedFile)>& transform);
    // Fetches the new match with a TMDB client on a worker and replaces the file's record with it.
    void rematchFromTMDB(const Path& file, std::function<Match(TMDBLookups&)> fetch, Completion<> done);

    void scan(const std::vector<Path>& files);
    void finishScan(const TaskHandle& current, std::vector<LibraryItem> found);
    void runAnalysis(const Path& file, const TaskHandle& analysis);
    void endAnalysis(const Path& file, const TaskHandle& analysis, std::optional<ConvertPlan> analysed);
    // Builds the quick plan of each Matroska file of Review that has none, in the background, a
    // few at once in Review's order, so that a row shows a file that will be skipped; no analysis
    // starts for them. A later call starts over from Review as it is then.
    void planReview();
    // The Matroska files of Review, in Review's order.
    std::vector<Path> matroskaFiles() const;
    void startReviewPlans();
    // A Matroska file of Review whose plan went with its match gets its quick plan again, first.
    void planAgain(const Path& file);
    void buildPlan(const Path& file, bool forReview);
    void endQuickPlan(const Path& file, std::optional<ConvertPlan> quick, bool forReview);

    ScanMatch match_;
    std::shared_ptr<const ConversionServices> conversion_;
    // The files whose last load of details brought none: why, and what they were before.
    struct Unloaded {
        std::string why;
        Verdict verdict;
        bool confirmed = false;
    };
    PerFile<Unloaded> unloaded_;
    // Every details load waiting or running, in the order asked for.
    std::vector<std::shared_ptr<DraftLoad>> draftLoads_;
    // After TMDB answers a details load with 429 or a server failure, no load is sent until its
    // back-off, and any longer wait TMDB asked for, has passed. A load asked meanwhile waits for a
    // pause that ends within the first step of the back-off; a longer one would hold a whole run up,
    // so the file is refused at once with the pause's reason.
    Politeness detailsPace_{0.0, [this] { return runtime_.clock.now(); }};
    Politeness::TimePoint detailsPausedUntil_ = Politeness::TimePoint::min();
    // How the failure that began the pause failed: a 429 backs off longer, and TMDB asked to wait.
    bool detailsPauseHard_ = false;
    bool detailsPauseBusy_ = false;
    // The waiting loads are started again when the pause ends.
    bool detailsWaking_ = false;
    void paceDetails(const DetailsLoader::Loaded& loaded);
    bool detailsPaused() const { return runtime_.clock.now() < detailsPausedUntil_; }
    // Why a load asked during a pause it does not wait for brings no details.
    std::string detailsPauseReason() const;
    // Review's Matroska files still to have their plans built in the background, and the builds
    // under way for them.
    std::deque<Path> reviewPlans_;
    int reviewPlanBuilds_ = 0;

    // ---- The rest.

    void checkMainThread() const;
    // Clears the selection when its item is no longer listed.
    void dropGoneSelection();
    // Forgets a file's analysis, draft, plan, track choices and confirmation.
    void forget(const Path& file);

    Runtime runtime_;
    ScreenState screen_;
    ReviewList reviewList_;
    FileWork fileWork_;
    WriteQueue queue_;
    HistoryStore& history_;
    std::optional<TaskHandle> task_;
    bool adding_ = false;
    PerFile<ResolvedFile> queuedFiles_;

    CatalogueAccess catalogues_;
    std::function<std::optional<std::vector<InPlaceTrack>>(const Path&)> readTracks_;

    Subscription screenTold_;
    Subscription reviewTold_;
    Subscription workTold_;
    Lifetime lifetime_;
};

}  // namespace corvel
