// Self-test area 10: the conversion rules that need no media file: which video is copied, the
// language functions, sidecar subtitle names, SRT and ASS text, PGS pictures, track names and the
// text recogniser's languages. Every input is built in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/mkv_file.h"
#include "convert/pgs_ocr.h"
#include "convert/pgs_parser.h"
#include "convert/plan_builder.h"
#include "convert/subtitle_text.h"
#include "convert/video_policy.h"
#include "entry/self_test.h"
#include "foundation/lang.h"

namespace corvel::SelfTest::Areas {

namespace {

using ByteList = std::vector<uint8_t>;

// Only the codec ID and the private data vary between fixtures. The other fields set here hold the
// same values each time, so two tracks that get different verdicts differ in one of those two
// arguments.
MKVTrack track(const std::string& codecID, const ByteList& codecPrivate) {
    MKVTrack t;
    t.number = 0;
    t.uid = 0;
    t.type = 1;
    t.codecID = codecID;
    t.language = "eng";
    t.name = std::nullopt;
    t.isDefault = true;
    t.isForced = false;
    t.isEnabled = true;
    t.codecPrivate = codecPrivate;
    t.pixelWidth = 0;
    t.pixelHeight = 0;
    t.bitsPerChannel = std::nullopt;
    t.hasHDRColour = false;
    t.channels = 0;
    t.sampleRate = 0;
    t.bitDepth = std::nullopt;
    t.defaultDurationNs = std::nullopt;
    t.hasDolbyVisionConfig = false;
    t.codecDelayNs = 0;
    t.seekPreRollNs = 0;
    return t;
}

// Reduces the verdict to the one question most of the video checks ask; the reason for a refusal
// is looked at separately in oldFormatsAreFlaggedInPlainWords.
bool isCopy(const MKVTrack& t) {
    return VideoPolicy::check(t).isCopy();
}

// An H.264 decoder configuration record around one SPS of 2 to 255 bytes and a one-byte PPS.
ByteList avcC(const ByteList& sps) {
    // Eight bytes go before the SPS and four after it, hence the 12: a 5-byte SPS gives a 17-byte
    // record. The record repeats sps[1], so an SPS shorter than two bytes would be read past its
    // end. The SPS length is a 16-bit field whose high byte is fixed at zero, which is why the
    // size may not pass 255.
    ByteList record;
    record.reserve(sps.size() + 12);
    for (const uint8_t byte : {uint8_t{0x01}, sps[1], uint8_t{0x00}, uint8_t{0x28}, uint8_t{0xFF}, uint8_t{0xE1},
                               uint8_t{0x00}, static_cast<uint8_t>(sps.size())})
        record.push_back(byte);
    for (const uint8_t byte : sps) record.push_back(byte);
    // One PPS follows: a count of 1, a 16-bit length of 1, then its single byte.
    for (const uint8_t byte : {0x01, 0x00, 0x01, 0x68}) record.push_back(byte);
    return record;
}

// The two differ in their second byte, 0x4D against 0x6E, which avcC also copies into the second
// byte of the record.
const ByteList sps8Bit = {0x67, 0x4D, 0x00, 0x28, 0x9A};
const ByteList sps10Bit = {0x67, 0x6E, 0x00, 0x28, 0xA6, 0x00};

// The first 18 bytes of an HEVC decoder configuration record: 4:2:0 in byte 16, 8-bit luma in 17.
ByteList hevcPrivate() {
    ByteList bytes(18, 0x00);
    // Byte 17 keeps its zero from the constructor: the record stores luma depth minus 8, so 0
    // reads as 8-bit.
    bytes[16] = 0x01;
    return bytes;
}

const ByteList pgsPictureA = {0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
const ByteList pgsPictureB = {0x00, 0x82, 0x05, 0x00, 0x00};

const std::string srtFixture =
    "1\n00:00:01,000 --> 00:00:02,500\nHello <i>there</i>\n\n2\n00:01:05,250 --> 00:01:07,000\nTwo\nlines\n";
// A raw string, so `\an8`, `\i1` and `\N` reach the parser with real backslashes. Eight commas
// close the leading fields; the text starts after the eighth.
const std::string assFixture = R"(0,0,Default,,0,0,0,,{\an8\i1}Hello\Nworld)";

// Two conditions on the same record: the track is refused, and the depth read from it is 10. The
// refusal alone would also be met by a record turned down for some other reason.
bool tenBitIsFlagged() {
    const ByteList record = avcC(sps10Bit);
    if (isCopy(track("V_MPEG4/ISO/AVC", record))) return false;
    return VideoPolicy::avcBitDepth(record) == 10;
}

bool oldFormatsAreFlaggedInPlainWords() {
    // The private data is left empty, so the refusal has to come from the codec ID. The reason
    // must be present before it is searched, and has to tell the user that video is never
    // re-encoded.
    for (const char* codec : {"V_VP9", "V_AV1", "V_MPEG2"}) {
        const VideoVerdict verdict = VideoPolicy::check(track(codec, {}));
        if (!verdict.unsupportedReason || verdict.unsupportedReason->find("never re-encodes") == std::string::npos)
            return false;
    }
    return true;
}

bool languageList() {
    // One list mixes names with a code and a comma with a semicolon. Each entry ends as a
    // three-letter code in the order given, and "deu" becomes "ger", the form the rest of the
    // program's checks use too.
    if (Lang::parseList("English, French; deu") != std::vector<std::string>{"eng", "fre", "ger"}) return false;
    if (!Lang::same("fr", "fre")) return false;
    return Lang::name("ger") == "German";
}

bool sidecarNames() {
    struct Case {
        const char* file;
        const char* audioLang;
        PlanBuilder::SidecarInfo expected;
    };
    // In the second case the name in the file, French, wins over the audio language "eng", and
    // "forced" sets the flag. The third has nothing between title and extension, so the audio
    // language "ger" is taken.
    const Case cases[] = {
        {"/x/My Movie.en.srt", "eng", {"eng", false}},
        {"/x/My Movie.French.forced.srt", "eng", {"fre", true}},
        {"/x/My Movie.srt", "ger", {"ger", false}},
    };
    for (const auto& c : cases) {
        if (PlanBuilder::sidecarInfo(c.file, "My Movie", c.audioLang) != c.expected) return false;
    }
    return true;
}

bool srtParseAndWrite() {
    const std::vector<Cue> cues = SubtitleText::parseSRT(srtFixture);
    // The count is tested first because the lines below index both cues. The second start,
    // 00:01:05,250, is 65 seconds and 250 ms, so 65250; its two text lines stay joined by a line
    // break.
    if (cues.size() != 2 || cues[0].startMs != 1000) return false;
    if (cues[1].startMs != 65250 || cues[1].text != "Two\nlines") return false;
    // The round trip compares only the number of cues, so it shows that the written text still
    // splits into two.
    return SubtitleText::parseSRT(SubtitleText::writeSRT(cues)).size() == 2;
}

bool pgsRunLengthDecoding() {
    // The decoded length is width times height: 3 by 2 gives six pixels, 2 by 1 gives two. Line
    // ends in the packed data must not turn up as pixels.
    if (PGSParser::decodeRLE(pgsPictureA, 3, 2) != ByteList{1, 1, 2, 0, 0, 0}) return false;
    return PGSParser::decodeRLE(pgsPictureB, 2, 1) == ByteList{5, 5};
}

bool trackNamesNeverRepeatTheLanguage() {
    // An empty result means that nothing worth showing is left once the language is taken away.
    // "English Commentary" keeps "Commentary", while "Francais" and "English forced" keep nothing;
    // a name without a language passes unchanged.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"English SDH", "SDH (for the hard of hearing)"},
        {"Francais", std::nullopt},
        {"English", std::nullopt},
        {"English forced", std::nullopt},
        {"Director's Commentary", "Director's Commentary"},
        {"English Commentary", "Commentary"},
    };
    for (const auto& [name, expected] : cases) {
        if (Lang::descriptor(std::string(name)) != expected) return false;
    }
    return true;
}

void conversionRules(Checker& checker, Context&) {
    // Each helper folds several conditions into one result, so a failed line here names the rule
    // and not the condition that broke.
    checker.check("H.264 8-bit is copied", isCopy(track("V_MPEG4/ISO/AVC", avcC(sps8Bit))));
    checker.check("10-bit H.264 is flagged, never converted", tenBitIsFlagged());
    checker.check("HEVC is copied", isCopy(track("V_MPEGH/ISO/HEVC", hevcPrivate())));
    checker.check("VP9, AV1, MPEG-2 are flagged in plain words", oldFormatsAreFlaggedInPlainWords());
    checker.check("language list", languageList());
    checker.check("sidecar names", sidecarNames());
    checker.check("SRT parse and write", srtParseAndWrite());
    checker.check("ASS text without tags", SubtitleText::assText(assFixture) == "Hello\nworld");
    checker.check("PGS run-length decoding", pgsRunLengthDecoding());
    checker.check("track names never repeat the language", trackNamesNeverRepeatTheLanguage());
    checker.check("Tesseract knows English and French",
                  PGSOCR::visionLanguages("eng").has_value() && PGSOCR::visionLanguages("fre").has_value());
}

}  // namespace

std::vector<Area> conversion() {
    return {{"conversion rules", conversionRules}};
}

}  // namespace corvel::SelfTest::Areas
