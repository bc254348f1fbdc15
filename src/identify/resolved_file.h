// A scanned file with what it was found to be.
#pragma once

#include <filesystem>
#include <optional>

#include "identify/guess.h"
#include "identify/match.h"
#include "identify/scanned_file.h"
#include "identify/verdict.h"

namespace corvel {

struct ResolvedFile {
    ScannedFile file;
    std::optional<Guess> guess;
    std::optional<Match> match;
    Verdict verdict = Verdict::needsLook({});
    // Several catalogue films fitted the name equally well.
    bool ambiguous = false;

    const std::filesystem::path& id() const { return file.url; }
};

}  // namespace corvel
