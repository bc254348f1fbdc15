#include "foundation/matroska_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/fd.h"
#include "support/ebml_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace ebml = test::ebml;
namespace id = test::ebml::id;
using ebml::cat;
using ebml::el;
using ebml::uintEl;

// Milliseconds as ticks; a picture track 1 of 40 ms frames, a sound track 2 of 1,024-sample frames at
// 48 kHz, a subtitle track 3, and a sound track 4 whose frames' length the file doesn't give, as
// ffmpeg writes sound.
Bytes infoAndTracks(std::optional<double> durationMs) {
    const Bytes info = el(id::info, cat({uintEl(id::timestampScale, 1'000'000),
                                         durationMs ? el(id::duration, ebml::f64(*durationMs)) : Bytes{}}));
    const Bytes tracks =
        el(id::tracks, cat({ebml::trackEntry(1, 1, "V_MPEG4/ISO/AVC", uintEl(id::defaultDuration, 40'000'000)),
                            ebml::trackEntry(2, 2, "A_AAC", uintEl(id::defaultDuration, 21'333'333)),
                            ebml::trackEntry(3, 17, "S_TEXT/UTF8"), ebml::trackEntry(4, 2, "A_FLAC")}));
    return cat({info, tracks});
}

const Bytes frame{0x00, 0x01};

Bytes picture(int16_t at) { return ebml::simpleBlock(1, at, {frame}); }

// A subtitle line from `at` that lasts `ms`.
Bytes line(int16_t at, uint64_t ms) { return ebml::blockGroup(3, at, {frame}, ms, ebml::DurationPlace::after); }

// Frames of sound track 4 at these times in one cluster.
Bytes unsized(std::initializer_list<int16_t> times) {
    Bytes blocks;
    for (const int16_t at : times) blocks = cat({blocks, ebml::simpleBlock(4, at, {frame})});
    return blocks;
}

TEST(MatroskaLayout, TheFilmLastsAsLongAsItsPictureAndSound) {
    // What mkvmerge writes of a line shown until 1,193 hours: the Duration counts it.
    constexpr double longLine = 4'294'967'000.0;
    struct Case {
        std::string label;
        Bytes file;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"a line running on long past the last picture",
         ebml::file(cat(
             {infoAndTracks(longLine), ebml::cluster(0, cat({picture(0), line(1000, 4'294'966'000), picture(9960)}))})),
         10.0},
        {"a cluster of lines alone after the last picture",
         ebml::file(cat({infoAndTracks(longLine), ebml::cluster(0, cat({picture(0), picture(4960)})),
                         ebml::cluster(4'294'000'000, line(0, 967'000))})),
         5.0},
        {"three laced sound frames last longer than the last picture",
         ebml::file(cat({infoAndTracks(std::nullopt),
                         ebml::cluster(2000, cat({picture(0), ebml::simpleBlock(2, 10, {frame, frame, frame}, true,
                                                                                ebml::Lacing::xiph)}))})),
         2.010 + 3 * 0.021333333},
        {"a picture block's own duration",
         ebml::file(cat({infoAndTracks(std::nullopt),
                         ebml::cluster(0, ebml::blockGroup(1, 500, {frame}, 250, ebml::DurationPlace::before))})),
         0.75},
        {"clusters of unknown size in a segment of unknown size, as written live",
         cat({ebml::header(),
              ebml::unknown(id::segment, cat({infoAndTracks(std::nullopt),
                                              ebml::unknown(id::cluster, cat({uintEl(id::timestamp, 0), picture(0)})),
                                              ebml::unknown(id::cluster, cat({uintEl(id::timestamp, 1000), picture(960),
                                                                              line(970, 100'000)}))}))}),
         2.0},
        // FLAC's frames of 4,608 samples at 48 kHz, the last of them shorter.
        {"sound frames without a length last as long as the step between them",
         ebml::file(cat({infoAndTracks(std::nullopt), ebml::cluster(0, unsized({0, 96, 192}))})), 0.288},
        {"a last cluster of one such frame takes the step from the cluster before",
         ebml::file(
             cat({infoAndTracks(std::nullopt), ebml::cluster(0, unsized({0, 96})), ebml::cluster(192, unsized({0}))})),
         0.288},
        {"frames stored out of the order they are shown in",
         ebml::file(cat({infoAndTracks(std::nullopt), ebml::cluster(0, unsized({0, 192, 96}))})), 0.288},
        {"a Duration that ends within the last block is its end",
         ebml::file(cat({infoAndTracks(250.0), ebml::cluster(0, unsized({0, 96, 192}))})), 0.25},
        {"a Duration that ends before the last block starts is not",
         ebml::file(cat({infoAndTracks(150.0), ebml::cluster(0, unsized({0, 96, 192}))})), 0.288},
        {"no clusters: the Duration stands", ebml::file(infoAndTracks(1500.0)), 1.5},
        {"lines alone: the Duration stands", ebml::file(cat({infoAndTracks(2500.0), ebml::cluster(0, line(0, 2500))})),
         2.5},
        {"no clusters and no Duration", ebml::file(infoAndTracks(std::nullopt)), std::nullopt},
        {"a Duration that is no number", ebml::file(infoAndTracks(std::numeric_limits<double>::quiet_NaN())),
         std::nullopt},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ebml::write(dir / "film.mkv", c.file);
        const auto seconds = EBML::filmSeconds(dir / "film.mkv");
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        EXPECT_NEAR(seconds.value_or(0), c.seconds.value_or(0), 1e-6);
    }
}

// The Cues let the walk step over the clusters before the last they name; a sound track's last
// cluster may hold its last frame alone, whose length only the step from the frame before tells.
TEST(MatroskaLayout, TheLastCuedClusterOfOneFrameTakesTheStepFromTheClusterBefore) {
    constexpr uint32_t seek = 0x4DBB, seekID = 0x53AB, seekPosition = 0x53AC, cuePoint = 0xBB, cueTime = 0xB3,
                       cueTrackPositions = 0xB7, cueTrack = 0xF7, cueClusterPosition = 0xF1;
    // FLAC frames of 96 ms, one to a cluster, as ffmpeg writes the end of a sound-only film.
    const Bytes clusters[] = {ebml::cluster(0, unsized({0})), ebml::cluster(96, unsized({0})),
                              ebml::cluster(192, unsized({0}))};
    // Positions in eight bytes each, so that the SeekHead's size does not depend on them.
    const auto seekHead = [&](uint64_t cuesAt) {
        return el(id::seekHead,
                  el(seek, cat({el(seekID, ebml::idBytes(id::cues)), el(seekPosition, ebml::be(cuesAt, 8))})));
    };
    const Bytes before = cat({seekHead(0), infoAndTracks(std::nullopt)});
    Bytes cues;
    uint64_t at = before.size();
    for (uint64_t i = 0; i < std::size(clusters); ++i) {
        const Bytes positions = cat({uintEl(cueTrack, 4), el(cueClusterPosition, ebml::be(at, 8))});
        cues = cat({cues, el(cuePoint, cat({uintEl(cueTime, 96 * i), el(cueTrackPositions, positions)}))});
        at += clusters[i].size();
    }
    test::TempDir dir;
    ebml::write(dir / "film.mkv", ebml::file(cat({seekHead(at), infoAndTracks(std::nullopt), clusters[0], clusters[1],
                                                  clusters[2], el(id::cues, cues)})));
    const auto seconds = EBML::filmSeconds(dir / "film.mkv");
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 0.288, 1e-6);
}

TEST(MatroskaLayout, ALineOfAThousandHoursLeavesATenSecondFilmItsLength) {
    const auto seconds = EBML::filmSeconds(test::fixture("long_cue.mkv"));
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 10.0, 0.05);
}

TEST(MatroskaLayout, AWalkEndsAfterTheLastElementItCanRead) {
    const Bytes segmentData =
        cat({infoAndTracks(std::nullopt), ebml::unknown(id::cluster, cat({uintEl(id::timestamp, 0), picture(0)}))});
    const Bytes live = cat({ebml::header(), ebml::unknown(id::segment, segmentData)});
    test::TempDir dir;
    ebml::write(dir / "live.mkv", live);
    std::filesystem::resize_file(dir / "live.mkv", live.size() + 4096);
    const Fd fd = openForReading(dir / "live.mkv");
    const auto layout = EBML::walkLayout(fd.get());
    ASSERT_TRUE(layout);
    EXPECT_FALSE(layout->segmentSizeKnown);
    EXPECT_FALSE(layout->walkedThrough);
    EXPECT_EQ(layout->contentEnd, live.size());
    EXPECT_EQ(layout->segmentEnd, live.size() + 4096);
    EXPECT_EQ(layout->lastClusters.size(), 1u);
}

}  // namespace
}  // namespace corvel
