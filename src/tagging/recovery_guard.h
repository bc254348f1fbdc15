// What the launch recovery checks before it trusts a write journal left behind: the journal is
// outside input (any program can write the data folder), so it may only ever lead to finishing a
// write of an MP4/M4V from a copy inside one of Corvel's own work folders, and never to touching a
// write that is still running.
#pragma once

#include <filesystem>
#include <string>

namespace corvel::RecoveryGuard {

// The copy's folder, standardised, is named by a UUID and lies directly in this user's work root
// (when it exists it is a real folder, not a link); the file, links followed, is a regular .mp4 or
// .m4v. A missing file or copy folder passes, so that the recovery's own steps for them apply.
bool pointsIntoWorkRoot(const std::filesystem::path& file, const std::filesystem::path& temp);

// The copy's work folder is claimed by a job of this process, or its ".lock" is held by another one.
bool writeStillRunning(const std::filesystem::path& temp);

// "A previous write to NAME was interrupted, but its record does not point into Corvel's work
// folder; nothing was changed. The record is PATH."
std::string outsideSentence(const std::filesystem::path& file, const std::filesystem::path& journal);

}  // namespace corvel::RecoveryGuard
