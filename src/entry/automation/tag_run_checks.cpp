// The tag run's first stages after matching: confirming matches, leaving tracks of MP4 files out,
// and the plan test, which times the track list of every Matroska file and follows its analysis.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "app/app_model.h"
#include "entry/automation/headless.h"
#include "entry/automation/tag_run.h"
#include "foundation/file_extension.h"

namespace corvel::Headless {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The match is case-sensitive and looks at the file name alone, never at the folders above it. An
// empty `part` is found in every name, which "--confirm-all" relies on.
bool nameContains(const fs::path& file, std::string_view part) {
    return file.filename().string().find(part) != std::string::npos;
}

// Review's files, as the stage takes them when it starts.
std::vector<fs::path> reviewFiles(Automation& automation) {
    // Paths are copied out in one visit to the model, so callers can wait between files without
    // holding references into Review while it may change.
    return automation.onMain([](AppModel& model) {
        std::vector<fs::path> files;
        for (const LibraryItem& item : model.items())
            for (const ResolvedFile& file : item.files) files.push_back(file.file.url);
        return files;
    });
}

// Confirms, in one change of the model, the files of Review whose names contain `part`.
void confirmNamed(Automation& automation, std::string_view part) {
    automation.onMain([part](AppModel& model) {
        // Starts from the files already confirmed, so repeated calls add up and none takes a
        // confirmation back.
        AppModel::FileSet confirmed = model.confirmed();
        for (const LibraryItem& item : model.items())
            for (const ResolvedFile& file : item.files)
                if (nameContains(file.file.url, part)) confirmed.insert(FileKey(file.file.url));
        model.setConfirmed(std::move(confirmed));
    });
}

// Fetches each matching file's track list, clears `keep` on the listed IDs and stores the whole
// list back. It never sets `keep`, so a track already left out stays out, and an ID that no track
// has changes nothing.
void drop(Automation& automation, const Drop& drop) {
    for (const fs::path& file : reviewFiles(automation)) {
        if (!nameContains(file, drop.namePart)) continue;
        auto tracks = automation.untilDone<std::vector<InPlaceTrack>>(
            [file](AppModel& model, Completion<std::vector<InPlaceTrack>> done) {
                model.inPlaceTracks(file, std::move(done));
            });
        for (InPlaceTrack& track : tracks)
            if (drop.ids.contains(track.id)) track.keep = false;
        // Stored also when empty, as the Tracks page would store it.
        automation.onMain([&file, &tracks](AppModel& model) { model.setInPlaceTracks(file, std::move(tracks)); });
    }
}

// The steady clock never steps back, so a change of the system time can't distort the seconds
// printed.
double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The subtitle choices of the plan the model holds for the file now, labelled "first" or "final".
void subtitleLines(Automation& automation, const fs::path& file, std::string_view label) {
    const auto lines = automation.onMain([&file, label](AppModel& model) {
        std::vector<std::string> lines;
        const auto plan = model.plans().find(FileKey(file));
        // Without a plan for the file nothing is printed, not even an empty record.
        if (plan == model.plans().end()) return lines;
        for (const SubChoice& choice : plan->second.subs) {
            std::string line =
                fmt::format("PLAN {} sub {} {}", label, choice.keep ? "[x]" : "[ ]", oneLine(choice.label));
            if (choice.note) line += " | " + oneLine(*choice.note);
            lines.push_back(std::move(line));
        }
        return lines;
    });
    for (const std::string& line : lines) automation.print(line);
}

// Works in two timed stages: the wait for the plan's answer, then the wait until the model no
// longer lists progress for the file. Printing the subtitle choices after each stage lets a reader
// see what changed in between.
void planTestOf(Automation& automation, const fs::path& file) {
    const auto asked = SteadyClock::now();
    const auto plan = automation.untilDone<std::optional<ConvertPlan>>(
        [file](AppModel& model, AppModel::PlanAnswer done) { model.plan(file, std::move(done)); });
    const double listSeconds = secondsSince(asked);
    // -1 marks a missing plan, so it can't be confused with a plan that has 0 tracks.
    const int sound = plan ? static_cast<int>(plan->audio.size()) : -1;
    const int subtitles = plan ? static_cast<int>(plan->subs.size()) : -1;
    automation.print(fmt::format("PLAN list ready in {:.2f} s: {} sound, {} subtitles", listSeconds, sound, subtitles));
    subtitleLines(automation, file, "first");

    const auto waitBegan = SteadyClock::now();
    // No real band is -1, so the first look prints a line even at 0%.
    int lastBand = -1;
    for (;;) {
        const auto progress = automation.onMain([&file](AppModel& model) -> std::optional<double> {
            const auto entry = model.analysisProgress().find(FileKey(file));
            if (entry == model.analysisProgress().end()) return std::nullopt;
            return entry->second;
        });
        // A missing entry is the only way out of the loop. If there is none at the first look, the
        // check counts as finished at once.
        if (!progress) break;
        // Clamping lets NaN through, and converting that to int would be undefined, so a value
        // that isn't finite counts as 0.
        const double fraction = std::isfinite(*progress) ? std::clamp(*progress, 0.0, 1.0) : 0.0;
        const int percent = static_cast<int>(fraction * 100);
        // One line per change of a 20% band: 0.5 gives 50% and band 2, and the next line waits for
        // 60% or a fall below 40%. A jump from 10% to 50% prints once.
        const int band = percent / 20;
        if (band != lastBand) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - waitBegan);
            automation.print(fmt::format("PLAN progress {}% after {} s", percent, seconds.count()));
        }
        lastBand = band;
        automation.pause(300ms);
    }
    // Counted from the plan's answer, not from the request, and up to about one pause late.
    automation.print(fmt::format("PLAN check finished after {:.1f} s", secondsSince(waitBegan)));
    subtitleLines(automation, file, "final");
}

}  // namespace

std::optional<int64_t> trackID(std::string_view piece) {
    // from_chars reads a "-" but no "+", and stops at the first character it does not take.
    if (piece.starts_with('+')) {
        piece.remove_prefix(1);
        // Without this, "+-5" would be read as -5 once its plus is gone.
        if (piece.starts_with('-')) return std::nullopt;
    }
    int64_t id = 0;
    const char* end = piece.data() + piece.size();
    const auto [stop, error] = std::from_chars(piece.data(), end, id);
    // "12a" fails because reading stops before the end, and a number too large for 64 bits fails
    // through `error`.
    if (piece.empty() || error != std::errc() || stop != end) return std::nullopt;
    return id;
}

std::optional<Drop> dropFrom(std::string_view value) {
    // Only the first colon splits, so a name part can't contain one.
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = value.substr(0, colon);
    const std::string_view list = value.substr(colon + 1);
    if (name.empty() || list.empty()) return std::nullopt;
    Drop drop{.namePart = std::string(name), .ids = {}};
    size_t start = 0;
    while (start <= list.size()) {
        // The clamp also ends the loop: `npos` plus one would wrap `start` round to 0 and read the
        // list forever.
        const size_t comma = std::min(list.find(',', start), list.size());
        // Unreadable pieces are skipped, not fatal: "E05:2,x,3" gives the IDs 2 and 3, and "E05:x"
        // still gives a Drop, with no IDs.
        if (const auto id = trackID(list.substr(start, comma - start))) drop.ids.insert(*id);
        start = comma + 1;
    }
    return drop;
}

void confirmAndDrop(Automation& automation, const std::vector<std::string>& arguments) {
    if (std::find(arguments.begin(), arguments.end(), "--confirm-all") != arguments.end()) confirmNamed(automation, "");
    for (const std::string& argument : arguments) {
        if (!argument.starts_with("--drop=")) continue;
        if (const auto value = dropFrom(std::string_view(argument).substr(std::string_view("--drop=").size())))
            drop(automation, *value);
    }
    // A second pass over the arguments, so every drop comes before the first named confirmation,
    // however the command line mixes them.
    for (const std::string& argument : arguments) {
        if (!argument.starts_with("--confirm=")) continue;
        // An empty name part is no name: it confirms nothing rather than everything.
        const std::string part = argument.substr(std::string_view("--confirm=").size());
        if (!part.empty()) confirmNamed(automation, part);
    }
}

// Files are taken one at a time: the next plan is requested only after the previous file's
// progress entry has gone.
void planTest(Automation& automation) {
    for (const fs::path& file : reviewFiles(automation))
        if (lowerExtension(file) == "mkv") planTestOf(automation, file);
}

}  // namespace corvel::Headless
