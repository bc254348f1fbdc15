/*
 * Chooses a reader by extension: .mkv goes through the EBML functions, and any other file is read
 * as MP4 or QuickTime from its index box. That box is loaded once, and the helpers pass around
 * offsets into the same bytes, where a Box's start is the first byte of its content. Duration,
 * tracks and tags are gathered first, and the sound layout is measured last from the same buffer.
 * The size is taken before any parsing, so it survives a file that can't be parsed.
 */
#include "identify/probe.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "foundation/file_tags.h"
#include "foundation/matroska_header.h"
#include "foundation/matroska_layout.h"
#include "foundation/mp4_box.h"
#include "foundation/mp4_track.h"
#include "foundation/sound_layout.h"
#include "foundation/text.h"
#include "foundation/tkhd.h"

namespace corvel::Probe {

namespace {

namespace fs = std::filesystem;

// Keeps the leading dot, so results are compared with ".mkv", not "mkv".
std::string lowerExtension(const fs::path& path) { return Text::lower(path.extension().string()); }

TrackInfo::Kind kindOf(const std::string& handler) {
    if (handler == "vide") return TrackInfo::Kind::video;
    if (handler == "soun") return TrackInfo::Kind::audio;
    if (handler == "sbtl" || handler == "subt" || handler == "text" || handler == "clcp")
        return TrackInfo::Kind::subtitle;
    return TrackInfo::Kind::other;
}

// The media header's language: a packed ISO 639-2 code, or below 0x400 a Macintosh language code
// as QuickTime files store it.
std::optional<std::string> trackLanguage(ByteView moov, const Box& mdhd) {
    const bool isVersion1 = u8(moov, mdhd.start) == 1;
    // Version 1 stores its two dates and the duration in 64 bits: 4 + 8 + 8 + 4 + 8 = 32 bytes
    // come before the language. Version 0 uses 32 bits for each: 4 + 4 + 4 + 4 + 4 = 20.
    const int64_t at = mdhd.start + (isVersion1 ? 32 : 20);
    if (at + 2 > mdhd.end) return std::nullopt;
    const uint16_t code = u16(moov, at);
    // A packed code holds three letters of five bits, each counted from 1, so it can't be below
    // 0x400: "eng" is 5, 14, 7, or 0x15C7. 0x7FFF lies outside both tables of macLanguage and so
    // gives no language.
    if (code < 0x400 || code == 0x7FFF) return macLanguage(code);
    return unpackLanguage(code);
}

TrackInfo readTrack(ByteView moov, const Box& trak) {
    TrackInfo track;
    // The handler type follows four bytes of version and flags and four more bytes, hence offset 8
    // and the need for 12. A box that is missing or too short leaves its field at the default, and
    // the track is still listed.
    if (const auto hdlr = find(moov, trak, {"mdia", "hdlr"}); hdlr && hdlr->start + 12 <= hdlr->end)
        track.kind = kindOf(corvel::fourCC(moov, hdlr->start + 8));
    if (const auto stsd = find(moov, trak, {"mdia", "minf", "stbl", "stsd"})) {
        // The sample entries begin after the version and flags and a four-byte count. Where a
        // track has several, the first one names the codec.
        const auto entries = children(moov, stsd->start + 8, stsd->end);
        if (!entries.empty() && !entries.front().type.empty()) track.codec = entries.front().type;
    }
    if (const auto mdhd = find(moov, trak, {"mdia", "mdhd"})) track.language = trackLanguage(moov, *mdhd);
    return track;
}

// The movie header's time scale and duration.
std::optional<std::pair<uint32_t, uint64_t>> movieHeader(ByteView moov) {
    const auto mvhd = find(moov, 0, static_cast<int64_t>(moov.size()), {"mvhd"});
    if (!mvhd) return std::nullopt;
    const bool isVersion1 = u8(moov, mvhd->start) == 1;
    const int64_t scaleAt = mvhd->start + (isVersion1 ? 20 : 12);
    // One check against the end of the duration covers both reads below, since the scale lies just
    // before it.
    const int64_t durationEnd = scaleAt + 4 + (isVersion1 ? 8 : 4);
    if (durationEnd > mvhd->end) return std::nullopt;
    const uint32_t scale = u32(moov, scaleAt);
    // filmDuration divides by the scale, so a zero must not get through.
    if (scale == 0) return std::nullopt;
    return std::pair{scale, isVersion1 ? u64(moov, scaleAt + 4) : u32(moov, scaleAt + 4)};
}

// The film's length by its picture and sound tracks: a text track may run on long after them, and
// the movie header's duration counts it. That duration stands only for a file whose picture and
// sound tracks give none.
std::optional<double> filmDuration(ByteView moov) {
    const auto movie = movieHeader(moov);
    if (!movie) return std::nullopt;
    uint64_t longest = 0;
    for (const Box& trak : children(moov, 0, static_cast<int64_t>(moov.size()))) {
        if (trak.type != "trak") continue;
        const auto hdlr = find(moov, trak, {"mdia", "hdlr"});
        const auto tkhd = find(moov, trak, {"tkhd"});
        if (!hdlr || !tkhd || hdlr->start + 12 > hdlr->end) continue;
        const auto kind = kindOf(corvel::fourCC(moov, hdlr->start + 8));
        // A track header counts its duration in the movie's time scale, not the track's own. That
        // is why the result is divided by the movie header's scale, and why no length is given
        // without that header: 3,600,000 units at a scale of 600 are 6000 seconds.
        const Tkhd header(moov, *tkhd);
        // All bits set is what a writer leaves when it can't tell the track's length.
        const uint64_t unknown = header.isVersion1() ? ~uint64_t{0} : 0xFFFFFFFF;
        if ((kind == TrackInfo::Kind::video || kind == TrackInfo::Kind::audio) && header.duration() != unknown)
            longest = std::max(longest, header.duration());
    }
    return static_cast<double>(longest > 0 ? longest : movie->second) / movie->first;
}

std::string textOf(ByteView bytes, int64_t from, int64_t to) {
    // Must come before the casts: a negative length would turn into a huge unsigned one.
    if (to <= from) return {};
    const auto span = bytes.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
    return Text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(span.data()), span.size()));
}

// Big-endian signed number of an item's value, as iTunes stores counts (1, 2, 4 or 8 bytes).
std::optional<int64_t> numberOf(ByteView bytes, int64_t from, int64_t to) {
    const int64_t length = to - from;
    if (length != 1 && length != 2 && length != 4 && length != 8) return std::nullopt;
    uint64_t value = 0;
    for (int64_t i = from; i < to; ++i) value = (value << 8) | u8(bytes, i);
    // Moves the value's sign bit to the top of the 64 bits, so that the signed shift back copies
    // it downwards: the single byte FF becomes -1, not 255. The length check above keeps the shift
    // between 0 and 56.
    const int shift = static_cast<int>(64 - 8 * length);
    return static_cast<int64_t>(value << shift) >> shift;
}

// The year in the first four characters of a date text ("2019-05-03" → 2019, "19" → 19).
std::optional<int64_t> yearOf(const std::string& text) {
    const std::string head = Text::graphemePrefix(text, 4);
    if (head.empty()) return std::nullopt;
    std::string_view digits = head;
    bool negative = false;
    // from_chars accepts no plus sign, so the sign is taken off first and put back at the end.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole head must be a number: "May 2019" is cut to "May " and gives no year.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

struct TagValue {
    std::optional<std::string> text;
    std::optional<int64_t> number;
};

// An absent value clears the title, show, season or episode stored earlier, while the year changes
// only when the new text yields one. With repeated items the last one therefore decides.
void store(ExistingTags& tags, const std::string& key, const TagValue& value) {
    if (key == "©nam") tags.title = value.text;
    else if (key == "tvsh") tags.show = value.text;
    else if (key == "tvsn") tags.season = value.number;
    else if (key == "tves") tags.episode = value.number;
    else if (key == "©day" && value.text) {
        if (const auto year = yearOf(*value.text)) tags.year = year;
    }
}

// Must list the same keys as store: a key added only there would never reach it from
// readIlstItems.
bool isWanted(const std::string& key) {
    return key == "©nam" || key == "tvsh" || key == "tvsn" || key == "tves" || key == "©day";
}

// iTunes items: the type indicator of an item's "data" box says how its value reads.
void readIlstItems(ByteView moov, ExistingTags& tags) {
    for (const StoredItem& item : storedItems(moov)) {
        if (!isWanted(item.code)) continue;
        TagValue value;
        if (const auto& data = item.value) {
            // Type 0 doesn't settle how the value reads, so both forms are tried and store takes
            // the one its key calls for. An item without a value still reaches store, with both
            // fields absent.
            const uint32_t type = data->typeIndicator;
            if (type == 1 || type == 2 || type == 0) value.text = textOf(moov, data->from, data->to);
            if (type == 21 || type == 22 || type == 0) value.number = numberOf(moov, data->from, data->to);
        }
        store(tags, item.code, value);
    }
}

// QuickTime user-data text items ("©nam", "©day" directly in "udta"): a 16-bit length, a 16-bit
// language code, then the text.
void readQuickTimeItems(ByteView moov, const Box& udta, ExistingTags& tags) {
    for (const Box& item : children(moov, udta.start, udta.end)) {
        if (item.type != "©nam" && item.type != "©day") continue;
        if (item.start + 4 > item.end) continue;
        const int64_t length = u16(moov, item.start);
        const int64_t from = item.start + 4;
        // The stored length may claim more than the item holds, so the text ends at the item's end
        // at the latest.
        store(tags, item.type, TagValue{textOf(moov, from, std::min(item.end, from + length)), std::nullopt});
    }
}

ExistingTags readTags(ByteView moov) {
    ExistingTags tags;
    const int64_t end = static_cast<int64_t>(moov.size());
    // The order sets precedence: iTunes items are read second and replace a QuickTime title or
    // date.
    if (const auto udta = find(moov, 0, end, {"udta"})) readQuickTimeItems(moov, *udta, tags);
    readIlstItems(moov, tags);
    return tags;
}

// The index box stays with the caller, which measures the sound layout from the same bytes.
void readMP4(ByteView moov, ScannedFile& file) {
    file.duration = plausibleDuration(filmDuration(moov));
    std::vector<TrackInfo> tracks;
    for (const Box& box : children(moov, 0, static_cast<int64_t>(moov.size())))
        if (box.type == "trak") tracks.push_back(readTrack(moov, box));
    file.tracks = std::move(tracks);
    file.tags = readTags(moov);
}

int64_t fileSize(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

}  // namespace

std::optional<double> plausibleDuration(std::optional<double> seconds) {
    // NaN needs the isfinite test, because it would pass both comparisons.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds >= 1e7) return std::nullopt;
    return seconds;
}

std::string fourCC(uint32_t code) {
    const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16),
                                       static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    return latin1(bytes);
}

std::optional<std::string> macLanguage(uint16_t code) {
    // Codes 0–94 and 128–151 of the QuickTime language list.
    static constexpr std::array<const char*, 95> first{
        "eng", "fra", "deu", "ita", "nld", "swe", "spa", "dan", "por", "nor", "heb", "jpn", "ara", "fin", "ell",
        "isl", "mlt", "tur", "hrv", "zho", "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est", "lav", "sme",
        "fao", "fas", "rus", "zho", "nld", "gle", "sqi", "ron", "ces", "slk", "slv", "yid", "srp", "mkd", "bul",
        "ukr", "bel", "uzb", "kaz", "aze", "aze", "hye", "kat", "ron", "kir", "tgk", "tuk", "mon", "mon", "pus",
        "kur", "kas", "snd", "bod", "nep", "san", "mar", "ben", "asm", "guj", "pan", "ori", "mal", "kan", "tam",
        "tel", "sin", "mya", "khm", "lao", "vie", "ind", "tgl", "msa", "msa", "amh", "tir", "orm", "som", "swa",
        "kin", "run", "nya", "mlg", "epo"};
    static constexpr std::array<const char*, 24> second{"cym", "eus", "cat", "lat", "que", "grn", "aym", "tat",
                                                        "uig", "dzo", "jav", "sun", "glg", "afr", "bre", "iku",
                                                        "gla", "glv", "gle", "ton", "grc", "kal", "aze", "nno"};
    // A code's position in the table is its meaning, so entries can't be added or removed in the
    // middle. Code 94 gives "epo", 128 gives "cym" from the second table, and 95 to 127 give none.
    if (code < first.size()) return first[code];
    if (code >= 128 && code - 128u < second.size()) return second[code - 128];
    return std::nullopt;
}

ScannedFile read(const fs::path& path) {
    ScannedFile file;
    file.url = path;
    file.size = fileSize(path);
    const std::string extension = lowerExtension(path);
    if (extension == ".mkv") {
        const auto header = EBML::read(path);
        if (!header) return file;
        file.duration = plausibleDuration(EBML::filmSeconds(path));
        file.tracks = header->tracks;
        // The title is the only tag taken from a Matroska file; show, season, episode and year
        // stay absent.
        file.tags.title = header->title;
        return file;
    }
    // Declared outside the try block because the layout measurement below needs the bytes again.
    Bytes moov;
    try {
        moov = loadMoov(path);
        readMP4(moov, file);
    } catch (const std::exception&) {
        // An index box that can't be read leaves the file as unread as one without any.
        return ScannedFile{.url = path, .size = file.size};
    }
    // A .mov file has its tracks and tags read above, but its interleave stays absent.
    if (extension == ".mp4" || extension == ".m4v") {
        // Has its own try block so that a failure here doesn't discard the duration, tracks and
        // tags already read.
        try {
            file.interleave = measure(parseSummary(moov, path, false));
        } catch (const std::exception&) {
            // An unreadable layout leaves the measure absent; the rest of the probe stands.
        }
    }
    return file;
}

}  // namespace corvel::Probe
