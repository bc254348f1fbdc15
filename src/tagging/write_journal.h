// The record of a write over a user's file in progress, kept as "pending-write.json" in the data
// folder from just before the write until the written file has compared equal, so that a write cut
// short by a crash is finished at the next launch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvel {

struct WriteJournal {
    std::string file;  // the file being written
    std::string temp;  // the complete copy whose bytes the file must end up holding
    uint64_t size = 0;  // that copy's size
    // "original" when the copy holds the file's former bytes being put back; absent otherwise.
    std::optional<std::string> kind;

    bool operator==(const WriteJournal&) const = default;

    // A compact JSON object with the keys "file", "temp", "size" (and "kind" when set).
    std::string encode() const;
    // Needs "file" and "temp" as strings and "size" as an unsigned integer; other keys are ignored.
    static std::optional<WriteJournal> decode(const std::string& text);

    // The journal file's record, when there is one that decodes.
    static std::optional<WriteJournal> pending();
    // Writes the journal file atomically and makes its rename durable; throws MFError when it
    // cannot.
    void save() const;
    // Removes the journal file; errors are ignored.
    static void remove();
};

}  // namespace corvel
