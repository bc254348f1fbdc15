/*
 * Turns the journal record into JSON text and back, and keeps that text in the single file at
 * Paths::journalFile(). save() hands encode()'s text to an atomic write, and pending() passes what
 * it reads to decode(). There is one path for all records, so a later save() replaces the earlier
 * one. The key names are spelled out in both encode() and decode() and must be changed together.
 */
#include "tagging/write_journal.h"

#include <nlohmann/json.hpp>

#include "foundation/atomic_file.h"
#include "foundation/bounded_json.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"
#include "foundation/record_path.h"
#include "foundation/run_control.h"

namespace corvel {

std::string WriteJournal::encode() const {
    nlohmann::json json = nlohmann::json::object();
    RecordPath::put(json, "file", file);
    RecordPath::put(json, "temp", temp);
    json["size"] = size;
    // An unset field leaves its key out instead of writing null, so decode() gives it back as
    // unset.
    if (kind) json["kind"] = *kind;
    if (other) RecordPath::put(json, "other", *other);
    if (sha256) json["sha256"] = *sha256;
    if (dev) json["dev"] = *dev;
    if (ino) json["ino"] = *ino;
    if (fileSize) json["fileSize"] = *fileSize;
    if (birthTime) json["btime"] = *birthTime;
    if (regionOffset) json["regionOffset"] = *regionOffset;
    if (regionLength) json["regionLength"] = *regionLength;
    return json.dump();
}

std::optional<WriteJournal> WriteJournal::decode(const std::string& text) {
    auto json = BoundedJson::parse(text);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto file = RecordPath::get(json, "file");
    auto temp = RecordPath::get(json, "temp");
    auto size = json.find("size");
    // A size of -1 or 5.0 is not an unsigned number and rejects the whole record.
    if (!file || !temp || size == json.end() || !size->is_number_unsigned()) return std::nullopt;
    WriteJournal journal{std::move(*file), std::move(*temp), size->get<uint64_t>(), std::nullopt};
    if (auto kind = json.find("kind"); kind != json.end() && kind->is_string()) journal.kind = kind->get<std::string>();
    // A second copy that is not a path names none, which is not the same as a record that names no
    // second copy, as older versions wrote them: it is kept as an empty path.
    if (json.contains("other")) journal.other = RecordPath::get(json, "other").value_or(std::string());
    if (auto digest = json.find("sha256"); digest != json.end() && digest->is_string())
        journal.sha256 = digest->get<std::string>();
    if (auto dev = json.find("dev"); dev != json.end() && dev->is_number_unsigned()) journal.dev = dev->get<uint64_t>();
    if (auto ino = json.find("ino"); ino != json.end() && ino->is_number_unsigned()) journal.ino = ino->get<uint64_t>();
    // Unlike "size", a bad value here costs only its own field: "fileSize": -1 leaves fileSize
    // unset.
    auto unsignedAt = [&json](const char* key) -> std::optional<uint64_t> {
        auto found = json.find(key);
        if (found == json.end() || !found->is_number_unsigned()) return std::nullopt;
        return found->get<uint64_t>();
    };
    journal.fileSize = unsignedAt("fileSize");
    journal.regionOffset = unsignedAt("regionOffset");
    journal.regionLength = unsignedAt("regionLength");
    // Signed numbers pass here, since a file born before 1970 has a negative time.
    if (auto birth = json.find("btime"); birth != json.end() && birth->is_number_integer())
        journal.birthTime = birth->get<int64_t>();
    return journal;
}

std::optional<WriteJournal> WriteJournal::pending() {
    // No readable text and text that does not decode give the caller the same answer, none.
    auto text = BoundedJson::readFile(Paths::journalFile());
    if (!text) return std::nullopt;
    return decode(*text);
}

void WriteJournal::save() const { AtomicFile::write(Paths::journalFile(), encode()); }

bool WriteJournal::remove() {
    std::error_code ec;
    // With no journal file there, remove() gives false but leaves ec clear, so the result is true.
    if (!std::filesystem::remove(Paths::journalFile(), ec)) return !ec;
    try {
        // A deletion is a change to the folder's entries, so the folder is what gets synced.
        FileOps::syncFolder(Paths::journalFile().parent_path());
    } catch (const MFError&) {
        return false;
    }
    return true;
}

}  // namespace corvel
