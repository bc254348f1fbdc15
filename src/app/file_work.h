// What is made for each file of Review while it waits there: its details draft and the artwork shared
// across its season, the track choices of an MP4 changed in place, the conversion plan of a Matroska
// file and that file's analysis. Observable on its own, so that a page that shows one file's work is
// not told of the list's changes. Main thread only: every public member checks it in debug builds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/analysis_gate.h"
#include "app/executor.h"
#include "app/observable.h"
#include "app/task_handle.h"
#include "convert/convert_plan.h"
#include "foundation/file_key.h"
#include "tagging/artwork.h"
#include "tagging/file_draft.h"
#include "tagging/in_place_tracks.h"

namespace corvel {

enum class FileWorkField {
    drafts,
    loadingDrafts,
    draftsWaitUntil,
    seasonsApart,
    seasonPick,
    inPlaceTracks,
    plans,
    loadingPlans,
    analysisProgress,
};

class FileWork : public Observable<FileWorkField> {
public:
    using Field = FileWorkField;
    using Path = std::filesystem::path;
    // Every per-file map and set is keyed by the file's path as the scan found it, an absolute,
    // lexically normal path: comparing keys is comparing the files.
    template <class Value>
    using PerFile = std::map<FileKey, Value>;
    using FileSet = std::set<FileKey>;
    using PlanAnswer = Completion<std::optional<ConvertPlan>>;
    // Told of a change of one file's track choices, or of every file's without one, before the
    // observers are: what depends on the choices is stale by then.
    using TracksChanged = std::function<void(const FileKey*)>;

    FileWork(Executor& mainThread, TracksChanged tracksChanged);

    // ---- The fields. Setters of a value that compares store an equal value silently; any
    // assignment to drafts or plans, and every change of one entry, notifies.

    const PerFile<FileDraft>& drafts() const { return drafts_; }
    void setDrafts(PerFile<FileDraft> drafts);
    void setDraft(const Path& file, FileDraft draft);
    // Changes a stored draft in place; nothing happens when the file has none.
    void changeDraft(const Path& file, const std::function<void(FileDraft&)>& change);
    void removeDraft(const Path& file);
    const FileSet& loadingDrafts() const { return loadingDrafts_; }
    void setLoadingDrafts(FileSet files);
    void insertLoadingDraft(const Path& file);
    void eraseLoadingDraft(const Path& file);
    // While loads of details wait for TMDB's pause to end, no request going out: until when.
    const std::optional<std::chrono::system_clock::time_point>& draftsWaitUntil() const { return draftsWaitUntil_; }
    void setDraftsWaitUntil(std::optional<std::chrono::system_clock::time_point> until);

    const std::set<std::string>& seasonsApart() const { return seasonsApart_; }
    void setSeasonsApart(std::set<std::string> keys);
    const std::map<std::string, ArtworkOption>& seasonPick() const { return seasonPick_; }
    void setSeasonPick(std::map<std::string, ArtworkOption> picks);
    // Chooses the option for the file and, for an episode of a season that shares its artwork and an
    // option that is not a still, for every loaded episode of the season and those loaded later.
    void pickArtwork(const ArtworkOption& option, const Path& file);
    // Off: the season's shared picks are dropped, the drafts keep theirs. On: the file's present
    // choices become the season's.
    void setShareSeason(bool share, const std::string& key, const Path& file);
    // Takes the season's shared artwork into a newly made draft.
    void adoptSeasonArt(FileDraft& draft) const;

    const PerFile<std::vector<InPlaceTrack>>& inPlaceTracks() const { return inPlaceTracks_; }
    void setInPlaceTracks(PerFile<std::vector<InPlaceTrack>> tracks);
    void setInPlaceTracks(const Path& file, std::vector<InPlaceTrack> tracks);
    // Stores the tracks read from the file, or an empty list remembered as unreadable for none.
    void setReadTracks(const Path& file, const std::optional<std::vector<InPlaceTrack>>& read);
    // The file's stored track list is empty because the file could not be read: it is no MP4 at
    // all, not one without sound or subtitles.
    bool tracksUnreadable(const Path& file) const;

    const PerFile<ConvertPlan>& plans() const { return plans_; }
    void setPlans(PerFile<ConvertPlan> plans);
    void setPlan(const Path& file, ConvertPlan plan);
    void removePlan(const Path& file);
    const FileSet& loadingPlans() const { return loadingPlans_; }
    void setLoadingPlans(FileSet files);
    // Marks the file's plan as being built, with `done` to answer once it is.
    void startPlan(const Path& file, PlanAnswer done);
    // Marks the file's plan as being built with no one waiting for it yet (Review's own build).
    void startPlan(const Path& file);
    // Someone waits for the plan being built.
    bool planAskedFor(const Path& file) const;
    // The file was forgotten while its plan was being built; asking again clears the mark.
    bool takeForgottenPlanBuild(const Path& file);
    // One more caller waiting for the plan being built.
    void waitForPlan(const Path& file, PlanAnswer done);
    // The file's plan is built or could not be: answers every caller waiting for it.
    void endPlan(const Path& file, const std::optional<ConvertPlan>& answer);

    const PerFile<double>& analysisProgress() const { return analysisProgress_; }
    void setAnalysisProgress(PerFile<double> progress);
    void setAnalysisProgress(const Path& file, double fraction);
    void eraseAnalysisProgress(const Path& file);

    // The analysis of each file that has had one; an entry stays after its analysis has ended.
    const PerFile<TaskHandle>& analysisTasks() const { return analysisTasks_; }
    // Records the handle of a file's analysis as it starts.
    void trackAnalysis(const Path& file, TaskHandle task);
    // Cancels the file's analysis when there is one, then forgets its task and its progress.
    void stopAnalysis(const Path& file);
    AnalysisGate& analysisGate() { return analysisGate_; }

    // Forgets the file's analysis, draft, plan and track choices.
    void forget(const Path& file);

private:
    void checkMainThread() const;

    Executor& mainThread_;
    TracksChanged tracksChanged_;

    PerFile<FileDraft> drafts_;
    FileSet loadingDrafts_;
    std::optional<std::chrono::system_clock::time_point> draftsWaitUntil_;
    std::set<std::string> seasonsApart_;
    std::map<std::string, ArtworkOption> seasonPick_;
    PerFile<std::vector<InPlaceTrack>> inPlaceTracks_;
    // Files whose last reading of their tracks failed.
    FileSet unreadableTracks_;
    PerFile<ConvertPlan> plans_;
    FileSet loadingPlans_;
    // Callers waiting for the build of a file's plan.
    PerFile<std::vector<PlanAnswer>> planWaiters_;
    // Files forgotten while their plan was being built: the plan is stored only for a caller waiting.
    FileSet forgottenPlanBuilds_;
    PerFile<double> analysisProgress_;
    PerFile<TaskHandle> analysisTasks_;
    AnalysisGate analysisGate_;
};

}  // namespace corvel
