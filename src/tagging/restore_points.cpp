#include "tagging/restore_points.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/file_identity.h"
#include "foundation/file_key.h"
#include "foundation/file_ops.h"
#include "foundation/iso_time.h"
#include "foundation/mp4_box.h"
#include "foundation/mp4_track.h"
#include "foundation/paths.h"
#include "foundation/record_path.h"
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
    uint64_t fileSize = 0;
    // Absent in points made before they were recorded.
    std::optional<FileIdentity> owner;
    std::optional<int64_t> birthTime;
    std::optional<std::vector<std::string>> media;
};

// The digest of the items a file holds. Earlier versions of Corvel tell a point's film by the
// items its writes leave ("written"), so each write still notes them.
std::string itemsDigest(const std::vector<IlstEditor::Atom>& atoms) {
    const Bytes box = IlstEditor::ilstBox(atoms);
    return sha256Hex(std::string_view(reinterpret_cast<const char*>(box.data()), box.size()));
}

// Throws MFError "there is no saved original for this file" when the folder holds no whole restore
// point: a file missing or unreadable, or a manifest that doesn't decode.
Saved readSaved(const fs::path& dir) {
    auto manifestText = AtomicFile::read(dir / "manifest.json");
    auto bytes = AtomicFile::read(dir / "ilst.bin");
    if (!manifestText || !bytes) throw MFError(noOriginal);
    auto manifest = nlohmann::json::parse(*manifestText, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) throw MFError(noOriginal);
    Saved saved{std::move(*bytes), {}, {}};
    try {
        for (const char* key : {"path", "date", "ilstSHA256"})
            if (!manifest.at(key).is_string()) throw MFError(noOriginal);
        if (!IsoTime::parse(manifest.at("date").get<std::string>())) throw MFError(noOriginal);
        if (!manifest.at("fileSize").is_number_unsigned()) throw MFError(noOriginal);
        for (const auto& entry : manifest.at("carried"))
            saved.carried.push_back({entry.at("name").get<std::string>(), entry.at("index").get<int64_t>()});
        saved.digest = manifest.at("ilstSHA256").get<std::string>();
        saved.fileSize = manifest.at("fileSize").get<uint64_t>();
    } catch (const nlohmann::json::exception&) {
        throw MFError(noOriginal);
    }
    auto dev = manifest.find("dev");
    auto ino = manifest.find("ino");
    if (dev != manifest.end() && ino != manifest.end() && dev->is_number_unsigned() && ino->is_number_unsigned())
        saved.owner = FileIdentity{dev->get<uint64_t>(), ino->get<uint64_t>()};
    if (auto birth = manifest.find("btime"); birth != manifest.end() && birth->is_number_integer())
        saved.birthTime = birth->get<int64_t>();
    if (auto media = manifest.find("media"); media != manifest.end() && media->is_array()) {
        saved.media.emplace();
        for (const auto& digest : *media)
            if (digest.is_string()) saved.media->push_back(digest.get<std::string>());
        if (saved.media->empty()) saved.media.reset();
    }
    return saved;
}

// A point made for another film than the one now at its path. A point that knows the film's media
// tells by them alone: the same media is the same film whatever its items, size or inode (another
// tagger edits the items in place; a backup put back is another inode), and other media are another
// film however it came there (a copy over the file keeps its inode number and birth time; a file
// made after it was deleted can be given its inode number). A point made before the media were
// recorded, or a film whose media can't be read now, is told by its inode number and birth time.
bool ownedByAnother(const Saved& saved, const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    if (saved.media) {
        if (const auto now = mediaDigest(file))
            return std::find(saved.media->begin(), saved.media->end(), *now) == saved.media->end();
    }
    if (saved.owner && FileIdentity::isAnotherFile(*saved.owner, file)) return true;
    if (saved.birthTime) {
        const auto born = FileIdentity::birthTime(file);
        if (born && *born != *saved.birthTime) return true;
    }
    return false;
}

// The names a save gives its folder while it is being built, and an old folder while it is being
// replaced: hidden, beside the point, never taken for one, and followed by the saving process's
// number, so that the launch clean-up knows which ones no running save still uses.
std::string sideName(const fs::path& dir) { return fmt::format(".{}-", dir.filename().string()); }
std::string sideFolder(const fs::path& dir) { return sideName(dir) + std::to_string(::getpid()) + "-" + Uuid::make(); }

// Whether the hidden folder `name` beside the points was left by a save that no longer runs: "."
// + the point's 20 hexadecimal digits + "-", then the saving process's number and a UUID, or a UUID
// alone (saves before the number was part of the name).
bool leftByEndedSave(const std::string& name) {
    constexpr size_t pointLength = 20;
    if (name.size() < pointLength + 2 || name[0] != '.' || name[pointLength + 1] != '-') return false;
    const std::string rest = name.substr(pointLength + 2);
    if (Uuid::isValid(rest)) return true;
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || !Uuid::isValid(rest.substr(dash + 1))) return false;
    const std::string number = rest.substr(0, dash);
    if (number.size() > 9 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return ::kill(static_cast<pid_t>(std::stol(number)), 0) != 0 && errno == ESRCH;
}

// Removes what saves of the point cut short left beside it: this process's (it saves one point at a
// time) and those of processes that ended; a save still running elsewhere keeps its folder.
void removeSideFolders(const fs::path& dir) {
    const std::string prefix = sideName(dir);
    const std::string ours = prefix + std::to_string(::getpid()) + "-";
    std::error_code ec;
    for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(ours, 0) != 0 && (name.rfind(prefix, 0) != 0 || !leftByEndedSave(name))) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

// Moves the folder `dir` aside to "<dir>.<why>-<UTC time>-<8 hex digits>" beside it, where it stays
// whole; answers where it went.
fs::path moveAside(const fs::path& dir, const std::string& why) {
    std::string stamp = IsoTime::format(std::chrono::system_clock::now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    fs::path aside = dir;
    aside += "." + why + "-" + stamp + "-" + Uuid::make().substr(0, 8);
    if (const int err = FileOps::moveNoReplace(dir, aside))
        FileOps::throwSystem("cannot set the restore point aside", err);
    FileOps::syncFolder(dir.parent_path());
    return aside;
}

// Puts the finished folder `building` in the place of `dir`. Each rename is atomic: a reader, or a
// save after a crash, finds the old folder, no folder or the new one, never a part of one. Whatever
// still stands at `dir` is moved aside, never removed: it may be the only copy of a film's original
// list.
void publish(const fs::path& building, const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) moveAside(dir, "unreadable");
    fs::rename(building, dir);
    FileOps::syncFolder(dir.parent_path());
}

}  // namespace

fs::path root() { return Paths::documentsDir() / "restore"; }

std::optional<std::string> mediaDigest(const fs::path& file) {
    try {
        const Bytes moov = loadMoov(file);
        const uint64_t fileSize = FileOps::size(file);
        Sha256 digest;
        auto add = [&](uint64_t value) {
            digest.update(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
        };
        uint64_t tracks = 0;
        uint64_t samples = 0;
        for (const Box& trak : children(moov, 0, static_cast<int64_t>(moov.size()))) {
            if (trak.type != "trak") continue;
            ++tracks;
            const auto track = parseTrack(moov, trak, true, 1, fileSize);
            if (!track) {
                add(0);
                continue;
            }
            digest.update(track->handler);
            // Sizes and durations as runs, so that the same samples stored as a list or as one
            // fixed size, in runs split or merged, give the same digest.
            const RunList<uint32_t>& durations = track->durations;
            RunList<uint32_t> sizes;
            if (track->sizes.isFixed()) {
                sizes.append(track->sizes.fixedSize(), track->sizes.size());
            } else {
                for (const uint32_t size : track->sizes.listedSizes()) sizes.append(size, 1);
            }
            for (const RunList<uint32_t>* runs : {&std::as_const(sizes), &durations}) {
                add(runs->runs().size());
                for (const auto& run : runs->runs()) {
                    add(run.value);
                    add(run.count);
                }
            }
            samples += track->sizes.size();
        }
        // A fragmented film keeps its samples outside the index box: nothing here tells it apart.
        if (tracks == 0 || samples == 0) return std::nullopt;
        add(tracks);
        const Digest done = digest.finish();
        return toHex(done);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void removeLeftovers() {
    std::error_code ec;
    for (fs::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!leftByEndedSave(it->path().filename().string())) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

fs::path folder(const fs::path& file) {
    const Digest digest = sha256(standardized(file).string());
    return root() / toHex(std::span<const uint8_t>(digest.data(), 10));
}

bool saveIfMissing(const fs::path& file, const std::vector<IlstEditor::Atom>& atoms, uint64_t fileSize,
                   const std::function<void()>& built) {
    const fs::path dir = folder(file);
    try {
        const Saved saved = readSaved(dir);
        if (!ownedByAnother(saved, file)) return false;
        // Another film's point is kept whole beside the new one.
        moveAside(dir, "other");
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
    nlohmann::ordered_json manifest = {{"path", RecordPath::text(file.string())},
                                       {"date", IsoTime::format(std::chrono::system_clock::now())},
                                       {"fileSize", fileSize},
                                       {"ilstSHA256", sha256Hex(bytes)},
                                       {"carried", carried}};
    if (auto form = RecordPath::escaped(file.string())) manifest[RecordPath::bytesKey("path")] = std::move(*form);
    if (const auto identity = FileIdentity::of(file)) {
        manifest["dev"] = identity->device;
        manifest["ino"] = identity->inode;
    }
    if (const auto born = FileIdentity::birthTime(file)) manifest["btime"] = *born;
    if (const auto media = mediaDigest(file)) manifest["media"] = {*media};
    manifest["written"] = {itemsDigest(atoms)};
    removeSideFolders(dir);
    const fs::path building = dir.parent_path() / sideFolder(dir);
    try {
        fs::create_directories(building);
        AtomicFile::write(building / "ilst.bin", bytes);
        AtomicFile::write(building / "manifest.json", manifest.dump(2));
        if (built) built();
        publish(building, dir);
    } catch (const std::exception&) {
        // A save that failed (a full disk) leaves nothing beside the points.
        std::error_code ec;
        fs::remove_all(building, ec);
        throw;
    }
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

std::optional<fs::path> setAsideUnreadable(const fs::path& file) {
    const fs::path dir = folder(file);
    std::error_code ec;
    if (!fs::is_regular_file(dir / "ilst.bin", ec)) return std::nullopt;
    try {
        readSaved(dir);
        return std::nullopt;
    } catch (const MFError&) {
        // Its list without a record that reads: kept below.
    }
    return moveAside(dir, "unreadable");
}

std::optional<fs::path> setAsideAnothers(const fs::path& file) {
    const fs::path dir = folder(file);
    try {
        if (!ownedByAnother(readSaved(dir), file)) return std::nullopt;
    } catch (const MFError&) {
        return std::nullopt;
    }
    return moveAside(dir, "other");
}

void noteWrite(const fs::path& file, const std::vector<std::vector<IlstEditor::Atom>>& lists,
               const std::optional<fs::path>& rebuilt) {
    const fs::path manifestFile = folder(file) / "manifest.json";
    const auto text = AtomicFile::read(manifestFile);
    if (!text) return;
    auto manifest = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return;
    nlohmann::json digests = nlohmann::json::array();
    for (const auto& list : lists) digests.push_back(itemsDigest(list));
    manifest["written"] = digests;
    // The media the film may carry from now on: those known already, its own as they are now (a
    // point made before they were recorded learns them from the film it was judged to be for), and
    // those of the rebuild about to take its place.
    nlohmann::json media = nlohmann::json::array();
    if (auto known = manifest.find("media"); known != manifest.end() && known->is_array())
        for (const auto& digest : *known)
            if (digest.is_string()) media.push_back(digest.get<std::string>());
    for (const auto& from : {std::optional<fs::path>(file), rebuilt}) {
        if (!from) continue;
        const auto digest = mediaDigest(*from);
        if (digest && std::find(media.begin(), media.end(), *digest) == media.end()) media.push_back(*digest);
    }
    constexpr size_t mostKnown = 16;
    // The first is what the film held when the point was made; the oldest rebuilds go first.
    while (media.size() > mostKnown) media.erase(media.begin() + 1);
    if (!media.empty()) manifest["media"] = media;
    AtomicFile::write(manifestFile, manifest.dump(2));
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
