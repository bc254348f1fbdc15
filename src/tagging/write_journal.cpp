#include "tagging/write_journal.h"

#include <nlohmann/json.hpp>

#include "foundation/atomic_file.h"
#include "foundation/file_ops.h"
#include "foundation/paths.h"

namespace corvel {

std::string WriteJournal::encode() const {
    nlohmann::json json = {{"file", file}, {"temp", temp}, {"size", size}};
    if (kind) json["kind"] = *kind;
    if (sha256) json["sha256"] = *sha256;
    if (dev) json["dev"] = *dev;
    if (ino) json["ino"] = *ino;
    return json.dump();
}

std::optional<WriteJournal> WriteJournal::decode(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto file = json.find("file");
    auto temp = json.find("temp");
    auto size = json.find("size");
    if (file == json.end() || temp == json.end() || size == json.end()) return std::nullopt;
    if (!file->is_string() || !temp->is_string() || !size->is_number_unsigned()) return std::nullopt;
    WriteJournal journal{file->get<std::string>(), temp->get<std::string>(), size->get<uint64_t>(), std::nullopt};
    if (auto kind = json.find("kind"); kind != json.end() && kind->is_string()) journal.kind = kind->get<std::string>();
    if (auto digest = json.find("sha256"); digest != json.end() && digest->is_string())
        journal.sha256 = digest->get<std::string>();
    if (auto dev = json.find("dev"); dev != json.end() && dev->is_number_unsigned()) journal.dev = dev->get<uint64_t>();
    if (auto ino = json.find("ino"); ino != json.end() && ino->is_number_unsigned()) journal.ino = ino->get<uint64_t>();
    return journal;
}

std::optional<WriteJournal> WriteJournal::pending() {
    auto text = AtomicFile::read(Paths::journalFile());
    if (!text) return std::nullopt;
    return decode(*text);
}

void WriteJournal::save() const { AtomicFile::write(Paths::journalFile(), encode()); }

void WriteJournal::remove() {
    std::error_code ec;
    // Durable before the caller goes on to remove the copy the journal names.
    if (std::filesystem::remove(Paths::journalFile(), ec)) FileOps::syncFolder(Paths::journalFile().parent_path());
}

}  // namespace corvel
