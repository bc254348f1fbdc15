/*
 * Maps each job ending to a fixed word and back; statusFrom() searches by way of rawValue(), so
 * the words are spelled in one place.
 */
#include "tagging/write_request.h"

namespace corvel {

std::string WriteOutcome::rawValue(Status status) {
    switch (status) {
    case Status::done: return "done";
    case Status::failed: return "failed";
    case Status::skipped: return "skipped";
    case Status::cancelled: return "cancelled";
    case Status::stopped: return "stopped";
    }
    return "failed";
}

std::optional<WriteOutcome::Status> WriteOutcome::statusFrom(std::string_view raw) {
    // A status left out of this list would not be read back.
    for (auto s : {Status::done, Status::failed, Status::skipped, Status::cancelled, Status::stopped})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

}  // namespace corvel
