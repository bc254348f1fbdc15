/*
 * Works out the header's words from a file, its settled flag and its skip reason, keeping no
 * state. shownMatch() decides whether there is a match to speak of, and the title, the status and
 * the confirm button follow from it. The caller works out settled() once and hands the same answer
 * to the functions that need it.
 */
#include "screens/review/match_header_presenter.h"

#include <fmt/format.h>

#include "foundation/text.h"
#include "screens/kit/theme.h"

namespace corvel::MatchHeaderPresenter {

// The pointer leads into `file`, so it lasts only as long as that file and its match do.
const Match* shownMatch(const ResolvedFile& file) {
    if (file.ambiguous || !file.match) return nullptr;
    return &*file.match;
}

bool settled(const ResolvedFile& file, bool confirmed) { return file.verdict.isCertain() || confirmed; }

std::string title(const ResolvedFile& file) {
    if (const Match* shown = shownMatch(file)) return shown->title;
    // stem() drops only the last extension: "Heat.1995.mkv" becomes "Heat.1995", while the
    // subtitle below it keeps the full name.
    if (file.ambiguous) return file.file.url.stem().string();
    return "Not matched yet";
}

std::string subtitle(const Match* shown, const ResolvedFile& file) {
    if (!shown) return file.file.url.filename().string();
    std::vector<std::string> parts;
    if (shown->kind == MediaKind::tv) {
        // A missing season or episode counts as 0, giving "S00E00". Two digits are a minimum:
        // episode 112 is "E112".
        std::string numbers = fmt::format("S{:02}E{:02}", shown->season.value_or(0), shown->episode.value_or(0));
        if (shown->episodeEnd) numbers += fmt::format("\u2013E{:02}", *shown->episodeEnd);
        parts.push_back(std::move(numbers));
        if (shown->episodeTitle) parts.push_back(*shown->episodeTitle);
    } else if (shown->year) {
        parts.push_back(std::to_string(*shown->year));
    }
    if (shown->runtimeMinutes) parts.push_back(fmt::format("{} min", *shown->runtimeMinutes));
    return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

// The order matters: a skip reason is looked at before "Ready", so a settled file that the queue
// refuses stays orange. For an unsettled file it leaves the word alone and shows only among the
// reasons.
Status status(const ResolvedFile& file, bool settled, const std::optional<std::string>& skipped) {
    const Match* shown = shownMatch(file);
    if (file.ambiguous) return {"Check this", settled};
    if (!shown) return {"Needs a look", settled};
    if (settled && skipped) return {"Will be skipped", false};
    if (settled) return {"Ready", settled};
    if (shown->byHand()) return {"Check this", settled};
    return {"Needs a look", settled};
}

bool offersConfirm(const ResolvedFile& file, bool settled, bool unloaded) {
    return !settled && !unloaded && shownMatch(file) != nullptr && !file.ambiguous;
}

std::vector<std::string> reasons(const ResolvedFile& file, bool settled, const std::optional<std::string>& skipped) {
    std::vector<std::string> lines;
    if (!settled) lines = file.verdict.reasons();
    // An empty skip reason adds no line, though status() still counts the file as skipped.
    if (skipped && !skipped->empty()) lines.push_back(Text::upperFirst(*skipped));
    return lines;
}

SourceText source(const Match& match) {
    // Hand tags are answered before the source is asked for. Whatever is neither by hand nor from
    // TMDB gets the Apple wording, which a new SourceID would therefore get too.
    if (match.byHand()) return {"Tagged by hand", "pencil", {}};
    const SourceID id = match.sourceID();
    if (id == SourceID::tmdb) return {"Source: TMDB", "film", {}};
    return {fmt::format("Source: {} \u00b7 from Apple", label(id)), "applelogo",
            "The title, description, cast and artwork come from Apple"};
}

LayoutLine layoutLine(const ScannedFile::LayoutNote& note) {
    // `fine` has three states: unset is neutral, true turns only the symbol green, false turns
    // symbol and text orange.
    if (!note.fine) return {note.text, "info.circle", Tone::secondary, Tone::secondary};
    if (*note.fine) return {note.text, "checkmark.circle.fill", Tone::green, Tone::secondary};
    return {note.text, "exclamationmark.triangle.fill", Tone::orange, Tone::orange};
}

std::optional<LayoutLine> layoutLine(const ResolvedFile& file, const std::optional<std::string>& skipped) {
    if (skipped) return std::nullopt;
    return layoutLine(file.file.layoutNote());
}

}  // namespace corvel::MatchHeaderPresenter
