#include "entry/automation/media_checks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "convert/audio_convert.h"
#include "convert/mkv_file.h"
#include "entry/automation/headless.h"
#include "foundation/bounded_json.h"
#include "foundation/child_process.h"
#include "foundation/ebml.h"
#include "foundation/fd.h"
#include "foundation/file_ops.h"
#include "foundation/matroska_layout.h"
#include "foundation/mp4_box.h"
#include "foundation/run_control.h"
#include "foundation/tool_location.h"
#include "foundation/tool_runner.h"

namespace corvel::Headless {

namespace {

// The shortest round-trip form of `value`'s own type; std::to_chars never depends on the locale.
template <typename Number>
std::string shortestWithPoint(Number value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".ni") != std::string::npos) return text;  // has a point, or is inf/nan
    const size_t exponent = text.find('e');
    text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    return text;
}

// What one question to ffmpeg or ffprobe answered on its standard output.
struct Answer {
    bool succeeded = false;  // started and exited with status 0
    std::string head;        // the first `keep` bytes
    uint64_t bytes = 0;      // all of them
};

// No single question here takes long; one that hangs counts as failed.
constexpr auto questionLimit = std::chrono::minutes(2);

Answer ask(const std::optional<std::filesystem::path>& tool, const std::vector<std::string>& arguments, size_t keep) {
    Answer answer;
    if (!tool) return answer;
    try {
        ChildProcess child(
            *tool, arguments,
            [&](std::string_view bytes) {
                answer.bytes += bytes.size();
                if (answer.head.size() < keep) answer.head.append(bytes.substr(0, keep - answer.head.size()));
            },
            ChildProcess::Output::stdoutOnly);
        RunControl control;
        answer.succeeded = waitWithin(child, control, questionLimit) == 0;
    } catch (const std::system_error&) {
        answer.succeeded = false;
    }
    return answer;
}

// What ffprobe says of a file: its streams' kinds, its duration in seconds (0 when it gives none,
// or one that is not a finite number at or above 0; a Matroska file's is its film's length by its
// picture and sound) and the time its timestamps start at.
struct Probed {
    bool loaded = false;
    std::vector<std::string> streamKinds;
    double duration = 0;
    double start = 0;
};

// A number of seconds as ffprobe writes it; none for "N/A", an empty text or anything not finite.
std::optional<double> seconds(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool begins(ByteView bytes, std::string_view code) {
    return bytes.size() >= code.size() && std::equal(code.begin(), code.end(), bytes.begin(),
                                                     [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

// The EBML header's ID, with which every Matroska file begins.
constexpr std::string_view matroskaStart = "\x1A\x45\xDF\xA3";

// The film's length by its picture and sound, in seconds from the start of its timeline, for a
// Matroska file; none for any other file. ffprobe gives the segment's Duration, which counts a
// subtitle line running on for hours, and nothing for a file written live, which has none.
std::optional<double> matroskaFilmSeconds(const std::filesystem::path& file) {
    std::error_code error;
    const Fd fd = openRegular(file, O_RDONLY, error);
    uint8_t head[matroskaStart.size()];
    if (!fd.valid() || readAt(fd.get(), head, sizeof head, 0) < sizeof head ||
        !begins(ByteView(head, sizeof head), matroskaStart))
        return std::nullopt;
    return EBML::filmSeconds(fd.get());
}

Probed probe(const std::filesystem::path& file) {
    Probed probed;
    const auto answer = ask(ToolLocation::find("ffprobe"),
                            {"-v", "error", "-show_entries", "format=duration,start_time:stream=index,codec_type",
                             "-of", "json", ToolRunner::filePath(file)},
                            1 << 20);
    if (!answer.succeeded) return probed;
    const auto json = BoundedJson::parse(answer.head);
    if (!json.is_object()) return probed;
    probed.loaded = true;
    if (const auto streams = json.find("streams"); streams != json.end() && streams->is_array())
        for (const auto& stream : *streams) probed.streamKinds.push_back(stream.value("codec_type", ""));
    if (const auto format = json.find("format"); format != json.end() && format->is_object()) {
        if (const auto duration = seconds(format->value("duration", "")); duration && *duration >= 0)
            probed.duration = *duration;
        probed.start = seconds(format->value("start_time", "")).value_or(0);
    }
    // The pictures and the sound are asked for at times counted from where the file starts.
    if (const auto end = matroskaFilmSeconds(file)) probed.duration = std::max(0.0, *end - probed.start);
    return probed;
}

bool hasKind(const Probed& probed, const std::string& kind) {
    return std::find(probed.streamKinds.begin(), probed.streamKinds.end(), kind) != probed.streamKinds.end();
}

// A time as media time of timescale 600, as the picture and sound questions are asked at.
struct MediaTime {
    int64_t value = 0;
    int64_t wholeSeconds() const { return value / 600; }
    std::string seconds() const { return fmt::format("{}", static_cast<double>(value) / 600.0); }
};

MediaTime atFraction(double duration, double fraction) {
    return {static_cast<int64_t>(std::llround(duration * fraction * 600.0))};
}

// One packet of a stream as ffprobe lists it: its time and how long it lasts (0 when not given).
struct Packet {
    double time = 0;
    double duration = 0;
};

// The packets of one stream ("v:0", "a:0") in ffprobe's read intervals, or all of them without;
// none when ffprobe can't say or the list would be cut short, which could miss the last packet.
std::optional<std::vector<Packet>> packets(const std::optional<std::filesystem::path>& ffprobe,
                                           const std::filesystem::path& file, const std::string& stream,
                                           const std::optional<std::string>& intervals) {
    std::vector<std::string> arguments = {"-v", "error", "-select_streams", stream};
    if (intervals) arguments.insert(arguments.end(), {"-read_intervals", *intervals});
    arguments.insert(arguments.end(),
                     {"-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", ToolRunner::filePath(file)});
    constexpr size_t keep = 4 << 20;
    const auto answer = ask(ffprobe, arguments, keep);
    if (!answer.succeeded || answer.bytes > answer.head.size()) return std::nullopt;
    std::vector<Packet> listed;
    for (size_t at = 0; at < answer.head.size();) {
        const size_t end = std::min(answer.head.find('\n', at), answer.head.size());
        std::string_view line(answer.head.data() + at, end - at);
        at = end + 1;
        const size_t comma = std::min(line.find(','), line.size());
        const auto time = seconds(line.substr(0, comma));
        if (!time) continue;
        std::string_view rest = line.substr(std::min(comma + 1, line.size()));
        const auto duration = seconds(rest.substr(0, rest.find_first_of(",\r")));
        listed.push_back({*time, duration && *duration > 0 ? *duration : 0});
    }
    return listed;
}

// ffprobe's read interval of the file's last seconds, where it has more than those: a film's every
// packet would take long to read. ffprobe seeks to the key frame nearest that time and lists from
// there.
std::optional<std::string> lastSeconds(const Probed& probed) {
    constexpr double listed = 10;
    if (probed.duration <= listed) return std::nullopt;
    return fmt::format("{}%", probed.start + probed.duration - listed);
}

// The time of the first picture's last frame; none when ffprobe can't say. The file's sound may last
// longer than its pictures, so its duration does not tell.
std::optional<MediaTime> lastFrame(const std::optional<std::filesystem::path>& ffprobe,
                                   const std::filesystem::path& file, const Probed& probed) {
    const auto listed = packets(ffprobe, file, "v:0", lastSeconds(probed));
    if (!listed || listed->empty()) return std::nullopt;
    // Frames come in decoding order; the latest shown is the largest time.
    double latest = listed->front().time;
    for (const Packet& packet : *listed) latest = std::max(latest, packet.time);
    // Counted as the questions count, from the file's start, and rounded down so that asking at it
    // still finds the frame.
    return MediaTime{static_cast<int64_t>(std::floor(std::max(0.0, latest - probed.start) * 600.0))};
}

// The middle of the first sound track's own length: a film's sound may end long before its
// pictures, and a point past its end decodes nothing. The file's middle when ffprobe can't say.
MediaTime soundMiddle(const std::optional<std::filesystem::path>& ffprobe, const std::filesystem::path& file,
                      const Probed& probed) {
    const std::optional<std::string> last = lastSeconds(probed);
    // The first packet, and those of the file's last seconds; all of them when the sound has none
    // there.
    auto listed = packets(ffprobe, file, "a:0", last ? std::optional("%+#1," + *last) : std::nullopt);
    if (last && listed && listed->size() < 2) listed = packets(ffprobe, file, "a:0", std::nullopt);
    if (!listed || listed->empty()) return atFraction(probed.duration, 0.5);
    // Packets before the file's start only prime the decoder.
    double first = std::max(listed->front().time, probed.start);
    double end = first;
    for (const Packet& packet : *listed) {
        first = std::min(first, std::max(packet.time, probed.start));
        end = std::max(end, packet.time + packet.duration);
    }
    return atFraction(first - probed.start + end - probed.start, 0.5);
}

// WIDTH and HEIGHT of a PAM header, when the text starts with one.
std::optional<std::pair<int64_t, int64_t>> pamSize(const std::string& head) {
    if (!head.starts_with("P7\n")) return std::nullopt;
    int64_t width = -1, height = -1;
    size_t at = 3;
    while (at < head.size()) {
        const size_t end = head.find('\n', at);
        if (end == std::string::npos) break;
        const std::string_view line(head.data() + at, end - at);
        if (line == "ENDHDR") return width >= 0 && height >= 0 ? std::optional(std::pair{width, height}) : std::nullopt;
        for (auto [key, into] : {std::pair<std::string_view, int64_t*>{"WIDTH ", &width}, {"HEIGHT ", &height}})
            if (line.starts_with(key)) std::from_chars(line.data() + key.size(), line.data() + line.size(), *into);
        at = end + 1;
    }
    return std::nullopt;
}

// No media file fits in fewer bytes: an MP4 box's header alone takes 8, a RIFF form's 12.
constexpr uint64_t smallestMedia = 8;

// The one line that stands in for a check of a name that can't be read, which says why ("No such
// file or directory", "Too many levels of symbolic links"), of one that leads to no regular file,
// which is given to no reader and no ffmpeg since reading a pipe could wait for ever, of an empty
// file, or of one too short to hold any media. None for any other file: the check says what it
// finds.
std::optional<std::string> nothingToCheck(const std::filesystem::path& file) {
    std::error_code error;
    const Fd fd = openRegular(file, O_RDONLY, error);
    if (!fd.valid()) return "can't read " + oneLine(file.string()) + ": " + error.message();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return "can't read " + oneLine(file.string()) + ": " + std::strerror(errno);
    const auto length = static_cast<uint64_t>(status.st_size);
    if (length == 0) return oneLine(file.string()) + " is empty";
    if (length < smallestMedia)
        return fmt::format("{} holds {} byte{}, too few for a media file", oneLine(file.string()), length,
                           length == 1 ? "" : "s");
    return std::nullopt;
}

// A tail of this many bytes past the end of what a file's own structure reaches is read through:
// ffmpeg's readers walk such a tail a few bytes at a time (a RIFF file's as chunks of 8 bytes, a
// Matroska file's a byte at a time looking for an element, an MP4's as boxes that end at the file's
// end), which takes them minutes for gigabytes.
constexpr uint64_t tailRead = 1 << 20;
// No real RIFF file has more chunks at its top level; a walk stops here and says nothing.
constexpr int64_t chunkLimit = 1'000'000;

// How far a file's own structure reaches, and how the line that says so names that point: the end
// its header gives ("the end of its RIFF form"), or just past the last element, chunk or box a walk
// could read ("its last Matroska element, which ends"), where the header gives no end to trust.
struct ContentEnd {
    uint64_t at = 0;
    std::string what;
};

ContentEnd declaredEnd(uint64_t at, std::string_view what) { return {at, fmt::format("the end of its {} at", what)}; }
ContentEnd lastReadable(uint64_t at, std::string_view what) {
    return {at, fmt::format("its last {}, which ends at", what)};
}

bool isPrintable(ByteView code) {
    return std::all_of(code.begin(), code.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

uint32_t littleEndian32(ByteView bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A RIFF form's chunks from the first after its type, up to the end its size gives or, for a size
// writers leave when they can't go back to fill it in (0 or FFFFFFFF), up to the end of the file. A
// "data" chunk of such a size runs to the end of the file.
std::optional<ContentEnd> riffEnd(int fd, uint64_t length, ByteView head) {
    const uint32_t size = littleEndian32(head.subspan(4, 4));
    const bool sizeKnown = size != 0 && size != 0xFFFFFFFF;
    const uint64_t formEnd = sizeKnown ? std::min(length, 8 + uint64_t{size} + (size & 1)) : length;
    uint64_t at = 12;
    for (int64_t chunks = 0; at < formEnd; ++chunks) {
        if (chunks == chunkLimit) return std::nullopt;
        uint8_t header[8];
        if (formEnd - at < sizeof header || readAt(fd, header, sizeof header, at) < sizeof header) break;
        const ByteView chunk(header, sizeof header);
        if (!isPrintable(chunk.first(4))) break;
        const uint32_t chunkSize = littleEndian32(chunk.subspan(4));
        const bool toTheEnd = begins(chunk, "data") && (chunkSize == 0 || chunkSize == 0xFFFFFFFF);
        at = toTheEnd ? formEnd : std::min(formEnd, at + 8 + chunkSize + (chunkSize & 1));
    }
    if (sizeKnown && at >= formEnd) return declaredEnd(8 + uint64_t{size} + (size & 1), "RIFF form");
    return lastReadable(at, "RIFF chunk");
}

// A Segment of known size that the walk went through ends where its size says; one of unknown size,
// or with clusters of unknown size, ends after the last element the walk could read.
std::optional<ContentEnd> matroskaEnd(int fd, uint64_t length) {
    const auto layout = EBML::walkLayout(fd);
    if (!layout) {
        const auto header = EBML::readHeader(fd, 0, length);
        return lastReadable(header ? header->dataEnd : 0, "Matroska element");
    }
    if (layout->overLimit) return std::nullopt;
    if (layout->segmentSizeKnown && layout->walkedThrough) return declaredEnd(layout->segmentEnd, "Matroska segment");
    return lastReadable(layout->contentEnd, "Matroska element");
}

// Boxes whose type is a printable code; zeros where a box should be end the walk. A box of size 0
// runs to the end of the file.
std::optional<ContentEnd> mp4End(int fd, uint64_t length) {
    uint64_t end = 0;
    try {
        walkTopLevel(fd, length, [&](const TopBox& box) {
            if (box.type.size() != 4 || !isPrintable(ByteView(reinterpret_cast<const uint8_t*>(box.type.data()), 4)))
                return false;
            end = box.size > length - box.offset ? length : box.offset + box.size;
            return true;
        });
    } catch (const std::system_error&) {
        return std::nullopt;  // what can't be read here, ffmpeg says of
    }
    return lastReadable(end, "MP4 box");
}

bool startsAsMP4(ByteView head) {
    static constexpr std::string_view firstBoxes[] = {"ftyp", "styp", "moov", "mdat", "free", "skip", "wide", "pnot"};
    if (head.size() < 8) return false;
    const std::string_view type(reinterpret_cast<const char*>(head.data()) + 4, 4);
    return std::find(std::begin(firstBoxes), std::end(firstBoxes), type) != std::end(firstBoxes);
}

// The line that stands in for the check of a file that goes on for more than tailRead bytes past
// what its own structure reaches, or that begins with more than tailRead bytes of zeros, where no
// media file's structure is. Neither is read further.
std::optional<std::string> tailPastContent(const std::filesystem::path& file) {
    std::error_code error;
    const Fd fd = openRegular(file, O_RDONLY, error);
    if (!fd.valid()) return std::nullopt;
    uint64_t length = 0;
    std::vector<uint8_t> head;
    try {
        length = lengthOf(fd.get());
        head = readBytesAt(fd.get(), 0, tailRead);
    } catch (const std::system_error&) {
        return std::nullopt;  // what can't be read here, ffmpeg says of
    }
    const ByteView bytes(head);
    std::optional<ContentEnd> end;
    if (bytes.size() >= 12 && begins(bytes, "RIFF")) {
        end = riffEnd(fd.get(), length, bytes);
    } else if (begins(bytes, matroskaStart)) {
        end = matroskaEnd(fd.get(), length);
    } else if (startsAsMP4(bytes)) {
        end = mp4End(fd.get(), length);
    } else if (length > tailRead && std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0; })) {
        return fmt::format("{} holds nothing but zeros in its first {} bytes, where a media file's header would be",
                           oneLine(file.string()), head.size());
    }
    if (!end || length <= end->at + tailRead) return std::nullopt;
    return fmt::format("{} goes on for {} bytes past {} byte {}", oneLine(file.string()), length - end->at, end->what,
                       end->at);
}

}  // namespace

std::string decimal(double value) { return shortestWithPoint(value); }
std::string decimal(float value) { return shortestWithPoint(value); }

bool playable(const std::filesystem::path& file, std::ostream& out) {
    auto line = nothingToCheck(file);
    if (!line) line = tailPastContent(file);
    if (line) {
        out << *line << '\n';
        return false;
    }
    const Probed probed = probe(file);
    const auto ffmpeg = ToolLocation::ffmpeg();
    const bool decodes = probed.loaded && (hasKind(probed, "video") || hasKind(probed, "audio")) &&
                         ask(ffmpeg,
                             {"-nostdin", "-v", "error", "-i", ToolRunner::filePath(file), "-map", "0:v?", "-map",
                              "0:a?", "-t", "1", "-f", "null", "-"},
                             0)
                             .succeeded;
    // ffmpeg decoding a file says nothing of whether Apple TV plays it (VP9, MPEG-2, ALAC, PCM), hence
    // "decodable" rather than "playable".
    out << fmt::format("decodable {}, duration {} s, tracks {}\n", decodes, static_cast<int64_t>(probed.duration),
                       probed.streamKinds.size());
    bool passed = decodes;
    // Three failed pictures of a file that has none would read as a damaged picture track.
    if (probed.loaded && !hasKind(probed, "video")) {
        out << "no video track\n";
    } else {
        // A point after the last frame would find no picture in a file that plays to its end.
        const auto last = lastFrame(ToolLocation::find("ffprobe"), file, probed);
        for (const double fraction : {0.02, 0.5, 0.97}) {
            MediaTime at = atFraction(probed.duration, fraction);
            if (last && at.value > last->value) at = *last;
            const auto picture = ask(ffmpeg,
                                     {"-nostdin", "-v", "error", "-ss", at.seconds(), "-i", ToolRunner::filePath(file),
                                      "-map", "0:v:0", "-frames:v", "1", "-f", "image2pipe", "-c:v", "pam", "-"},
                                     4096);
            if (const auto size = pamSize(picture.head))
                out << fmt::format("frame at {} s: {}x{} ok\n", at.wholeSeconds(), size->first, size->second);
            else
                out << fmt::format("frame at {} s: FAILED\n", at.wholeSeconds());
            passed = passed && pamSize(picture.head).has_value();
        }
    }
    if (!hasKind(probed, "audio") || !ffmpeg) return passed;
    const MediaTime start = soundMiddle(ToolLocation::find("ffprobe"), file, probed);
    const auto sound = ask(ffmpeg,
                           {"-nostdin", "-v", "error", "-ss", start.seconds(), "-i", ToolRunner::filePath(file), "-map",
                            "0:a:0", "-t", "10", "-c:a", "pcm_s16le", "-f", "s16le", "-"},
                           0);
    out << fmt::format("sound at {} s: decoded {} bytes of the next 10 s {}\n", start.wholeSeconds(), sound.bytes,
                       sound.bytes > 0 ? "ok" : "FAILED");
    return passed && sound.bytes > 0;
}

bool audioTest(const std::filesystem::path& wavFile, std::ostream& out) {
    std::filesystem::path output = wavFile;
    output.replace_extension("test.m4a");
    bool encoding = false;
    std::string failure;
    try {
        const auto wav = AudioConvert::readWAVHeader(wavFile);
        out << fmt::format("wav: {} ch, {} Hz, {}-bit, float {}, data {} bytes at {}\n", wav.channels,
                           decimal(wav.sampleRate), wav.bitsPerSample, wav.isFloat, wav.dataLength, wav.dataOffset);
        RunControl control;
        encoding = true;
        const auto result = AudioConvert::aacStereo(wavFile, output, control, [](double) {});
        out << fmt::format("aac: in {} ch, gain {}, size {}\n", result.inChannels, decimal(result.peakGain),
                           FileOps::size(output));
        return true;
    } catch (const MFError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // What a failed encoding wrote is no sound file; a file of that name the encoding never reached
    // is someone else's.
    if (encoding) {
        std::error_code ec;
        std::filesystem::remove(output, ec);
    }
    out << "failed: " << failure << '\n';
    return false;
}

bool mkvInfo(const std::filesystem::path& file, std::ostream& out) {
    if (const auto line = nothingToCheck(file)) {
        out << *line << '\n';
        return false;
    }
    const auto mkv = MKVFile::open(file);
    if (!mkv) {
        out << "not readable\n";
        return false;
    }
    // The length the conversion, its work-space estimate and the match take, not the segment's
    // Duration: that counts a subtitle line running on for hours, and a file written live has none.
    std::string line = fmt::format("duration {} s, chapters {}", decimal(EBML::filmSeconds(mkv->fd()).value_or(0.0)),
                                   mkv->chapters().size());
    for (size_t i = 0; i < mkv->chapters().size(); ++i) {
        const auto& chapter = mkv->chapters()[i];
        line += fmt::format("{}{}ms {}", i == 0 ? ": " : " | ", chapter.startNs / 1'000'000, chapter.title);
    }
    out << line << '\n';
    const auto stats = mkv->blockStats();
    for (const auto& track : mkv->tracks()) {
        const auto counted = stats.find(track.number);
        out << fmt::format("track {} type {} {} lang {} default {} forced {} name {} ch {} blocks {}\n", track.number,
                           track.type, track.codecID, track.language, track.isDefault, track.isForced,
                           track.name.value_or("-"), track.channels,
                           counted == stats.end() ? 0 : counted->second.count);
    }
    return true;
}

}  // namespace corvel::Headless
