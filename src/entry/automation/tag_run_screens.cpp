// The tag run's pictures: the prepared sets (Review with chosen posters and a queue dressed up as a
// run, the empty Queue and History), the tour of the screens (Review, the match picker, the
// inspector page by page, Settings) and the ending that only documents.
#include <fmt/format.h>

#include <QWidget>
#include <algorithm>
#include <chrono>

#include "app/app_model.h"
#include "entry/automation/answer_key.h"
#include "entry/automation/headless.h"
#include "entry/automation/screenshots.h"
#include "entry/automation/tag_run.h"
#include "foundation/text.h"
#include "foundation/uuid.h"
#include "screens/main/history_rows.h"
#include "screens/main/picker_demo.h"

namespace corvel::Headless {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The search covers the file name alone, so a part that occurs only in a folder name finds
// nothing. An empty part would fit every file, but posterPicks drops empty pieces.
bool nameHolds(const ResolvedFile& file, std::string_view part) {
    return file.file.url.filename().string().find(part) != std::string::npos;
}

}  // namespace

// Changes each item that has at least one file whose name holds the pick's part, and then the
// whole item: the files beside the fitting one get the poster too. The poster goes into the item,
// into the matches its files have, and into the files' drafts, so that these agree. Several items
// may fit one pick.
void applyPosterPick(AppModel& model, const PosterPick& pick) {
    const size_t count = model.items().size();
    // Items are addressed by position and the count is taken once. This holds because the edit
    // below changes items in place and neither adds nor removes one.
    for (size_t position = 0; position < count; ++position) {
        const LibraryItem& item = model.items()[position];
        if (std::none_of(item.files.begin(), item.files.end(),
                         [&pick](const ResolvedFile& file) { return nameHolds(file, pick.namePart); }))
            continue;
        model.changeItems([&](std::vector<LibraryItem>& items) {
            LibraryItem& changed = items[position];
            changed.posterPath = pick.posterPath;
            for (ResolvedFile& file : changed.files)
                if (file.match) file.match->posterPath = pick.posterPath;
        });
        // The item is fetched from the model again, since the reference taken before changeItems
        // may no longer hold after the change.
        for (const ResolvedFile& file : model.items()[position].files) {
            model.changeDraft(file.file.url, [&pick](FileDraft& draft) {
                // A poster already among the options is taken out first. Otherwise putting it in
                // front would list it twice, for instance when the same pick is applied again.
                std::erase_if(draft.tall,
                              [&pick](const ArtworkOption& option) { return option.path == pick.posterPath; });
                const ArtworkOption poster{.shape = ArtworkOption::Shape::tall, .path = pick.posterPath};
                draft.tall.insert(draft.tall.begin(), poster);
                draft.chosenTall = poster;
            });
        }
    }
}

namespace {

// The picks of the "--poster-picks" file; none when it cannot be read or is not UTF-8.
std::vector<PosterPick> picksFile(const std::vector<std::string>& arguments) {
    const auto path = value("--poster-picks", arguments);
    if (!path) return {};
    const auto text = readGiven(*path);
    if (!text || !Text::isValidUtf8(*text)) return {};
    return posterPicks(*text);
}

// The chosen rows are added to those already open: the set starts as a copy of the model's, and
// merge brings in only the ids it lacks. No row is closed here.
void openHistoryRows(Automation& automation, std::set<std::string> (*choose)(const std::vector<HistoryDay>&)) {
    automation.onMain([choose](AppModel& model) {
        std::set<std::string> open = model.historyOpen();
        open.merge(choose(HistoryRows::build(model.history().entries(), 0, "")));
        model.setHistoryOpen(std::move(open));
    });
}

// Shows the tab, gives it `wait` to be drawn and takes the pair `name`.
void pictureTab(Automation& automation, AppModel::Tab tab, std::chrono::milliseconds wait, const std::string& name) {
    automation.onMain([tab](AppModel& model) { model.setTab(tab); });
    automation.pause(wait);
    both(automation, name, false);
}

// The number is what the model is given to turn the page, the name what goes into the picture's
// file name. The two must stay paired when a page is added.
struct InspectorPage {
    int number;
    const char* name;
};
constexpr InspectorPage inspectorPages[] = {{0, "details"}, {1, "tracks"}, {2, "artwork"}};

// Shows the chosen item's inspector on every page, in the window and alone in both looks.
void inspectorPictures(Automation& automation, const std::string& shots) {
    for (const InspectorPage& page : inspectorPages) {
        automation.onMain([&page](AppModel& model) { model.setInspectorPage(page.number); });
        automation.pause(5s);
        // With shots "out" and the tracks page, the base name is "out-inspector-tracks" and the
        // panel pictures are "out-inspector-tracks-panel-light.png" and
        // "out-inspector-tracks-panel-dark.png". The page is part of the name, the item is not.
        const std::string name = shots + "-inspector-" + page.name;
        both(automation, name, false);
        snapshotInspector(automation, name + "-panel-light.png", false);
        snapshotInspector(automation, name + "-panel-dark.png", true);
    }
}

}  // namespace

// Each line gives a pick when it has exactly two non-empty pieces between bars; other lines are
// passed over in silence. "a|b" and "|a||b|" both give the pair a, b, while "a" and "a|b|c" give
// nothing.
std::vector<PosterPick> posterPicks(std::string_view text) {
    std::vector<PosterPick> picks;
    size_t start = 0;
    while (start < text.size()) {
        // A line ends at a line feed that does not follow a carriage return: such a pair is one
        // character that is no line feed.
        size_t end = start;
        while (end < text.size() && (text[end] != '\n' || (end > start && text[end - 1] == '\r'))) ++end;
        // In "a|b\r\nc|d" the pair does not end the line, so the whole text is one line with the
        // pieces "a", "b\r\nc" and "d", and gives no pick. A picks file therefore needs plain line
        // feeds.
        const std::string_view line = text.substr(start, end - start);
        // For a last line without a line feed, end is the text's size, so start lands one past it
        // and the outer loop stops after that line has been used.
        start = end + 1;
        std::vector<std::string_view> pieces;
        size_t from = 0;
        // A missing bar is clamped to the line's size, so the last piece needs no case of its own,
        // and from then becomes size + 1, which ends the loop. After a bar at the very end, from
        // equals size and the empty rest is dropped.
        while (from <= line.size()) {
            const size_t bar = std::min(line.find('|', from), line.size());
            if (bar > from) pieces.push_back(line.substr(from, bar - from));
            from = bar + 1;
        }
        if (pieces.size() == 2) picks.push_back({std::string(pieces[0]), std::string(pieces[1])});
    }
    return picks;
}

// Sets the jobs by their place in the queue: the first four done, the fifth at 0.64 and the sixth
// at 0.18. A queue of three shows only finished jobs, so at least five are needed for one to
// appear running.
void stageProgress(WriteQueue& queue) {
    struct Stage {
        WriteQueue::Job::State state;
        double fraction;
        const char* step;
    };
    using State = WriteQueue::Job::State;
    static const Stage stages[] = {
        {State::done, 1.0, "Done"},
        {State::done, 1.0, "Done"},
        {State::done, 1.0, "Done"},
        {State::done, 1.0, "Done"},
        {State::running, 0.64, "Writing details and artwork"},
        {State::running, 0.18, "Saving the original details"},
    };
    queue.setActive(true);
    // The ids are copied out before anything is set, so that no loop walks the job list while the
    // setters change it.
    std::vector<std::string> ids;
    for (const WriteQueue::Job& job : queue.jobs()) ids.push_back(job.id);
    for (size_t position = 0; position < ids.size(); ++position) {
        // The size is set before the check on the position, so jobs beyond the sixth get it too,
        // while their state, fraction and step stay as they were.
        queue.setJobSize(ids[position], 420000000);
        if (position >= std::size(stages)) continue;
        const Stage& stage = stages[position];
        queue.setJobState(ids[position], stage.state);
        queue.setJobFraction(ids[position], stage.fraction);
        queue.setJobStep(ids[position], stage.step);
    }
}

// Looks at the first day only. Its first row is opened whatever its result, its second only when
// it failed: a good row followed by two failed ones opens the first two.
std::set<std::string> rowsOpenedAfterShots(const std::vector<HistoryDay>& days) {
    std::set<std::string> open;
    if (days.empty()) return open;
    const std::vector<HistoryRow>& rows = days.front().rows;
    // A row is known by the id of its first entry, so each row looked at must hold at least one
    // entry.
    for (size_t row = 0; row < std::min<size_t>(2, rows.size()); ++row)
        if (row == 0 || rows[row].failed) open.insert(rows[row].entries.front().id);
    return open;
}

// Opens the first row of each of the first two days. A day without rows is skipped but still
// counts as one of the two, so an empty day followed by two full ones opens a single row.
std::set<std::string> rowsOpenedAfterRun(const std::vector<HistoryDay>& days) {
    std::set<std::string> open;
    for (size_t day = 0; day < std::min<size_t>(2, days.size()); ++day)
        if (!days[day].rows.empty()) open.insert(days[day].rows.front().entries.front().id);
    return open;
}

// The entry is dated an hour before now, so soon after midnight it falls on the day before: 00:30
// gives 23:30. Its id and batch id are new on each call, which keeps two samples apart. Without
// files a fixed path stands in.
HistoryEntry sampleFailure(const std::vector<fs::path>& files, Clock::TimePoint now) {
    HistoryEntry entry;
    entry.id = Uuid::make();
    entry.date = now - 3600s;
    entry.path = files.empty() ? "/tmp/x.mp4" : files.front().string();
    entry.title = "Halloween";
    entry.isMovie = true;
    entry.result = "failed";
    entry.message = "verification failed: the new file doesn't match the original";
    entry.size = 1;
    entry.batchID = Uuid::make();
    entry.year = 2018;
    entry.how = "Changed in place";
    entry.summary = "details and cover art";
    return entry;
}

void websiteShots(Automation& automation, const std::string& prefix, const std::vector<std::string>& arguments) {
    const auto items = automation.onMain([](AppModel& model) { return model.items(); });
    // Each load is waited for before the next begins, and all come before the picks, because
    // applyPosterPick edits the drafts and a later load could replace what it chose.
    for (const LibraryItem& item : items)
        automation.untilDone(
            [&item](AppModel& model, Completion<> done) { model.loadDrafts(item, {}, std::move(done)); });
    // Picks are applied in the order of the file. When two fit the same item, the later one ends
    // up in front and chosen.
    for (const PosterPick& pick : picksFile(arguments))
        automation.onMain([&pick](AppModel& model) { applyPosterPick(model, pick); });
    const std::string selection = value("--select", arguments).value_or("Sintel");
    automation.onMain([&selection](AppModel& model) {
        const auto& all = model.items();
        const auto chosen = std::find_if(all.begin(), all.end(), [&selection](const LibraryItem& item) {
            return containsFolded(item.title, selection);
        });
        // When no title holds the selection, the review item and inspector file stay as they are;
        // the tab and the inspector page are still set and the pictures still taken.
        if (chosen != all.end()) {
            const std::optional<fs::path> first =
                chosen->files.empty() ? std::nullopt : std::optional(chosen->files.front().file.url);
            model.setReviewID(chosen->id);
            model.setInspectorFile(first);
        }
        model.setTab(AppModel::Tab::review);
        model.setInspectorShown(true);
        model.setInspectorPage(0);
    });
    automation.pause(8s);
    both(automation, prefix + "-review", false);
    addReviewToQueue(automation);
    // The staging has to follow the adding, since stageProgress only touches jobs that are in the
    // queue when it is called.
    automation.onMain([](AppModel& model) { stageProgress(model.queue()); });
    pictureTab(automation, AppModel::Tab::queue, 4s, prefix + "-queue");
    automation.quit();
}

// Title and reasons are each made one line before they are joined, and the reasons are parted by
// "; ", as in "E16 before: Halloween | first; second".
std::string e16BeforeLine(const ResolvedFile& file) {
    return fmt::format("E16 before: {} | {}", file.match ? oneLine(file.match->title) : "no match",
                       oneLine(fmt::format("{}", fmt::join(file.verdict.reasons(), "; "))));
}

// Both pointers may be null. Without a file the manual title is "none" and both flags are false,
// even if confirmed was passed as true; without a draft its title is "none" and the label empty,
// which leaves a space at the end of the line.
std::string e16AfterLine(const ResolvedFile* file, bool confirmed, const FileDraft* draft) {
    const bool manual = file && file->match && file->match->manual;
    const std::string label = draft ? draft->details.episodeLabel().value_or("") : "";
    return fmt::format("E16 after manual: {} | verdict certain: {} | confirmed: {} | draft: {} {}",
                       manual ? oneLine(file->match->manual->title) : "none", file && file->verdict.isCertain(),
                       file && confirmed, draft ? oneLine(draft->details.title) : "none", oneLine(label));
}

ManualDetails handTagDetails() {
    ManualDetails details;
    details.title = "The Planet Beneath the Pavement";
    details.description =
        "When a sinkhole opens outside the corner shop, the neighbors argue over whether to fill it in or sell "
        "tickets.";
    details.releaseDate = "2026-06-17";
    details.cast = {"Mara Quill", "Desmond Oake"};
    return details;
}

// Prints the file's state, pictures the picker once per row, then tags the file by hand, pictures
// Review and prints the state again, so that the two lines show what the manual tag changed.
void pickerDemo(Automation& automation, const std::string& prefix, const ResolvedFile& demo) {
    struct Row {
        const char* name;
        const char* mode;
        SourceID tab;
    };
    static const Row rows[] = {{"appletv", "apple", SourceID::appleTV},
                               {"itunes", "apple", SourceID::itunes},
                               {"tmdb", "across", SourceID::tmdb},
                               {"manual", "manual", SourceID::tmdb}};
    automation.print(e16BeforeLine(demo));
    const fs::path& url = demo.file.url;
    for (const Row& row : rows) {
        automation.onMain([&row, &url](AppModel& model) {
            // Mode and tab are shared statics, set in the same call and ahead of the URL that
            // opens the picker, so that it opens on the wanted page. They keep the last row's
            // values afterwards.
            PickerDemo::mode = row.mode;
            PickerDemo::tab = row.tab;
            model.setMatchPickerURL(url);
        });
        automation.pause(16s);
        both(automation, prefix + "-picker-" + row.name, true);
        // The rows share one URL. Without closing the picker in between, the next row would only
        // set the same URL again instead of opening it anew.
        automation.onMain([](AppModel& model) { model.setMatchPickerURL(std::nullopt); });
        automation.pause(1s);
    }
    automation.onMain([&url](AppModel& model) {
        model.manualTag(url, 456, std::string(PickerDemo::showTitle), 1989, std::nullopt, 37, 16, handTagDetails());
        model.setTab(AppModel::Tab::review);
        model.setInspectorShown(true);
        model.setInspectorPage(0);
    });
    automation.pause(7s);
    both(automation, prefix + "-manual-review", false);
    automation.print(automation.onMain([&url](AppModel& model) {
        // The list is held in a local because found points into it; only the finished string
        // leaves the main thread.
        const auto files = model.allFiles();
        const auto file =
            std::find_if(files.begin(), files.end(), [&url](const ResolvedFile& f) { return f.file.url == url; });
        const auto draft = model.drafts().find(FileKey(url));
        const ResolvedFile* found = file == files.end() ? nullptr : &*file;
        return e16AfterLine(found, found && model.isConfirmed(*found),
                            draft == model.drafts().end() ? nullptr : &draft->second);
    }));
    automation.quit();
}

// The first picture is taken without choosing a tab, so the empty Queue must already be on screen.
// The forced empty History is not switched back, as the run quits right after.
void emptyShots(Automation& automation, const std::string& prefix) {
    both(automation, prefix + "-queue-empty", false);
    automation.onMain([](AppModel& model) { model.setForceEmptyHistory(true); });
    pictureTab(automation, AppModel::Tab::history, 1500ms, prefix + "-history-empty");
    automation.quit();
}

// Needs request.shots to be set. False means the inspector is hidden again, which the
// "-library-nopanel" picture of queueRunOpening builds on; true means Settings was asked for and
// settingsShots is on, both of which shotsOnlyEnding undoes.
bool tour(Automation& automation, const TagRequest& request) {
    const std::string& shots = *request.shots;
    const std::vector<std::string>& arguments = request.arguments;
    both(automation, shots + "-library", false);
    const std::optional<std::string> inspect = value("--inspect-file", arguments);

    const auto ambiguous = automation.onMain([](AppModel& model) -> std::optional<fs::path> {
        for (const ResolvedFile& file : model.allFiles())
            if (file.ambiguous) return file.file.url;
        return std::nullopt;
    });
    if (ambiguous) {
        automation.onMain([&ambiguous](AppModel& model) { model.setMatchPickerURL(ambiguous); });
        automation.pause(6s);
        both(automation, shots + "-picker", true);
        automation.onMain([](AppModel& model) { model.setMatchPickerURL(std::nullopt); });
        automation.pause(800ms);
    }

    const auto items = automation.onMain([](AppModel& model) { return model.items(); });
    // The items are a copy, so the references handed to the main thread stay good through the long
    // pauses. An item must pass both filters that are given; with neither, every item is pictured.
    for (const LibraryItem& item : items) {
        if (request.reviewName && !containsFolded(item.title, *request.reviewName)) continue;
        std::optional<fs::path> shown;
        if (inspect) {
            const auto file = std::find_if(item.files.begin(), item.files.end(),
                                           [&inspect](const ResolvedFile& f) { return nameHolds(f, *inspect); });
            if (file == item.files.end()) continue;
            shown = file->file.url;
        }
        automation.onMain([&item, &shown](AppModel& model) {
            model.setReviewID(item.id);
            model.setInspectorShown(true);
            if (shown) model.setInspectorFile(shown);
        });
        inspectorPictures(automation, shots);
    }

    if (!hasFlag(arguments, "--shots-only")) {
        automation.onMain([](AppModel& model) { model.setInspectorShown(false); });
        automation.pause(1s);
        return false;
    }
    if (hasFlag(arguments, "--sample-failure")) {
        automation.onMain([&request](AppModel& model) {
            model.history().append(sampleFailure(request.files, model.runtime().clock.now()));
        });
    }
    automation.onMain([](AppModel& model) { model.setOpenSettingsTick(model.openSettingsTick() + 1); });
    automation.pause(1500ms);
    settingsShots = true;
    both(automation, shots + "-settings", false);
    return true;
}

// Closes the first window with "settings" in its title and leaves others alone. The queue is
// filled only to be pictured waiting, and the History rows are opened before their tab is shown.
void shotsOnlyEnding(Automation& automation, const std::string& shots) {
    settingsShots = false;
    automation.onMain([&automation](AppModel&) {
        for (QWidget* window : automation.windows()) {
            if (!containsFolded(window->windowTitle().toStdString(), "settings")) continue;
            window->close();
            return;
        }
    });
    addReviewToQueue(automation);
    pictureTab(automation, AppModel::Tab::queue, 1500ms, shots + "-queue-waiting");
    openHistoryRows(automation, rowsOpenedAfterShots);
    pictureTab(automation, AppModel::Tab::history, 1500ms, shots + "-history");
    automation.quit();
}

void queueRunOpening(Automation& automation, const std::string& shots) {
    both(automation, shots + "-library-nopanel", false);
    automation.onMain([](AppModel& model) { model.setReviewID(std::nullopt); });
}

void queueRunAfterAdd(Automation& automation, const std::string& shots) {
    pictureTab(automation, AppModel::Tab::review, 1500ms, shots + "-review-after-add");
    pictureTab(automation, AppModel::Tab::queue, 2s, shots + "-queue-waiting");
}

// Takes the first picture of whatever tab is showing, which is the Queue if nothing changed it
// since queueRunAfterAdd. Unlike shotsOnlyEnding it does not quit, so that is left to the caller.
void queueRunEnd(Automation& automation, const std::string& shots) {
    automation.pause(1s);
    both(automation, shots + "-queue-done", false);
    openHistoryRows(automation, rowsOpenedAfterRun);
    pictureTab(automation, AppModel::Tab::history, 1500ms, shots + "-history");
}

}  // namespace corvel::Headless
