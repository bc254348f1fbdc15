// Block-wise primitives for multi-gigabyte media files: copy through a temporary name with a full
// flush, byte-for-byte comparison, in-place overwrite, staging a copy while hashing it, and hashing.
// They stream 16 MiB blocks through four aligned buffers (the next blocks are read on a thread of
// their own while the present one is used), keep the files out of the page cache, stop at the run's
// checkpoint between blocks and report progress after every block.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/fd.h"
#include "foundation/run_control.h"

namespace corvel::FileOps {

inline constexpr size_t blockSize = 16 * 1024 * 1024;

// Called after every block with the bytes processed so far over the size taken at the start (1 when
// the file is empty); not clamped.
using Progress = std::function<void(double)>;

// The call that makes a file's written bytes durable, answering as fsync does (0, or -1 with errno
// set); empty means fsync. Writers take one so that a test can show a failing flush failing the write.
using Flush = std::function<int(int fd)>;

// Called by a writer on the file it has just opened, right before the first byte (`written` false),
// and by patch() again right before it sets the file's length (`written` true); it refuses the rest
// of the write by throwing, and the file then keeps what was written so far, unflushed.
using Guard = std::function<void(int fd, bool written)>;
// Asked by a block-wise writer on the file right before each block goes in (`written` false) and
// right after its bytes went in (`written` true), with where the block goes and its bytes.
using BlockGuard = std::function<void(int fd, bool written, uint64_t offset, std::span<const uint8_t> bytes)>;

// Bytes to write at an offset of a file, and the sentence a failed write of them throws.
struct Piece {
    uint64_t offset = 0;
    std::span<const uint8_t> bytes;
    std::string failure;
};

struct Staged {
    std::string digest;  // lower-case hexadecimal SHA-256 of the bytes copied
    uint64_t bytes = 0;
};

// 0 when the attributes can't be read.
uint64_t size(const std::filesystem::path& path);
std::optional<std::chrono::system_clock::time_point> mtime(const std::filesystem::path& path);
// Free bytes on the volume that holds `path`; 0 when it can't be asked. Linux reports no separate
// figure for space the system could reclaim, so `important` asks for the same available count.
int64_t freeSpace(const std::filesystem::path& path, bool important);

// Copies through "<dst>.partial", flushed and given the source's modification time, then renamed
// over `dst` in one step. On failure or cancellation the destination is untouched and the
// temporary file is gone.
void copy(const std::filesystem::path& src, const std::filesystem::path& dst, RunControl& control,
          const Progress& progress = {});
// Whether both files hold the same bytes; files of different sizes are not opened.
bool filesEqual(const std::filesystem::path& a, const std::filesystem::path& b, RunControl& control,
                const Progress& progress = {});
// Writes `rebuilt` over `target` from offset 0 and sets the target's length to `length`, or to the
// rebuilt file's, where the target is not that long already. The guard is asked on the target's
// descriptor before the first byte and again, once every byte is written, right before the length
// is set; refused there, the target keeps the length it has. `eachBlock` is asked on it right
// before every block and right after the block's bytes went in.
// The written bytes are made durable through `flush`. Runs only inside a critical section, so it
// takes no run control. On failure the target holds new bytes up to the failing block; the caller
// owns recovery.
void overwriteInPlace(const std::filesystem::path& target, const std::filesystem::path& rebuilt,
                      const Progress& progress = {}, const Guard& guard = {},
                      std::optional<uint64_t> length = std::nullopt, const BlockGuard& eachBlock = {},
                      const Flush& flush = {});
// Copies `src` to the new file `dst` (which must not exist) and hashes what it copied, then flushes
// the copy, since a put-back of the file starts from it; a failed flush throws "cannot flush the
// staged copy to the disk: …". On failure the partial staged file stays for the caller's work
// folder to hold.
Staged stage(const std::filesystem::path& src, const std::filesystem::path& dst, RunControl& control,
             const Progress& progress = {}, const Flush& flush = {});
std::string hashFile(const std::filesystem::path& path, bool bypassCache, RunControl& control,
                     const Progress& progress = {});

// Writes all `count` bytes at `offset`, repeating after a signal; throws "write failed: …".
void writeAll(int fd, const void* bytes, int64_t count, int64_t offset);

// The one way bytes are written into an existing file in place: opens `file` for writing only,
// writes each piece at its offset in order, sets the file's length to `length` when given and
// other than the length its pieces left, then flushes and closes it, checking every result; `guard` is asked before the
// first piece and before the length. Throws MFError with `openFailure` + ": " + the system's text, a piece's own
// `failure` (+ ": " + the system's text when it gives one), "cannot set the final size", or "cannot flush <name> to the
// disk: " + the system's text. After a failure the file may hold any mix of old and new bytes; the caller owns
// recovery.
void patch(const std::filesystem::path& file, const std::vector<Piece>& pieces, const std::string& openFailure,
           std::optional<uint64_t> length = std::nullopt, const Flush& flush = {}, const Guard& guard = {});

// Flushes what was written to `fd` and closes it either way; a failure of either throws MFError
// "cannot flush <name> to the disk: " + the system's text.
void flushAndClose(Fd& fd, const std::string& name, const Flush& flush = {});

// Makes a rename into `folder` durable through `flush` (fsync when empty); throws MFError "cannot
// flush <folder> to the disk: " + the system's text when the folder can't be opened or flushed.
void syncFolder(const std::filesystem::path& folder, const Flush& flush = {});

// Moves `from` to `to` only if nothing is at `to`: renameat2(RENAME_NOREPLACE); where the file
// system refuses that flag, link and unlink; where it has no hard links either, a check that the
// name is free and a plain rename. Answers 0 or the error number.
int moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// "<phrase>: <strerror(err)>" as an MFError.
[[noreturn]] void throwSystem(const std::string& phrase, int err);
// "<phrase>: <the error's message>" as an MFError.
[[noreturn]] void throwSystem(const std::string& phrase, std::error_code error);

}  // namespace corvel::FileOps
