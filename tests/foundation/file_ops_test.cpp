/*
 * Runs the file operations on real files in a temporary folder: copying, staging, hashing,
 * comparing, overwriting in place and patching. Many tests size their data around
 * FileOps::blockSize, because progress, cancelling and resumed hashing go block by block. Content
 * is checked by reading files back, and errors by their exact text. Failures come from real
 * sources where there is one, such as an unreadable file, a full device or a missing path, and
 * from a failing flush passed in by the test. Cancels are often made inside the progress callback,
 * which places them right after a block.
 */
#include "foundation/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <system_error>

#include "foundation/block_digests.h"
#include "foundation/copy_compare.h"
#include "foundation/fd.h"
#include "foundation/mp4_box.h"
#include "foundation/sha256.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// A regular file every read of which fails with the system's own error: the first page of this
// process's memory is never mapped, so a read of it answers EIO ("Input/output error").
const fs::path unreadable = "/proc/self/mem";

// Takes four bytes from each generated word and cuts the last word to what is left: a count of 10
// copies 4, 4 and 2 bytes. The same count and seed give the same bytes again, and a count of 0
// gives an empty string.
std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; i += 4) {
        const uint32_t word = gen();
        std::memcpy(bytes.data() + i, &word, std::min<size_t>(4, count - i));
    }
    return bytes;
}

// Keeps the fractions an operation reports, in order. The callback holds a pointer to its
// Recorder, so the Recorder must stay where it is and outlive the call it is passed to.
struct Recorder {
    std::vector<double> fractions;
    FileOps::Progress callback() {
        return [this](double f) { fractions.push_back(f); };
    }
};

// Every test gets a new folder and a RunControl that isn't cancelled. Tests that cancel the shared
// control either do so in their last operation or go on with a RunControl of their own.
class FileOpsTest : public testing::Test {
protected:
    test::TempDir dir;
    RunControl control;
};

TEST_F(FileOpsTest, AFileOfExactBlocksReportsOncePerBlockAndNotForTheEmptyRead) {
    // Two whole blocks with nothing after them: a reader finds the end of the file only by a
    // further read that returns nothing, and that read must not show up as one more report.
    const std::string bytes = randomBytes(2 * FileOps::blockSize, 1);
    writeFile(dir / "a", bytes);
    writeFile(dir / "target", "old");

    Recorder copy, stage, hash, overwrite, equal;
    FileOps::copy(dir / "a", dir / "b", control, copy.callback());
    const auto staged = FileOps::stage(dir / "a", dir / "c", control, stage.callback());
    const auto digest = FileOps::hashFile(dir / "a", true, control, hash.callback());
    FileOps::overwriteInPlace(dir / "target", dir / "a", overwrite.callback());
    EXPECT_TRUE(FileOps::filesEqual(dir / "a", dir / "b", control, equal.callback()));

    // A fraction is the bytes done over the bytes in all: one block of two is 0.5, two of two is
    // 1.0. The comparison is the exception, as it reports once more when it reaches the end, hence
    // its second 1.0.
    const std::vector<double> twoBlocks{0.5, 1.0};
    EXPECT_EQ(copy.fractions, twoBlocks);
    EXPECT_EQ(stage.fractions, twoBlocks);
    EXPECT_EQ(hash.fractions, twoBlocks);
    EXPECT_EQ(overwrite.fractions, twoBlocks);
    EXPECT_EQ(equal.fractions, (std::vector<double>{0.5, 1.0, 1.0}));

    EXPECT_EQ(staged.bytes, bytes.size());
    EXPECT_EQ(staged.digest, sha256Hex(bytes));
    EXPECT_EQ(digest, sha256Hex(bytes));
    EXPECT_EQ(readFile(dir / "b"), bytes);
    EXPECT_EQ(readFile(dir / "c"), bytes);
    EXPECT_EQ(readFile(dir / "target"), bytes);
}

TEST_F(FileOpsTest, DigestsEqualSha256sumOverSeveralBlocksAndThroughTheCache) {
    // One whole block and a part of a second, so the digest has to carry over from block to block
    // and take in a short last one.
    const std::string bytes = randomBytes(FileOps::blockSize + 12345, 2);
    writeFile(dir / "a", bytes);
    const auto result = test::runCommand({"sha256sum", (dir / "a").string()});
    ASSERT_EQ(result.exitCode, 0);
    // sha256sum prints the 64 hex digits first and the file name after them. Its answer is the
    // reference here, so that the expected value doesn't come from the project's own hashing.
    const std::string expected = result.output.substr(0, 64);
    EXPECT_EQ(FileOps::hashFile(dir / "a", true, control), expected);
    EXPECT_EQ(FileOps::hashFile(dir / "a", false, control), expected);
    EXPECT_EQ(FileOps::stage(dir / "a", dir / "s", control).digest, expected);
}

// A file that begins with the staged bytes and goes on differently is hashed as a whole, whichever
// block its first different byte falls in, and only from the last whole block before that byte on.
TEST_F(FileOpsTest, HashingAfterTheStagedBytesGivesTheWholeFilesDigest) {
    const uint64_t block = FileOps::blockSize;
    const std::string bytes = randomBytes(2 * block + 4096, 3);
    writeFile(dir / "a", bytes);
    FileOps::BlockDigests staged;
    FileOps::stage(dir / "a", dir / "s", control, {}, {}, staged);
    // Two entries for two whole blocks; the tail of 4096 bytes gets none. Hashing can therefore
    // resume at the end of the second block at the latest.
    ASSERT_EQ(staged.starts.size(), 2u);
    // `same` is the count of leading bytes said to be equal, and the candidate is those bytes plus
    // a random tail. With block - 1 no whole block is shared, so all block + 4999 bytes are read,
    // in 2 blocks. With block + 7 hashing resumes at block and reads 7 bytes. With 2 * block and
    // no tail nothing is left to read, so nothing is reported.
    const struct {
        uint64_t same;
        size_t tailLength;
        size_t blocksRead;
    } cases[] = {
        {0, 100, 1},       {block - 1, 5000, 2},      {block + 7, 0, 1}, {2 * block, 64, 1},
        {2 * block, 0, 0}, {2 * block + 4096, 10, 1}, {5 * block, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.same);
        // The case of 5 * block claims more equal bytes than the staged file has. The candidate
        // can take no more than the file's own bytes, but hashAfter is still given the larger
        // count and has to resume from the last entry it holds.
        const uint64_t kept = std::min<uint64_t>(c.same, bytes.size());
        const std::string candidate = bytes.substr(0, kept) + randomBytes(c.tailLength, 4);
        writeFile(dir / "candidate", candidate);
        Recorder progress;
        EXPECT_EQ(FileOps::hashAfter(dir / "candidate", staged, c.same, control, progress.callback()),
                  sha256Hex(candidate));
        EXPECT_EQ(progress.fractions.size(), c.blocksRead);
        if (!progress.fractions.empty()) {
            EXPECT_DOUBLE_EQ(progress.fractions.back(), 1.0);
        }
    }
    // Bytes of the spared blocks are not read: changing them changes nothing.
    std::string changed = bytes;
    changed[10] ^= 1;
    writeFile(dir / "candidate", changed);
    // The expected digest is that of the unchanged bytes: byte 10 lies in the first block, and a
    // count of block + 1 resumes at block. The count is taken at its word, so a caller must pass
    // one it knows to be true.
    EXPECT_EQ(FileOps::hashAfter(dir / "candidate", staged, block + 1, control), sha256Hex(bytes));
}

TEST_F(FileOpsTest, EmptyFiles) {
    writeFile(dir / "empty", "");
    // The first entry sets the access time and the second the modification time. A time long past
    // can't be mistaken for the moment the copy is made, so equal times below mean that the copy
    // took over its source's.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "empty").c_str(), old, 0), 0);

    Recorder copy, stage, equal;
    FileOps::copy(dir / "empty", dir / "copy", control, copy.callback());
    EXPECT_TRUE(copy.fractions.empty());
    EXPECT_EQ(FileOps::size(dir / "copy"), 0u);
    EXPECT_EQ(FileOps::mtime(dir / "copy"), FileOps::mtime(dir / "empty"));

    const auto staged = FileOps::stage(dir / "empty", dir / "staged", control, stage.callback());
    EXPECT_TRUE(stage.fractions.empty());
    EXPECT_EQ(staged.bytes, 0u);
    // A file without bytes still gets a digest, the SHA-256 of no input, rather than an empty
    // string.
    EXPECT_EQ(staged.digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    EXPECT_TRUE(FileOps::filesEqual(dir / "empty", dir / "copy", control, equal.callback()));
    // With no blocks to compare, the report made at the end is the only one, and its fraction is
    // 0.0.
    EXPECT_EQ(equal.fractions, std::vector<double>{0.0});
}

// Both the old destination and the leftover are longer than the 9 new bytes. Writing over either
// without cutting it would leave a tail of old text behind the new.
TEST_F(FileOpsTest, CopyReplacesTheDestinationAndClearsALeftoverPartial) {
    writeFile(dir / "src", "new bytes");
    writeFile(dir / "dst", "old bytes, longer");
    writeFile(dir / "dst.partial", "left by a crash");
    FileOps::copy(dir / "src", dir / "dst", control);
    EXPECT_EQ(readFile(dir / "dst"), "new bytes");
    EXPECT_FALSE(fs::exists(dir / "dst.partial"));
}

TEST_F(FileOpsTest, CancelledCopyLeavesNoPartialAndTheDestinationAsItWas) {
    // Ten bytes more than a block make a second block, so a cancel made after the first one still
    // has work to stop.
    writeFile(dir / "src", randomBytes(FileOps::blockSize + 10, 3));
    writeFile(dir / "dst", "before");
    // Cancelled before the first block, and cancelled between blocks.
    control.cancel();
    EXPECT_THROW(FileOps::copy(dir / "src", dir / "dst", control), CancelError);
    EXPECT_FALSE(fs::exists(dir / "dst.partial"));

    // The fixture's control is cancelled already and would stop this copy before its first block.
    // With a fresh one the first progress report makes the cancel, and the copy notices it before
    // it has replaced the destination.
    RunControl later;
    EXPECT_THROW(FileOps::copy(dir / "src", dir / "dst", later, [&](double) { later.cancel(); }), CancelError);
    EXPECT_FALSE(fs::exists(dir / "dst.partial"));
    EXPECT_EQ(readFile(dir / "dst"), "before");
}

// Unlike a cancelled copy, a cancelled stage leaves its file in place for the caller to deal with.
// Progress is reported once a block is written, so a cancel in the first report leaves exactly one
// block.
TEST_F(FileOpsTest, CancelledStageKeepsItsPartialFile) {
    writeFile(dir / "src", randomBytes(FileOps::blockSize + 10, 4));
    EXPECT_THROW(FileOps::stage(dir / "src", dir / "staged", control, [&](double) { control.cancel(); }),
                 CancelError);
    EXPECT_EQ(FileOps::size(dir / "staged"), FileOps::blockSize);
}

TEST_F(FileOpsTest, FilesEqualJudgesEveryByte) {
    std::string bytes = randomBytes(100000, 5);
    writeFile(dir / "a", bytes);
    writeFile(dir / "b", bytes);
    EXPECT_TRUE(FileOps::filesEqual(dir / "a", dir / "b", control));
    // One bit of the last byte changes and the size stays the same, so the difference shows only
    // if the comparison reads to the very end.
    bytes.back() ^= 1;
    writeFile(dir / "b", bytes);
    EXPECT_FALSE(FileOps::filesEqual(dir / "a", dir / "b", control));
    // Different sizes answer without opening: opening a FIFO for reading would block.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_FALSE(FileOps::filesEqual(dir / "a", dir / "fifo", control));
}

// The order matters: the 25 old bytes first grow past a block, and then 5 bytes replace that long
// content. Without setting the length at the end, the second call would leave most of the long
// file behind "short".
TEST_F(FileOpsTest, OverwriteInPlaceGrowsAndShrinksTheTarget) {
    const std::string longer = randomBytes(FileOps::blockSize + 100, 6);
    const std::string shorter = "short";
    writeFile(dir / "long", longer);
    writeFile(dir / "short", shorter);
    writeFile(dir / "target", "medium length old content");
    FileOps::overwriteInPlace(dir / "target", dir / "long");
    EXPECT_EQ(readFile(dir / "target"), longer);
    FileOps::overwriteInPlace(dir / "target", dir / "short");
    EXPECT_EQ(readFile(dir / "target"), shorter);
}

// The guard is asked on the target's descriptor before the first byte and again before the length
// is set; refused there, the target keeps its length and what it holds past the bytes written.
TEST_F(FileOpsTest, OverwriteInPlaceAsksItsGuardBeforeTheLength) {
    writeFile(dir / "short", "short");
    writeFile(dir / "target", "medium length old content");
    std::vector<std::pair<bool, std::string>> asked;
    // The flag is false when the guard is asked before the first byte and true when it is asked
    // before the length is set. Each call records what the target holds at that moment, which
    // shows how far the overwrite has come.
    const FileOps::Guard guard = [&](int, bool written) {
        asked.emplace_back(written, readFile(dir / "target"));
        if (!written) return;
        // Plays another program that adds to the target between the last write and the setting of
        // the length. The stream is a temporary that closes at the end of this statement, so the
        // text is in the file before the guard throws.
        std::ofstream(dir / "target", std::ios::app | std::ios::binary) << "+added";
        throw MFError("refused");
    };
    // The 5 bytes of "short" replace "mediu", so the second record reads "shortm length old
    // content". The refusal comes before the length would be set to 5, which is why both the old
    // tail and "+added" survive.
    EXPECT_THROW(FileOps::overwriteInPlace(dir / "target", dir / "short", {}, guard), MFError);
    EXPECT_EQ(asked, (std::vector<std::pair<bool, std::string>>{{false, "medium length old content"},
                                                                {true, "shortm length old content"}}));
    EXPECT_EQ(readFile(dir / "target"), "shortm length old content+added");
    // Given a length, that is the length the target gets.
    FileOps::overwriteInPlace(dir / "target", dir / "short", {}, {}, 8);
    // The length given is 8 and the source has 5 bytes, so the target keeps three of its older
    // bytes, "m l", after "short".
    EXPECT_EQ(readFile(dir / "target"), "shortm l");
}

TEST_F(FileOpsTest, FailuresNameTheStepAndTheSystemsText) {
    // This file is the target of an overwrite whose source is missing and the destination of a
    // stage that must not replace a file. Its text is read again at the end to show that neither
    // touched it.
    writeFile(dir / "exists", "keep me");
    writeFile(dir / "src", "bytes");
    writeFile(dir / "f", "0123456789");
    const Bytes ab{'A', 'B'};
    struct Case {
        std::function<void()> run;
        std::string message;
    };
    // The message is the failed step, a colon and the system's reason. The cases run in order in
    // one folder, and some leave files behind that the checks after the loop read, so a new case
    // must not reuse their names. A flush failure names a patched file by its file name but a
    // folder by its full path.
    const Case cases[] = {
        {[&] { FileOps::copy(dir / "missing", dir / "x", control); }, "cannot open source: No such file or directory"},
        {[&] { FileOps::copy(dir / "src", dir / "no/dir/x", control); },
         "cannot create copy: No such file or directory"},
        {[&] { FileOps::filesEqual(dir / "missing", dir / "missing2", control); },
         "cannot open file to compare: No such file or directory"},
        {[&] { FileOps::overwriteInPlace(dir / "exists", dir / "missing"); },
         "cannot open rebuilt file: No such file or directory"},
        {[&] { FileOps::overwriteInPlace(dir / "missing", dir / "src"); },
         "cannot open video for writing: No such file or directory"},
        {[&] { FileOps::stage(dir / "missing", dir / "y", control); },
         "cannot open the video to read it: No such file or directory"},
        {[&] { FileOps::stage(dir / "src", dir / "exists", control); }, "cannot create the staged copy: File exists"},
        {[&] { FileOps::hashFile(dir / "missing", false, control); },
         "cannot open file to hash: No such file or directory"},
        {[&] { FileOps::copy(dir / "src" / "x", dir / "y", control); }, "cannot open source: Not a directory"},
        // A read that fails on the thread reading ahead fails the call on the caller's thread.
        {[&] { FileOps::hashFile(unreadable, false, control); }, "read failed: Input/output error"},
        {[&] { FileOps::copy(unreadable, dir / "from-unreadable", control); }, "read failed: Input/output error"},
        {[&] { FileOps::filesEqual(unreadable, unreadable, control); }, "read failed: Input/output error"},
        // A folder or a device is never opened as a file.
        {[&] { FileOps::hashFile(dir.path(), false, control); }, "cannot open file to hash: it isn't a regular file"},
        {[&] { FileOps::copy(dir.path(), dir / "from-folder", control); },
         "cannot open source: it isn't a regular file"},
        {[&] { FileOps::filesEqual(dir.path(), dir.path(), control); },
         "cannot open file to compare: it isn't a regular file"},
        // A failed flush is a failed write.
        {[&] {
             // The piece is written at offset 2 before the flush fails, turning "0123456789" into
             // "01AB456789". The check after the loop looks for that text.
             FileOps::patch(dir / "f", {{2, ab, "no AB"}}, "cannot open", std::nullopt, test::failingFlush());
         },
         "cannot flush f to the disk: Input/output error"},
        {[&] { FileOps::stage(dir / "src", dir / "staged", control, {}, test::failingFlush()); },
         "cannot flush the staged copy to the disk: Input/output error"},
        {[&] {
             FileOps::patch(dir / "missing", {{0, ab, "no AB"}}, "cannot open the thing");
         },
         "cannot open the thing: No such file or directory"},
        {[&] {
             // Writes to this device would fail for want of space, but the call ends before that,
             // at the open. So the message is the one for opening, not the piece's "could not
             // write AB".
             FileOps::patch("/dev/full", {{0, ab, "could not write AB"}}, "cannot open the device");
         },
         "cannot open the device: it isn't a regular file"},
        // A folder that can't be made durable is a failure like a file that can't.
        {[&] { FileOps::syncFolder(dir / "missing"); },
         "cannot flush " + (dir / "missing").string() + " to the disk: No such file or directory"},
        {[&] { FileOps::syncFolder(dir.path(), test::failingFlush()); },
         "cannot flush " + dir.path().string() + " to the disk: Input/output error"},
    };
    // Only an MFError is caught. A failure of another type would leave the loop and fail the test,
    // so the type is checked along with the text.
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const MFError& error) {
            EXPECT_EQ(error.description(), c.message);
        }
    }
    EXPECT_EQ(readFile(dir / "exists"), "keep me");
    // Overwriting and patching work on a file that is already there: neither creates the missing
    // target it was given.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "from-unreadable.partial"));
    EXPECT_FALSE(fs::exists(dir / "from-folder.partial"));
    // What was written before a failed flush stays (the caller owns recovery), and a staged copy
    // whose flush failed is whole and stays for the work folder to hold.
    EXPECT_EQ(readFile(dir / "f"), "01AB456789");
    EXPECT_EQ(readFile(dir / "staged"), "bytes");
}

TEST_F(FileOpsTest, AWriteThatFailsNamesThePieceAndTheSystemsReason) {
    test::SmallDisk disk("1m");
    if (!disk.mounted()) GTEST_SKIP() << "this system refused to mount a small tmpfs";
    // The file is made while there is still room, so that the failure below comes from the write
    // and not from making or opening the file.
    writeFile(disk / "f", "");
    disk.fill();
    // Every write to the full disk fails: the piece's own sentence and the system's reason.
    const auto write = [&] { FileOps::patch(disk / "f", {{0, Bytes{'A', 'B'}, "could not write AB"}}, "x"); };
    EXPECT_EQ(test::errorOf(write), "could not write AB: No space left on device");
}

// A copy into a new file holds every byte, and copying while hashing answers the digest too. A
// failed write (to a device that is always full), also one after blocks already copied, reads as
// std::filesystem::copy_file's own failure; a failed read as that failure for the plain copy and as
// a failed hash for the hashing one. A folder is never read as a file.
TEST_F(FileOpsTest, ACopyIntoANewFileHoldsEveryByteAndFailsAsTheLibrarysCopyDoes) {
    const std::string bytes = randomBytes(2 * FileOps::blockSize + 777, 8);
    writeFile(dir / "src", bytes);
    writeFile(dir / "empty", "");
    // Builds the what() text of a filesystem_error with two paths. That wording is left to each
    // standard library, so these expectations follow the library the tests are built with.
    const auto copyFailure = [](const std::string& reason, const fs::path& src, const fs::path& dst) {
        return "filesystem error: cannot copy file: " + reason + " [" + src.string() + "] [" + dst.string() + "]";
    };
    // Lets both functions run through the same checks. The failure texts for reading differ
    // between them and are kept here; the one for a full device is the same for both and stands in
    // the case table.
    struct Copier {
        std::string name;
        // Copies and answers the digest when the copier gives one.
        std::function<std::optional<std::string>(const fs::path&, const fs::path&, int)> copy;
        std::string unreadableFailure;
        std::string folderFailure;
        std::string missingFailure;
    };
    const Copier copiers[] = {
        {"copyInto",
         [](const fs::path& src, const fs::path& dst, int out) {
             // The bytes go to the descriptor the caller opened and still owns, while dst is the
             // path that the failure text names.
             FileOps::copyInto(src, dst, out);
             return std::optional<std::string>();
         },
         copyFailure("Input/output error", unreadable, dir / "from-unreadable"),
         copyFailure("it isn't a regular file", dir.path(), dir / "from-folder"),
         copyFailure("No such file or directory", dir / "missing", dir / "from-missing")},
        {"hashInto",
         [&](const fs::path& src, const fs::path& dst, int out) {
             return std::optional(FileOps::hashInto(src, dst, out, control));
         },
         "read failed: Input/output error", "cannot open file to hash: it isn't a regular file",
         "cannot open file to hash: No such file or directory"},
    };
    for (const auto& copier : copiers) {
        SCOPED_TRACE(copier.name);
        for (const std::string name : {"src", "empty"}) {
            // The copier's name is part of the file name, so the second copier doesn't meet the
            // first one's files, which O_EXCL would refuse to open.
            const fs::path copy = dir / (name + "." + copier.name);
            const Fd out(::open(copy.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
            ASSERT_TRUE(out.valid());
            const auto digest = copier.copy(dir / name, copy, out.get());
            EXPECT_EQ(readFile(copy), readFile(dir / name)) << name;
            // copyInto answers no digest, so there is nothing to compare for it.
            if (digest) {
                EXPECT_EQ(*digest, sha256Hex(readFile(dir / name))) << name;
            }
        }
        struct Case {
            fs::path src;
            fs::path dst;
            std::string failure;
        };
        const Case cases[] = {
            {unreadable, dir / "from-unreadable", copier.unreadableFailure},
            {dir.path(), dir / "from-folder", copier.folderFailure},
            {dir / "src", "/dev/full", copyFailure("No space left on device", dir / "src", "/dev/full")},
            {dir / "missing", dir / "from-missing", copier.missingFailure},
        };
        for (const auto& c : cases) {
            // No O_EXCL here: /dev/full exists already, and the second copier opens the same
            // "from-" names that the first one left.
            const Fd out(::open(c.dst.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            ASSERT_TRUE(out.valid()) << c.dst;
            try {
                copier.copy(c.src, c.dst, out.get());
                ADD_FAILURE() << "no error for " << c.src;
            } catch (const std::exception& error) {
                // The copiers throw different types for some of these cases, so the text is
                // compared through std::exception.
                EXPECT_EQ(std::string(error.what()), c.failure);
            }
        }
    }

    // Hashing into a copy stops at a cancel, with the blocks before it copied.
    const fs::path copy = dir / "cancelled.copy";
    const Fd out(::open(copy.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
    Recorder progress;
    // This comes last because it cancels the control that the hashInto copier above uses too. The
    // cancel is made in the first report, so one block is in the copy and the rest of the 2 *
    // blockSize + 777 bytes never arrive.
    EXPECT_THROW(FileOps::hashInto(dir / "src", copy, out.get(), control,
                                   [&](double f) {
                                       progress.fractions.push_back(f);
                                       control.cancel();
                                   }),
                 CancelError);
    EXPECT_EQ(FileOps::size(copy), FileOps::blockSize);
    EXPECT_EQ(progress.fractions.size(), 1u);
}

TEST_F(FileOpsTest, RangesCompareAcrossBlocksAndFailWithTheSystemsReason) {
    const size_t block = FileOps::blockSize;
    const std::string bytes = randomBytes(2 * block + 1000, 9);
    std::string changed = bytes;
    // The two files differ in this one byte, the sixth of the second block. Ranges that end just
    // before it or begin just after it must therefore compare equal.
    changed[block + 5] ^= 1;
    writeFile(dir / "a", bytes);
    writeFile(dir / "same", bytes);
    writeFile(dir / "changed", changed);
    writeFile(dir / "shorter", bytes.substr(0, block + 100));
    struct Case {
        std::string other;
        uint64_t from;
        uint64_t count;
        bool same;
    };
    // A range is from `from` up to, not including, from + count. For "changed", 0 and block + 5
    // end right before the changed byte. For "same", block - 10 and block + 1010 end exactly at
    // the file's end, 2 * block + 1000. A range that reaches past the end is not equal, even
    // between identical files: one byte too many gives false.
    const Case cases[] = {
        {"same", 0, bytes.size(), true},
        {"same", 0, 2 * block, true},
        {"same", 3, block, true},
        {"same", block - 10, block + 1010, true},
        {"same", 0, bytes.size() + 1, false},
        {"same", bytes.size() + 5, 10, false},
        {"changed", 0, bytes.size(), false},
        {"changed", block + 6, block, true},
        {"changed", 0, block + 5, true},
        {"shorter", 0, block + 100, true},
        {"shorter", 0, block + 101, false},
        {"shorter", 0, 2 * block, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileOps::rangesEqual(dir / "a", dir / c.other, c.from, c.count, control), c.same)
            << c.other << " " << c.from << " " << c.count;

    // Failures here are std::system_error, not MFError. A failed read gives the bare reason, while
    // a failed open puts the path in front of it.
    try {
        FileOps::rangesEqual(dir / "a", unreadable, 0, 10, control);
        ADD_FAILURE() << "no error for a file that can't be read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()), "Input/output error");
    }
    try {
        FileOps::rangesEqual(dir / "a", dir.path(), 0, 10, control);
        ADD_FAILURE() << "no error for a folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()), dir.path().string() + ": it isn't a regular file");
    }
    try {
        // The count is 0, so there is nothing to compare, yet the missing file is still a failure:
        // the files are opened whatever the count.
        FileOps::rangesEqual(dir / "a", dir / "absent", 0, 0, control);
        ADD_FAILURE() << "no error for a missing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()), (dir / "absent").string() + ": No such file or directory");
    }
    // Ten bytes fit in one block, so this shows that a cancel is noticed before the first block
    // and not just between blocks.
    RunControl cancelled;
    cancelled.cancel();
    EXPECT_THROW(FileOps::rangesEqual(dir / "a", dir / "same", 0, 10, cancelled), CancelError);
}

TEST_F(FileOpsTest, PatchWritesEachPieceSetsTheLengthAndFlushesTheFile) {
    writeFile(dir / "f", "0123456789");
    const Bytes ab{'A', 'B'};
    const Bytes z{'Z'};
    std::vector<fs::path> flushed;
    // Stands in for the flush: it finds the path behind the descriptor through /proc, notes it and
    // then really flushes. The kernel gives the path with links resolved, so it equals dir / "f"
    // as long as the temporary folder's path has no links.
    const FileOps::Flush recording = [&](int fd) {
        flushed.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)));
        return ::fsync(fd);
    };
    FileOps::patch(dir / "f", {{2, ab, "no AB"}, {9, z, "no Z"}, {12, z, "no Z"}}, "cannot open", std::nullopt,
                   recording);
    // The piece at 12 starts beyond the 10 bytes there were, so offsets 10 and 11 become zero
    // bytes and the file grows to 13. The expected string needs its length given, since it would
    // otherwise end at the first zero.
    EXPECT_EQ(readFile(dir / "f"), std::string("01AB45678Z\0\0Z", 13));
    // Three pieces, one flush: the file is flushed once for the whole patch, not once per piece.
    EXPECT_EQ(flushed, std::vector<fs::path>{dir / "f"});
    FileOps::patch(dir / "f", {{0, z, "no Z"}}, "cannot open", 4);
    // Z replaces the first byte of "01AB45678Z…", and the length of 4 then cuts the rest, down to
    // "Z1AB".
    EXPECT_EQ(readFile(dir / "f"), "Z1AB");
}

// A length that the written bytes already left is not set again, so that bytes another program adds
// once the last block is in are never cut by a length equal to the target's.
TEST_F(FileOpsTest, AnEqualLengthIsNotSetAgainAndCutsNothingAddedMeanwhile) {
    struct Case {
        std::string name;
        std::optional<uint64_t> length;
    };
    const std::vector<Case> cases = {{"no length given", std::nullopt}, {"the length the bytes leave", 10}};
    writeFile(dir / "source", "0123456789");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten bytes, as many as the source has, so the overwrite alone leaves the right length.
        // The file is written anew for each case, because the one before left "+added" in it.
        writeFile(dir / "f", "abcdefghij");
        // The source fits in one block, so progress is reported once, after the last byte is in,
        // and the text is added once. The file then has 16 bytes, and setting the length to 10
        // would cut the addition off.
        FileOps::overwriteInPlace(
            dir / "f", dir / "source",
            [&](double) { std::ofstream(dir / "f", std::ios::app | std::ios::binary) << "+added"; }, {}, c.length);
        EXPECT_EQ(readFile(dir / "f"), "0123456789+added");
    }
}

// The queries answer for a missing path instead of throwing. A size of 0 therefore doesn't tell a
// missing file from an empty one, but the absent modification time does.
TEST_F(FileOpsTest, AttributeQueriesOfMissingThings) {
    EXPECT_EQ(FileOps::size(dir / "missing"), 0u);
    EXPECT_FALSE(FileOps::mtime(dir / "missing").has_value());
    EXPECT_EQ(FileOps::freeSpace(dir / "missing/deeper", true), 0);
    EXPECT_GT(FileOps::freeSpace(dir.path(), false), 0);
}

}  // namespace
}  // namespace corvel
