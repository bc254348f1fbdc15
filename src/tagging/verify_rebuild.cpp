/*
 * Decides whether a rebuilt MP4 still carries its source's tracks and collects the differences as
 * sentences in a VerifyReport. verifyRebuild parses both files, pairs the tracks by position and
 * runs the index checks first: duration, track count, chapters, header fields, tables and
 * metadata. Only when these leave no reason does it read the sample data, through hashTrack, and
 * measure the rebuilt file's sound layout. Chapter text tracks take their own path: their titles
 * and times are decoded and compared in place of their tables, so differing sample bytes there end
 * as a note.
 */
#include "tagging/verify_rebuild.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "foundation/fd.h"
#include "foundation/sha256.h"
#include "foundation/sound_layout.h"
#include "foundation/text.h"
#include "tagging/sample_descriptions.h"
#include "tagging/track_headers.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 8 << 20;

// Memory from std::aligned_alloc must go back through std::free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

MP4Summary detailed(const fs::path& path) { return parseSummary(loadMoov(path), path, true); }

// UTF-16 big-endian to UTF-8; empty when the bytes do not decode.
std::string fromUtf16BE(ByteView bytes) {
    std::string out;
    // Advances one 16-bit unit at a time; an odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t c = (uint32_t{bytes[i]} << 8) | bytes[i + 1];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a whole second unit after it, or the entire text counts as
            // undecodable.
            if (i + 3 >= bytes.size()) return {};
            const uint32_t low = (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
            if (low < 0xDC00 || low > 0xDFFF) return {};
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // A low surrogate with no high one before it.
            return {};
        }
        // UTF-8 takes one to four bytes depending on the code point; U+00E9 falls in the second
        // case and becomes C3 A9.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A title sample is a 16-bit big-endian byte count followed by the text, which is UTF-16 when it
// opens with the mark FE FF and is otherwise treated as UTF-8.
std::string chapterTitle(ByteView s) {
    const size_t k = s.size();
    if (k <= 2) return {};
    // A count larger than the sample is cut to the bytes present.
    const size_t n = std::min<size_t>(k - 2, u16(s, 0));
    // The count includes the two mark bytes: 00 06 FE FF 00 41 00 42 has n = 6, so the 4 bytes
    // from index 4 are decoded to "AB".
    if (n >= 2 && k >= 4 && s[2] == 0xFE && s[3] == 0xFF) return fromUtf16BE(s.subspan(4, n - 2));
    if (n >= 1) return Text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(s.data()) + 2, n));
    return {};
}

// Each check of one compared track; a failing check adds label + its text.
void compareHeaders(const Track& s, const Track& r, const std::string& label, const std::set<int64_t>& enabledOnPurpose,
                    std::vector<std::string>& reasons) {
    if (s.handler != r.handler) reasons.push_back(label + ": type differs (" + r.handler + ")");
    if (s.codec != r.codec) reasons.push_back(label + ": codec differs (" + r.codec + ")");
    if (s.langRaw != r.langRaw || s.mdhdPredefined != r.mdhdPredefined) {
        reasons.push_back(label + ": language differs (" + langName(s.langRaw) + " vs " + langName(r.langRaw) + ")");
    }
    if (s.tkhdCreated != r.tkhdCreated || s.tkhdModified != r.tkhdModified) {
        reasons.push_back(label + ": track header dates differ");
    }
    if (s.mdhdCreated != r.mdhdCreated || s.mdhdModified != r.mdhdModified) {
        reasons.push_back(label + ": media header dates differ");
    }
    if (s.tkhdRest != r.tkhdRest) reasons.push_back(label + ": track header layer, volume, matrix or display size differ");
    if (s.isEnabled() != r.isEnabled()) {
        // Only switching a track on can be intended, and only for a listed source ID; a track that
        // lost its flag is still reported.
        const bool onPurpose = r.isEnabled() && enabledOnPurpose.count(s.id);
        if (!onPurpose) reasons.push_back(label + ": enabled flag differs");
    }
    if (s.altGroup != r.altGroup) reasons.push_back(label + ": alternate group differs");
}

void compareTables(const Track& s, const Track& r, const std::string& label, bool lenientSampleEntries,
                   std::vector<std::string>& reasons, std::vector<std::string>& notes) {
    // Differing digests only call for a closer look: no problems found means an equivalent rewrite
    // and a note, while problems become notes or reasons depending on lenientSampleEntries.
    if (s.stsdDigest != r.stsdDigest) {
        const auto problems = compareSampleDescriptions(s.stsd, r.stsd);
        if (problems.empty()) notes.push_back(label + ": codec configuration rewritten by corvel-remux, checked equivalent");
        for (const auto& p : problems) {
            if (lenientSampleEntries) {
                notes.push_back(label + ": sample description rewritten for MP4 (" + p + ")");
            } else {
                reasons.push_back(label + ": codec configuration: " + p);
            }
        }
    }
    if (s.elstDigest != r.elstDigest) reasons.push_back(label + ": edit list differs");
    // Only the first differing table is reported, since a changed sample count usually upsets the
    // later ones too.
    if (!(s.sizes == r.sizes)) {
        reasons.push_back(label + ": sample count or sizes differ");
    } else if (!(s.durations == r.durations)) {
        reasons.push_back(label + ": sample timing differs");
    } else if (!(s.ctts == r.ctts)) {
        reasons.push_back(label + ": composition offsets differ");
    } else if (s.sync != r.sync) {
        reasons.push_back(label + ": keyframe table differs");
    }
}

}  // namespace

bool chaptersMatch(const std::vector<Chapter>& a, const std::vector<Chapter>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The tolerance is inclusive: starts of 1000 and 1010 ms match, 1000 and 1011 do not.
        // Titles must be equal byte for byte.
        if (std::llabs(a[i].ms - b[i].ms) > 10 || a[i].title != b[i].title) return false;
    }
    return true;
}

std::vector<Chapter> textTrackChapters(const fs::path& path, const Track& track) {
    std::error_code error;
    const Fd fd = openRegular(path, O_RDONLY, error);
    if (!fd.valid()) throw std::system_error(error, "cannot open " + path.filename().string());
    const MFError tooMany(fmt::format("it holds more than {} chapters", maxTextChapters));
    // Refuses an oversized track before reading any sample; the check inside the loop is still
    // needed because chunks may repeat samples.
    if (track.sizes.size() > maxTextChapters) throw tooMany;
    std::vector<Chapter> chapters;
    // Running start time in timescale units, carried across chunks.
    uint64_t t = 0;
    Bytes sample;
    for (const Chunk& c : track.chunks) {
        uint64_t offset = c.offset;
        // Negative chunk fields count as 0, and the end is held to the size table, so sizes[s]
        // stays in range.
        const auto first = static_cast<uint64_t>(std::max<int64_t>(c.first, 0));
        const uint64_t last = std::min<uint64_t>(first + static_cast<uint64_t>(std::max<int64_t>(c.count, 0)), track.sizes.size());
        for (uint64_t s = first; s < last; ++s) {
            // Chunks that list the same samples again count again.
            if (chapters.size() == maxTextChapters) throw tooMany;
            const uint32_t size = track.sizes[s];
            // A title sample is small; a huge size is read only as far as a title can reach.
            sample.resize(std::min<uint32_t>(size, 65538));
            int failure = 0;
            // A read that ends early without an error leaves a shorter sample, and chapterTitle
            // copes with the missing bytes.
            sample.resize(readAt(fd.get(), sample.data(), sample.size(), offset, &failure));
            if (failure != 0) throw std::system_error(failure, std::generic_category(), "read error");
            // Converts to milliseconds, rounding down: t = 900 at a timescale of 600 gives 1500.
            chapters.push_back({static_cast<int64_t>(t * 1000 / static_cast<uint64_t>(track.timescale)), chapterTitle(sample)});
            // The duration is added after the chapter is stored, so each chapter starts where the
            // previous one ended. A sample without a duration entry does not move the time on.
            if (s < track.durations.size()) t += track.durations[s];
            // Moves on by the full stored size, even when only the first 65538 bytes were read.
            offset += size;
        }
    }
    return chapters;
}

std::optional<std::string> chapterProblem(const fs::path& original, const Track& s, const fs::path& rebuilt,
                                          const Track& r, size_t number) {
    try {
        if (chaptersMatch(textTrackChapters(original, s), textTrackChapters(rebuilt, r))) return std::nullopt;
    } catch (const MFError& e) {
        // Only MFError becomes a sentence here; a std::system_error from opening or reading passes
        // on to the caller.
        return fmt::format("the chapters in track {} can't be read ({})", number, e.description());
    }
    return fmt::format("chapter titles or times differ in track {}", number);
}

std::string hashTrack(const fs::path& path, const Track& track, uint64_t fileSize, RunControl& control,
                      const std::function<void(uint64_t)>& bytesRead) {
    std::error_code error;
    const Fd fd = openRegular(path, O_RDONLY, error);
    if (!fd.valid()) throw MFError("cannot open " + path.filename().string());
    // std::aligned_alloc expects a size that is a multiple of the alignment; kBlock is 2048 times
    // 4096.
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, kBlock)));
    if (!buffer) throw std::bad_alloc();
    Sha256 digest;
    // Samples are hashed in chunk order and no chunk boundary enters the digest, so the same
    // samples grouped into other chunks at other offsets give the same result.
    for (const Chunk& c : track.chunks) {
        const auto first = static_cast<uint64_t>(std::max<int64_t>(c.first, 0));
        const uint64_t bytes = track.sizes.sum(first, first + static_cast<uint64_t>(std::max<int64_t>(c.count, 0)));
        // The offset is tested first so that the subtraction can't wrap around, and no sum is
        // formed that could overflow.
        if (c.offset > fileSize || bytes > fileSize - c.offset) throw MFError("track data runs past end of file");
        uint64_t done = 0;
        while (done < bytes) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes - done, kBlock));
            int failure = 0;
            const size_t filled = readAt(fd.get(), buffer.get(), want, c.offset + done, &failure);
            if (failure != 0)
                throw MFError("read error: " + std::error_code(failure, std::generic_category()).message());
            // The range was checked against fileSize, so a short read means the file no longer
            // reaches that far.
            if (filled < want) throw MFError("unexpected end of file");
            digest.update(std::span<const uint8_t>(buffer.get(), want));
            done += want;
            if (bytesRead) bytesRead(want);
            // Runs after each block, so at most 8 MiB are read between two checkpoints.
            control.checkpoint();
        }
    }
    return toHex(digest.finish());
}

VerifyReport verifyRebuild(const fs::path& original, const fs::path& rebuilt, double maxAfter, bool allowTagChange,
                           bool lenientSampleEntries, const std::optional<std::vector<int64_t>>& keepIndices,
                           const std::set<int64_t>& enabledOnPurpose, RunControl& control,
                           const std::function<void(double)>& progress) {
    const MP4Summary S = detailed(original);
    const MP4Summary R = detailed(rebuilt);
    VerifyReport report;

    std::vector<const Track*> compared;
    if (keepIndices) {
        for (int64_t k : *keepIndices) {
            if (k < 0 || k >= static_cast<int64_t>(S.tracks.size())) return {{"a track to keep isn't in the file"}, {}, 0, 0};
            compared.push_back(&S.tracks[static_cast<size_t>(k)]);
        }
    } else {
        for (const Track& t : S.tracks) compared.push_back(&t);
    }
    report.before = measureInterleave(original);

    // Leaving tracks out may shorten the film, but not to before the end of the source's video:
    // with a source of 100 s and video ending at 98 s, 97.9 to 100.1 s passes. With no track left
    // out, both durations must agree within 0.1 s.
    const bool durationOk = keepIndices ? R.duration <= S.duration + 0.1 && R.duration >= S.videoEnd.value_or(0) - 0.1
                                        : std::abs(S.duration - R.duration) <= 0.1;
    if (!durationOk) report.reasons.push_back(fmt::format("duration differs ({:.2f} s vs {:.2f} s)", S.duration, R.duration));

    if (R.tracks.size() != compared.size()) {
        report.reasons.push_back(fmt::format("track count differs ({} vs {})", compared.size(), R.tracks.size()));
        // The checks below index both track lists with the same i, so they can't run on unequal
        // counts.
        return report;
    }

    if (!chaptersMatch(S.chpl, R.chpl)) report.reasons.push_back("chapter list (chpl) differs");
    std::set<int64_t> chapterIds;
    // A chapter track is known by another track's reference to its ID; only references from
    // compared tracks count.
    for (const Track* t : compared) chapterIds.insert(t->chapRefs.begin(), t->chapRefs.end());
    std::vector<bool> isChapterTrack(compared.size(), false);
    if (!chapterIds.empty()) {
        for (size_t i = 0; i < compared.size(); ++i) {
            if (!chapterIds.count(compared[i]->id)) continue;
            isChapterTrack[i] = true;
            if (auto reason = chapterProblem(original, *compared[i], rebuilt, R.tracks[i], i + 1))
                report.reasons.push_back(std::move(*reason));
        }
    }

    // Names tracks from 1, in the order of the rebuilt file, with the source's handler and codec.
    auto label = [&](size_t i) {
        return fmt::format("track {} ({} {})", i + 1, compared[i]->handler, compared[i]->codec);
    };
    for (size_t i = 0; i < compared.size(); ++i) {
        compareHeaders(*compared[i], R.tracks[i], label(i), enabledOnPurpose, report.reasons);
        // A chapter text track was compared by its chapters' content.
        if (!isChapterTrack[i]) {
            compareTables(*compared[i], R.tracks[i], label(i), lenientSampleEntries, report.reasons, report.notes);
        }
    }

    if (S.ilst != R.ilst && !allowTagChange) {
        const auto sentences = compareTags(S.tags, R.tags);
        report.reasons.insert(report.reasons.end(), sentences.begin(), sentences.end());
        // The raw items differ although the parsed tags agree, so the change still needs a reason
        // of its own.
        if (sentences.empty()) report.reasons.push_back("iTunes metadata differs in its order or structure");
    }
    // Hashing reads the sample data of both files, so it is skipped once a reason stands;
    // report.after then stays 0.
    if (!report.reasons.empty()) return report;

    uint64_t total = 0;
    for (const Track* t : compared) total += t->sizes.sum(0, t->sizes.size());
    // Doubled because both files are read, and at least 1 so that empty tracks don't divide by
    // zero. Tracks of 300 and 100 bytes give 800, and progress stands at 0.75 once the first is
    // hashed in both files.
    const double denominator = static_cast<double>(std::max<uint64_t>(total * 2, 1));
    uint64_t read = 0;
    auto counted = [&](uint64_t n) {
        read += n;
        if (progress) progress(static_cast<double>(read) / denominator);
    };
    for (size_t i = 0; i < compared.size(); ++i) {
        const std::string hs = hashTrack(original, *compared[i], S.fileSize, control, counted);
        const std::string hr = hashTrack(rebuilt, R.tracks[i], R.fileSize, control, counted);
        if (hs == hr) continue;
        // Getting this far means chapterProblem found nothing, so the titles and times already
        // match and other bytes are acceptable.
        if (isChapterTrack[i]) {
            report.notes.push_back(fmt::format(
                "chapter text track {} was repaired by corvel-remux; chapter titles and times are unchanged", i + 1));
        } else {
            report.reasons.push_back(label(i) + ": sample data differs");
        }
    }

    report.after = measureInterleave(rebuilt);
    // A result exactly at the limit passes.
    if (report.after > maxAfter) {
        report.reasons.push_back(fmt::format("rebuilt file still measures {:.2f} s (limit {:.1f} s)", report.after, maxAfter));
    }
    return report;
}

}  // namespace corvel
