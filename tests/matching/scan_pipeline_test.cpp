/*
 * Runs the scan pipeline against scripted neighbours and checks what it asks, in what order, and
 * what it reports. Fakes supplies a ScanSteps whose functions answer from maps and log their
 * calls; a test may replace single steps before passing them to run, process or runVirtual. Files
 * are probed and their names read, the model is asked where needed, then seasons and films are
 * resolved, with progress sent along the way. Throttle holds chosen calls open so that limits on
 * parallel work and finishing order can be observed without relying on timing.
 */
#include "matching/scan_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/test_support.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Guess episode(std::string title, std::optional<int64_t> season, std::optional<int64_t> number) {
    Guess guess;
    guess.kind = MediaKind::tv;
    guess.title = std::move(title);
    guess.season = season;
    guess.episode = number;
    return guess;
}

Guess film(std::string title, std::optional<int64_t> year = std::nullopt) {
    Guess guess;
    guess.title = std::move(title);
    guess.year = year;
    return guess;
}

// The suffix on the title lets a test tell whether a message or result took its title from the
// match or from the guess.
Match matchFor(const Guess& guess, int64_t id) {
    Match match;
    match.tmdbID = id;
    match.kind = guess.kind;
    match.title = guess.title + " (matched)";
    match.season = guess.season;
    match.episode = guess.episode;
    return match;
}

// Counts how many pieces of work run at once and lets the test decide when each may finish.
class Throttle {
public:
    // Called from a worker: records the start, then blocks until this name or everything is
    // released. The test reads started() to learn the order in which calls came in.
    void enter(const std::string& name) {
        std::unique_lock lock(mutex_);
        started_.push_back(name);
        // Counted under the lock, so max_ is the true peak of callers inside enter at one moment.
        max_ = std::max(max_, ++running_);
        cond_.notify_all();
        // The predicate reads stored state, so a release that came before the call is not lost and
        // the wait returns at once.
        cond_.wait(lock, [&] { return released_.count(name) || releaseAll_; });
        --running_;
    }
    // Names stay in the set: a later call under the same name passes straight through.
    void release(const std::string& name) {
        std::lock_guard lock(mutex_);
        released_.insert(name);
        cond_.notify_all();
    }
    // Also lets through calls that have not started yet, so the rest of a run can finish before
    // its thread is joined.
    void releaseAll() {
        std::lock_guard lock(mutex_);
        releaseAll_ = true;
        cond_.notify_all();
    }
    // Gives false after a minute, so a pipeline that starts too few calls fails the test instead
    // of hanging here. It shows that count calls started, not that no more will follow.
    bool waitForStarted(size_t count) {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, 60s, [&] { return started_.size() >= count; });
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int max() {
        std::lock_guard lock(mutex_);
        return max_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> started_;
    std::set<std::string> released_;
    bool releaseAll_ = false;
    int running_ = 0;
    int max_ = 0;
};

struct Progress {
    int done;
    int total;
    std::string message;
    bool operator==(const Progress&) const = default;
};

// Fakes of every neighbour: readings by file name, a model with scripted answers, resolvers that
// match what the test lists and log what they were asked.
struct Fakes {
    std::map<std::string, FilenameRules::Parse> parses;  // by file name; none: no reading, messy
    std::map<std::string, std::optional<Guess>> modelAnswers;
    std::map<std::string, std::vector<std::string>> objections;  // by file name
    std::set<std::string> matchedTitles;                          // resolvers match these titles
    bool modelUp = true;
    // Keyed by full path, unlike the maps above, which use the file name or the title.
    std::map<fs::path, ExistingTags> storedTags;

    // Guards probed and movieCalls, which are written from steps that run on several threads.
    std::mutex mutex;
    int availabilityChecks = 0;
    std::vector<std::string> askedModel;
    std::vector<std::pair<std::string, ExistingTags>> parsed;
    std::vector<std::vector<std::string>> seasonCalls;  // file names per call
    std::vector<std::pair<std::string, Guess>> movieCalls;
    std::vector<Progress> progress;
    std::vector<fs::path> probed;
    Throttle* probeThrottle = nullptr;
    Throttle* movieThrottle = nullptr;

    // The functions capture this object by pointer, so it must outlive the steps and any run that
    // uses them.
    ScanSteps steps() {
        ScanSteps s;
        s.videoFiles = [](const std::vector<fs::path>& roots) { return roots; };
        s.probe = [this](const fs::path& url) {
            {
                std::lock_guard lock(mutex);
                probed.push_back(url);
            }
            // Entered after the lock is gone: a held call that kept the mutex would block the
            // others before they reached the throttle, and the expected number would never start.
            if (probeThrottle) probeThrottle->enter(url.filename().string());
            ScannedFile file;
            file.url = url;
            if (storedTags.count(url)) file.tags = storedTags.at(url);
            return file;
        };
        s.parse = [this](const fs::path& url, const ExistingTags& tags) {
            parsed.emplace_back(url.filename().string(), tags);
            auto found = parses.find(url.filename().string());
            return found == parses.end() ? FilenameRules::Parse{} : found->second;
        };
        s.modelAvailable = [this] {
            ++availabilityChecks;
            return modelUp;
        };
        s.askModel = [this](const AIGuesser::Input& input) {
            askedModel.push_back(input.fileName);
            auto found = modelAnswers.find(input.fileName);
            return found == modelAnswers.end() ? std::nullopt : found->second;
        };
        s.conflicts = [this](std::string_view fileName, std::string_view, const Guess&) {
            auto found = objections.find(std::string(fileName));
            return found == objections.end() ? std::vector<std::string>{} : found->second;
        };
        // Answers position by position, so results line up with the files passed in. It relies on
        // a guess being present for each file, and on a season where the title is matched.
        s.resolveSeason = [this](const std::vector<ScannedFile>& files, const std::vector<std::optional<Guess>>& guesses) {
            std::vector<std::string> names;
            std::vector<ResolvedFile> out;
            for (size_t i = 0; i < files.size(); ++i) {
                names.push_back(files[i].url.filename().string());
                ResolvedFile result{files[i], guesses[i], std::nullopt, Verdict::needsLook({"No such episode"}), false};
                if (matchedTitles.count(guesses[i]->title)) {
                    result.match = matchFor(*guesses[i], 100 + static_cast<int64_t>(*guesses[i]->season));
                    result.verdict = Verdict::certain();
                }
                out.push_back(result);
            }
            seasonCalls.push_back(names);
            return out;
        };
        s.resolveMovie = [this](const ScannedFile& file, const Guess& guess) {
            {
                std::lock_guard lock(mutex);
                movieCalls.emplace_back(file.url.filename().string(), guess);
            }
            if (movieThrottle) movieThrottle->enter(file.url.filename().string());
            ResolvedFile result{file, guess, std::nullopt, Verdict::needsLook({"No movie"}), false};
            if (matchedTitles.count(guess.title)) {
                result.match = matchFor(guess, 7);
                result.verdict = Verdict::certain();
            }
            return result;
        };
        s.progress = [this](int done, int total, const std::string& message) {
            progress.push_back({done, total, message});
        };
        return s;
    }

    // Scripts what the name rules return for a file name; the defaults stand for a clean, sure
    // reading that does not need the model.
    void read(const std::string& name, std::optional<Guess> guess, bool messy = false, bool confident = true) {
        parses[name] = FilenameRules::Parse{std::move(guess), messy, confident};
    }
};

std::vector<ScannedFile> filesNamed(const std::vector<std::string>& names) {
    std::vector<ScannedFile> files;
    for (const auto& name : names) {
        ScannedFile file;
        file.url = fs::path("/media/lib") / name;
        files.push_back(file);
    }
    return files;
}

std::vector<std::string> namesOf(const std::vector<ResolvedFile>& results) {
    std::vector<std::string> names;
    for (const auto& result : results) names.push_back(result.file.url.filename().string());
    return names;
}

TEST(ScanPipeline, AnEmptyDropSaysSoTwiceAndGivesNothing) {
    Fakes fakes;
    EXPECT_TRUE(ScanPipeline::run(fakes.steps(), {}, {}).empty());
    EXPECT_EQ(fakes.progress, (std::vector<Progress>{{0, 0, "Reading 0 files"}, {0, 0, "Working out what they are"}}));

    // Exclusion happens before counting and probing, so a drop of known files looks just like an
    // empty one.
    Fakes excluded;
    EXPECT_TRUE(ScanPipeline::run(excluded.steps(), {"/a/x.mkv"}, {"/a/x.mkv"}).empty());
    EXPECT_EQ(excluded.progress.front(), (Progress{0, 0, "Reading 0 files"}));
    EXPECT_TRUE(excluded.probed.empty());
}

// The total is what remains after exclusion: two files minus one known gives 1, and the known file
// is not probed.
TEST(ScanPipeline, CountsOnlyNewFilesWithoutASingularForm) {
    Fakes fakes;
    fakes.read("new.mkv", film("New"));
    ScanPipeline::run(fakes.steps(), {"/a/old.mkv", "/a/new.mkv"}, {"/a/old.mkv"});
    EXPECT_EQ(fakes.progress.front(), (Progress{0, 1, "Reading 1 files"}));
    EXPECT_EQ(fakes.probed, std::vector<fs::path>{"/a/new.mkv"});
}

TEST(ScanPipeline, ProbesSixAtATimeAndPassesThemOnAsTheyFinish) {
    Fakes fakes;
    Throttle throttle;
    fakes.probeThrottle = &throttle;
    std::vector<fs::path> roots;
    for (int i = 1; i <= 7; ++i) roots.push_back("/a/f" + std::to_string(i) + ".mkv");
    test::NewThreads threads;
    std::thread scan([&] { ScanPipeline::run(fakes.steps(), roots, {}); });
    ASSERT_TRUE(throttle.waitForStarted(6));
    // Six starts alone do not prove the limit; the count is read again once the threads are
    // asleep, when a seventh start would have shown up.
    ASSERT_TRUE(threads.waitUntilAllAsleep());
    EXPECT_EQ(throttle.started().size(), 6u);
    throttle.release("f4.mkv");
    ASSERT_TRUE(throttle.waitForStarted(7));
    EXPECT_EQ(throttle.started().back(), "f7.mkv");
    throttle.releaseAll();
    scan.join();
    EXPECT_EQ(throttle.max(), 6);
    ASSERT_EQ(fakes.parsed.size(), 7u);
    // Names are read in finishing order: f4 was let go first and so is parsed first, ahead of f1.
    EXPECT_EQ(fakes.parsed.front().first, "f4.mkv");
}

TEST(ScanPipeline, ALargeDropIsProbedBySixThreadsNotOnePerFile) {
    Fakes fakes;
    ScanSteps steps = fakes.steps();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // The original step is copied into the lambda first; calling steps.probe inside would call the
    // replacement itself without end.
    steps.probe = [&, probe = steps.probe](const fs::path& url) {
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        return probe(url);
    };
    std::vector<fs::path> roots;
    for (int i = 0; i < 200; ++i) roots.push_back("/a/f" + std::to_string(i) + ".mkv");
    ScanPipeline::run(steps, roots, {});
    EXPECT_EQ(fakes.probed.size(), 200u);
    EXPECT_EQ(fakes.parsed.size(), 200u);
    // The exact number is open, since a few quick threads may take all the files before the others
    // get a turn.
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), 6u);
}

TEST(ScanPipeline, IgnoringTagsClearsThemBeforeTheNamesAreRead) {
    const ExistingTags tags{.title = "T", .show = "Show", .season = 1, .episode = 2, .year = 2001};
    for (bool ignore : {false, true}) {
        Fakes fakes;
        fakes.storedTags["/a/x.mkv"] = tags;
        auto steps = fakes.steps();
        steps.ignoreTags = ignore;
        ScanPipeline::run(steps, {"/a/x.mkv"}, {});
        ASSERT_EQ(fakes.parsed.size(), 1u);
        // Looks at the tags handed to parse, because clearing them any later would already have
        // let them influence the reading.
        EXPECT_EQ(fakes.parsed[0].second, ignore ? ExistingTags{} : tags);
    }
}

// The model is asked when it is switched on and available and the rules gave either no reading, or
// one that is both messy and unsure. One of the two alone is not enough: a clean unsure name and a
// messy sure one both stay with the rules.
TEST(ScanPipeline, AsksTheModelOnlyAboutUnreadOrUnsureMessyNames) {
    struct Case {
        const char* what;
        bool reading;
        bool messy;
        bool confident;
        bool useAI;
        bool modelUp;
        bool asked;
    };
    const Case cases[] = {
        {"clean and sure", true, false, true, true, true, false},
        {"clean but unsure", true, false, false, true, true, false},
        {"messy but sure", true, true, true, true, true, false},
        {"messy and unsure", true, true, false, true, true, true},
        {"no reading, not messy", false, false, false, true, true, true},
        {"no reading, model off", false, true, false, false, true, false},
        {"no reading, model unavailable", false, true, false, true, false, false},
        {"messy and unsure, model off", true, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        Fakes fakes;
        fakes.modelUp = c.modelUp;
        if (c.reading) fakes.read("x.mkv", film("Rules Title"), c.messy, c.confident);
        else fakes.parses["x.mkv"] = FilenameRules::Parse{std::nullopt, c.messy, false};
        fakes.modelAnswers["x.mkv"] = film("Model Title", 2001);
        auto steps = fakes.steps();
        steps.useAI = c.useAI;
        const auto results = ScanPipeline::process(steps, filesNamed({"x.mkv"}));
        EXPECT_EQ(fakes.askedModel.size(), c.asked ? 1u : 0u) << c.what;
        ASSERT_EQ(results.size(), 1u);
        if (c.asked) {
            EXPECT_EQ(results[0].guess->title, "Model Title") << c.what;
        } else if (!c.reading) {
            EXPECT_FALSE(results[0].guess) << c.what;
            EXPECT_EQ(results[0].verdict.reasons(), std::vector<std::string>{"Couldn't tell what this file is"});
        }
    }
}

// One availability check serves the whole run, and it is made only when some file needs the model,
// as the second half shows with zero checks for a sure reading.
TEST(ScanPipeline, ChecksTheModelOnceAndAsksItWithTheNameAndFolder) {
    Fakes fakes;
    std::vector<AIGuesser::Input> inputs;
    for (const char* name : {"a.mkv", "b.mkv", "c.mkv"}) fakes.parses[name] = FilenameRules::Parse{};
    auto steps = fakes.steps();
    steps.askModel = [&](const AIGuesser::Input& input) {
        inputs.push_back(input);
        return std::optional<Guess>();
    };
    auto files = filesNamed({"a.mkv", "b.mkv", "c.mkv"});
    files[1].tags.title = "Stored";
    ScanPipeline::process(steps, files);
    EXPECT_EQ(fakes.availabilityChecks, 1);
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[1].fileName, "b.mkv");
    EXPECT_EQ(inputs[1].folderPath, "/media/lib");
    EXPECT_EQ(inputs[1].tags.title, "Stored");

    Fakes sure;
    sure.read("a.mkv", film("A"));
    ScanPipeline::process(sure.steps(), filesNamed({"a.mkv"}));
    EXPECT_EQ(sure.availabilityChecks, 0);
}

// The model gave no year, so 1987 is taken from the name; the 1080 in "1080p" must not be mistaken
// for one. The year is filled in before the guard runs, so the guard judges the completed guess.
TEST(ScanPipeline, AModelFilmWithoutAYearTakesTheYearOfTheName) {
    Fakes fakes;
    const std::string name = "some_old_film_1987_1080p.mkv";
    fakes.parses[name] = FilenameRules::Parse{};
    fakes.modelAnswers[name] = film("Some Old Film");
    Guess seenByGuard;
    auto steps = fakes.steps();
    steps.conflicts = [&](std::string_view, std::string_view, const Guess& guess) {
        seenByGuard = guess;
        return std::vector<std::string>{};
    };
    const auto results = ScanPipeline::process(steps, filesNamed({name}));
    EXPECT_EQ(seenByGuard.year, 1987);
    EXPECT_EQ(results[0].guess->year, 1987);
}

// An objection to the model leaves the rules' reading in place if there is one; without one, the
// model's guess is used after all, still carrying the objection. The objection also overrules
// certainty: "Rules Film" finds a match, yet its file still needs a look.
TEST(ScanPipeline, TheGuardsObjectionsKeepTheRulesReadingAndComeFirstInTheVerdict) {
    Fakes fakes;
    fakes.read("ruled.mkv", film("Rules Film"), true, false);
    fakes.modelAnswers["ruled.mkv"] = film("Model Film", 1999);
    fakes.objections["ruled.mkv"] = {"The model added “Model”", "The model left out “Rules”"};
    fakes.parses["unruled.mkv"] = FilenameRules::Parse{};
    fakes.modelAnswers["unruled.mkv"] = film("Only Model", 2000);
    fakes.objections["unruled.mkv"] = {"The year differs"};
    fakes.matchedTitles = {"Rules Film"};
    const auto results = ScanPipeline::process(fakes.steps(), filesNamed({"ruled.mkv", "unruled.mkv"}));
    ASSERT_EQ(results.size(), 2u);
    std::map<std::string, ResolvedFile> byName;
    for (const auto& result : results) byName.emplace(result.file.url.filename().string(), result);

    const ResolvedFile& ruled = byName.at("ruled.mkv");
    EXPECT_EQ(ruled.guess->title, "Rules Film");
    EXPECT_EQ(ruled.guess->conflict, "The model added “Model”; The model left out “Rules”");
    EXPECT_FALSE(ruled.verdict.isCertain());
    // Two objections are joined into one reason with a semicolon. The resolver was certain and
    // adds none.
    EXPECT_EQ(ruled.verdict.reasons(), std::vector<std::string>{*ruled.guess->conflict});

    const ResolvedFile& unruled = byName.at("unruled.mkv");
    EXPECT_EQ(unruled.guess->title, "Only Model");
    EXPECT_EQ(unruled.verdict.reasons(), (std::vector<std::string>{"The year differs", "No movie"}));
}

// Files are grouped by normalised title and season, so "The Show" and "the show" meet in one
// group. Keys compare as text, which puts season 10 before season 2, and a missing season counts
// as 0.
TEST(ScanPipeline, SeasonGroupsGoInPlainKeyOrderWithProgressNamingTheReading) {
    Fakes fakes;
    fakes.read("s02e01.mkv", episode("The Show", 2, 1));
    fakes.read("s10e01.mkv", episode("The Show", 10, 1));
    fakes.read("s02e02.mkv", episode("the show", 2, 2));
    fakes.read("nos.mkv", episode("Other", std::nullopt, 4));
    const auto results =
        ScanPipeline::process(fakes.steps(), filesNamed({"s02e01.mkv", "s10e01.mkv", "nos.mkv", "s02e02.mkv"}));
    // Keys "other|0", "show|10", "show|2".
    ASSERT_EQ(fakes.seasonCalls.size(), 3u);
    EXPECT_EQ(fakes.seasonCalls[0], std::vector<std::string>{"nos.mkv"});
    EXPECT_EQ(fakes.seasonCalls[1], std::vector<std::string>{"s10e01.mkv"});
    EXPECT_EQ(fakes.seasonCalls[2], (std::vector<std::string>{"s02e01.mkv", "s02e02.mkv"}));
    EXPECT_EQ(namesOf(results), (std::vector<std::string>{"nos.mkv", "s10e01.mkv", "s02e01.mkv", "s02e02.mkv"}));
    // The count rises by the size of a finished group: 1, then 2, then 4 for the pair. The text
    // uses the spelling of the group's first file, not the key.
    EXPECT_EQ(fakes.progress, (std::vector<Progress>{{0, 4, "Working out what they are"},
                                                     {1, 4, "Checking Other"},
                                                     {2, 4, "Checking The Show"},
                                                     {4, 4, "Checking The Show"}}));
}

// The limit applies to shows, not seasons: seasons of one show run one after the other even when a
// place is free.
TEST(ScanPipeline, ShowsResolveAtOnceWhileEachShowKeepsItsSeasonsInKeyOrder) {
    Fakes fakes;
    fakes.read("a10.mkv", episode("Alpha", 10, 1));
    fakes.read("a2.mkv", episode("Alpha", 2, 1));
    fakes.read("b1.mkv", episode("Beta", 1, 1));
    fakes.read("c1.mkv", episode("Gamma", 1, 1));
    Throttle throttle;
    ScanSteps steps = fakes.steps();
    steps.seasonsAtOnce = 2;
    // Replaces the fake to hold a group open under the name of its first file; the results are
    // unmatched, so messages use guessed titles.
    steps.resolveSeason = [&](const std::vector<ScannedFile>& files, const std::vector<std::optional<Guess>>& guesses) {
        throttle.enter(files.front().url.filename().string());
        std::vector<ResolvedFile> out;
        for (size_t i = 0; i < files.size(); ++i)
            out.push_back({files[i], guesses[i], std::nullopt, Verdict::needsLook({"No such episode"}), false});
        return out;
    };
    std::vector<ResolvedFile> results;
    test::NewThreads threads;
    std::thread run([&] {
        results = ScanPipeline::process(steps, filesNamed({"c1.mkv", "b1.mkv", "a2.mkv", "a10.mkv"}));
    });
    // Keys "alpha|10", "alpha|2", "beta|1", "gamma|1": two shows at a time, Alpha's seasons in turn.
    ASSERT_TRUE(throttle.waitForStarted(2));
    ASSERT_TRUE(threads.waitUntilAllAsleep());
    auto first = throttle.started();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"a10.mkv", "b1.mkv"}));
    // Beta's place goes to Gamma, not to Alpha's season 2, since season 10 is still running.
    throttle.release("b1.mkv");
    ASSERT_TRUE(throttle.waitForStarted(3));
    EXPECT_EQ(throttle.started().back(), "c1.mkv");
    throttle.release("c1.mkv");
    // Now one place is free and a2 is the last group left, yet it must not start before a10 is
    // done.
    ASSERT_TRUE(threads.waitUntilAllAsleep());
    EXPECT_EQ(throttle.started().size(), 3u);
    // Finished shows wait for Alpha before they are handed on.
    EXPECT_EQ(fakes.progress.size(), 1u);
    throttle.release("a10.mkv");
    ASSERT_TRUE(throttle.waitForStarted(4));
    EXPECT_EQ(throttle.started().back(), "a2.mkv");
    throttle.releaseAll();
    run.join();
    EXPECT_EQ(throttle.max(), 2);
    // Results and progress follow key order although Beta and Gamma finished first.
    EXPECT_EQ(namesOf(results), (std::vector<std::string>{"a10.mkv", "a2.mkv", "b1.mkv", "c1.mkv"}));
    EXPECT_EQ(fakes.progress, (std::vector<Progress>{{0, 4, "Working out what they are"},
                                                     {1, 4, "Checking Alpha"},
                                                     {2, 4, "Checking Alpha"},
                                                     {3, 4, "Checking Beta"},
                                                     {4, 4, "Checking Gamma"}}));
}

// Five films against a limit of four. Unlike shows, films are handed on as they finish, with no
// sorting back into input order.
TEST(ScanPipeline, ResolvesFourFilmsAtATimeAndKeepsThemInFinishingOrder) {
    Fakes fakes;
    Throttle throttle;
    fakes.movieThrottle = &throttle;
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
        names.push_back("film" + std::to_string(i) + ".mkv");
        fakes.read(names.back(), film("Film " + std::to_string(i)));
    }
    fakes.matchedTitles = {"Film 3"};
    std::vector<ResolvedFile> results;
    test::NewThreads threads;
    std::thread run([&] { results = ScanPipeline::process(fakes.steps(), filesNamed(names)); });
    ASSERT_TRUE(throttle.waitForStarted(4));
    ASSERT_TRUE(threads.waitUntilAllAsleep());
    EXPECT_EQ(throttle.started().size(), 4u);
    throttle.release("film3.mkv");
    ASSERT_TRUE(throttle.waitForStarted(5));
    EXPECT_EQ(throttle.started().back(), "film5.mkv");
    // Film 5 is handed on before the others are let go.
    throttle.release("film5.mkv");
    // Without this pause the films let go next could be handed on ahead of film 5 and change the
    // first two results.
    ASSERT_TRUE(threads.waitUntilAllAsleep());
    throttle.releaseAll();
    run.join();
    EXPECT_EQ(throttle.max(), 4);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].file.url.filename(), "film3.mkv");
    EXPECT_EQ(results[1].file.url.filename(), "film5.mkv");
    // The remaining three finish in no fixed order, so just the first two results and messages are
    // compared.
    ASSERT_GE(fakes.progress.size(), 3u);
    EXPECT_EQ(fakes.progress[1], (Progress{1, 5, "Checking Film 3 (matched)"}));
    EXPECT_EQ(fakes.progress[2], (Progress{2, 5, "Checking Film 5"}));
}

// A compact number can be a season and episode or part of a film title: "203" reads as season 2,
// episode 3, or as "Room 203". The film reading is tried when the episode lookup finds no match,
// so the matched "Known" is not asked about again.
TEST(ScanPipeline, ACompactNumberWithoutAnEpisodeIsTriedAsAFilm) {
    Fakes fakes;
    Guess compact = episode("Room", 2, 3);
    compact.compact = true;
    compact.movieTitle = "Room 203";
    compact.movieYear = 2015;
    compact.conflict = "An objection";
    fakes.read("Room 203.mkv", compact);
    Guess matched = compact;
    matched.title = "Known";
    fakes.read("Known 101.mkv", matched);
    fakes.matchedTitles = {"Known"};
    const auto results = ScanPipeline::process(fakes.steps(), filesNamed({"Room 203.mkv", "Known 101.mkv"}));

    ASSERT_EQ(fakes.movieCalls.size(), 1u);
    // The film guess is rebuilt from movieTitle: season and compact mark are dropped so it no
    // longer looks like an episode, while the objection is carried over so it still reaches the
    // verdict.
    const Guess& asked = fakes.movieCalls[0].second;
    EXPECT_EQ(asked.kind, MediaKind::movie);
    EXPECT_EQ(asked.title, "Room 203");
    EXPECT_EQ(asked.year, std::nullopt);
    EXPECT_EQ(asked.season, std::nullopt);
    EXPECT_FALSE(asked.compact);
    EXPECT_EQ(asked.movieTitle, std::nullopt);
    EXPECT_EQ(asked.conflict, "An objection");

    // The film answer takes the episode answer's place, although it found nothing either.
    ASSERT_EQ(results.size(), 2u);
    // The groups "known|2" and "room|2" go by key, so Room comes second, and the film answer keeps
    // that position.
    EXPECT_EQ(results[1].file.url.filename(), "Room 203.mkv");
    EXPECT_EQ(results[1].guess->kind, MediaKind::movie);
    EXPECT_EQ(results[1].verdict.reasons(), (std::vector<std::string>{"An objection", "No movie"}));
    // The fallback sends no progress: the count stays at the files the groups resolved.
    EXPECT_EQ(fakes.progress.back().done, 2);
    EXPECT_EQ(fakes.progress.size(), 3u);
}

// The total includes the unread file but the count does not, so progress ends at 1 of 2. The
// unread file goes behind the resolved one even though it came first in the input.
TEST(ScanPipeline, UnreadFilesComeLastAndAreNotCounted) {
    Fakes fakes;
    fakes.parses["?.mkv"] = FilenameRules::Parse{};
    fakes.modelUp = false;
    fakes.read("f.mkv", film("F"));
    const auto results = ScanPipeline::process(fakes.steps(), filesNamed({"?.mkv", "f.mkv"}));
    EXPECT_EQ(namesOf(results), (std::vector<std::string>{"f.mkv", "?.mkv"}));
    EXPECT_FALSE(results[1].ambiguous);
    EXPECT_EQ(fakes.progress.back(), (Progress{1, 2, "Checking F"}));
}

// A virtual file pairs a made-up location with a real one: the real file is probed, while the
// made-up name is read and reported.
TEST(ScanPipeline, VirtualFilesAreReadUnderTheirMadeUpNames) {
    Fakes fakes;
    fakes.storedTags["/real/1.mkv"] = {.title = "Tagged", .show = "Tagged Show", .season = 1, .episode = 1, .year = std::nullopt};
    fakes.read("Heat (1995).mkv", film("Heat", 1995));
    fakes.read("Same.mkv", film("Later"));
    const std::vector<VirtualFile> files = {
        {"/virtual/Heat (1995).mkv", "/real/1.mkv"},
        {"/virtual/Same.mkv", "/real/2.mkv"},
        {"/virtual/Same.mkv", "/real/3.mkv"},
    };
    auto steps = fakes.steps();
    // Counts readings of Same.mkv alone, because && stops at the name check. The first gives
    // "Earlier"; the next falls through to the scripted "Later".
    int calls = 0;
    auto parse = steps.parse;
    steps.parse = [&](const fs::path& url, const ExistingTags& tags) {
        // The second reading at one location is the one kept for both.
        if (url.filename() == "Same.mkv" && calls++ == 0) return FilenameRules::Parse{film("Earlier"), false, true};
        return parse(url, tags);
    };
    const auto results = ScanPipeline::runVirtual(steps, files);
    EXPECT_EQ(fakes.probed, (std::vector<fs::path>{"/real/1.mkv", "/real/2.mkv", "/real/3.mkv"}));
    // The real file's stored tags must not reach the reading, or "Tagged" could win over the
    // made-up name.
    EXPECT_EQ(fakes.parsed[0].second, ExistingTags{});
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results) EXPECT_EQ(result.file.url.parent_path(), "/virtual");
    // Both copies are checked: readings are kept by location, so the later one replaces the
    // earlier for the two files that share it.
    for (const auto& [name, guess] : fakes.movieCalls)
        if (name == "Same.mkv") {
            EXPECT_EQ(guess.title, "Later");
        }
    EXPECT_EQ(fakes.progress.front(), (Progress{0, 3, "Reading 3 files"}));

    Fakes empty;
    EXPECT_TRUE(ScanPipeline::runVirtual(empty.steps(), {}).empty());
    EXPECT_EQ(empty.progress, (std::vector<Progress>{{0, 0, "Reading 0 files"}, {0, 0, "Working out what they are"}}));
}

}  // namespace
}  // namespace corvel
