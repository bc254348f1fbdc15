// Restore points: a file's original metadata items, saved once before its details are first
// changed in place, read back and checked before anything is written, and given back by a restore
// job. Account items are never stored, only where they stood.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tagging/ilst_editor.h"

namespace corvel::RestorePoints {

// "restore" in the data folder; nothing is created.
std::filesystem::path root();
// The file's own folder in root(): the first 10 bytes of the SHA-256 of its standardized path, in
// lower-case hexadecimal.
std::filesystem::path folder(const std::filesystem::path& file);

// Writes "ilst.bin" and then "manifest.json", each atomically, unless "ilst.bin" is there already.
// True when it wrote them now. Throws the file system's errors.
bool saveIfMissing(const std::filesystem::path& file, const std::vector<IlstEditor::Atom>& atoms, uint64_t fileSize);
// Throws MFError when the restore point can't be trusted for a write of a file whose items are
// `current`.
void verifySaved(const std::filesystem::path& file, const std::vector<IlstEditor::Atom>& current, bool created);
// The original items, with the file's current account items put back where the originals stood.
// Throws MFError "there is no saved original for this file" or "the saved original is damaged".
std::vector<IlstEditor::Atom> originalAtoms(const std::filesystem::path& file,
                                            const std::vector<IlstEditor::Atom>& current);

}  // namespace corvel::RestorePoints
