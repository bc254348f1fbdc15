/*
 * Runs a list of case areas in order on the calling thread and turns their failures into an exit
 * status. The areas share a Checker, which prints and counts, and a Context, which makes a scratch
 * folder on demand and carries one verdict from an area to the closing lines. The questions to the
 * model are printed for a person to read and do not count towards the result.
 */
#include "entry/self_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "foundation/key_store.h"
#include "foundation/process_env.h"
#include "foundation/uuid.h"
#include "identify/ai_guesser.h"
#include "identify/filename_rules.h"

namespace corvel::SelfTest {

namespace fs = std::filesystem;

void Checker::check(std::string_view name, bool verdict) {
    out_ << (verdict ? "PASS " : "FAIL ") << name << '\n';
    out_.flush();
    if (!verdict) ++failures_;
}

void Checker::line(std::string_view text) {
    out_ << text << '\n';
    out_.flush();
}

// Does nothing after an explicit removal, which leaves scratch_ empty.
Context::~Context() {
    removeScratch();
}

// The reference points into scratch_, so it must not be used after removeScratch; a later call
// makes a folder with a new name. A failure to create the folder is not reported here, and the
// path is returned all the same.
const fs::path& Context::scratch() {
    if (!scratch_) {
        const fs::path temporary = ProcessEnv::get("TMPDIR").value_or("/tmp");
        scratch_ = temporary / ("corvel-selftest-" + Uuid::make());
        std::error_code ignored;
        fs::create_directories(*scratch_, ignored);
    }
    return *scratch_;
}

void Context::removeScratch() {
    if (!scratch_) return;
    std::error_code ignored;
    fs::remove_all(*scratch_, ignored);
    scratch_.reset();
}

namespace {

// The answer as "--selftest-ai" prints it; "nil" without one.
std::string describeAnswer(const std::optional<Guess>& guess) {
    if (!guess) return "nil";
    // Missing parts keep their place: without a year, season or episode the line ends in "year - |
    // S0E0".
    return fmt::format("{} | {} | year {} | S{}E{}", rawValue(guess->kind), guess->title,
                       guess->year ? fmt::format("{}", *guess->year) : "-", guess->season.value_or(0),
                       guess->episode.value_or(0));
}

}  // namespace

std::string releaseName() {
    // A release-group tag in capitals whose lower-case form the name rules know as junk.
    std::vector<std::string> tags;
    for (const std::string& token : FilenameRules::junkTokens())
        if (token.size() == 4 && std::all_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            tags.push_back(token);
    // Sorting makes the choice independent of the order in which the rules list their tokens, so
    // each run uses the same name.
    std::sort(tags.begin(), tags.end());
    std::string tag = tags.empty() ? "" : tags.front();
    // Plain ASCII arithmetic, valid because the filter above let only a to z through.
    for (char& c : tag) c = static_cast<char>(c - 'a' + 'A');
    return "The.Matrix.1999.1080p.BluRay.x264-" + tag + ".mkv";
}

int run(std::ostream& out, const std::vector<std::string>& arguments, const std::vector<Area>& areas) {
    Checker checker(out);
    Context context;
    for (const Area& area : areas) area.run(checker, context);

    // An unset verdict counts as a failure, so a list of areas in which none sets it cannot pass.
    checker.check("AI unavailable falls back to nil", context.modelFallsBackToNil.value_or(false));
    // Cleared before the availability note and the questions below, whatever an area left in it.
    AIGuesser::forceUnavailable = false;

    checker.line("AI model: " + AIGuesser::availabilityNote());
    checker.line(fmt::format("built-in TMDB key present: {}", KeyStore::builtIn().has_value()));

    if (std::find(arguments.begin(), arguments.end(), "--selftest-ai") != arguments.end()) {
        const std::pair<std::string, std::string> questions[] = {
            {releaseName(), "/dl"},
            {"breaking bad - 3x07 - one minute (HDTV).mp4", "/dl/shows"},
            {"Blade_Runner_2049_2017_UHD_HDR.mkv", "/dl/new"},
        };
        for (const auto& [fileName, folder] : questions) {
            std::string cell = "nil";
            // Joined before the next question starts, so the answers keep their order and cell is
            // read only after the thread has written it.
            std::thread task([&, fileName = fileName, folder = folder] {
                cell = describeAnswer(ModelCall::run({fileName, folder, {}}));
            });
            task.join();
            checker.line("AI: " + fileName + " -> " + cell);
        }
    }

    context.removeScratch();
    // Two failed cases, for example, give "2 FAILED" and status 1.
    checker.line(checker.failures() == 0 ? "ALL PASSED" : fmt::format("{} FAILED", checker.failures()));
    return checker.failures() == 0 ? 0 : 1;
}

std::vector<Area> standardAreas() {
    std::vector<Area> areas;
    // The order of this list is the order of the run; each part's areas stay together in their own
    // order.
    for (auto part : {Areas::names(), Areas::matroska(), Areas::modelOff(), Areas::tagging(), Areas::conversion(),
                      Areas::catalogue(), Areas::sources(), Areas::matcher()})
        areas.insert(areas.end(), part.begin(), part.end());
    return areas;
}

int run(std::ostream& out, const std::vector<std::string>& arguments) {
    return run(out, arguments, standardAreas());
}

}  // namespace corvel::SelfTest
