// The records that travel between the write queue and the writers: what one job is to do with one
// file, and how any job ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tagging/convert_request.h"
#include "tagging/ilst_editor.h"

namespace corvel {

struct WriteRequest {
    struct Details {
        std::vector<IlstEditor::Atom> atoms;  // merged with the file's own items by the write flow
    };
    struct RestoreOriginal {};
    using Mode = std::variant<Details, ConvertRequest, RestoreOriginal>;

    std::filesystem::path file;
    Mode mode;
    bool fixLayout = false;                         // "Fix for Apple TV"
    std::optional<std::filesystem::path> copyTo;     // a folder: save a copy there, leave the file
    std::optional<std::filesystem::path> outputDir;  // receives the new file when tracks are left out
    std::vector<int> dropTracks;                     // track IDs to leave out
};

struct WriteOutcome {
    enum class Status { done, failed, skipped, cancelled, stopped };

    Status status = Status::failed;
    std::optional<double> before;  // sound-layout measure in seconds before the job
    std::optional<double> after;   // the same of the result
    std::vector<std::string> changes;
    std::string message;
    // Sentences the user is shown whatever the job's ending, such as where an old restore point was
    // set aside; a failed job keeps them.
    std::vector<std::string> notices;
    bool rebuilt = false;
    uint64_t size = 0;  // the file's size when the job began
    std::optional<std::filesystem::path> output;

    static std::string rawValue(Status status);
    // Exact, case-sensitive match of a raw value; none otherwise.
    static std::optional<Status> statusFrom(std::string_view raw);
};

}  // namespace corvel
