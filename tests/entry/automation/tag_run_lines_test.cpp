// The values the tag run reads from its options and the lines it prints: "--drop=" and "--window"
// values, the match lines, the artwork lines and the result lines.
#include <gtest/gtest.h>

#include <limits>

#include "entry/automation/tag_run.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Headless::Drop;

// Feeds tables of hand-built values to the functions that read option values and format the
// printed lines, and compares each answer exactly, down to trailing spaces. No model, thread or
// file on disk is involved. Small helpers make a plain file, match or artwork option, and variants
// are mostly copies of a base value with a few fields changed, so a failing row points at the
// field that matters. Each row is named in the trace, since one loop checks the whole table.
TEST(TagRunValues, DropValues) {
    // No value at all means the text is refused; a Drop with an empty ID list means the name was
    // read but none of the IDs were.
    struct Case {
        std::string value;
        std::optional<Drop> expected;
    };
    // The text is cut at the first colon, then the rest at commas, and a piece counts only if all
    // of it is a number with at most one sign. So "2,x,3" gives 2 and 3, while "2x" and " 2" give
    // nothing. A number too large for 64 bits is dropped without spoiling its neighbours, and
    // repeats collapse. The name and the text after the colon must both be non-empty, or the value
    // is refused.
    const Case cases[] = {
        {"Episode 2:2,3", Drop{"Episode 2", {2, 3}}},
        {"Episode 2:2,x,3", Drop{"Episode 2", {2, 3}}},
        {"x:+2", Drop{"x", {2}}},
        {"x:-4,0", Drop{"x", {-4, 0}}},
        {"x:2x", Drop{"x", {}}},
        {"x:+-2,-+2,+,-", Drop{"x", {}}},
        {"x: 2,2 ", Drop{"x", {}}},
        {"x:,,7,,", Drop{"x", {7}}},
        {"x:99999999999999999999,5", Drop{"x", {5}}},
        {"x:9223372036854775807", Drop{"x", {std::numeric_limits<int64_t>::max()}}},
        {"x:2,2,3", Drop{"x", {2, 3}}},
        // The first colon cuts: the rest is the ID list, which then holds nothing readable.
        {"a:b:3", Drop{"a", {}}},
        {"Episode 2", std::nullopt},
        {":2,3", std::nullopt},
        {"Episode 2:", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Headless::dropFrom(c.value), c.expected);
    }
}

TEST(TagRunValues, WindowSizes) {
    using Size = Automation::WindowSize;
    struct Case {
        std::string value;
        std::optional<Size> expected;
    };
    // The text is cut at each small x, pieces that are no number are dropped, and exactly two
    // numbers must remain. "1280xabcx800" therefore passes, while "1280xinfx800" is refused
    // because inf is not dropped like abc. Each side must be above 0 and at most 16384, so 16384
    // passes and 16385 does not. Fractions are kept, as in 640.5.
    const Case cases[] = {
        {"1280x800", Size{1280, 800}},    {"1280xabcx800", Size{1280, 800}},
        {"x1280xx800x", Size{1280, 800}}, {"640.5x+480", Size{640.5, 480}},
        {"1280", std::nullopt},           {"1280x800x600", std::nullopt},
        {"1280X800", std::nullopt},       {"1280 x 800", std::nullopt},
        {"infx800", std::nullopt},        {"", std::nullopt},
        {"nanx800", std::nullopt},        {"1280xinfx800", std::nullopt},
        {"0x800", std::nullopt},          {"1280x16385", std::nullopt},
        {"1x16384", Size{1, 16384}},      {"-1280x800", std::nullopt},
        {"1e300x800", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Headless::windowSize(c.value), c.expected);
    }
}

// The plain base for the rows: no match, no layout value and a verdict that needs a look without
// giving reasons. The path is only text, and nothing is created on disk.
ResolvedFile fileNamed(const std::string& name) {
    ResolvedFile file;
    file.file.url = fs::path("/lib") / name;
    file.verdict = Verdict::needsLook({});
    return file;
}

// The source is left at its default, which the expected lines show as TMDB. An absent season or
// episode is printed as 0, so a film reads S0E0.
Match matchTitled(std::string title, std::optional<int64_t> season = {}, std::optional<int64_t> episode = {}) {
    Match match;
    match.title = std::move(title);
    match.season = season;
    match.episode = episode;
    return match;
}

TEST(TagRunLines, MatchLines) {
    struct Case {
        std::string what;
        ResolvedFile file;
        std::string expected;
    };
    ResolvedFile film = fileNamed("Heat.mp4");
    film.match = matchTitled("Heat");
    film.verdict = Verdict::certain();
    // Printed with two decimals, so 0.504 becomes 0.50.
    film.file.interleave = 0.504;

    ResolvedFile doubleEpisode = fileNamed("Show - S03E05-E06.mkv");
    doubleEpisode.match = matchTitled("Show", 3, 5);
    // The last episode extends the number to S3E5-E6, and the two reasons are joined with a
    // semicolon and a space.
    doubleEpisode.match->episodeEnd = 6;
    doubleEpisode.verdict = Verdict::needsLook({"Two episodes", "Check the year"});

    // Without a match the number field is empty but its surrounding spaces stay, which gives the
    // two spaces before LOOK.
    ResolvedFile unmatched = fileNamed("mystery.mov");
    unmatched.verdict = Verdict::needsLook({"Not found"});

    ResolvedFile byHand = fileNamed("home.mp4");
    byHand.match = matchTitled("Home Video", 1);
    // Details without a source are labelled as typed by hand; the two copies below set a source
    // and change nothing but the label in the brackets.
    byHand.match->manual = ManualDetails{};
    byHand.file.interleave = 2.0;

    ResolvedFile appleTV = byHand;
    appleTV.match->manual->source = SourceID::appleTV;
    ResolvedFile iTunes = byHand;
    iTunes.match->manual->source = SourceID::itunes;

    ResolvedFile messy = fileNamed("tab\there.mp4");
    // Each control character becomes one space. The final carriage return therefore leaves a space
    // of its own before the separator, two in all, and the file still takes up a single output
    // line.
    messy.match = matchTitled("Line\nfeed\r");
    messy.verdict = Verdict::needsLook({"first\treason", "second"});

    const Case cases[] = {
        {"a certain film", film, "matched: Heat.mp4 -> Heat [TMDB] S0E0 CERTAIN layout 0.50 s"},
        {"a double episode of season 3", doubleEpisode,
         "matched: Show - S03E05-E06.mkv -> Show [TMDB] S3E5-E6 LOOK: Two episodes; Check the year layout n/a"},
        {"no match: two spaces after the bracket", unmatched,
         "matched: mystery.mov -> - [no source]  LOOK: Not found layout n/a"},
        {"needs a look without reasons", fileNamed("a.mp4"), "matched: a.mp4 -> - [no source]  LOOK:  layout n/a"},
        {"typed by hand, a season without an episode", byHand,
         "matched: home.mp4 -> Home Video [by hand] S1E0 LOOK:  layout 2.00 s"},
        {"taken from the Apple TV catalogue", appleTV,
         "matched: home.mp4 -> Home Video [Apple TV] S1E0 LOOK:  layout 2.00 s"},
        {"taken from the iTunes Store", iTunes,
         "matched: home.mp4 -> Home Video [iTunes Store] S1E0 LOOK:  layout 2.00 s"},
        {"tabs and line feeds become spaces", messy,
         "matched: tab here.mp4 -> Line feed  [TMDB] S0E0 LOOK: first reason; second layout n/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Headless::matchLine(c.file), c.expected);
    }
}

ArtworkOption wide(std::string path, std::optional<std::string> language = {}, bool still = false) {
    return ArtworkOption{.shape = ArtworkOption::Shape::wide,
                         .path = std::move(path),
                         .language = std::move(language),
                         .isStill = still};
}

TEST(TagRunLines, ArtworkLines) {
    struct Case {
        std::string what;
        std::optional<FileDraft> draft;
        std::string expected;
    };
    FileDraft grid;
    // One option for each kind of mark in the grid order: a language gives L, a still S and no
    // language T0. The last option has an empty language, which is not the same as none and counts
    // as L.
    grid.wide = {wide("/t.jpg", "en"), wide("/s.jpg", {}, true), wide("/x.jpg"), wide("/e.jpg", "")};
    FileDraft picked = grid;
    // A pick replaces the first option as the described default but doesn't move anything in the
    // grid order.
    picked.chosenWide = wide("/s.jpg", {}, true);
    FileDraft pickedTextless = grid;
    pickedTextless.chosenWide = wide("/x.jpg");
    FileDraft tall = grid;
    // The override switches the described choice to the tall options, while the grid order goes on
    // listing the wide ones and the label still says wide.
    tall.styleOverride = ArtworkStyle::tall;
    tall.tall = {ArtworkOption{.shape = ArtworkOption::Shape::tall, .path = "/poster.jpg", .language = "de"}};
    // With no tall option to describe, the line says none and does not fall back to the wide
    // options.
    FileDraft tallWithout = grid;
    tallWithout.styleOverride = ArtworkStyle::tall;
    FileDraft messy;
    messy.wide = {wide("/a\tb.jpg", "e\nn")};

    const Case cases[] = {
        {"no draft", std::nullopt, "ART film.mp4: no draft"},
        {"no options and no pick", FileDraft{}, "ART film.mp4: default wide = none; grid order = "},
        {"the first option by default", grid, "ART film.mp4: default wide = /t.jpg [titled en]; grid order = L S T0 L"},
        {"a picked still", picked, "ART film.mp4: default wide = /s.jpg [still]; grid order = L S T0 L"},
        {"a picked textless option", pickedTextless,
         "ART film.mp4: default wide = /x.jpg [textless]; grid order = L S T0 L"},
        {"a tall style override describes the tall choice", tall,
         "ART film.mp4: default wide = /poster.jpg [titled de]; grid order = L S T0 L"},
        {"tall without tall options", tallWithout, "ART film.mp4: default wide = none; grid order = L S T0 L"},
        {"tabs and line feeds become spaces", messy,
         "ART film.mp4: default wide = /a b.jpg [titled e n]; grid order = L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer is how a file without a draft is passed. Only the file name of the path
        // is printed.
        EXPECT_EQ(Headless::artLine("/lib/film.mp4", c.draft ? &*c.draft : nullptr), c.expected);
    }
}

TEST(TagRunLines, ResultLines) {
    using Job = WriteQueue::Job;
    struct Case {
        std::string what;
        Job job;
        std::string expected;
    };
    // The complete job that several rows copy: both layouts, two changes and a message.
    Job done;
    done.label = "Example Show S01E01 · Pilot";
    done.state = Job::State::done;
    done.outcome = WriteOutcome{.status = WriteOutcome::Status::done,
                                .before = 2.0,
                                .after = 0.5,
                                .changes = {"Title", "Cover art"},
                                .message = "Details written"};
    Job absentLayouts = done;
    absentLayouts.outcome->before.reset();
    absentLayouts.outcome->after.reset();
    absentLayouts.outcome->changes.clear();
    Job onlyAfter = done;
    onlyAfter.outcome->before.reset();
    // The double nearest to 1.005 lies just below it, so two decimals give 1.00 and not 1.01.
    onlyAfter.outcome->after = 1.005;
    // A job with only a label: its default state is printed as waiting, and the absent outcome
    // leaves the message and changes blank and the layouts as dashes.
    Job waiting;
    waiting.label = "Heat";
    // The state is set to failed while the copied outcome still says done, and the line says
    // failed. A carriage return and line feed become two spaces, not one.
    Job messy = done;
    messy.state = Job::State::failed;
    messy.label = "Title with\na line feed";
    messy.outcome->message = "Couldn't\twrite\r\nthe file";
    messy.outcome->changes = {"a\nb"};
    Job cancelled = waiting;
    cancelled.state = Job::State::cancelled;
    Job skipped = waiting;
    skipped.state = Job::State::skipped;
    Job running = waiting;
    running.state = Job::State::running;
    // Shown as failed in the queue; the line names the outcome, as the History does.
    Job stopped = waiting;
    stopped.state = Job::State::failed;
    // Here the outcome's status does win over the state, so the line says stopped although the
    // job's state is failed.
    stopped.outcome = WriteOutcome{.status = WriteOutcome::Status::stopped, .message = "Not enough free space."};

    const Case cases[] = {
        {"an outcome with layouts and changes", done,
         "RESULT done: Example Show S01E01 · Pilot | Details written | layout before 2.00 after 0.50 | Title; Cover "
         "art"},
        {"an outcome without layouts or changes keeps its trailing separator", absentLayouts,
         "RESULT done: Example Show S01E01 · Pilot | Details written | layout before - after - | "},
        {"only the layout after", onlyAfter,
         "RESULT done: Example Show S01E01 · Pilot | Details written | layout before - after 1.00 | Title; Cover art"},
        {"no outcome", waiting, "RESULT waiting: Heat |  | layout before - after - | "},
        {"tabs and line feeds become spaces", messy,
         "RESULT failed: Title with a line feed | Couldn't write  the file | layout before 2.00 after 0.50 | a b"},
        {"cancelled", cancelled, "RESULT cancelled: Heat |  | layout before - after - | "},
        {"skipped", skipped, "RESULT skipped: Heat |  | layout before - after - | "},
        {"running", running, "RESULT running: Heat |  | layout before - after - | "},
        {"stopped", stopped, "RESULT stopped: Heat | Not enough free space. | layout before - after - | "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Headless::resultLine(c.job), c.expected);
    }
    // The heading is printed as given, followed by the Review count and then the waiting count.
    EXPECT_EQ(Headless::afterLine("AFTER ADD", 3, 12), "AFTER ADD: review 3 file(s), queue waiting 12");
}

}  // namespace
}  // namespace corvel
