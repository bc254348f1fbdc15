/*
 * Drives ffmpeg to combine a Matroska source with made sound and subtitle files into an MP4 whose
 * index box stands before the media data, then corrects that index in place. For each slice
 * length, build estimates the index's room, runs ffmpeg, inspects the boxes, patches the track
 * flags, writes the tag atoms and measures the interleave, which decides whether a finer slice is
 * tried. The order of the sound and subtitle lists ties the steps together: the arguments map
 * streams in that order, and fixTracks counts tracks by it again.
 */
#include "convert/conversion_build.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "convert/sound_start.h"
#include "foundation/atomic_file.h"
#include "foundation/fd.h"
#include "foundation/file_ops.h"
#include "foundation/mp4_box.h"
#include "foundation/output_tail.h"
#include "foundation/run_control.h"
#include "foundation/sound_layout.h"
#include "foundation/text.h"
#include "foundation/tkhd.h"
#include "foundation/tool_runner.h"
#include "tagging/tag_writer.h"

namespace corvel::Converter {

namespace {

// 2^31 - 1. It caps the room asked of ffmpeg and also ends the digit loop in shortfall.
constexpr uint64_t largestMoovSize = 2147483647;
// In seconds; a measured layout of exactly 1.0 still passes.
constexpr double layoutLimit = 1.0;

// The plan names tracks by their Matroska number while ffmpeg's -map wants a stream index, and the
// two need not agree.
int64_t sourceIndex(const MKVFile& mkv, int64_t track) {
    const auto index = streamIndex(mkv, track);
    if (!index) throw MFError(fmt::format("track {} can't be read from the source", track));
    return *index;
}

// Samples per second a sound track of this codec stores.
double soundRate(std::string_view codec, double sampleRate) {
    // One compressed frame is one sample in the index. At 48,000 Hz, AAC gives 46.875 a second and
    // AC-3 31.25; any other codec gets the smallest divisor, 187.5 a second, so that the estimate
    // errs towards more room.
    if (codec == "aac") return sampleRate / 1024.0;
    if (codec == "ac3") return sampleRate / 1536.0;
    return sampleRate / 256.0;
}

// Matroska's AAC identifiers may carry a profile after "A_AAC", so a prefix is compared there and
// the whole string for the others.
std::string_view soundCodec(const std::string& codecID) {
    if (codecID.starts_with("A_AAC")) return "aac";
    if (codecID == "A_AC3" || codecID == "A_EAC3") return "ac3";
    return "other";
}

// The exit status is fixed text because build calls this after runFFmpeg has returned and the
// file's layout was still wrong.
std::string quoteOutput(const std::filesystem::path& tool, const std::string& output) {
    return tool.filename().string() + " failed (exit 0): " + lastCharacters(Text::trim(output), ToolRunner::quotedCharacters);
}

// The index box's size from ffmpeg's own complaint when it did not write the box at all:
// "reserved_moov_size is too small, needed K additional".
std::optional<uint64_t> shortfall(const std::string& output, uint64_t room) {
    static const std::string marker = "reserved_moov_size is too small, needed ";
    const auto at = output.find(marker);
    if (at == std::string::npos) return std::nullopt;
    uint64_t extra = 0;
    size_t i = at + marker.size();
    bool any = false;
    // Stopping at the cap keeps the number from overflowing on a long run of digits: the last step
    // multiplies a value below 2^31 by ten, which fits easily in 64 bits.
    while (i < output.size() && output[i] >= '0' && output[i] <= '9' && extra < largestMoovSize) {
        extra = extra * 10 + static_cast<uint64_t>(output[i++] - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    // With room 100,000 and "needed 500 additional" this gives 100,508. The result is a whole
    // size, like layout.moovBytes, and not just the increase.
    return room + extra + 8;
}

}  // namespace

std::optional<size_t> enabledSound(const std::vector<SoundInput>& sound) {
    if (sound.empty()) return std::nullopt;
    for (size_t i = 0; i < sound.size(); ++i) {
        if (sound[i].isDefault) return i;
    }
    return 0;
}

std::optional<size_t> enabledSubtitle(const std::vector<SubtitleInput>& subtitles) {
    for (size_t i = 0; i < subtitles.size(); ++i) {
        if (subtitles[i].forced) return i;
    }
    return std::nullopt;
}

uint64_t moovSize(const BuildSetup& setup, uint64_t ilstBytes, int64_t sliceMs) {
    const MKVFile& mkv = *setup.mkv;
    // An unknown duration counts as 0, which leaves the fixed parts, cues and chapters. If that
    // proves too little, build's second run uses the size ffmpeg really needed.
    const double duration = setup.plan->duration.value_or(0.0);
    double samples = 0;
    const MKVTrack* video = mkv.track(setup.plan->video);
    // The default duration is nanoseconds per picture: 40,000,000 gives 25 a second. A missing or
    // zero value is taken as 60 a second.
    const double pictureRate =
        video && video->defaultDurationNs && *video->defaultDurationNs > 0 ? 1e9 / static_cast<double>(*video->defaultDurationNs) : 60.0;
    samples += duration * pictureRate;
    for (const SoundInput& sound : setup.tracks->sound) {
        // A copied track is counted by its own codec and rate, and adds nothing if it isn't found.
        // A made file is told by its extension and counted at 48,000 Hz.
        if (sound.sourceTrack) {
            const MKVTrack* track = mkv.track(*sound.sourceTrack);
            if (track) samples += duration * soundRate(soundCodec(track->codecID), track->sampleRate);
        } else {
            samples += duration * soundRate(sound.file.extension() == ".ac3" ? "ac3" : "aac", 48000.0);
        }
    }
    // A cue counts twice, since timed text needs an empty sample to clear the screen between
    // lines.
    for (const SubtitleInput& sub : setup.tracks->subtitles) samples += 2.0 * static_cast<double>(sub.cueCount);
    samples += 2.0 * static_cast<double>(mkv.chapters().size());
    // The leading 1 is the picture. All chapters together add one track, however many there are.
    const size_t trackCount = 1 + setup.tracks->sound.size() + setup.tracks->subtitles.size() + (mkv.chapters().empty() ? 0 : 1);
    // One chunk per track and slice, plus one for the remainder: 7,200 s in 500 ms slices is
    // 14,401 chunks a track, or 43,203 for three tracks.
    const double chunks = static_cast<double>(trackCount) * (duration * 1000.0 / static_cast<double>(sliceMs) + 1.0);
    const double total = static_cast<double>(ilstBytes + 4096 + 65536) + 16.0 * samples + 20.0 * chunks;
    // The finite test is needed for NaN, which would pass the comparison. Converting a double that
    // is out of the integer's range is undefined, so the cap comes before the cast.
    if (!std::isfinite(total) || total >= static_cast<double>(largestMoovSize)) return largestMoovSize;
    return static_cast<uint64_t>(total);
}

// The order of arguments carries meaning: options before an -i belong to that input, inputs are
// numbered as they appear, and the -map order becomes the order of the output streams.
std::vector<std::string> buildArguments(const BuildSetup& setup, int64_t sliceMs, uint64_t moovSize) {
    const MKVFile& mkv = *setup.mkv;
    const ConversionTracks& tracks = *setup.tracks;
    // Every input keeps its own times, shifted by what SoundStart decided, rather than each being
    // moved to begin at 0: a made track's file begins at 0 whenever its source track began.
    std::vector<std::string> args{"-nostdin",  "-hide_banner", "-v",       "error",  "-y",
                                  "-progress", "pipe:1",       "-nostats", "-copyts"};
    // -itsoffset acts on the next -i, so it has to come first. A zero offset is left out.
    auto input = [&](int64_t offsetNs, const std::filesystem::path& file) {
        if (offsetNs != 0) args.insert(args.end(), {"-itsoffset", SoundStart::offsetArgument(offsetNs)});
        args.insert(args.end(), {"-i", ToolRunner::filePath(file)});
    };
    // Always input 0, on which the "0:" maps below rely. With zeroNs at 2 s, a packet stored at 5
    // s lands at 3 s.
    input(-tracks.zeroNs, setup.work / "source.mkv");
    // Copied tracks are read from input 0, so only made files add an input.
    for (const SoundInput& sound : tracks.sound) {
        if (!sound.sourceTrack) input(SoundStart::inputOffsetNs(sound), sound.file);
    }
    for (const SubtitleInput& sub : tracks.subtitles) input(-tracks.zeroNs, sub.file);
    // The chapters go in from a list of their own, shifted as the source is: ffmpeg would take those
    // of every edition of the source at once, hidden ones too.
    const bool hasChapters = !mkv.chapters().empty();
    if (hasChapters) input(-tracks.zeroNs, setup.work / chapterListName);

    // The picture is mapped first and is therefore output stream 0, which the handler name and the
    // stream count below assume.
    args.insert(args.end(), {"-map", fmt::format("0:{}", sourceIndex(mkv, setup.plan->video))});
    // Replays the order in which the inputs were added. With one copied sound, one made sound and
    // one subtitle, the made sound is "1:a:0", the subtitle "2:s:0" and the chapter list input 3.
    // Adding an input above without counting it here would map the wrong files. Without chapters,
    // -map_chapters gets -1, which stops ffmpeg from copying any by itself.
    int64_t inputs = 0;
    for (const SoundInput& sound : tracks.sound) {
        const std::string map = sound.sourceTrack ? fmt::format("0:{}", sourceIndex(mkv, *sound.sourceTrack))
                                                  : fmt::format("{}:a:0", ++inputs);
        args.insert(args.end(), {"-map", map});
    }
    for (size_t i = 0; i < tracks.subtitles.size(); ++i)
        args.insert(args.end(), {"-map", fmt::format("{}:s:0", ++inputs)});
    // Text samples in milliseconds, as SRT times are: ffmpeg's own microseconds let one sample span
    // at most 2^31 ticks (35 min 47 s), and it moves a line after a longer gap to just after the one
    // before it. In milliseconds a gap may last 24 days.
    args.insert(args.end(), {"-map_chapters", hasChapters ? std::to_string(inputs + 1) : "-1", "-c", "copy", "-c:s",
                             "mov_text", "-time_base:s", "1:1000"});
    // When copying HEVC, ffmpeg would otherwise write the tag hev1, which Apple's players don't
    // accept.
    if (setup.plan->videoCodec == "V_MPEGH/ISO/HEVC") args.insert(args.end(), {"-tag:v", "hvc1"});
    args.insert(args.end(), {"-metadata:s:0", "handler_name=Video"});
    // Starts at the picture's number, and describe steps it before use, so the first sound is
    // stream 1. The calls must follow the -map order.
    int64_t stream = 0;
    auto describe = [&](const std::string& language, const std::string& name) {
        ++stream;
        args.insert(args.end(), {fmt::format("-metadata:s:{}", stream), "language=" + language,
                                 fmt::format("-metadata:s:{}", stream), "handler_name=" + name});
    };
    for (const SoundInput& sound : tracks.sound) describe(sound.language, sound.name);
    for (const SubtitleInput& sub : tracks.subtitles) describe(sub.language, sub.name);
    // -chunk_duration is in microseconds: a 500 ms slice becomes 500000.
    args.insert(args.end(), {"-chunk_duration", std::to_string(sliceMs * 1000), "-moov_size", std::to_string(moovSize),
                             "-f", "mp4", "-brand", "M4V ", ToolRunner::filePath(setup.work / "built.mp4")});
    return args;
}

// Walks the top-level boxes by their sizes. An early return leaves good false but keeps an index
// box already found, because build uses its size to choose the room for a second run.
BuiltLayout builtLayout(const std::filesystem::path& file) {
    BuiltLayout layout;
    std::error_code error;
    const Fd fd = openRegular(file, O_RDONLY, error);
    if (!fd.valid()) return layout;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return layout;
    const auto end = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    std::vector<std::string> types;
    while (at + 8 <= end) {
        uint8_t header[16];
        // A box that ends the file may be only 8 bytes long, so 16 are read only where the file
        // has them.
        const size_t want = at + 16 <= end ? 16 : 8;
        if (readAt(fd.get(), header, want, at) != want) return layout;
        uint64_t size = u32(ByteView(header, want), 0);
        const std::string type(reinterpret_cast<const char*>(header) + 4, 4);
        // A size of 1 means that the real 64-bit size follows the type; 0 means that the box runs
        // to the end of the file.
        if (size == 1) {
            if (want < 16) return layout;
            size = u64(ByteView(header, want), 8);
        } else if (size == 0) {
            size = end - at;
        }
        // Recorded before the size is checked, so an index box that claims more than the file
        // holds still reports its size.
        if (types.size() == 1 && type == "moov") {
            layout.moovAt = at;
            layout.moovBytes = size;
        }
        types.push_back(type);
        // A size below 8 can't cover the box's own header, and 0 would never advance the loop.
        // Comparing with end - at avoids an overflow in at + size.
        if (size < 8 || size > end - at) return layout;
        at += size;
    }
    if (at != end || types.size() < 3 || types[0] != "ftyp" || types[1] != "moov" || types.back() != "mdat") return layout;
    // With nothing between the index and "mdat" the range is empty, and all_of is then true.
    layout.good = std::all_of(types.begin() + 2, types.end() - 1, [](const std::string& t) { return t == "free" || t == "skip"; });
    return layout;
}

void fixTracks(const std::filesystem::path& file, const BuiltLayout& layout, const ConversionTracks& tracks) {
    const std::optional<size_t> sound = enabledSound(tracks.sound);
    const std::optional<size_t> subtitle = enabledSubtitle(tracks.subtitles);
    if (!layout.moovAt) throw MFError("the new file has no index box");
    // The size comes from the file itself; build passes only a good layout, in which the box was
    // found to end inside the file.
    Bytes moov(layout.moovBytes);
    {
        std::error_code error;
        const Fd fd = openRegular(file, O_RDONLY, error);
        if (!fd.valid()) throw std::system_error(error, "opening the new file");
        if (readAtOrThrow(fd.get(), moov.data(), moov.size(), *layout.moovAt) != moov.size())
            throw MFError("the new file ends inside its index box");
    }
    const ByteView view(moov);
    // These count tracks in file order, which is the mapped order, so each count is also the
    // position in the matching list of tracks.
    size_t sounds = 0, subtitles = 0;
    for (const Box& trak : children(view, 8, static_cast<int64_t>(moov.size()))) {
        if (trak.type != "trak") continue;
        const auto tkhd = find(view, trak, {"tkhd"});
        const auto hdlr = find(view, trak, {"mdia", "hdlr"});
        // The handler type is bytes 8 to 11 of the box's content, after the version and flags and
        // a reserved field, hence the 12.
        if (!tkhd || !hdlr || hdlr->end - hdlr->start < 12) continue;
        const std::string handler = fourCC(view, hdlr->start + 8);
        bool enabled = false;
        int group = 0;
        std::optional<size_t> subtitleIndex;
        if (handler == "vide") {
            enabled = true;
        } else if (handler == "soun") {
            enabled = sound && *sound == sounds;
            group = 1;
            ++sounds;
        } else if (handler == "sbtl" || handler == "subt") {
            // Counted whether or not it is enabled, so that later subtitles keep their right
            // positions.
            subtitleIndex = subtitles++;
            enabled = subtitle && *subtitle == *subtitleIndex;
            group = 2;
        } else {
            continue;  // the chapter track stays as written
        }
        const Tkhd header(view, *tkhd);
        if (header.alternateGroupAt() + 2 > tkhd->end) throw MFError("the new file has a short track header");
        header.setEnabled(moov, enabled);
        header.setAlternateGroup(moov, static_cast<uint16_t>(group));
        if (subtitleIndex && *subtitleIndex < tracks.subtitles.size() && tracks.subtitles[*subtitleIndex].forced) {
            const auto stsd = find(view, trak, {"mdia", "minf", "stbl", "stsd"});
            if (!stsd) continue;
            // The entries begin after 4 bytes of version and flags and a 4-byte count.
            for (const Box& entry : children(view, stsd->start + 8, stsd->end)) {
                if (entry.type != "tx3g" || entry.start + 12 > entry.end) continue;
                // The entry's 4-byte display flags start at byte 8 and are big-endian, so this
                // sets 0x40000000 and leaves the other bits alone.
                moov[static_cast<size_t>(entry.start + 8)] |= 0x40;
            }
        }
    }
    SoundStart::skipPriming(moov, tracks.sound);
    // The whole box goes back to its old offset in one write, so moov must keep its length; a
    // longer one would overwrite what follows.
    FileOps::patch(file, {{*layout.moovAt, moov, "writing the new file's index box"}}, "opening the new file");
}

std::string chapterList(const std::vector<MKVChapter>& chapters, std::optional<double> durationSeconds) {
    // ffmpeg's metadata file: '=', ';', '#', '\\' and line breaks in a value are escaped with '\\'.
    const auto escaped = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            if (c == '\0') continue;
            // "Act 1; A=B" becomes "Act 1\; A\=B".
            if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
            out += c;
        }
        return out;
    };
    // ffmpeg reads the times as signed 64-bit numbers.
    constexpr uint64_t latest = std::numeric_limits<int64_t>::max();
    // An unknown or infinite length becomes 0, and the last chapter then ends where it starts.
    const double lengthNs = durationSeconds && std::isfinite(*durationSeconds) ? *durationSeconds * 1e9 : 0.0;
    std::string out = ";FFMETADATA1\n";
    for (size_t i = 0; i < chapters.size(); ++i) {
        const uint64_t start = std::min(chapters[i].startNs, latest);
        // Starts at 0 s and 60 s give the first chapter END=60000000000.
        uint64_t end = i + 1 < chapters.size() ? std::min(chapters[i + 1].startNs, latest) : start;
        // The bound keeps the conversion in range: as a double, the largest int64_t rounds up to
        // 2^63, so the test must be strictly less. A film length at or before the chapter's start
        // is ignored.
        if (i + 1 == chapters.size() && lengthNs > static_cast<double>(start) && lengthNs < 0x1p63)
            end = static_cast<uint64_t>(lengthNs);
        out += fmt::format("[CHAPTER]\nTIMEBASE=1/1000000000\nSTART={}\nEND={}\ntitle={}\n", start, end,
                           escaped(chapters[i].title));
    }
    return out;
}

void build(const std::filesystem::path& ffmpeg, const BuildSetup& setup, const std::vector<IlstEditor::Atom>& atoms,
           RunControl& control, const JobProgress& progress, std::vector<std::string>& notes) {
    // Must exist before the first run, since buildArguments names it as an input whenever there
    // are chapters.
    if (!setup.mkv->chapters().empty())
        AtomicFile::write(setup.work / chapterListName, chapterList(setup.mkv->chapters(), setup.plan->duration));
    const Bytes ilst = IlstEditor::ilstBox(atoms);
    const uint64_t padding = ilst.size() + 4096;
    const auto built = setup.work / "built.mp4";
    const auto& tracks = *setup.tracks;
    const auto& steps = TagWriter::interleaveSteps;
    double layoutSeconds = 0;
    std::optional<int64_t> passedWith;
    for (size_t j = 0; j < steps.size(); ++j) {
        const int64_t slice = steps[j];
        if (j == 0) {
            progress(0.40, "Building the new file");
        } else {
            progress(0.40 + 0.03 * static_cast<double>(j), fmt::format("Building again with finer sound slices ({} ms)", slice));
            // Removed so that a result of the previous slice can't be taken for this one's.
            removeQuietly(built);
        }
        // Worked out anew for each slice, because finer slices mean more chunks and a larger
        // index.
        uint64_t room = moovSize(setup, ilst.size(), slice);
        BuiltLayout layout;
        // Two runs at most: if the second is still not laid out as asked, the throw below ends the
        // build.
        for (int run = 0;; ++run) {
            const std::string output =
                ToolRunner::runFFmpeg(ffmpeg, buildArguments(setup, slice, room), setup.plan->duration, control,
                                      [&](double x) { progress(0.40 + 0.20 * x, "Building the new file"); });
            if (FileOps::size(built) == 0) throw MFError("ffmpeg produced no output");
            layout = builtLayout(built);
            if (layout.good) break;
            // ffmpeg says nothing by its exit status when the room asked for was too small: the index
            // box then overruns the media data, and one more run with its real size sets that right.
            std::optional<uint64_t> needed;
            // The 8 makes a near fit count as too small: an index of 999,995 bytes in a room of
            // 1,000,000 asks for another run.
            if (layout.moovAt && layout.moovBytes + 8 > room) needed = layout.moovBytes;
            if (!needed) needed = shortfall(output, room);
            if (run == 0 && needed) {
                // A quarter more than needed, plus the tag room: 999,995 becomes 1,249,993 plus
                // padding. The details go into that room later, so the index alone must not fill
                // it.
                room = std::min<uint64_t>(static_cast<uint64_t>(static_cast<double>(*needed) * 1.25) + padding,
                                          largestMoovSize);
                removeQuietly(built);
                continue;
            }
            throw MFError(quoteOutput(ffmpeg, output));
        }
        // Comes before the atoms are written, because layout describes the file as ffmpeg left it.
        fixTracks(built, layout, tracks);
        try {
            IlstEditor::apply(IlstEditor::plan(built, ilst), built);
        } catch (const IlstEditor::NoRoom& noRoom) {
            throw MFError(noRoom.description());
        }
        layoutSeconds = measureInterleave(built);
        if (layoutSeconds <= layoutLimit) {
            passedWith = slice;
            break;
        }
    }
    if (!passedWith) {
        // Quotes the measurement of the last slice tried.
        throw MFError(TagWriter::layoutFailure(layoutSeconds, layoutLimit) + " The original was not touched.");
    }
    if (*passedWith != steps.front()) {
        notes.push_back(fmt::format("sound interleaved in {} ms slices to stay under the limit", *passedWith));
    }
    progress(0.68, "Writing details");
    // Reads the atoms back from the finished file and compares them with those asked for; a
    // difference fails the build rather than leaving a note.
    if (IlstEditor::currentIlst(built) != atoms) throw MFError("the details were not written exactly; nothing was saved");
}

}  // namespace corvel::Converter
