/*
 * Checks how a file is told from another that later took its path: by an identity made of the
 * device and inode numbers stat reports. It also checks which file system types count as keeping
 * inode numbers.
 */
#include "foundation/file_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentityTest, TellsAFileFromOneThatTookItsPlace) {
    test::TempDir dir;
    const fs::path file = dir / "film.mp4";
    EXPECT_FALSE(FileIdentity::of(file));
    test::writeFile(file, "first");
    auto identity = FileIdentity::of(file);
    ASSERT_TRUE(identity);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(*identity, (FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}));

    struct Case {
        std::string what;
        std::function<void()> change;
        bool another;
    };
    // The cases run in this order on one file and one identity, so what a case changes stays for
    // those after it. The device number raised in the second case is still off in the third, where
    // the answer turns on the inode. A path with nothing at it holds no other file, hence false
    // for the last.
    const std::vector<Case> cases = {
        {"written into", [&] { test::writeFile(file, "first, longer now"); }, false},
        {"the same file seen under another device number", [&] { identity->device += 1; }, false},
        {"replaced by a rename",
         [&] {
             // The new file is written while the old one still exists, so the two can't share an
             // inode number.
             test::writeFile(dir / "new.part", "second");
             fs::rename(dir / "new.part", file);
         },
         true},
        {"gone", [&] { fs::remove(file); }, false},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(FileIdentity::isAnotherFile(*identity, file), c.another) << c.what;
    }
}

TEST(FileIdentityTest, FileSystemsThatNumberInodesPerMountGiveNone) {
    struct Case {
        int64_t type;
        bool keeps;
    };
    const std::vector<Case> cases = {
        {0xEF53, true},        // ext4
        {0x9123683E, true},    // btrfs
        {0x6969, true},        // NFS
        {0x01021994, true},    // tmpfs
        {0x4d44, false},       // FAT
        {0x2011BAB0, false},   // exFAT
        {0x65735546, false},   // FUSE
    };
    for (const auto& c : cases) EXPECT_EQ(FileIdentity::keepsInodeNumbers(c.type), c.keeps) << std::hex << c.type;
}

}  // namespace
}  // namespace corvel
