#include "foundation/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/fd.h"
#include "foundation/run_control.h"

namespace corvel::AtomicFile {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw MFError("cannot write " + path.string() + ": " + std::strerror(error));
}

Version versionFrom(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), static_cast<uint64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// A write(2) that failed, turned into the MFError of the whole write once the temporary is gone.
struct WriteFailed {
    int error;
};

}  // namespace

void write(const std::filesystem::path& path, std::string_view bytes, Flush flush) {
    write(path, [bytes](const Sink& sink) { sink(bytes); }, flush);
}

void write(const std::filesystem::path& path, const std::function<void(const Sink&)>& produce, Flush flush) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // Unique per process and call, so two threads writing the same file never share a temporary.
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) fail(path, errno);
    const Sink sink = [&fd](std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw WriteFailed{n < 0 ? errno : EIO};
            done += static_cast<size_t>(n);
        }
    };
    try {
        produce(sink);
    } catch (...) {
        fd.close();
        ::unlink(temp.c_str());
        try {
            throw;
        } catch (const WriteFailed& failed) {
            fail(path, failed.error);
        }
    }
    // Flushed, the data is on disk before the rename publishes it, so a crash never leaves an empty file.
    const bool flushed = flush == Flush::none || ::fsync(fd.get()) == 0;
    if (!flushed || fd.close() != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail(path, error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail(path, error);
    }
    if (flush == Flush::none) return;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
}

std::optional<long> temporaryOwner(const std::string& name) {
    const size_t mark = name.rfind(".tmp-");
    if (mark == std::string::npos || mark == 0) return std::nullopt;
    const std::string rest = name.substr(mark + 5);
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
    const auto digits = [](std::string_view text) {
        return text.size() <= 18 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(std::string_view(rest).substr(0, dash)) || !digits(std::string_view(rest).substr(dash + 1)))
        return std::nullopt;
    return std::stol(rest.substr(0, dash));
}

size_t removeLeftovers(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    size_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto owner = temporaryOwner(it->path().filename().string());
        if (!owner) continue;
        std::error_code status;
        if (!fs::is_regular_file(it->symlink_status(status))) continue;
        // A process number still in use may be the writer's: only a gone one's files go.
        if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::optional<std::string> read(const std::filesystem::path& path, Version* version, size_t maxBytes) {
    std::error_code error;
    const Fd file = openRegular(path, O_RDONLY, error);
    if (!file.valid()) return std::nullopt;
    const int fd = file.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) > maxBytes) return std::nullopt;
    // One allocation of the file's size: a file of tens of megabytes read through a growing buffer
    // would be held two or three times over while it is read.
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    // Whatever the file holds beyond its size at the time of fstat is appended in small pieces, up
    // to one byte past the bound, which tells that it holds more.
    char more[16 * 1024];
    for (;;) {
        const bool inPlace = done < bytes.size();
        const size_t left = maxBytes - bytes.size();
        const size_t room = left < sizeof more ? left + 1 : sizeof more;
        const ssize_t n = inPlace ? ::read(fd, bytes.data() + done, bytes.size() - done) : ::read(fd, more, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (inPlace) {
            done += static_cast<size_t>(n);
            continue;
        }
        bytes.append(more, static_cast<size_t>(n));
        if (bytes.size() > maxBytes) return std::nullopt;
    }
    if (done < static_cast<size_t>(info.st_size)) bytes.resize(done);  // the file shrank meanwhile
    if (version) *version = versionFrom(info);
    return bytes;
}

std::optional<Version> versionOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return versionFrom(info);
}

}  // namespace corvel::AtomicFile
