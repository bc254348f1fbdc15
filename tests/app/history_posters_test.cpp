// Poster files of History rows: their names, saving, and pruning by age.
#include "app/history_posters.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "foundation/paths.h"
#include "support/picture_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Follows a poster from its path to its removal: the path becomes a file name, save writes the
// bytes under that name only if they decode as a picture, and prune deletes by modification time.
// HistoryPosters finds its folder through Paths, so the folder tests work in the real documents
// folder of the test run and remove it before and after. Tests that use it must therefore not run
// at the same time on one folder.
TEST(HistoryPostersTest, FileNamesFollowTheRule) {
    struct Case {
        std::string posterPath;
        std::string name;
    };
    // Every "/" becomes "_", each ".jpg" found is taken out, and one ".jpg" is put at the end. So
    // "/a.jpg/b.jpg" becomes "_a_b" and then "_a_b.jpg". In "..jpgjpg" the removal leaves a new
    // ".jpg" that is not looked at again, hence ".jpg.jpg". The search minds case, so ".JPG"
    // stays. With the ending added, even ".." cannot name the parent folder.
    const Case cases[] = {
        {"/abc.jpg", "_abc.jpg"},
        {"_abc.jpg", "_abc.jpg"},  // the same file as the slash form
        {"/a.jpg/b.jpg", "_a_b.jpg"},
        {"/a/b.jpg", "_a_b.jpg"},  // the same file as an inner ".jpg"
        {"/poster.png", "_poster.png.jpg"},
        {"", ".jpg"},
        {"..", "...jpg"},
        {"..jpgjpg", ".jpg.jpg"},  // one pass from the left
        {"/x.JPG", "_x.JPG.jpg"},
        // A name holds only safe characters; any other byte is written "%XX", "%" itself too.
        {"/example\u202E-film-poster.jpg", "_example%E2%80%AE-film-poster.jpg"},
        {std::string("/a\x1B[31m\tb\n\0c.jpg", 16), "_a%1B%5B31m%09b%0A%00c.jpg"},
        {"/100% 'x'.jpg", "_100%25%20%27x%27.jpg"},
        {"https://is1.example.com/a/100x100bb.jpg", "https:__is1.example.com_a_100x100bb.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(HistoryPosters::fileName(c.posterPath), c.name) << c.posterPath;
    EXPECT_EQ(HistoryPosters::dir(), Paths::documentsDir() / "history-posters");
    EXPECT_EQ(HistoryPosters::file("/abc.jpg"), HistoryPosters::dir() / "_abc.jpg");
}

class HistoryPostersFolderTest : public testing::Test {
protected:
    void SetUp() override { fs::remove_all(Paths::documentsDir()); }
    void TearDown() override { fs::remove_all(Paths::documentsDir()); }

    // Sets the entry's own modification time (a link's, not its target's).
    static void setModified(const fs::path& path, Clock::TimePoint time) {
        // A timespec takes seconds and nanoseconds apart: 1 ns before a whole second becomes the
        // second before it and 999,999,999 ns.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
        const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
        // Without the no-follow flag the time of a link would be set on its target. A failed
        // assertion here ends only this helper, not the test that called it.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
};

TEST_F(HistoryPostersFolderTest, SaveCreatesTheFolderAndReplacesAnEarlierPoster) {
    ASSERT_FALSE(fs::exists(HistoryPosters::dir()));
    // Two different formats, so the bytes in the file tell which save wrote them; the PNG keeps
    // its bytes under the ".jpg" name.
    const std::string first = test::madePicture("jpg", 46, 69);
    const std::string second = test::madePicture("png", 46, 69);
    HistoryPosters::save(first, "/abc.jpg");
    EXPECT_EQ(test::readFile(HistoryPosters::dir() / "_abc.jpg"), first);
    HistoryPosters::save(second, "_abc.jpg");
    EXPECT_EQ(test::readFile(HistoryPosters::dir() / "_abc.jpg"), second);
    // One file: both paths lead to the same name, and saving leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(HistoryPosters::dir()), fs::directory_iterator()), 1);
}

TEST_F(HistoryPostersFolderTest, OnlyAPictureThatDecodesIsKept) {
    const std::string poster = test::madePicture("jpg", 46, 69);
    HistoryPosters::save(poster, "/kept.jpg");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"a jpeg cut short", test::cutJPEG()},
        {"a png claiming 20000 x 20000", test::pngClaiming(20000, 20000)},
        {"a jpeg claiming 20000 x 20000", test::jpegClaiming(20000, 20000)},
        {"a page", "<html><body>Not found</body></html>"},
    };
    for (const Case& c : cases) {
        HistoryPosters::save(c.bytes, "/refused.jpg");
        EXPECT_FALSE(fs::exists(HistoryPosters::file("/refused.jpg"))) << c.name;
        // Nor does it replace a poster kept before.
        HistoryPosters::save(c.bytes, "/kept.jpg");
        EXPECT_EQ(test::readFile(HistoryPosters::file("/kept.jpg")), poster) << c.name;
    }
}

TEST_F(HistoryPostersFolderTest, PruneDeletesWhatIsOlderThanTheCutoffOfAnyKind) {
    ManualClock clock;
    // 15,552,000 seconds are 180 days of 86,400 seconds.
    const Clock::TimePoint cutoff = clock.now() - 15'552'000s;
    const fs::path folder = HistoryPosters::dir();
    const std::string poster = test::madePicture("jpg", 46, 69);
    for (const char* path : {"/at-cutoff.jpg", "/just-before.jpg", "/new.jpg"}) HistoryPosters::save(poster, path);
    test::writeFile(folder / ".hidden", "h");
    fs::create_directories(folder / "old-folder" / "inner");
    test::writeFile(folder / "old-folder" / "inner" / "x", "x");
    test::TempDir elsewhere;
    const fs::path target = elsewhere / "target.jpg";
    test::writeFile(target, "t");
    fs::create_symlink(target, folder / "old-link.jpg");
    // The target is old as well, so its survival shows that prune did not reach through the link.
    setModified(target, cutoff - 1000s);

    // Times are set after everything has been made, since adding an entry to a folder renews the
    // folder's own time. A file exactly at the cutoff stays; one a single nanosecond older goes.
    setModified(folder / "_at-cutoff.jpg", cutoff);
    setModified(folder / "_just-before.jpg", cutoff - 1s);
    setModified(folder / ".hidden", cutoff - 1ns);
    setModified(folder / "old-folder" / "inner", clock.now());  // a new entry inside goes with its folder
    setModified(folder / "old-folder", cutoff - 1s);
    setModified(folder / "old-link.jpg", cutoff - 1s);

    HistoryPosters::prune(clock);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"_at-cutoff.jpg", "_new.jpg"}));
    EXPECT_EQ(test::readFile(target), "t");  // a link goes as a link
}

TEST_F(HistoryPostersFolderTest, PruneWithoutAFolderDoesNothing) {
    ManualClock clock;
    HistoryPosters::prune(clock);
    // Pruning must not create the folder either.
    EXPECT_FALSE(fs::exists(HistoryPosters::dir()));
}

}  // namespace
}  // namespace corvel
