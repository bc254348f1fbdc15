/*
 * Exercises the functions that turn tracks, choices and plans into the text, tones and view kinds
 * of the review screen, and those that apply a tick to a plan. No widget is made here. The wording
 * tests compare whole strings, so a changed word, separator or plural fails. The last test covers
 * the writes: a choice is looked up by track number or id, and the caller gets a changed copy, or
 * an empty optional when nothing may be written. A sound write also runs PlanBuilder::refresh,
 * while a subtitle write doesn't.
 */
#include "screens/review/track_list_presenter.h"

#include <gtest/gtest.h>

#include "convert/plan_builder.h"
#include "screens/kit/theme.h"

namespace corvel {
namespace {

namespace P = TrackListPresenter;

// Sets what the picture line is made from: codec, size and HDR flag. The type follows Matroska's
// numbering, where 1 is video, 2 audio and 17 subtitles.
MKVTrack video(std::string codec, int64_t width, int64_t height, bool hdr) {
    MKVTrack track;
    track.number = 1;
    track.type = 1;
    track.codecID = std::move(codec);
    track.pixelWidth = width;
    track.pixelHeight = height;
    track.hasHDRColour = hdr;
    return track;
}

// Passing std::nullopt leaves choice.track empty, which is how the tests below stand for a
// subtitle in a file of its own.
SubChoice sub(std::string id, std::optional<int64_t> track, SubKind kind, std::string language, std::string label,
              bool forced = false) {
    SubChoice choice;
    choice.id = std::move(id);
    if (track) {
        // The optional has to hold a track before its fields are set, because writing through an
        // empty one is undefined.
        choice.track = MKVTrack{};
        choice.track->number = *track;
        choice.track->type = 17;
    }
    choice.kind = kind;
    choice.language = std::move(language);
    choice.label = std::move(label);
    choice.isForced = forced;
    return choice;
}

TEST(TrackListPresenter, PictureLines) {
    struct Case {
        MKVTrack track;
        std::string expected;
    } cases[] = {
        {video("V_MPEGH/ISO/HEVC", 3840, 2160, true), "HEVC \u00b7 3840\u00d72160 \u00b7 HDR"},
        {video("V_MPEG4/ISO/AVC", 1920, 1080, false), "H.264 \u00b7 1920\u00d71080"},
        // Only the exact letters name HEVC.
        {video("V_MPEGH/ISO/hevc", 1280, 720, false), "H.264 \u00b7 1280\u00d7720"},
    };
    // The lower-case ID ends up as H.264 because the match respects case. Without HDR the line
    // stops after the size, with no separator left over.
    for (const Case& c : cases) EXPECT_EQ(P::pictureLine(c.track), c.expected);

    // The reason arrives as a clause with a small first letter and no full stop. The function
    // capitalises it, closes it and adds the sentence about skipping.
    EXPECT_EQ(P::unsupportedLine("an old video format (Xvid, DivX or VC-1): Apple TV can't play it, and Corvel never "
                                 "re-encodes video"),
              "An old video format (Xvid, DivX or VC-1): Apple TV can't play it, and Corvel never re-encodes video. "
              "This file is skipped.");
    // The first character is a whole grapheme, upper-cased as Unicode says.
    EXPECT_EQ(P::unsupportedLine("\u00e9crit en VC-1"), "\u00c9crit en VC-1. This file is skipped.");
    EXPECT_EQ(P::sectionTitle("Subtitles"), "SUBTITLES");
}

TEST(TrackListPresenter, GroupTitlesCountTheChoicesLeftOut) {
    // One takes the singular noun and two the plural; "left out" stays the same in both.
    EXPECT_EQ(P::soundGroupTitle(1), "1 more sound track, left out");
    EXPECT_EQ(P::soundGroupTitle(2), "2 more sound tracks, left out");
    EXPECT_EQ(P::subtitleGroupTitle(1), "1 other subtitle, left out");
    EXPECT_EQ(P::subtitleGroupTitle(2), "2 other subtitles, left out");
}

TEST(TrackListPresenter, SoundSecondLinesAndTheirColours) {
    struct Case {
        const char* name;
        bool keep;
        bool copyOriginal;
        bool commentary;
        std::string text;
        Tone tone;
    } cases[] = {
        {"converted", true, false, false, "Will be converted so Apple TV can play it (AAC stereo)", Tone::orange},
        {"copied", true, true, false, "Kept as it is", Tone::secondary},
        {"commentary left out", false, false, true, "Commentary, left out", Tone::secondary},
        {"left out", false, true, false, "Left out", Tone::secondary},
    };
    // Orange needs a kept track that isn't copied. The commentary case has copyOriginal false too,
    // yet stays secondary because it isn't kept.
    for (const Case& c : cases) {
        AudioChoice choice;
        choice.keep = c.keep;
        choice.copyOriginal = c.copyOriginal;
        choice.isCommentary = c.commentary;
        // For the commentary case this says just "Left out" while the expected text is
        // "Commentary, left out", so the presenter has to take that wording from isCommentary and
        // not from becomes.
        choice.becomes = c.keep ? c.text : "Left out";
        const auto line = P::soundSecondLine(choice);
        EXPECT_EQ(line.text, c.text) << c.name;
        EXPECT_EQ(line.tone, c.tone) << c.name;
    }
}

TEST(TrackListPresenter, SubtitleDetails) {
    // A track number is added where two choices would otherwise look the same. Tracks 4 and 5
    // agree in kind, language, label and forced flag, so they get one; 6 and 7 share the label
    // "French" but differ in kind, so the detail already tells them apart.
    const std::vector<SubChoice> subs = {
        sub("mkv4", 4, SubKind::text, "eng", "English", true),
        sub("mkv5", 5, SubKind::text, "eng", "English", true),
        sub("mkv6", 6, SubKind::picture, "fre", "French"),
        sub("mkv7", 7, SubKind::text, "fre", "French"),
        // A separate file never shows a track number, even beside a choice like it.
        sub("side:a.en.srt", std::nullopt, SubKind::sidecar, "eng", "English (file)"),
        sub("side:b.en.srt", std::nullopt, SubKind::sidecar, "eng", "English (file)"),
    };
    EXPECT_EQ(P::subDetails(subs), (std::vector<std::string>{
                                       "text \u00b7 shows automatically \u00b7 track 4",
                                       "text \u00b7 shows automatically \u00b7 track 5",
                                       "from picture subtitles",
                                       "text",
                                       "from a separate file",
                                       "from a separate file",
                                   }));
}

TEST(TrackListPresenter, CheckingLines) {
    // The percentage is cut, not rounded: 0.999 gives 99%, so the line can't claim 100% while
    // checking still goes on.
    EXPECT_EQ(P::checkingLine(0.999), "Checking which subtitles are foreign-parts-only\u2026 99%");
    EXPECT_EQ(P::checkingLine(0.45), "Checking which subtitles are foreign-parts-only\u2026 45%");
    EXPECT_EQ(P::checkingLine(0), "Checking which subtitles are foreign-parts-only\u2026 0%");

    struct Case {
        const char* name;
        std::vector<SubChoice> subs;
        // Holds one flag per entry of subs, in the same order.
        std::vector<bool> checked;
    } cases[] = {
        {"a lone text subtitle never", {sub("mkv4", 4, SubKind::text, "eng", "English")}, {false}},
        {"a lone picture subtitle always", {sub("mkv4", 4, SubKind::picture, "eng", "English")}, {true}},
        {"eng and en share a language",
         {sub("mkv4", 4, SubKind::text, "eng", "English"), sub("mkv5", 5, SubKind::text, "en", "English SDH"),
          sub("mkv6", 6, SubKind::text, "ger", "German")},
         {true, true, false}},
        {"a sidecar never, though it shares the language",
         {sub("mkv4", 4, SubKind::text, "eng", "English"),
          sub("side:x.en.srt", std::nullopt, SubKind::sidecar, "eng", "English")},
         {true, false}},
        {"an unknown language is compared as written",
         {sub("mkv4", 4, SubKind::text, "Elvish", "Elvish"), sub("mkv5", 5, SubKind::text, "elvish", "Elvish 2"),
          sub("mkv6", 6, SubKind::text, "Elvish", "Elvish 3")},
         {true, false, true}},
    };
    // A text subtitle is checked when another track of its language can be compared with it. In
    // the Elvish case the first and third match letter for letter, while "elvish" differs by its
    // capital and stands alone.
    for (const Case& c : cases) EXPECT_EQ(P::checkedChoices(c.subs), c.checked) << c.name;
}

TEST(TrackListPresenter, Footnotes) {
    // Twelve chapters are counted in brackets; with none the brackets go but the word stays, so
    // "(0)" is never shown.
    EXPECT_EQ(P::footnote(12),
              "Picture quality stays exactly the same. Chapters (12), cover, description, cast and ratings are "
              "included.");
    EXPECT_EQ(P::footnote(0),
              "Picture quality stays exactly the same. Chapters, cover, description, cast and ratings are included.");
    // Zero tracks left out gives the instruction instead of a count; from one on, the line
    // describes the new file.
    EXPECT_EQ(P::inPlaceFootnote(0),
              "Untick a track to leave it out. Corvel then makes a new .m4v and leaves this file as it is.");
    EXPECT_EQ(P::inPlaceFootnote(1),
              "1 track will be left out of a new .m4v saved in your output folder. This file isn't touched, and the "
              "picture stays exactly the same.");
    EXPECT_EQ(P::inPlaceFootnote(2),
              "2 tracks will be left out of a new .m4v saved in your output folder. This file isn't touched, and the "
              "picture stays exactly the same.");
}

TEST(TrackListPresenter, ContentByTheExtensionInLowerCase) {
    using C = P::Content;
    const std::pair<const char*, C> cases[] = {
        {"/m/Movie.M4V", C::inPlace}, {"/m/a.mp4", C::inPlace}, {"/m/Movie.MOV", C::quickTime},
        {"/m/a.mkv", C::plan},        {"/m/a.MKV", C::plan},    {"/m/no-extension", C::plan},
    };
    // Whatever is neither MP4, M4V nor MOV falls through to the plan view, including a name with
    // no extension.
    for (const auto& [file, content] : cases) EXPECT_EQ(P::contentFor(file), content) << file;
}

TEST(TrackListPresenter, WritesFindTheirChoiceByIdentity) {
    ConvertPlan plan;
    plan.keepLanguages = {"eng"};
    for (int64_t number : {2, 3}) {
        AudioChoice choice;
        choice.track.number = number;
        choice.track.type = 2;
        choice.track.channels = 2;
        choice.keep = true;
        choice.canCopy = true;
        plan.audio.push_back(choice);
    }
    // Fills in derived values such as becomes and isDefault first, so that the comparison below
    // shows the effect of the one untick and nothing else.
    PlanBuilder::refresh(plan);
    plan.subs = {sub("mkv4", 4, SubKind::text, "eng", "English"), sub("mkv5", 5, SubKind::picture, "eng", "PGS")};
    plan.subs[1].unsupportedReason = "can't be read";

    // The 2 is a track number, not a position: it names the choice at index 0.
    const auto unticked = P::withSound(plan, 2, false);
    ASSERT_TRUE(unticked);
    // Repeats the write by hand: clear keep, mark the choice as touched, then refresh. Comparing
    // whole plans also catches a change to a field nobody meant to touch.
    ConvertPlan expected = plan;
    expected.audio[0].keep = false;
    expected.audio[0].touched = true;
    PlanBuilder::refresh(expected);
    EXPECT_EQ(*unticked, expected);
    EXPECT_EQ(unticked->audio[0].becomes, "Left out");
    EXPECT_TRUE(unticked->audio[1].isDefault) << "the refresh moved the default to the track left";
    EXPECT_FALSE(P::withSound(plan, 9, false)) << "no choice of that track";

    const auto subtitle = P::withSubtitle(plan, "mkv4", false);
    ASSERT_TRUE(subtitle);
    EXPECT_FALSE(subtitle->subs[0].keep);
    EXPECT_TRUE(subtitle->subs[0].touched);
    EXPECT_EQ(subtitle->audio, plan.audio) << "no refresh for a subtitle";
    EXPECT_FALSE(P::withSubtitle(plan, "mkv5", true)) << "an unsupported choice can't be written";
    EXPECT_FALSE(P::withSubtitle(plan, "mkv9", true));

    std::vector<InPlaceTrack> tracks(2);
    tracks[0].id = 1;
    tracks[1].id = 7;
    // Id 7 sits at index 1, so using the id as an index would run past this list of two. Id 3
    // below matches nothing and gives an empty result, not an unchanged list.
    const auto list = P::withTrack(tracks, 7, false);
    ASSERT_TRUE(list);
    EXPECT_TRUE((*list)[0].keep);
    EXPECT_FALSE((*list)[1].keep);
    EXPECT_FALSE(P::withTrack(tracks, 3, false));
}

}  // namespace
}  // namespace corvel
