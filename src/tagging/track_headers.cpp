/*
 * Compares the date and language fields of paired tracks in two MP4 files and overwrites the
 * second file's bytes where they differ. restore loads both moov payloads, pairs tracks by
 * position, lets compareHeader collect patches and hands them to FileOps::patch in one call.
 * Positions found in a loaded moov count from its payload, so the payload's place in the file is
 * added to each. Nothing is written until the last pair has been compared.
 */
#include "tagging/track_headers.h"

#include <algorithm>
#include <set>

#include "foundation/file_ops.h"
#include "foundation/mp4_box.h"
#include "foundation/run_control.h"
#include "foundation/text.h"
#include "tagging/top_level.h"

namespace corvel {
namespace fs = std::filesystem;

std::string langName(int64_t packed) {
    // Without this case zero would come out as three backticks.
    if (packed == 0) return "unset";
    std::string text;
    // Five bits per letter, first letter highest: 0x15C7 holds 5, 14 and 7, which on top of 0x60
    // read "eng".
    for (int shift : {10, 5, 0}) text += static_cast<char>(0x60 | ((packed >> shift) & 0x1F));
    return text;
}

namespace TrackHeaders {
namespace {

struct Patch {
    int64_t offset = 0;  // in the rebuilt file
    Bytes bytes;
    std::string description;
};

std::vector<Box> trackBoxes(ByteView moov) {
    std::vector<Box> tracks;
    for (const Box& box : children(moov, 0, static_cast<int64_t>(moov.size())))
        if (box.type == "trak") tracks.push_back(box);
    return tracks;
}

Bytes slice(ByteView bytes, int64_t from, int64_t count) {
    // A range that leaves the buffer gives an empty result, not a shortened one.
    if (from < 0 || count < 0 || from + count > static_cast<int64_t>(bytes.size())) return {};
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// Compares one header of a track pair and plans the patches that put the original's values back.
void compareHeader(ByteView original, const Box& originalTrak, ByteView rebuilt, const Box& rebuiltTrak,
                   int64_t rebuiltBase, bool media, const std::string& label, std::vector<Patch>& patches) {
    const auto header = [media](ByteView bytes, const Box& trak) {
        return media ? find(bytes, trak, {"mdia", "mdhd"}) : find(bytes, trak, {"tkhd"});
    };
    const auto a = header(original, originalTrak);
    const auto b = header(rebuilt, rebuiltTrak);
    if (!a || !b) return;
    const uint8_t version = u8(original, a->start);
    // The fixed offsets below line up only when both headers have the same version and size.
    if (version != u8(rebuilt, b->start) || a->payloadSize() != b->payloadSize()) return;
    const bool v1 = version == 1;

    // Creation and modification times take 8 bytes each in version 1 and 4 each in version 0; the
    // 4 bytes skipped before them are version and flags.
    const int64_t datesLength = v1 ? 16 : 8;
    const Bytes datesA = slice(original, a->start + 4, datesLength);
    const Bytes datesB = slice(rebuilt, b->start + 4, datesLength);
    if (datesA != datesB)
        patches.push_back({rebuiltBase + b->start + 4, datesA,
                           label + (media ? " media dates" : " track modification date")});
    if (!media) return;

    // Version 0 puts 4 + 4 + 4 + 4 + 4 = 20 bytes before the language, version 1 has 4 + 8 + 8 + 4
    // + 8 = 32.
    const int64_t languageAt = v1 ? 32 : 20;
    const Bytes languageA = slice(original, a->start + languageAt, 4);
    const Bytes languageB = slice(rebuilt, b->start + languageAt, 4);
    if (languageA != languageB && languageA.size() == 4)
        patches.push_back({rebuiltBase + b->start + languageAt, languageA,
                           label + " language (" + langName(u16(languageA, 0)) + ", corvel-remux wrote " +
                               langName(u16(languageB, 0)) + ")"});
}

}  // namespace

std::vector<std::string> restore(const fs::path& original, const fs::path& candidate,
                                 const std::optional<std::vector<int64_t>>& keep, const FileOps::Flush& flush) {
    const Bytes originalMoov = loadMoov(original);
    const Bytes rebuiltMoov = loadMoov(candidate);
    const auto tops = TagRestore::topLevel(candidate);
    const auto top = std::find_if(tops.begin(), tops.end(), [](const auto& t) { return t.type == "moov"; });
    if (top == tops.end()) return {};
    // A moov at 1000 with an 8-byte header puts payload offset 200 at file offset 1208.
    const int64_t rebuiltBase = static_cast<int64_t>(top->offset) + top->header;

    std::vector<Box> originalTracks = trackBoxes(originalMoov);
    if (keep) {
        std::vector<Box> kept;
        for (int64_t position : *keep)
            if (position >= 0 && static_cast<size_t>(position) < originalTracks.size())
                kept.push_back(originalTracks[static_cast<size_t>(position)]);
        originalTracks = std::move(kept);
    }
    const std::vector<Box> rebuiltTracks = trackBoxes(rebuiltMoov);
    // Tracks are paired by index alone, so unequal counts could put one track's values into
    // another.
    if (originalTracks.size() != rebuiltTracks.size()) return {};

    std::vector<Patch> patches;
    for (size_t i = 0; i < originalTracks.size(); ++i) {
        const std::string label = "track " + std::to_string(i + 1);
        for (bool media : {false, true})
            compareHeader(originalMoov, originalTracks[i], rebuiltMoov, rebuiltTracks[i], rebuiltBase, media, label,
                          patches);
    }
    if (patches.empty()) return {};

    std::vector<FileOps::Piece> pieces;
    for (const Patch& patch : patches)
        pieces.push_back({static_cast<uint64_t>(patch.offset), patch.bytes, "could not restore " + patch.description});
    FileOps::patch(candidate, pieces, "cannot open the rebuilt file to restore header fields", std::nullopt, flush);

    // Dropping the track number lets the set merge "track 1 media dates" and "track 2 media dates"
    // into one entry.
    static const Regex leadingLabel("^track \\d+ ");
    std::set<std::string> words;
    for (const Patch& patch : patches) words.insert(leadingLabel.replaceAll(patch.description, ""));
    std::string note = "restored ";
    bool first = true;
    for (const auto& word : words) {
        if (!first) note += ", ";
        note += word;
        first = false;
    }
    return {note};
}

}  // namespace TrackHeaders
}  // namespace corvel
