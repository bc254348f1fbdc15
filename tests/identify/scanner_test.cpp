#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "identify/scanner.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Paths = std::vector<fs::path>;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    test::writeFile(path, "x");
}

TEST(ScannerTest, WalksFoldersSortsAndFilters) {
    TempDir dir;
    const fs::path root = dir / "drop";
    for (const char* name : {"Show10.mkv", "Show2.mkv", "Clip.MP4", "Clip.Mkv", "Clip.avi", "Clip.mp4.part", "Clip",
                             "Clip_original.mp4", "Clip_Original.mp4", ".Clip.mp4", ".hidden/In.mp4",
                             "a/b/c/Deep.m4v", "a/Film.mov"})
        touch(root / name);
    fs::create_directories(root / "Folder.mkv");

    // Collation puts "_" before ".", as the file manager does.
    const Paths expected{root / "a/b/c/Deep.m4v", root / "a/Film.mov", root / "Clip_Original.mp4",
                         root / "Clip.Mkv",       root / "Clip.MP4",   root / "Show2.mkv",
                         root / "Show10.mkv"};
    EXPECT_EQ(Scanner::videoFiles({root}), expected);
}

TEST(ScannerTest, FilesGivenDirectlyAndRepeats) {
    TempDir dir;
    const fs::path root = dir / "drop";
    touch(root / "B.mkv");
    touch(root / "A_original.mp4");
    touch(root / ".Hidden.mp4");
    touch(root / "Notes.txt");

    // A hidden or "_original" file dropped by itself counts; the folder walk leaves them out.
    const Paths direct = Scanner::videoFiles({root / "A_original.mp4", root / ".Hidden.mp4", root / "Notes.txt"});
    EXPECT_EQ(direct, (Paths{root / ".Hidden.mp4", root / "A_original.mp4"}));

    // A folder dropped with a file inside it, and twice, lists each file once at its sorted place.
    const Paths mixed = Scanner::videoFiles({root / "B.mkv", root, root / "." / "B.mkv", root, dir / "gone.mkv"});
    EXPECT_EQ(mixed, (Paths{root / "B.mkv"}));

    EXPECT_TRUE(Scanner::videoFiles({}).empty());
    EXPECT_TRUE(Scanner::videoFiles({dir / "missing"}).empty());
}

TEST(ScannerTest, LinksAndUnreadableFolders) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    touch(outside / "Elsewhere.mkv");
    touch(outside / "Target.mp4");
    const fs::path root = dir / "drop";
    touch(root / "Own.mkv");
    fs::create_directory_symlink(outside, root / "linked");     // never entered
    fs::create_directory_symlink(root, root / "loop");          // a cycle must not trap the walk
    fs::create_symlink(outside / "Target.mp4", root / "Link.mp4");  // listed under its own path
    fs::create_directory_symlink(outside, root / "LinkedDir.mkv");

    EXPECT_EQ(Scanner::videoFiles({root}), (Paths{root / "Link.mp4", root / "Own.mkv"}));

    // A dropped location that is itself a link is followed.
    fs::create_directory_symlink(outside, dir / "dropped-link");
    EXPECT_EQ(Scanner::videoFiles({dir / "dropped-link"}),
              (Paths{dir / "dropped-link" / "Elsewhere.mkv", dir / "dropped-link" / "Target.mp4"}));

    if (geteuid() != 0) {
        touch(root / "locked/Secret.mkv");
        fs::permissions(root / "locked", fs::perms::none);
        EXPECT_EQ(Scanner::videoFiles({root}), (Paths{root / "Link.mp4", root / "Own.mkv"}));
        fs::permissions(root / "locked", fs::perms::owner_all);
    }
}

TEST(ScannerTest, NamesOfFilmsThatLeadToNoRegularFileAreSetApart) {
    TempDir dir;
    const fs::path root = dir / "lib";
    touch(root / "Ronin (1998).mkv");
    ASSERT_EQ(::mkfifo((root / "Heat (1995).m4v").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / "notes.txt").c_str(), 0600), 0);  // no film's name: not looked at
    fs::create_symlink(root / "Heat (1995).m4v", root / "Link to Heat.mp4");
    fs::create_symlink("/dev/null", root / "Device.mkv");

    const Scanner::Found found = Scanner::find({root, root / "Heat (1995).m4v"});
    EXPECT_EQ(found.files, (Paths{root / "Ronin (1998).mkv"}));
    EXPECT_EQ(found.notRegular, (Paths{root / "Device.mkv", root / "Heat (1995).m4v", root / "Link to Heat.mp4"}));
    EXPECT_EQ(Scanner::videoFiles({root}), found.files);
}

}  // namespace
}  // namespace corvel
