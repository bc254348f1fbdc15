/*
 * Builds conversion plans from made-up Matroska tracks and from fixture files, then checks which
 * picture, sound and subtitle tracks they keep, label and convert. Small helpers make the tracks
 * and pass them to PlanBuilder::make, whose result is a ConvertPlan with one choice per sound or
 * subtitle track. Tests that change a choice's keep switch call refresh, or merge, before they
 * read what a sound track becomes, because those fields are worked out from the switches as a
 * whole. The last stage is snapshot(), which reduces a plan to what the conversion needs and gives
 * nothing when the picture can't be copied. Expected values name tracks by Matroska track number,
 * not by position.
 */
#include "convert/plan_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "convert/convert_plan.h"
#include "convert/converter.h"
#include "foundation/matroska_layout.h"
#include "support/test_support.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;
using PlanBuilder::Contents;
using PlanBuilder::TrackStats;

// Type 1 is Matroska's number for a video track. The default codec is H.264, which the plan
// copies; tests that need a refused picture pass another codec, such as V_VP9.
MKVTrack video(int64_t number, bool enabled = true, const std::string& codec = "V_MPEG4/ISO/AVC") {
    MKVTrack track;
    track.number = number;
    track.type = 1;
    track.codecID = codec;
    track.isEnabled = enabled;
    return track;
}

// Type 2 is Matroska's audio track. The sample rate is fixed at 48000 because the snapshot carries
// it, so the expected snapshots below repeat that number. The default flag is off unless asked
// for, which lets a test decide which track leads when no listed language is present.
MKVTrack sound(int64_t number, const std::string& language, const std::string& codec, int64_t channels,
               bool isDefault = false, std::optional<std::string> name = std::nullopt) {
    MKVTrack track;
    track.number = number;
    track.type = 2;
    track.language = language;
    track.codecID = codec;
    track.channels = channels;
    track.sampleRate = 48000;
    track.isDefault = isDefault;
    track.name = std::move(name);
    return track;
}

// Type 17 is Matroska's subtitle track. The forced flag and the name are separate arguments
// because either one can mark a track as foreign parts only.
MKVTrack subtitle(int64_t number, const std::string& language, const std::string& codec = "S_TEXT/UTF8",
                  std::optional<std::string> name = std::nullopt, bool forced = false) {
    MKVTrack track;
    track.number = number;
    track.type = 17;
    track.language = language;
    track.codecID = codec;
    track.name = std::move(name);
    track.isDefault = false;
    track.isForced = forced;
    return track;
}

// Stands between the tests and PlanBuilder::make with defaults for what a test doesn't care about.
// The order differs from make's: here stats come before sidecars, there after them. The length of
// 120 seconds turns up again as the expected duration of the snapshot.
ConvertPlan makePlan(std::vector<MKVTrack> tracks, std::vector<std::string> keep = {"eng"}, TrackStats stats = {},
                     std::vector<fs::path> sidecars = {}, fs::path source = "/films/Film.mkv") {
    Contents contents{120.0, std::move(tracks), {}};
    return PlanBuilder::make(source, contents, keep, sidecars, stats);
}

// Gives the track numbers of the kept sound in the plan's order, so comparing with a list checks
// both the choice and the order.
std::vector<int64_t> keptSound(const ConvertPlan& plan) {
    std::vector<int64_t> kept;
    for (const AudioChoice& choice : plan.audio) {
        if (choice.keep) kept.push_back(choice.track.number);
    }
    return kept;
}

// Finds a choice by its id: "mkv" and the track number for a track in the file, "side:" and the
// file name for a sidecar. The reference points into the plan, so the plan must outlive it.
const SubChoice& sub(const ConvertPlan& plan, const std::string& id) {
    auto found = std::find_if(plan.subs.begin(), plan.subs.end(), [&](const SubChoice& c) { return c.id == id; });
    // Throwing makes a missing id fail the test with its name instead of reading past the end of
    // the list.
    if (found == plan.subs.end()) throw std::runtime_error("no subtitle choice " + id);
    return *found;
}

TEST(PlanBuilderTest, PictureTrackIsTheFirstEnabledOne) {
    ConvertPlan two = makePlan({sound(1, "eng", "A_AAC", 2), video(2), video(3)});
    ASSERT_TRUE(two.video);
    EXPECT_EQ(two.video->number, 2);
    EXPECT_TRUE(two.videoVerdict.isCopy());

    // The disabled H.264 track could be copied, yet the enabled VP9 track after it is chosen and
    // refused. The choice looks at the enabled flag first and never trades it for a codec that
    // would work, and a refused picture leaves no snapshot.
    ConvertPlan disabledFirst = makePlan({video(1, false), video(2, true, "V_VP9")});
    EXPECT_EQ(disabledFirst.video->number, 2);
    EXPECT_FALSE(disabledFirst.videoVerdict.isCopy());
    EXPECT_EQ(disabledFirst.snapshot(), std::nullopt);

    // With no enabled picture track the disabled one still serves, so a flag alone doesn't make a
    // film unconvertible.
    ConvertPlan onlyDisabled = makePlan({video(4, false)});
    EXPECT_EQ(onlyDisabled.video->number, 4);
    EXPECT_TRUE(onlyDisabled.videoVerdict.isCopy());

    ConvertPlan none = makePlan({sound(1, "eng", "A_AAC", 2)});
    EXPECT_FALSE(none.video);
    EXPECT_EQ(none.videoVerdict.unsupportedReason, "no video track");
    EXPECT_EQ(none.snapshot(), std::nullopt);

    // A file cut short is refused as a whole, whatever its picture.
    const ConvertPlan cut =
        PlanBuilder::make("/films/Film.mkv", Contents{120.0, {video(1)}, {}, true}, {"eng"}, {}, {});
    EXPECT_EQ(cut.videoVerdict.unsupportedReason,
              "this file ends early (it may be still downloading or damaged), so Corvel left it untouched");
    EXPECT_EQ(cut.snapshot(), std::nullopt);
}

// One case of sound picking: the languages asked for, the tracks in file order, and the numbers of
// the tracks that must end up kept.
struct PickCase {
    std::string what;
    std::vector<std::string> keep;
    std::vector<MKVTrack> tracks;
    std::vector<int64_t> kept;
};

// For each wanted language the plan keeps at most one surround and one stereo track, each picked
// apart from the other. In the first case TrueHD 7.1 beats AC3 5.1 for the surround place, while
// AAC stereo has no rival for the stereo place, so 2 and 4 stay.
TEST(PlanBuilderTest, SoundPicksPerLanguageByQuality) {
    // Between surround tracks quality decides, then file order; between stereo tracks the default
    // flag comes before quality. If no track has a wanted language, the language of the default
    // track is used, or of the first track when none is flagged. So asking for German in a file
    // with French default sound keeps French tracks 3 and 4.
    const std::vector<PickCase> cases = {
        {"TrueHD 7.1 and AAC stereo over AC3 5.1",
         {"eng"},
         {sound(2, "eng", "A_TRUEHD", 8), sound(3, "eng", "A_AC3", 6), sound(4, "eng", "A_AAC", 2)},
         {2, 4}},
        {"DTS over E-AC3", {"eng"}, {sound(2, "eng", "A_EAC3", 6), sound(3, "eng", "A_DTS", 6)}, {3}},
        {"equal quality keeps the earlier", {"eng"}, {sound(2, "eng", "A_AC3", 6), sound(3, "eng", "A_AC3", 6)}, {2}},
        {"default flag before quality among stereo tracks",
         {"eng"},
         {sound(2, "eng", "A_AC3", 2, false), sound(3, "eng", "A_AAC", 2, true)},
         {3}},
        {"quality among stereo tracks of equal flags",
         {"eng"},
         {sound(2, "eng", "A_AAC", 2, true), sound(3, "eng", "A_FLAC", 2, true)},
         {3}},
        {"commentary never picked",
         {"eng"},
         {sound(2, "eng", "A_AAC", 2, true, "Director's Commentary"), sound(3, "eng", "A_AC3", 6)},
         {3}},
        {"German falls back to the default track's language",
         {"ger"},
         {sound(2, "eng", "A_AC3", 6), sound(3, "fre", "A_AAC", 2, true), sound(4, "fre", "A_DTS", 6),
          sound(5, "eng", "A_AAC", 2)},
         {3, 4}},
        {"without a default flag the first track decides",
         {"German"},
         {sound(2, "fre", "A_AC3", 6), sound(3, "eng", "A_AAC", 2), sound(4, "fre", "A_AAC", 2)},
         {2, 4}},
        {"no languages at all", {}, {sound(2, "eng", "A_AAC", 2), sound(3, "fre", "A_AAC", 2, true)}, {3}},
        {"two languages",
         {"eng", "fre"},
         {sound(2, "eng", "A_AC3", 6), sound(3, "fre", "A_AAC", 2), sound(4, "ger", "A_AAC", 2),
          sound(5, "fre", "A_DTS", 6)},
         {2, 3, 5}},
        {"languages compared by code", {"English"}, {sound(2, "en", "A_AAC", 2), sound(3, "fre", "A_AAC", 2)}, {2}},
    };
    for (const PickCase& c : cases) {
        ConvertPlan plan = makePlan(c.tracks, c.keep);
        EXPECT_EQ(keptSound(plan), c.kept) << c.what;
    }
}

TEST(PlanBuilderTest, SoundLabelsAndFormats) {
    // Counts without a usual layout name are written out, as in "3 channels". An absent count of 0
    // reads as stereo, 7 falls in with 5.1, and 10 is labelled like 8.
    const std::vector<std::pair<int64_t, std::string>> formats = {
        {0, "Stereo"},     {1, "Mono"},         {2, "Stereo"},       {3, "3 channels"},   {4, "4 channels"},
        {5, "5 channels"}, {6, "Surround 5.1"}, {7, "Surround 5.1"}, {8, "Surround 7.1"}, {10, "Surround 7.1"},
    };
    for (const auto& [channels, format] : formats) {
        ConvertPlan plan = makePlan({sound(2, "eng", "A_FLAC", channels)});
        EXPECT_EQ(plan.audio.at(0).format, format) << channels;
        EXPECT_EQ(plan.audio.at(0).label, "English · " + format) << channels;
    }

    // Three tracks with names: the codec suffix after A_AAC must not hide that it is AAC, the
    // unknown language "xx" is shown in capitals, and "Audio Description" counts as commentary
    // just as "Director's Commentary" does.
    ConvertPlan plan = makePlan({sound(2, "eng", "A_AAC/MPEG4/LC", 2, true, "Director's Commentary"),
                                 sound(3, "xx", "A_DTS", 6, false, "Audio Description"),
                                 sound(4, "fre", "A_EAC3", 6, false, "Dolby Atmos")});
    const AudioChoice& commentary = plan.audio[0];
    EXPECT_TRUE(commentary.isCommentary);
    EXPECT_EQ(commentary.label, "English · Stereo · Director's Commentary");
    EXPECT_EQ(commentary.codec, "AAC");
    EXPECT_TRUE(commentary.canCopy);
    EXPECT_EQ(commentary.name, "Director's Commentary");
    EXPECT_TRUE(plan.audio[1].isCommentary);
    EXPECT_FALSE(plan.audio[1].canCopy);
    EXPECT_TRUE(plan.audio[1].label.starts_with("XX · Surround 5.1")) << plan.audio[1].label;
    // Only commentary tracks show their names.
    EXPECT_FALSE(plan.audio[2].isCommentary);
    EXPECT_EQ(plan.audio[2].label, "French · Surround 5.1");
    EXPECT_EQ(plan.audio[2].codec, "E-AC3");
    EXPECT_TRUE(plan.audio[2].canCopy);
}

// A subtitle track without a forced flag is taken for foreign parts only when it has far fewer
// lines than the fullest subtitle track of its language. Against 900 lines, 179 is few enough and
// 200 is not. The fullest track needs at least 20 lines, so 1 against 19 proves nothing, while 3
// against 20 counts.
TEST(PlanBuilderTest, ForcedSubtitlesByLineCount) {
    const std::string countNote = "Looks like foreign parts only (far fewer lines than the full English subtitles)";
    const std::string ocr = "Picture subtitles: read as text (OCR)";
    // The picture track (3) is the one being judged and the text track (4) is its fuller sibling.
    // The sound language varies because the guess is made only for a language whose sound is kept.
    struct Case {
        std::string what;
        int64_t pictureLines;
        int64_t textLines;
        bool statsGiven;
        std::string soundLanguage;
        bool forced;
    };
    const std::vector<Case> cases = {
        {"40 against 900", 40, 900, true, "eng", true},
        {"200 against 900", 200, 900, true, "eng", false},
        {"179 against 900", 179, 900, true, "eng", true},
        {"fullest sibling of 19 lines", 1, 19, true, "eng", false},
        {"fullest sibling of 20 lines", 3, 20, true, "eng", true},
        {"no counts", 40, 900, false, "eng", false},
        {"no lines of its own", 0, 900, true, "eng", false},
        {"language whose sound is not kept", 40, 900, true, "fre", false},
    };
    for (const Case& c : cases) {
        TrackStats stats;
        // Stats are keyed by track number and their first value is the line count. The video's
        // 5000 must not serve as the yardstick: measured against it, 200 lines, and even the text
        // track's 900, would look like foreign parts.
        if (c.statsGiven) stats = {{1, {5000, 1}}, {3, {c.pictureLines, 1}}, {4, {c.textLines, 1}}};
        // In the case with French sound no English sound exists, so the fallback keeps the French
        // track. The English subtitles then have no kept sound of their own language, and 40 lines
        // against 900 no longer mark them.
        ConvertPlan plan = makePlan({video(1), sound(2, c.soundLanguage, "A_AAC", 2, true),
                                     subtitle(3, "eng", "S_HDMV/PGS"), subtitle(4, "eng", "S_TEXT/UTF8")},
                                    {"eng"}, stats);
        const SubChoice& picture = sub(plan, "mkv3");
        EXPECT_EQ(picture.kind, SubKind::picture) << c.what;
        EXPECT_EQ(picture.isForced, c.forced) << c.what;
        // A guess made from counts is explained in the note, in front of the remark on OCR that
        // picture subtitles get in either case. The label changes too, so the user can see why the
        // track is kept and switch it off.
        if (c.forced) {
            EXPECT_EQ(picture.label, "English · Foreign parts only") << c.what;
            EXPECT_EQ(picture.note, countNote + ". " + ocr) << c.what;
            EXPECT_TRUE(picture.keep) << c.what;
        } else {
            EXPECT_EQ(picture.label, "English") << c.what;
            EXPECT_EQ(picture.note, ocr) << c.what;
        }
        // The fullest track is what the others are measured against, so it is never forced by
        // count itself. As text, it also needs no note on OCR.
        EXPECT_FALSE(sub(plan, "mkv4").isForced) << c.what;
        EXPECT_EQ(sub(plan, "mkv4").note, std::nullopt) << c.what;
    }
}

// Whether a track can be read depends on its content encodings as well as its codec. Tracks 3 and
// 4 have the same codec and language, and only the encoding sets them apart.
TEST(PlanBuilderTest, SubtitlesWhoseFramesCannotBeReadAreNotOffered) {
    MKVTrack compressed = subtitle(3, "eng", "S_HDMV/PGS");
    // An encoding left at its defaults is one the plan can read, so being compressed is no reason
    // for refusal in itself.
    compressed.contentEncodings = {MKVContentEncoding{}};
    MKVTrack encrypted = subtitle(4, "eng", "S_HDMV/PGS");
    encrypted.contentEncodings = {MKVContentEncoding{.type = MKVContentEncoding::encryption}};
    MKVTrack lzo = subtitle(5, "eng", "S_TEXT/UTF8");
    // Algorithm 2 is LZO in Matroska. The codec here is plain text, which shows that the encoding
    // alone is enough to refuse a track.
    lzo.contentEncodings = {MKVContentEncoding{.algorithm = 2}};
    ConvertPlan plan = makePlan({video(1), sound(2, "eng", "A_AAC", 2, true), compressed, encrypted, lzo});
    EXPECT_EQ(sub(plan, "mkv3").unsupportedReason, std::nullopt);
    EXPECT_TRUE(sub(plan, "mkv3").keep);
    EXPECT_EQ(sub(plan, "mkv4").unsupportedReason, "this track is encrypted and can't be read");
    EXPECT_FALSE(sub(plan, "mkv4").keep);
    // A refused track carries its reason and no note: promising OCR for a track that can't be read
    // would contradict it.
    EXPECT_EQ(sub(plan, "mkv4").note, std::nullopt);
    EXPECT_EQ(sub(plan, "mkv5").unsupportedReason, "this track is compressed with LZO, which can't be read");
    EXPECT_FALSE(sub(plan, "mkv5").keep);
    // Unreadable subtitles don't stop the conversion. The snapshot is still made and simply holds
    // the one subtitle track that can be carried.
    ASSERT_TRUE(plan.snapshot());
    EXPECT_EQ(plan.snapshot()->subs.size(), 1u);
}

// English is the only language listed and the only sound, so the keep switches below show how
// kind, forced marks and language act together. Each of the six subtitle tracks gets a choice,
// even those that can't be converted, so that the user sees them with a reason.
TEST(PlanBuilderTest, SubtitleKindsLabelsAndKeeping) {
    ConvertPlan plan = makePlan({video(1), sound(2, "eng", "A_AAC", 2, true), subtitle(3, "eng", "S_VOBSUB"),
                                 subtitle(4, "eng", "S_DVBSUB"), subtitle(5, "fre", "S_TEXT/ASS", std::nullopt, true),
                                 subtitle(6, "en", "S_TEXT/UTF8", "English SDH"), subtitle(7, "ger", "S_TEXT/WEBVTT"),
                                 subtitle(8, "spa", "S_TEXT/UTF8", "Spanish Foreign Parts")});
    ASSERT_EQ(plan.subs.size(), 6u);
    const SubChoice& vobsub = sub(plan, "mkv3");
    EXPECT_EQ(vobsub.unsupportedReason, "picture subtitles of this kind (VobSub) can't be read yet");
    // The picture kind is given to PGS, which is read by OCR. VobSub is refused and stays at the
    // text kind, so code that treats picture tracks specially must check the reason as well as the
    // kind.
    EXPECT_EQ(vobsub.kind, SubKind::text);
    EXPECT_FALSE(vobsub.keep);
    EXPECT_EQ(vobsub.note, std::nullopt);
    EXPECT_EQ(sub(plan, "mkv4").unsupportedReason, "S_DVBSUB subtitles can't be converted");
    EXPECT_FALSE(sub(plan, "mkv4").keep);

    const SubChoice& french = sub(plan, "mkv5");
    EXPECT_TRUE(french.isForced);
    EXPECT_EQ(french.label, "French · Foreign parts only");
    EXPECT_FALSE(french.keep);  // French sound is not kept

    // The file says "en", while the choice holds the three-letter code, so the comparison with the
    // wanted "eng" works. The SDH mark comes from the track's name.
    const SubChoice& sdh = sub(plan, "mkv6");
    EXPECT_EQ(sdh.language, "eng");
    EXPECT_EQ(sdh.label, "English · SDH (for the hard of hearing)");
    EXPECT_TRUE(sdh.keep);
    // A choice comes either from a track or from a sidecar file. The one that applies is set and
    // the other stays empty, here and in the sidecar test.
    EXPECT_EQ(sdh.track->number, 6);
    EXPECT_FALSE(sdh.sidecar);

    EXPECT_EQ(sub(plan, "mkv7").kind, SubKind::text);
    EXPECT_FALSE(sub(plan, "mkv7").keep);
    EXPECT_TRUE(sub(plan, "mkv8").isForced);  // by its name

    // A forced track is kept when the sound of its language is, even when its language is not listed.
    ConvertPlan withFrench = makePlan({video(1), sound(2, "fre", "A_AAC", 2, true),
                                       subtitle(4, "fre", "S_TEXT/UTF8", "Forced"), subtitle(5, "fre")},
                                      {"ger"});
    ASSERT_EQ(keptSound(withFrench), (std::vector<int64_t>{2}));
    EXPECT_TRUE(sub(withFrench, "mkv4").keep);
    EXPECT_FALSE(sub(withFrench, "mkv5").keep);
}

// Sidecars become choices in the order they are passed, after the file's own subtitles. The source
// must share their stem, since the words after "My Movie" are what gives the language and the
// forced mark.
TEST(PlanBuilderTest, SidecarChoices) {
    ConvertPlan plan = makePlan({video(1), sound(2, "eng", "A_AAC", 2, true)}, {"eng"}, {},
                                {"/films/My Movie.French.forced.srt", "/films/My Movie.en.srt", "/films/My Movie.srt"},
                                "/films/My Movie.mkv");
    ASSERT_EQ(plan.subs.size(), 3u);
    const SubChoice& forced = plan.subs[0];
    EXPECT_EQ(forced.id, "side:My Movie.French.forced.srt");
    EXPECT_EQ(forced.kind, SubKind::sidecar);
    EXPECT_EQ(forced.language, "fre");
    EXPECT_TRUE(forced.isForced);
    EXPECT_EQ(forced.label, "French · Foreign parts only");
    // Recognised as forced, but French sound isn't kept and French isn't listed, so nothing asks
    // for it.
    EXPECT_FALSE(forced.keep);
    EXPECT_EQ(forced.sidecar, fs::path("/films/My Movie.French.forced.srt"));
    EXPECT_FALSE(forced.track);

    const SubChoice& english = plan.subs[1];
    EXPECT_EQ(english.id, "side:My Movie.en.srt");
    EXPECT_EQ(english.language, "eng");
    EXPECT_EQ(english.label, "English");
    EXPECT_TRUE(english.keep);
    EXPECT_EQ(english.note, "From the file My Movie.en.srt");
    EXPECT_EQ(english.unsupportedReason, std::nullopt);

    // A name without a language takes the language of the default sound.
    ConvertPlan german = makePlan({video(1), sound(2, "ger", "A_AAC", 2, true)}, {"eng"}, {}, {"/films/My Movie.srt"},
                                  "/films/My Movie.mkv");
    EXPECT_EQ(german.subs.at(0).language, "ger");
    // German sound is kept only as a fallback, as English was asked for. That is enough to keep a
    // forced subtitle of the same language, but not a full one like this.
    EXPECT_FALSE(german.subs.at(0).keep);
}

// Reads a language and a forced mark from a sidecar's name, given the film's stem and the language
// of the default sound.
TEST(PlanBuilderTest, SidecarNames) {
    struct Case {
        std::string file;
        std::string audioLang;
        PlanBuilder::SidecarInfo info;
    };
    // The stem is matched without regard to case, and dots, underscores and hyphens all separate
    // words, so "my movie_de-foreign" gives German and forced. With no usable word the sound's
    // language is taken, and when that is no known language either, as with "und" beside "xx", the
    // answer is English.
    const std::vector<Case> cases = {
        {"/x/My Movie.en.srt", "eng", {"eng", false}},
        {"/x/My Movie.French.forced.srt", "eng", {"fre", true}},
        {"/x/My Movie.srt", "ger", {"ger", false}},
        {"/x/My Movie.srt", "fre", {"fre", false}},
        {"/x/My Movie.und.srt", "xx", {"eng", false}},
        {"/x/my movie_de-foreign.srt", "eng", {"ger", true}},
        {"/x/Other.es.srt", "eng", {"spa", false}},
        // The first word that gives a code wins, as a user can see and untick.
        {"/x/My Movie.sdh.en.srt", "eng", {"sdh", false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlanBuilder::sidecarInfo(c.file, "My Movie", c.audioLang), c.info) << c.file;
    }
}

// A sidecar is a file in the source's folder whose name begins with the film's stem and ends in
// .srt, both compared without regard to case.
TEST(PlanBuilderTest, FindSidecarsBesideTheSource) {
    test::TempDir dir;
    // "Film 2.srt" is found as well, since only the beginning of the name is compared.
    // "Film.srt.txt" fails on its extension, and the last name is passed over because its bytes
    // are not valid UTF-8.
    for (const std::string name : {"film.EN.SRT", "Film.fr.srt", "Other.srt", "Film 2.srt", "Film.mkv", "Film.srt.txt",
                                   "Film.\xff\xfe.srt"}) {
        test::writeFile(dir / name, "1\n");
    }
    std::vector<fs::path> found = PlanBuilder::findSidecars(dir / "Film.mkv");
    // The order is by bytes, which keeps it the same whatever order the folder is listed in: a
    // space sorts before a dot, and a capital F before a small one.
    std::vector<fs::path> expected = {dir / "Film 2.srt", dir / "Film.fr.srt", dir / "film.EN.SRT"};
    EXPECT_EQ(found, expected);

    // A folder that can't be listed gives an empty result instead of an exception, so a plan can
    // still be made without sidecars.
    EXPECT_TRUE(PlanBuilder::findSidecars(dir / "missing" / "Film.mkv").empty());
}

// What a track becomes depends on its codec, its channels and whether a kept stereo track of the
// same language stands beside it. Such a partner spares a surround track its extra stereo version,
// as DTS 5.1 shows: AC3 5.1 and AAC stereo when alone, only AC3 5.1 with a partner.
TEST(PlanBuilderTest, RefreshSaysWhatEverySoundTrackBecomes) {
    const std::string kept = "Kept as it is";
    const std::string keptPlus = "Kept as it is, plus an AAC stereo track";
    const std::string both = "Will be converted so Apple TV can play it (AC3 5.1 and AAC stereo)";
    const std::string surround = "Will be converted so Apple TV can play it (AC3 5.1)";
    const std::string stereo = "Will be converted so Apple TV can play it (AAC stereo)";
    struct Case {
        std::string what;
        std::vector<MKVTrack> tracks;  // all kept
        std::vector<std::string> becomes;
        std::vector<std::array<bool, 3>> flags;  // copy, surround, stereo
    };
    // Six or eight channels give a surround version when the codec can't be copied, while four and
    // seven give stereo only. A FLAC stereo track still becomes AAC beside a partner, because
    // otherwise nothing playable would be left of it.
    const std::vector<Case> cases = {
        {"AAC 5.1 alone", {sound(2, "eng", "A_AAC", 6)}, {keptPlus}, {{true, false, true}}},
        {"AAC 5.1 with a stereo partner",
         {sound(2, "eng", "A_AAC", 6), sound(3, "eng", "A_AAC", 2)},
         {kept, kept},
         {{true, false, false}, {true, false, false}}},
        {"DTS 5.1 alone", {sound(2, "eng", "A_DTS", 6)}, {both}, {{false, true, true}}},
        {"DTS 5.1 with a partner",
         {sound(2, "eng", "A_DTS", 6), sound(3, "eng", "A_AAC", 2)},
         {surround, kept},
         {{false, true, false}, {true, false, false}}},
        {"partner of another language does not count",
         {sound(2, "eng", "A_DTS", 6), sound(3, "fre", "A_AAC", 2)},
         {both, kept},
         {{false, true, true}, {true, false, false}}},
        {"DTS 6.1", {sound(2, "eng", "A_DTS", 7)}, {stereo}, {{false, false, true}}},
        {"TrueHD 7.1", {sound(2, "eng", "A_TRUEHD", 8)}, {both}, {{false, true, true}}},
        {"FLAC stereo beside a stereo partner",
         {sound(2, "eng", "A_FLAC", 2), sound(3, "eng", "A_AAC", 2)},
         {stereo, kept},
         {{false, false, true}, {true, false, false}}},
        {"four-channel Opus", {sound(2, "eng", "A_OPUS", 4)}, {stereo}, {{false, false, true}}},
    };
    for (const Case& c : cases) {
        ConvertPlan plan = makePlan(c.tracks);
        // Picking would leave some of these tracks out, so every switch is set by hand first. The
        // refresh must come after that, because the texts and flags still describe the old
        // switches until then.
        for (AudioChoice& choice : plan.audio) choice.keep = true;
        PlanBuilder::refresh(plan);
        for (size_t i = 0; i < plan.audio.size(); ++i) {
            const AudioChoice& choice = plan.audio[i];
            EXPECT_EQ(choice.becomes, c.becomes[i]) << c.what << " " << i;
            EXPECT_EQ((std::array<bool, 3>{choice.copyOriginal, choice.makeSurround, choice.makeStereo}), c.flags[i])
                << c.what << " " << i;
        }
    }

    // The track was kept and default when the plan was made. Switching it off must clear all of
    // its flags, or the conversion could still make output from a track the user left out.
    ConvertPlan plan = makePlan({sound(2, "eng", "A_DTS", 6, true)});
    plan.audio[0].keep = false;
    PlanBuilder::refresh(plan);
    EXPECT_EQ(plan.audio[0].becomes, "Left out");
    EXPECT_FALSE(plan.audio[0].copyOriginal || plan.audio[0].makeSurround || plan.audio[0].makeStereo ||
                 plan.audio[0].isDefault);
}

// Exactly one kept track becomes the default. The order of the wanted languages decides first,
// then the channel count, then the file's default flag, then file order.
TEST(PlanBuilderTest, DefaultSound) {
    struct Case {
        std::string what;
        std::vector<std::string> keep;
        std::vector<MKVTrack> tracks;  // all kept
        std::optional<int64_t> defaultTrack;
    };
    // In the last case no language is wanted, so German and English rank alike and the six
    // channels of track 3 win over the two of track 2, although track 2 comes first.
    const std::vector<Case> cases = {
        {"language order before channels",
         {"fre", "eng"},
         {sound(2, "eng", "A_AC3", 6), sound(3, "fre", "A_AAC", 2)},
         3},
        {"channels before the flag", {"eng"}, {sound(2, "eng", "A_AAC", 2, true), sound(3, "eng", "A_AC3", 6)}, 3},
        {"flag before order", {"eng"}, {sound(2, "eng", "A_AC3", 6), sound(3, "eng", "A_DTS", 6, true)}, 3},
        {"order last", {"eng"}, {sound(2, "eng", "A_AC3", 6), sound(3, "eng", "A_DTS", 6)}, 2},
        {"languages not listed rank last", {}, {sound(2, "ger", "A_AAC", 2), sound(3, "eng", "A_AC3", 6)}, 3},
    };
    for (const Case& c : cases) {
        ConvertPlan plan = makePlan(c.tracks, c.keep);
        for (AudioChoice& choice : plan.audio) choice.keep = true;
        PlanBuilder::refresh(plan);
        // Doubles as a guard: it is still empty when the first default is met, so a second one
        // fails the check before it replaces the first.
        std::optional<int64_t> found;
        for (const AudioChoice& choice : plan.audio) {
            if (!choice.isDefault) continue;
            EXPECT_FALSE(found) << c.what << ": two defaults";
            found = choice.track.number;
        }
        EXPECT_EQ(found, c.defaultTrack) << c.what;
    }

    // The file's own default flag doesn't survive when the track is left out: with no sound kept,
    // there is no default.
    ConvertPlan nothing = makePlan({sound(2, "eng", "A_AAC", 2, true)});
    nothing.audio[0].keep = false;
    PlanBuilder::refresh(nothing);
    EXPECT_FALSE(nothing.audio[0].isDefault);
}

// A plan is rebuilt when its inputs change, and the user's decisions must live through that. A
// keep switch is carried over only from a choice marked touched; labels, texts and untouched
// switches come from the new plan.
TEST(PlanBuilderTest, MergeCarriesOnlyTheUsersSwitches) {
    std::vector<MKVTrack> tracks = {video(1), sound(2, "eng", "A_AC3", 6), sound(3, "eng", "A_AAC", 2, true),
                                    sound(4, "fre", "A_AAC", 2), subtitle(5, "eng")};
    std::vector<fs::path> sidecars = {"/films/Film.fr.srt"};
    ConvertPlan old = makePlan(tracks, {"eng"}, {}, sidecars);
    ASSERT_EQ(keptSound(old), (std::vector<int64_t>{2, 3}));
    // Positions follow the tracks above: audio 0, 1 and 2 are tracks 2, 3 and 4, subs 0 is track 5
    // and subs 1 is the sidecar. Touched and untouched changes are mixed on purpose, to show which
    // of them travel.
    old.audio[1].keep = false;  // the user switched English stereo off
    old.audio[1].touched = true;
    old.audio[1].label = "changed by hand";
    old.audio[2].keep = true;  // untouched: does not travel
    old.subs[1].keep = true;
    old.subs[1].touched = true;
    old.subs[0].keep = false;  // untouched

    ConvertPlan rebuilt = makePlan(tracks, {"eng"}, {}, sidecars);
    PlanBuilder::merge(old, rebuilt);
    // Track 3 is gone because its change was touched. French track 4 was switched on without that
    // mark, so the new plan's own decision stands.
    EXPECT_EQ(keptSound(rebuilt), (std::vector<int64_t>{2}));
    EXPECT_TRUE(rebuilt.audio[1].touched);
    EXPECT_EQ(rebuilt.audio[1].label, "English · Stereo");
    EXPECT_EQ(rebuilt.audio[1].becomes, "Left out");
    // Refreshed: without its stereo partner the AC3 5.1 track gets a stereo version.
    EXPECT_EQ(rebuilt.audio[0].becomes, "Kept as it is, plus an AAC stereo track");
    EXPECT_TRUE(rebuilt.audio[0].isDefault);
    EXPECT_TRUE(sub(rebuilt, "side:Film.fr.srt").keep);
    EXPECT_TRUE(sub(rebuilt, "side:Film.fr.srt").touched);
    EXPECT_TRUE(sub(rebuilt, "mkv5").keep);
    EXPECT_FALSE(sub(rebuilt, "mkv5").touched);

    // Once the file is gone, the sidecar choice has no partner and the user's switch goes with it.
    ConvertPlan withoutFile = makePlan(tracks, {"eng"});
    // Merging adds no choices to the new plan. The sound switch still arrives, so one missing
    // partner doesn't stop the rest from being carried.
    PlanBuilder::merge(old, withoutFile);
    EXPECT_EQ(withoutFile.subs.size(), 1u);
    EXPECT_FALSE(withoutFile.audio[1].keep);

    // A touched sound choice whose track is gone is dropped.
    ConvertPlan fewer = makePlan({video(1), sound(2, "eng", "A_AC3", 6)});
    PlanBuilder::merge(old, fewer);
    EXPECT_EQ(keptSound(fewer), (std::vector<int64_t>{2}));
}

// Only kept choices that can be converted reach the snapshot, in plan order, with the outcome
// already settled for each of them.
TEST(PlanBuilderTest, SnapshotCarriesWhatTheConversionNeeds) {
    // The three listed languages test how codes are written: "xx" is unknown and becomes "und",
    // "English" becomes "eng", and "qqq" passes through unchanged. French isn't listed, so sound
    // track 5 is left out and the forced French subtitle must be switched on by hand below.
    ConvertPlan plan = makePlan({video(1), sound(2, "xx", "A_DTS", 6, true), sound(3, "English", "A_AAC", 2),
                                 sound(4, "qqq", "A_AAC", 2), sound(5, "fre", "A_AAC", 2), subtitle(6, "eng"),
                                 subtitle(7, "eng", "S_VOBSUB"), subtitle(8, "fre", "S_HDMV/PGS", "forced")},
                                {"xx", "eng", "qqq"}, {}, {"/films/Film.en.srt"});
    plan.subs[1].keep = true;  // kept, but it can't be converted
    plan.subs[2].keep = true;
    plan.chapters = {{0, "One", std::nullopt}};
    ASSERT_EQ(keptSound(plan), (std::vector<int64_t>{2, 3, 4}));

    auto snapshot = plan.snapshot();
    ASSERT_TRUE(snapshot);
    ConvertPlanSnapshot expected;
    expected.video = 1;
    expected.videoCodec = "V_MPEG4/ISO/AVC";
    expected.duration = 120.0;
    expected.hasChapters = true;
    // The DTS track is default because "xx" is listed first. It has no stereo partner in its own
    // language, so both new versions are made; the stereo tracks in other languages don't count.
    expected.audio = {
        {2, "und", "XX · Surround 5.1", false, true, true, 6, 48000, true},
        // Labels name the language as the file writes it.
        {3, "eng", "ENGLISH · Stereo", true, false, false, 2, 48000, false},
        {4, "qqq", "QQQ · Stereo", true, false, false, 2, 48000, false},
    };
    // The fourth value numbers the subtitles the snapshot carries, not the plan's choices. VobSub
    // track 7 takes no number, so track 8 gets 1 and the sidecar 2.
    expected.subs = {
        {"mkv6", 6, std::nullopt, 0, "eng", "English", false, false},
        {"mkv8", 8, std::nullopt, 1, "fre", "French · Foreign parts only", true, false},
        {"side:Film.en.srt", std::nullopt, fs::path("/films/Film.en.srt"), 2, "eng", "English", false, false},
    };
    // The track it can't carry is named, with why, for the job's result.
    expected.leftOut = {
        "Subtitle track 7 (English): picture subtitles of this kind (VobSub) can't be read yet; left out"};
    EXPECT_EQ(*snapshot, expected);

    // Neither chapters nor sound is required: a film whose sound is all switched off still gives a
    // snapshot, with an empty sound list.
    plan.chapters.clear();
    for (AudioChoice& choice : plan.audio) choice.keep = false;
    snapshot = plan.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->hasChapters);
    EXPECT_TRUE(snapshot->audio.empty());
}

// Two equal AC3 tracks and a forced guess by count (30 lines against 400) are in the input because
// ties and lookups by track number are where a result could vary from run to run.
TEST(PlanBuilderTest, SameInputsGiveTheSamePlan) {
    std::vector<MKVTrack> tracks = {video(1), sound(2, "eng", "A_AC3", 6), sound(3, "eng", "A_AC3", 6),
                                    sound(4, "fre", "A_AAC", 2), subtitle(5, "eng", "S_HDMV/PGS"), subtitle(6, "eng")};
    TrackStats stats = {{5, {30, 1}}, {6, {400, 1}}};
    ConvertPlan first = makePlan(tracks, {"eng"}, stats, {"/films/Film.fr.srt"});
    ConvertPlan second = makePlan(tracks, {"eng"}, stats, {"/films/Film.fr.srt"});
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.snapshot(), second.snapshot());
}

// The reader's fixtures: ffmpeg writes one frame per block, mkvmerge laces its sound.
TEST(PlanBuilderTest, TheFilmsLengthAndWorkSpaceComeFromItsPictureAndSound) {
    const fs::path path = test::fixture("long_cue.mkv");
    const auto mkv = MKVFile::open(path);
    ASSERT_TRUE(mkv);
    // Ten seconds of film whose subtitle line runs on to 1,193 hours, which the Duration counts.
    ASSERT_GT(mkv->durationSeconds().value_or(0), 4e6);
    const ConvertPlan plan = PlanBuilder::make(path, *mkv, {"eng"}, {}, {});
    ASSERT_TRUE(plan.duration);
    EXPECT_NEAR(*plan.duration, 10.0, 0.05);
    const auto snapshot = plan.snapshot();
    // The snapshot must pass on the corrected length, since the estimate of work space is made
    // from it.
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->duration, plan.duration);
    // The work space holds the source and ten seconds of decoded sound, not terabytes.
    const uint64_t size = fs::file_size(path);
    // The need grows with the film's length, so a result below that for 11 seconds shows that the
    // ten seconds were used. The file's own Duration would give a need far above it.
    EXPECT_LT(Converter::workSpaceNeed(size, snapshot->duration), Converter::workSpaceNeed(size, 11.0));
}

// The refusal works like that of an unsupported codec: it is recorded in the picture's verdict,
// while the sound is still chosen, so the user sees a full plan with one clear reason.
TEST(PlanBuilderTest, AnOrderedEditionIsRefusedWithItsReason) {
    const fs::path path = test::fixture("ordered_edition.mkv");
    const auto mkv = MKVFile::open(path);
    ASSERT_TRUE(mkv);
    const ConvertPlan plan = PlanBuilder::make(path, *mkv, {"eng"}, {}, {});
    EXPECT_FALSE(plan.videoVerdict.isCopy());
    EXPECT_EQ(plan.videoVerdict.unsupportedReason, orderedEditionSentence);
    // Anything else about the file is planned as usual.
    ASSERT_EQ(plan.audio.size(), 1u);
    EXPECT_TRUE(plan.audio[0].keep);
}

// Runs the whole path on real files: open, count blocks, build the plan, take the snapshot. Each
// block keeps its own file open to its end, because the expected length is read through the same
// descriptor.
TEST(PlanBuilderTest, PlansOfMatroskaFixtures) {
    {
        const fs::path path = test::fixture("ffmpeg.mkv");
        auto mkv = MKVFile::open(path);
        ASSERT_TRUE(mkv);
        ConvertPlan plan = PlanBuilder::make(path, *mkv, {"eng"}, {}, mkv->blockStats());
        EXPECT_TRUE(plan.videoVerdict.isCopy());
        ASSERT_EQ(plan.audio.size(), 2u);
        EXPECT_EQ(plan.audio[0].label, "English · Stereo");
        EXPECT_EQ(plan.audio[0].becomes, "Kept as it is");
        EXPECT_TRUE(plan.audio[0].isDefault);
        EXPECT_EQ(plan.audio[1].label, "German · Surround 5.1");
        EXPECT_EQ(plan.audio[1].becomes, "Left out");
        ASSERT_EQ(plan.subs.size(), 2u);
        // Recognised as foreign parts, but the kept sound is English, so it stays off and the
        // snapshot below holds only track 4.
        EXPECT_EQ(plan.subs[1].label, "French · Foreign parts only");
        EXPECT_FALSE(plan.subs[1].keep);

        ConvertPlanSnapshot expected;
        expected.video = 1;
        expected.videoCodec = "V_MPEG4/ISO/AVC";
        // The picture's and sound's length: the subtitles end before them.
        expected.duration = EBML::filmSeconds(mkv->fd());
        ASSERT_TRUE(expected.duration && mkv->durationSeconds());
        // The expected length comes from the same kind of measurement the plan makes, so equality
        // alone could hide an error common to both. Comparing it with the file's Duration ties it
        // to an independent number.
        EXPECT_NEAR(*expected.duration, *mkv->durationSeconds(), 0.01);
        expected.hasChapters = true;
        expected.audio = {{2, "eng", "English · Stereo", true, false, false, 2, 48000, true}};
        expected.subs = {{"mkv4", 4, std::nullopt, 0, "eng", "English", false, false}};
        EXPECT_EQ(plan.snapshot(), expected);
    }
    {
        const fs::path path = test::fixture("mkvmerge.mkv");
        auto mkv = MKVFile::open(path);
        ASSERT_TRUE(mkv);
        ConvertPlan plan = PlanBuilder::make(path, *mkv, {"eng", "jpn"}, {}, mkv->blockStats());
        ASSERT_EQ(plan.audio.size(), 2u);
        EXPECT_EQ(plan.audio[0].label, "English · Stereo");
        EXPECT_EQ(plan.audio[0].becomes, "Kept as it is");
        EXPECT_EQ(plan.audio[1].label, "Japanese · Surround 5.1");
        // The English stereo track is no partner for Japanese sound, so the 5.1 track is copied
        // and gets a stereo version as well.
        EXPECT_EQ(plan.audio[1].becomes, "Kept as it is, plus an AAC stereo track");
        ASSERT_EQ(plan.subs.size(), 2u);
        EXPECT_EQ(plan.subs[0].label, "Spanish · SDH (for the hard of hearing)");
        EXPECT_FALSE(plan.subs[0].keep);
        EXPECT_EQ(plan.subs[1].label, "English");
        EXPECT_TRUE(plan.subs[1].keep);

        ConvertPlanSnapshot expected;
        expected.video = 1;
        expected.videoCodec = "V_MPEG4/ISO/AVC";
        // The picture's and sound's length: the subtitles end before them.
        expected.duration = EBML::filmSeconds(mkv->fd());
        ASSERT_TRUE(expected.duration && mkv->durationSeconds());
        EXPECT_NEAR(*expected.duration, *mkv->durationSeconds(), 0.01);
        expected.hasChapters = false;
        // English is listed before Japanese, so the stereo track is default in spite of the
        // other's six channels. In the second entry copy and stereo are both set, which is what
        // "plus an AAC stereo track" means.
        expected.audio = {{2, "eng", "English · Stereo", true, false, false, 2, 48000, true},
                          {3, "jpn", "Japanese · Surround 5.1", true, false, true, 6, 48000, false}};
        // The Spanish track comes first in the plan but isn't kept, so the numbering starts at 0
        // with track 5.
        expected.subs = {{"mkv5", 5, std::nullopt, 0, "eng", "English", false, false}};
        EXPECT_EQ(plan.snapshot(), expected);
    }
}

}  // namespace
}  // namespace corvel
