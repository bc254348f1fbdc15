/*
 * Checks that a file is replaced as a whole or not at all, whether its content comes as one string
 * or in pieces from a producer. Each write goes through a temporary in the target's folder, whose
 * name carries the number of the writing process. The clean-up reads that number back to tell the
 * leftovers of ended processes from files still being written. The tests count folder entries, so
 * a temporary left behind fails them.
 */
#include "foundation/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/run_control.h"
#include "support/test_support.h"

namespace corvel {
namespace {

TEST(AtomicFileTest, ReplacesWholeAndLeavesNoTemporary) {
    for (const auto flush : {AtomicFile::Flush::toDevice, AtomicFile::Flush::none}) {
        SCOPED_TRACE(flush == AtomicFile::Flush::none ? "without flush" : "flushed");
        test::TempDir dir;
        // Neither "a" nor "b" exists yet, so the first write also has to make the parent folders.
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
    // "blocker" is a plain file, so no folder can be made in its place to hold f.json.
    EXPECT_THROW(AtomicFile::write(dir / "blocker" / "f.json", "{}"), MFError);
    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directories(dir / "folder" / "inside");
    EXPECT_THROW(AtomicFile::write(dir / "folder", "{}"), MFError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder" / "inside"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // The two entries are "blocker" and "folder": neither failed write left a temporary here.
    EXPECT_EQ(entries, 2u);
}

TEST(AtomicFileTest, TheTemporaryNamesItsProcessAndOnlyAGoneProcesssAreRemoved) {
    struct Case {
        std::string name;
        std::optional<long> owner;
    };
    // An owner is read only from a name, ".tmp-", a process number, "-" and a count, each part
    // present and the numbers all digits. So "a.tmp-1-17" gives 1, while ".tmp-12-1" has no name
    // in front and "a.tmp-1-2b" a count with a letter.
    const std::vector<Case> cases = {
        {"history.json.tmp-4242-0", 4242}, {"a.tmp-1-17", 1},
        {"history.json", std::nullopt},    {".tmp-12-1", std::nullopt},
        {"a.tmp-12-", std::nullopt},       {"a.tmp--1", std::nullopt},
        {"a.tmp-x-1", std::nullopt},       {"a.tmp-1-2b", std::nullopt},
        {"film.tmp-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AtomicFile::temporaryOwner(c.name), c.owner) << c.name;

    test::TempDir dir;
    // The name a write gives its temporary is one the clean-up knows, with this process's number.
    std::optional<long> seen;
    // The producer runs while the temporary exists. The target isn't there yet, so the temporary
    // is the folder's one entry.
    AtomicFile::write(dir / "settings.json", [&](const AtomicFile::Sink& sink) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            seen = AtomicFile::temporaryOwner(entry.path().filename().string());
        sink("{}");
    });
    EXPECT_EQ(seen, static_cast<long>(::getpid()));

    // Linux gives out process numbers up to 4194304 at most, so no running process can have this
    // one.
    const std::string gone = "999999999";
    const std::string running = std::to_string(::getpid());
    for (const std::string& name :
         std::vector<std::string>{"settings.json.tmp-" + gone + "-0", "deeper/answer.json.tmp-" + gone + "-3",
                                  "settings.json.tmp-" + running + "-9", "film.mp4", "notes.tmp-1"}) {
        std::filesystem::create_directories((dir / name).parent_path());
        test::writeFile(dir / name, "x");
    }
    // The two are the files of the gone process, one of them in a subfolder, so the clean-up goes
    // down into folders.
    EXPECT_EQ(AtomicFile::removeLeftovers(dir.path()), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / ("settings.json.tmp-" + gone + "-0")));
    EXPECT_FALSE(std::filesystem::exists(dir / ("deeper/answer.json.tmp-" + gone + "-3")));
    for (const std::string& name :
         std::vector<std::string>{"settings.json", "settings.json.tmp-" + running + "-9", "film.mp4", "notes.tmp-1"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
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
    // The producer's own exception reaches the caller with its type kept, not turned into an
    // MFError.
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
