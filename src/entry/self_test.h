// The built-in self-test: fixed examples of the other subsystems' rules, one PASS or FAIL line per
// case, a few closing lines and an exit status. Started by "--selftest" on a thread of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::SelfTest {

// Writes the case lines and counts the failures.
class Checker {
public:
    explicit Checker(std::ostream& out) : out_(out) {}
    // "PASS name" or "FAIL name", flushed at once so a hang shows where it happened.
    void check(std::string_view name, bool verdict);
    void line(std::string_view text);
    int failures() const { return failures_; }

private:
    std::ostream& out_;
    int failures_ = 0;
};

// What the areas of one run share.
class Context {
public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();

    // "corvel-selftest-<UUID>" in the user's temporary folder, made on first use.
    const std::filesystem::path& scratch();
    // Removes the scratch folder; errors are ignored.
    void removeScratch();

    // Set by the area that asks the switched-off model; reported after the matcher cases.
    std::optional<bool> modelFallsBackToNil;

private:
    std::optional<std::filesystem::path> scratch_;
};

struct Area {
    std::string name;
    std::function<void(Checker&, Context&)> run;
};

// The areas in the runner's fixed order.
std::vector<Area> standardAreas();

// Runs the areas and the closing lines; answers the exit status (0 all passed, 1 otherwise).
// `arguments` is the whole command line ("--selftest-ai" adds the model questions).
int run(std::ostream& out, const std::vector<std::string>& arguments, const std::vector<Area>& areas);
int run(std::ostream& out, const std::vector<std::string>& arguments);

// "The.Matrix.1999.1080p.BluRay.x264-" with a four-letter release-group tag the name rules know as
// junk, and ".mkv": the messy name several cases share.
std::string releaseName();

// Area lists of the case files.
namespace Areas {
std::vector<Area> names();       // reading file names; the model's guard; titles
std::vector<Area> matroska();    // the Matroska header reader
std::vector<Area> modelOff();    // the model switched off
std::vector<Area> tagging();     // write guard; episode parts; metadata items; block editing; restore points
std::vector<Area> conversion();  // video policy, languages, subtitles, text-recognition languages
std::vector<Area> catalogue();   // the catalogue response cache and season bundles
std::vector<Area> sources();     // source order, store fronts and catalogue answers
std::vector<Area> matcher();     // the matcher over a fake catalogue source
}  // namespace Areas

}  // namespace corvel::SelfTest
