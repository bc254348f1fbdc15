// The scan from dropped files to Review items: walk, probe (six at a time), read every name with
// the rules and, where they are unsure, the local model and its guard, resolve season groups (the
// seasons of one show one after another, up to `seasonsAtOnce` shows at a time) and films four at
// a time, fall back from compact numbers to films, and group the results. The neighbours it calls
// are steps handed in, so the matcher wires the real ones and tests can measure the order and the
// limits with fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "identify/ai_guesser.h"
#include "identify/filename_rules.h"
#include "identify/guess.h"
#include "identify/library_item.h"
#include "identify/resolved_file.h"
#include "identify/scanned_file.h"

namespace corvel {

struct ScanSteps {
    using Path = std::filesystem::path;

    std::function<std::vector<Path>(const std::vector<Path>&)> videoFiles;
    // Never fails: what cannot be read stays absent.
    std::function<ScannedFile(const Path&)> probe;
    std::function<FilenameRules::Parse(const Path&, const ExistingTags&)> parse;
    // Whether the local model can be asked; called at most once per run, when a name first needs it.
    std::function<bool()> modelAvailable;
    std::function<std::optional<Guess>(const AIGuesser::Input&)> askModel;
    std::function<std::vector<std::string>(std::string_view fileName, std::string_view folderPath, const Guess&)>
        conflicts;
    // One result per file, in the order of `files`; never fails.
    std::function<std::vector<ResolvedFile>(const std::vector<ScannedFile>& files,
                                            const std::vector<std::optional<Guess>>& guesses)>
        resolveSeason;
    // Never fails; the result carries `guess`.
    std::function<ResolvedFile(const ScannedFile& file, const Guess& guess)> resolveMovie;
    // Called on the thread that runs the pipeline.
    std::function<void(int done, int total, const std::string& message)> progress;

    bool useAI = true;
    bool ignoreTags = false;
    // Shows whose season groups are resolved at the same time; the groups of one show always go one
    // after another in key order, and results and progress come in key order either way. Steps
    // whose season resolver is not safe to call from several threads keep 1.
    int seasonsAtOnce = 1;
};

// A file read under a made-up path: its names come from `fakeURL`, its contents from `realURL`.
struct VirtualFile {
    std::filesystem::path fakeURL;
    std::filesystem::path realURL;
};

namespace ScanPipeline {

inline constexpr int probesAtOnce = 6;
inline constexpr int filmsAtOnce = 4;
// The verdict of a file that neither the rules nor the model could read.
inline constexpr const char* unreadReason = "Couldn't tell what this file is";

// Walks the roots, leaves out `exclude`, probes, clears stored tags when told to, processes and groups.
std::vector<LibraryItem> run(const ScanSteps& steps, const std::vector<std::filesystem::path>& roots,
                             const std::set<std::filesystem::path>& exclude);

// One result per probed file: season groups in key order, then films in the order they finished,
// then the files nothing could read.
std::vector<ResolvedFile> process(const ScanSteps& steps, const std::vector<ScannedFile>& files);

// Probes the real files one after another, names each by its made-up path, clears its stored tags
// and processes the list (no grouping).
std::vector<ResolvedFile> runVirtual(const ScanSteps& steps, const std::vector<VirtualFile>& files);

}  // namespace ScanPipeline
}  // namespace corvel
