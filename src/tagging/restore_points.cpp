#include "tagging/restore_points.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/bounded_json.h"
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
    // The film's media digests of the first and the second form (see mediaDigests).
    std::optional<std::vector<std::string>> media;
    std::optional<std::vector<std::string>> mediaKept;
    // The digests of "written": the item lists Corvel's last write may have left, the last being
    // what it wrote (before any write, the film's items when the point was saved).
    std::vector<std::string> written;
    // The names of the points for the same path set aside before this one was saved.
    std::vector<std::string> after;
    std::string date;
};

// The digest of the items a file holds, by which a point's "written" lists what Corvel's writes
// leave.
std::string itemsDigest(const std::vector<IlstEditor::Atom>& atoms) {
    const Bytes box = IlstEditor::ilstBox(atoms);
    return sha256Hex(std::string_view(reinterpret_cast<const char*>(box.data()), box.size()));
}

// The texts of the list `key` of a manifest; none when it is absent or no list.
template <typename Json>
std::vector<std::string> texts(const Json& manifest, const char* key) {
    std::vector<std::string> found;
    if (auto list = manifest.find(key); list != manifest.end() && list->is_array())
        for (const auto& text : *list)
            if (text.is_string()) found.push_back(text.template get<std::string>());
    return found;
}

// Throws MFError "there is no saved original for this file" when the folder holds no whole restore
// point: a file missing or unreadable, or a manifest that doesn't decode.
Saved readSaved(const fs::path& dir) {
    auto manifestText = BoundedJson::readFile(dir / "manifest.json");
    auto bytes = AtomicFile::read(dir / "ilst.bin");
    if (!manifestText || !bytes) throw MFError(noOriginal);
    auto manifest = BoundedJson::parse(*manifestText);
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
    if (auto media = texts(manifest, "media"); !media.empty()) saved.media = std::move(media);
    if (auto media = texts(manifest, "mediaKept"); !media.empty()) saved.mediaKept = std::move(media);
    saved.written = texts(manifest, "written");
    saved.after = texts(manifest, "setAsideBefore");
    saved.date = manifest.at("date").get<std::string>();
    return saved;
}

// A point made for another film than the one now at its path. A point that knows the film's media
// tells by them first: the same media is the same film whatever its items, size or inode (another
// tagger edits the items in place; a backup put back is another inode; a remux keeps the second
// form). Other media are the same film only when the film holds exactly the items Corvel last wrote
// at its path (a tool that changes the media in a way neither form foresees and keeps the items),
// and another film otherwise, however it came there (a copy over the file keeps its inode number
// and birth time; a file made after it was deleted can be given its inode number). Each form is
// compared only where the point holds it: points made by earlier versions hold the first alone. A
// point made before the media were recorded, or a film whose media can't be read now, is told by
// those items, else by its inode number and birth time.
bool ownedByAnother(const Saved& saved, const fs::path& file, const std::vector<IlstEditor::Atom>& current) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    const MediaDigests now = mediaDigests(file);
    bool compared = false;
    for (const auto& [known, digest] : {std::pair(&saved.mediaKept, &now.kept), std::pair(&saved.media, &now.listed)}) {
        if (!*known || !*digest) continue;
        if (std::find((*known)->begin(), (*known)->end(), **digest) != (*known)->end()) return false;
        compared = true;
    }
    // An empty list tells no film from another.
    if (!current.empty() && !saved.written.empty() && saved.written.back() == itemsDigest(current)) return false;
    if (compared) return true;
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

// Whether `name` is that of a folder beside `dir` holding a point of its path set aside (see
// moveAside).
bool isSetAsideName(const fs::path& dir, const std::string& name) {
    const std::string leaf = dir.filename().string();
    return name.find('/') == std::string::npos &&
           (name.rfind(leaf + ".other-", 0) == 0 || name.rfind(leaf + ".unreadable-", 0) == 0);
}

// The names of the folders beside `dir` that hold its path's points set aside.
std::vector<std::string> setAsideNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (std::string name = it->path().filename().string(); isSetAsideName(dir, name)) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// The UTC time in the name of a point set aside, by which such names sort by age.
std::string asideStamp(const std::string& name) {
    const size_t dot = name.find('.');
    const size_t dash = name.find('-', dot);
    return dash == std::string::npos ? std::string() : name.substr(dash + 1);
}

// Adds `digests` to the manifest's list `key` of media the film may carry, keeping the first (what
// the film held when the point was made) and the newest.
void learnMedia(nlohmann::ordered_json& manifest, const char* key,
                std::initializer_list<std::optional<std::string>> digests) {
    std::vector<std::string> media = texts(manifest, key);
    for (const auto& digest : digests)
        if (digest && std::find(media.begin(), media.end(), *digest) == media.end()) media.push_back(*digest);
    constexpr size_t mostKnown = 16;
    while (media.size() > mostKnown) media.erase(media.begin() + 1);
    if (!media.empty()) manifest[key] = media;
}

// Puts the finished folder `building` in the place of `dir`. Each rename is atomic: a reader, or a
// save after a crash, finds the old folder, no folder or the new one, never a part of one. Whatever
// still stands at `dir` is moved aside, never removed: it may be the only copy of a film's original
// list.
void publish(const fs::path& building, const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) moveAside(dir, "unreadable");
    fs::rename(building, dir, ec);
    if (ec) throw MFError(Paths::ownFolderFailure(dir, ec).value_or("cannot save the restore point: " + ec.message()));
    FileOps::syncFolder(dir.parent_path());
}

void addNumber(Sha256& digest, uint64_t value) {
    digest.update(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

void addRuns(Sha256& digest, const RunList<uint32_t>& runs) {
    addNumber(digest, runs.runs().size());
    for (const auto& run : runs.runs()) {
        addNumber(digest, run.value);
        addNumber(digest, run.count);
    }
}

// Sizes as runs, so that the same samples stored as a list or as one fixed size give the same
// digest.
RunList<uint32_t> sizeRuns(const SampleSizes& sizes) {
    RunList<uint32_t> runs;
    if (sizes.isFixed()) {
        runs.append(sizes.fixedSize(), sizes.size());
    } else {
        for (const uint32_t size : sizes.listedSizes()) runs.append(size, 1);
    }
    return runs;
}

// The first form: every track in order, each by its handler, sample sizes (`sizes`, by track) and
// durations, then the number of tracks. Points made by earlier versions hold this form only, so it
// never changes.
std::string listedDigest(const std::vector<std::optional<Track>>& tracks, const std::vector<RunList<uint32_t>>& sizes) {
    Sha256 digest;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        if (!track) {
            addNumber(digest, 0);
            continue;
        }
        digest.update(track->handler);
        addRuns(digest, sizes[i]);
        addRuns(digest, track->durations);
    }
    addNumber(digest, tracks.size());
    const Digest done = digest.finish();
    return toHex(done);
}

// The kind of media a handler holds, as a remux keeps it; none for what a remux may add, drop or
// remake (timecode, hint and metadata tracks).
std::optional<char> mediaKind(const std::string& handler) {
    if (handler == "vide") return 'v';
    if (handler == "soun") return 's';
    if (handler == "sbtl" || handler == "text" || handler == "subt" || handler == "clcp") return 't';
    return std::nullopt;
}

// The second form: what a remux that copies every sample keeps. ffmpeg's "-c copy -map 0" keeps each
// sample's bytes and size but works out the last sample's duration anew, gives a picture track
// with a timescale under 10000 a multiple of it, remakes the chapter track and adds a metadata
// track; other tools add tracks without samples or put tracks in another order. So each picture,
// sound and subtitle track with samples that no track names as its chapters counts, by its kind,
// its sample sizes and its durations but the last, divided by their greatest common divisor; the
// tracks in any order.
std::optional<std::string> keptDigest(const std::vector<std::optional<Track>>& tracks,
                                      const std::vector<RunList<uint32_t>>& sizes) {
    std::set<int64_t> chapters;
    for (const auto& track : tracks)
        if (track) chapters.insert(track->chapRefs.begin(), track->chapRefs.end());
    std::vector<std::string> kept;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        if (!track || track->sizes.empty() || chapters.count(track->id)) continue;
        const auto kind = mediaKind(track->handler);
        if (!kind) continue;
        RunList<uint32_t> durations;
        uint32_t divisor = 0;
        const uint64_t count = track->durations.size();
        track->durations.forEachRun(0, count == 0 ? 0 : count - 1, [&](uint32_t value, uint64_t times) {
            durations.append(value, times);
            divisor = std::gcd(divisor, value);
        });
        RunList<uint32_t> proportions;
        for (const auto& run : durations.runs()) proportions.append(divisor ? run.value / divisor : 0, run.count);
        Sha256 digest;
        digest.update(std::string_view(&*kind, 1));
        addRuns(digest, sizes[i]);
        addRuns(digest, proportions);
        const Digest done = digest.finish();
        kept.push_back(toHex(done));
    }
    if (kept.empty()) return std::nullopt;
    std::sort(kept.begin(), kept.end());
    Sha256 digest;
    digest.update("kept media");
    for (const std::string& track : kept) digest.update(track);
    const Digest done = digest.finish();
    return toHex(done);
}

}  // namespace

fs::path root() { return Paths::documentsDir() / "restore"; }

MediaDigests mediaDigests(const fs::path& file) {
    try {
        const Bytes moov = loadMoov(file);
        const uint64_t fileSize = FileOps::size(file);
        std::vector<std::optional<Track>> tracks;
        for (const Box& trak : children(moov, 0, static_cast<int64_t>(moov.size())))
            if (trak.type == "trak") tracks.push_back(parseTrack(moov, trak, true, 1, fileSize));
        uint64_t samples = 0;
        for (const auto& track : tracks)
            if (track) samples += track->sizes.size();
        // A fragmented film keeps its samples outside the index box: nothing here tells it apart.
        if (tracks.empty() || samples == 0) return {};
        // Both forms hash each track's sizes as runs, made once here.
        std::vector<RunList<uint32_t>> sizes(tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i]) sizes[i] = sizeRuns(tracks[i]->sizes);
        return {listedDigest(tracks, sizes), keptDigest(tracks, sizes)};
    } catch (const std::exception&) {
        return {};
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
    std::optional<Saved> saved;
    try {
        saved = readSaved(dir);
    } catch (const MFError&) {
        // No whole point: a save cut short, or none yet.
    }
    std::error_code ec;
    if (saved) {
        if (!ownedByAnother(*saved, file, atoms)) return false;
        // Another film's point is kept whole beside the new one.
        moveAside(dir, "other");
    } else if (fs::exists(fs::symlink_status(dir, ec))) {
        moveAside(dir, "unreadable");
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
    const MediaDigests media = mediaDigests(file);
    if (media.listed) manifest["media"] = {*media.listed};
    if (media.kept) manifest["mediaKept"] = {*media.kept};
    manifest["written"] = {itemsDigest(atoms)};
    // A restore from this point tells the user where the older ones went.
    if (const auto older = setAsideNames(dir); !older.empty()) manifest["setAsideBefore"] = older;
    removeSideFolders(dir);
    const fs::path building = dir.parent_path() / sideFolder(dir);
    try {
        Paths::createFolder(building);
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

std::optional<LaterPoint> laterPoint(const fs::path& file) {
    const fs::path dir = folder(file);
    std::optional<Saved> saved;
    try {
        saved = readSaved(dir);
    } catch (const MFError&) {
        return std::nullopt;
    }
    // Those it names, which may have gone since, and every point set aside beside it, which was set
    // aside before it was saved: a point is set aside only to make room for the next.
    std::vector<std::string> names;
    for (const std::string& name : saved->after)
        if (isSetAsideName(dir, name) && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    for (std::string& name : setAsideNames(dir))
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::pair(asideStamp(a), a) < std::pair(asideStamp(b), b);
    });
    LaterPoint later{saved->date, {}};
    for (const std::string& name : names) later.older.push_back(dir.parent_path() / name);
    return later;
}

std::vector<IlstEditor::Atom> originalAtoms(const fs::path& file, const std::vector<IlstEditor::Atom>& current) {
    const Saved saved = readSaved(folder(file));
    if (ownedByAnother(saved, file, current)) throw MFError(noOriginal);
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

std::optional<fs::path> setAsideAnothers(const fs::path& file, const std::vector<IlstEditor::Atom>& current) {
    const fs::path dir = folder(file);
    try {
        if (!ownedByAnother(readSaved(dir), file, current)) return std::nullopt;
    } catch (const MFError&) {
        return std::nullopt;
    }
    return moveAside(dir, "other");
}

void noteWrite(const fs::path& file, const std::vector<std::vector<IlstEditor::Atom>>& lists,
               const std::optional<fs::path>& rebuilt) {
    const fs::path manifestFile = folder(file) / "manifest.json";
    const auto text = BoundedJson::readFile(manifestFile);
    if (!text) return;
    auto manifest = BoundedJson::parse<nlohmann::ordered_json>(*text);
    if (manifest.is_discarded() || !manifest.is_object()) return;
    nlohmann::json digests = nlohmann::json::array();
    for (const auto& list : lists) digests.push_back(itemsDigest(list));
    manifest["written"] = digests;
    // The media the film may carry from now on: those known already, its own as they are now (a
    // point made before they were recorded learns them from the film it was judged to be for), and
    // those of the rebuild about to take its place.
    const MediaDigests now = mediaDigests(file);
    const MediaDigests next = rebuilt ? mediaDigests(*rebuilt) : MediaDigests{};
    learnMedia(manifest, "media", {now.listed, next.listed});
    learnMedia(manifest, "mediaKept", {now.kept, next.kept});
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
