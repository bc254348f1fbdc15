// A file Corvel may not write: refused before anything is staged, or, when it becomes read-only
// while the job runs, failed before the first byte changes, with no journal and no copy kept.
#include <gtest/gtest.h>

#include "foundation/run_control.h"
#include "support/small_volume.h"
#include "support/test_support.h"
#include "tagging/tag_writer.h"
#include "tagging/write_journal.h"
#include "tagging/write_test_helpers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using Status = WriteOutcome::Status;

class ReadOnlyWriteTest : public testing::Test {
protected:
    void SetUp() override {
        if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs was refused";
        hooks.openForWriting = [](const fs::path&) { return std::vector<std::string>{}; };
        WriteJournal::remove();
        file = test::scopedCopy("film.mp4", volume.path());
        original = test::readFile(file);
    }

    WriteOutcome write() {
        RunControl control;
        return TagWriter(hooks).write(test::details(file, "Pilot"), control, {});
    }

    // Nothing of the job is left: the file as it was, no journal, no work folder.
    void leftNothing() {
        EXPECT_EQ(test::readFile(file), original);
        EXPECT_FALSE(WriteJournal::pending());
        EXPECT_TRUE(test::workRootEmpty());
    }

    test::SmallVolume volume;
    TagWriter::TestHooks hooks;
    fs::path file;
    std::string original;
};

TEST_F(ReadOnlyWriteTest, AReadOnlyFileIsRefusedBeforeAnythingIsStaged) {
    ASSERT_TRUE(volume.makeReadOnly());
    std::vector<std::string> steps;
    hooks.step = [&](std::string_view step) { steps.emplace_back(step); };
    const WriteOutcome outcome = write();
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "this file is read-only, so Corvel left it untouched");
    EXPECT_TRUE(outcome.changes.empty());
    EXPECT_TRUE(steps.empty()) << steps.front();
    leftNothing();
}

TEST_F(ReadOnlyWriteTest, AFileThatBecomesReadOnlyFailsBeforeItsFirstByteChanges) {
    hooks.step = [this](std::string_view step) {
        if (step == "verified") {
            EXPECT_TRUE(volume.makeReadOnly());
        }
    };
    const WriteOutcome outcome = write();
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.message, "this file is read-only, so Corvel left it untouched");
    // Only the changes made are listed: none.
    EXPECT_TRUE(outcome.changes.empty());
    leftNothing();
}

}  // namespace
}  // namespace corvel
