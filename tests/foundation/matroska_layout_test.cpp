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
// 48 kHz, and a subtitle track 3.
Bytes infoAndTracks(std::optional<double> durationMs) {
    const Bytes info = el(id::info, cat({uintEl(id::timestampScale, 1'000'000),
                                         durationMs ? el(id::duration, ebml::f64(*durationMs)) : Bytes{}}));
    const Bytes tracks =
        el(id::tracks, cat({ebml::trackEntry(1, 1, "V_MPEG4/ISO/AVC", uintEl(id::defaultDuration, 40'000'000)),
                            ebml::trackEntry(2, 2, "A_AAC", uintEl(id::defaultDuration, 21'333'333)),
                            ebml::trackEntry(3, 17, "S_TEXT/UTF8")}));
    return cat({info, tracks});
}

const Bytes frame{0x00, 0x01};

Bytes picture(int16_t at) { return ebml::simpleBlock(1, at, {frame}); }

// A subtitle line from `at` that lasts `ms`.
Bytes line(int16_t at, uint64_t ms) { return ebml::blockGroup(3, at, {frame}, ms, ebml::DurationPlace::after); }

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
