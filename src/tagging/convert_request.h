// One queued conversion of a Matroska or MOV file into a new .m4v, carried unchanged through the
// write queue to the converter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tagging/ilst_editor.h"

namespace corvel {

// The fixed copy of a conversion plan taken when the job was queued: only what the conversion and its
// check need, as plain values, so later edits of the plan never reach a queued job.
struct ConvertPlanSnapshot {
    struct Audio {
        int64_t track = 0;
        std::string language;  // a canonical code, "und" when the language is not known
        std::string name;      // the label the user saw
        bool copy = false;
        bool makeSurround = false;
        bool makeStereo = false;
        int64_t channels = 0;
        double rate = 0.0;
        bool isDefault = false;

        bool operator==(const Audio&) const = default;
    };

    struct Sub {
        std::string id;
        std::optional<int64_t> track;
        std::optional<std::filesystem::path> sidecar;
        int64_t kind = 0;  // 0 text, 1 picture, 2 sidecar
        std::string language;
        std::string name;
        bool forced = false;
        bool splitForced = false;

        bool operator==(const Sub&) const = default;
    };

    int64_t video = 0;
    std::string videoCodec;
    std::optional<double> duration;
    std::vector<Audio> audio;
    std::vector<Sub> subs;
    bool hasChapters = false;
    // A sentence for each track of the source that the new file can't carry, with why.
    std::vector<std::string> leftOut;

    bool operator==(const ConvertPlanSnapshot&) const = default;
};

struct ConvertRequest {
    std::filesystem::path source;
    std::optional<ConvertPlanSnapshot> plan;  // none for a MOV file
    std::vector<IlstEditor::Atom> atoms;
    std::filesystem::path outputDir;
};

}  // namespace corvel
