/*
 * Computes the wording of the track lists and the plan changes that follow a click, with no
 * widgets and no state kept between calls. The text functions format what they are handed. The
 * with… functions take their plan or list by value, look a choice up by identity and return the
 * altered copy, or nothing when it can't be found. Handing that copy back to the model is left to
 * the caller.
 */
#include "screens/review/track_list_presenter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "convert/plan_builder.h"
#include "foundation/file_extension.h"
#include "foundation/lang.h"
#include "foundation/text.h"
#include "screens/kit/theme.h"

namespace corvel::TrackListPresenter {
namespace {

constexpr std::string_view separator = " \u00b7 ";

// Forms the plural by adding an s unless the count is 1, so it suits nouns whose last word does
// that: 0 and 2 give "tracks", 1 gives "track".
std::string counted(size_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

std::string_view kindText(SubKind kind) {
    switch (kind) {
        case SubKind::text:
            return "text";
        case SubKind::picture:
            return "from picture subtitles";
        case SubKind::sidecar:
            return "from a separate file";
    }
    // Reached just by a value outside the enumerators, since the cases above return.
    return "text";
}

// Languages meet after the table's canonical code; one the table does not know stands as written.
std::string languageKey(const std::string& language) { return Lang::code(language).value_or(language); }

}  // namespace

std::string sectionTitle(std::string_view title) { return Text::upper(title); }

// Tells two codecs apart: an id containing "HEVC" gets that name, another id reads as H.264.
// TrackList asks for this line when the verdict holds no unsupported reason.
std::string pictureLine(const MKVTrack& video) {
    std::string line = fmt::format("{}{}{}\u00d7{}", video.codecID.find("HEVC") != std::string::npos ? "HEVC" : "H.264",
                                   separator, video.pixelWidth, video.pixelHeight);
    if (video.hasHDRColour) line += fmt::format("{}HDR", separator);
    return line;
}

std::string unsupportedLine(std::string_view reason) {
    // Takes a whole grapheme so that a first letter of several bytes isn't cut. The rest is
    // measured by the original prefix, because its upper case may have another byte length.
    const std::string first = Text::graphemePrefix(reason, 1);
    return Text::upper(first) + std::string(reason.substr(first.size())) + ". This file is skipped.";
}

std::string soundGroupTitle(size_t leftOut) { return counted(leftOut, "more sound track") + ", left out"; }

std::string subtitleGroupTitle(size_t leftOut) { return counted(leftOut, "other subtitle") + ", left out"; }

Line soundSecondLine(const AudioChoice& choice) {
    // A kept track is orange when the original isn't copied, so a conversion stands out from a
    // plain copy.
    if (choice.keep) return {choice.becomes, choice.copyOriginal ? Tone::secondary : Tone::orange};
    return {choice.isCommentary ? "Commentary, left out" : "Left out", Tone::secondary};
}

std::vector<std::string> subDetails(const std::vector<SubChoice>& subs) {
    // Choices alike in label, kind and forced flag are told apart by their track numbers.
    std::map<std::tuple<std::string, SubKind, bool>, int> alike;
    // Counts before any text is made, since the first of two alike choices needs its number too.
    // Two unforced text choices labelled "English" on tracks 3 and 4 become "text · track 3" and
    // "text · track 4".
    for (const SubChoice& choice : subs) ++alike[{choice.label, choice.kind, choice.isForced}];
    std::vector<std::string> details;
    details.reserve(subs.size());
    for (const SubChoice& choice : subs) {
        std::string detail(kindText(choice.kind));
        if (choice.isForced) detail += fmt::format("{}shows automatically", separator);
        // A choice without a track has no number to show, though it still counts towards making
        // another one ambiguous.
        if (choice.track && alike[{choice.label, choice.kind, choice.isForced}] > 1)
            detail += fmt::format("{}track {}", separator, choice.track->number);
        details.push_back(std::move(detail));
    }
    return details;
}

// The result runs parallel to `subs`. A lone French picture track is marked, a lone French text
// track isn't, and two English text tracks are both marked. A choice without a track is left
// unmarked, yet it raises the count of its language.
std::vector<bool> checkedChoices(const std::vector<SubChoice>& subs) {
    std::vector<std::string> keys;
    keys.reserve(subs.size());
    std::map<std::string, int> perLanguage;
    for (const SubChoice& choice : subs) {
        keys.push_back(languageKey(choice.language));
        ++perLanguage[keys.back()];
    }
    std::vector<bool> checked;
    checked.reserve(subs.size());
    for (size_t i = 0; i < subs.size(); ++i)
        checked.push_back(subs[i].track && (subs[i].kind == SubKind::picture || perLanguage[keys[i]] > 1));
    return checked;
}

std::string checkingLine(double checking) {
    // Clamps before scaling and rounds down, so 0.459 shows 45%, 1.2 shows 100%, and 100% doesn't
    // appear before the value reaches 1.
    const auto percent = static_cast<int64_t>(std::floor(std::clamp(checking, 0.0, 1.0) * 100));
    return fmt::format("Checking which subtitles are foreign-parts-only\u2026 {}%", percent);
}

std::string footnote(size_t chapters) {
    return fmt::format(
        "Picture quality stays exactly the same. Chapters{}, cover, description, cast and ratings are included.",
        chapters > 0 ? fmt::format(" ({})", chapters) : std::string());
}

std::optional<ConvertPlan> withSound(ConvertPlan plan, int64_t trackNumber, bool keep) {
    const auto found = std::find_if(plan.audio.begin(), plan.audio.end(),
                                    [&](const AudioChoice& choice) { return choice.track.number == trackNumber; });
    if (found == plan.audio.end()) return std::nullopt;
    found->keep = keep;
    found->touched = true;
    // Must follow the two assignments, so that the refresh works on the new choice.
    PlanBuilder::refresh(plan);
    return plan;
}

std::optional<ConvertPlan> withSubtitle(ConvertPlan plan, std::string_view id, bool keep) {
    const auto found =
        std::find_if(plan.subs.begin(), plan.subs.end(), [&](const SubChoice& choice) { return choice.id == id; });
    if (found == plan.subs.end() || found->unsupportedReason) return std::nullopt;
    found->keep = keep;
    found->touched = true;
    return plan;
}

// Extensions other than these three, including none at all, lead to the conversion plan.
Content contentFor(const std::filesystem::path& file) {
    const std::string extension = lowerExtension(file);
    if (extension == "mp4" || extension == "m4v") return Content::inPlace;
    if (extension == "mov") return Content::quickTime;
    return Content::plan;
}

std::string inPlaceFootnote(size_t leftOut) {
    if (leftOut == 0)
        return "Untick a track to leave it out. Corvel then makes a new .m4v and leaves this file as it is.";
    return counted(leftOut, "track") +
           " will be left out of a new .m4v saved in your output folder. This file isn't touched, and the picture "
           "stays exactly the same.";
}

std::optional<std::vector<InPlaceTrack>> withTrack(std::vector<InPlaceTrack> tracks, int64_t id, bool keep) {
    const auto found =
        std::find_if(tracks.begin(), tracks.end(), [&](const InPlaceTrack& track) { return track.id == id; });
    if (found == tracks.end()) return std::nullopt;
    // Unlike the plan's choices, an in-place track gets no touched mark here.
    found->keep = keep;
    return tracks;
}

}  // namespace corvel::TrackListPresenter
