/*
 * Freezes an editable plan into the snapshot a job works from, without changing the plan. The
 * picture decides whether there is a snapshot at all; then the kept sound tracks and the subtitles
 * follow in plan order.
 */
#include "convert/convert_plan.h"

#include <fmt/format.h>

#include "foundation/lang.h"

namespace corvel {

std::optional<ConvertPlanSnapshot> ConvertPlan::snapshot() const {
    if (!video || !videoVerdict.isCopy()) return std::nullopt;
    ConvertPlanSnapshot snapshot;
    snapshot.video = video->number;
    snapshot.videoCodec = video->codecID;
    snapshot.duration = duration;
    snapshot.hasChapters = !chapters.empty();
    for (const AudioChoice& choice : audio) {
        if (!choice.keep) continue;
        snapshot.audio.push_back({.track = choice.track.number,
                                  .language = Lang::code(choice.track.language).value_or("und"),
                                  .name = choice.label,
                                  .copy = choice.copyOriginal,
                                  .makeSurround = choice.makeSurround,
                                  .makeStereo = choice.makeStereo,
                                  .channels = choice.track.channels,
                                  .rate = choice.track.sampleRate,
                                  .isDefault = choice.isDefault});
    }
    for (const SubChoice& choice : subs) {
        // Looked at before `keep`, so an unsupported subtitle leaves its sentence even when it was
        // not chosen. Number 0 stands for a choice that has no track.
        if (choice.unsupportedReason)
            snapshot.leftOut.push_back(fmt::format("Subtitle track {} ({}): {}; left out",
                                                   choice.track ? choice.track->number : 0, choice.label,
                                                   *choice.unsupportedReason));
        if (!choice.keep || choice.unsupportedReason) continue;
        // prepareSubtitles tests the number of the kind (0 text, 1 picture, 2 sidecar), so
        // renumbering SubKind would send entries down the wrong branch there.
        snapshot.subs.push_back({.id = choice.id,
                                 .track = choice.track ? std::optional(choice.track->number) : std::nullopt,
                                 .sidecar = choice.sidecar,
                                 .kind = static_cast<int64_t>(choice.kind),
                                 .language = choice.language,
                                 .name = choice.label,
                                 .forced = choice.isForced,
                                 .splitForced = choice.splitForced});
    }
    return snapshot;
}

}  // namespace corvel
