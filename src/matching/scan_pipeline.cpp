#include "matching/scan_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/text_decoding.h"
#include "identify/title_match.h"
#include "matching/review_grouping.h"

namespace corvel {

namespace {

// Runs `work(0)` … `work(count - 1)` on at most `limit` worker threads, which take the pieces in
// index order. Each finished result is handed to `finished` on the calling thread, in the order the
// work finished, and only then may the next piece start. A drop of thousands of files must not
// mean thousands of threads.
template <typename Result>
void runLimited(size_t count, size_t limit, const std::function<Result(size_t)>& work,
                const std::function<void(Result&&)>& finished) {
    struct Done {
        std::optional<Result> result;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<Done> completed;
    size_t next = 0;                          // the next piece a worker takes
    size_t allowed = std::min(count, limit);  // pieces that may have started so far

    auto worker = [&] {
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock lock(mutex);
                cond.wait(lock, [&] { return next < allowed || next >= count; });
                if (next >= count) return;
                index = next++;
            }
            Done done{std::nullopt, nullptr};
            try {
                done.result.emplace(work(index));
            } catch (...) {
                done.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                completed.push_back(std::move(done));
            }
            cond.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::min(count, limit); ++i) threads.emplace_back(worker);

    std::exception_ptr firstError;
    for (size_t received = 0; received < count; ++received) {
        Done done;
        {
            std::unique_lock lock(mutex);
            cond.wait(lock, [&] { return !completed.empty(); });
            done = std::move(completed.front());
            completed.pop_front();
        }
        if (done.error) {
            if (!firstError) firstError = done.error;
        } else if (!firstError) {
            // The workers must still be joined when the caller's handler throws.
            try {
                finished(std::move(*done.result));
            } catch (...) {
                firstError = std::current_exception();
            }
        }
        {
            std::lock_guard lock(mutex);
            allowed = std::min(count, allowed + 1);
        }
        cond.notify_all();
    }
    for (auto& thread : threads) thread.join();
    if (firstError) std::rethrow_exception(firstError);
}

// The folder's path as text to read, each name decoded on its own: names made on different systems
// may be in different code pages.
std::string folderOf(const std::filesystem::path& url) {
    std::string text;
    for (const auto& part : url.parent_path()) {
        if (!text.empty() && text.back() != '/') text += '/';
        text += TextDecoding::nameText(part.native());
    }
    return text;
}

// The year of a film name, read the way the rules read names: underscores and dots are spaces in a
// name written without spaces.
std::optional<int64_t> yearFromName(const std::filesystem::path& url) {
    std::string stem = TextDecoding::nameText(url.stem().native());
    if (stem.find(' ') == std::string::npos) {
        for (char& c : stem)
            if (c == '_') c = ' ';
        for (char& c : stem)
            if (c == '.') c = ' ';
    }
    return FilenameRules::splitYear(FilenameRules::clean(stem)).year;
}

}  // namespace

namespace ScanPipeline {

namespace {

// Readings are kept by location: of two files at one location the later reading serves both.
using Readings = std::map<std::filesystem::path, std::optional<Guess>>;

// The count of files resolved so far, said after each file or group.
struct Progress {
    const ScanSteps& steps;
    int total;
    int done = 0;

    void advance(int files, const std::string& name) {
        done += files;
        steps.progress(done, total, "Checking " + name);
    }
};

// The rules' reading of each name, or where they are unsure and the model can be asked, the
// model's when its guard has no objection.
Readings readNames(const ScanSteps& steps, const std::vector<ScannedFile>& files) {
    Readings guesses;
    std::optional<bool> modelAvailable;
    for (const auto& file : files) {
        const FilenameRules::Parse parse = steps.parse(file.url, file.tags);
        std::optional<Guess> reading = parse.guess;
        const bool unsure = !parse.guess || (parse.messy && !parse.confident);
        if (unsure && steps.useAI) {
            if (!modelAvailable) modelAvailable = steps.modelAvailable();
            if (*modelAvailable) {
                const std::string fileName = TextDecoding::nameText(file.url.filename().native());
                const std::string folderPath = folderOf(file.url);
                if (std::optional<Guess> answer = steps.askModel({fileName, folderPath, file.tags})) {
                    if (answer->kind == MediaKind::movie && !answer->year) answer->year = yearFromName(file.url);
                    const std::vector<std::string> objections = steps.conflicts(fileName, folderPath, *answer);
                    if (objections.empty()) {
                        reading = std::move(answer);
                    } else {
                        // On an objection the rules' own reading wins; the objections travel with it.
                        reading = parse.guess ? parse.guess : answer;
                        std::string joined;
                        for (const auto& objection : objections) joined += (joined.empty() ? "" : "; ") + objection;
                        reading->conflict = joined;
                    }
                }
            }
        }
        guesses[file.url] = std::move(reading);
    }
    return guesses;
}

struct Sorted {
    std::vector<const ScannedFile*> films;
    std::vector<const ScannedFile*> unread;
    std::map<std::string, std::vector<const ScannedFile*>> seasonGroups;  // plain byte order of keys
};

Sorted sortByReading(const std::vector<ScannedFile>& files, Readings& guesses) {
    Sorted sorted;
    for (const auto& file : files) {
        const std::optional<Guess>& reading = guesses[file.url];
        if (!reading) {
            sorted.unread.push_back(&file);
        } else if (reading->kind == MediaKind::tv) {
            const std::string key = TitleMatch::normalise(reading->title) + "|" + std::to_string(reading->season.value_or(0));
            sorted.seasonGroups[key].push_back(&file);
        } else {
            sorted.films.push_back(&file);
        }
    }
    return sorted;
}

// The season groups, the groups of one show one after another, several shows at a time; results and
// progress in key order.
void resolveSeasons(const ScanSteps& steps, const std::map<std::string, std::vector<const ScannedFile*>>& seasonGroups,
                    Readings& guesses, Progress& progress, std::vector<ResolvedFile>& results) {
    // Each group's files and readings are copied up front, so the workers touch no shared state.
    struct SeasonGroup {
        std::vector<ScannedFile> files;
        std::vector<std::optional<Guess>> guesses;
    };
    std::vector<SeasonGroup> groups;
    // The groups of each show, in key order; shows in the order of their first key.
    std::vector<std::vector<size_t>> shows;
    std::map<std::string, size_t> showOf;
    for (const auto& [key, group] : seasonGroups) {
        SeasonGroup made;
        for (const ScannedFile* file : group) {
            made.files.push_back(*file);
            made.guesses.push_back(guesses[file->url]);
        }
        const std::string show = key.substr(0, key.rfind('|'));
        const auto [at, isNew] = showOf.emplace(show, shows.size());
        if (isNew) shows.emplace_back();
        shows[at->second].push_back(groups.size());
        groups.push_back(std::move(made));
    }
    std::vector<std::optional<std::vector<ResolvedFile>>> resolved(groups.size());
    size_t delivered = 0;
    // Hands on the groups that are resolved and have no unresolved group before them.
    auto deliver = [&] {
        for (; delivered < groups.size() && resolved[delivered]; ++delivered) {
            for (auto& result : *resolved[delivered]) results.push_back(std::move(result));
            progress.advance(static_cast<int>(groups[delivered].files.size()),
                             groups[delivered].guesses.front()->title);
        }
    };
    using ShowResults = std::vector<std::pair<size_t, std::vector<ResolvedFile>>>;
    runLimited<ShowResults>(
        shows.size(), static_cast<size_t>(std::max(steps.seasonsAtOnce, 1)),
        [&](size_t show) {
            ShowResults out;
            for (const size_t g : shows[show])
                out.emplace_back(g, steps.resolveSeason(groups[g].files, groups[g].guesses));
            return out;
        },
        [&](ShowResults&& finished) {
            for (auto& [g, groupResults] : finished) resolved[g] = std::move(groupResults);
            deliver();
        });
}

// The films a few at a time, in the order they finish.
void resolveFilms(const ScanSteps& steps, const std::vector<const ScannedFile*>& films, Readings& guesses,
                  Progress& progress, std::vector<ResolvedFile>& results) {
    // Each worker gets its file and reading up front and touches no shared state.
    std::vector<Guess> filmGuesses;
    for (const ScannedFile* film : films) filmGuesses.push_back(*guesses[film->url]);
    runLimited<ResolvedFile>(
        films.size(), filmsAtOnce, [&](size_t index) { return steps.resolveMovie(*films[index], filmGuesses[index]); },
        [&](ResolvedFile&& result) {
            const std::string name = result.match ? result.match->title : result.guess ? result.guess->title : "";
            results.push_back(std::move(result));
            progress.advance(1, name);
        });
}

// An episode read from a compact number (203) that found no episode may be a film after all.
void retryCompactNumbersAsFilms(const ScanSteps& steps, std::vector<ResolvedFile>& results) {
    for (auto& result : results) {
        if (!result.guess || !result.guess->compact || !result.guess->movieTitle || result.match) continue;
        Guess film;
        film.kind = MediaKind::movie;
        film.title = *result.guess->movieTitle;
        film.source = Guess::Source::rules;
        film.conflict = result.guess->conflict;
        ScannedFile file = result.file;
        result = steps.resolveMovie(file, film);
    }
}

// The guard's objections to a reading lead the reasons the file needs a look.
void carryObjections(std::vector<ResolvedFile>& results) {
    for (auto& result : results) {
        if (!result.guess || !result.guess->conflict) continue;
        std::vector<std::string> reasons{*result.guess->conflict};
        for (const auto& reason : result.verdict.reasons()) reasons.push_back(reason);
        result.verdict = Verdict::needsLook(std::move(reasons));
    }
}

}  // namespace

std::vector<LibraryItem> run(const ScanSteps& steps, const std::vector<std::filesystem::path>& roots,
                             const std::set<std::filesystem::path>& exclude) {
    std::vector<std::filesystem::path> urls;
    for (auto& url : steps.videoFiles(roots))
        if (!exclude.count(url)) urls.push_back(std::move(url));
    const int total = static_cast<int>(urls.size());
    steps.progress(0, total, "Reading " + std::to_string(total) + " files");

    // In the order the probes finished, not the order of the files.
    std::vector<ScannedFile> scanned;
    scanned.reserve(urls.size());
    runLimited<ScannedFile>(
        urls.size(), probesAtOnce, [&](size_t index) { return steps.probe(urls[index]); },
        [&](ScannedFile&& file) { scanned.push_back(std::move(file)); });

    if (steps.ignoreTags)
        for (auto& file : scanned) file.tags = ExistingTags{};
    return ReviewGrouping::group(process(steps, scanned));
}

std::vector<ResolvedFile> process(const ScanSteps& steps, const std::vector<ScannedFile>& files) {
    Progress progress{steps, static_cast<int>(files.size())};
    steps.progress(0, progress.total, "Working out what they are");

    Readings readings = readNames(steps, files);
    const Sorted sorted = sortByReading(files, readings);

    std::vector<ResolvedFile> results;
    results.reserve(files.size());
    resolveSeasons(steps, sorted.seasonGroups, readings, progress, results);
    resolveFilms(steps, sorted.films, readings, progress, results);
    for (const ScannedFile* file : sorted.unread)
        results.push_back({*file, std::nullopt, std::nullopt, Verdict::needsLook({unreadReason}), false});

    retryCompactNumbersAsFilms(steps, results);
    carryObjections(results);
    return results;
}

std::vector<ResolvedFile> runVirtual(const ScanSteps& steps, const std::vector<VirtualFile>& files) {
    const int total = static_cast<int>(files.size());
    steps.progress(0, total, "Reading " + std::to_string(total) + " files");
    std::vector<ScannedFile> scanned;
    scanned.reserve(files.size());
    for (const auto& file : files) {
        ScannedFile probed = steps.probe(file.realURL);
        probed.url = file.fakeURL;
        probed.tags = ExistingTags{};
        scanned.push_back(std::move(probed));
    }
    return process(steps, scanned);
}

}  // namespace ScanPipeline
}  // namespace corvel
