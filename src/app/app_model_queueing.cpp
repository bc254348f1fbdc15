// "Add to Queue": every ready file of Review becomes one job of the write queue. The work is a chain
// of main-thread steps, one file after the other; details loads, image downloads and plan builds run
// on workers, so the window stays live while a whole season is added.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "app/app_model.h"
#include "app/history_posters.h"
#include "foundation/file_extension.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/uuid.h"
#include "sources/lookup_failure.h"
#include "sources/tmdb_client.h"
#include "tagging/tag_builder.h"

namespace corvel {

namespace {

// The catalogue's size names: designed artwork at the sizes Apple TV shows it, a still as taken.
std::string artworkSize(const ArtworkOption& option) {
    if (option.shape == ArtworkOption::Shape::tall) return "w780";
    return option.isStill ? "original" : "w1280";
}
constexpr std::string_view posterSize = "w92";

// The picture's bytes, or none: a failed download only means the file goes without it.
std::optional<std::string> download(TMDBLookups& tmdb, const std::string& path, std::string_view size) {
    try {
        return tmdb.imageData(path, std::string(size));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<int> narrow(const std::optional<int64_t>& value) {
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

std::string nameOf(const std::filesystem::path& file) { return file.filename().string(); }

// A reason as the end of a sentence.
std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

}  // namespace

std::vector<std::string> AppModel::refusalLines(const std::vector<std::string>& refusals) {
    if (refusals.empty()) return {};
    if (refusals.size() == 1) return {"Not added: " + sentence(refusals.front())};
    std::vector<std::string> lines{fmt::format("{} files not added:", refusals.size())};
    for (const std::string& refusal : refusals) lines.push_back(sentence(refusal));
    return lines;
}

std::pair<std::string, std::optional<AppModel::ToastList>> AppModel::refusalToast(
    const std::vector<std::string>& refusals, size_t added) {
    const std::vector<std::string> lines = refusalLines(refusals);
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    if (added > 0) text += fmt::format("\n{} added to the queue.", added);
    // After "2 files not added:", a refusal to a line.
    std::optional<ToastList> list;
    if (lines.size() > 1) list = ToastList{1, lines.size() - 1};
    return {std::move(text), list};
}

// One run: what was read once at its start, the file at hand and what the run has made so far.
struct AppModel::QueueAdding {
    std::shared_ptr<TMDBLookups> tmdb;
    std::vector<ResolvedFile> taken;
    bool fixLayout = true;
    Completion<> done;

    size_t next = 0;
    std::vector<WriteQueue::Job> jobs;
    std::vector<std::string> refusals;

    // The file at hand: its draft as read after any load, the items of its details, and what its job
    // is to say of how they were made.
    FileDraft draft;
    std::vector<IlstEditor::Atom> atoms;
    std::vector<std::string> notes;
    // Its tracks when some are left out.
    std::optional<std::vector<InPlaceTrack>> partTracks;
    // Its job, until its poster is saved.
    std::optional<WriteQueue::Job> job;

    const ResolvedFile& file() const { return taken[next]; }
    const Path& url() const { return taken[next].file.url; }
};

void AppModel::addToQueue(std::vector<LibraryItem> items) {
    checkMainThread();
    runtime_.mainThread.post(lifetime_.token(),
                             [this, items = std::move(items)]() mutable { addToQueueNow(std::move(items)); });
}

void AppModel::addToQueueNow(std::vector<LibraryItem> items, Completion<> done) {
    checkMainThread();
    if (!done) done = [] {};
    // Jobs handed over during a run would be dropped while their files left Review.
    if (queue_.active() || adding_) {
        done();
        return;
    }
    auto run = std::make_shared<QueueAdding>();
    run->tmdb = catalogues_.tmdb(false, {});
    if (!run->tmdb) {
        say("Add your TMDB key in Settings first.");
        done();
        return;
    }
    run->done = std::move(done);
    setAdding(true);

    const FileSet& confirmedFiles = confirmed();
    int needLook = 0;
    for (LibraryItem& item : items) {
        for (ResolvedFile& file : item.files) {
            const FileKey key(file.file.url);
            const bool accepted = file.verdict.isCertain() || confirmedFiles.contains(key);
            if (!accepted)
                ++needLook;
            else if (file.match && !isLocked(file))
                run->taken.push_back(std::move(file));
        }
    }
    if (needLook > 0)
        setNotice(fmt::format("{} file{} still need a look and weren't added.", needLook, needLook == 1 ? "" : "s"));
    else
        setNotice(std::nullopt);
    run->fixLayout = fixForAppleTV();
    addNextFile(run);
}

void AppModel::addNextFile(const std::shared_ptr<QueueAdding>& run) {
    if (run->next == run->taken.size()) {
        endAdding(run);
        return;
    }
    run->draft = {};
    run->atoms.clear();
    run->notes.clear();
    run->partTracks.reset();
    run->job.reset();
    if (drafts().contains(FileKey(run->url()))) {
        addWithDraft(run);
        return;
    }
    // A file whose details are loading already (the inspector asked for them) waits for that load
    // rather than asking again. A draft stored while it loaded (the inspector's, perhaps edited
    // already) is the one to write.
    loadDraft(run->file(), run->tmdb, [this, run](const std::optional<std::string>& why) {
        if (why) run->refusals.push_back(nameOf(run->url()) + ": " + reasonAfterName(*why));
        addWithDraft(run);
    });
}

void AppModel::addWithDraft(const std::shared_ptr<QueueAdding>& run) {
    const auto stored = drafts().find(FileKey(run->url()));
    if (stored == drafts().end()) {
        addedFile(run);
        return;
    }
    run->draft = stored->second;
    run->notes = run->draft.notes;
    const std::optional<ArtworkOption> chosen = run->draft.chosen(ArtworkStyles::current());
    if (!chosen) {
        run->atoms = TagBuilder::atoms(run->draft.details, std::nullopt);
        addWithArtwork(run);
        return;
    }
    // The items are made beside the download: checking the picture and copying a large cover into
    // them would hold up the main thread.
    struct Made {
        std::vector<IlstEditor::Atom> atoms;
        bool leftOut = false;
    };
    runtime_.workers.run(
        [tmdb = run->tmdb, path = chosen->path, size = artworkSize(*chosen), details = run->draft.details] {
            const std::optional<std::string> bytes = download(*tmdb, path, size);
            std::optional<IlstEditor::CoverImage> cover;
            if (bytes) cover = TagBuilder::cover(*bytes);
            return Made{TagBuilder::atoms(details, cover), !cover};
        },
        whileAlive(lifetime_.token(), [this, run](Made made) {
            run->atoms = std::move(made.atoms);
            // Whatever kept the chosen picture out (a failed download, bytes that are no picture or
            // one refused by the check), the job says so.
            if (made.leftOut) run->notes.emplace_back(TagBuilder::unreadableCoverNote);
            addWithArtwork(run);
        }));
}

void AppModel::addWithArtwork(const std::shared_ptr<QueueAdding>& run) {
    const Path& url = run->url();
    const std::string extension = lowerExtension(url);
    const bool mp4 = extension == "mp4" || extension == "m4v";
    const Path folder = Settings::boolValue("outputSameFolder", false) ? url.parent_path() : outputFolder();

    WriteRequest request;
    request.file = url;
    request.mode = WriteRequest::Details{std::move(run->atoms)};
    request.fixLayout = run->fixLayout;
    if (mp4) {
        if (auto tracks = inPlaceTracks().find(FileKey(url)); tracks != inPlaceTracks().end()) {
            for (const InPlaceTrack& track : tracks->second)
                if (!track.keep) request.dropTracks.push_back(static_cast<int>(track.id));
            if (!request.dropTracks.empty()) {
                request.outputDir = folder;
                run->partTracks = tracks->second;
            }
        }
        addJob(run, std::move(request));
        return;
    }
    request.outputDir = folder;
    request.mode =
        ConvertRequest{url, std::nullopt, std::move(std::get<WriteRequest::Details>(request.mode).atoms), folder};
    if (extension == "mov")
        addJob(run, std::move(request));
    else
        addConversion(run, std::move(request));
}

void AppModel::addConversion(const std::shared_ptr<QueueAdding>& run, WriteRequest request) {
    const Lifetime::Token alive = lifetime_.token();
    auto withPlan = whileAlive(alive, [this, run, request](std::optional<ConvertPlan> plan) mutable {
        const std::string name = nameOf(run->url());
        if (!plan) {
            run->refusals.push_back(name + ": this file can't be read");
            addedFile(run);
            return;
        }
        std::optional<ConvertPlanSnapshot> snapshot = conversion_->snapshot(*plan);
        if (!snapshot) {
            run->refusals.push_back(name + ": " + plan->videoVerdict.unsupportedReason.value_or("can't be converted"));
            addedFile(run);
            return;
        }
        std::get<ConvertRequest>(request.mode).plan = std::move(snapshot);
        addJob(run, std::move(request));
    });
    // A plan another caller is building (the Tracks page just opened the file) is waited for too.
    finishAnalysis(run->url(), whileAlive(alive, [this, run, withPlan = std::move(withPlan)]() mutable {
                       planAfterBuild(run->url(), std::move(withPlan));
                   }));
}

void AppModel::addJob(const std::shared_ptr<QueueAdding>& run, WriteRequest request) {
    const ResolvedFile& file = run->file();
    const Details& details = run->draft.details;
    const bool inPlace = std::holds_alternative<WriteRequest::Details>(request.mode) && request.dropTracks.empty();
    WriteQueue::Job job;
    job.id = Uuid::make();
    job.label = label(details, file.file.url);
    describeJob(job, details);
    job.size = static_cast<uint64_t>(std::max<int64_t>(file.file.size, 1));
    job.how = inPlace ? "Changed in place" : "New .m4v";
    job.posterPath = file.match->posterPath;
    job.year = narrow(file.match->year);
    job.notes = run->notes;
    job.request = std::move(request);
    run->job = std::move(job);

    const std::optional<std::string>& poster = file.match->posterPath;
    std::error_code ec;
    if (!poster || std::filesystem::exists(HistoryPosters::file(*poster), ec)) {
        addedFile(run);
        return;
    }
    runtime_.workers.run(
        [tmdb = run->tmdb, poster = *poster] {
            if (auto bytes = download(*tmdb, poster, posterSize)) HistoryPosters::save(*bytes, poster);
        },
        whileAlive(lifetime_.token(), [this, run] { addedFile(run); }));
}

void AppModel::describeJob(WriteQueue::Job& job, const Details& details) {
    job.title = details.title;
    if (details.kind == MediaKind::tv) job.show = details.show;
    job.season = narrow(details.season);
    job.episode = narrow(details.episode);
    job.isMovie = details.kind == MediaKind::movie;
}

void AppModel::addedFile(const std::shared_ptr<QueueAdding>& run) {
    // The summary is the last thing read of the file, after every wait for it.
    if (run->job) {
        WriteQueue::Job& job = *run->job;
        const auto* conversion = std::get_if<ConvertRequest>(&job.request.mode);
        const auto plan = conversion ? plans().find(FileKey(run->url())) : plans().end();
        if (run->partTracks)
            job.summary = InPlaceTracks::summary(*run->partTracks);
        else if (plan != plans().end())
            job.summary = summary(plan->second);
        else
            // Details in place, or a conversion without a plan of tracks to tell of (a MOV's): what is
            // written, the cover named only when there is one.
            job.summary = TagBuilder::summary(conversion ? conversion->atoms
                                                         : std::get<WriteRequest::Details>(job.request.mode).atoms);
        run->jobs.push_back(std::move(job));
        run->job.reset();
    }
    ++run->next;
    // Each file is a step of its own on the main thread.
    runtime_.mainThread.post(lifetime_.token(), [this, run] { addNextFile(run); });
}

void AppModel::endAdding(const std::shared_ptr<QueueAdding>& run) {
    const bool running = queue_.active();
    std::vector<std::pair<std::string, Path>> made;
    for (const WriteQueue::Job& job : run->jobs) made.emplace_back(job.id, job.request.file);
    const std::vector<WriteQueue::Job> added = queue_.add(std::move(run->jobs));
    std::set<std::string> addedIDs;
    FileSet addedFiles;
    for (const WriteQueue::Job& job : added) {
        addedIDs.insert(job.id);
        addedFiles.insert(FileKey(job.request.file));
    }
    // The queue leaves out a job whose file already waits: that file keeps its place in Review.
    if (!running)
        for (const auto& [id, file] : made)
            if (!addedIDs.contains(id)) run->refusals.push_back(nameOf(file) + ": already waiting in the queue");

    std::vector<ResolvedFile> moving;
    for (ResolvedFile& file : run->taken)
        if (addedFiles.contains(FileKey(file.file.url))) moving.push_back(std::move(file));
    if (!moving.empty()) moveToQueue(moving);

    const size_t count = added.size();
    if (count > 0 && run->refusals.empty())
        say(count == 1 ? "Added to Queue" : fmt::format("{} added to Queue", count));
    for (const std::string& line : refusalLines(run->refusals)) addNotice(line);
    if (count > 0) addNotice(fmt::format("{} added to the queue.", count));
    // The toast tells the whole outcome, each sentence on a line of its own.
    if (!run->refusals.empty()) {
        auto [text, list] = refusalToast(run->refusals, count);
        say(std::move(text), list);
    }
    setAdding(false);
    run->done();
}

bool AppModel::fixForAppleTV() const {
    checkMainThread();
    return Settings::boolValue("fixForAppleTV", true);
}

std::string AppModel::label(const Details& details, const Path& file) {
    if (details.kind != MediaKind::tv) return details.title.empty() ? file.stem().string() : details.title;
    return details.show + " " + details.episodeLabel().value_or("") + " \xC2\xB7 " + details.title;
}

}  // namespace corvel
