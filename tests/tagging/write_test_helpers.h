// What the write-flow tests share: a details request that sets the title, reading the title back,
// and whether every job gave its work folder back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "tagging/ilst_editor.h"
#include "tagging/restore_points.h"
#include "tagging/write_request.h"

namespace corvel::test {

inline const std::string titleItem = "\xC2\xA9nam";

inline WriteRequest details(const std::filesystem::path& file, const std::string& name) {
    return WriteRequest{
        file, WriteRequest::Details{{IlstEditor::text(titleItem, name)}}, false, std::nullopt, std::nullopt, {}};
}

inline std::optional<std::string> titleOf(const std::filesystem::path& file) {
    for (const auto& atom : IlstEditor::currentIlst(file))
        if (atom.name == titleItem) return IlstEditor::textValue(atom);
    return std::nullopt;
}

// No folder of the work root but its hidden files: every job released its work folder.
inline bool workRootEmpty() {
    std::error_code ec;
    if (!std::filesystem::exists(Paths::workDir(), ec)) return true;
    for (const auto& entry : std::filesystem::directory_iterator(Paths::workDir()))
        if (entry.path().filename().string()[0] != '.') return false;
    return true;
}

// The folders the work root holds set aside for good ("kept-" and a job's folder name).
inline std::vector<std::filesystem::path> foldersSetAside() {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Paths::workDir(), ec))
        if (entry.path().filename().string().starts_with("kept-")) found.push_back(entry.path());
    return found;
}

// The verified candidate of a details write in a job's folder; empty when there is none.
inline std::filesystem::path candidateIn(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("candidate-")) return entry.path();
    return {};
}

// The folders beside a file's restore point that hold a point set aside for the reason `why`
// ("other", "unreadable").
inline std::vector<std::filesystem::path> pointsSetAside(const std::filesystem::path& file, const std::string& why) {
    const std::filesystem::path point = RestorePoints::folder(file);
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(point.parent_path()))
        if (entry.path().filename().string().rfind(point.filename().string() + "." + why + "-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

}  // namespace corvel::test
