#include "foundation/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/block_digests.h"
#include "foundation/copy_compare.h"
#include "foundation/fd.h"
#include "foundation/huge_pages.h"
#include "foundation/sha256.h"

namespace corvel::FileOps {
namespace fs = std::filesystem;

namespace {

// The error a failed system call throws, keeping the call's error for the copies that must fail in
// another form.
class SystemError : public MFError {
public:
    SystemError(const std::string& phrase, std::error_code error)
        : MFError(phrase + ": " + error.message()), error_(error) {}
    const std::error_code& code() const noexcept { return error_; }

private:
    std::error_code error_;
};

}  // namespace

void throwSystem(const std::string& phrase, int err) { throw SystemError(phrase, {err, std::generic_category()}); }
void throwSystem(const std::string& phrase, std::error_code error) { throw SystemError(phrase, error); }

namespace {

// File systems without a no-replace rename or without hard links answer these.
bool refusesOperation(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM; }

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// One block buffer aligned for uncached reads, on huge pages where the system gives them: an
// uncached read pins every page of its buffer, and 2 MiB pages make that 512 times fewer pins.
class Block {
public:
    Block() : bytes_(static_cast<uint8_t*>(std::aligned_alloc(hugePage, blockSize))) {
        if (!bytes_) throw std::bad_alloc();
        preferHugePages(bytes_.get(), blockSize);
    }
    uint8_t* data() { return bytes_.get(); }

private:
    static constexpr size_t hugePage = size_t{2} << 20;
    std::unique_ptr<uint8_t, FreeDeleter> bytes_;
};

// A file read by position. Uncached reading uses O_DIRECT where the file system allows it, and
// otherwise drops each block's pages once it has been read.
class Reader {
public:
    Reader(const fs::path& path, bool uncached) : uncached_(uncached) {
        if (uncached) {
            fd_ = openRegular(path, O_RDONLY | O_DIRECT, error_);
            direct_ = fd_.valid();
            if (direct_ || error_ != std::errc::invalid_argument) return;
        }
        fd_ = openRegular(path, O_RDONLY, error_);
        if (fd_.valid() && uncached) posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    bool valid() const { return fd_.valid(); }
    // The open's error when it failed.
    const std::error_code& error() const { return error_; }
    int fd() const { return fd_.get(); }

    // Reads until `size` bytes are in or the file ends; fewer means the end was reached.
    size_t fill(uint8_t* buffer, int64_t offset, size_t size = blockSize) {
        size_t got = 0;
        for (;;) {
            int failure = 0;
            got += readAt(fd_.get(), buffer + got, size - got, static_cast<uint64_t>(offset) + got, &failure);
            if (failure == 0) break;
            // A short read left the position unaligned, or the file system refuses direct reads
            // after all: go on through the cache and drop the pages instead.
            if (failure == EINVAL && direct_) {
                direct_ = false;
                fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) & ~O_DIRECT);
                continue;
            }
            throwSystem("read failed", failure);
        }
        if (uncached_ && !direct_ && got > 0)
            posix_fadvise(fd_.get(), offset, static_cast<off_t>(got), POSIX_FADV_DONTNEED);
        return got;
    }

private:
    Fd fd_;
    bool uncached_;
    bool direct_ = false;
    std::error_code error_;
};

// Keeps written blocks out of the page cache without making each write wait: a block's write-back
// starts at once, and the block before it is waited for and dropped, so the disk stays busy while
// the next block is read.
class UncachedWriter {
public:
    explicit UncachedWriter(int fd) : fd_(fd) {}
    // `written` is called as soon as the block's bytes are in, before any wait for the disk.
    void write(const uint8_t* bytes, size_t count, int64_t offset, const std::function<void()>& written = {}) {
        writeAll(fd_, bytes, static_cast<int64_t>(count), offset);
        if (written) written();
        sync_file_range(fd_, offset, static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
        if (previousCount_ > 0) {
            sync_file_range(fd_, previousOffset_, previousCount_,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            posix_fadvise(fd_, previousOffset_, previousCount_, POSIX_FADV_DONTNEED);
        }
        previousOffset_ = offset;
        previousCount_ = static_cast<off_t>(count);
    }
    // The full flush; write-back errors of any block surface here.
    void flush(const Flush& through = {}) {
        if ((through ? through(fd_) : fsync(fd_)) != 0) throwSystem("write failed", errno);
        posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    }

private:
    int fd_;
    int64_t previousOffset_ = 0;
    off_t previousCount_ = 0;
};

// Writes blocks straight to the disk, past the page cache, where the file system allows it: each
// write returns when its bytes are on the device, which keeps a long copy at the disk's own pace
// rather than at the pace of the cache's write-back, slower on some disks. A block that is not a
// whole number of pages (the last one), or a file system that refuses, goes through the cache.
class DirectWriter {
public:
    explicit DirectWriter(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
        direct_ = flags_ >= 0 && fcntl(fd, F_SETFL, flags_ | O_DIRECT) == 0;
    }
    // The descriptor goes back to its own flags.
    ~DirectWriter() {
        if (direct_) fcntl(fd_, F_SETFL, flags_);
    }
    DirectWriter(const DirectWriter&) = delete;
    DirectWriter& operator=(const DirectWriter&) = delete;

    void write(const uint8_t* bytes, size_t count, int64_t offset) {
        if (direct_ && count % pageSize != 0) cached();
        try {
            writeAll(fd_, bytes, static_cast<int64_t>(count), offset);
        } catch (const SystemError& e) {
            if (!direct_ || e.code() != std::errc::invalid_argument) throw;
            cached();
            writeAll(fd_, bytes, static_cast<int64_t>(count), offset);
        }
    }

private:
    static constexpr size_t pageSize = 4096;
    void cached() {
        direct_ = false;
        fcntl(fd_, F_SETFL, flags_);
    }

    int fd_;
    int flags_;
    bool direct_ = false;
};

// Writes a block through `writer` on a thread of its own while `hash` takes the block in on this
// one, so that the block costs the longer of the two rather than their sum; a failed write throws
// here once both are done. The block's fingerprints, when asked for, are taken on the writing thread,
// which mostly waits for the disk.
void writeWhileHashing(DirectWriter& writer, Sha256& hash, const uint8_t* bytes, size_t count, int64_t offset,
                       ChunkPrints* prints = nullptr) {
    auto written = std::async(std::launch::async, [&] {
        writer.write(bytes, count, offset);
        if (prints) prints->set(static_cast<uint64_t>(offset), {bytes, count}, count < blockSize);
    });
    hash.update(std::span<const uint8_t>(bytes, count));
    written.get();
}

double totalOf(const fs::path& path) { return static_cast<double>(std::max<uint64_t>(size(path), 1)); }

void report(const Progress& progress, int64_t done, double total) {
    if (progress) progress(static_cast<double>(done) / total);
}

// Reads a file's blocks in order on a thread of its own, up to `depth` blocks ahead of the one in
// use, so that the disk stays busy while a block is hashed or written, and an uneven read or use of
// one block is made up by the others. Reading stops at the file's end or at `end`, whichever comes
// first. A failed read reaches the caller after the blocks read before it, from `next`.
class ReadAhead {
public:
    static constexpr size_t depth = 4;

    ReadAhead(Reader& in, int64_t start, int64_t end = std::numeric_limits<int64_t>::max())
        : in_(in), start_(start), end_(end) {
        thread_ = std::thread([this] { read(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Waits for the next block and answers its bytes (a short block is the last); the block stays
    // the caller's until `release`.
    std::span<const uint8_t> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return read_ > used_ || error_; });
        if (read_ == used_) std::rethrow_exception(error_);
        const size_t slot = used_ % depth;
        return {blocks_[slot].data(), counts_[slot]};
    }
    // Hands the block `next` answered back for reading.
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++used_;
        }
        changed_.notify_all();
    }

private:
    void read() {
        int64_t offset = start_;
        for (size_t index = 0;; ++index) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || index - used_ < depth; });
                if (stopped_) return;
            }
            const size_t slot = index % depth;
            const auto size = static_cast<size_t>(std::clamp<int64_t>(end_ - offset, 0, blockSize));
            size_t got = 0;
            try {
                got = in_.fill(blocks_[slot].data(), offset, size);
            } catch (...) {
                std::lock_guard lock(mutex_);
                error_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            {
                std::lock_guard lock(mutex_);
                counts_[slot] = got;
                read_ = index + 1;
            }
            changed_.notify_all();
            if (got < blockSize) return;
            offset += static_cast<int64_t>(got);
        }
    }

    Reader& in_;
    const int64_t start_;
    const int64_t end_;
    Block blocks_[depth];
    size_t counts_[depth] = {};
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t read_ = 0;  // blocks read so far
    size_t used_ = 0;  // blocks the caller has released
    bool stopped_ = false;
    std::exception_ptr error_;
    // Last, so that it starts after everything it uses is made.
    std::thread thread_;
};

// Reads `in` from `start` block by block, handing each block and its offset to `use`; stops at the
// first short block. Checks `control` (when given) before each block. Returns the offset reached.
// The following blocks are read ahead on another thread while `use` works on the present one, so
// hashing and writing cost no time beyond the reading when they are the faster side.
int64_t eachBlock(Reader& in, RunControl* control, const Progress& progress, double total,
                  const std::function<void(const uint8_t* bytes, size_t count, int64_t offset)>& use,
                  int64_t start = 0) {
    if (control) control->checkpoint();
    ReadAhead blocks(in, start);
    int64_t offset = start;
    for (;;) {
        const std::span<const uint8_t> block = blocks.next();
        if (block.empty()) break;
        use(block.data(), block.size(), offset);
        offset += static_cast<int64_t>(block.size());
        report(progress, offset - start, total);
        if (block.size() < blockSize) break;
        blocks.release();
        if (control) control->checkpoint();
    }
    return offset;
}

// Whether `first` and `second` hold the same bytes from `start` to `end` (or to their ends), both
// read ahead on threads of their own so that the two reads and the comparing overlap. A file that
// ends before the other or before `end` differs; a failed read of the first file comes before one
// of the second in the same block.
bool sameBlocks(Reader& first, Reader& second, int64_t start, int64_t end, RunControl& control,
                const Progress& progress, double total) {
    const bool toTheEnd = end == std::numeric_limits<int64_t>::max();
    ReadAhead blocksA(first, start, end);
    ReadAhead blocksB(second, start, end);
    for (int64_t offset = start;;) {
        control.checkpoint();
        const auto want = static_cast<size_t>(std::clamp<int64_t>(end - offset, 0, blockSize));
        const std::span<const uint8_t> a = blocksA.next();
        // A range the first file has no bytes of is not the same, whatever the second holds.
        if (!toTheEnd && a.empty() && want > 0) return false;
        const std::span<const uint8_t> b = blocksB.next();
        if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size()) != 0) return false;
        offset += static_cast<int64_t>(a.size());
        report(progress, offset - start, total);
        if (a.size() < blockSize) return toTheEnd || a.size() == want;
        blocksA.release();
        blocksB.release();
    }
}

}  // namespace

void syncFolder(const fs::path& folder, const Flush& flush) {
    const fs::path path = folder.empty() ? fs::path(".") : folder;
    const std::string phrase = "cannot flush " + path.string() + " to the disk";
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) throwSystem(phrase, errno);
    const int flushed = flush ? flush(dir.get()) : ::fsync(dir.get());
    // A file system that keeps no folder state to flush answers EINVAL: nothing is lost there.
    if (flushed != 0 && errno != EINVAL) throwSystem(phrase, errno);
}

uint64_t size(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<std::chrono::system_clock::time_point> mtime(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

int64_t freeSpace(const fs::path& path, bool /*important*/) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return 0;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int moveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (!refusesOperation(err)) return err;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    err = errno;
    if (!refusesOperation(err)) return err;
    // No hard links (exFAT, network shares): a short window in which another file could appear.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void writeAll(int fd, const void* bytes, int64_t count, int64_t offset) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, p + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystem("write failed", errno);
        }
        done += n;
    }
}

void flushAndClose(Fd& fd, const std::string& name, const Flush& flush) {
    const int flushed = flush ? flush(fd.get()) : ::fsync(fd.get());
    const int flushError = errno;
    // Closed either way; a close can be the first to report a late write error.
    const int closed = fd.close();
    const int closeError = errno;
    const std::string phrase = "cannot flush " + name + " to the disk";
    if (flushed != 0) throwSystem(phrase, flushError);
    if (closed != 0) throwSystem(phrase, closeError);
}

void patch(const fs::path& file, const std::vector<Piece>& pieces, const std::string& openFailure,
           std::optional<uint64_t> length, const Flush& flush, const Guard& guard) {
    std::error_code error;
    Fd fd = openRegular(file, O_WRONLY, error);
    if (!fd.valid()) throwSystem(openFailure, error);
    if (guard) guard(fd.get(), false);
    // The length the pieces leave: a length that is already so is not set again, so that bytes added
    // past it meanwhile are never cut.
    uint64_t reached = length ? lengthOf(fd.get()) : 0;
    for (const Piece& piece : pieces) {
        reached = std::max<uint64_t>(reached, piece.offset + piece.bytes.size());
        size_t done = 0;
        while (done < piece.bytes.size()) {
            const ssize_t n = ::pwrite(fd.get(), piece.bytes.data() + done, piece.bytes.size() - done,
                                       static_cast<off_t>(piece.offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A write that writes nothing would otherwise repeat for ever.
            if (n == 0) throw MFError(piece.failure);
            if (n < 0) throwSystem(piece.failure, errno);
            done += static_cast<size_t>(n);
        }
    }
    if (guard) guard(fd.get(), true);
    if (length && *length == reached) length.reset();
    if (length && ::ftruncate(fd.get(), static_cast<off_t>(*length)) != 0) throw MFError("cannot set the final size");
    flushAndClose(fd, file.filename().string(), flush);
}

void copy(const fs::path& src, const fs::path& dst, RunControl& control, const Progress& progress) {
    fs::path temporary = dst;
    temporary += ".partial";
    ::unlink(temporary.c_str());
    const double total = totalOf(src);

    Reader in(src, true);
    if (!in.valid()) throwSystem("cannot open source", in.error());
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out.valid()) throwSystem("cannot create copy", errno);

    try {
        UncachedWriter writer(out.get());
        eachBlock(in, &control, progress, total,
                  [&](const uint8_t* bytes, size_t count, int64_t offset) { writer.write(bytes, count, offset); });
        // The time goes on before the flush so that the flush makes it durable too.
        struct stat st {};
        if (fstat(in.fd(), &st) == 0) {
            const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
            futimens(out.get(), times);
        }
        writer.flush();
        if (out.close() != 0) throwSystem("write failed", errno);
        if (::rename(temporary.c_str(), dst.c_str()) != 0) throwSystem("cannot finish copy", errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(dst.parent_path());
}

bool filesEqual(const fs::path& a, const fs::path& b, RunControl& control, const Progress& progress) {
    if (size(a) != size(b)) return false;
    const double total = totalOf(a);
    Reader first(a, true);
    if (!first.valid()) throwSystem("cannot open file to compare", first.error());
    Reader second(b, true);
    if (!second.valid()) throwSystem("cannot open file to compare", second.error());
    return sameBlocks(first, second, 0, std::numeric_limits<int64_t>::max(), control, progress, total);
}

bool rangesEqual(const fs::path& a, const fs::path& b, uint64_t from, uint64_t count, RunControl& control) {
    Reader first(a, true);
    if (!first.valid()) throw std::system_error(first.error(), a.string());
    Reader second(b, true);
    if (!second.valid()) throw std::system_error(second.error(), b.string());
    if (count == 0) return true;
    const auto start = static_cast<int64_t>(from);
    try {
        return sameBlocks(first, second, start, start + static_cast<int64_t>(count), control, {}, 1.0);
    } catch (const SystemError& e) {
        throw std::system_error(e.code());
    }
}

void overwriteInPlace(const fs::path& target, const fs::path& rebuilt, const Progress& progress, const Guard& guard,
                      std::optional<uint64_t> length, const BlockGuard& eachBlockGuard, const Flush& flush) {
    const double total = totalOf(rebuilt);
    Reader in(rebuilt, true);
    if (!in.valid()) throwSystem("cannot open rebuilt file", in.error());
    std::error_code error;
    Fd out = openRegular(target, O_WRONLY, error);
    if (!out.valid()) throwSystem("cannot open video for writing", error);
    if (guard) guard(out.get(), false);
    // The blocks never make the target shorter: what it holds past them stays.
    const auto before = static_cast<int64_t>(lengthOf(out.get()));

    UncachedWriter writer(out.get());
    const int64_t offset = eachBlock(in, nullptr, progress, total, [&](const uint8_t* bytes, size_t count, int64_t at) {
        const std::span<const uint8_t> block(bytes, count);
        const auto where = static_cast<uint64_t>(at);
        if (eachBlockGuard) eachBlockGuard(out.get(), false, where, block);
        const std::function<void()> blockIn = [&] { eachBlockGuard(out.get(), true, where, block); };
        writer.write(bytes, count, at, eachBlockGuard ? blockIn : std::function<void()>());
    });
    // A length that is already so is not set again, so that bytes added past it meanwhile are never cut.
    if (guard) guard(out.get(), true);
    const int64_t wanted = length ? static_cast<int64_t>(*length) : offset;
    if (wanted != std::max(before, offset) && ftruncate(out.get(), static_cast<off_t>(wanted)) != 0)
        throwSystem("cannot set final size", errno);
    writer.flush(flush);
    if (out.close() != 0) throwSystem("write failed", errno);
}

namespace {

// A copy's failure as std::filesystem::copy_file reports it, naming both files.
fs::filesystem_error copyFailure(const fs::path& src, const fs::path& dst, std::error_code error) {
    return fs::filesystem_error("cannot copy file", src, dst, error);
}

}  // namespace

void copyInto(const fs::path& src, const fs::path& dst, int out) {
    Reader in(src, true);
    if (!in.valid()) throw copyFailure(src, dst, in.error());
    try {
        DirectWriter writer(out);
        eachBlock(in, nullptr, {}, 1.0,
                  [&](const uint8_t* bytes, size_t count, int64_t offset) { writer.write(bytes, count, offset); });
    } catch (const SystemError& e) {
        throw copyFailure(src, dst, e.code());
    }
}

std::string hashInto(const fs::path& src, const fs::path& dst, int out, RunControl& control, const Progress& progress) {
    const double total = totalOf(src);
    Reader in(src, true);
    if (!in.valid()) throwSystem("cannot open file to hash", in.error());
    Sha256 hash;
    DirectWriter writer(out);
    eachBlock(in, &control, progress, total, [&](const uint8_t* bytes, size_t count, int64_t offset) {
        try {
            writeWhileHashing(writer, hash, bytes, count, offset);
        } catch (const SystemError& e) {
            throw copyFailure(src, dst, e.code());
        }
    });
    const Digest digest = hash.finish();
    return toHex(digest);
}

Staged stage(const fs::path& src, const fs::path& dst, RunControl& control, const Progress& progress,
             const Flush& flush) {
    BlockDigests states;
    return stage(src, dst, control, progress, flush, states);
}

Staged stage(const fs::path& src, const fs::path& dst, RunControl& control, const Progress& progress,
             const Flush& flush, BlockDigests& states) {
    const double total = totalOf(src);
    Reader in(src, true);
    if (!in.valid()) throwSystem("cannot open the video to read it", in.error());
    Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out.valid()) throwSystem("cannot create the staged copy", errno);

    Sha256 hash;
    states = {};
    int64_t length = 0;
    {
        DirectWriter writer(out.get());
        length = eachBlock(in, &control, progress, total, [&](const uint8_t* bytes, size_t count, int64_t offset) {
            if (offset > 0) states.starts.push_back(hash.copy());
            writeWhileHashing(writer, hash, bytes, count, offset, &states.prints);
        });
    }
    flushAndClose(out, "the staged copy", flush);
    const Digest digest = hash.finish();
    states.bytes = static_cast<uint64_t>(length);
    return Staged{toHex(digest), static_cast<uint64_t>(length)};
}

std::string hashFile(const fs::path& path, bool bypassCache, RunControl& control, const Progress& progress) {
    const double total = totalOf(path);
    Reader in(path, bypassCache);
    if (!in.valid()) throwSystem("cannot open file to hash", in.error());
    Sha256 hash;
    eachBlock(in, &control, progress, total, [&](const uint8_t* bytes, size_t count, int64_t) {
        hash.update(std::span<const uint8_t>(bytes, count));
    });
    const Digest digest = hash.finish();
    return toHex(digest);
}

std::string hashAfter(const fs::path& path, const BlockDigests& states, uint64_t same, RunControl& control,
                      const Progress& progress) {
    const size_t whole = static_cast<size_t>(std::min<uint64_t>(same, states.bytes) / blockSize);
    const size_t taken = std::min(whole, states.starts.size());
    const auto start = static_cast<int64_t>(taken * blockSize);
    Reader in(path, false);
    if (!in.valid()) throwSystem("cannot open file to hash", in.error());
    Sha256 hash = taken > 0 ? states.starts[taken - 1].copy() : Sha256();
    const double total = static_cast<double>(std::max<int64_t>(static_cast<int64_t>(size(path)) - start, 1));
    eachBlock(
        in, &control, progress, total,
        [&](const uint8_t* bytes, size_t count, int64_t) { hash.update(std::span<const uint8_t>(bytes, count)); },
        start);
    const Digest digest = hash.finish();
    return toHex(digest);
}

}  // namespace corvel::FileOps
