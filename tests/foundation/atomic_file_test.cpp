#include "foundation/atomic_file.h"

#include <gtest/gtest.h>

#include "foundation/run_control.h"
#include "support/test_support.h"

namespace corvel {
namespace {

TEST(AtomicFileTest, ReplacesWholeAndLeavesNoTemporary) {
    for (const auto flush : {AtomicFile::Flush::toDevice, AtomicFile::Flush::none}) {
        SCOPED_TRACE(flush == AtomicFile::Flush::none ? "without flush" : "flushed");
        test::TempDir dir;
        const auto target = dir / "a" / "b" / "answer.json";
        AtomicFile::write(target, "{\"old\":1}", flush);
        AtomicFile::write(target, "{}", flush);
        EXPECT_EQ(test::readFile(target), "{}");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target.parent_path())) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

TEST(AtomicFileTest, FailureNamesTheFileAndKeepsTheOld) {
    test::TempDir dir;
    test::writeFile(dir / "blocker", "x");
    EXPECT_THROW(AtomicFile::write(dir / "blocker" / "f.json", "{}"), MFError);
    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directories(dir / "folder" / "inside");
    EXPECT_THROW(AtomicFile::write(dir / "folder", "{}"), MFError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder" / "inside"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST(AtomicFileTest, PiecesMakeOneFileAndAFailingProducerKeepsTheOld) {
    test::TempDir dir;
    const auto target = dir / "list.json";
    AtomicFile::write(target, [](const AtomicFile::Sink& sink) {
        sink("[1,");
        sink("");
        sink(std::string(100'000, ' '));
        sink("2]");
    });
    EXPECT_EQ(test::readFile(target), "[1," + std::string(100'000, ' ') + "2]");

    struct Broken {};
    EXPECT_THROW(AtomicFile::write(target,
                                   [](const AtomicFile::Sink& sink) {
                                       sink("[half");
                                       throw Broken{};
                                   }),
                 Broken);
    EXPECT_EQ(test::readFile(target), "[1," + std::string(100'000, ' ') + "2]");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace corvel
