/*
 * Turns the index box of an MP4 into a list of sound and subtitle tracks to keep or drop, and
 * later switches chosen tracks on in a rebuilt file. load() reads that box as a parsed summary and
 * as raw "trak" boxes, because the handler name comes from the raw box and the other fields from
 * the summary. label(), layout() and summary() then work from the entries alone. enable() goes
 * back to the bytes, finds tracks by position among the "trak" boxes and patches one flag byte for
 * each.
 */
#include "tagging/in_place_tracks.h"

#include <algorithm>
#include <set>

#include "foundation/lang.h"
#include "foundation/mp4_box.h"
#include "foundation/mp4_summary.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "foundation/tkhd.h"
#include "tagging/sample_descriptions.h"
#include "tagging/top_level.h"

namespace corvel {
namespace fs = std::filesystem;

namespace {

// Keeps box order and drops no "trak", so a position in the result is the number load() and
// enable() look tracks up by. Box positions count from the first payload byte of the index box,
// hence the start at 0.
std::vector<Box> trackBoxes(ByteView moov) {
    std::vector<Box> tracks;
    for (const Box& box : children(moov, 0, static_cast<int64_t>(moov.size())))
        if (box.type == "trak") tracks.push_back(box);
    return tracks;
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// The name in "hdlr": after version and flags, pre-defined value, handler type and 12 reserved bytes,
// up to the first zero byte. Generic names such as "SoundHandler" count as none.
std::string handlerName(ByteView moov, const Box& trak) {
    const auto hdlr = find(moov, trak, {"mdia", "hdlr"});
    // The fixed fields take 4 + 4 + 4 + 12 = 24 bytes, so a payload of 24 or fewer has no room for
    // a name.
    if (!hdlr || hdlr->payloadSize() <= 24) return "";
    const auto* begin = moov.data() + hdlr->start + 24;
    const auto* end = moov.data() + hdlr->end;
    // Without a zero byte the search stops at the end of the box, so an unterminated name is taken
    // whole and nothing past the box is read.
    const auto* zero = std::find(begin, end, uint8_t{0});
    std::string name = Text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(begin), zero - begin));
    const std::string lower = Text::lower(name);
    // Only the ending counts: "Subtitle Handler" gives no name, while "Handler 2" is kept.
    if (lower.size() >= 7 && lower.compare(lower.size() - 7, 7, "handler") == 0) return "";
    return name;
}

std::optional<InPlaceTrack::Kind> kindOf(const std::string& handler) {
    if (handler == "soun") return InPlaceTrack::Kind::audio;
    if (handler == "sbtl" || handler == "text" || handler == "subt" || handler == "clcp")
        return InPlaceTrack::Kind::subtitle;
    return std::nullopt;
}

// An AC-3 sample entry's own channel count is fixed at 2 by its format; the real layout is in its
// "dac3" box: acmod (3 bits) and lfeon (1 bit) after fscod, bsid and bsmod.
std::optional<int64_t> ac3Channels(ByteView stsd) {
    // Version, flags and the entry count fill the first 8 bytes, so the first entry starts at 8.
    // Its end is cut to the buffer, or an entry claiming too large a size would send the search
    // past it.
    const int64_t entryEnd = std::min<int64_t>(8 + u32(stsd, 8), static_cast<int64_t>(stsd.size()));
    // The entry's 8-byte header and 28 bytes of fixed audio fields come before its child boxes.
    const auto dac3 = find(stsd, 8 + 36, entryEnd, {"dac3"});
    if (!dac3 || dac3->payloadSize() < 3) return std::nullopt;
    // Full-range channels by acmod. A second byte of 0x3C gives acmod 7 with lfeon set, so 5 + 1 =
    // 6 channels; 0x10 gives acmod 2 without it, so 2.
    static constexpr int channelsOfMode[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    const uint8_t second = u8(stsd, dac3->start + 1);
    const int acmod = (second >> 3) & 0x07;
    const bool lfe = (second & 0x04) != 0;
    return channelsOfMode[acmod] + (lfe ? 1 : 0);
}

int64_t channelsOf(const Track& track) {
    // The plain channel count lies 24 bytes into the entry at 8, so bytes 32 and 33 must exist. It
    // is the fallback when the codec's own configuration yields nothing.
    if (track.stsd.size() < 34) return 0;
    if (track.codec == "ac-3")
        if (auto channels = ac3Channels(track.stsd)) return *channels;
    if (track.codec == "mp4a")
        if (auto channels = mp4aChannels(track.stsd, 8)) return *channels;
    return u16(track.stsd, 32);
}

}  // namespace

std::string InPlaceTrack::layout() const {
    // Tested from the top down: 7 reads as 5.1, 3 to 5 are shown as numbers, and an unreadable 0
    // ends as "Stereo" just as 2 does.
    if (channels >= 8) return "Surround 7.1";
    if (channels >= 6) return "Surround 5.1";
    if (channels == 1) return "Mono";
    if (channels >= 3) return std::to_string(channels) + " channels";
    return "Stereo";
}

std::string InPlaceTrack::label() const {
    const std::string language = Lang::name(Lang::code(this->language).value_or(this->language));
    const std::string lowerName = Text::lower(name);
    const auto descriptor = Lang::descriptor(name);
    if (kind == Kind::subtitle) {
        // Checked before the descriptor, so a forced track gets this wording even when its name
        // also yields a descriptor.
        if (contains(lowerName, "forced") || contains(lowerName, "foreign")) return language + " · Foreign parts only";
        return descriptor ? language + " · " + *descriptor : language;
    }
    std::string text = language + " · " + layout();
    if (contains(lowerName, "commentary") && descriptor) text += " · " + *descriptor;
    return text;
}

namespace InPlaceTracks {

std::optional<std::vector<InPlaceTrack>> load(const fs::path& file) {
    Bytes moov;
    MP4Summary summary;
    try {
        moov = loadMoov(file);
        summary = parseSummary(moov, file, true);
    } catch (...) {
        // Any failure to load or parse becomes nullopt, which keeps it apart from a readable file
        // without such tracks, an empty list.
        return std::nullopt;
    }
    // Collected over all tracks first, since a chapter track may come before the track that refers
    // to it. Without this, chapter titles in a text track would be offered as subtitles.
    std::set<int64_t> chapterTracks;
    for (const Track& track : summary.tracks) chapterTracks.insert(track.chapRefs.begin(), track.chapRefs.end());
    const std::vector<Box> boxes = trackBoxes(moov);

    std::vector<InPlaceTrack> tracks;
    for (size_t i = 0; i < summary.tracks.size(); ++i) {
        const Track& track = summary.tracks[i];
        if (chapterTracks.count(track.id)) continue;
        const auto kind = kindOf(track.handler);
        if (!kind) continue;
        InPlaceTrack entry;
        entry.id = track.id;
        // Skipped tracks are counted too: with video, sound, chapters and subtitles in that order,
        // the subtitles get 3.
        entry.index = static_cast<int64_t>(i);
        entry.kind = *kind;
        entry.language = track.language;
        // The track's own box, found by its position among all track boxes: the summary leaves
        // out boxes it cannot read, so its own order may run short of them.
        const auto box = static_cast<size_t>(track.index);
        if (box < boxes.size()) entry.name = handlerName(moov, boxes[box]);
        entry.codec = track.codec;
        if (*kind == InPlaceTrack::Kind::audio) entry.channels = channelsOf(track);
        entry.enabled = (track.tkhdFlags & 1) != 0;
        entry.altGroup = track.altGroup;
        tracks.push_back(std::move(entry));
    }
    return tracks;
}

std::vector<InPlaceTrack> read(const fs::path& file) { return load(file).value_or(std::vector<InPlaceTrack>{}); }

std::string summary(const std::vector<InPlaceTrack>& tracks) {
    int sound = 0, subtitles = 0, removed = 0;
    for (const auto& track : tracks) {
        // Comes before the test of kind, so a removed track is counted once, as removed.
        if (!track.keep)
            ++removed;
        else if (track.kind == InPlaceTrack::Kind::audio)
            ++sound;
        else
            ++subtitles;
    }
    std::string text = std::to_string(sound) + " sound · " + std::to_string(subtitles) + " subtitle";
    if (subtitles != 1) text += "s";
    if (removed > 0) text += " · " + std::to_string(removed) + " removed";
    return text;
}

void enable(const fs::path& file, const std::vector<int64_t>& indices, const FileOps::Flush& flush) {
    if (indices.empty()) return;
    const Bytes moov = loadMoov(file);
    const auto tops = TagRestore::topLevel(file);
    const auto top = std::find_if(tops.begin(), tops.end(), [](const auto& t) { return t.type == "moov"; });
    if (top == tops.end()) throw MFError("no index in the rebuilt file");
    // Positions in `moov` exclude the box header, which `top->header` adds back. With the box at
    // 1000 and an 8-byte header, payload position 50 is file position 1058.
    const int64_t payloadAt = static_cast<int64_t>(top->offset) + top->header;
    const std::vector<Box> boxes = trackBoxes(moov);

    // One byte per track; they live here until the patch has written them.
    Bytes flags(indices.size());
    std::vector<FileOps::Piece> pieces;
    for (size_t i = 0; i < indices.size(); ++i) {
        const int64_t position = indices[i];
        const std::string number = std::to_string(position + 1);
        std::optional<Box> tkhd;
        if (position >= 0 && static_cast<size_t>(position) < boxes.size())
            tkhd = find(moov, boxes[static_cast<size_t>(position)], {"tkhd"});
        if (!tkhd || tkhd->payloadSize() < 4) throw MFError("track " + number + " has no header");
        const int64_t at = Tkhd(moov, *tkhd).enabledAt();
        // Only the lowest bit is set and the other flags in the byte stay: 0x06 becomes 0x07.
        flags[i] = static_cast<uint8_t>(u8(moov, at) | 0x01);
        // The piece points into `flags`, which is why that buffer has its full size before the
        // loop; growing it here could leave earlier pieces dangling.
        pieces.push_back({static_cast<uint64_t>(payloadAt + at), ByteView(&flags[i], 1),
                          "could not enable track " + number});
    }
    // Reached only once every index has been resolved, so a bad one throws with the file
    // untouched. No final length is passed because the edit replaces bytes one for one.
    FileOps::patch(file, pieces, "cannot open the rebuilt file to set the sound track", std::nullopt, flush);
}

}  // namespace InPlaceTracks
}  // namespace corvel
