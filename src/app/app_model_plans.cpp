// The conversion plans of Matroska files: the quick plan built from a file's header for Review's
// rows in the background, or when a screen or the queue first asks; the background analysis that
// refines it (block counts, forced lines of picture subtitles) behind the gate of two, the plan
// binding and the one-line summary.
#include <fmt/format.h>

#include <map>

#include "app/app_model.h"
#include "foundation/file_extension.h"
#include "foundation/lang.h"
#include "foundation/settings.h"

namespace corvel {

namespace {

constexpr int64_t subtitleTrackType = 17;
constexpr std::string_view pictureSubtitleCodec = "S_HDMV/PGS";

// The "keepLanguages" setting as language codes, read anew on every use; "English" when it is
// missing or not a text.
std::vector<std::string> keptLanguages() {
    return Lang::parseList(Settings::string("keepLanguages").value_or("English"));
}

// A plan keeps at least one language.
std::vector<std::string> orEnglish(std::vector<std::string> codes) {
    if (codes.empty()) codes.push_back("eng");
    return codes;
}

// The plan from the file's header alone: no block counts, no picture subtitles read.
std::optional<ConvertPlan> quickPlan(const ConversionServices& conversion, const std::filesystem::path& file,
                                     const std::vector<std::string>& codes) {
    const auto source = conversion.open(file);
    if (!source) return std::nullopt;
    return source->make(file, orEnglish(codes), conversion.findSidecars(file), {});
}

// The refined plan, or none when the file needs no reading beyond its header (or is not
// Matroska, or the analysis was stopped). `publish` is told the overall fraction, at most once per
// hundredth; a stop reaches the reading through the answers to its progress.
std::optional<ConvertPlan> analysedPlan(const ConversionServices& conversion, const std::filesystem::path& file,
                                        const std::vector<std::string>& codes, const CancelToken& token,
                                        const std::function<void(double)>& publish) {
    const auto source = conversion.open(file);
    if (!source || token.isCancelled()) return std::nullopt;

    // Several subtitles of one language (as written, case and all) are told apart by their block
    // counts; picture subtitles are read for their forced lines.
    std::map<std::string, int> perLanguage;
    bool sameLanguage = false;
    bool pictures = false;
    for (const MKVTrack& track : source->tracks()) {
        if (track.type != subtitleTrackType) continue;
        if (++perLanguage[track.language] == 2) sameLanguage = true;
        if (track.codecID == pictureSubtitleCodec) pictures = true;
    }
    if (!sameLanguage && !pictures) return std::nullopt;

    double published = -1.0;
    const double weight = sameLanguage && pictures ? 0.5 : 1.0;
    const auto report = [&](double overall) {
        if (overall - published >= 0.01) {
            published = overall;
            publish(overall);
        }
        return !token.isCancelled();
    };

    PlanBuilder::TrackStats stats;
    if (sameLanguage) stats = source->blockStats([&](double p) { return report(p * weight); });
    if (token.isCancelled()) return std::nullopt;
    ConvertPlan plan = source->make(file, orEnglish(codes), conversion.findSidecars(file), stats);
    source->applyPGS(plan, [&](double p) { return report((1.0 - weight) + p * weight); });
    if (token.isCancelled()) return std::nullopt;
    return plan;
}

}  // namespace

void AppModel::analyseAll() {
    checkMainThread();
    // The paths first: starting an analysis changes no item, but reading them from a copy of every
    // file would cost more than the analyses' start.
    for (const Path& file : matroskaFiles()) analyse(file);
}

std::vector<AppModel::Path> AppModel::matroskaFiles() const {
    std::vector<Path> files;
    for (const LibraryItem& item : items())
        for (const ResolvedFile& file : item.files)
            if (lowerExtension(file.file.url) == "mkv") files.push_back(file.file.url);
    return files;
}

void AppModel::analyse(const Path& file) {
    checkMainThread();
    // An analysis that has ended counts too: a file is analysed once until stopAnalysis forgets it.
    if (analysisTasks().contains(FileKey(file))) return;
    if (lowerExtension(file) != "mkv") return;
    setAnalysisProgress(file, 0.0);
    const TaskHandle analysis;
    trackAnalysis(file, analysis);
    runtime_.mainThread.post([this, alive = lifetime_.token(), file, analysis] {
        if (alive.expired())
            analysis.ended();
        else
            runAnalysis(file, analysis);
    });
}

void AppModel::runAnalysis(const Path& file, const TaskHandle& analysis) {
    // The gate belongs to the model, so whoever it admits finds the model alive.
    analysisGate().enter([this, file, analysis] {
        // Read at admission, so a change reaches every analysis admitted after it.
        std::vector<std::string> codes = keptLanguages();
        // Stopped while it waited: the permit goes back at once.
        if (analysis.isCancelled()) {
            endAnalysis(file, analysis, std::nullopt);
            return;
        }
        Executor& mainThread = runtime_.mainThread;
        const Lifetime::Token alive = lifetime_.token();
        const auto publish = [this, &mainThread, alive, file](double fraction) {
            mainThread.post(alive, [this, file, fraction] {
                // A late report never brings back the entry of an analysis that has ended or stopped.
                if (analysisProgress().contains(FileKey(file))) setAnalysisProgress(file, fraction);
            });
        };
        runtime_.workers.run([conversion = conversion_, file, codes = std::move(codes), token = analysis.token(),
                              publish] { return analysedPlan(*conversion, file, codes, token, publish); },
                             [this, alive, file, analysis](std::optional<ConvertPlan> analysed) {
                                 if (alive.expired())
                                     analysis.ended();
                                 else
                                     endAnalysis(file, analysis, std::move(analysed));
                             });
    });
}

void AppModel::endAnalysis(const Path& file, const TaskHandle& analysis, std::optional<ConvertPlan> analysed) {
    analysisGate().leave();
    const FileKey key(file);
    if (!analysis.isCancelled() && analysed) {
        // The user's ticks on the stored plan carry over. Without a stored plan there are none to
        // carry, and the analysed plan is kept as it is: it is the only one with block counts and
        // the forced lines of picture subtitles.
        if (auto stored = plans().find(key); stored != plans().end()) conversion_->merge(stored->second, *analysed);
        setPlan(file, std::move(*analysed));
    }
    fileWork_.eraseAnalysisProgress(file);
    analysis.ended();
}

void AppModel::finishAnalysis(const Path& file, Completion<> done) {
    checkMainThread();
    if (auto it = analysisTasks().find(FileKey(file)); it != analysisTasks().end())
        it->second.whenEnded(std::move(done));
    else
        done();
}

std::string AppModel::summary(const ConvertPlan& plan) {
    int sound = 0;
    int subtitles = 0;
    int removed = 0;
    for (const AudioChoice& choice : plan.audio) {
        if (choice.keep)
            sound += int(choice.copyOriginal) + int(choice.makeSurround) + int(choice.makeStereo);
        else
            ++removed;
    }
    for (const SubChoice& choice : plan.subs) {
        if (choice.keep && !choice.unsupportedReason)
            ++subtitles;
        else
            ++removed;
    }
    std::string text = fmt::format("{} sound \xC2\xB7 {} subtitle{}", sound, subtitles, subtitles == 1 ? "" : "s");
    if (removed > 0) text += fmt::format(" \xC2\xB7 {} removed", removed);
    return text;
}

std::optional<std::string> AppModel::skipReason(const ConvertPlan& plan) {
    // As the queue decides: a plan gives a conversion only with a picture it copies.
    if (plan.video && plan.videoVerdict.isCopy()) return std::nullopt;
    return plan.videoVerdict.unsupportedReason.value_or("can't be converted");
}

std::optional<std::string> AppModel::skipReason(const Path& file) const {
    const auto stored = plans().find(FileKey(file));
    if (stored == plans().end()) return std::nullopt;
    return skipReason(stored->second);
}

void AppModel::plan(const Path& file, PlanAnswer done) {
    checkMainThread();
    const FileKey key(file);
    if (auto stored = plans().find(key); stored != plans().end()) {
        done(stored->second);
        return;
    }
    if (loadingPlans().contains(key)) {
        // Review's background build is nobody's call: the first caller takes it over and waits.
        if (!fileWork_.planAskedFor(file)) {
            fileWork_.waitForPlan(file, std::move(done));
            return;
        }
        // Another call is building it; this one does not wait.
        done(std::nullopt);
        return;
    }
    fileWork_.startPlan(file, std::move(done));
    buildPlan(file, false);
}

void AppModel::planAfterBuild(const Path& file, PlanAnswer done) {
    checkMainThread();
    if (loadingPlans().contains(FileKey(file)))
        fileWork_.waitForPlan(file, std::move(done));
    else
        plan(file, std::move(done));
}

void AppModel::planReview() {
    reviewPlans_.clear();
    for (Path& file : matroskaFiles())
        if (!plans().contains(FileKey(file))) reviewPlans_.push_back(std::move(file));
    startReviewPlans();
}

void AppModel::startReviewPlans() {
    // Reading a header is quick but may wait on a slow disk: a few at once leave the disk to the
    // analyses and to the screens' own requests.
    constexpr int reviewPlansAtOnce = 2;
    while (reviewPlanBuilds_ < reviewPlansAtOnce && !reviewPlans_.empty()) {
        const Path file = std::move(reviewPlans_.front());
        reviewPlans_.pop_front();
        const FileKey key(file);
        // Built or being built meanwhile, or no longer listed.
        if (plans().contains(key) || loadingPlans().contains(key) || !reviewList_.lists(key)) continue;
        ++reviewPlanBuilds_;
        fileWork_.startPlan(file);
        buildPlan(file, true);
    }
}

void AppModel::planAgain(const Path& file) {
    if (lowerExtension(file) != "mkv") return;
    reviewPlans_.push_front(file);
    startReviewPlans();
}

void AppModel::buildPlan(const Path& file, bool forReview) {
    runtime_.workers.run(
        [conversion = conversion_, file, codes = keptLanguages()] { return quickPlan(*conversion, file, codes); },
        [this, alive = lifetime_.token(), file, forReview](std::optional<ConvertPlan> quick) {
            if (!alive.expired()) endQuickPlan(file, std::move(quick), forReview);
        });
}

void AppModel::endQuickPlan(const Path& file, std::optional<ConvertPlan> quick, bool forReview) {
    const FileKey key(file);
    const bool asked = fileWork_.planAskedFor(file);
    // A plan of a file the model forgot meanwhile is kept only for whoever asked for it since.
    const bool forgotten = fileWork_.takeForgottenPlanBuild(file) && !asked;
    std::optional<ConvertPlan> answer;
    if (auto stored = plans().find(key); stored != plans().end()) {
        // An analysis ended while the quick plan was built: a quick plan never replaces an analysed
        // one, and the file has had its analysis.
        answer = stored->second;
    } else if (quick && !forgotten) {
        setPlan(file, *quick);
        // A plan asked for is analysed next; one built for Review's rows alone leaves the analyses
        // as they are.
        if (asked) analyse(file);
        answer = std::move(quick);
    }
    fileWork_.endPlan(file, answer);
    if (forReview) {
        --reviewPlanBuilds_;
        // Removed and listed again while its old build ran: it is built anew.
        if (forgotten && reviewList_.lists(key)) reviewPlans_.push_front(file);
        startReviewPlans();
    }
}

std::optional<Binding<ConvertPlan>> AppModel::planBinding(const Path& file) {
    checkMainThread();
    const FileKey key(file);
    const auto stored = plans().find(key);
    if (stored == plans().end()) return std::nullopt;
    auto last = std::make_shared<ConvertPlan>(stored->second);
    const Lifetime::Token alive = lifetime_.token();
    return Binding<ConvertPlan>(
        [this, alive, key, last] {
            if (!alive.expired())
                if (auto now = plans().find(key); now != plans().end()) *last = now->second;
            return *last;
        },
        [this, alive, file](ConvertPlan changed) {
            if (!alive.expired()) setPlan(file, std::move(changed));
        });
}

}  // namespace corvel
