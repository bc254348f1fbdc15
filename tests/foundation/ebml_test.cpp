/*
 * Checks the reading of EBML sizes and element IDs, whose first byte tells by its highest set bit
 * how many bytes they take. A size drops that marker bit from its value, while an ID keeps it.
 * Both readers answer with nothing, and read no further, when the position is outside the bytes or
 * the bytes end too early.
 */
#include "foundation/ebml.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/bytes.h"

namespace corvel {
namespace {

TEST(EbmlReadSize, DecodesLengthsValuesAndTheUnknownMarker) {
    struct Case {
        Bytes bytes;
        int64_t at;
        std::optional<EBML::ElementSize> expected;
    };
    // Expected values are the size, its length in bytes and whether it means unknown. 0x40 0x02
    // has its marker in the second bit, so it takes two bytes and leaves 2. A size whose value
    // bits are all ones is the unknown one: 0xFF gives 127 and true, 0xFE gives 126 and false.
    const Case cases[] = {
        {{0x81}, 0, EBML::ElementSize{1, 1, false}},
        {{0x80}, 0, EBML::ElementSize{0, 1, false}},
        {{0xFF}, 0, EBML::ElementSize{127, 1, true}},
        {{0xFE}, 0, EBML::ElementSize{126, 1, false}},
        {{0x40, 0x02}, 0, EBML::ElementSize{2, 2, false}},
        {{0x7F, 0xFF}, 0, EBML::ElementSize{0x3FFF, 2, true}},
        {{0x7F, 0xFE}, 0, EBML::ElementSize{0x3FFE, 2, false}},
        {{0x10, 0x00, 0x01, 0x00}, 0, EBML::ElementSize{0x100, 4, false}},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, EBML::ElementSize{(1ULL << 56) - 1, 8, true}},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 0, EBML::ElementSize{(1ULL << 56) - 2, 8, false}},
        {{0x01, 0, 0, 0, 0, 0, 0, 0x05}, 0, EBML::ElementSize{5, 8, false}},
        {{0x99, 0x84}, 1, EBML::ElementSize{4, 1, false}},
        {{0x00}, 0, std::nullopt},                    // longer than eight bytes
        {{0x00, 0xFF}, 0, std::nullopt},
        {{0x40}, 0, std::nullopt},                    // ends before the size does
        {{0x01, 0xFF, 0xFF}, 0, std::nullopt},
        {{0x81}, 1, std::nullopt},                    // at the end
        {{0x81}, 5, std::nullopt},
        {{0x81}, -1, std::nullopt},
        {{}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + " at " + std::to_string(c.at));
        EXPECT_EQ(EBML::readSize(c.bytes, c.at), c.expected);
    }
}

TEST(EbmlReadID, KeepsTheMarkerBitsAndRefusesLongIDs) {
    struct Case {
        Bytes bytes;
        int64_t at;
        std::optional<EBML::ElementID> expected;
    };
    // 0x44 0x89 stays 0x4489, marker included. 0x0F has its highest set bit in the fifth place,
    // which would mean five bytes; IDs stop at four, so it is refused although all five bytes are
    // there.
    const Case cases[] = {
        {{0xAE}, 0, EBML::ElementID{0xAE, 1}},
        {{0x80}, 0, EBML::ElementID{0x80, 1}},
        {{0x44, 0x89}, 0, EBML::ElementID{0x4489, 2}},
        {{0x2A, 0xD7, 0xB1}, 0, EBML::ElementID{0x2AD7B1, 3}},
        {{0x18, 0x53, 0x80, 0x67}, 0, EBML::ElementID{0x18538067, 4}},
        {{0x00, 0x1A, 0x45, 0xDF, 0xA3, 0x00}, 1, EBML::ElementID{0x1A45DFA3, 4}},
        {{0x10, 0, 0, 0}, 0, EBML::ElementID{0x10000000, 4}},
        {{0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, 0, std::nullopt},  // a five-byte ID
        {{0x00}, 0, std::nullopt},
        {{0x18, 0x53, 0x80}, 0, std::nullopt},  // ends before the ID does
        {{0x44}, 0, std::nullopt},
        {{0xAE}, 1, std::nullopt},
        {{0xAE}, -3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + " at " + std::to_string(c.at));
        EXPECT_EQ(EBML::readID(c.bytes, c.at), c.expected);
    }
}

}  // namespace
}  // namespace corvel
