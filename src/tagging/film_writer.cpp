#include "tagging/film_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "foundation/fd.h"
#include "tagging/tag_writer.h"

namespace corvel {
namespace fs = std::filesystem;

FilmWriter::Interference::Interference(Act act, bool written, bool complete)
    : MFError(FilmWriter::words(act, written)), act(act), written(written), complete(complete) {}

std::string FilmWriter::words(Act act, bool written) {
    switch (act) {
        case Act::replaced:
            return "the file was replaced while Corvel was working on it";
        case Act::moved:
            if (written) return "the film was moved or deleted while Corvel was writing to it";
            return "the file was moved or deleted while it was being processed";
        case Act::added:
            if (written) return TagWriter::addedWords;
            break;
        case Act::cut:
            if (written) return "another program shortened this file while Corvel was writing to it";
            break;
        case Act::changed:
            if (written) return "another program changed this file while Corvel was writing to it";
            break;
    }
    return "the file changed while it was being processed";
}

FilmWriter::FilmWriter(fs::path file, int film, const FileStamp& lastLook, FileOps::Flush flush)
    : file_(std::move(file)), film_(film), flush_(std::move(flush)), left_(lastLook), ownEnd_(lastLook.size) {}

std::optional<FilmWriter::Act> FilmWriter::difference(const FileStamp& now, bool exact, uint64_t expectedLength) const {
    if (!left_.sameFile(now)) return Act::replaced;
    if (now.size > expectedLength) return Act::added;
    if (now.size < expectedLength) return Act::cut;
    // Only where the writer knows the time its own last bytes left: the change time is not asked, as
    // a link made to the film, or a rename, moves it without touching a byte.
    if (exact && now.modified != left_.modified) return Act::changed;
    return std::nullopt;
}

void FilmWriter::check(int fd, bool exact, uint64_t expectedLength, bool written, bool complete) const {
    const auto now = FileStamp::of(fd);
    // A film whose length can't be read is never written: any length would pass for its own.
    if (!now) throw std::system_error(errno, std::generic_category(), "cannot read the file's length");
    if (const auto act = difference(*now, exact, expectedLength)) throw Interference(*act, written, complete);
}

std::optional<FilmWriter::Act> FilmWriter::look() const {
    const auto now = FileStamp::of(file_);
    if (!now) {
        struct stat st {};
        if (::lstat(file_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return Act::moved;
        throw std::system_error(errno, std::generic_category(), "cannot look at " + file_.string());
    }
    return difference(*now, true, left_.size);
}

std::optional<FilmWriter::Act> FilmWriter::actNow(std::optional<Act> known) const {
    std::optional<Act> seen;
    try {
        seen = look();
        if (seen == Act::moved || seen == Act::replaced) return seen;
        const uint64_t now = length();
        if (now > ownEnd_) return Act::added;
        if (now < ownEnd_) return Act::cut;
    } catch (const std::exception&) {
        return known;
    }
    return known ? known : seen;
}

namespace {

constexpr size_t page = 4096;
// How much of the film is read at once when it is looked at whole: a whole number of chunks.
constexpr size_t stretch = 256 * page;
static_assert(stretch % ChunkPrints::chunk == 0);

// Corvel's own copies of a film, read side by side with it; past a copy's end its bytes are zeros,
// as those of a film grown for a longer copy are.
class OwnCopies {
public:
    // `beforeRead` is called right before each read of a copy.
    OwnCopies(const std::vector<fs::path>& paths, const std::function<void()>& beforeRead) : beforeRead_(beforeRead) {
        for (const auto& path : paths) {
            files_.push_back(openForReading(path));
            lengths_.push_back(lengthOf(files_.back().get()));
        }
        bytes_.resize(files_.size());
    }
    size_t count() const { return files_.size(); }
    uint64_t length(size_t copy) const { return lengths_[copy]; }
    // Reads `count` bytes of each copy from `at`.
    void read(uint64_t at, size_t count) {
        readAt_ = at;
        for (size_t i = 0; i < files_.size(); ++i) {
            if (beforeRead_) beforeRead_();
            bytes_[i].resize(count);
            const size_t got = readAtOrThrow(files_[i].get(), bytes_[i].data(), count, at);
            std::fill(bytes_[i].begin() + static_cast<std::ptrdiff_t>(got), bytes_[i].end(), 0);
        }
    }
    // The copies (a bit each) whose bytes at `offset` of what was read are the `count` of `film`. A
    // copy that ends within them holds them where the film's bytes past its end are another copy's
    // there, or zeros: a shorter copy written over a longer one before the film was cut to it.
    uint32_t holding(const uint8_t* film, size_t offset, size_t count, uint32_t among = ~0u) const {
        uint32_t holders = 0;
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!(among >> i & 1)) continue;
            const uint64_t at = readAt_ + offset;
            const size_t own = lengths_[i] > at ? static_cast<size_t>(std::min<uint64_t>(count, lengths_[i] - at)) : 0;
            if (std::memcmp(film, bytes_[i].data() + offset, own) != 0) continue;
            bool rest = std::memcmp(film + own, bytes_[i].data() + offset + own, count - own) == 0;
            for (size_t j = 0; j < files_.size() && !rest; ++j)
                rest = std::memcmp(film + own, bytes_[j].data() + offset + own, count - own) == 0;
            if (rest) holders |= 1u << i;
        }
        return holders;
    }
    // The copies the `count` bytes of `film` at `offset` end as, where they begin as one of `first`:
    // a page a write stopped in part way. None when no such two copies are there.
    uint32_t endingAfter(const uint8_t* film, size_t offset, size_t count, uint32_t first) const {
        size_t begins = 0;  // the longest run from the page's start that one of `first` holds
        for (size_t i = 0; i < files_.size(); ++i) {
            if (!(first >> i & 1)) continue;
            size_t same = 0;
            while (same < count && film[same] == bytes_[i][offset + same]) ++same;
            begins = std::max(begins, same);
        }
        uint32_t ends = 0;
        for (size_t i = 0; i < files_.size(); ++i) {
            size_t same = 0;
            while (same < count && film[count - 1 - same] == bytes_[i][offset + count - 1 - same]) ++same;
            if (begins + same >= count) ends |= 1u << i;
        }
        return ends;
    }

private:
    const std::function<void()>& beforeRead_;
    std::vector<Fd> files_;
    std::vector<uint64_t> lengths_;
    std::vector<std::vector<uint8_t>> bytes_;
    uint64_t readAt_ = 0;
};

}  // namespace

bool FilmWriter::onlyOwnBytes(uint64_t end) {
    try {
        return judge(end);
    } catch (const std::exception&) {
        return false;
    }
}

bool FilmWriter::judge(uint64_t end) {
    if (copies_.empty() || runs_.empty()) throw MFError("Corvel has no copy of its own to check the file against");
    OwnCopies own(copies_, beforeCopyRead_);
    const uint32_t every = (1u << own.count()) - 1;
    // The film's length: a copy's, or where a write that grew the film stopped, every byte past
    // the longest copy shorter than it then being a longer copy's own.
    bool isCopyLength = false;
    std::optional<uint64_t> below;
    uint32_t longer = 0;
    for (size_t i = 0; i < own.count(); ++i) {
        if (own.length(i) == end) isCopyLength = true;
        if (own.length(i) < end) below = std::max(below.value_or(0), own.length(i));
        if (own.length(i) >= end) longer |= 1u << i;
    }
    if (!isCopyLength && (longer == 0 || !below)) return false;
    const auto bit = [&](size_t run) { return 1u << runs_[run]; };
    const size_t runs = runs_.size();
    ChunkPrints prints;
    std::vector<uint8_t> film(stretch);
    // The earliest run the pages so far can all lie in, in order; after a page where a write
    // stopped, the next page must be of the run that page ended in.
    size_t run = 0;
    bool owed = false;
    uint32_t before = every;  // the copies that hold the page before
    int mixed = 0;            // pages where a write stopped, each where a run gives way to a later one
    // A write has two blocks under way at once, so where it stopped the block before the one going in
    // may not be in while that one is: the film then holds the write's run up to that block, what it
    // held before over that one block, and the write's run again from the block after it on, up to
    // where it stopped within that block. Where the pages first left the first run (the write under
    // way when the film stopped); the end of the last page only that run holds before then; the end of
    // the last page since then that it does not hold; and once the film came back to it, where the
    // block after the one not in ends, and the run it went on from when it came back.
    std::optional<uint64_t> leftFirst;
    bool leftMixed = false;
    uint64_t onlyFirstEnd = 0;
    uint64_t notFirstEnd = 0;
    std::optional<uint64_t> backUntil;
    size_t goesOnFrom = 0;
    for (uint64_t at = 0; at < end; at += stretch) {
        const size_t got = readFilm(film.data(), stretch, at);
        std::fill(film.begin() + static_cast<std::ptrdiff_t>(got), film.end(), 0);
        prints.set(at, {film.data(), got}, got < stretch);
        own.read(at, stretch);
        const size_t upTo = static_cast<size_t>(std::min<uint64_t>(stretch, end - at));
        for (size_t offset = 0; offset < upTo; offset += page) {
            const size_t count = std::min(page, upTo - offset);
            const uint64_t where = at + offset;
            const bool grown = !isCopyLength && where + count > *below;
            const uint32_t holders = own.holding(film.data() + offset, offset, count, grown ? longer : every);
            if (!leftFirst && holders == bit(0)) onlyFirstEnd = where + count;
            if (leftFirst && !(holders & bit(0))) notFirstEnd = where + count;
            // The runs the page may lie in: this one, unless the block after the one not in has ended,
            // and the later ones, past those the film held over that block once it came back.
            const bool mustLeave = backUntil && run == 0 && where >= *backUntil;
            const size_t lowest = backUntil && run == 0 ? goesOnFrom : run + 1;
            std::optional<size_t> next;
            if (!mustLeave && (holders & bit(run))) next = run;
            for (size_t k = lowest; !next && !owed && k < runs; ++k)
                if (holders & bit(k)) next = k;
            // Back to the first run where the block before the one going in was not in: it began no
            // later than the pages left that run, after the last page only that run holds, and it
            // ended where the pages came back, every page since then being that run's. Taken rather
            // than a later run of the same copy, which leaves the pages fewer runs to go on in.
            if (next != run && leftFirst && !leftMixed && !backUntil && !owed && run > 0 && (holders & bit(0))) {
                const uint64_t from = std::max(notFirstEnd, *leftFirst + 1);
                const uint64_t back = (from + FileOps::blockSize - 1) / FileOps::blockSize * FileOps::blockSize;
                if (back <= where && back <= *leftFirst + FileOps::blockSize &&
                    back >= onlyFirstEnd + FileOps::blockSize) {
                    backUntil = back + FileOps::blockSize;
                    goesOnFrom = run;
                    run = 0;
                    before = holders;
                    continue;
                }
            }
            if (next) {
                if (*next != run && run == 0 && !leftFirst) leftFirst = where;
                run = *next;
                owed = false;
                before = holders;
                continue;
            }
            // A page where a write stopped: never in a stretch it grew, nor the last page. It begins as
            // a run the page before can be in and ends as a later one.
            if (mixed == 2 || grown || where + count >= end) return false;
            ++mixed;
            std::optional<size_t> ending;
            for (size_t from = run; from + 1 < runs && !ending; ++from) {
                if (!(before & bit(from))) continue;
                const uint32_t ends = own.endingAfter(film.data() + offset, offset, count, bit(from));
                const size_t after = backUntil && from == 0 ? goesOnFrom : from + 1;
                for (size_t to = after; to < runs && !ending; ++to)
                    if (ends & bit(to)) ending = to;
            }
            if (!ending) return false;
            if (run == 0 && !leftFirst) {
                leftFirst = where;
                leftMixed = true;
            }
            run = *ending;
            owed = true;
            before = bit(run);
        }
    }
    expected_ = std::move(prints);
    return true;
}

void FilmWriter::requireExpected(uint64_t from, uint64_t to, bool written, bool complete) {
    if (expected_.empty() && copies_.empty()) return;
    to = std::min(to, length());
    if (from >= to) return;
    constexpr size_t chunk = ChunkPrints::chunk;
    // However long the range, the film is read a piece at a time into one buffer of this size.
    constexpr size_t piece = 16 * chunk;
    if (scratch_.size() < piece) scratch_.resize(piece);
    std::optional<OwnCopies> own;
    for (uint64_t start = from - from % chunk; start < to; start += piece) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(piece, (to - start + chunk - 1) / chunk * chunk));
        const size_t got = readFilm(scratch_.data(), count, start);
        for (size_t offset = 0; offset < count; offset += chunk) {
            const uint64_t at = start + offset;
            const std::span<const uint8_t> bytes(scratch_.data() + offset,
                                                 std::min(chunk, got - std::min(got, offset)));
            const uint64_t print = ChunkPrints::of(bytes);
            const uint64_t expected = expected_.at(at / chunk);
            if (expected == print) continue;
            if (expected != ChunkPrints::unknown) throw Interference(Act::changed, written, complete);
            if (copies_.empty()) continue;
            // Not known: only the bytes about to be written over are held against Corvel's own copies.
            if (!own) own.emplace(copies_, beforeCopyRead_);
            own->read(at, chunk);
            for (size_t p = 0; p < chunk; p += page) {
                const uint64_t first = std::max(from, at + p);
                const uint64_t last = std::min(to, at + p + page);
                if (first >= last) continue;
                const size_t within = static_cast<size_t>(first - at);
                const size_t n = static_cast<size_t>(last - first);
                if (own->holding(bytes.data() + within, within, n) != 0) continue;
                if (mixedLeft_ == 0 || own->endingAfter(bytes.data() + within, within, n, ~0u) == 0)
                    throw Interference(Act::changed, written, complete);
                --mixedLeft_;
            }
        }
    }
}

void FilmWriter::requireJudged() {
    if (const auto act = settle()) throw Interference(*act, true);
}

void FilmWriter::requireCutOwn(uint64_t length, uint64_t now) {
    if (length < now) requireExpected(length, now, true, true);
}

uint64_t FilmWriter::length() const { return lengthOf(film_); }

void FilmWriter::restamp(bool own) {
    const auto now = FileStamp::of(film_);
    if (!now) return;
    left_ = *now;
    if (own) ownEnd_ = now->size;
}

void FilmWriter::begin() {
    stepBegun_ = true;
    wroteAny_ = true;
    stepFloor_ = left_.size;
    stepReach_ = left_.size;
    stepKeepsAdded_ = left_.size > ownEnd_;
}

void FilmWriter::blockIn(int fd) {
    const auto now = FileStamp::of(fd);
    if (!now) throw std::system_error(errno, std::generic_category(), "cannot read the file's length");
    if (const auto act = difference(*now, false, left_.size)) throw Interference(*act, true);
    left_ = *now;
}

void FilmWriter::failed() {
    std::optional<Act> act;
    if (stepBegun_) {
        stepBegun_ = false;
        if (const auto now = FileStamp::of(film_); now && stepKeepsAdded_) {
            // Another program's bytes past Corvel's own end were kept: the step wrote only before
            // them and kept the film's length, so only Corvel's own part is looked at.
            if (now->size > left_.size) {
                act = Act::added;
            } else if (now->size < left_.size) {
                act = Act::cut;
            } else {
                left_ = *now;
                if (judgedAfterFailure(ownEnd_) == false) act = Act::changed;
            }
        } else if (now) {
            if (now->size > stepReach_) {
                act = Act::added;
                // The added bytes begin where the step's own bytes end: at its reach when the film
                // holds only Corvel's bytes up to there, else no further than the length it kept.
                ownEnd_ = onlyOwnBytes(stepReach_) ? stepReach_ : stepFloor_;
                left_.size = ownEnd_;
            } else if (now->size < stepFloor_) {
                act = Act::cut;
            } else {
                // A length the step can have left is its own, whatever bytes another program wrote.
                left_ = *now;
                ownEnd_ = now->size;
                if (judgedAfterFailure(now->size) == false) act = Act::changed;
            }
        }
    }
    // A step that could not even open the film because it left its path says so.
    try {
        if (const auto path = look(); path == Act::moved || path == Act::replaced) act = path;
    } catch (const std::exception&) {
        // The path can't be looked at: the step's own failure says why.
    }
    if (act) throw Interference(*act, wroteAny_);
}

std::optional<bool> FilmWriter::judgedAfterFailure(uint64_t end) {
    try {
        return judge(end);
    } catch (const std::exception&) {
        // Nobody's doing is known: not another program's, nor a film to write into again unjudged.
        unjudged_ = true;
        unjudgedEnd_ = end;
        return std::nullopt;
    }
}

std::optional<FilmWriter::Act> FilmWriter::settle() {
    if (!unjudged_) return std::nullopt;
    if (const auto path = look(); path == Act::moved || path == Act::replaced) return path;
    // A film of another length than the failed step left is another program's doing, as it is then.
    if (const uint64_t now = length(); now != left_.size) return now > left_.size ? Act::added : Act::cut;
    const bool own = judge(unjudgedEnd_);
    unjudged_ = false;
    if (!own) return Act::changed;
    return std::nullopt;
}

size_t FilmWriter::readFilm(uint8_t* into, size_t count, uint64_t at) const {
    if (beforeFilmRead_) beforeFilmRead_();
    return readAtOrThrow(film_, into, count, at);
}

void FilmWriter::keepAdded() { restamp(false); }

bool FilmWriter::holds(const fs::path& other, uint64_t from, uint64_t count) const {
    try {
        return matches(other, from, count);
    } catch (const std::exception&) {
        return false;
    }
}

bool FilmWriter::matches(const fs::path& other, uint64_t from, uint64_t count) const {
    if (beforeCopyRead_) beforeCopyRead_();
    RunControl silent;
    return TagWriter::sameRange(file_, other, from, count, silent);
}

void FilmWriter::writeAt(uint64_t offset, std::span<const uint8_t> bytes, std::optional<uint64_t> length,
                         const std::string& failure, const FileOps::Guard& also) {
    const uint64_t end = offset + bytes.size();
    const uint64_t before = left_.size;
    mixedLeft_ = 1;
    const FileOps::Guard guard = [&](int fd, bool lengthNext) {
        if (!lengthNext) {
            requireJudged();
            check(fd, true, left_.size, wroteAny_);
            requireExpected(offset, end, wroteAny_);
            if (also) also(fd, false);
            begin();
            stepReach_ = std::max({stepReach_, end, length.value_or(0)});
            return;
        }
        if (afterEachBlock_) afterEachBlock_();
        if (also) also(fd, true);
        ownEnd_ = std::max(ownEnd_, end);
        const uint64_t reached = std::max(left_.size, end);
        check(fd, false, reached, true, true);
        if (length) {
            // The bytes a shorter length cuts off are looked at as those written over were; the
            // chunks this step wrote into are no longer as the writer knew them.
            expected_.forget(offset, end);
            requireCutOwn(*length, reached);
            // Without a length of its own the step keeps the film's, which is its floor already.
            stepFloor_ = std::min(stepFloor_, *length);
        }
    };
    try {
        FileOps::patch(file_, {{offset, bytes, failure}}, "cannot open the file to write the tags", length, flush_,
                       guard);
    } catch (const Interference&) {
        stepBegun_ = false;
        expected_.forget(offset, std::max(end, length.value_or(end)));
        throw;
    } catch (...) {
        // What went in, and where the length now is, are not known: the film is read for them.
        expected_.forget(std::min(offset, before), std::max({end, before, length.value_or(end)}));
        failed();
        throw;
    }
    stepBegun_ = false;
    const uint64_t reached = std::max(left_.size, end);
    const uint64_t now = length.value_or(reached);
    restamp(false);
    ownEnd_ = std::min(now, std::max(ownEnd_, end));
    // What the step should have left: a film found otherwise next is another program's doing.
    left_.size = now;
    expected_.resize(before, now);
    expected_.forget(offset, end);
}

void FilmWriter::writeWhole(const fs::path& from, std::optional<uint64_t> length, const FileOps::Progress& progress) {
    const Fd source = openForReading(from);
    const uint64_t size = lengthOf(source.get());
    const uint64_t before = left_.size;
    // Whether the film was changed already, and the block going in, whose bytes are not known once it fails.
    bool changed = wroteAny_;
    uint64_t pendingFrom = 0;
    uint64_t pendingTo = 0;
    uint64_t lengthBeforeSet = before;
    mixedLeft_ = 1;
    const FileOps::Guard guard = [&](int fd, bool lengthNext) {
        if (!lengthNext) {
            requireJudged();
            check(fd, true, left_.size, wroteAny_);
            begin();
            stepReach_ = std::max({stepReach_, size, length.value_or(0)});
            if (size > left_.size) {
                // Grown first: bytes added while the copy goes in then land past it.
                if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
                    FileOps::throwSystem("cannot set final size", errno);
                changed = true;
                expected_.resize(left_.size, size);
                ownEnd_ = size;
                stepFloor_ = size;
                left_.size = size;
                // The blocks that follow find the film as the growth left it.
                blockIn(fd);
            }
            return;
        }
        ownEnd_ = std::max(ownEnd_, size);
        // Every block's stamp was taken: the film is as the last block left it, to the time.
        check(fd, true, left_.size, true, true);
        // The bytes a shorter length cuts off are looked at as every block's were, whatever the clock says.
        requireCutOwn(length.value_or(size), left_.size);
        lengthBeforeSet = left_.size;
        stepFloor_ = std::min(stepFloor_, length.value_or(size));
    };
    const FileOps::BlockGuard eachBlock = [&](int fd, bool written, uint64_t offset, std::span<const uint8_t> bytes) {
        const uint64_t blockEnd = offset + bytes.size();
        if (!written) {
            check(fd, true, left_.size, true);
            requireExpected(offset, blockEnd, changed);
            pendingFrom = offset;
            pendingTo = blockEnd;
            return;
        }
        changed = true;
        expected_.set(offset, bytes, blockEnd >= left_.size);
        pendingTo = pendingFrom;
        if (afterEachBlock_) afterEachBlock_();
        blockIn(fd);
    };
    try {
        FileOps::overwriteInPlace(file_, from, progress, guard, length, eachBlock, flush_);
    } catch (const Interference&) {
        stepBegun_ = false;
        throw;
    } catch (...) {
        // The block that failed may be in part, and the length set or not: the film is read for them.
        expected_.forget(pendingFrom, pendingTo);
        const uint64_t wanted = length.value_or(size);
        expected_.forget(std::min({before, size, wanted}), std::max({before, size, wanted}));
        failed();
        throw;
    }
    stepBegun_ = false;
    const uint64_t now = length.value_or(size);
    restamp(false);
    ownEnd_ = std::min(now, std::max(ownEnd_, size));
    expected_.resize(lengthBeforeSet, now);
    left_.size = now;
}

}  // namespace corvel
