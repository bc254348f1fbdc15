/*
 * Checks the on-disk cache of catalogue answers: the file name made from a key, the six-hour
 * lifetime, the cut-off set by a refresh, and silence when the folder cannot be made. Age is
 * judged by the file's modification time, so tests write an entry, move its stamp with
 * setModified() and read it back with a chosen now. The cut-off is static state, so TearDown lifts
 * it again for the tests that follow.
 */
#include "sources/source_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "catalogue_test_support.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;

class SourceCacheTest : public test::CatalogueTest {
protected:
    void TearDown() override {
        SourceCache::setNotBefore(SourceCache::TimePoint::min());
        CatalogueTest::TearDown();
    }
    static void setModified(const std::string& key, SourceCache::TimePoint when) {
        const auto since = when.time_since_epoch();
        // Splits the time into whole seconds and leftover nanoseconds. For times after 1970 the
        // leftover lies between 0 and 999,999,999, as utimensat requires.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec stamp{static_cast<time_t>(seconds.count()),
                             static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
        const timespec times[2] = {stamp, stamp};
        ASSERT_EQ(::utimensat(AT_FDCWD, (SourceCache::dir() / SourceCache::fileName(key)).c_str(), times, 0), 0);
    }
};

TEST_F(SourceCacheTest, FileNamedByTheStableHash) {
    // The name is the hash in upper-case hex: "abc" hashes to 193485963, which is B885C8B, and the
    // empty key to 5381, which is 1505.
    EXPECT_EQ(SourceCache::fileName("abc"), "B885C8B.json");
    EXPECT_EQ(SourceCache::fileName(""), "1505.json");
    EXPECT_EQ(SourceCache::dir(), dir / "cache" / "Corvel" / "sources");
    SourceCache::write(R"({"a":1})", "abc");
    EXPECT_EQ(test::readFile(dir / "cache" / "Corvel" / "sources" / "B885C8B.json"), R"({"a":1})");
}

TEST_F(SourceCacheTest, FreshForSixHours) {
    const auto now = std::chrono::system_clock::now();
    SourceCache::write("{}", "k");
    struct Case {
        std::chrono::seconds age;
        bool fresh;
    };
    // Six hours are 21,600 seconds, and that age itself is still fresh. An age of -3,600 puts the
    // stamp an hour ahead of now, which counts as fresh too.
    const Case cases[] = {{0s, true}, {21'600s, true}, {21'601s, false}, {-3'600s, true}};
    for (const auto& c : cases) {
        setModified("k", now - c.age);
        EXPECT_EQ(SourceCache::read("k", now).has_value(), c.fresh) << c.age.count();
    }
    EXPECT_FALSE(SourceCache::read("never saved", now));
}

TEST_F(SourceCacheTest, RefreshMakesEarlierAnswersStale) {
    SourceCache::write("{\"old\":true}", "k");
    // Sixty seconds is well inside six hours, so only the cut-off can make this entry stale.
    setModified("k", std::chrono::system_clock::now() - 60s);
    SourceCache::setNotBefore(std::chrono::system_clock::now());
    EXPECT_FALSE(SourceCache::read("k", std::chrono::system_clock::now()));
    // Saved again right after the refresh: fresh, however coarse the file system's clock.
    SourceCache::write("{\"new\":true}", "k");
    EXPECT_EQ(SourceCache::read("k", std::chrono::system_clock::now()), "{\"new\":true}");
}

TEST_F(SourceCacheTest, UnwritableFolderFailsSilently) {
    // A plain file takes the place of the cache folder, so no directory can be made below it.
    test::writeFile(dir / "cache", "not a folder");
    SourceCache::write("{}", "k");
    EXPECT_FALSE(SourceCache::read("k", std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace corvel
