/*
 * Pins down the wording and the arithmetic of the queue screen's texts, from durations and speeds
 * to the lines about a finished job. The functions take plain numbers, jobs or outcomes and return
 * text, or no value where nothing is to be shown; the cases turn a missing value into "(none)", so
 * one comparison covers both results. Much of the care goes to NaN, infinities and huge numbers,
 * since converting those to a whole number is undefined in C++.
 */
#include "screens/main/queue_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/paths.h"
#include "screens/main/job_row.h"

namespace corvel {
namespace {

using State = WriteQueue::Job::State;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Jobs with nothing but their state set, in the order given.
std::vector<WriteQueue::Job> jobsIn(const std::vector<State>& states) {
    std::vector<WriteQueue::Job> jobs;
    for (State state : states) {
        WriteQueue::Job job;
        job.state = state;
        jobs.push_back(job);
    }
    return jobs;
}

TEST(QueueTexts, DurationsTruncateToMinutesAndSecondsWithoutHours) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are first cut toward zero to a whole number, then split by 60: 192.7 becomes 192,
    // which is 3 × 60 + 12. At -90 the minutes are not above 0, so just the remainder is shown,
    // and C++ gives it the sign of the dividend: -30.
    const Case cases[] = {
        {0.4, "0 s"},
        {59.9, "59 s"},
        {60, "1 min 0 s"},
        {192.7, "3 min 12 s"},
        {7265, "121 min 5 s"},
        {3599.99, "59 min 59 s"},
        {-30.5, "-30 s"},
        {-90, "-30 s"},
        // Beyond the range of a 64-bit count of seconds: the largest one, no undefined conversion.
        {1e300, "153722867280912930 min 7 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(QueueTexts::duration(c.seconds), c.text) << c.seconds;
    // NaN compares false with any number, so it slips past range checks and needs an answer of its
    // own.
    EXPECT_EQ(QueueTexts::wholeNumber(notANumber), 0);
    EXPECT_EQ(QueueTexts::wholeNumber(-infinity), std::numeric_limits<int64_t>::min());
    // This is 2^63, one above the largest int64_t. A double can hold 2^63 but not that largest
    // value, so the upper check has to catch 2^63 itself. Its negative is the smallest int64_t and
    // still in range.
    EXPECT_EQ(QueueTexts::wholeNumber(9223372036854775808.0), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(QueueTexts::wholeNumber(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(QueueTexts::wholeNumber(-2.9), -2);
}

TEST(QueueTexts, CountsEndedJobsOfAllWithThePluralAlways) {
    EXPECT_EQ(QueueTexts::count(jobsIn({State::running})), "0 of 1 files");
    EXPECT_EQ(QueueTexts::count(jobsIn({State::done})), "1 of 1 files");
    // The four ended states count whatever their result; running and waiting do not, which leaves
    // 4 of 6.
    EXPECT_EQ(QueueTexts::count(jobsIn(
                  {State::done, State::failed, State::skipped, State::cancelled, State::running, State::waiting})),
              "4 of 6 files");
    EXPECT_EQ(QueueTexts::count({}), "0 of 0 files");
}

TEST(QueueTexts, SpeedIsWholeBytesInDecimalUnitsAndOnlyWhenFiniteAndAboveZero) {
    // Divided by 1,000,000 this is 12.3; units of 1,048,576 bytes would give 11.8.
    EXPECT_EQ(QueueTexts::speed(12'345'678).value_or("(none)"), "12.3 MB/s");
    EXPECT_EQ(QueueTexts::speed(999.9).value_or("(none)"), "999 bytes/s");
    EXPECT_EQ(QueueTexts::speed(0.5).value_or("(none)"), "Zero KB/s") << "above 0, truncated to 0 bytes";
    for (double none : {0.0, -5.0, infinity, -infinity, notANumber})
        EXPECT_FALSE(QueueTexts::speed(none).has_value()) << none;
    EXPECT_TRUE(QueueTexts::speed(1e300).has_value()) << "a huge finite speed is clamped, not undefined";
}

TEST(QueueTexts, TimeLeftNeedsAnActiveSteadyRunAndASpeedAndNeverGoesNegative) {
    struct Case {
        double total, done, speed;
        bool active;
        const char* text;
    };
    // The time is what is left divided by the speed, cut to whole seconds: 600 / 3.125 is 192 s. A
    // rest below one second, such as 5 / 10, gives no text, while 10 / 10 gives 1 s. At least 3 %
    // must be done: 30 of 1000 passes and leaves 970 / 10 = 97 s, 29 does not.
    const Case cases[] = {
        {1000, 400, 3.125, true, "about 3 min 12 s left"},
        {1000, 1000, 50, true, "(none)"},  // still at work on the last bytes: no "about 0 s"
        {1000, 995, 10, true, "(none)"},
        {1000, 990, 10, true, "about 1 s left"},
        {1000, 400, 3.125, false, "(none)"},
        {1000, 400, 0, true, "(none)"},
        {1000, 1300, 10, true, "(none)"},  // done bytes past the total: no negative time
        {infinity, 0, 10, true, "(none)"},
        {notANumber, 0, 10, true, "(none)"},
        {1000, 400, notANumber, true, "(none)"},
        {1e300, 1e299, 1e-5, true, "about 153722867280912930 min 7 s left"},
        {1000, 29, 10, true, "(none)"},  // under 3 % done: the speed says nothing yet
        {1000, 30, 10, true, "about 1 min 37 s left"},
        {0, 0, 10, true, "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueueTexts::timeLeft(c.total, c.done, c.speed, c.active).value_or("(none)"), c.text)
            << c.total << " " << c.done << " " << c.speed;
}

TEST(QueueTexts, ProgressIsTheShareOfBytesCappedAtOne) {
    EXPECT_DOUBLE_EQ(QueueTexts::progress(0, 1), 0.0);
    EXPECT_DOUBLE_EQ(QueueTexts::progress(250, 1000), 0.25);
    EXPECT_DOUBLE_EQ(QueueTexts::progress(1000, 1000), 1.0);
    EXPECT_DOUBLE_EQ(QueueTexts::progress(1500, 1000), 1.0);
}

TEST(QueueTexts, JobsOfTwoFilesWithOneLabelNameTheirFiles) {
    const auto job = [](const std::string& label, const std::string& file) {
        WriteQueue::Job made;
        made.label = label;
        made.request.file = file;
        return made;
    };
    // The first two share a label but not a file, so both must name their files. The last two
    // share label and file, where a file name would not tell them apart, so they stay short.
    const std::vector<WriteQueue::Job> jobs{
        job("Example Film", "/films/Example Film.mp4"), job("Example Film", "/films/copy/Example Film (copy).mp4"),
        job("Other Film", "/films/Other Film.mp4"), job("Again", "/films/Again.mp4"), job("Again", "/films/Again.mp4")};
    // The flags run parallel to the jobs: names[i] belongs to jobs[i] and is passed on together
    // with it.
    const std::vector<bool> names = QueueTexts::namesFiles(jobs);
    EXPECT_EQ(names, (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(QueueTexts::shownLabel(jobs[1], names[1]), "Example Film \u00B7 Example Film (copy).mp4");
    EXPECT_EQ(QueueTexts::shownLabel(jobs[2], names[2]), "Other Film");
    // The row shows it.
    EXPECT_EQ(JobRowData::from(jobs[0], names[0]).labelLine.toStdString(), "Example Film \u00B7 Example Film.mp4");
    // The job is the same and just the flag differs, so comparing the job alone would leave the
    // old label on the row.
    EXPECT_TRUE(JobRowData::from(jobs[0]).differsFrom(jobs[0], true)) << "a row that comes to name its file changes";
}

TEST(QueueTexts, HeadlineAndTallyOfAFinishedRun) {
    EXPECT_EQ(QueueTexts::headline(0), "All done");
    EXPECT_EQ(QueueTexts::headline(1), "Finished, 1 failed");
    // The done count is shown even at 0, the other two parts only above 0.
    EXPECT_EQ(QueueTexts::tally(3, 1, 2), "3 done \u00B7 1 failed (the originals are untouched) \u00B7 2 skipped");
    EXPECT_EQ(QueueTexts::tally(0, 0, 0), "0 done");
    EXPECT_EQ(QueueTexts::tally(2, 1, 0), "2 done \u00B7 1 failed (the originals are untouched)");
    EXPECT_EQ(QueueTexts::tally(2, 0, 1), "2 done \u00B7 1 skipped");
}

TEST(QueueTexts, OutputLineNamesTheFolderOrTheOriginalsFolder) {
    EXPECT_EQ(QueueTexts::outputLine(true, "/media/New"), "New files go to the folder of the original");
    EXPECT_EQ(QueueTexts::outputLine(false, "/media/New"), "New files go to New");
    // A path that ends in a slash has an empty last component, so trailing slashes must go before
    // the folder's name is read. The root has no name and is shown as it is.
    EXPECT_EQ(QueueTexts::outputLine(false, "/media/New//"), "New files go to New");
    EXPECT_EQ(QueueTexts::outputLine(false, "/home/me/Desktop"), "New files go to Desktop");
    EXPECT_EQ(QueueTexts::outputLine(false, "/"), "New files go to /");
    // The home folder has the name Settings gives it.
    const std::filesystem::path home = Paths::homeDir();
    EXPECT_EQ(QueueTexts::outputLine(false, home), "New files go to Home");
    EXPECT_EQ(QueueTexts::outputLine(false, home.string() + "/"), "New files go to Home");
    EXPECT_EQ(QueueTexts::outputLine(false, home / "Desktop"), "New files go to Desktop");
}

TEST(QueueTexts, PlanSoundLayoutAndTechnicalLines) {
    // The dot joins two parts that both have text; with one of them empty the other stands alone.
    EXPECT_EQ(QueueTexts::planLine("Changed in place", "details and cover art"),
              "Changed in place \u00B7 details and cover art");
    EXPECT_EQ(QueueTexts::planLine("", "details"), "details");
    EXPECT_EQ(QueueTexts::planLine("New .m4v", ""), "New .m4v");
    EXPECT_EQ(QueueTexts::planLine("", ""), "");

    // Without a value for after there is no line, even when before is known; without before the
    // arrow is left out. Both are rounded to two decimals.
    EXPECT_EQ(QueueTexts::soundLayoutLine(1.234, 0.5).value_or("(none)"), "Sound layout 1.23 s \u2192 0.50 s");
    EXPECT_EQ(QueueTexts::soundLayoutLine(std::nullopt, 0.5).value_or("(none)"), "Sound layout 0.50 s");
    EXPECT_EQ(QueueTexts::soundLayoutLine(2.0, std::nullopt).value_or("(none)"), "(none)");
    EXPECT_EQ(QueueTexts::soundLayoutLine(std::nullopt, std::nullopt).value_or("(none)"), "(none)");

    WriteOutcome outcome;
    outcome.before = 2.346;
    outcome.after = 0.5;
    outcome.changes = {"Title changed", "Cover art added"};
    outcome.message = "first line\nsecond line";
    // The order is sound layout, changes, message. The message stays one entry with its line break
    // inside, and empty parts leave no blank entry, as the next two checks show.
    EXPECT_EQ(QueueTexts::technicalLines(outcome),
              (std::vector<std::string>{"Sound layout 2.35 s \u2192 0.50 s", "Title changed", "Cover art added",
                                        "first line\nsecond line"}));
    WriteOutcome bare;
    bare.message = "cancelled";
    EXPECT_EQ(QueueTexts::technicalLines(bare), (std::vector<std::string>{"cancelled"}));
    EXPECT_TRUE(QueueTexts::technicalLines(WriteOutcome{}).empty());
}

}  // namespace
}  // namespace corvel
