#include "foundation/metadata_list.h"

#include <gtest/gtest.h>

#include "foundation/file_tags.h"
#include "foundation/mp4_summary.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace mp4 = test::mp4;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

const std::string hdlr = mp4::fullBox("hdlr", 0, 0, mp4::be32(0) + "mdirappl" + std::string(9, '\0'));
std::string ilst(const std::string& title) { return mp4::box("ilst", mp4::textItem("\xC2\xA9nam", title)); }
// "meta" as MP4 files write it (version and flags first) and as QuickTime writes it (plain).
std::string fullMeta(const std::string& inside) { return mp4::fullBox("meta", 0, 0, hdlr + inside); }
std::string plainMeta(const std::string& inside) { return mp4::box("meta", hdlr + inside); }

// Every reader of the items sees the lists the finder names, in its order, so a title written in a
// place the finder doesn't report would be invisible and one it reports is never missed.
TEST(MetadataList, FindsBothPlacesInReadingOrder) {
    const std::string mvhd = mp4::box("mvhd", std::string(100, '\0'));
    struct Case {
        const char* what;
        std::string payload;  // of the index box
        std::vector<std::string> places;
        std::vector<bool> hasList;
        size_t outside;     // items directly in the index box
        std::string title;  // as the file tags read it
    };
    const Case cases[] = {
        {"none", mvhd, {}, {}, 0, ""},
        {"user data", mvhd + mp4::box("udta", fullMeta(ilst("A"))), {"udta/meta"}, {true}, 0, "A"},
        {"index box", mvhd + fullMeta(ilst("B")), {"meta"}, {true}, 1, "B"},
        {"both, the index box's read last",
         mvhd + fullMeta(ilst("B")) + mp4::box("udta", fullMeta(ilst("A"))),
         {"udta/meta", "meta"},
         {true, true},
         1,
         "B"},
        {"QuickTime's plain meta", mvhd + mp4::box("udta", plainMeta(ilst("Q"))), {"udta/meta"}, {true}, 0, "Q"},
        {"an empty list in the index box", mvhd + fullMeta(mp4::box("ilst", "")), {"meta"}, {true}, 0, ""},
        {"meta without a list", mvhd + mp4::box("udta", fullMeta("")), {"udta/meta"}, {false}, 0, ""},
    };
    test::TempDir dir;
    const auto somewhere = dir / "f.mp4";  // the summary measures a file; any will do
    test::writeFile(somewhere, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int64_t header : {0, 8}) {
            // The same finder serves a loaded payload and a whole box with its header.
            const Bytes moov = bytesOf(header ? mp4::box("moov", c.payload) : c.payload);
            const auto end = static_cast<int64_t>(moov.size());
            const auto lists = metadataLists(moov, header, end);
            std::vector<std::string> places;
            std::vector<bool> hasList;
            for (const auto& list : lists) {
                places.emplace_back(list.place);
                hasList.push_back(list.ilst.has_value());
            }
            EXPECT_EQ(places, c.places);
            EXPECT_EQ(hasList, c.hasList);
            EXPECT_EQ(itemsOutsideUserData(moov, header, end), c.outside);
            EXPECT_EQ(userDataList(moov, header, end).has_value(), !c.places.empty() && c.places[0] == "udta/meta");
        }
        const Bytes payload = bytesOf(c.payload);
        EXPECT_EQ(parseTags(payload).title, c.title);
        size_t items = 0;
        for (const auto& list : metadataLists(payload, 0, static_cast<int64_t>(payload.size())))
            if (list.ilst) items += children(payload, list.ilst->start, list.ilst->end).size();
        EXPECT_EQ(parseSummary(payload, somewhere, true).tags.size(), items);
    }
}

}  // namespace
}  // namespace corvel
