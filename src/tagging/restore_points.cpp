#include "tagging/restore_points.h"


#include <nlohmann/json.hpp>

#include "foundation/atomic_file.h"
#include "foundation/iso_time.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "foundation/sha256.h"

namespace corvel::RestorePoints {
namespace fs = std::filesystem;

namespace {

const char* const noOriginal = "there is no saved original for this file";

struct Carried {
    std::string name;
    int64_t index = 0;
};

}  // namespace

fs::path root() { return Paths::documentsDir() / "restore"; }

fs::path folder(const fs::path& file) {
    std::string standard = fs::absolute(file).lexically_normal().string();
    Digest digest = sha256(standard);
    return root() / toHex(std::span<const uint8_t>(digest.data(), 10));
}

bool saveIfMissing(const fs::path& file, const std::vector<IlstEditor::Atom>& atoms, uint64_t fileSize) {
    const fs::path dir = folder(file);
    if (fs::exists(dir / "ilst.bin")) return false;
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
    fs::create_directories(dir);
    const std::string_view bytes(reinterpret_cast<const char*>(box.data()), box.size());
    AtomicFile::write(dir / "ilst.bin", bytes);
    nlohmann::ordered_json manifest = {{"path", file.string()},
                                       {"date", IsoTime::format(std::chrono::system_clock::now())},
                                       {"fileSize", fileSize},
                                       {"ilstSHA256", sha256Hex(bytes)},
                                       {"carried", carried}};
    AtomicFile::write(dir / "manifest.json", manifest.dump(2));
    return true;
}

std::vector<IlstEditor::Atom> originalAtoms(const fs::path& file, const std::vector<IlstEditor::Atom>& current) {
    const fs::path dir = folder(file);
    auto manifestText = AtomicFile::read(dir / "manifest.json");
    auto bytes = AtomicFile::read(dir / "ilst.bin");
    if (!manifestText || !bytes) throw MFError(noOriginal);
    auto manifest = nlohmann::json::parse(*manifestText, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) throw MFError(noOriginal);
    std::vector<Carried> carried;
    try {
        for (const char* key : {"path", "date", "ilstSHA256"})
            if (!manifest.at(key).is_string()) throw MFError(noOriginal);
        if (!IsoTime::parse(manifest.at("date").get<std::string>())) throw MFError(noOriginal);
        if (!manifest.at("fileSize").is_number_unsigned()) throw MFError(noOriginal);
        for (const auto& entry : manifest.at("carried"))
            carried.push_back({entry.at("name").get<std::string>(), entry.at("index").get<int64_t>()});
        if (sha256Hex(*bytes) != manifest.at("ilstSHA256").get<std::string>()) throw MFError("the saved original is damaged");
    } catch (const nlohmann::json::exception&) {
        throw MFError(noOriginal);
    }
    auto items = IlstEditor::parse(Bytes(bytes->begin(), bytes->end()));
    for (const auto& entry : carried) {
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
