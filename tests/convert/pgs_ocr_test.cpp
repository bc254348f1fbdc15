// Picture subtitles read as text: the canvas every event is drawn on, the recogniser languages and the
// data folder, the workers over a fake recogniser, and real Tesseract on lines drawn by ffmpeg and
// muxed by mkvmerge.
#include <gtest/gtest.h>

#include <barrier>
#include <cctype>
#include <mutex>

#include "convert/mkv_file.h"
#include "convert/pgs_image.h"
#include "convert/pgs_ocr.h"
#include "foundation/process_env.h"
#include "support/ebml_builder.h"
#include "support/pgs_builder.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
namespace pgs = test::pgs;
using PGSOCR::Line;
using PGSParser::Event;

// Packed with red in the lowest byte and alpha in the highest, the layout line by line built up
// again in the blending test with 200 | 100 << 8 | 50 << 16 | alpha << 24.
constexpr uint32_t opaqueWhite = 0xFFFFFFFFu;

// Every pixel holds the same palette index. A zero width or height gives an empty index list,
// which the tests use as a picture that has no box.
PGSParser::PictureRef solid(int w, int h, uint8_t index = 1) {
    return std::make_shared<const PGSParser::Picture>(
        PGSParser::Picture{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h), index)});
}

// An event showing each picture at its place, object ids 0, 1, … in order; palette entry 1 white.
Event showing(const std::vector<std::tuple<int, int, PGSParser::PictureRef>>& objects) {
    Event event;
    for (const auto& [x, y, picture] : objects) {
        // The id is the number of objects already in the event, so it must be taken before the
        // push. The same id then keys the bitmap, which is how an object finds its picture. A null
        // picture is stored as it is.
        const int id = static_cast<int>(event.objects.size());
        event.objects.push_back({id, x, y, false});
        event.bitmaps[id] = picture;
    }
    // A picture with any other index needs its palette entry set by the test itself, as the
    // blending test does for index 2.
    event.palette[1] = opaqueWhite;
    return event;
}

// Rows lie one after another with four bytes a pixel, so on a canvas 124 wide pixel (12, 12)
// starts at byte (12 × 124 + 12) × 4 = 6,000. There is no bounds check: x and y must lie on the
// canvas.
std::array<uint8_t, 4> pixel(const PGSOCR::Canvas& canvas, int x, int y) {
    const auto* p = canvas.rgba.data() + (static_cast<size_t>(y) * canvas.w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

using RGBA = std::array<uint8_t, 4>;
constexpr RGBA black = {0, 0, 0, 255};
constexpr RGBA white = {255, 255, 255, 255};

TEST(PGSCanvasTest, SubtitleLiesTwelvePixelsInsideACanvasThatIsThenDoubled) {
    // The place 300, 900 must not show in the result: the canvas is cut to the box around the
    // objects, so its size follows from the picture alone, 100 + 24 by 20 + 24.
    const Event event = showing({{300, 900, solid(100, 20)}});
    const auto canvas = PGSOCR::canvas(event);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->w, 124);
    EXPECT_EQ(canvas->h, 44);
    ASSERT_EQ(canvas->rgba.size(), 124u * 44 * 4);
    EXPECT_EQ(pixel(*canvas, 12, 12), white);
    // The last picture pixel: 12 + 100 − 1 = 111 across and 12 + 20 − 1 = 31 down.
    EXPECT_EQ(pixel(*canvas, 111, 31), white);
    // One step beyond the first or last pixel in each direction, so a margin that is off by one on
    // either side fails here.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{11, 12}, {12, 11}, {112, 31}, {111, 32}, {0, 0}})
        EXPECT_EQ(pixel(*canvas, x, y), black) << x << "," << y;

    const auto image = PGSOCR::image(event);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->w, 248);
    EXPECT_EQ(image->h, 88);
    ASSERT_EQ(image->grey.size(), 248u * 88);
    EXPECT_EQ(image->grey[0], 0);
    // Row 40, column 100 of the doubled image comes from about (50, 20) on the canvas, well inside
    // the picture and so untouched by the blending at its edges.
    EXPECT_EQ(image->grey[static_cast<size_t>(40) * 248 + 100], 255);
}

TEST(PGSCanvasTest, ObjectsAreBlendedByTheirAlphaLaterOverEarlier) {
    struct Case {
        uint32_t alpha;
        RGBA alone;        // over the black canvas
        RGBA overWhite;    // drawn after a white object at the same place
    };
    // Worked for alpha 128 and red 200: over black 200 × 128 / 255 is 100.4, giving 100; over
    // white 255 × 127 / 255 adds 127, giving 227. Canvas alpha stays 255 throughout, even where
    // the object is fully transparent.
    const Case cases[] = {
        {0, {0, 0, 0, 255}, {255, 255, 255, 255}},
        {128, {100, 50, 25, 255}, {227, 177, 152, 255}},
        {255, {200, 100, 50, 255}, {200, 100, 50, 255}},
    };
    for (const auto& c : cases) {
        // One event covers both situations. The white square and the coloured strip share the
        // place 0, 0, while the second strip stands alone at 4, 0. The strips are one pixel high,
        // so the lower row of the square stays white. The box is 4 + 2 = 6 wide.
        Event event = showing({{0, 0, solid(2, 2, 1)}, {0, 0, solid(2, 1, 2)}, {4, 0, solid(2, 1, 2)}});
        event.palette[2] = 200u | 100u << 8 | 50u << 16 | c.alpha << 24;
        const auto canvas = PGSOCR::canvas(event);
        ASSERT_TRUE(canvas);
        EXPECT_EQ(canvas->w, 6 + 24);
        // Canvas column 16 is the 12-pixel margin plus the lone strip's x of 4.
        EXPECT_EQ(pixel(*canvas, 16, 12), c.alone) << c.alpha;
        EXPECT_EQ(pixel(*canvas, 12, 12), c.overWhite) << c.alpha;
        // The row below the strip shows that blending touches the object's own rows and leaves the
        // rest of the earlier object alone.
        EXPECT_EQ(pixel(*canvas, 12, 13), white) << c.alpha;
    }
}

TEST(PGSCanvasTest, ScalingIsBilinearIntoGrey) {
    // One row: black, then pure red (Rec. 601 grey 77).
    PGSOCR::Canvas canvas{2, 1, {0, 0, 0, 255, 255, 0, 0, 255}};
    const auto image = PGSOCR::scaled(canvas);
    EXPECT_EQ(image.w, 4);
    EXPECT_EQ(image.h, 2);
    // With pixel centres lined up, the four output columns sample the source at −0.25, 0.25, 0.75
    // and 1.25. The outer two are held at the edge pixels, and the inner two mix them: 77 × 0.25 =
    // 19.25 gives 19 and 77 × 0.75 = 57.75 gives 58, so values are rounded and not cut off.
    const std::vector<uint8_t> row = {0, 19, 58, 77};
    std::vector<uint8_t> twoRows = row;
    // With a single source row there is nothing to blend with vertically, so both output rows are
    // the same.
    twoRows.insert(twoRows.end(), row.begin(), row.end());
    EXPECT_EQ(image.grey, twoRows);
}

TEST(PGSCanvasTest, EventsWithoutAPictureDrawNothing) {
    Event missing = showing({{0, 0, solid(4, 4)}});
    // The object stays in the event while its picture goes, so the lookup by id finds nothing.
    missing.bitmaps.clear();
    Event empty = showing({{0, 0, solid(0, 5)}});
    Event nullPicture = showing({{0, 0, nullptr}});
    // Two indexes for 4 × 4 = 16 pixels. Drawing by the stated size would read past the end of the
    // list, so the picture has to be refused.
    Event shortIndexes = showing({{0, 0, std::make_shared<const PGSParser::Picture>(PGSParser::Picture{4, 4, {1, 1}})}});
    const std::pair<const char*, Event> cases[] = {
        {"no objects", Event{}},         {"no picture for the object", missing}, {"empty box", empty},
        {"null picture", nullPicture},   {"indexes short of the size", shortIndexes},
    };
    for (const auto& [name, event] : cases) {
        EXPECT_FALSE(PGSOCR::canvas(event)) << name;
        EXPECT_FALSE(PGSOCR::image(event)) << name;
    }
    // A fully transparent subtitle still draws, all black: the recogniser then finds nothing.
    Event clear = showing({{0, 0, solid(4, 4)}});
    // The colour is still white; alpha 0 alone keeps it off the canvas.
    clear.palette[1] = 0x00FFFFFFu;
    const auto canvas = PGSOCR::canvas(clear);
    ASSERT_TRUE(canvas);
    // Column 12 is the picture's first column, so this walk passes through the picture as well as
    // the margins above and below it.
    for (int y = 0; y < canvas->h; ++y) EXPECT_EQ(pixel(*canvas, 12, y), black);
}

TEST(PGSCanvasTest, CanvasesBeyondTheBoundsAreNotDrawn) {
    // Two one-pixel objects at opposite corners span the box without large pictures.
    struct Case {
        int boxW;
        int boxH;
        bool drawn;
    };
    // Two separate limits are at work. A side may reach 4,120 pixels, which is 4,096 plus both
    // margins, and the area may reach 4,096 × 2,304 = 9,437,184 pixels. The row 4,073 × 2,280 is
    // within the side limit and fails on area alone.
    const Case cases[] = {
        {4096, 20, true},    // 4,120 wide
        {4097, 20, false},   // 4,121 wide
        {20, 4097, false},   // 4,121 tall
        {4072, 2280, true},  // 4,096 × 2,304, exactly the pixel bound: a 2160p frame fits
        {4073, 2280, false}, // one column more
        {65000, 20, false},  // objects far apart on a huge frame
    };
    for (const auto& c : cases) {
        // The second object sits at the last column and row of the box, so the box measures
        // exactly boxW by boxH.
        const Event event = showing({{0, 0, solid(1, 1)}, {c.boxW - 1, c.boxH - 1, solid(1, 1)}});
        const auto canvas = PGSOCR::canvas(event);
        EXPECT_EQ(canvas.has_value(), c.drawn) << c.boxW << "×" << c.boxH;
        if (canvas) {
            EXPECT_EQ(canvas->w, c.boxW + 24);
            EXPECT_EQ(canvas->h, c.boxH + 24);
            // The far object's only pixel is at 12 + boxW − 1, which is the canvas width of boxW +
            // 24 less 13; the height works the same way.
            EXPECT_EQ(pixel(*canvas, canvas->w - 13, canvas->h - 13), white);
        }
    }
}

// A Matroska file with one empty picture-subtitle track.
std::unique_ptr<MKVFile> emptyPictureTrack(const test::TempDir& dir) {
    using namespace test::ebml;
    // There is a track entry but no cluster, so the file opens with a usable track and reading it
    // yields no events.
    write(dir / "empty.mkv", file(cat({el(id::info, uintEl(id::timestampScale, 1'000'000)),
                                      el(id::tracks, trackEntry(1, 17, "S_HDMV/PGS"))})));
    return MKVFile::open(dir / "empty.mkv");
}

// Runs with TESSDATA_PREFIX pointing at a folder of its own.
class PGSOCRLanguageTest : public testing::Test {
protected:
    void useDataFolder(const fs::path& folder) {
        // The arguments are passed on as they were, and the environment handed over holds this one
        // variable.
        ProcessEnv::setForTests(ProcessEnv::arguments(), {{"TESSDATA_PREFIX", folder.string()}});
    }
    // The process environment is shared by all tests in the program. Without the reset, later
    // tests that use real Tesseract would look for their data in a temporary folder that is
    // already deleted.
    void TearDown() override { ProcessEnv::reset(); }
    test::TempDir dir;
};

// Serves both as the source of the real English data and as the folder expected when
// TESSDATA_PREFIX isn't set.
const fs::path debianData = "/usr/share/tesseract-ocr/5/tessdata";

TEST_F(PGSOCRLanguageTest, OnlyLanguagesWhoseDataIsThereAreRead) {
    const fs::path data = dir / "eng-only";
    fs::create_directories(data);
    // A link is enough for the language to count as present, and it spares copying the data.
    fs::create_symlink(debianData / "eng.traineddata", data / "eng.traineddata");
    useDataFolder(data);
    EXPECT_EQ(PGSOCR::dataFolder(), data);
    using Languages = std::optional<std::vector<std::string>>;
    EXPECT_EQ(PGSOCR::visionLanguages("eng"), Languages({"eng"}));
    EXPECT_EQ(PGSOCR::visionLanguages("ENG"), Languages({"eng"}));
    EXPECT_EQ(PGSOCR::visionLanguages("fre"), std::nullopt);

    // The failure comes before the track is read: a cancelled run still fails with it.
    const auto mkv = emptyPictureTrack(dir);
    ASSERT_TRUE(mkv);
    RunControl cancelled;
    cancelled.cancel();
    // French has a row in the language table and is refused for want of its data file; the others
    // have no row. Both give the same message. A code without a known name is shown in capitals,
    // so "xyz" becomes "XYZ".
    const std::pair<const char*, const char*> refused[] = {
        {"fre", "French"}, {"und", "Unknown"}, {"xyz", "XYZ"}, {"", ""}};
    for (const auto& [code, name] : refused) {
        try {
            PGSOCR::cues(*mkv, mkv->tracks()[0], code, false, cancelled);
            // Without this a call that returns normally would pass unnoticed, since the checks sit
            // in the catch block.
            ADD_FAILURE() << code << " was read";
        } catch (const MFError& e) {
            EXPECT_EQ(e.description(), std::string("Tesseract's text recognition doesn't support ") + name +
                                           " yet; these picture subtitles are left out");
        }
    }
    // English is supported, and a track without events gives no cues and no error.
    EXPECT_EQ(PGSOCR::cues(*mkv, mkv->tracks()[0], "eng", false, cancelled), std::vector<Cue>{});
}

TEST_F(PGSOCRLanguageTest, EveryTableRowNamesTesseractsLanguage) {
    const fs::path data = dir / "all";
    fs::create_directories(data);
    // The files are empty: support is decided by the file names, and nothing is loaded from them
    // here.
    for (const char* name : {"eng", "fra", "deu", "spa", "ita", "por", "chi_sim", "jpn", "kor", "rus", "ukr", "tha",
                             "vie", "nld", "swe", "dan", "nor", "fin", "pol", "tur", "ara"})
        test::writeFile(data / (std::string(name) + ".traineddata"), "");
    useDataFolder(data);
    // French, German, Chinese and Dutch have two three-letter codes each, and both must lead to
    // the same data. "FRA" and "Zho" check that case doesn't matter in these rows either.
    const std::pair<const char*, const char*> rows[] = {
        {"eng", "eng"}, {"fre", "fra"}, {"FRA", "fra"}, {"ger", "deu"},     {"deu", "deu"},     {"spa", "spa"},
        {"ita", "ita"}, {"por", "por"}, {"chi", "chi_sim"}, {"Zho", "chi_sim"}, {"jpn", "jpn"}, {"kor", "kor"},
        {"rus", "rus"}, {"ukr", "ukr"}, {"tha", "tha"},     {"vie", "vie"},     {"dut", "nld"}, {"nld", "nld"},
        {"swe", "swe"}, {"dan", "dan"}, {"nor", "nor"},     {"fin", "fin"},     {"pol", "pol"}, {"tur", "tur"},
        {"ara", "ara"},
    };
    for (const auto& [code, name] : rows)
        EXPECT_EQ(PGSOCR::visionLanguages(code), (std::optional<std::vector<std::string>>({name}))) << code;
    // Codes of the language table without a row here, two-letter codes and names are not read.
    for (const char* code : {"heb", "en", "English", "und", ""}) EXPECT_FALSE(PGSOCR::visionLanguages(code)) << code;
}

TEST_F(PGSOCRLanguageTest, AFolderThatCantBeReadSupportsNothing) {
    test::writeFile(dir / "a-file", "");
    // One path doesn't exist and the other is a plain file, so listing the folder fails in two
    // different ways. Both must come out as no language and not as an exception.
    for (const fs::path& folder : {dir / "missing", dir / "a-file"}) {
        useDataFolder(folder);
        EXPECT_FALSE(PGSOCR::visionLanguages("eng")) << folder;
    }
    ProcessEnv::setForTests(ProcessEnv::arguments(), {});
    EXPECT_EQ(PGSOCR::dataFolder(), debianData);
}

// A recogniser that knows each event by the width of its image and answers what the test says.
struct FakeRecogniser {
    // Nothing stands for a failed recognition, an empty list for an image without lines. It is
    // called from several workers at once and outside the lock, so what the test supplies must not
    // change shared state unguarded.
    std::function<std::optional<std::vector<Line>>(int event)> answer;
    // May be left unset. The second argument counts the images the same engine read before this
    // one, so 0 marks a worker's first event.
    std::function<void(int event, int readsBefore)> during;

    // Guards reads and alive, which the workers change from their own threads. Tests read both
    // without it after the call has returned, when the workers have been joined.
    std::mutex lock;
    std::vector<std::vector<int>> reads;  // per engine, in the order made
    // Goes up in the maker and down in the engine's destructor, so 0 after a run shows that no
    // engine outlived it.
    int alive = 0;

    PGSOCR::EngineMaker maker() {
        // The maker keeps a pointer to this object, so the fake must outlive the maker and the
        // engines made by it.
        return [this](const std::vector<std::string>& languages) -> std::unique_ptr<PGSOCR::Engine> {
            EXPECT_EQ(languages, std::vector<std::string>{"eng"});
            // Adding the list and taking its index must be one step: two workers making engines
            // together could otherwise end up with the same number.
            const std::lock_guard guard(lock);
            reads.emplace_back();
            ++alive;
            return std::make_unique<Engine>(*this, reads.size() - 1);
        };
    }

    class Engine : public PGSOCR::Engine {
    public:
        // The engine keeps its index and not a reference to its list, because the outer vector may
        // move its elements when another engine is added.
        Engine(FakeRecogniser& owner, size_t number) : owner_(owner), number_(number) {}
        ~Engine() override {
            const std::lock_guard guard(owner_.lock);
            --owner_.alive;
        }
        std::optional<std::vector<Line>> lines(const PGSOCR::Image& image) override {
            // Undoes the steps that made the image: halve the doubled width, take off both
            // margins, then the base width of 10. Event 3 is 13 wide, its canvas 37 and its image
            // 74, and 74 / 2 − 24 − 10 is 3 again.
            const int event = image.w / 2 - 24 - 10;
            int before = 0;
            {
                // Released before the callbacks run. The cancel test waits inside during for the
                // other workers, and they could never get there if this one still held the lock.
                const std::lock_guard guard(owner_.lock);
                before = static_cast<int>(owner_.reads[number_].size());
                owner_.reads[number_].push_back(event);
            }
            if (owner_.during) owner_.during(event, before);
            return owner_.answer(event);
        }

    private:
        FakeRecogniser& owner_;
        size_t number_;
    };
};

// Events 0 … n − 1, a second each; event i's picture is 10 + i pixels wide.
std::vector<Event> numberedEvents(int n) {
    std::vector<Event> events;
    for (int i = 0; i < n; ++i) {
        // The width carries the event's number through drawing and scaling to the fake recogniser,
        // so a change here must be matched in its lines method.
        Event event = showing({{0, 0, solid(10 + i, 4)}});
        event.startMs = 1000LL * i;
        event.endMs = 1000LL * i + 500;
        events.push_back(event);
    }
    return events;
}

std::vector<Line> oneLine(const std::string& text) {
    return {{text, 10, 40, 90}};
}

const std::vector<std::string> english = {"eng"};

TEST(PGSOCRWorkersTest, MoreThanHalfTheEventsMustGiveText) {
    struct Case {
        int events;
        int withText;
        std::optional<std::string> failure;
    };
    // Exactly half is enough: 5 of 10 gives cues, while 4 of 10 fails the whole track.
    const Case cases[] = {
        {10, 5, std::nullopt},
        {10, 4, "only 4 of 10 picture subtitles could be read as text; left out"},
        {3, 0, "only 0 of 3 picture subtitles could be read as text; left out"},
        {1, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeRecogniser fake;
        fake.answer = [&](int event) -> std::optional<std::vector<Line>> {
            // Textless events alternate between a failed recognition and a line with empty text.
            // With 4 of 10, events 4, 6 and 8 fail and 5, 7 and 9 come back empty; both kinds
            // count as not read.
            if (event >= c.withText) return event % 2 == 0 ? std::nullopt : std::optional(oneLine(""));
            return oneLine("line " + std::to_string(event));
        };
        RunControl control;
        try {
            const auto cues = PGSOCR::cuesOf(numberedEvents(c.events), english, control, fake.maker());
            // Reached when nothing was thrown, so a case that names a failure must not get here.
            // The catch block checks the reverse, as a throw in a case without a failure compares
            // unequal.
            EXPECT_FALSE(c.failure) << c.events << "/" << c.withText;
            std::vector<Cue> expected;
            for (int i = 0; i < c.withText; ++i) expected.push_back({1000LL * i, 1000LL * i + 500, "line " + std::to_string(i)});
            EXPECT_EQ(cues, expected);
        } catch (const MFError& e) {
            EXPECT_EQ(std::optional(e.description()), c.failure) << c.events << "/" << c.withText;
        }
    }
}

TEST(PGSOCRWorkersTest, UpToFourWorkersEachTakeEveryFourthEvent) {
    for (const int n : {0, 3, 9}) {
        FakeRecogniser fake;
        fake.answer = [](int event) { return std::optional(oneLine(std::to_string(event))); };
        RunControl control;
        const auto cues = PGSOCR::cuesOf(numberedEvents(n), english, control, fake.maker());
        ASSERT_EQ(cues.size(), static_cast<size_t>(n));
        // Cues come back in the order of the events, although different workers read them at the
        // same time.
        for (int i = 0; i < n; ++i) EXPECT_EQ(cues[i].text, std::to_string(i));
        // No more engines are made than there are events. With none, no engine is made and the
        // result is an empty list, not the failure for too little text.
        EXPECT_EQ(fake.reads.size(), static_cast<size_t>(std::min(n, 4))) << n;
        EXPECT_EQ(fake.alive, 0);
        std::vector<std::vector<int>> shares(fake.reads.begin(), fake.reads.end());
        // Threads make their engines in no fixed order, so the shares are sorted before they are
        // compared.
        std::sort(shares.begin(), shares.end());
        if (n == 3) {
            EXPECT_EQ(shares, (std::vector<std::vector<int>>{{0}, {1}, {2}}));
        }
        if (n == 9) {
            // Worker k takes events k, k + 4, k + 8 and so on: nine events give the first worker
            // three and the others two each.
            EXPECT_EQ(shares, (std::vector<std::vector<int>>{{0, 4, 8}, {1, 5}, {2, 6}, {3, 7}}));
        }
    }
}

TEST(PGSOCRWorkersTest, EventsThatDrawNothingAreNotRecognised) {
    FakeRecogniser fake;
    fake.answer = [](int event) { return std::optional(oneLine(std::to_string(event))); };
    std::vector<Event> events = numberedEvents(3);
    // Without its bitmap the middle event has no image, so it must take neither a read nor a cue,
    // and the events around it keep their own times.
    events[1].bitmaps.clear();
    RunControl control;
    const auto cues = PGSOCR::cuesOf(events, english, control, fake.maker());
    EXPECT_EQ(cues, (std::vector<Cue>{{0, 500, "0"}, {2000, 2500, "2"}}));
    size_t reads = 0;
    // Summed over the engines, since it is the total that matters here and not who read what.
    for (const auto& share : fake.reads) reads += share.size();
    EXPECT_EQ(reads, 2u);
}

TEST(PGSOCRWorkersTest, CancelStopsEveryWorkerBeforeItsNextEventAndEndsAfterTheyJoined) {
    FakeRecogniser fake;
    RunControl control;
    // All four workers are inside their first event when the cancel comes, and none leaves it before.
    std::barrier<> together(4);
    fake.during = [&](int event, int readsBefore) {
        // Later events skip the barrier. A worker that wrongly went on would otherwise wait there
        // for others that had already stopped, and the test would hang instead of failing.
        if (readsBefore > 0) return;
        together.arrive_and_wait();
        // Between the two waits all four workers are held inside their first event, so the cancel
        // is set before any of them can look for a second one.
        if (event == 0) control.cancel();
        together.arrive_and_wait();
    };
    fake.answer = [](int event) { return std::optional(oneLine(std::to_string(event))); };
    // Forty events leave nine more for each worker, so stopping after one is due to the cancel and
    // not to running out of work.
    EXPECT_THROW(PGSOCR::cuesOf(numberedEvents(40), english, control, fake.maker()), CancelError);
    EXPECT_EQ(fake.alive, 0);
    std::vector<std::vector<int>> shares(fake.reads.begin(), fake.reads.end());
    std::sort(shares.begin(), shares.end());
    EXPECT_EQ(shares, (std::vector<std::vector<int>>{{0}, {1}, {2}, {3}}));
}

TEST(PGSOCRReadTest, LinesComeTopFirstWithoutEmptyOnesAndTheirMeanConfidence) {
    struct Case {
        const char* name;
        std::optional<std::vector<Line>> lines;
        std::optional<PGSOCR::Result> expected;
    };
    // Line confidences run to 100 and the result's to 1: 80 and 90 average 85, which becomes 0.85.
    // In the second case "b" spans 10 to 40 and "a" 20 to 30, both centred on 25, so the reported
    // order stays. Lines without text are left out of the mean too, or the third case would give
    // (10 + 70 + 0) / 3 and not 70.
    const Case cases[] = {
        {"upper reported second", std::vector<Line>{{"lower", 60, 90, 80}, {"upper", 10, 40, 90}},
         PGSOCR::Result{"upper\nlower", 0.85f}},
        {"same height keeps the order", std::vector<Line>{{"b", 10, 40, 50}, {"a", 20, 30, 50}},
         PGSOCR::Result{"b\na", 0.5f}},
        {"empty and missing text left out", std::vector<Line>{{"", 0, 5, 10}, {"only", 10, 40, 70}, {std::nullopt, 50, 60, 0}},
         PGSOCR::Result{"only", 0.7f}},
        {"nothing with text", std::vector<Line>{{std::nullopt, 0, 10, 0}}, std::nullopt},
        {"no lines", std::vector<Line>{}, std::nullopt},
        {"recognition failed", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeRecogniser fake;
        // The engine is built directly and not through the maker, so the list it records into at
        // index 0 has to be added by hand.
        fake.reads.emplace_back();
        fake.answer = [&](int) { return c.lines; };
        FakeRecogniser::Engine engine(fake, 0);
        const auto image = PGSOCR::image(showing({{0, 0, solid(10, 4)}}));
        ASSERT_TRUE(image);
        const auto result = PGSOCR::read(*image, engine);
        // Has to stop the test on a mismatch, because the checks below read the expected value
        // whenever there is a result.
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.name;
        if (result) {
            EXPECT_EQ(result->text, c.expected->text) << c.name;
            EXPECT_FLOAT_EQ(result->confidence, c.expected->confidence) << c.name;
        }
    }
}

// Levenshtein distance of the lower-cased texts.
size_t distance(const std::string& a, const std::string& b) {
    // A single row is kept. After i characters of a, row[j] is the number of edits that turn them
    // into the first j characters of b; at the start that is j insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value one column to the left, which the loop is about to
        // overwrite.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before the cell is overwritten, because the next column needs it as its
            // diagonal.
            const size_t above = row[j];
            // The casts matter: tolower is undefined for negative values, which a plain char can
            // hold for bytes outside ASCII.
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The cheapest of dropping a character of a, adding one of b, or replacing one, where
            // a replacement costs nothing if the two match. "|" against "I" therefore costs 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// One line drawn by ffmpeg in DejaVu Sans and turned into a subtitle picture.
pgs::Picture drawn(const test::TempDir& dir, const std::string& line) {
    constexpr int w = 560;
    constexpr int h = 60;
    // The names are the same for each call, so a later line overwrites the earlier files. That
    // works because the picture is read into memory before the function returns.
    const fs::path text = dir / "line.txt";
    const fs::path raw = dir / "line.raw";
    test::writeFile(text, line);
    const auto made = test::runCommand(pgs::drawTextCommand(text.string(), raw.string(), w, h));
    // A fatal assertion can't be used in a function that returns a value, so a failed command is
    // reported and the function goes on.
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return pgs::textPicture(test::readFile(raw), w, h);
}

pgs::DisplaySet subtitle(int64_t timeMs, const pgs::Picture& picture, bool forced) {
    pgs::DisplaySet set = pgs::showing(timeMs, {{0, picture}}, forced);
    // The palette goes with the indexes that textPicture produces, so the two must be changed
    // together.
    set.palette = pgs::textPalette();
    set.shown[0].x = 680;
    set.shown[0].y = 960;
    return set;
}

TEST(PGSOCRTesseractTest, LinesDrawnInDejaVuSansComeBackAsCuesAtTheirTimes) {
    const test::TempDir dir;
    const pgs::Picture where = drawn(dir, "Where are you going?");
    const pgs::Picture home = drawn(dir, "I told you, home.");
    // The clearing sets give the events their ends, 3,000 and 6,500 ms. Only the second subtitle
    // is forced, so the forced run below has exactly one to find.
    test::writeFile(dir / "both.sup", pgs::sup({subtitle(1000, where, false), pgs::clearing(3000),
                                                subtitle(4000, home, true), pgs::clearing(6500)}));
    test::writeFile(dir / "unforced.sup", pgs::sup({subtitle(1000, where, false), pgs::clearing(3000)}));
    // mkvmerge compresses picture subtitles with zlib unless told not to.
    const auto muxed = test::runCommand({"mkvmerge", "-q", "-o", (dir / "subs.mkv").string(), "--compression",
                                         "0:none", (dir / "both.sup").string(), "--compression", "0:none",
                                         (dir / "unforced.sup").string()});
    ASSERT_EQ(muxed.exitCode, 0) << muxed.output;
    const auto mkv = MKVFile::open(dir / "subs.mkv");
    ASSERT_TRUE(mkv);
    ASSERT_EQ(mkv->tracks().size(), 2u);

    RunControl control;
    const auto all = PGSOCR::cues(*mkv, mkv->tracks()[0], "eng", false, control);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].startMs, 1000);
    EXPECT_EQ(all[0].endMs, 3000);
    // Up to two wrong characters are allowed, as real recognition may vary a little. The times are
    // compared exactly.
    EXPECT_LE(distance(all[0].text, "Where are you going?"), 2u) << all[0].text;
    EXPECT_EQ(all[1].startMs, 4000);
    EXPECT_EQ(all[1].endMs, 6500);
    // Tesseract reads this font's "I" as "|".
    EXPECT_LE(distance(all[1].text, "I told you, home."), 2u) << all[1].text;

    const auto forced = PGSOCR::cues(*mkv, mkv->tracks()[0], "ENG", true, control);
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0].startMs, 4000);
    // The same picture read again must give the same text, so this comparison needs no tolerance.
    EXPECT_EQ(forced[0].text, all[1].text);

    // The second track has events but none is forced. That gives an empty list, not the failure
    // for too little text.
    EXPECT_EQ(PGSOCR::cues(*mkv, mkv->tracks()[1], "eng", true, control), std::vector<Cue>{});
}

TEST(PGSOCRTesseractTest, AnAllBlackImageReadsAsNothing) {
    Event clear = showing({{0, 0, solid(200, 40)}});
    // Alpha 0 leaves the canvas black, yet the event still has an image and reaches the
    // recogniser.
    clear.palette[1] = 0;
    RunControl control;
    try {
        // No maker is passed, so the default engine is used. The event counts as one that was
        // tried, which is why the result is a failure with 0 of 1 and not an empty list.
        PGSOCR::cuesOf({clear}, english, control);
        ADD_FAILURE() << "an all-black image gave text";
    } catch (const MFError& e) {
        EXPECT_EQ(e.description(), "only 0 of 1 picture subtitles could be read as text; left out");
    }
}

}  // namespace
}  // namespace corvel
