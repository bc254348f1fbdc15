/*
 * Checks that media kinds and sources are matched letter for letter, both by the plain lookups and
 * through JSON, which writes and reads the same raw text.
 */
#include "foundation/media_kind.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

TEST(MediaKindTest, OnlyExactRawValuesMakeACase) {
    EXPECT_EQ(mediaKindFromRaw("movie"), MediaKind::movie);
    EXPECT_EQ(mediaKindFromRaw("tv"), MediaKind::tv);
    for (const char* text : {"TV", "Movie", "episode", ""}) EXPECT_FALSE(mediaKindFromRaw(text)) << text;
    EXPECT_EQ(sourceIDFromRaw("itunes"), SourceID::itunes);
    for (const char* text : {"iTunes", "TMDB", "apple tv", ""}) EXPECT_FALSE(sourceIDFromRaw(text)) << text;
    // Array equality goes position by position, so reordering the cases fails here just as
    // dropping one does.
    EXPECT_EQ(SourceIDs::allCases, (std::array{SourceID::appleTV, SourceID::tmdb, SourceID::itunes}));
    EXPECT_EQ(label(SourceID::appleTV), "Apple TV");
    EXPECT_EQ(label(SourceID::tmdb), "TMDB");
    EXPECT_EQ(label(SourceID::itunes), "iTunes Store");
}

TEST(MediaKindTest, JsonUsesTheRawValue) {
    nlohmann::json json = {{"kind", MediaKind::tv}, {"source", SourceID::appleTV}};
    EXPECT_EQ(json.dump(), R"({"kind":"tv","source":"appleTV"})");
    EXPECT_EQ(json["kind"].get<MediaKind>(), MediaKind::tv);
    EXPECT_EQ(json["source"].get<SourceID>(), SourceID::appleTV);
    // The lookups answer unknown text with an empty result, while JSON throws, for text in the
    // wrong case as for a value that is no string.
    EXPECT_THROW(nlohmann::json("TV").get<MediaKind>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(1).get<SourceID>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace corvel
