#include "tagging/restore_points.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "foundation/atomic_file.h"
#include "foundation/file_identity.h"
#include "foundation/file_key.h"
#include "foundation/file_ops.h"
#include "foundation/iso_time.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/sha256.h"
#include "foundation/uuid.h"

namespace corvel::RestorePoints {
namespace fs = std::filesystem;

namespace {

const char* const noOriginal = "there is no saved original for this file";

struct Carried {
    std::string name;
    int64_t index = 0;
};

// A restore point as its folder holds it; the list's digest is not checked yet.
struct Saved {
    std::string bytes;
    std::string digest;
    std::vector<Carried> carried;
    std::optional<FileIdentity> owner;  // absent in points made before it was recorded
};

// Throws MFError "there is no saved original for this file" when the folder holds no whole restore
// point: a file missing or unreadable, or a manifest that doesn't decode.
Saved readSaved(const fs::path& dir) {
    auto manifestText = AtomicFile::read(dir / "manifest.json");
    auto bytes = AtomicFile::read(dir / "ilst.bin");
    if (!manifestText || !bytes) throw MFError(noOriginal);
    auto manifest = nlohmann::json::parse(*manifestText, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) throw MFError(noOriginal);
    Saved saved{std::move(*bytes), {}, {}, std::nullopt};
    try {
        for (const char* key : {"path", "date", "ilstSHA256"})
            if (!manifest.at(key).is_string()) throw MFError(noOriginal);
        if (!IsoTime::parse(manifest.at("date").get<std::string>())) throw MFError(noOriginal);
        if (!manifest.at("fileSize").is_number_unsigned()) throw MFError(noOriginal);
        for (const auto& entry : manifest.at("carried"))
            saved.carried.push_back({entry.at("name").get<std::string>(), entry.at("index").get<int64_t>()});
        saved.digest = manifest.at("ilstSHA256").get<std::string>();
    } catch (const nlohmann::json::exception&) {
        throw MFError(noOriginal);
    }
    auto dev = manifest.find("dev");
    auto ino = manifest.find("ino");
    if (dev != manifest.end() && ino != manifest.end() && dev->is_number_unsigned() && ino->is_number_unsigned())
        saved.owner = FileIdentity{dev->get<uint64_t>(), ino->get<uint64_t>()};
    return saved;
}

// A point made for a file that has since been replaced by another at the same path.
bool ownedByAnother(const Saved& saved, const fs::path& file) {
    return saved.owner && FileIdentity::isAnotherFile(*saved.owner, file);
}

// The names a save gives its folder while it is being built, and an old folder while it is being
// replaced: hidden, beside the point, never taken for one.
std::string sideName(const fs::path& dir) { return fmt::format(".{}-", dir.filename().string()); }

// Removes what a save cut short left beside the point.
void removeLeftovers(const fs::path& dir) {
    const std::string prefix = sideName(dir);
    std::error_code ec;
    for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// Puts the finished folder `building` in the place of `dir`. Each rename is atomic: a reader, or a
// save after a crash, finds the old folder, no folder or the new one, never a part of one.
void publish(const fs::path& building, const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) {
        const fs::path old = dir.parent_path() / (sideName(dir) + Uuid::make());
        fs::rename(dir, old);
        fs::rename(building, dir);
        FileOps::syncFolder(dir.parent_path());
        fs::remove_all(old, ec);
        return;
    }
    fs::rename(building, dir);
    FileOps::syncFolder(dir.parent_path());
}

}  // namespace

fs::path root() { return Paths::documentsDir() / "restore"; }

fs::path folder(const fs::path& file) {
    const Digest digest = sha256(standardized(file).string());
    return root() / toHex(std::span<const uint8_t>(digest.data(), 10));
}

bool saveIfMissing(const fs::path& file, const std::vector<IlstEditor::Atom>& atoms, uint64_t fileSize,
                   const std::function<void()>& built) {
    const fs::path dir = folder(file);
    try {
        if (!ownedByAnother(readSaved(dir), file)) return false;
    } catch (const MFError&) {
        // No whole point: a save cut short, or none yet.
    }
    const auto& personal = IlstEditor::personal();
    std::vector<IlstEditor::Atom> kept;
    nlohmann::json carried = nlohmann::json::array();
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (personal.count(atoms[i].name)) {
            carried.push_back({{"name", atoms[i].name}, {"index", i}});
        } else {
            kept.push_back(atoms[i]);
        }
    }
    const Bytes box = IlstEditor::ilstBox(kept);
    const std::string_view bytes(reinterpret_cast<const char*>(box.data()), box.size());
    nlohmann::ordered_json manifest = {{"path", file.string()},
                                       {"date", IsoTime::format(std::chrono::system_clock::now())},
                                       {"fileSize", fileSize},
                                       {"ilstSHA256", sha256Hex(bytes)},
                                       {"carried", carried}};
    if (const auto identity = FileIdentity::of(file)) {
        manifest["dev"] = identity->device;
        manifest["ino"] = identity->inode;
    }
    removeLeftovers(dir);
    const fs::path building = dir.parent_path() / (sideName(dir) + Uuid::make());
    fs::create_directories(building);
    AtomicFile::write(building / "ilst.bin", bytes);
    AtomicFile::write(building / "manifest.json", manifest.dump(2));
    if (built) built();
    publish(building, dir);
    return true;
}

std::vector<IlstEditor::Atom> originalAtoms(const fs::path& file, const std::vector<IlstEditor::Atom>& current) {
    const Saved saved = readSaved(folder(file));
    if (ownedByAnother(saved, file)) throw MFError(noOriginal);
    if (sha256Hex(saved.bytes) != saved.digest) throw MFError("the saved original is damaged");
    auto items = IlstEditor::parse(Bytes(saved.bytes.begin(), saved.bytes.end()));
    for (const auto& entry : saved.carried) {
        auto found = std::find_if(current.begin(), current.end(), [&](const auto& a) { return a.name == entry.name; });
        if (found == current.end()) continue;
        // A hand-edited negative index counts as the front.
        auto at = static_cast<size_t>(std::max<int64_t>(entry.index, 0));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())), *found);
    }
    return items;
}

void verifySaved(const fs::path& file, const std::vector<IlstEditor::Atom>& current, bool created) {
    auto saved = originalAtoms(file, current);
    if (created) {
        if (saved != current) throw MFError("the saved copy doesn't read back identically");
    } else if (saved.empty() && !current.empty()) {
        throw MFError("the older saved copy is empty");
    }
}

}  // namespace corvel::RestorePoints
