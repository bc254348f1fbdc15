/*
 * Checks the hash and the negative ids made from it, and the rules that turn a picture path into
 * an address. The expected hashes are written out as numbers, so a change in the algorithm shows
 * at once. The picture test overrides the base address in the shared settings and removes it at
 * both ends.
 */
#include "sources/stable_hash.h"

#include <gtest/gtest.h>

#include "foundation/settings.h"
#include "sources/catalogue_support.h"
#include "sources/image_ref.h"
#include "sources/service_address.h"

namespace corvel {
namespace {

TEST(StableHash, Djb2OverUtf8Bytes) {
    EXPECT_EQ(StableHash::djb2(""), 5381u);
    // Starts at 5381 and takes hash * 33 + byte: 177670 after "a", 5863208 after "b", 193485963
    // after "c".
    EXPECT_EQ(StableHash::djb2("abc"), 193485963u);
    // "é" is two bytes, each hashed on its own.
    EXPECT_EQ(StableHash::djb2("\xC3\xA9"), (5381ull * 33 + 0xC3) * 33 + 0xA9);
}

TEST(StableHash, PseudoIDsAreNegativeAndDifferPerCatalogue) {
    EXPECT_EQ(StableHash::showPseudoID(SourceID::itunes, "123"), -668839566);
    EXPECT_EQ(StableHash::pseudoID("itunes:123"), -668839566);
    EXPECT_NE(StableHash::showPseudoID(SourceID::appleTV, "123"), StableHash::showPseudoID(SourceID::itunes, "123"));
    // A film key has "movie:" between catalogue and id, which keeps film 9 apart from show 9.
    EXPECT_EQ(StableHash::moviePseudoID(SourceID::itunes, "9"), StableHash::pseudoID("itunes:movie:9"));
    for (const char* key : {"", "a", "appleTV:umc.cmc.1", "itunes:99999999"}) {
        const int64_t id = StableHash::pseudoID(key);
        EXPECT_LT(id, 0) << key;
        // The bound is -2^30, so an id also fits a signed 32-bit integer.
        EXPECT_GE(id, -1073741824) << key;
    }
}

TEST(ImageRef, JoinsTMDBPathsAndPassesAddressesThrough) {
    Settings::remove(ServiceAddress::tmdbImagesKey);
    EXPECT_EQ(ImageRef::url("/abc.jpg", "original"), "https://image.tmdb.org/t/p/original/abc.jpg");
    EXPECT_EQ(ImageRef::url("https://is1.example.com/a/100x100bb.jpg", "w342"),
              "https://is1.example.com/a/100x100bb.jpg");
    // A blank is refused, not percent-encoded.
    EXPECT_EQ(ImageRef::url("/a b.jpg", "w342"), std::nullopt);
    // No control, no character beyond ASCII, and no more than an address may hold.
    for (const std::string path :
         {"/a\x1B.jpg", "/a\t.jpg", "/a\n.jpg", "/_example\u202E-film.jpg", "/caf\xC3\xA9.jpg"})
        EXPECT_EQ(ImageRef::url(path, "w342"), std::nullopt) << path;
    EXPECT_EQ(ImageRef::url("https://is1.example.com/a\x7F.jpg", "w342"), std::nullopt);
    const std::string longest = "https://is1.example.com/";
    // Pads the address to exactly longestUrl bytes, which still passes; one more byte is refused.
    EXPECT_TRUE(ImageRef::url(longest + std::string(Catalogue::longestUrl - longest.size(), 'a'), "w342"));
    EXPECT_EQ(ImageRef::url(longest + std::string(Catalogue::longestUrl - longest.size() + 1, 'a'), "w342"),
              std::nullopt);
    Settings::set(ServiceAddress::tmdbImagesKey, "http://127.0.0.1:9/t/p");
    EXPECT_EQ(ImageRef::url("/abc.jpg", "w342"), "http://127.0.0.1:9/t/p/w342/abc.jpg");
    Settings::remove(ServiceAddress::tmdbImagesKey);
}

}  // namespace
}  // namespace corvel
