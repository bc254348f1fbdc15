#include "tagging/write_journal.h"

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "foundation/uuid.h"
#include "support/test_support.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

TEST(WriteJournalTest, DecodesOnlyCompleteRecords) {
    struct Case {
        std::string text;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {R"({"file":"/a.mp4","temp":"/w/a.mp4","size":12})", true},
        {R"({"size":12,"temp":"/w/a.mp4","file":"/a.mp4","other":true})", true},
        {R"({"file":"/a.mp4","temp":"/w/a.mp4","size":12,"kind":"original"})", true},
        {R"({"file":"/a.mp4","temp":"/w/a.mp4"})", false},
        {R"({"file":"/a.mp4","temp":"/w/a.mp4","size":"12"})", false},
        {R"({"file":"/a.mp4","temp":"/w/a.mp4","size":-1})", false},
        {R"({"file":1,"temp":"/w/a.mp4","size":12})", false},
        {"not json", false},
        {"[1,2]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WriteJournal::decode(c.text).has_value(), c.decodes) << c.text;
    WriteJournal journal{"/a.mp4", "/w/a.mp4", 12, std::nullopt};
    EXPECT_EQ(WriteJournal::decode(journal.encode()), journal);
    EXPECT_EQ(journal.encode().find('\n'), std::string::npos);
    journal.kind = "original";
    EXPECT_EQ(WriteJournal::decode(journal.encode()), journal);
}

class RecoveryTest : public testing::Test {
protected:
    void SetUp() override {
        WriteJournal::remove();
        work = Paths::workDir() / Uuid::make();
        fs::create_directories(work);
    }
    void TearDown() override {
        WriteJournal::remove();
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    void journal(const fs::path& file, const fs::path& temp, uint64_t size,
                 std::optional<std::string> kind = std::nullopt) {
        WriteJournal{file.string(), temp.string(), size, std::move(kind)}.save();
    }
    test::TempDir dir;
    fs::path work;
};

TEST_F(RecoveryTest, NothingToDoWithoutAReadableJournal) {
    EXPECT_FALSE(TagWriter::recoverInterruptedWrite());
    EXPECT_FALSE(fs::exists(Paths::journalFile()));
    fs::create_directories(Paths::journalFile().parent_path());
    test::writeFile(Paths::journalFile(), "{broken");
    EXPECT_FALSE(TagWriter::recoverInterruptedWrite());
    EXPECT_TRUE(fs::exists(Paths::journalFile()));
}

TEST_F(RecoveryTest, FinishesOrConfirmsTheWrite) {
    const fs::path file = dir / "film.mp4";
    const fs::path temp = work / "film.mp4";
    test::writeFile(temp, "the verified bytes");
    for (const std::string before : {"the verified bytes", "half written, and longer than the copy"}) {
        test::writeFile(file, before);
        fs::create_directories(work);
        if (!fs::exists(temp)) test::writeFile(temp, "the verified bytes");
        journal(file, temp, fs::file_size(temp));
        EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
                  "A previous write to film.mp4 was interrupted. It has been finished and checked byte for byte.");
        EXPECT_EQ(test::readFile(file), "the verified bytes");
        EXPECT_FALSE(fs::exists(work)) << "the copy's folder is removed";
        EXPECT_FALSE(fs::exists(Paths::journalFile()));
    }
}

TEST_F(RecoveryTest, APuttingBackOfTheOriginalIsReportedAsSuch) {
    const fs::path file = dir / "film.m4v";
    const fs::path temp = work / "film.m4v";
    test::writeFile(temp, "the original bytes");
    test::writeFile(file, "the rebuilt bytes, partly put back");
    journal(file, temp, fs::file_size(temp), "original");
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.m4v was interrupted. Its original was put back and checked byte for byte.");
    EXPECT_EQ(test::readFile(file), "the original bytes");
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(Paths::journalFile()));
}

TEST_F(RecoveryTest, ACopyOfAnotherSizeOrAMissingFile) {
    const fs::path file = dir / "film.mp4";
    const fs::path temp = work / "film.mp4";
    test::writeFile(file, "old");
    test::writeFile(temp, "verified");
    journal(file, temp, 9);
    EXPECT_EQ(
        TagWriter::recoverInterruptedWrite(),
        "A previous write to film.mp4 was interrupted and its verified copy is gone. Check the file by playing it.");
    EXPECT_FALSE(fs::exists(Paths::journalFile()));
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_EQ(test::readFile(file), "old");

    fs::remove(file);
    journal(file, temp, 8);
    for (int launch = 0; launch < 2; ++launch) {
        auto sentence = TagWriter::recoverInterruptedWrite();
        ASSERT_TRUE(sentence);
        EXPECT_EQ(sentence->rfind("A previous write to film.mp4 was interrupted and finishing it failed (", 0), 0u)
            << *sentence;
        const std::string end = "). The verified copy is at " + temp.string() + ".";
        EXPECT_EQ(sentence->substr(sentence->size() - end.size()), end);
        EXPECT_TRUE(fs::exists(Paths::journalFile()));
        EXPECT_TRUE(fs::exists(temp));
    }
}

TEST_F(RecoveryTest, AJournalPointingOutsideTheWorkRootChangesNothing) {
    const fs::path file = dir / "film.mp4";
    test::writeFile(file, "mine");
    test::writeFile(dir / "elsewhere.mp4", "other!");
    journal(file, dir / "elsewhere.mp4", 6);
    EXPECT_EQ(TagWriter::recoverInterruptedWrite(),
              "A previous write to film.mp4 was interrupted, but its record does not point into Corvel's work folder; "
              "nothing was changed. The record is " +
                  Paths::journalFile().string() + ".");
    EXPECT_EQ(test::readFile(file), "mine");
    EXPECT_TRUE(fs::exists(Paths::journalFile()));
}

}  // namespace
}  // namespace corvel
