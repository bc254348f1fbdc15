// corvel-remux run as the callers run it, its results judged by Corvel's reader and by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "foundation/mp4_summary.h"
#include "foundation/sound_layout.h"
#include "support/mp4_builder.h"
#include "tagging/ilst_editor.h"
#include "corvel-remux/remux.h"
#include "tagging/verify_rebuild.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using test::runCommand;

// CORVEL_BINARY_DIR has to come from the build as a string literal, because the two literals are
// joined at compile time. The tests start this binary as a separate process, so it must be built
// before they run.
const std::string kRemux = CORVEL_BINARY_DIR "/bin/corvel-remux";
// A chunk holds the samples that begin inside its slice window, so the last one may play on past the
// window's end: a sound sample is at most about 30 ms.
constexpr double kOverhang = 0.03;

// Loads the whole file, so box positions found in the result are absolute file offsets. loadMoov
// differs: its bytes hold the index box's contents, and positions in them count from the start of
// those contents.
Bytes fileBytes(const fs::path& p) {
    const std::string s = test::readFile(p);
    return Bytes(s.begin(), s.end());
}

// Walks only the outermost boxes and gives their types in file order, which lets a test compare
// the whole file structure with one list.
std::vector<std::string> topLevel(const Bytes& file) {
    std::vector<std::string> types;
    for (const Box& b : children(file, 0, static_cast<int64_t>(file.size()))) types.push_back(b.type);
    return types;
}

// Cuts from boxStart, not start, so the box's own size and type fields are part of the comparison
// as well as its contents.
std::string slice(ByteView b, const Box& x) {
    return std::string(reinterpret_cast<const char*>(b.data()) + x.boxStart, static_cast<size_t>(x.end - x.boxStart));
}

MP4Summary summaryOf(const fs::path& p) { return parseSummary(loadMoov(p), p, true); }

// Runs the tool on a whole input file. `inter` is in milliseconds, and the default of 500 is what
// the limit 0.5 + kOverhang in the tests belongs to. `pad` is the full size of the padding box,
// header included; 0 leaves that box out. `extra` goes in before the input path, where the options
// stand.
test::CommandResult rebuild(const fs::path& input, const fs::path& output, const fs::path& tmp,
                            std::vector<std::string> extra = {}, int inter = 500, int pad = 4096) {
    std::vector<std::string> args = {kRemux, "-tmp", tmp.string(), "-inter", std::to_string(inter), "-moovpad",
                                     std::to_string(pad)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {input.string(), "-out", output.string()});
    return runCommand(args);
}

// Per-stream frame digests of every picture, sound and subtitle stream, as ffmpeg reads them.
std::string frameDigests(const fs::path& p) {
    // Video and sound must be present or ffmpeg fails on the map, while the "?" lets a file
    // without subtitles through. With "-c copy" the stored packets are digested without decoding,
    // so equal digests mean equal stored bytes. The "file:" prefix keeps a colon in the path from
    // being read as a protocol name.
    const auto r = runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + p.string(), "-map", "0:v", "-map",
                               "0:a", "-map", "0:s?", "-c", "copy", "-f", "framemd5", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string kept;
    // Keeps the packet lines and drops the "#" header lines. When the last line has no newline,
    // find gives npos and min turns that into the output's size. For "#a\n0,1" the first line ends
    // at 2 and is skipped, the second runs from 3 to 6 and is kept, and `at` becomes 7, which ends
    // the loop.
    for (size_t at = 0; at < r.output.size();) {
        const size_t end = std::min(r.output.find('\n', at), r.output.size());
        if (r.output[at] != '#') kept += r.output.substr(at, end - at + 1);
        at = end + 1;
    }
    return kept;
}

// Prints one line per stream, so comparing two results as text checks the codecs, frame counts,
// durations and stream order together.
std::string streams(const fs::path& p) {
    return runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,nb_frames,duration", "-of",
                       "compact", "file:" + p.string()})
        .output;
}

TEST(CorvelRemux, RebuildKeepsEveryTrackAndItsBoxes) {
    test::TempDir dir;
    const fs::path input = test::fixture("film.mp4");
    const auto result = rebuild(input, dir / "out.mp4", dir.path(), {}, 500, 8000);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The progress output must have reached its last step, not just stopped with exit code 0.
    EXPECT_NE(result.output.find("(100/100)"), std::string::npos);

    const Bytes out = fileBytes(dir / "out.mp4");
    EXPECT_EQ(topLevel(out), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
    const auto top = children(out, 0, static_cast<int64_t>(out.size()));
    // The padding box measures exactly the 8000 asked for, its 8-byte header included.
    EXPECT_EQ(top[2].size(), 8000);
    EXPECT_EQ(u32(out, top[1].boxStart), top[1].size());  // a 32-bit index box size

    // Everything but the chunk tables is carried over byte for byte.
    const Bytes a = loadMoov(input);
    const Bytes b = loadMoov(dir / "out.mp4");
    const auto an = static_cast<int64_t>(a.size());
    const auto bn = static_cast<int64_t>(b.size());
    EXPECT_EQ(slice(a, *find(a, 0, an, {"udta"})), slice(b, *find(b, 0, bn, {"udta"})));
    // mvhd carries the film's dates, timescale and duration, so even a new modification time
    // written by the rebuild would fail here.
    EXPECT_EQ(slice(a, *find(a, 0, an, {"mvhd"})), slice(b, *find(b, 0, bn, {"mvhd"})));
    const auto ta = children(a, 0, an);
    const auto tb = children(b, 0, bn);
    std::vector<Box> traksA, traksB;
    std::copy_if(ta.begin(), ta.end(), std::back_inserter(traksA), [](const Box& x) { return x.type == "trak"; });
    std::copy_if(tb.begin(), tb.end(), std::back_inserter(traksB), [](const Box& x) { return x.type == "trak"; });
    // This has to stop the test on a mismatch, because the loop below indexes both lists with the
    // same `i`.
    ASSERT_EQ(traksA.size(), traksB.size());
    for (size_t i = 0; i < traksA.size(); ++i) {
        // The sample-to-chunk table (stsc) and the chunk offsets (stco or co64) are absent from
        // this list because new chunks change them. The tables listed here describe samples, not
        // where they lie, so they must stay identical.
        for (const auto& path : std::vector<std::vector<std::string_view>>{
                 {"tkhd"}, {"edts"}, {"tref"}, {"mdia", "mdhd"}, {"mdia", "hdlr"}, {"mdia", "minf", "stbl", "stsd"},
                 {"mdia", "minf", "stbl", "stts"}, {"mdia", "minf", "stbl", "stsz"}, {"mdia", "minf", "stbl", "ctts"},
                 {"mdia", "minf", "stbl", "stss"}}) {
            const auto x = find(a, traksA[i].start, traksA[i].end, path);
            const auto y = find(b, traksB[i].start, traksB[i].end, path);
            // Some of these boxes are optional, such as edts, tref or ctts. A box missing from the
            // source must be missing from the result too, and only when both have it are the bytes
            // compared.
            ASSERT_EQ(x.has_value(), y.has_value()) << i << " " << path.back();
            if (x) {
                EXPECT_EQ(slice(a, *x), slice(b, *y)) << i << " " << path.back();
            }
        }
    }

    // Decodes the whole file and throws the frames away. At this log level ffmpeg stays silent
    // unless something goes wrong, so empty output is the pass condition.
    EXPECT_EQ(runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir / "out.mp4").string(), "-f", "null", "-"}).output, "");
    EXPECT_EQ(streams(input), streams(dir / "out.mp4"));
    EXPECT_TRUE(frameDigests(input) == frameDigests(dir / "out.mp4")) << "frame digests differ";
    EXPECT_EQ(summaryOf(dir / "out.mp4").chpl, summaryOf(input).chpl);
    EXPECT_LE(measureInterleave(dir / "out.mp4"), 0.5 + kOverhang);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CorvelRemux, FixesAFlatSoundLayout) {
    test::TempDir dir;
    const fs::path input = test::fixture("flat.mp4");
    // Makes sure the fixture really is badly interleaved, by more than a second. Without this, the
    // limits below could be met by a tool that merely copied its input.
    EXPECT_GT(measureInterleave(input), 1.0);
    for (int inter : {500, 250, 100}) {
        const fs::path out = dir / ("out" + std::to_string(inter) + ".mp4");
        const auto result = rebuild(input, out, dir.path(), {}, inter);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // The limit follows the requested window: 0.53 s for 500, 0.28 s for 250 and 0.13 s for
        // 100.
        EXPECT_LE(measureInterleave(out), inter / 1000.0 + kOverhang) << inter;
        EXPECT_TRUE(frameDigests(input) == frameDigests(out)) << "frame digests differ";
    }
}

TEST(CorvelRemux, DropsTracksAndTheirReferences) {
    test::TempDir dir;
    const fs::path input = test::fixture("film.mp4");
    const auto source = summaryOf(input);
    // The fixed indexes 2, 3 and 4 used below depend on this count, so the test stops here if the
    // fixture changes.
    ASSERT_EQ(source.tracks.size(), 5u);
    const int64_t ac3 = source.tracks[2].id;
    const int64_t chapters = source.tracks[4].id;
    // Tracks are removed by their ID, not by their position in the file, which is why the IDs are
    // read from the source first.
    const auto result = rebuild(input, dir / "out.mp4", dir.path(),
                                {"-rem", std::to_string(ac3), "-rem", std::to_string(chapters)});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto out = summaryOf(dir / "out.mp4");
    std::vector<int64_t> ids;
    for (const auto& t : out.tracks) {
        ids.push_back(t.id);
        // The chapter track is one of those removed, so a reference left in a kept track would
        // point at an ID that no longer exists.
        EXPECT_TRUE(t.chapRefs.empty()) << t.id;
    }
    // The remaining tracks keep both their IDs and their order; nothing is renumbered to close the
    // gaps.
    EXPECT_EQ(ids, (std::vector<int64_t>{source.tracks[0].id, source.tracks[1].id, source.tracks[3].id}));
    // The chpl chapter list is separate from the chapter track and must survive that track's
    // removal.
    EXPECT_EQ(out.chpl, source.chpl);
    EXPECT_EQ(runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir / "out.mp4").string(), "-f", "null", "-"}).output, "");
}

TEST(CorvelRemux, MovFormMakesAnM4v) {
    test::TempDir dir;
    const fs::path link = dir / "source.mov";
    // A relative symlink target is resolved from the link's own folder, so the fixture path has to
    // be absolute for this link to work.
    fs::create_symlink(test::fixture("plain.mov"), link);
    const auto source = summaryOf(link);
    std::vector<std::string> args = {kRemux, "-tmp", dir.path().string()};
    // In this form each track is named on its own as path#ID, and the result goes to -new instead
    // of -out. Adding every source track is what makes the stream and digest comparisons below
    // valid.
    for (const auto& t : source.tracks) args.insert(args.end(), {"-add", link.string() + "#" + std::to_string(t.id)});
    args.insert(args.end(), {"-inter", "500", "-moovpad", "5000", "-new", (dir / "built.mp4").string()});
    const auto result = runCommand(args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const Bytes out = fileBytes(dir / "built.mp4");
    // The file opens with ftyp: four bytes of size, four of type, then the major brand at offset
    // 8. The trailing space is part of the four-character brand.
    EXPECT_EQ(fourCC(out, 8), "M4V ");
    EXPECT_EQ(summaryOf(dir / "built.mp4").tracks.size(), source.tracks.size());
    EXPECT_EQ(streams(link), streams(dir / "built.mp4"));
    EXPECT_TRUE(frameDigests(link) == frameDigests(dir / "built.mp4")) << "frame digests differ";
}

TEST(CorvelRemux, FailsCleanlyWithOneLine) {
    test::TempDir dir;
    const fs::path film = test::fixture("film.mp4");
    // The index first, then the media cut short: the chunks point past the end of the file.
    const std::string whole = test::readFile(test::fixture("plain_faststart.mp4"));
    // Only the last 1000 bytes go. As the index stands ahead of the media, it stays whole and
    // readable, and the failure has to come from checking chunk positions against the file size.
    test::writeFile(dir / "cut.mp4", whole.substr(0, whole.size() - 1000));
    // Both boxes are well formed, so the missing index is the only thing wrong with this file.
    test::writeFile(dir / "nomoov.mp4", test::mp4::box("ftyp", "isom") + test::mp4::box("mdat", "x"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string tmp = dir.path().string();
    const std::string out = (dir / "out.mp4").string();
    // The first three cases fail on the input file, the next two on a track ID that does not
    // exist, and the rest on the arguments themselves. Each message is matched as a part of the
    // output, so paths or other text around it do not matter.
    const std::vector<Case> cases = {
        {{"-tmp", tmp, (dir / "absent.mp4").string(), "-out", out}, "No such file or directory"},
        {{"-tmp", tmp, (dir / "nomoov.mp4").string(), "-out", out}, notAnMP4},
        {{"-tmp", tmp, (dir / "cut.mp4").string(), "-out", out}, "track data runs past end of file"},
        {{"-tmp", tmp, "-rem", "99", film.string(), "-out", out}, "no track with ID 99 to remove"},
        {{"-tmp", tmp, "-add", film.string() + "#42", "-new", out}, "no track with ID 42 in film.mp4"},
        {{"-tmp", tmp, "-inter", "x", film.string(), "-out", out}, "not a number after -inter: x"},
        {{"-tmp", tmp, film.string()}, "missing output file (-out or -new)"},
        {{film.string(), "-out", out}, "missing -tmp folder"},
        {{"-tmp", tmp, "-bogus", film.string(), "-out", out}, "unknown option -bogus"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kRemux};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = runCommand(args);
        EXPECT_NE(r.exitCode, 0) << c.message;
        EXPECT_EQ(r.output.rfind("corvel-remux: ", r.output.find("corvel-remux: ")), r.output.find("corvel-remux: "));
        EXPECT_NE(r.output.find("corvel-remux: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // A failed run must not leave even a partial output file. All cases share this path, so a
        // file left by one would also fail the cases after it.
        EXPECT_FALSE(fs::exists(out)) << c.message;
    }
    // Nothing but the inputs made for the cases is left in the temporary folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(CorvelRemux, SlicesSyntheticTracksAndKeepsSampleDescriptions) {
    using namespace test::mp4;
    test::TempDir dir;
    SynthTrack sound;
    sound.id = 1;
    sound.timescale = 1000;
    sound.defaultDuration = 100;
    sound.sizes.assign(30, 7);
    sound.durations.assign(30, 100);
    sound.durations[10] = 900;  // one long sample stands alone
    // The source stores all 30 samples in one chunk, so every chunk boundary in the result is the
    // tool's own work.
    sound.chunkSamples = {30};
    SynthFile f;
    f.tracks = {sound};
    f.mdat64 = true;
    write(dir / "in.mp4", f);
    // A padding of 0 must leave out the free box altogether, as the list of top-level boxes below
    // shows.
    const auto result = rebuild(dir / "in.mp4", dir / "out.mp4", dir.path(), {}, 500, 0);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(topLevel(fileBytes(dir / "out.mp4")), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    const auto out = summaryOf(dir / "out.mp4");
    ASSERT_EQ(out.tracks.size(), 1u);
    std::vector<int64_t> counts;
    for (const auto& c : out.tracks[0].chunks) counts.push_back(c.count);
    // Windows of 500 ms from the start: the long sample fills the window it begins in, and the next
    // sample (at 1.9 s) is alone in what is left of its own.
    EXPECT_EQ(counts, (std::vector<int64_t>{5, 5, 1, 1, 5, 5, 5, 3}));
    // Each sample's bytes moved with it.
    const std::string bytes = test::readFile(dir / "out.mp4");
    // `first` is the zero-based number of a chunk's first sample, the same numbering sampleBytes
    // uses. Only that first sample of each chunk is compared here, 7 bytes long like all the
    // others.
    for (const auto& c : out.tracks[0].chunks) {
        EXPECT_EQ(bytes.substr(c.offset, 7), sampleBytes(1, static_cast<uint32_t>(c.first), 7));
    }
}

// A 24 fps picture and 1,024-sample AAC over two minutes: sound slices of 500 ms hold 23 samples
// (490.7 ms), so slices of each track's own would leave the sound further behind with every slice
// and store its last seconds together.
TEST(CorvelRemux, LongFilmStaysInStepThroughout) {
    using namespace test::mp4;
    test::TempDir dir;
    SynthTrack video = pictureTrack(24000, 1001);
    video.id = 1;
    // 2880 frames of 1001/24000 s last 120.12 s, and the 5625 sound samples below last 120 s. A
    // lag of 9.3 ms per slice would add up to about 2.2 s over 240 slices, far above the limit
    // checked below.
    video.sizes.assign(2880, 3);
    video.chunkSamples = {2880};
    SynthTrack sound;
    sound.id = 2;
    sound.sizes.assign(5625, 2);
    sound.chunkSamples = {5625};
    SynthFile f;
    f.tracks = {video, sound};
    f.layout = Layout::Sequential;
    write(dir / "in.mp4", f);
    // With all the picture stored before all the sound, the source is out of step by nearly its
    // whole length. That confirms the starting point before the rebuild is judged.
    ASSERT_GT(measureInterleave(dir / "in.mp4"), 100.0);
    const auto result = rebuild(dir / "in.mp4", dir / "out.mp4", dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_LE(measureInterleave(dir / "out.mp4"), 0.5 + kOverhang);
    // Chunks alternate picture and sound from start to end.
    const auto out = summaryOf(dir / "out.mp4");
    ASSERT_EQ(out.tracks.size(), 2u);
    // Pairs each chunk's file offset with its track. Sorting by offset gives the storage order,
    // and two neighbours from the same track would mean that a slice of the other one is missing
    // between them.
    std::vector<std::pair<uint64_t, int>> order;
    for (int t = 0; t < 2; ++t) {
        for (const auto& c : out.tracks[static_cast<size_t>(t)].chunks) order.emplace_back(c.offset, t);
    }
    std::sort(order.begin(), order.end());
    for (size_t i = 1; i < order.size(); ++i) EXPECT_NE(order[i].second, order[i - 1].second) << i;
}

TEST(CorvelRemux, RoomAfterTheIndexTakesLargerDetailsInPlace) {
    test::TempDir dir;
    const fs::path input = test::fixture("film.mp4");
    constexpr uint64_t kPad = 4096;
    const fs::path remuxed = dir / "remuxed.mp4";
    ASSERT_EQ(rebuild(input, remuxed, dir.path(), {}, 500, static_cast<int>(kPad)).exitCode, 0);
    const auto layout = IlstEditor::layout(remuxed);
    ASSERT_EQ(layout.kind, IlstEditor::Layout::Kind::front);
    // The room is the distance from the end of the index box to the start of the media box, and
    // must be all of the padding asked for.
    EXPECT_EQ(layout.mdatPos - (layout.moovPos + layout.moovSize), kPad);
    const auto items = IlstEditor::currentIlst(remuxed);
    ASSERT_FALSE(items.empty());

    // The present list plus a description long enough to grow the index box by exactly `growth`.
    const Bytes moov = IlstEditor::readMoov(remuxed, layout);
    // Measures first what an empty description adds to the index, then makes up the difference
    // with text, since each further character adds one byte. If the empty item costs 24 bytes, a
    // growth of 3000 needs 2976 characters. The growth must be at least the empty item's cost, or
    // the unsigned subtraction would wrap around.
    auto listGrowingBy = [&](uint64_t growth) {
        auto with = [&](uint64_t length) {
            auto list = items;
            list.push_back(IlstEditor::text("ldes", std::string(length, 'd')));
            return IlstEditor::ilstBox(list);
        };
        const uint64_t least = IlstEditor::replaceIlst(moov, with(0)).size() - moov.size();
        EXPECT_LE(least, growth);
        return with(growth - least);
    };
    const std::string original = test::readFile(remuxed);
    // Taken from the start of the media box to the end of the file, so its header is compared
    // along with the samples.
    const std::string media = original.substr(layout.mdatPos);

    // Part of the room, and all of it: the media data neither moves nor changes.
    for (uint64_t growth : {uint64_t{3000}, kPad}) {
        const fs::path copy = dir / ("grown-" + std::to_string(growth) + ".mp4");
        fs::copy_file(remuxed, copy);
        const Bytes list = listGrowingBy(growth);
        const auto plan = IlstEditor::plan(copy, list);
        EXPECT_EQ(plan.newMoovSize, layout.moovSize + growth);
        IlstEditor::apply(plan, copy);
        const std::string edited = test::readFile(copy);
        // The index grows at the cost of the padding, so the file size must not change. The chunk
        // offsets are absolute, and they stay right only while the media box keeps its place.
        ASSERT_EQ(edited.size(), original.size()) << growth;
        EXPECT_TRUE(edited.substr(layout.mdatPos) == media) << growth;
        const auto after = IlstEditor::layout(copy);
        EXPECT_EQ(after.mdatPos, layout.mdatPos);
        EXPECT_EQ(after.moovSize, layout.moovSize + growth);
        EXPECT_EQ(IlstEditor::currentIlst(copy), IlstEditor::parse(list));
        EXPECT_EQ(runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", copy.string(), "-f", "null", "-"}).output, "");
        RunControl control;
        const auto report =
            verifyRebuild(input, copy, 0.5 + kOverhang, true, false, std::nullopt, {}, control, nullptr);
        EXPECT_TRUE(report.ok()) << growth << ": " << (report.ok() ? "" : report.reasons.front());
    }
    // One byte past the room, or a remainder too small for a padding box, is refused.
    for (uint64_t growth : {kPad + 1, kPad - 4}) {
        EXPECT_THROW(IlstEditor::plan(remuxed, listGrowingBy(growth)), IlstEditor::NoRoom) << growth;
    }
}

TEST(CorvelRemux, LargeLayoutUses64BitSizesAndOffsets) {
    test::TempDir dir;
    const fs::path input = test::fixture("film.mp4");
    // Calls the remuxer's functions directly instead of the binary, so the size above which the
    // 64-bit form is used can be lowered. This lets a small fixture exercise a layout that
    // otherwise needs a file of over 4 GiB. The argument list has no program name in front.
    auto remuxAbove = [&](uint64_t limit, const std::string& name) {
        auto args = Remux::parseArguments({"-tmp", dir.path().string(), "-inter", "500", "-moovpad", "1024",
                                           input.string(), "-out", (dir / name).string()});
        args.largeAbove = limit;
        Remux::writePlan(Remux::makePlan(args), args, nullptr);
        return dir / name;
    };
    const fs::path small = remuxAbove(0xFFFFFFFFull, "small.mp4");
    const uint64_t smallSize = fs::file_size(small);
    // A file of exactly the limit keeps the 32-bit form; one byte over it takes the 64-bit form.
    EXPECT_TRUE(test::readFile(remuxAbove(smallSize, "edge.mp4")) == test::readFile(small));
    // The same file is now one byte over the limit, which is enough to switch forms.
    const fs::path large = remuxAbove(smallSize - 1, "large.mp4");

    const Bytes out = fileBytes(large);
    const auto top = children(out, 0, static_cast<int64_t>(out.size()));
    ASSERT_EQ(topLevel(out), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
    const Box& mdat = top[3];
    // A 32-bit size of 1 says that the real size follows the type as a 64-bit number. The header
    // is then 4 + 4 + 8 = 16 bytes, and the size is read at offset 8. The media box is the last
    // one, so that size must reach exactly to the end of the file.
    EXPECT_EQ(u32(out, mdat.boxStart), 1u);
    EXPECT_EQ(mdat.start - mdat.boxStart, 16);
    EXPECT_EQ(u64(out, mdat.boxStart + 8), out.size() - static_cast<uint64_t>(mdat.boxStart));
    EXPECT_EQ(u32(out, top[1].boxStart), top[1].size());

    const Bytes moov = loadMoov(large);
    const auto moovEnd = static_cast<int64_t>(moov.size());
    // The tracks of the small file serve as the reference: both forms must cut the media into the
    // same number of chunks.
    const auto chunks = summaryOf(small).tracks;
    size_t trak = 0;
    for (const Box& t : children(moov, 0, moovEnd)) {
        if (t.type != "trak") continue;
        EXPECT_FALSE(find(moov, t.start, t.end, {"mdia", "minf", "stbl", "stco"})) << trak;
        const auto co64 = find(moov, t.start, t.end, {"mdia", "minf", "stbl", "co64"});
        ASSERT_TRUE(co64) << trak;
        // Four bytes of version and flags come before the entry count, hence the + 4.
        EXPECT_EQ(u32(moov, co64->start + 4), chunks.at(trak).chunks.size()) << trak;
        ++trak;
    }
    // Without this count the loop would pass with nothing checked if the index held no tracks.
    EXPECT_EQ(trak, chunks.size());

    EXPECT_EQ(runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", large.string(), "-f", "null", "-"}).output, "");
    EXPECT_EQ(streams(input), streams(large));
    EXPECT_TRUE(frameDigests(input) == frameDigests(large)) << "frame digests differ";
    RunControl control;
    const auto report = verifyRebuild(input, large, 0.5 + kOverhang, false, false, std::nullopt, {}, control, nullptr);
    EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.reasons.front());
    EXPECT_TRUE(report.notes.empty());
}

// Every sample of every track of `out` holds the bytes the builder gave it; the count checked.
size_t expectSampleBytes(const fs::path& out, const std::vector<test::mp4::SynthTrack>& tracks) {
    const auto summary = summaryOf(out);
    EXPECT_EQ(summary.tracks.size(), tracks.size());
    const std::string bytes = test::readFile(out);
    size_t checked = 0;
    // The size check above does not stop the function, so the loop is bounded by both lists.
    for (size_t t = 0; t < summary.tracks.size() && t < tracks.size(); ++t) {
        for (const auto& c : summary.tracks[t].chunks) {
            // Samples lie back to back within a chunk, so each position is the chunk's offset plus
            // the sizes before it. The sizes come from the builder's track and not from the
            // result, so a misplaced or reordered sample shows up as wrong bytes.
            uint64_t at = c.offset;
            for (int64_t i = c.first; i < c.first + c.count; ++i) {
                const uint32_t size = tracks[t].sizes.at(static_cast<size_t>(i));
                EXPECT_TRUE(bytes.substr(at, size) ==
                            test::mp4::sampleBytes(tracks[t].id, static_cast<uint32_t>(i), size))
                    << "track " << tracks[t].id << " sample " << i;
                at += size;
                ++checked;
            }
        }
    }
    // Callers compare this with the number of samples they built. Otherwise a result with samples
    // missing from its chunks could pass.
    return checked;
}

TEST(CorvelRemux, CopiesSamplesAcrossItsCopyBlocks) {
    using namespace test::mp4;
    test::TempDir dir;
    SynthTrack video = pictureTrack(1000, 40);
    // The sizes sit on powers of two (65536, 131072, 262144), one byte below one (131071) and well
    // off them, with tiny samples between, so that copies begin and end at uneven places.
    video.sizes = {300000, 5, 131072, 131071, 200001, 9, 65536, 262144};
    // The source chunks end after samples 2 and 5. At 40 ms a sample, windows of 100 ms end after
    // samples 3 and 5, so the first new chunk draws on two source chunks.
    video.chunkSamples = {2, 3, 3};
    SynthFile f;
    f.tracks = {video};
    write(dir / "in.mp4", f);
    const auto result = rebuild(dir / "in.mp4", dir / "out.mp4", dir.path(), {}, 100, 100000);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(expectSampleBytes(dir / "out.mp4", f.tracks), video.sizes.size());
}

// Long stretches of picture that follow on in the source alternate with short pieces of sound
// stored elsewhere, so the copy switches between its long and short ways again and again.
TEST(CorvelRemux, CopiesLongAndShortStretchesInTheirPlaces) {
    using namespace test::mp4;
    test::TempDir dir;
    SynthTrack video = pictureTrack(1000, 40);
    video.sizes.assign(75, 0);
    // Sizes grow by 101 bytes a sample, so a size or position taken from a neighbouring sample
    // would give the wrong bytes. A 500 ms window holds 12 or 13 pictures, about half a megabyte,
    // against roughly 5 KB of sound.
    for (size_t i = 0; i < video.sizes.size(); ++i) video.sizes[i] = 40000 + static_cast<uint32_t>(i) * 101;
    SynthTrack sound;
    sound.id = 2;
    sound.sizes.assign(141, 0);
    for (size_t i = 0; i < sound.sizes.size(); ++i) sound.sizes[i] = 200 + static_cast<uint32_t>(i) % 7;
    SynthFile f;
    f.tracks = {video, sound};
    f.layout = Layout::Sequential;
    write(dir / "in.mp4", f);
    const auto result = rebuild(dir / "in.mp4", dir / "out.mp4", dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(expectSampleBytes(dir / "out.mp4", f.tracks), video.sizes.size() + sound.sizes.size());
    EXPECT_LE(measureInterleave(dir / "out.mp4"), 0.5 + kOverhang);
}

// Short stretches of three tracks stored megabytes apart, many of them across the boundaries of the
// windows the source is read in, with old windows given up for new ones all along: every sample
// still comes out with its own bytes.
TEST(CorvelRemux, CopiesShortStretchesFromFarApartInTheSource) {
    using namespace test::mp4;
    test::TempDir dir;
    SynthTrack video = pictureTrack(1000, 40);
    video.sizes.assign(250, 0);
    // The 250 pictures take about 17.9 MB. Both sound tracks are stored behind them, so the copy
    // has to jump between distant places for each window of 100 ms.
    for (size_t i = 0; i < video.sizes.size(); ++i) video.sizes[i] = 70001 + static_cast<uint32_t>(i) * 13;
    SynthTrack sound;
    sound.id = 2;
    sound.sizes.assign(470, 0);
    for (size_t i = 0; i < sound.sizes.size(); ++i) sound.sizes[i] = 700 + static_cast<uint32_t>(i) % 11;
    // A copy with the same sample sizes, where only the ID differs. Sizes alone cannot tell the
    // two sound tracks apart, so a mix-up has to be caught by the sample bytes, which are built
    // from the ID.
    SynthTrack more = sound;
    more.id = 3;
    SynthFile f;
    f.tracks = {video, sound, more};
    f.layout = Layout::Sequential;
    write(dir / "in.mp4", f);
    const auto result = rebuild(dir / "in.mp4", dir / "out.mp4", dir.path(), {}, 100);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // 250 pictures and twice 470 sound samples make 1190 samples to check.
    EXPECT_EQ(expectSampleBytes(dir / "out.mp4", f.tracks), video.sizes.size() + 2 * sound.sizes.size());
}

}  // namespace
}  // namespace corvel
