#include "corvel-remux/remux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "foundation/fd.h"
#include "foundation/run_control.h"

namespace corvel::Remux {
namespace {

namespace fs = std::filesystem;

// Reads and writes go through a block small enough to stay in the processor's cache between the
// read and the write: with blocks of several MiB, writing 2 GiB took several times longer in
// system time than `cp` does with its 128 KiB.
constexpr size_t kBlock = 128 << 10;
// Runs of source bytes at least this long are copied by the kernel; shorter ones cost more in calls
// than they save. A run is written once it reaches the longest length, so that progress keeps coming.
constexpr uint64_t kKernelRun = 256 << 10;
constexpr uint64_t kLongestRun = 64 << 20;
// Shorter runs are read through windows of the source this long, at most this many at a time.
constexpr uint64_t kWindow = 1 << 20;
constexpr size_t kMostWindows = 16;
// How far past its window each reader asks the kernel to read ahead.
constexpr uint64_t kReadAhead = 8 << 20;

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

std::string box(std::string_view type, std::string_view payload) {
    if (payload.size() > 0xFFFFFFFFull - 8) throw MFError("a box of the new index is too large");
    return be32(static_cast<uint32_t>(8 + payload.size())) + std::string(type) + std::string(payload);
}

std::string raw(ByteView b, const Box& x) {
    const int64_t from = std::clamp<int64_t>(x.boxStart, 0, static_cast<int64_t>(b.size()));
    const int64_t to = std::clamp<int64_t>(x.end, from, static_cast<int64_t>(b.size()));
    return std::string(reinterpret_cast<const char*>(b.data()) + from, static_cast<size_t>(to - from));
}

std::optional<int64_t> number(std::string_view text) {
    int64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

[[noreturn]] void fail(const std::string& what) { throw MFError(what); }

[[noreturn]] void failErrno(const std::string& step) {
    throw MFError(step + ": " + std::error_code(errno, std::generic_category()).message());
}

// Reads the sources through a few windows, each read whole in one call. A film made by ffmpeg stores
// each frame as a chunk of its own between the other tracks' chunks, so the runs of an output chunk
// are a few kilobytes each and a read call per run costs more than its bytes; a window serves every
// run inside it, of whichever track. Each track may keep a window of its own, so that tracks stored
// far apart in the source do not take each other's.
class Windows {
public:
    explicit Windows(size_t tracks) : windows_(std::clamp<size_t>(2 * tracks, 2, kMostWindows)) {
        for (Window& w : windows_) w.bytes.reset(new char[kWindow]);
    }

    // Copies `length` bytes at `offset` of input `input` into `into`, reading through `fd`.
    void copy(int fd, size_t input, uint64_t offset, uint64_t length, char* into) {
        while (length > 0) {
            const Window& w = holding(fd, input, offset);
            const uint64_t skip = offset - w.start;
            if (skip >= w.length) fail("unexpected end of file");
            const auto n = static_cast<size_t>(std::min<uint64_t>(length, w.length - skip));
            std::memcpy(into, w.bytes.get() + skip, n);
            into += n;
            offset += n;
            length -= n;
        }
    }

private:
    struct Window {
        size_t input = SIZE_MAX;
        uint64_t start = 0;
        uint64_t length = 0;
        uint64_t lastUse = 0;
        std::unique_ptr<char[]> bytes;
    };

    // The window with the byte at `offset`, read in place of the least recently used one when no
    // window holds it. Windows start at multiples of their length, so that the source is read in
    // the same steps by whichever track comes first.
    const Window& holding(int fd, size_t input, uint64_t offset) {
        ++clock_;
        Window* oldest = &windows_.front();
        for (Window& w : windows_) {
            if (w.input == input && offset >= w.start && offset < w.start + kWindow) {
                w.lastUse = clock_;
                return w;
            }
            if (w.lastUse < oldest->lastUse) oldest = &w;
        }
        Window& w = *oldest;
        w.input = SIZE_MAX;
        w.start = offset / kWindow * kWindow;
        readAhead(fd, w.start + kWindow);
        int failure = 0;
        w.length = readAt(fd, w.bytes.get(), kWindow, w.start, &failure);
        if (failure != 0) fail("read error: " + std::error_code(failure, std::generic_category()).message());
        w.input = input;
        w.lastUse = clock_;
        return w;
    }

    // The windows of a track are read by its own descriptor, but not each window of the source by
    // the same one, so the kernel sees no descriptor read on steadily and would not read ahead by
    // itself: each descriptor asks for the stretch after the window it reads, and asks again once
    // half of that stretch is used.
    void readAhead(int fd, uint64_t from) {
        uint64_t& asked = askedUpTo_[fd];
        if (asked < from || asked > from + kReadAhead) asked = from;
        if (asked >= from + kReadAhead / 2) return;
        ::posix_fadvise(fd, static_cast<off_t>(asked), static_cast<off_t>(from + kReadAhead - asked),
                        POSIX_FADV_WILLNEED);
        asked = from + kReadAhead;
    }

    std::vector<Window> windows_;
    std::map<int, uint64_t> askedUpTo_;
    uint64_t clock_ = 0;
};

struct Source {
    fs::path path;
    Bytes moov;
    MP4Summary summary;
    std::vector<Box> traks;
    std::string ftyp;
};

// The file's leading "ftyp" box, when it has a small one.
std::string readFtyp(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {};
    uint8_t head[8];
    if (readAt(fd.get(), head, 8, 0) != 8) return {};
    const uint32_t size = u32(ByteView(head, 8), 0);
    if (fourCC(ByteView(head, 8), 4) != "ftyp" || size < 16 || size > 4096) return {};
    std::string out(size, '\0');
    if (readAt(fd.get(), out.data(), size, 0) != size) return {};
    return out;
}

Source readSource(const fs::path& path) {
    Source s;
    s.path = path;
    s.moov = loadMoov(path);
    const auto all = static_cast<int64_t>(s.moov.size());
    for (const Box& b : children(s.moov, 0, all)) {
        if (b.type == "trak") s.traks.push_back(b);
        if (b.type == "mvex") fail("fragmented files can't be remuxed");
    }
    s.summary = parseSummary(s.moov, path, true);
    if (s.summary.tracks.size() != s.traks.size()) fail("a track without handler or media header can't be carried over");
    s.ftyp = readFtyp(path);
    return s;
}

struct Selected {
    size_t source = 0;
    size_t track = 0;  // in the source summary
};

// Walks a track's durations forward one sample at a time.
class DurationCursor {
public:
    explicit DurationCursor(const RunList<uint32_t>& d) : runs_(d.runs()) {}
    uint32_t next() {
        while (run_ < runs_.size() && used_ == runs_[run_].count) {
            ++run_;
            used_ = 0;
        }
        if (run_ >= runs_.size()) return 0;
        ++used_;
        return runs_[run_].value;
    }

private:
    const std::vector<RunList<uint32_t>::Run>& runs_;
    size_t run_ = 0;
    uint64_t used_ = 0;
};

// Cuts one track's samples into chunks along time windows of the slice length counted from the start,
// the same windows for every track: a chunk takes the samples that begin inside its window and never
// mixes sample descriptions. Windows shared by all tracks keep the tracks in step: cutting each track
// into its own slices of at most the slice length lets a track whose samples don't divide the slice
// (1,024-sample AAC in 500 ms) fall a little further behind with every slice, until on a long film its
// last seconds are stored in one stretch.
class Slicer {
public:
    Slicer(const Track& t, size_t input, size_t outTrack, int64_t interMs, Plan& plan)
        : t_(t), input_(input), outTrack_(outTrack), limit_(static_cast<unsigned __int128>(interMs) * static_cast<uint64_t>(t.timescale)),
          durations_(t.durations), plan_(plan) {
        if (!t_.chunks.empty()) at_ = t_.chunks.front().offset;
        skipEmptyChunks();
    }

    bool isDone() const { return chunk_ >= t_.chunks.size(); }

    // The next chunk; its extents are appended to the plan.
    OutChunk next() {
        OutChunk out;
        out.track = outTrack_;
        out.first = sample_;
        out.description = source().description;
        out.firstExtent = plan_.extents.size();
        // The window holding the first sample's start ends at (window + 1) × the slice length.
        const unsigned __int128 window = static_cast<unsigned __int128>(time_) * 1000 / limit_;
        const unsigned __int128 windowEnd = (window + 1) * limit_;
        out.window = static_cast<uint64_t>(window);
        while (!isDone() && source().description == out.description) {
            if (out.count > 0 && static_cast<unsigned __int128>(time_) * 1000 >= windowEnd) break;
            const uint32_t size = t_.sizes[sample_];
            if (size > 0) {
                Extent* open = plan_.extents.size() > out.firstExtent ? &plan_.extents.back() : nullptr;
                if (open && open->offset + open->length == at_) {
                    open->length += size;
                } else {
                    plan_.extents.push_back({input_, at_, size});
                }
            }
            const uint32_t dur = durations_.next();
            ++out.count;
            out.bytes += size;
            time_ += dur;
            at_ += size;
            ++sample_;
            skipEmptyChunks();
        }
        out.extentCount = plan_.extents.size() - out.firstExtent;
        return out;
    }

private:
    const Chunk& source() const { return t_.chunks[chunk_]; }
    uint64_t sourceEnd() const {
        return std::min<uint64_t>(static_cast<uint64_t>(source().first) + static_cast<uint64_t>(source().count), t_.sizes.size());
    }

    // Moves past source chunks without samples; their sample numbers still count.
    void skipEmptyChunks() {
        while (!isDone() && sample_ >= sourceEnd()) {
            if (++chunk_ >= t_.chunks.size()) return;
            sample_ = static_cast<uint64_t>(source().first);
            at_ = source().offset;
        }
    }

    const Track& t_;
    size_t input_;
    size_t outTrack_;
    unsigned __int128 limit_;  // slice length in milliseconds × timescale
    DurationCursor durations_;
    Plan& plan_;
    size_t chunk_ = 0;
    uint64_t sample_ = 0;
    uint64_t at_ = 0;
    uint64_t time_ = 0;  // decode time of the next sample, in the track's timescale
};

// Every source chunk must be whole inside its file and follow the previous one in sample order.
void checkChunks(const Track& t, uint64_t inputSize) {
    uint64_t expected = 0;
    for (const Chunk& c : t.chunks) {
        const auto first = static_cast<uint64_t>(c.first);
        if (first != expected) fail("sample table inconsistent");
        const uint64_t bytes = t.sizes.sum(first, first + static_cast<uint64_t>(c.count));
        if (c.offset > inputSize || bytes > inputSize - c.offset) fail("track data runs past end of file");
        expected = first + static_cast<uint64_t>(c.count);
    }
}

std::string sampleToChunk(const std::vector<const OutChunk*>& chunks) {
    std::string entries;
    uint32_t count = 0;
    uint64_t lastPer = UINT64_MAX;
    uint32_t lastDesc = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        if (chunks[k]->count == lastPer && chunks[k]->description == lastDesc) continue;
        if (chunks[k]->count > 0xFFFFFFFFu) fail("a chunk holds too many samples");
        lastPer = chunks[k]->count;
        lastDesc = chunks[k]->description;
        entries += be32(static_cast<uint32_t>(k + 1)) + be32(static_cast<uint32_t>(lastPer)) + be32(lastDesc);
        ++count;
    }
    return box("stsc", be32(0) + be32(count) + entries);
}

std::string chunkOffsets(const std::vector<const OutChunk*>& chunks, bool isLarge) {
    std::string payload = be32(0) + be32(static_cast<uint32_t>(chunks.size()));
    payload.reserve(payload.size() + chunks.size() * (isLarge ? 8 : 4));
    for (const OutChunk* c : chunks) payload += isLarge ? be64(c->offset) : be32(static_cast<uint32_t>(c->offset));
    return box(isLarge ? "co64" : "stco", payload);
}

struct TrackTables {
    std::string stsc;
    std::string offsets;
};

std::string rewriteStbl(ByteView b, const Box& stbl, const TrackTables& tables) {
    std::string out;
    bool offsetsWritten = false;
    for (const Box& c : children(b, stbl.start, stbl.end)) {
        if (c.type == "stsc") {
            out += tables.stsc;
        } else if (c.type == "stco" || c.type == "co64") {
            if (!offsetsWritten) out += tables.offsets;
            offsetsWritten = true;
        } else {
            out += raw(b, c);
        }
    }
    return box("stbl", out);
}

std::string rewriteInside(ByteView b, const Box& parent, const char* wanted,
                          const std::function<std::string(const Box&)>& rewrite) {
    std::string out;
    for (const Box& c : children(b, parent.start, parent.end)) out += c.type == wanted ? rewrite(c) : raw(b, c);
    return out;
}

// "tref" without the dropped track IDs; empty reference boxes go, and so does an empty "tref".
std::string filterReferences(ByteView b, const Box& tref, const std::set<int64_t>& removed) {
    std::string kept;
    for (const Box& ref : children(b, tref.start, tref.end)) {
        std::string ids;
        for (int64_t at = ref.start; at + 4 <= ref.end; at += 4) {
            if (!removed.count(u32(b, at))) ids += be32(u32(b, at));
        }
        if (!ids.empty()) kept += box(ref.type, ids);
    }
    return kept.empty() ? std::string() : box("tref", kept);
}

std::string rewriteTrak(ByteView b, const Box& trak, const TrackTables& tables, const std::set<int64_t>& removed) {
    std::string out;
    for (const Box& c : children(b, trak.start, trak.end)) {
        if (c.type == "mdia") {
            out += box("mdia", rewriteInside(b, c, "minf", [&](const Box& minf) {
                           return box("minf", rewriteInside(b, minf, "stbl", [&](const Box& stbl) {
                                          return rewriteStbl(b, stbl, tables);
                                      }));
                       }));
        } else if (c.type == "tref" && !removed.empty()) {
            out += filterReferences(b, c, removed);
        } else {
            out += raw(b, c);
        }
    }
    return box("trak", out);
}

std::string defaultFtyp(bool isNewFile) {
    if (isNewFile) return box("ftyp", std::string("M4V ") + be32(1) + "M4V M4A mp42isom");
    return box("ftyp", std::string("isom") + be32(0x200) + "isomiso2mp41");
}

struct Layout {
    std::vector<Source> sources;
    std::vector<Selected> selected;
    std::set<int64_t> removed;
};

std::string buildHeader(const Layout& layout, const Arguments& args, const Plan& plan) {
    std::vector<std::vector<const OutChunk*>> perTrack(layout.selected.size());
    for (const OutChunk& c : plan.chunks) perTrack[c.track].push_back(&c);

    std::string traks;
    for (size_t i = 0; i < layout.selected.size(); ++i) {
        const Source& s = layout.sources[layout.selected[i].source];
        const Track& t = s.summary.tracks[layout.selected[i].track];
        const TrackTables tables{sampleToChunk(perTrack[i]), chunkOffsets(perTrack[i], plan.isLarge)};
        traks += rewriteTrak(s.moov, s.traks[static_cast<size_t>(t.index)], tables, layout.removed);
    }
    const Source& main = layout.sources.front();
    std::string moov;
    bool placed = false;
    for (const Box& c : children(main.moov, 0, static_cast<int64_t>(main.moov.size()))) {
        if (c.type == "trak") {
            if (!placed) moov += traks;
            placed = true;
        } else {
            moov += raw(main.moov, c);
        }
    }
    if (!placed) moov += traks;

    std::string ftyp = main.ftyp;
    if (args.isNewFile || ftyp.empty() || ftyp.substr(8, 4) == "qt  ") ftyp = defaultFtyp(args.isNewFile);
    std::string header = ftyp + box("moov", moov);
    if (args.moovPad > 0) {
        const uint64_t pad = std::max<uint64_t>(args.moovPad, 8);
        if (pad > (1u << 30)) fail("the -moovpad room is too large");
        header += be32(static_cast<uint32_t>(pad)) + "free" + std::string(pad - 8, '\0');
    }
    return header;
}

}  // namespace

Arguments parseArguments(const std::vector<std::string>& args) {
    Arguments a;
    bool hasOut = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) fail("missing value after " + arg);
            return args[++i];
        };
        auto count = [&]() {
            const std::string& text = value();
            const auto n = number(text);
            if (!n) fail("not a number after " + arg + ": " + text);
            return *n;
        };
        if (arg == "-tmp") {
            a.tmpDir = value();
        } else if (arg == "-inter") {
            a.interMs = count();
        } else if (arg == "-moovpad") {
            a.moovPad = static_cast<uint64_t>(count());
        } else if (arg == "-rem") {
            a.remove.push_back(count());
        } else if (arg == "-add") {
            const std::string& spec = value();
            Input in{spec, std::nullopt};
            const auto hash = spec.rfind('#');
            if (hash != std::string::npos) {
                if (const auto id = number(std::string_view(spec).substr(hash + 1))) {
                    in = {spec.substr(0, hash), *id};
                }
            }
            a.inputs.push_back(std::move(in));
            a.isNewFile = true;
        } else if (arg == "-new" || arg == "-out") {
            if (hasOut) fail("more than one output file");
            hasOut = true;
            a.output = value();
            if (arg == "-new") a.isNewFile = true;
        } else if (!arg.empty() && arg[0] == '-') {
            fail("unknown option " + arg);
        } else {
            a.inputs.push_back({arg, std::nullopt});
        }
    }
    if (a.tmpDir.empty()) fail("missing -tmp folder");
    if (!hasOut) fail("missing output file (-out or -new)");
    if (a.inputs.empty()) fail("missing input file");
    if (a.interMs < 1 || a.interMs > 3'600'000) fail("the -inter slice must be 1 to 3,600,000 ms");
    return a;
}

Plan makePlan(const Arguments& args) {
    Layout layout;
    layout.removed.insert(args.remove.begin(), args.remove.end());
    std::map<fs::path, size_t> known;
    Plan plan;
    for (const Input& in : args.inputs) {
        auto [it, isNew] = known.emplace(in.path, layout.sources.size());
        if (isNew) {
            layout.sources.push_back(readSource(in.path));
            plan.inputPaths.push_back(in.path.string());
        }
        const Source& s = layout.sources[it->second];
        bool found = false;
        for (size_t k = 0; k < s.summary.tracks.size(); ++k) {
            const Track& t = s.summary.tracks[k];
            if (in.trackId && t.id != *in.trackId) continue;
            found = true;
            if (!layout.removed.count(t.id)) layout.selected.push_back({it->second, k});
        }
        if (in.trackId && !found) fail("no track with ID " + std::to_string(*in.trackId) + " in " + in.path.filename().string());
    }
    for (int64_t id : layout.removed) {
        bool exists = false;
        for (const Source& s : layout.sources) {
            for (const Track& t : s.summary.tracks) exists = exists || t.id == id;
        }
        if (!exists) fail("no track with ID " + std::to_string(id) + " to remove");
    }
    std::set<int64_t> ids;
    for (const Selected& sel : layout.selected) {
        const int64_t id = layout.sources[sel.source].summary.tracks[sel.track].id;
        if (!ids.insert(id).second) fail("track ID " + std::to_string(id) + " is used twice");
    }
    if (layout.selected.empty()) fail("no track left to write");

    std::vector<Slicer> slicers;
    slicers.reserve(layout.selected.size());
    for (size_t i = 0; i < layout.selected.size(); ++i) {
        const Source& s = layout.sources[layout.selected[i].source];
        const Track& t = s.summary.tracks[layout.selected[i].track];
        checkChunks(t, s.summary.fileSize);
        slicers.emplace_back(t, layout.selected[i].source, i, args.interMs, plan);
    }
    plan.trackCount = layout.selected.size();
    // Window after window, each window's chunks in track order. Not by start time: which track's first
    // sample lies nearer a window's start changes from window to window, and the order flipping would
    // put two chunks of one track back to back, stored as one stretch twice the slice length.
    std::vector<std::optional<OutChunk>> heads(slicers.size());
    for (;;) {
        std::optional<size_t> best;
        for (size_t i = 0; i < slicers.size(); ++i) {
            if (!heads[i] && !slicers[i].isDone()) heads[i] = slicers[i].next();
            if (!heads[i]) continue;
            if (!best || heads[i]->window < heads[*best]->window) best = i;
        }
        if (!best) break;
        plan.chunks.push_back(*heads[*best]);
        heads[*best].reset();
    }
    for (const OutChunk& c : plan.chunks) plan.mediaBytes += c.bytes;

    // The index's size does not depend on the offsets' values, only on their width.
    const uint64_t headerSize = buildHeader(layout, args, plan).size();
    plan.isLarge = headerSize + 8 + plan.mediaBytes > std::min<uint64_t>(args.largeAbove, 0xFFFFFFFFull);
    if (plan.isLarge) plan.header = buildHeader(layout, args, plan);
    uint64_t at = (plan.isLarge ? plan.header.size() + 16 : headerSize + 8);
    for (OutChunk& c : plan.chunks) {
        c.offset = at;
        at += c.bytes;
    }
    plan.header = buildHeader(layout, args, plan);
    return plan;
}

void writePlan(const Plan& plan, const Arguments& args, const std::function<void(int)>& progress) {
    // One descriptor per track: the kernel's read-ahead then follows each track's own run of samples
    // instead of seeing one descriptor jump between the tracks' parts of the file.
    std::vector<Fd> readers(plan.trackCount);
    for (const OutChunk& c : plan.chunks) {
        if (c.extentCount == 0 || readers[c.track].valid()) continue;
        const std::string& path = plan.inputPaths[plan.extents[c.firstExtent].input];
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) failErrno("cannot open " + fs::path(path).filename().string());
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        readers[c.track] = std::move(fd);
    }
    std::string temp = (args.tmpDir / ".corvel-remux-XXXXXX").string();
    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) failErrno("cannot create a temporary file");
    ::fchmod(out.get(), 0644);
    struct Remove {
        std::string path;
        bool keep = false;
        ~Remove() {
            if (!keep) ::unlink(path.c_str());
        }
    } cleanup{temp};

    // What the kernel does not copy goes out through the block; the block is never cleared, only filled.
    const std::unique_ptr<char[]> buffer(new char[kBlock]);
    Windows windows(plan.trackCount);
    size_t used = 0;
    auto flush = [&] {
        size_t done = 0;
        while (done < used) {
            const ssize_t n = ::write(out.get(), buffer.get() + done, used - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failErrno("cannot write the new file");
            done += static_cast<size_t>(n);
        }
        used = 0;
    };
    auto append = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            const size_t n = std::min(bytes.size(), kBlock - used);
            std::memcpy(buffer.get() + used, bytes.data(), n);
            used += n;
            bytes.remove_prefix(n);
            if (used == kBlock) flush();
        }
    };
    append(plan.header);
    append(plan.isLarge ? be32(1) + "mdat" + be64(16 + plan.mediaBytes) : be32(static_cast<uint32_t>(8 + plan.mediaBytes)) + "mdat");

    // Bytes of the source that follow on in the file, met one chunk after another, are written as one
    // run; a long run goes through the kernel's copy_file_range, which moves the bytes without taking
    // them through this process, and everything else (or all of it, once the kernel refuses) through
    // the block.
    bool kernelCopies = true;
    auto copyThroughBlock = [&](int from, size_t input, uint64_t offset, uint64_t length) {
        uint64_t done = 0;
        while (done < length) {
            if (used == kBlock) flush();
            const size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, kBlock - used));
            windows.copy(from, input, offset + done, want, buffer.get() + used);
            used += want;
            done += want;
        }
    };
    auto copyRun = [&](int from, size_t input, uint64_t offset, uint64_t length) {
        uint64_t done = 0;
        if (kernelCopies && length >= kKernelRun) {
            flush();
            while (done < length) {
                auto at = static_cast<off64_t>(offset + done);
                const ssize_t n = ::copy_file_range(from, &at, out.get(), nullptr, length - done, 0);
                if (n < 0 && errno == EINTR) continue;
                // A refusal, an error or an early end: the block path goes on from here and names
                // any real fault as it always has.
                if (n <= 0) {
                    if (n < 0) kernelCopies = false;
                    break;
                }
                done += static_cast<uint64_t>(n);
            }
        }
        copyThroughBlock(from, input, offset + done, length - done);
    };

    struct Run {
        int from = -1;
        size_t input = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
    } run;
    // Chunks whose bytes are in the run but not yet written: their ends, counted in media bytes.
    std::deque<uint64_t> chunkEnds;
    uint64_t planned = 0;
    int shown = -1;
    auto writeRun = [&] {
        if (run.length > 0) copyRun(run.from, run.input, run.offset, run.length);
        run.length = 0;
        for (const uint64_t end : chunkEnds) {
            const int percent = plan.mediaBytes ? static_cast<int>(end * 100 / plan.mediaBytes) : 100;
            if (percent != shown && progress) progress(shown = percent);
        }
        chunkEnds.clear();
    };
    for (const OutChunk& c : plan.chunks) {
        for (size_t e = c.firstExtent; e < c.firstExtent + c.extentCount; ++e) {
            const Extent& x = plan.extents[e];
            const bool followsOn = run.length > 0 && x.input == run.input && x.offset == run.offset + run.length;
            if (!followsOn) {
                writeRun();
                run = {readers[c.track].get(), x.input, x.offset, 0};
            }
            run.length += x.length;
            planned += x.length;
        }
        chunkEnds.push_back(planned);
        if (run.length >= kLongestRun) writeRun();
    }
    writeRun();
    flush();
    if (::fsync(out.get()) != 0) failErrno("cannot flush the new file");
    if (out.close() != 0) failErrno("cannot close the new file");
    if (::rename(temp.c_str(), args.output.c_str()) != 0) {
        if (errno != EXDEV) failErrno("cannot move the new file into place");
        std::error_code ec;
        fs::copy_file(temp, args.output, fs::copy_options::overwrite_existing, ec);
        if (ec) fail("cannot move the new file into place: " + ec.message());
    } else {
        cleanup.keep = true;
    }
    if (progress && shown != 100) progress(100);
}

}  // namespace corvel::Remux
