// The tag run's report stages: the artwork line of every file with the check that a season's shared
// artwork follows the pick, and the line that says what each file was matched to.
#include <fmt/format.h>

#include "app/app_model.h"
#include "entry/automation/answer_key.h"
#include "entry/automation/headless.h"
#include "entry/automation/tag_run.h"

namespace corvel::Headless {

namespace fs = std::filesystem;

namespace {

std::string nameOf(const fs::path& file) { return oneLine(file.filename().string()); }

const FileDraft* draftOf(const AppModel& model, const fs::path& file) {
    const auto draft = model.drafts().find(FileKey(file));
    return draft == model.drafts().end() ? nullptr : &draft->second;
}

std::string_view gridCode(const ArtworkOption& option) {
    if (option.isStill) return "S";
    return option.language ? "L" : "T0";
}

// The path of the file's picked wide option, "none" without a draft or a pick.
std::string pickedPath(const AppModel& model, const fs::path& file) {
    const FileDraft* draft = draftOf(model, file);
    return draft && draft->chosenWide ? oneLine(draft->chosenWide->path) : "none";
}

std::string shareLine(std::string_view opening, const AppModel& model, const fs::path& first, const fs::path& second) {
    return fmt::format("{}: E1 {} E2 {}", opening, pickedPath(model, first), pickedPath(model, second));
}

// The first of the draft's wide options that is not a still and whose path differs from `avoid`.
std::optional<ArtworkOption> otherWide(const FileDraft& draft, const std::optional<std::string>& avoid) {
    for (const ArtworkOption& option : draft.wide)
        if (!option.isStill && (!avoid || option.path != *avoid)) return option;
    return std::nullopt;
}

// Picks another wide option for the first "Loki" file, switches the season's sharing off and on,
// and shows after each step which option each of the first two "Loki" files holds.
void shareCheck(Automation& automation) {
    const auto files = automation.onMain([](AppModel& model) {
        std::vector<fs::path> files;
        for (const ResolvedFile& file : model.allFiles())
            if (file.file.url.filename().string().find("Loki") != std::string::npos) files.push_back(file.file.url);
        return files;
    });
    if (files.size() < 2) return;
    const fs::path& first = files[0];
    const fs::path& second = files[1];
    const auto firstPick = automation.onMain([&first](AppModel& model) -> std::optional<ArtworkOption> {
        const FileDraft* draft = draftOf(model, first);
        if (!draft) return std::nullopt;
        return otherWide(*draft, draft->chosenWide ? std::optional(draft->chosenWide->path) : std::nullopt);
    });
    if (!firstPick) return;
    automation.print(automation.onMain([&](AppModel& model) {
        model.pickArtwork(*firstPick, first);
        return shareLine("SHARE on", model, first, second);
    }));
    // Without a season there is no sharing to switch, and without a second option nothing to show
    // while it is off: the check ends before changing the season's sharing.
    struct Next {
        std::string season;
        ArtworkOption pick;
    };
    const auto next = automation.onMain([&](AppModel& model) -> std::optional<Next> {
        const FileDraft* draft = draftOf(model, first);
        if (!draft || !draft->seasonKey) return std::nullopt;
        const auto pick = otherWide(*draft, firstPick->path);
        if (!pick) return std::nullopt;
        return Next{*draft->seasonKey, *pick};
    });
    if (!next) return;
    automation.print(automation.onMain([&](AppModel& model) {
        model.setShareSeason(false, next->season, first);
        model.pickArtwork(next->pick, first);
        return shareLine("SHARE off", model, first, second);
    }));
    automation.print(automation.onMain([&](AppModel& model) {
        model.setShareSeason(true, next->season, first);
        return shareLine("SHARE back on", model, first, second);
    }));
}

}  // namespace

std::string describeArtwork(const std::optional<ArtworkOption>& option) {
    if (!option) return "none";
    if (option->isStill) return oneLine(option->path) + " [still]";
    if (option->language) return oneLine(option->path) + " [titled " + oneLine(*option->language) + "]";
    return oneLine(option->path) + " [textless]";
}

std::string artLine(const fs::path& file, const FileDraft* draft) {
    if (!draft) return "ART " + nameOf(file) + ": no draft";
    std::vector<std::string_view> codes;
    for (const ArtworkOption& option : draft->wide) codes.push_back(gridCode(option));
    return fmt::format("ART {}: default wide = {}; grid order = {}", nameOf(file),
                       describeArtwork(draft->chosen(ArtworkStyle::wide)), fmt::join(codes, " "));
}

std::string matchLine(const ResolvedFile& file) {
    const std::optional<Match>& match = file.match;
    std::string source = "no source";
    std::string code;
    if (match) {
        source = match->byHand() ? "by hand" : std::string(label(match->sourceID()));
        code = fmt::format("S{}E{}", match->season.value_or(0), match->episode.value_or(0));
        if (match->episodeEnd) code += fmt::format("-E{}", *match->episodeEnd);
    }
    const std::string verdict = file.verdict.isCertain() ? "CERTAIN" : "LOOK: " + oneLine(reasonsText(file.verdict));
    const std::string layout = file.file.interleave ? fmt::format("{:.2f} s", *file.file.interleave) : "n/a";
    return fmt::format("matched: {} -> {} [{}] {} {} layout {}", nameOf(file.file.url),
                       match ? oneLine(match->title) : "-", source, code, verdict, layout);
}

void artReport(Automation& automation) {
    const auto items = automation.onMain([](AppModel& model) { return model.items(); });
    for (const LibraryItem& item : items)
        untilLoaded(automation,
                    [&item](AppModel& model, Completion<> done) { model.loadDrafts(item, {}, std::move(done)); });
    const auto lines = automation.onMain([](AppModel& model) {
        std::vector<std::string> lines;
        for (const LibraryItem& item : model.items())
            for (const ResolvedFile& file : item.files)
                lines.push_back(artLine(file.file.url, draftOf(model, file.file.url)));
        return lines;
    });
    for (const std::string& line : lines) automation.print(line);
    shareCheck(automation);
}

void matchLines(Automation& automation) {
    const auto lines = automation.onMain([](AppModel& model) {
        std::vector<std::string> lines;
        for (const LibraryItem& item : model.items())
            for (const ResolvedFile& file : item.files) lines.push_back(matchLine(file));
        return lines;
    });
    for (const std::string& line : lines) automation.print(line);
}

}  // namespace corvel::Headless
