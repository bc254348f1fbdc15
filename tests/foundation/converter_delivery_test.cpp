/*
 * Checks the last step of a conversion, in which the built file is copied into the output folder
 * under a free name, checked against the built file or a digest, and moved into place. The source
 * is compared with an earlier snapshot before and after the save, and is itself left alone.
 * Progress reports mark fixed points, 0.87 before the copy, 0.95 after it and 0.99 after the
 * check, and the tests use them as hooks to change files or press cancel at an exact moment.
 */
#include "foundation/converter_delivery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/sha256.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Sets the access and modification times to a whole second, so that a test can make a file look
// changed without altering its bytes.
void touch(const fs::path& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Sorted, because a directory iterator gives its entries in no fixed order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own folder with a built file, a source and an empty output folder.
class DeliveryTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(out);
        writeFile(built, "the new file's bytes");
        writeFile(source, "the user's file");
    }
    // The snapshot is taken at the call, so the source counts as unchanged unless the progress
    // callback alters it. Tests about a changed source call Converter::deliver themselves with an
    // older snapshot.
    fs::path deliver(const fs::path& src, const Converter::JobProgress& progress = {}) {
        return Converter::deliver(built, src, Converter::snapshot(src), out, control, progress);
    }
    // Catches MFError alone; an exception of another type passes through and fails the test.
    std::string messageOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const MFError& error) {
            return error.description();
        }
        return "(no error)";
    }

    // Has to stay above the paths below, whose initialisers use it: members are initialised in the
    // order of their declaration.
    test::TempDir dir;
    fs::path out = dir / "out";
    fs::path built = dir / "built.m4v";
    fs::path source = dir / "Film.mkv";
    RunControl control;
};

TEST_F(DeliveryTest, TheFirstFreeNameIsChosen) {
    struct Case {
        std::string source;
        std::vector<std::string> present;
        std::string expected;
    };
    // Numbering starts at 2 and takes the first gap: with "Film.m4v" and "Film 2.m4v" present the
    // result is "Film 3.m4v", but "Film 2.m4v" alone leaves the plain name free.
    const Case cases[] = {
        {"Film.mkv", {}, "Film.m4v"},
        {"Film.mkv", {"Film.m4v", "Film 2.m4v"}, "Film 3.m4v"},
        {"Film.mkv", {"Film 2.m4v"}, "Film.m4v"},
        {"Show.S01E02.mkv", {}, "Show.S01E02.m4v"},
        {"out/Film.m4v", {"Film.m4v"}, "Film 2.m4v"},  // the source itself is never the target
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the files of one from taking names in the next.
        test::TempDir folder;
        fs::create_directories(folder / "out");
        for (const auto& name : c.present) writeFile(folder / "out" / name, "taken");
        writeFile(folder / c.source, "source");
        EXPECT_EQ(Converter::freeName(folder / c.source, folder / "out"), folder / "out" / c.expected) << c.source;
    }
}

TEST_F(DeliveryTest, SavesAProvenCopyUnderTheFreeNameInsideACriticalSection) {
    writeFile(out / "Film.m4v", "already here");
    std::vector<std::pair<double, std::string>> reports;
    bool critical = true;
    auto saved = deliver(source, [&](double f, const std::string& step) {
        reports.emplace_back(f, step);
        // Stays true only if the critical section is active at every report, so a gap at one of
        // them is enough to fail.
        critical = critical && RunControl::criticalActive();
    });
    EXPECT_EQ(saved, out / "Film 2.m4v");
    EXPECT_EQ(readFile(saved), readFile(built));
    EXPECT_EQ(readFile(out / "Film.m4v"), "already here");
    EXPECT_EQ(readFile(source), "the user's file");
    // The built file is copied, not moved, so it is still there after the save.
    EXPECT_TRUE(fs::exists(built));
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"Film 2.m4v", "Film.m4v"}));
    EXPECT_TRUE(critical);
    EXPECT_FALSE(RunControl::criticalActive());
    // One block each: the copy's and the comparison's reports after the opening one.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (std::pair<double, std::string>{0.87, "Saving the new file"}));
    EXPECT_DOUBLE_EQ(reports[1].first, 0.95);
    EXPECT_EQ(reports[1].second, "Saving the new file");
    EXPECT_DOUBLE_EQ(reports[2].first, 0.99);
    EXPECT_EQ(reports[2].second, "Checking the new file");
}

TEST_F(DeliveryTest, ASourceChangedBeforeTheSaveWritesNothing) {
    // Size and bytes stay the same here; a modification time one second later is enough to count
    // as a change.
    touch(source, 1000000000);
    const auto before = Converter::snapshot(source);
    touch(source, 1000000001);
    EXPECT_EQ(messageOf([&] { Converter::deliver(built, source, before, out, control, {}); }),
              "the original changed while it was being converted; nothing was saved");
    EXPECT_TRUE(fs::is_empty(out));

    // A missing source gets a message of its own, not the one for a changed source.
    fs::remove(source);
    EXPECT_EQ(messageOf([&] { Converter::deliver(built, source, before, out, control, {}); }),
              "the original can't be read");
}

TEST_F(DeliveryTest, ASourceChangedDuringTheSaveLeavesTheNewFile) {
    touch(source, 1000000000);
    const auto before = Converter::snapshot(source);
    // The first report comes after the opening check of the source, so this change is found only
    // by the check after the save. By then the new file is in place and proven, and it is kept
    // although the call fails.
    EXPECT_EQ(messageOf([&] {
                  Converter::deliver(built, source, before, out, control,
                                     [&](double, const std::string&) { touch(source, 1000000005); });
              }),
              "the original changed (it is not touched by Corvel; check what else is using it)");
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"Film.m4v"});
}

TEST_F(DeliveryTest, AClashAtTheFinalMoveFailsAndRemovesTheTemporaryFile) {
    EXPECT_EQ(messageOf([&] {
                  deliver(source, [&](double, const std::string& step) {
                      // The other file appears after the free name was chosen and the copy
                      // checked. The final move must therefore refuse an existing target; a plain
                      // rename would replace someone else's file.
                      if (step == "Checking the new file" && !fs::exists(out / "Film.m4v"))
                          writeFile(out / "Film.m4v", "someone else's");
                  });
              }),
              "saving the new file failed: File exists");
    EXPECT_EQ(readFile(out / "Film.m4v"), "someone else's");
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"Film.m4v"});
}

TEST_F(DeliveryTest, FailedSavesAreWrappedAndLeaveNoTemporaryFiles) {
    EXPECT_EQ(messageOf([&] {
                  Converter::deliver(dir / "missing.m4v", source, Converter::snapshot(source), out, control, {});
              }),
              "saving the new file failed: cannot open source: No such file or directory");
    // The built file changes after it was copied: the check catches it.
    EXPECT_EQ(messageOf([&] {
                  deliver(source, [&](double f, const std::string&) {
                      // The new text has the same length as the old, so comparing sizes would not
                      // find it. Without a digest, the saved file is compared with the built file
                      // as it is now.
                      if (f == 0.95) writeFile(built, "the new file's BYTES");
                  });
              }),
              "saving the new file failed: the saved file didn't match");
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(messageOf([&] {
                  // The output folder has to exist already: the save does not make it.
                  Converter::deliver(built, source, Converter::snapshot(source), dir / "no-such-folder", control, {});
              }),
              "saving the new file failed: cannot create copy: No such file or directory");
}

// With a digest of the bytes that were checked earlier, the saved file is held against that digest
// and no longer against the built file. A built file changed before the copy therefore fails, and
// one changed after it does no harm.
TEST_F(DeliveryTest, ADigestOfTheCheckedFileProvesTheSavedBytes) {
    const std::string checked = readFile(built);
    const std::string digest = sha256Hex(std::string_view(checked));
    struct Case {
        std::string label;
        std::function<void(double)> meanwhile;  // on every progress report
        std::string message;                    // empty: saved with the checked bytes
    };
    const Case cases[] = {
        {"nothing happens", {}, ""},
        {"the built file changed before the copy",
         [&](double f) {
             if (f == 0.87) writeFile(built, "the new file's BYTES");
         },
         "saving the new file failed: the saved file didn't match"},
        // The saved file is read back from the disk: bytes that reach it other than by the copy show.
        {"the saved copy changed before its check",
         [&](double f) {
             if (f != 0.95) return;
             // While it is being checked, the copy has a temporary name ending in ".part.partial",
             // which is how the test finds it.
             for (const auto& entry : fs::directory_iterator(out))
                 if (entry.path().filename().string().ends_with(".part.partial"))
                     writeFile(entry.path(), "the new file's BYTES");
         },
         "saving the new file failed: the saved file didn't match"},
        // The copy holds the checked bytes, which is all the save has to prove.
        {"the built file changed after the copy",
         [&](double f) {
             if (f == 0.95) writeFile(built, "the new file's BYTES");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Earlier cases overwrite the built file, so the checked bytes are put back before each
        // save.
        writeFile(built, checked);
        std::vector<std::pair<double, std::string>> reports;
        fs::path saved;
        const std::string message = messageOf([&] {
            saved = Converter::deliver(
                built, source, Converter::snapshot(source), out, control,
                [&](double f, const std::string& step) {
                    reports.emplace_back(f, step);
                    // The first case has no action, and calling an empty std::function would
                    // throw.
                    if (c.meanwhile) c.meanwhile(f);
                },
                {}, digest);
        });
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
            EXPECT_TRUE(fs::is_empty(out));
            continue;
        }
        EXPECT_EQ(message, "(no error)");
        EXPECT_EQ(readFile(saved), checked);
        EXPECT_EQ(namesIn(out), std::vector<std::string>{saved.filename().string()});
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(reports[1].second, "Saving the new file");
        EXPECT_DOUBLE_EQ(reports[2].first, 0.99);
        EXPECT_EQ(reports[2].second, "Checking the new file");
        // Without this the next save would be named "Film 2.m4v", and the failing cases would not
        // find the folder empty.
        fs::remove(saved);
    }
}

TEST_F(DeliveryTest, PauseAndCancelDuringTheSaveWaitForTheNextCheckpoint) {
    // Both requests arrive inside the critical section, so the save runs to its end. The first
    // checkpoint after it then throws for the cancel and does not wait on the pause.
    auto saved = deliver(source, [&](double, const std::string&) {
        control.pause();
        control.cancel();
    });
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_TRUE(control.isCancelled());
    EXPECT_THROW(control.checkpoint(), CancelError);
}

}  // namespace
}  // namespace corvel
