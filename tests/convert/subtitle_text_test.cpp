#include "convert/subtitle_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "foundation/run_control.h"
#include "support/test_support.h"

namespace corvel {
namespace {

using SubtitleText::assText;
using SubtitleText::parseSRT;
using SubtitleText::writeSRT;

using Cues = std::vector<Cue>;

TEST(SRTParseTest, ReadsBlocksTheirTimesAndText) {
    struct Case {
        const char* name;
        std::string srt;
        Cues expected;
    };
    const Case cases[] = {
        {"plain", "1\n00:00:01,500 --> 00:00:04,000\nHello\n", {{1500, 4000, "Hello"}}},
        {"byte-order mark and CR LF",
         "\xEF\xBB\xBF"
         "1\r\n00:00:01,500 --> 00:00:04,000\r\nHello\r\n\r\n",
         {{1500, 4000, "Hello"}}},
        {"bare carriage returns", "1\r00:00:01,500 --> 00:00:04,000\rHel\xEF\xBB\xBFlo\r\r", {{1500, 4000, "Hello"}}},
        {"byte-order marks that join up once one is removed",
         "0:0:1 --> 0:0:2\nHel\xEF\xBB\xEF\xBB\xBF\xBFlo",
         {{1000, 2000, "Hello"}}},
        {"no number line", "00:00:01,500 --> 00:00:04,000\nHello", {{1500, 4000, "Hello"}}},
        {"position codes after the end",
         "1\n00:00:01,500 --> 00:00:04,000 X1:100 X2:600\nHello\n",
         {{1500, 4000, "Hello"}}},
        {"point and short fields", "1:2:3.5 --> 1:2:4\nx\n", {{3723500, 3724000, "x"}}},
        {"spaces around the times", "  00:00:01,000  -->   00:00:02,000\nx", {{1000, 2000, "x"}}},
        {"fractions round to the nearest millisecond", "0:0:1.2346 --> 0:0:1.2344\nx", {{1235, 1234, "x"}}},
        {"minutes and seconds not range-checked", "0:75:90,000 --> 0:0:0\nx", {{4590000, 0, "x"}}},
        {"two lines, markup kept",
         "1\n00:00:01,000 --> 00:00:02,000\n<i>One</i>\n  two  \n",
         {{1000, 2000, "<i>One</i>\n  two  "}}},
        {"lines before the timing line ignored", "7\nnoise\n0:0:1 --> 0:0:2\nx", {{1000, 2000, "x"}}},
        {"end before start still returned", "0:0:5 --> 0:0:1\nx", {{5000, 1000, "x"}}},
        {"file order, not sorted",
         "0:0:9 --> 0:0:10\nb\n\n0:0:1 --> 0:0:2\na",
         {{9000, 10000, "b"}, {1000, 2000, "a"}}},
        {"blocks split at every pair of line feeds",
         "0:0:1 --> 0:0:2\na\n\n\n\n0:0:3 --> 0:0:4\nb",
         {{1000, 2000, "a"}, {3000, 4000, "b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseSRT(c.srt), c.expected) << c.name;
}

TEST(SRTParseTest, SkipsBlocksItCannotRead) {
    const char* const blocks[] = {
        "1\n00:01,000 --> 00:00:04,000\nTwo pieces",
        "1\n00:00:xx --> 00:00:04,000\nLetters",
        "1\n00:00:01,000 --> 00:00:04,000 --> 00:00:05,000\nTwo arrows",
        "1\n00:00:01,000 -->\nNo end",
        "1\n00:00:01,000 --> 00:00:04,000\n   \t ",
        "1\n00:00:01,000 --> 00:00:04,000",
        "1\nHello\nNo timing line",
        "0:0:1e3 --> 0:0:2\nExponent",
        "0:0:nan --> 0:0:2\nNot a number",
        "0:0:inf --> 0:0:2\nInfinite",
        "0:0:1.2.3 --> 0:0:2\nTwo points",
        "0:0:. --> 0:0:2\nNo digits",
        "0x1:0:1 --> 0:0:2\nHexadecimal",
        // Fields whose value does not fit 64 bits of milliseconds.
        "9223372036854775807:0:0 --> 0:0:2\nHours",
        "0:153722867280912931:0 --> 0:0:2\nMinutes",
        "0:0:9223372036854775.808 --> 0:0:2\nSeconds",
        "0:0:99999999999999999999999999999 --> 0:0:2\nSeconds",
        "2562047788015:12:55.808 --> 0:0:2\nSum",
    };
    for (const char* block : blocks) EXPECT_EQ(parseSRT(block), Cues{}) << block;
    // The largest time that fits is read.
    EXPECT_EQ(parseSRT("2562047788015:12:55.807 --> 0:0:2\nSum"), (Cues{{INT64_MAX, 2000, "Sum"}}));
    EXPECT_EQ(parseSRT("0:0:9223372036854775.807 --> 0:0:2\nx").size(), 0u);  // rounds up past the limit
    EXPECT_EQ(parseSRT(""), Cues{});
}

// A control character on a timing line, as editors and converters leave them, is white space there:
// around the times and between the end and what follows it. Inside a time it is as unreadable as a
// space.
TEST(SRTParseTest, AControlOnATimingLineIsWhiteSpace) {
    struct Case {
        const char* name;
        std::string timing;
        Cues expected;
    };
    const Cues hello{{1500, 4000, "Hello"}};
    const Case cases[] = {
        {"form feed at the end", "00:00:01,500 --> 00:00:04,000\f", hello},
        {"SUB at the end", "00:00:01,500 --> 00:00:04,000\x1A", hello},
        {"ESC at the end", "00:00:01,500 --> 00:00:04,000\x1B", hello},
        {"DEL at the end", "00:00:01,500 --> 00:00:04,000\x7F", hello},
        {"form feed before the arrow", "00:00:01,500\f--> 00:00:04,000", hello},
        {"SUB before the arrow", "00:00:01,500\x1A --> 00:00:04,000", hello},
        {"ESC before the arrow", "00:00:01,500 \x1B--> 00:00:04,000", hello},
        {"DEL before the arrow", "00:00:01,500\x7F-->00:00:04,000", hello},
        {"controls at the start", "\x1B\f00:00:01,500 --> 00:00:04,000", hello},
        {"NEL (C1) at the end", "00:00:01,500 --> 00:00:04,000\xC2\x85", hello},
        {"tab between the end and the position", "00:00:01,500 --> 00:00:04,000\tX1:100", hello},
        {"ESC between the end and the position", "00:00:01,500 --> 00:00:04,000\x1BX1:100", hello},
        {"inside a time",
         "00:00:01,500 --> 00:00:\x1A"
         "04,000",
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSRT("1\n" + c.timing + "\nHello\n"), c.expected) << c.name;
}

TEST(SRTParseTest, SignedFieldsAreNumbersToo) {
    EXPECT_EQ(parseSRT("+0:+0:+1,5 --> -0:0:-2\nx"), (Cues{{1500, -2000, "x"}}));
}

TEST(SRTWriteTest, WritesNumberedBlocks) {
    EXPECT_EQ(writeSRT({{3723500, 3725000, "Hi"}}), "1\n01:02:03,500 --> 01:02:05,000\nHi\n\n");
    EXPECT_EQ(writeSRT({}), "");
    EXPECT_EQ(writeSRT({{0, 999, "a"}, {360000000, 360000001, "b\nc"}}),
              "1\n00:00:00,000 --> 00:00:00,999\na\n\n2\n100:00:00,000 --> 100:00:00,001\nb\nc\n\n");
}

// ffmpeg reads "00:00:00,-500" as -0.5 s and then shifts every later cue in the file it builds.
TEST(SRTWriteTest, TimesBeforeZeroAreWrittenAsZero) {
    EXPECT_EQ(writeSRT({{-500, -1, "early"}, {-3723500, 200, "x"}}),
              "1\n00:00:00,000 --> 00:00:00,000\nearly\n\n2\n00:00:00,000 --> 00:00:00,200\nx\n\n");
}

// Built into an MP4 by ffmpeg and read back, the cues after one that starts before 0 keep their times.
// (An SRT with "00:00:00,-500" moved the cue at 5.0–6.0 s to 5.5–8.5 s.)
TEST(SRTWriteTest, EarlyCueLeavesLaterCuesInStepWhenFfmpegBuildsAFile) {
    const test::TempDir dir;
    const Cues cues = {{-500, 1000, "early"}, {5000, 6000, "later"}, {7000, 8000, "last"}};
    test::writeFile(dir / "subs.srt", writeSRT(cues));
    const auto built = test::runCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                         "file:" + test::fixture("video.h264.mp4").string(), "-i",
                                         "file:" + (dir / "subs.srt").string(), "-map", "0:v", "-map", "1:s", "-c:v",
                                         "copy", "-c:s", "mov_text", "file:" + (dir / "out.mp4").string()});
    ASSERT_EQ(built.exitCode, 0) << built.output;
    const auto read = test::runCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                        "file:" + (dir / "out.mp4").string(), "-map", "0:s", "-f", "srt", "-"});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    const Cues back = parseSRT(read.output);
    ASSERT_EQ(back.size(), 3u) << read.output;
    EXPECT_EQ(back[0].startMs, 0);
    EXPECT_EQ(back[1], cues[1]);
    EXPECT_EQ(back[2], cues[2]);
}

// The text fixture of the self-test: 94 characters, two cues; written and read back it keeps both.
TEST(SRTWriteTest, FixtureRoundTrip) {
    const std::string fixture =
        "1\n00:00:01,000 --> 00:00:02,500\nHello <i>there</i>\n\n2\n00:01:05,250 --> 00:01:07,000\nTwo\nlines\n";
    ASSERT_EQ(fixture.size(), 94u);
    const Cues cues = parseSRT(fixture);
    const Cues expected = {{1000, 2500, "Hello <i>there</i>"}, {65250, 67000, "Two\nlines"}};
    EXPECT_EQ(cues, expected);
    EXPECT_EQ(parseSRT(writeSRT(cues)), expected);
}

TEST(ASSTextTest, KeepsTheTextFieldWithoutItsCodes) {
    struct Case {
        const char* name;
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"italics and a hard break", "0,0,Default,,0,0,0,,{\\i1}Hello\\Nworld", "Hello\nworld"},
        {"self-test fixture", "0,0,Default,,0,0,0,,{\\an8\\i1}Hello\\Nworld", "Hello\nworld"},
        {"drawing", "0,0,Default,,0,0,0,,{\\p1}m 0 0 l 100 0", ""},
        {"drawing of scale 2", "0,0,Default,,0,0,0,,Hi{\\p2}m 0 0", ""},
        {"scale 0 is no drawing", "0,0,Default,,0,0,0,,{\\p0}Hi", "Hi"},
        {"fewer than nine fields", "Hello, world", "Hello, world"},
        {"eight fields", "0,0,Default,,0,0,0,", "0,0,Default,,0,0,0,"},
        {"commas in the text stay", "0,0,Default,,0,0,0,,One, two, three", "One, two, three"},
        {"empty fields count", ",,,,,,,,x", "x"},
        {"soft break and hard space", "0,0,D,,0,0,0,,a\\nb\\hc", "a\nb c"},
        {"several blocks", "0,0,D,,0,0,0,,{\\b1}A{\\b0} {\\c&H00FF00&}B{}", "A B"},
        {"unclosed brace stays", "0,0,D,,0,0,0,,a{\\i1 b", "a{\\i1 b"},
        {"empty text", "0,0,D,,0,0,0,,", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(assText(c.line), c.expected) << c.name;
    EXPECT_EQ(std::string("0,0,Default,,0,0,0,,{\\an8\\i1}Hello\\Nworld").size(), 41u);
}

// The samples shownOn hands on, kept, beside what it said of them.
struct Laid : SubtitleText::ShownCues {
    Cues cues;
};

Laid laidOut(const Cues& cues, std::optional<int64_t> filmEnd, RunControl& control) {
    Laid laid;
    static_cast<SubtitleText::ShownCues&>(laid) =
        SubtitleText::shownOn(cues, filmEnd, control, [&](const Cue& sample) { laid.cues.push_back(sample); });
    EXPECT_EQ(laid.samples, laid.cues.size());
    return laid;
}

TEST(SubtitleTextShown, MarkupAloneShowsNothing) {
    struct Case {
        std::string text;
        bool shows;
    };
    const Case cases[] = {
        {"Hello", true},
        {"<i>Hello</i>", true},
        {"{\\an8}Hello", true},
        {"a < b", true},
        {"<i></i>", false},
        {"{\\an8}", false},
        {"<font color=\"red\"> </font>\n{\\i1}", false},
        {" \n ", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SubtitleText::showsText(c.text), c.shows) << c.text;
}

TEST(SubtitleTextShown, OverlappingCuesShowTogetherAndTheFilmsEndCutsThem) {
    struct Case {
        const char* name;
        Cues cues;
        std::optional<int64_t> filmEnd;
        Cues shown;
        size_t afterEnd;
    };
    const Case cases[] = {
        {"apart, in any order",
         {{3000, 4000, "B"}, {1000, 2000, "A"}},
         std::nullopt,
         {{1000, 2000, "A"}, {3000, 4000, "B"}},
         0},
        {"one inside another",
         {{1000, 4000, "A"}, {2000, 3000, "B"}},
         std::nullopt,
         {{1000, 2000, "A"}, {2000, 3000, "A\nB"}, {3000, 4000, "A"}},
         0},
        {"each over the next",
         {{1000, 3000, "A"}, {2000, 5000, "B"}, {4000, 6000, "C"}},
         std::nullopt,
         {{1000, 2000, "A"}, {2000, 3000, "A\nB"}, {3000, 4000, "B"}, {4000, 5000, "B\nC"}, {5000, 6000, "C"}},
         0},
        {"starting together keep their order",
         {{1000, 2000, "B"}, {1000, 3000, "A"}},
         std::nullopt,
         {{1000, 2000, "B\nA"}, {2000, 3000, "A"}},
         0},
        // The same text twice is shown once, and a cue it lies inside goes on as one line.
        {"the same text twice", {{1000, 4000, "A"}, {2000, 3000, "A"}}, std::nullopt, {{1000, 4000, "A"}}, 0},
        {"the same text one after the other",
         {{1000, 2000, "A"}, {2000, 3000, "A"}},
         std::nullopt,
         {{1000, 2000, "A"}, {2000, 3000, "A"}},
         0},
        {"no time at all", {{1000, 1000, "A"}, {3000, 2000, "B"}}, std::nullopt, {}, 0},
        {"past the film's end",
         {{1000, 4000, "A"}, {4500, 6000, "C"}, {5000, 5500, "D"}, {20000, 21000, "E"}},
         5000,
         {{1000, 4000, "A"}, {4500, 5000, "C"}},
         2},
        {"all after the end", {{20000, 21000, "E"}}, 5000, {}, 1},
    };
    RunControl control;
    for (const Case& c : cases) {
        const Laid shown = laidOut(c.cues, c.filmEnd, control);
        EXPECT_EQ(shown.cues, c.shown) << c.name;
        EXPECT_EQ(shown.afterEnd, c.afterEnd) << c.name;
    }
}

// `lines` lines of `line`, one after another.
std::string lines(const std::string& line, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : "\n") + line;
    return text;
}

// A cue holds what one text sample can: 65,535 bytes, in lines the SRT reader takes whole (4,095 bytes),
// broken between characters. What is longer is cut after its last whole line, and counted.
TEST(SubtitleTextShown, ACueHoldsWhatOneSampleCan) {
    const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // 12 bytes
    std::string longLine;
    for (int i = 0; i < 500; ++i) longLine += privet;  // 6,000 bytes in one line
    const std::string a = std::string(4095, 'a');
    const std::string full = lines(a, 16);  // 16 lines of 4,095 bytes: 65,535
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
        size_t cut;
    };
    const Case cases[] = {
        {"short", "Hello\nthere", "Hello\nthere", 0},
        {"a line of 6,000 bytes, broken between letters", longLine,
         longLine.substr(0, 4094) + "\n" + longLine.substr(4094), 0},
        {"exactly a sample", full, full, 0},
        {"1,000 lines of 70 bytes", lines(privet + std::string(58, 'x'), 1000),
         lines(privet + std::string(58, 'x'), 923), 1},
        {"one byte too many", full + "c", full, 1},
        {"a letter past the end", lines(a, 15) + "\n" + std::string(4094, 'a') + privet.substr(0, 2),
         lines(a, 15) + "\n" + std::string(4094, 'a'), 1},
        {"no line break to cut at", std::string(70'000, 'a'), lines(a, 16), 1},
    };
    RunControl control;
    for (const Case& c : cases) {
        const Laid shown = laidOut({{1000, 2000, c.text}}, std::nullopt, control);
        ASSERT_EQ(shown.cues.size(), 1u) << c.name;
        EXPECT_EQ(shown.cues[0].text, c.shown) << c.name;
        EXPECT_LE(shown.cues[0].text.size(), 65535u) << c.name;
        EXPECT_EQ(shown.cut, c.cut) << c.name;
    }
}

// What shows in each stretch, worked out the plain way: every cue on, in the order they began, each
// text once, cut after the last whole line a sample holds; stretches of the same text joined. Counts
// in `outOfView` the cues that stood for their text where a stretch showed it not wholly.
Cues shownPlainly(const Cues& cues, size_t& outOfView) {
    std::vector<int64_t> times;
    for (const Cue& cue : cues) times.insert(times.end(), {cue.startMs, cue.endMs});
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    Cues sorted = cues;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Cue& a, const Cue& b) { return a.startMs < b.startMs; });
    Cues shown;
    std::vector<bool> out(sorted.size());
    for (size_t t = 0; t + 1 < times.size(); ++t) {
        std::set<std::string> seen;
        std::string text;
        std::vector<std::pair<size_t, size_t>> ends;  // each cue shown and where its text ends
        for (size_t i = 0; i < sorted.size(); ++i) {
            const Cue& cue = sorted[i];
            if (cue.startMs > times[t] || cue.endMs <= times[t] || !seen.insert(cue.text).second) continue;
            text += (text.empty() ? "" : "\n") + cue.text;
            ends.emplace_back(i, text.size());
        }
        if (text.empty()) continue;
        if (text.size() > 65535) text.resize(text.rfind('\n', 65535));
        for (const auto& [i, end] : ends) out[i] = out[i] || end > text.size();
        if (!shown.empty() && shown.back().endMs == times[t] && shown.back().text == text) {
            shown.back().endMs = times[t + 1];
        } else {
            shown.push_back({times[t], times[t + 1], text});
        }
    }
    outOfView = static_cast<size_t>(std::count(out.begin(), out.end(), true));
    return shown;
}

// 4,000 cues nested 100 deep, 40 to a level, some texts twice: up to 4,000 are on at once, more than a
// sample holds. Each stretch shows what is on, cut to a sample, and the cues cut from view are counted;
// the run can be cancelled.
TEST(SubtitleTextShown, ThousandsOfOverlappingCuesShowAsTheyAreOn) {
    Cues cues;
    for (int i = 0; i < 4000; ++i) {
        const int level = i % 100;
        cues.push_back({1000 + level * 10, 10'000 - level * 10, fmt::format("Line {:04} of the nest", i % 3000)});
    }
    RunControl control;
    const Laid shown = laidOut(cues, std::nullopt, control);
    size_t outOfView = 0;
    const Cues plainly = shownPlainly(cues, outOfView);
    ASSERT_EQ(shown.cues.size(), plainly.size());
    for (size_t i = 0; i < plainly.size(); ++i) EXPECT_EQ(shown.cues[i], plainly[i]) << i;
    EXPECT_GT(outOfView, 0u);
    EXPECT_EQ(shown.outOfView, outOfView);
    EXPECT_EQ(shown.cut, 0u);

    control.cancel();
    EXPECT_THROW(laidOut(cues, std::nullopt, control), CancelError);
}

// One-line cues begun one after another, each lasting `lastsMs` (none: until `endMs`), so that they
// end in the order they began.
struct CueRun {
    size_t count;
    size_t bytes;  // of each cue's one line
    int64_t stepMs;
    std::optional<int64_t> lastsMs;
    int64_t endMs;
};

struct Checked {
    SubtitleText::ShownCues shown;
    size_t outOfView = 0;
    Cue first, last;
};

Cues cuesOf(const CueRun& run) {
    Cues cues;
    cues.reserve(run.count);
    for (size_t i = 0; i < run.count; ++i) {
        const int64_t start = 1000 + static_cast<int64_t>(i) * run.stepMs;
        const std::string text = fmt::format("Line {:06}", i);
        cues.push_back(
            {start, run.lastsMs ? start + *run.lastsMs : run.endMs, text + std::string(run.bytes - text.size(), '.')});
    }
    return cues;
}

// The cues of `run` laid out, each sample checked as it comes: it shows the first of the cues on while it
// shows, in the order they began, as many as one sample holds, and follows the one before without a
// gap while a cue is on. Answers what the layout said, with the cues a plain count finds left out of
// view, and the first and last samples. The samples may make at most `maxBytes` together.
Checked layOutChecked(const Cues& cues, RunControl& control, uint64_t maxBytes = SubtitleText::maxTrackBytes) {
    Checked checked;
    std::vector<int> leftOut(cues.size() + 1);
    size_t samples = 0;
    int64_t shownUntil = cues.empty() ? 0 : cues.front().startMs;
    std::string fault;  // the first sample found wrong
    checked.shown = SubtitleText::shownOn(
        cues, std::nullopt, control,
        [&](const Cue& sample) {
            if (samples++ == 0) checked.first = sample;
            checked.last = sample;
            const auto at = [&](auto before) {
                return static_cast<size_t>(std::partition_point(cues.begin(), cues.end(), before) - cues.begin());
            };
            const size_t first = at([&](const Cue& cue) { return cue.endMs <= sample.startMs; });
            const size_t last = at([&](const Cue& cue) { return cue.startMs < sample.endMs; });
            const size_t k = static_cast<size_t>(std::count(sample.text.begin(), sample.text.end(), '\n')) + 1;
            const int64_t gapFrom = std::exchange(shownUntil, sample.endMs);
            if (first + k > last) {
                fault = fmt::format("{} ms shows {} lines of {} cues on", sample.startMs, k, last - first);
                return;
            }
            ++leftOut[first + k];
            --leftOut[last];
            if (!fault.empty()) return;
            std::string expected;
            for (size_t i = first; i < first + k; ++i) expected += (i == first ? "" : "\n") + cues[i].text;
            // On time: every cue shown is on all the while, none on is missing where it would fit, and no
            // cue is on between the samples.
            const bool missing = first + k < last && expected.size() + 1 + cues[first + k].text.size() <= 65535;
            const bool gap =
                sample.startMs > gapFrom && (at([&](const Cue& cue) { return cue.endMs <= gapFrom; }) != first ||
                                             cues[first].startMs < sample.startMs);
            if (sample.text != expected || sample.text.size() > 65535 || cues[first + k - 1].startMs > sample.startMs ||
                cues[first].endMs < sample.endMs || missing || gap)
                fault = fmt::format("{} to {} ms shows {} lines ({} bytes), not {} ({} bytes)", sample.startMs,
                                    sample.endMs, k, sample.text.size(), last - first, expected.size());
        },
        maxBytes);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(checked.shown.samples, samples);
    EXPECT_EQ(shownUntil, cues.back().endMs);
    for (int running = 0; const int change : leftOut) checked.outOfView += (running += change) > 0 ? 1 : 0;
    return checked;
}

// Cues that fit their samples show whole and on time, however much text their samples make together:
// 100,000 of 460 bytes one after another in a film of 1,000 s (a sidecar of 50 MB), 4,000 on at once by
// the end, and 10,000 of 100 bytes with 20 on at a time.
TEST(SubtitleTextShown, CuesThatFitShowWholeAndOnTime) {
    struct Case {
        const char* name;
        CueRun run;
        size_t samples;
    };
    const Case cases[] = {
        {"100,000 of 460 bytes, none overlapping", {100'000, 460, 10, 9, 0}, 100'000},
        {"4,000 on at once by the end", {4000, 11, 250, std::nullopt, 1'001'000}, 4000},
        {"10,000 of 100 bytes, 20 on at a time", {10'000, 100, 100, 2000, 0}, 10'019},
    };
    RunControl control;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cues cues = cuesOf(c.run);
        const Checked checked = layOutChecked(cues, control);
        EXPECT_EQ(checked.shown.samples, c.samples);
        EXPECT_EQ(checked.shown.outOfView, 0u);
        EXPECT_EQ(checked.outOfView, 0u);
        EXPECT_EQ(checked.shown.cut, 0u);
        EXPECT_EQ(checked.first.startMs, cues.front().startMs);
        EXPECT_EQ(checked.first.text, cues.front().text);
        EXPECT_EQ(checked.last.endMs, cues.back().endMs);
        EXPECT_TRUE(checked.last.text.ends_with(cues.back().text));
    }
}

// Thousands of one-line cues on at once, begun one after another: 8,000 all on to the end, and 5,000
// of 100 bytes with 650 on at a time. Each stretch shows the first cues on, as many as fit its sample;
// every cue ever left out of view is counted once, whether its stretch goes on from the one before or
// not. Their samples make more than a track holds, so they are laid out here without that bound.
TEST(SubtitleTextShown, CuesOnAtOnceBeyondASampleAreCounted) {
    const CueRun runs[] = {
        {8000, 60, 1, std::nullopt, 20'000},
        {5000, 100, 10, 6500, 0},
    };
    RunControl control;
    for (const CueRun& run : runs) {
        SCOPED_TRACE(run.count);
        const Checked checked = layOutChecked(cuesOf(run), control, std::numeric_limits<uint64_t>::max());
        EXPECT_GT(checked.outOfView, 0u);
        EXPECT_EQ(checked.shown.outOfView, checked.outOfView);
        EXPECT_EQ(checked.shown.cut, 0u);
    }
}

// 5,000 cues of 100 bytes with 650 on at a time make a sample of 64 KiB for nearly every stretch
// between their starts and ends, 600 MB in all: their samples stop at the first that would pass what a
// track holds, those before it whole and as they are without the bound, and the cues on from where it
// would begin are counted.
TEST(SubtitleTextShown, ATracksSamplesStopWholeAtItsBound) {
    const Cues cues = cuesOf({5000, 100, 10, 6500, 0});
    RunControl control;
    std::vector<std::string> blocks;
    uint64_t bytes = 0;
    const SubtitleText::ShownCues bounded = SubtitleText::shownOn(cues, std::nullopt, control, [&](const Cue& sample) {
        std::string block;
        SubtitleText::appendSRT(block, blocks.size() + 1, sample);
        bytes += block.size();
        blocks.push_back(std::move(block));
    });
    EXPECT_LE(bytes, SubtitleText::maxTrackBytes);
    EXPECT_EQ(bounded.bytes, bytes);
    EXPECT_EQ(bounded.samples, blocks.size());
    size_t k = 0;
    std::optional<Cue> firstLeftOut;
    const SubtitleText::ShownCues whole = SubtitleText::shownOn(
        cues, std::nullopt, control,
        [&](const Cue& sample) {
            if (k < blocks.size()) {
                std::string block;
                SubtitleText::appendSRT(block, k + 1, sample);
                EXPECT_EQ(block, blocks[k]) << k;
            } else if (k == blocks.size()) {
                firstLeftOut = sample;
                std::string block;
                SubtitleText::appendSRT(block, k + 1, sample);
                EXPECT_GT(bytes + block.size(), SubtitleText::maxTrackBytes);
            }
            ++k;
        },
        std::numeric_limits<uint64_t>::max());
    ASSERT_TRUE(firstLeftOut);
    EXPECT_GT(whole.samples, bounded.samples);
    EXPECT_EQ(bounded.boundMs, firstLeftOut->startMs);
    EXPECT_EQ(bounded.pastBound, static_cast<size_t>(std::count_if(cues.begin(), cues.end(), [&](const Cue& cue) {
                  return cue.endMs > firstLeftOut->startMs;
              })));
    EXPECT_EQ(whole.pastBound, 0u);
}

}  // namespace
}  // namespace corvel
