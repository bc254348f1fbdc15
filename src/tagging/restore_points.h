// Restore points: a file's original metadata items, saved once before its details are first
// changed in place, read back and checked before anything is written, and given back by a restore
// job. Account items are never stored, only where they stood.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tagging/ilst_editor.h"

namespace corvel::RestorePoints {

// "restore" in the data folder; nothing is created.
std::filesystem::path root();
// The launch's clean-up of what saves cut short left beside the points: the hidden folders of
// saves whose process no longer runs.
void removeLeftovers();
// The file's own folder in root(): the first 10 bytes of the SHA-256 of its standardized path, in
// lower-case hexadecimal.
std::filesystem::path folder(const std::filesystem::path& file);

// Digests of a film's media as its index box lists them, in two forms. Editing the items, in place
// or by moving the media data, changes neither. Each is none when the file has no index box that
// reads, or keeps its samples outside it (a fragmented file).
struct MediaDigests {
    // Each track in order by its handler, sample sizes and durations, and the number of tracks: the
    // manifest's "media". Points made by earlier versions know their film by this form alone.
    std::optional<std::string> listed;
    // What a remux copying every sample keeps, which leaves out chapter, metadata and empty tracks,
    // the last sample's duration and the tracks' order and timescales: the manifest's "mediaKept".
    std::optional<std::string> kept;
};
MediaDigests mediaDigests(const std::filesystem::path& file);

// Saves a restore point unless the file has a whole one: "ilst.bin" and "manifest.json" are built
// in a hidden folder beside the point, which a rename then puts in its place (`built` is called
// just before), so a point is whole or absent. A whole point made for another film, since replaced
// by this one at the same path (the manifest's "mediaKept" and "media", "written", else its "dev",
// "ino" and "btime"), is moved aside as setAsideAnothers does, and so is a folder without both
// files readable and a manifest that decodes: nothing at the point's place is ever removed; the new
// point names those set aside for its path ("setAsideBefore"). A whole point of this film is never
// replaced, damaged or not. True when it saved one now. Throws the file system's errors.
bool saveIfMissing(const std::filesystem::path& file, const std::vector<IlstEditor::Atom>& atoms, uint64_t fileSize,
                   const std::function<void()>& built = {});
// Moves the file's point folder aside when it holds "ilst.bin" but no manifest that reads, to
// "<folder>.unreadable-<UTC time>-<8 hex digits>" beside it, so that the next save can't take the
// place of the only copy of the original list; answers where it went, none when there was nothing
// to move. Throws MFError when the move fails.
std::optional<std::filesystem::path> setAsideUnreadable(const std::filesystem::path& file);
// The same for a whole point made for another film than the one now at the file's path, whose items
// are `current`, to "<folder>.other-<UTC time>-<8 hex digits>".
std::optional<std::filesystem::path> setAsideAnothers(const std::filesystem::path& file,
                                                      const std::vector<IlstEditor::Atom>& current);
// A point saved after older ones for its path were set aside holds what the file held then, which
// may be details Corvel wrote itself: a restore from it says so, and where the older ones are.
struct LaterPoint {
    std::string saved;                         // when it was saved: the manifest's "date"
    std::vector<std::filesystem::path> older;  // where the older ones were set aside, oldest first
};
// None when the file has no whole point, or one saved with no older one set aside for its path.
std::optional<LaterPoint> laterPoint(const std::filesystem::path& file);
// Records in the file's point what the file may hold from now on: before a write its present items
// and the new ones, after it the new ones; and the media of the file as it is, with those of
// `rebuilt`, the rebuild of it about to take its place, in both forms. A later job knows the point
// for this film's by the media, or by the last of the lists. Does nothing when the file has no
// point whose manifest reads; throws MFError when the manifest can't be written.
void noteWrite(const std::filesystem::path& file, const std::vector<std::vector<IlstEditor::Atom>>& lists,
               const std::optional<std::filesystem::path>& rebuilt = std::nullopt);
// Throws MFError when the restore point can't be trusted for a write of a file whose items are
// `current`.
void verifySaved(const std::filesystem::path& file, const std::vector<IlstEditor::Atom>& current, bool created);
// The original items, with the file's current account items put back where the originals stood.
// Throws MFError "there is no saved original for this file" (also for a point made for another
// film at the same path) or "the saved original is damaged".
std::vector<IlstEditor::Atom> originalAtoms(const std::filesystem::path& file,
                                            const std::vector<IlstEditor::Atom>& current);

}  // namespace corvel::RestorePoints
