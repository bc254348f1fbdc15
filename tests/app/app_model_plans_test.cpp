// The conversion plans in the model: analyses behind the gate of two, their progress and results,
// the quick plan on demand and in the background after a scan, the plan binding and the summary line.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/model_fakes.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::FakeConversion;
using Subtitles = std::vector<std::pair<std::string, std::string>>;

const std::pair<std::string, std::string> englishText{"S_TEXT/UTF8", "eng"};
// The language differs from englishText's, so a file carrying both has one text subtitle per
// language and calls for reading pictures without counting blocks.
const std::pair<std::string, std::string> pictures{"S_HDMV/PGS", "fre"};

// These tests step the model by hand. Work for the background stays in workers until a test
// releases it by its index, and what that work hands back takes effect once main is drained. The
// checks on held() between those steps therefore see exact states in the middle of a build or an
// analysis.
class AppModelPlansTest : public test::ModelWithFakes {
protected:
    // A Matroska file the fake conversion knows, with these subtitles.
    fs::path mkv(const std::string& name, const Subtitles& subtitles = {englishText, englishText}) {
        // The default pair shares one language, which gives an analysis blocks to count and a plan
        // to store. With a single English subtitle the analysis ends without a plan, so tests pick
        // the list by what they need.
        const fs::path path = dir / name;
        conversion->add(path, FakeConversion::withSubtitles(subtitles));
        return path;
    }
    // Asks for the plan and keeps the answer.
    std::shared_ptr<std::optional<std::optional<ConvertPlan>>> ask(const fs::path& file, bool afterBuild = false) {
        // The outer optional says whether the callback has run, the inner one whether it brought a
        // plan. The callback shares ownership of the answer, so it may still write after the
        // caller has dropped the returned pointer.
        auto answer = std::make_shared<std::optional<std::optional<ConvertPlan>>>();
        auto done = [answer](std::optional<ConvertPlan> plan) { *answer = std::move(plan); };
        if (afterBuild)
            model->planAfterBuild(file, done);
        else
            model->plan(file, done);
        return answer;
    }
    // A Matroska file on disk for the scan's walker, which judges files by their names, with one
    // subtitle: its analysis reads nothing past the header.
    fs::path scannable(const std::string& name, std::optional<std::vector<MKVTrack>> tracks = std::nullopt) {
        const fs::path path = dir / "Films" / name;
        fs::create_directories(path.parent_path());
        // An empty file is enough for the walker. The tracks come from the fake, which is told
        // about .mkv names and not about the others.
        test::writeFile(path, "");
        if (path.extension() == ".mkv")
            conversion->add(path, tracks.value_or(FakeConversion::withSubtitles({englishText})));
        return path;
    }
    // Scans the files and lets the scan end; what it starts stays held.
    void scanned(const std::vector<fs::path>& files) {
        model->add(files);
        // Exactly one job may be held here, otherwise release(0) could run something other than
        // the scan. A failed ASSERT leaves just this helper, and the calling test goes on.
        ASSERT_EQ(workers.held(), 1u);
        workers.release(0);
        main.drain();
        ASSERT_EQ(model->phase(), AppModel::Phase::finished());
    }
    // The files quick plans were made of, in order.
    std::vector<fs::path> quickMade() const {
        std::vector<fs::path> files;
        // A plan made without block statistics counts as quick. The list holds what the conversion
        // made, including plans the model dropped afterwards, so it can be longer than the stored
        // plans.
        for (const auto& made : conversion->made())
            if (made.stats.empty()) files.push_back(made.file);
        return files;
    }
    // The pointer leads into the model's own map. Fetch it again after releasing work or changing
    // plans, because the entry may have been replaced or removed.
    const ConvertPlan* stored(const fs::path& file) const {
        auto it = model->plans().find(FileKey(file));
        return it == model->plans().end() ? nullptr : &it->second;
    }
    // The keepLanguages a plan of the file was made with: the quick one or the analysed one.
    std::vector<std::string> languagesOf(const fs::path& file, bool analysed) const {
        // The comparison picks the kind: with analysed false it accepts empty statistics, with
        // analysed true it accepts filled ones. The first match wins, so a file should be built
        // once per kind for the result to be clear.
        for (const auto& made : conversion->made())
            if (made.file == file && made.stats.empty() != analysed) return made.keepLanguages;
        return {"(not made)"};
    }
};

// Plans made from counted blocks carry this mark (see the fake).
constexpr double analysedMark = 3601.0;
// The two marks are whole numbers, which a double holds exactly, so tests can compare durations
// with EXPECT_EQ to tell which kind of plan is stored.
constexpr double quickMark = 3600.0;

TEST_F(AppModelPlansTest, AnalysesRunTwoAtATimeInTheOrderTheyStarted) {
    std::vector<ResolvedFile> files;
    for (const char* name : {"e1.mkv", "e2.mkv", "e3.mkv", "e4.mkv", "e5.mkv"})
        files.push_back(test::FakeMatcher::film(mkv(name), name));
    for (const char* name : {"a.mp4", "b.mp4"}) files.push_back(test::FakeMatcher::film(dir / name, name));
    list(files);
    // The expected order is taken from Review, not from the order the files were created in,
    // because analyseAll() starts the analyses in Review's order.
    std::vector<fs::path> expected;
    for (const fs::path& path : reviewPaths())
        if (path.extension() == ".mkv") expected.push_back(path);

    model->analyseAll();
    EXPECT_EQ(model->analysisTasks().size(), 5u);
    EXPECT_EQ(model->analysisProgress().size(), 5u);
    // The analyses reach the gate once main is drained. Of the five, two take the permits and are
    // held by the workers, which leaves three waiting.
    main.drain();
    EXPECT_EQ(workers.held(), 2u);
    EXPECT_EQ(model->analysisGate().waiting(), 3u);
    // Each round ends one analysis and lets the next waiting one in, so the number held stays at
    // two and falls only when nobody waits any more.
    while (workers.held() > 0) {
        EXPECT_LE(workers.held(), 2u);
        workers.release(0);
        main.drain();
    }
    EXPECT_EQ(conversion->opened(), expected);
    EXPECT_EQ(model->analysisGate().free(), 2);
    EXPECT_TRUE(model->analysisProgress().empty());
    // No plan was stored before: every analysed plan is kept as it is.
    for (const fs::path& path : expected) {
        ASSERT_TRUE(stored(path)) << path;
        EXPECT_EQ(stored(path)->duration, analysedMark);
    }
}

TEST_F(AppModelPlansTest, AStoppedAnalysisWaitingAtTheGateKeepsItsPlaceAndPassesItsPermitOn) {
    for (const char* name : {"s1.mkv", "s2.mkv", "s3.mkv", "s4.mkv"}) model->analyse(mkv(name));
    main.drain();
    // s1 and s2 hold both permits while s3 and s4 wait. Releasing s1 leaves s2 held, so a second
    // held job afterwards can only be s4.
    model->stopAnalysis(dir / "s3.mkv");
    workers.release(0);
    main.drain();
    // s3 was admitted, read nothing and handed its permit straight to s4.
    EXPECT_EQ(workers.held(), 2u);
    settle();
    EXPECT_EQ(conversion->opened(), (std::vector<fs::path>{dir / "s1.mkv", dir / "s2.mkv", dir / "s4.mkv"}));
    EXPECT_FALSE(stored(dir / "s3.mkv"));
    // Both permits are back. Had the stopped analysis kept its own, one would be free here and
    // later analyses would run one at a time.
    EXPECT_EQ(model->analysisGate().free(), 2);
}

TEST_F(AppModelPlansTest, ProgressAndResultByWhatTheFileNeeds) {
    struct Case {
        const char* what;
        Subtitles subtitles;
        bool hasResult;
        int blockWalks;
        // Ranges of the fractions published while counting blocks and while reading pictures;
        // an empty range where nothing may be published.
        std::optional<std::pair<double, double>> blocks;
        std::optional<std::pair<double, double>> pictureRead;
    };
    // The last case shows how the scale is shared: with both kinds of reading, counting blocks
    // fills 0 to 0.5 and pictures 0.5 to 1. A file needing one kind gives it the whole range.
    const std::vector<Case> cases = {
        {"one English text subtitle", {englishText}, false, 0, {}, {}},
        {"eng and ENG are not one language", {englishText, {"S_TEXT/UTF8", "ENG"}}, false, 0, {}, {}},
        {"two of one language", {englishText, englishText}, true, 1, std::pair{0.0, 1.0}, {}},
        {"picture subtitles", {englishText, pictures}, true, 0, {}, std::pair{0.0, 1.0}},
        {"both", {englishText, englishText, pictures}, true, 1, std::pair{0.0, 0.5}, std::pair{0.5, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new fake and a new setup, so the count from blockWalks() and the
        // model's remembered analyses start empty again.
        conversion = std::make_shared<FakeConversion>();
        SetUp();
        const fs::path file = mkv("film.mkv", c.subtitles);
        std::string reading = "none";
        std::map<std::string, std::vector<double>> published;
        // The phase is noted before draining, because draining is what makes the model publish. In
        // the other order a phase's first value would be filed under the phase before it.
        conversion->afterReport = [&](const std::string& phase) {
            reading = phase;
            main.drain();
        };
        // The subscription is declared after the variables its callback refers to, so it is
        // destroyed before them at the end of the case.
        Subscription watching = model->observe([&](AppModelField field) {
            // The entry is removed when the analysis ends, and that is a change of the same field.
            // The check against end() keeps it from being recorded as a value.
            auto it = model->analysisProgress().find(FileKey(file));
            if (field == AppModelField::analysisProgress && it != model->analysisProgress().end())
                published[reading].push_back(it->second);
        });

        model->analyse(file);
        settle();
        EXPECT_EQ(stored(file) != nullptr, c.hasResult);
        EXPECT_EQ(conversion->blockWalks(), c.blockWalks);
        EXPECT_TRUE(model->analysisProgress().empty());
        // The one value published before any report is the starting 0.0.
        EXPECT_EQ(published["none"], std::vector<double>{0.0});
        for (const auto& [phase, range] : {std::pair{"blocks", c.blocks}, std::pair{"pictures", c.pictureRead}}) {
            SCOPED_TRACE(phase);
            const std::vector<double>& values = published[phase];
            if (!range) {
                EXPECT_TRUE(values.empty());
                continue;
            }
            ASSERT_FALSE(values.empty());
            // For pictures in the last case the first value must lie from 0.5 up to 0.51 and the
            // last from 0.99 to 1.0. The 1e-9 allows for rounding in the division of the range.
            EXPECT_GE(values.front(), range->first - 1e-9);
            EXPECT_LT(values.front(), range->first + 0.01);
            EXPECT_GE(values.back(), range->second - 0.01);
            EXPECT_LE(values.back(), range->second + 1e-9);
            // At most one value per hundredth reaches the model, of the thousand reported.
            EXPECT_LE(values.size(), size_t((range->second - range->first) * 100) + 1);
            // Neighbours are at least a hundredth apart, so progress never falls or repeats. That
            // spacing bounds the full range at 101 values and half of it at 51.
            for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i] - values[i - 1], 0.01 - 1e-9);
        }
    }
}

TEST_F(AppModelPlansTest, StoppingReachesTheReadingThroughItsProgress) {
    const fs::path file = mkv("stopped.mkv", {englishText, englishText, pictures});
    int reports = 0;
    conversion->afterReport = [&](const std::string&) {
        // The hook runs after a report, so the hundredth has already been answered when the stop
        // comes. Main is not drained here: the stop must reach the reading without passing through
        // the main queue.
        if (++reports == 100) model->stopAnalysis(file);
    };
    model->analyse(file);
    settle();
    // The report after the stop is answered false, and the walk ends there.
    EXPECT_EQ(reports, 101);
    // Blocks are counted before pictures are read, so a stop during the count means the second
    // reading never begins.
    EXPECT_EQ(conversion->pictureReads(), 0);
    EXPECT_FALSE(stored(file));
    EXPECT_TRUE(model->analysisProgress().empty());
    EXPECT_FALSE(model->analysisTasks().contains(FileKey(file)));
    EXPECT_EQ(model->analysisGate().free(), 2);
}

TEST_F(AppModelPlansTest, AnalysingAgainOnlyAfterStopping) {
    const fs::path file = mkv("again.mkv");
    model->analyse(file);
    int told = 0;
    // Both callbacks are kept until the analysis ends; a second one does not replace the first.
    model->finishAnalysis(file, [&] { ++told; });
    model->finishAnalysis(file, [&] { ++told; });
    EXPECT_EQ(told, 0);
    settle();
    EXPECT_EQ(told, 2);

    // Ended, but remembered: nothing starts.
    model->analyse(file);
    EXPECT_TRUE(model->analysisProgress().empty());
    settle();
    EXPECT_EQ(conversion->opened().size(), 1u);
    // With the analysis already ended the callback runs inside the call, so told rises without
    // another settle().
    model->finishAnalysis(file, [&] { ++told; });
    EXPECT_EQ(told, 3);

    // Stopping forgets the ended analysis, which is what lets analyse() start again below.
    // finishAnalysis() with nothing to wait for also calls back at once.
    model->stopAnalysis(file);
    model->finishAnalysis(file, [&] { ++told; });
    EXPECT_EQ(told, 4);
    model->analyse(file);
    EXPECT_EQ(model->analysisProgress().at(FileKey(file)), 0.0);
    settle();
    EXPECT_EQ(conversion->opened().size(), 2u);
    // Not Matroska by name: nothing starts.
    model->analyse(dir / "film.mp4");
    EXPECT_FALSE(model->analysisTasks().contains(FileKey(dir / "film.mp4")));
}

TEST_F(AppModelPlansTest, ATrackUntickedDuringTheAnalysisStaysUnticked) {
    const fs::path file = mkv("ticks.mkv");
    auto answer = ask(file);
    workers.release(0);  // the quick plan
    main.drain();
    ASSERT_TRUE(answer->has_value() && answer->value());
    ASSERT_EQ(workers.held(), 1u);  // its analysis, admitted

    auto binding = model->planBinding(file);
    ASSERT_TRUE(binding);
    ConvertPlan edited = binding->get();
    auto kept = std::find_if(edited.audio.begin(), edited.audio.end(), [](const AudioChoice& a) { return a.keep; });
    ASSERT_NE(kept, edited.audio.end());
    // The analysed plan has its own list of choices, so the track is found again by its number
    // rather than by position or iterator.
    const int64_t unticked = kept->track.number;
    kept->keep = false;
    // The edit sets touched along with keep, and both must appear in the analysed plan that
    // replaces this one.
    kept->touched = true;
    binding->set(edited);

    settle();
    const ConvertPlan* analysed = stored(file);
    ASSERT_TRUE(analysed);
    EXPECT_EQ(analysed->duration, analysedMark);
    for (const AudioChoice& choice : analysed->audio) {
        if (choice.track.number != unticked) continue;
        EXPECT_FALSE(choice.keep);
        EXPECT_TRUE(choice.touched);
    }
}

TEST_F(AppModelPlansTest, TheLanguagesToKeep) {
    struct Case {
        const char* what;
        std::optional<nlohmann::json> setting;
        std::vector<std::string> codes;
    };
    // Four settings that yield no language fall back to eng. In the last, a name and a code are
    // both turned into the three-letter codes tracks carry: French becomes fre and deu becomes
    // ger.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, {"eng"}},
        {"empty", "", {"eng"}},
        {"no known language", "Klingon", {"eng"}},
        {"not a text", 5, {"eng"}},
        {"names and codes", "French; deu", {"fre", "ger"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setting)
            Settings::set("keepLanguages", *c.setting);
        else
            Settings::remove("keepLanguages");
        // Each case needs its own file, since a stored plan would be handed back without a new
        // build and the changed setting would not show.
        const fs::path file = mkv("lang" + std::to_string(n++) + ".mkv");
        ask(file);
        settle();
        EXPECT_EQ(languagesOf(file, false), c.codes);
        EXPECT_EQ(languagesOf(file, true), c.codes);
    }
}

TEST_F(AppModelPlansTest, ACallDuringABuildAnswersNoneAndTheWaitingFormTheBuiltPlan) {
    const fs::path file = mkv("built.mkv");
    auto first = ask(file);
    EXPECT_TRUE(model->loadingPlans().contains(FileKey(file)));
    auto second = ask(file);
    // The second call is answered during the build, with an empty inner optional: answered, but no
    // plan. The waiting form has an empty outer one, because its callback has not run yet.
    ASSERT_TRUE(second->has_value());
    EXPECT_FALSE(second->value());
    auto waiting = ask(file, true);
    EXPECT_FALSE(waiting->has_value());

    workers.release(0);
    main.drain();
    ASSERT_TRUE(first->has_value() && first->value());
    ASSERT_TRUE(waiting->has_value() && waiting->value());
    EXPECT_EQ(*waiting->value(), *first->value());
    EXPECT_EQ(first->value()->duration, quickMark);
    EXPECT_TRUE(model->loadingPlans().empty());
    // Stored, and its analysis started (held); asking again opens nothing.
    EXPECT_EQ(workers.held(), 1u);
    auto again = ask(file);
    ASSERT_TRUE(again->has_value() && again->value());
    // The one opening was the quick build's. The analysis is still held and has opened nothing.
    EXPECT_EQ(conversion->opened().size(), 1u);
}

TEST_F(AppModelPlansTest, AFileThatIsNotMatroskaHasNoPlan) {
    // The name looks like Matroska, but the fake was never told of the file, so the build itself
    // fails. The caller must still get an answer, and neither a loading mark nor an analysis may
    // stay behind.
    auto answer = ask(dir / "unknown.mkv");
    settle();
    ASSERT_TRUE(answer->has_value());
    EXPECT_FALSE(answer->value());
    EXPECT_TRUE(model->loadingPlans().empty());
    EXPECT_TRUE(model->plans().empty());
    EXPECT_TRUE(model->analysisTasks().empty());
}

TEST_F(AppModelPlansTest, AMatchedFileGetsItsQuickPlanAtOnceAndOneTheQueueWillSkipIsNeverReady) {
    // An MPEG-2 picture, which Corvel never re-encodes.
    const fs::path old = dir / "Old.mkv";
    conversion->add(old, {FakeConversion::track(1, 1, "V_MPEG2", "und"), FakeConversion::track(2, 2, "A_AC3", "eng")});
    const fs::path good = mkv("Good.mkv");
    list({test::FakeMatcher::film(old, "Old", false), test::FakeMatcher::film(good, "Good")});
    EXPECT_EQ(model->readyCount(), 1);

    for (const fs::path& file : {old, good}) model->manualTag(file, 555, "Typed", 2010, std::nullopt, 1, 2, {});
    // A match never changes the tracks: the plans are built again at once, the first matched first.
    ASSERT_EQ(workers.held(), 2u);
    // The reason to skip comes from the plan, so there is none while the build is held.
    EXPECT_FALSE(model->skipReason(old));
    settle();
    EXPECT_EQ(quickMade(), (std::vector<fs::path>{old, good}));
    ASSERT_TRUE(model->skipReason(old));
    EXPECT_EQ(*model->skipReason(old), *AppModel::skipReason(*stored(old)));
    EXPECT_FALSE(model->skipReason(good));

    model->confirm(old);
    model->confirm(good);
    // Both files are now confirmed, and would count as two if the plan's reason to skip were not
    // considered.
    EXPECT_EQ(model->readyCount(), 1) << "the file the queue will skip is not ready";
    EXPECT_EQ(model->readyItemCount(), 1);
    EXPECT_TRUE(model->analysisTasks().empty()) << "built for the rows alone";
}

TEST_F(AppModelPlansTest, AQuickPlanNeverReplacesAnAnalysedOne) {
    const fs::path file = mkv("late.mkv");
    auto answer = ask(file);
    model->analyse(file);
    // The quick build was held first and has index 0. Draining admits the analysis, which becomes
    // index 1.
    main.drain();
    ASSERT_EQ(workers.held(), 2u);
    workers.release(1);  // the analysis ends first and its plan is stored
    main.drain();
    ASSERT_TRUE(stored(file));
    EXPECT_EQ(stored(file)->duration, analysedMark);

    workers.release(0);
    main.drain();
    ASSERT_TRUE(answer->has_value() && answer->value());
    // The late quick build answers its caller with the plan already stored, not with the one it
    // made itself.
    EXPECT_EQ(answer->value()->duration, analysedMark);
    EXPECT_EQ(stored(file)->duration, analysedMark);
    EXPECT_EQ(workers.held(), 0u);
    // One opening was for the analysis and one for the quick build. The file had been analysed
    // already, so the build started no second analysis.
    EXPECT_EQ(conversion->opened().size(), 2u);
}

TEST_F(AppModelPlansTest, ThePlanBinding) {
    const fs::path file = mkv("bound.mkv", {englishText});
    EXPECT_FALSE(model->planBinding(file));
    ask(file);
    settle();
    auto binding = model->planBinding(file);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->get(), *stored(file));

    int told = 0;
    // The comparison adds 1 for a change of plans and 0 for other fields.
    Subscription watching = model->observe([&](AppModelField field) { told += field == AppModelField::plans; });
    ConvertPlan changed = binding->get();
    changed.subs.at(0).keep = !changed.subs.at(0).keep;
    binding->set(changed);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(*stored(file), changed);
    EXPECT_EQ(binding->get(), changed);

    // Once the plan is gone the getter gives the last plan it gave; the setter adds it back.
    model->finishQueued(file);
    EXPECT_FALSE(stored(file));
    EXPECT_EQ(binding->get(), changed);
    binding->set(changed);
    // The edit was the first change, finishQueued() removing the plan the second, and the setter
    // putting it back the third.
    EXPECT_EQ(told, 3);
    ASSERT_TRUE(stored(file));
}

TEST_F(AppModelPlansTest, AfterAScanReviewsMatroskaFilesGetTheirQuickPlansAFewAtATimeInReviewsOrder) {
    std::vector<MKVTrack> vp9 = FakeConversion::withSubtitles({englishText});
    vp9[0].codecID = "V_VP9";
    std::vector<fs::path> files;
    // The names are deliberately out of order and mixed with an .mp4, so a match with Review's
    // order can't come from the input list by chance.
    for (const char* name : {"d.mkv", "a.mkv", "c.mp4", "b.mkv", "e.mkv"})
        files.push_back(scannable(name, std::string(name) == "b.mkv" ? std::optional(vp9) : std::nullopt));
    scanned(files);
    std::vector<fs::path> expected;
    for (const fs::path& path : reviewPaths())
        if (path.extension() == ".mkv") expected.push_back(path);
    ASSERT_EQ(expected.size(), 4u);

    // Two of the four builds run at once, and the next starts when one has ended.
    EXPECT_EQ(model->loadingPlans().size(), 2u);
    while (workers.held() > 0) {
        EXPECT_LE(model->loadingPlans().size(), 2u);
        workers.release(0);
        main.drain();
    }
    EXPECT_EQ(quickMade(), expected);
    EXPECT_TRUE(model->loadingPlans().empty());
    for (const fs::path& path : expected) {
        ASSERT_TRUE(stored(path)) << path;
        EXPECT_EQ(stored(path)->duration, quickMark);
    }
    // If no reason were set, the fallback would compare as "(co" and fail readably instead of
    // throwing on an empty optional.
    EXPECT_EQ(stored(dir / "Films" / "b.mkv")->videoVerdict.unsupportedReason.value_or("(copied)").substr(0, 3), "VP9");
    EXPECT_FALSE(stored(dir / "Films" / "c.mp4"));
    // The analyses are the scan's own, one a file: the builds started none and read no blocks.
    EXPECT_EQ(model->analysisTasks().size(), 4u);
    EXPECT_EQ(conversion->blockWalks(), 0);
}

TEST_F(AppModelPlansTest, AFileRemovedDuringItsBackgroundBuildGetsNoPlanUntilListedAgain) {
    const fs::path file = scannable("gone.mkv");
    scanned({file});
    ASSERT_TRUE(model->loadingPlans().contains(FileKey(file)));
    model->removeFromReview({file});
    settle();
    EXPECT_FALSE(stored(file));
    EXPECT_TRUE(model->loadingPlans().empty());
    // The build ran to its end and made a plan, yet the model stored nothing because the file was
    // no longer in Review.
    EXPECT_EQ(quickMade().size(), 1u);

    // Removed, then listed again by a new scan while its first build still runs: that build's plan
    // is dropped and the file is built anew.
    scanned({file});
    model->removeFromReview({file});
    model->add({file});
    // The new scan was added last and so has the highest index, while the first build is still at
    // index 0. Releasing the scan first lists the file again before that build ends.
    const size_t scan = workers.held() - 1;
    workers.release(scan);
    main.drain();
    ASSERT_EQ(reviewPaths(), std::vector<fs::path>{file});
    workers.release(0);  // the first build
    main.drain();
    EXPECT_FALSE(stored(file));
    EXPECT_TRUE(model->loadingPlans().contains(FileKey(file)));
    settle();
    ASSERT_TRUE(stored(file));
    EXPECT_EQ(stored(file)->duration, quickMark);
    // One plan comes from the first half of the test, one from the dropped build and one from the
    // build that replaced it.
    EXPECT_EQ(quickMade().size(), 3u);
}

TEST_F(AppModelPlansTest, APlanAskedForDuringTheBackgroundBuildIsThatBuildsPlan) {
    const fs::path file = scannable("asked.mkv");
    scanned({file});
    ASSERT_TRUE(model->loadingPlans().contains(FileKey(file)));
    int answers = 0;
    std::optional<ConvertPlan> answered;
    model->planAfterBuild(file, [&](std::optional<ConvertPlan> plan) {
        ++answers;
        answered = std::move(plan);
    });
    // A caller is already waiting for this build, so the plain form is answered with none at once,
    // as it is during a build started by a call.
    auto atOnce = ask(file);
    ASSERT_TRUE(atOnce->has_value());
    EXPECT_FALSE(atOnce->value());
    EXPECT_EQ(answers, 0);

    settle();
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(answered && stored(file));
    EXPECT_EQ(*answered, *stored(file));
    EXPECT_EQ(answered->duration, quickMark);
    EXPECT_EQ(quickMade(), std::vector<fs::path>{file});
}

// Review's background build is nobody's call: the first caller waits for it rather than getting none.
TEST_F(AppModelPlansTest, APlanAskedForWhileOnlyTheBackgroundBuildsItIsThatBuildsPlan) {
    const fs::path file = scannable("first.mkv");
    scanned({file});
    ASSERT_TRUE(model->loadingPlans().contains(FileKey(file)));
    auto first = ask(file);
    EXPECT_FALSE(first->has_value());

    settle();
    ASSERT_TRUE(first->has_value() && first->value());
    ASSERT_TRUE(stored(file));
    EXPECT_EQ(*first->value(), *stored(file));
    EXPECT_EQ(quickMade(), std::vector<fs::path>{file});
}

TEST_F(AppModelPlansTest, ABackgroundBuildEndingAfterTheModelIsGoneIsHarmless) {
    const fs::path file = scannable("late.mkv");
    scanned({file});
    ASSERT_TRUE(model->loadingPlans().contains(FileKey(file)));
    // The builds are still held when the model goes. Releasing and draining afterwards runs their
    // work and then their callbacks, which must cope with having no model to report to.
    model.reset();
    workers.releaseAll();
    main.drain();
    EXPECT_EQ(workers.held(), 0u);
    EXPECT_EQ(quickMade(), std::vector<fs::path>{file});
}

TEST(AppModelSummaryTest, SummaryLines) {
    const auto sound = [](bool keep, bool copy, bool stereo) {
        AudioChoice choice;
        choice.keep = keep;
        choice.copyOriginal = copy;
        choice.makeStereo = stereo;
        return choice;
    };
    const auto subtitle = [](bool keep, bool unsupported = false) {
        SubChoice choice;
        choice.keep = keep;
        if (unsupported) choice.unsupportedReason = "a picture format it can't read";
        return choice;
    };
    struct Case {
        std::vector<AudioChoice> audio;
        std::vector<SubChoice> subs;
        std::string line;
    };
    // In the first case one kept track is both copied and made stereo, giving 2 sound. One of
    // three kept subtitles is unsupported, leaving 2, and it counts as removed beside the dropped
    // audio track. With nothing removed that part is left out. The escapes are the UTF-8 bytes of
    // a middle dot.
    const std::vector<Case> cases = {
        {{sound(true, true, true), sound(false, true, false)},
         {subtitle(true), subtitle(true), subtitle(true, true)},
         "2 sound \xC2\xB7 2 subtitles \xC2\xB7 2 removed"},
        {{sound(true, true, false)}, {subtitle(true)}, "1 sound \xC2\xB7 1 subtitle"},
        {{sound(true, true, false), sound(false, false, false), sound(false, true, false)},
         {subtitle(false)},
         "1 sound \xC2\xB7 0 subtitles \xC2\xB7 3 removed"},
        {{}, {}, "0 sound \xC2\xB7 0 subtitles"},
    };
    for (const Case& c : cases) {
        // The line is worked out from the audio and subtitle choices, so the plan's other fields
        // keep their defaults.
        ConvertPlan plan;
        plan.audio = c.audio;
        plan.subs = c.subs;
        EXPECT_EQ(AppModel::summary(plan), c.line);
    }
}

}  // namespace
}  // namespace corvel
