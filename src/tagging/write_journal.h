// The record of a write over a user's file in progress, kept as "pending-write.json" in the data
// folder from just before the write until the written file has compared equal, so that a write cut
// short by a crash is finished at the next launch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvel {

struct WriteJournal {
    std::string file;   // the file being written
    std::string temp;   // the complete copy whose bytes the file must end up holding
    uint64_t size = 0;  // that copy's size
    // "original" when the copy holds the file's former bytes being put back; absent otherwise.
    std::optional<std::string> kind;
    // The copy's lower-case hexadecimal SHA-256, and the device and inode numbers of the file being
    // written: recovery writes only that copy, and only over that file. Absent in journals written
    // before they were recorded.
    std::optional<std::string> sha256;
    std::optional<uint64_t> dev;
    std::optional<uint64_t> ino;
    // The file's size and birth time (nanoseconds since 1970) just before the write, and for a write
    // of one region the bytes it may change: recovery finishes only a file that was born then, whose
    // size lies between its former size and the copy's, and whose bytes outside the region are the
    // copy's. An inode number alone is no proof: a file made after the old one was deleted can be
    // given the same one.
    std::optional<uint64_t> fileSize;
    std::optional<int64_t> birthTime;
    std::optional<uint64_t> regionOffset;
    std::optional<uint64_t> regionLength;
    // The job's other copy, whose bytes the file may hold where the write stopped: the file's
    // former bytes beside a verified copy being written, the verified copy beside the former bytes
    // being put back. Absent in journals written before it was recorded; empty where the record
    // holds something else than a path under its key.
    std::optional<std::string> other;

    bool operator==(const WriteJournal&) const = default;

    // A compact JSON object with the keys "file", "temp", "size" (and "kind", "other", "sha256", "dev",
    // "ino", "fileSize", "btime", "regionOffset" and "regionLength" when set); a path that is not
    // UTF-8 also has its byte form beside it (RecordPath).
    std::string encode() const;
    // Needs "file" and "temp" as strings and "size" as an unsigned integer; other keys are ignored,
    // and so are the optional ones when they have another type.
    static std::optional<WriteJournal> decode(const std::string& text);

    // The journal file's record, when there is one that decodes.
    static std::optional<WriteJournal> pending();
    // Writes the journal file atomically and makes its rename durable; throws MFError when it
    // cannot.
    void save() const;
    // Removes the journal file and makes that durable. False when either failed: the copy the
    // journal named must then stay, since the journal may come back after a crash.
    static bool remove();
};

}  // namespace corvel
