/*
 * Checks that TagRestore::restore writes a copy of a rebuilt film carrying the item list of the
 * original film. Each test builds small synthetic MP4 files with film() and passes them through
 * restore. The first test then reads the output back with itemsOf, chunkOffsets and mediaOf,
 * comparing items, chunk offsets and media bytes separately. The second covers the calls that
 * return false and those that throw, and what each leaves on disk.
 */
#include <gtest/gtest.h>

#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"
#include "foundation/tag_items.h"
#include "support/mp4_builder.h"
#include "support/test_support.h"
#include "tagging/metadata_transplant.h"
#include "tagging/top_level.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using namespace test::mp4;

// The chunk counts must add up to the sample counts: 5 chunks of 10 make the 50 pictures, 2 chunks
// of 47 make the 94 sound samples. The sound track asks for co64, so 64-bit chunk offsets have to
// be moved as well.
SynthFile film(bool moovFirst, std::vector<std::string> items) {
    SynthTrack video = pictureTrack();
    video.sizes.assign(50, 200);
    video.chunkSamples.assign(5, 10);
    SynthTrack sound;
    sound.id = 2;
    sound.sizes.assign(94, 30);
    sound.chunkSamples.assign(2, 47);
    sound.co64 = true;
    SynthFile file;
    file.tracks = {video, sound};
    file.moovFirst = moovFirst;
    file.items = std::move(items);
    return file;
}

// An absent udta/meta or ilst gives an empty list, not a failure, so an untagged file can be
// compared too.
std::vector<TagItem> itemsOf(const fs::path& file) {
    Bytes moov = loadMoov(file);
    ByteView view(moov.data(), moov.size());
    auto ilst = find(view, 0, static_cast<int64_t>(moov.size()), {"udta", "meta"});
    if (!ilst) return {};
    // meta is a full box: 4 bytes of version and flags come before its children, so the search for
    // ilst starts past them.
    auto list = find(view, ilst->start + 4, ilst->end, {"ilst"});
    return list ? tagItems(view, *list) : std::vector<TagItem>{};
}

// Offsets come out track by track, 5 for the pictures and then 2 for the sound, so equal positions
// in two files mean the same chunk.
std::vector<uint64_t> chunkOffsets(const fs::path& file) {
    Bytes moov = loadMoov(file);
    std::vector<uint64_t> offsets;
    for (const auto& track : parseSummary(ByteView(moov.data(), moov.size()), file, true).tracks)
        for (const auto& chunk : track.chunks) offsets.push_back(chunk.offset);
    return offsets;
}

std::string mediaOf(const fs::path& file) {
    for (const auto& top : TagRestore::topLevel(file))
        if (top.type == "mdat") return test::readFile(file).substr(top.offset, top.size);
    return {};
}

TEST(MetadataTransplantTest, PutsTheOriginalListBackAndMovesChunkOffsets) {
    test::TempDir dir;
    RunControl control;
    // The literal is split before ART because A is a hex digit and would be read as part of the
    // escape.
    const std::vector<std::string> originalItems = {textItem("\xC2\xA9nam", "The Original And Rather Long Title"),
                                                    textItem("\xC2\xA9" "ART", "Someone")};
    for (bool moovFirst : {true, false}) {
        SCOPED_TRACE(moovFirst ? "index box first" : "index box last");
        const fs::path original = dir / "original.mp4";
        const fs::path rebuilt = dir / "rebuilt.mp4";
        const fs::path output = dir / "output.mp4";
        // Both passes use the same output path, and restore refuses a path that is already taken.
        fs::remove(output);
        write(original, film(false, originalItems));
        write(rebuilt, film(moovFirst, {textItem("\xC2\xA9nam", "Lost")}));
        double last = 0;
        ASSERT_TRUE(TagRestore::restore(original, rebuilt, output, control, [&](double f) { last = f; }));
        // Progress follows the copied blocks; an index box at the very end is written after the last.
        if (moovFirst) {
            EXPECT_DOUBLE_EQ(last, 1.0);
        }
        EXPECT_GT(last, 0.0);
        EXPECT_TRUE(compareTags(itemsOf(original), itemsOf(output)).empty());
        EXPECT_EQ(mediaOf(output), mediaOf(rebuilt));
        const int64_t growth = static_cast<int64_t>(fs::file_size(output)) - static_cast<int64_t>(fs::file_size(rebuilt));
        // The list put back is longer: its title has 34 characters against 4 for "Lost", and it
        // has a second item.
        ASSERT_GT(growth, 0);
        auto before = chunkOffsets(rebuilt);
        auto after = chunkOffsets(output);
        ASSERT_EQ(before.size(), after.size());
        // With the index first, the longer list pushes the media back, so each offset grows by
        // exactly the file's growth. With the index last, the media stays where it was and so do
        // the offsets.
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(after[i], before[i] + (moovFirst ? static_cast<uint64_t>(growth) : 0)) << i;
    }
}

TEST(MetadataTransplantTest, NothingToDoOrNoWayToDoIt) {
    test::TempDir dir;
    RunControl control;
    const auto items = std::vector<std::string>{textItem("\xC2\xA9nam", "Same")};
    write(dir / "a.mp4", film(false, items));
    write(dir / "b.mp4", film(true, items));
    write(dir / "untagged.mp4", film(true, {}));
    // Equal lists leave nothing to restore, and a rebuilt file without a list has no place for
    // one. Both return false before an output exists.
    EXPECT_FALSE(TagRestore::restore(dir / "a.mp4", dir / "b.mp4", dir / "out.mp4", control, {}));
    EXPECT_FALSE(TagRestore::restore(dir / "a.mp4", dir / "untagged.mp4", dir / "out.mp4", control, {}));
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));

    write(dir / "c.mp4", film(true, {textItem("\xC2\xA9nam", "Different")}));
    test::writeFile(dir / "taken.mp4", "mine");
    try {
        TagRestore::restore(dir / "a.mp4", dir / "c.mp4", dir / "taken.mp4", control, {});
        FAIL() << "replaced an existing file";
    } catch (const MFError& e) {
        EXPECT_EQ(e.description(), "cannot create taken.mp4");
    }
    EXPECT_EQ(test::readFile(dir / "taken.mp4"), "mine");

    try {
        TagRestore::restore(dir / "a.mp4", dir / "c.mp4", dir / "unflushed.mp4", control, {}, test::failingFlush());
        FAIL() << "a failed flush passed";
    } catch (const MFError& e) {
        EXPECT_EQ(e.description(), "cannot flush unflushed.mp4 to the disk: Input/output error");
    }

    // The cancel comes last because the same control serves the calls above. The unfinished output
    // stays on disk, so removing it falls to the caller.
    control.cancel();
    EXPECT_THROW(TagRestore::restore(dir / "a.mp4", dir / "c.mp4", dir / "partial.mp4", control, {}), CancelError);
    EXPECT_TRUE(fs::exists(dir / "partial.mp4"));
}

}  // namespace
}  // namespace corvel
