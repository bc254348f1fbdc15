// The matcher's scan entry points: the pipeline wired to the real scanner, probe, name rules,
// local model with its guard, and the matcher's own source walk.
#include <utility>

#include "identify/ai_guard.h"
#include "identify/ai_guesser.h"
#include "identify/filename_rules.h"
#include "identify/probe.h"
#include "identify/scanner.h"
#include "matching/matcher.h"
#include "matching/matcher_detail.h"
#include "matching/review_grouping.h"

namespace corvel {

ScanSteps Matcher::steps() const {
    ScanSteps steps;
    steps.videoFiles = [](const std::vector<std::filesystem::path>& roots) { return Scanner::videoFiles(roots); };
    steps.probe = [](const std::filesystem::path& url) { return Probe::read(url); };
    steps.parse = [](const std::filesystem::path& url, const ExistingTags& tags) {
        return FilenameRules::parse(url, tags);
    };
    // The server is asked whether it is ready once per scan; every question of that scan then goes
    // to the model it named.
    auto model = std::make_shared<AIGuesser::ModelState>();
    steps.modelAvailable = [model] {
        *model = AIGuesser::check();
        return model->isAvailable();
    };
    const auto cancelled = [check = options_.isCancelled] { return check && check(); };
    steps.askModel = [model, cancelled](const AIGuesser::Input& input) -> std::optional<Guess> {
        if (cancelled()) return std::nullopt;
        return ModelCall::run(input, *model);
    };
    steps.conflicts = [](std::string_view fileName, std::string_view folderPath, const Guess& guess) {
        return AIGuard::conflicts(fileName, folderPath, guess);
    };
    steps.resolveSeason = [this, cancelled](const std::vector<ScannedFile>& files,
                                            const std::vector<std::optional<Guess>>& guesses) {
        // The pipeline only groups files it could read; a file without a reading, should one come,
        // gets the unread verdict rather than a made-up reading.
        std::vector<ScannedFile> readFiles;
        std::vector<Guess> readGuesses;
        for (size_t i = 0; i < files.size(); ++i)
            if (i < guesses.size() && guesses[i]) {
                readFiles.push_back(files[i]);
                readGuesses.push_back(*guesses[i]);
            }
        // A scan nobody waits for any more asks the catalogues nothing more.
        std::vector<ResolvedFile> resolved =
            cancelled() ? std::vector<ResolvedFile>{} : resolveSeason(readFiles, readGuesses);
        std::vector<ResolvedFile> results;
        results.reserve(files.size());
        size_t next = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            if (i < guesses.size() && guesses[i] && next < resolved.size())
                results.push_back(std::move(resolved[next++]));
            else
                results.push_back({files[i], std::nullopt, std::nullopt, Verdict::needsLook({ScanPipeline::unreadReason}),
                                   false});
        }
        return results;
    };
    steps.resolveMovie = [this, cancelled](const ScannedFile& file, const Guess& guess) {
        if (cancelled())
            return ResolvedFile{file, guess, std::nullopt, Verdict::needsLook({ScanPipeline::unreadReason}), false};
        return resolveMovie(file, guess);
    };
    steps.progress = options_.progress ? options_.progress : [](int, int, const std::string&) {};
    // The resolvers are safe on several threads (films already run four at once), and each season
    // costs the catalogue a round trip.
    steps.seasonsAtOnce = ScanPipeline::filmsAtOnce;
    steps.useAI = options_.useAI;
    steps.ignoreTags = options_.ignoreTags;
    return steps;
}

std::vector<LibraryItem> Matcher::run(const std::vector<std::filesystem::path>& roots,
                                      const std::set<std::filesystem::path>& exclude) const {
    return ScanPipeline::run(steps(), roots, exclude);
}

std::vector<ResolvedFile> Matcher::process(const std::vector<ScannedFile>& files) const {
    return ScanPipeline::process(steps(), files);
}

std::vector<ResolvedFile> Matcher::runVirtual(const std::vector<VirtualFile>& files) const {
    return ScanPipeline::runVirtual(steps(), files);
}

std::vector<LibraryItem> Matcher::group(const std::vector<ResolvedFile>& files) { return ReviewGrouping::group(files); }

std::string Matcher::thumbnail(std::string_view address) { return MatcherDetail::thumbnail(address); }

}  // namespace corvel
