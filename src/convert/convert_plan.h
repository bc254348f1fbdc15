// The editable statement of what converting one Matroska file will do: whether its picture is copied,
// which sound tracks and subtitles go into the new file and what each becomes, and its chapters. The
// plan builder makes and updates it; queuing the file freezes it into a ConvertPlanSnapshot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert/mkv_file.h"
#include "convert/video_policy.h"
#include "tagging/convert_request.h"

namespace corvel {

// One sound track's choice; its identity is its track's number.
struct AudioChoice {
    MKVTrack track;
    bool keep = false;
    std::string label;
    std::string codec;
    std::string format;
    std::optional<std::string> name;
    bool isCommentary = false;
    bool canCopy = false;
    bool touched = false;  // the user set `keep` by hand
    // Derived from `keep`, `canCopy` and the track by every refresh; never set by hand.
    bool copyOriginal = false;
    bool makeSurround = false;
    bool makeStereo = false;
    std::string becomes;
    bool isDefault = false;

    bool operator==(const AudioChoice&) const = default;
};

enum class SubKind { text = 0, picture = 1, sidecar = 2 };

// One subtitle choice; its identity is `id` ("mkv<track>", "side:<file name>" or "pgsforced<track>").
struct SubChoice {
    std::string id;
    std::optional<MKVTrack> track;
    std::optional<std::filesystem::path> sidecar;
    SubKind kind = SubKind::text;
    std::string language;
    bool keep = false;
    bool isForced = false;
    std::string label;
    std::optional<std::string> note;
    std::optional<std::string> unsupportedReason;  // such a choice is never written
    bool splitForced = false;
    bool touched = false;

    bool operator==(const SubChoice&) const = default;
};

struct ConvertPlan {
    std::filesystem::path source;
    std::optional<double> duration;
    std::optional<MKVTrack> video;
    VideoVerdict videoVerdict;
    std::vector<AudioChoice> audio;  // in track order
    std::vector<SubChoice> subs;     // tracks, then sidecar files, then forced lines cut from pictures
    std::vector<MKVChapter> chapters;
    std::vector<std::string> keepLanguages;

    // None when the picture is missing or refused: such a file can't be queued as a conversion.
    std::optional<ConvertPlanSnapshot> snapshot() const;

    bool operator==(const ConvertPlan&) const = default;
};

}  // namespace corvel
