/*
 * Pins the identity of a catalogue show: its pseudo id is a fixed negative number that changes
 * with the source, while equality, and so a hash set, also tells apart shows differing only in
 * their poster.
 */
#include "sources/external_source.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace corvel {
namespace {

TEST(ExternalSourceTest, ShowIdentityAndPseudoIds) {
    const ExtShow show{SourceID::itunes, "123", "Night Harbour", 1989, "", "https://x/a.jpg"};
    EXPECT_EQ(show.pseudoID(), -668'839'566);
    ExtShow sameIdElsewhere = show;
    sameIdElsewhere.source = SourceID::appleTV;
    EXPECT_NE(sameIdElsewhere.pseudoID(), show.pseudoID());
    EXPECT_LT(sameIdElsewhere.pseudoID(), 0);

    ExtShow otherPoster = show;
    otherPoster.poster = "https://x/b.jpg";
    EXPECT_NE(otherPoster, show);
    std::unordered_set<ExtShow> set{show, otherPoster, show};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace corvel
