#include "app/history_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "foundation/atomic_file.h"
#include "foundation/byte_format.h"
#include "foundation/converter_delivery.h"
#include "foundation/fd.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"

namespace corvel {
namespace fs = std::filesystem;

namespace {

// The whole file in one allocation of its size: the History can be tens of megabytes, and a
// growing buffer would hold it two or three times over while it is read.
std::optional<std::string> readWhole(const fs::path& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    const int fd = file.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    bool failed = false;
    // Whatever the file holds beyond its size at the time of fstat is appended in small pieces.
    char more[16 * 1024];
    for (;;) {
        const bool inPlace = done < bytes.size();
        const ssize_t n = inPlace ? ::read(fd, bytes.data() + done, bytes.size() - done) : ::read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        if (inPlace)
            done += static_cast<size_t>(n);
        else
            bytes.append(more, static_cast<size_t>(n));
    }
    if (failed) return std::nullopt;
    if (done < static_cast<size_t>(info.st_size)) bytes.resize(done);  // the file shrank meanwhile
    return bytes;
}

bool nothingThere(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

HistoryStore::HistoryStore(fs::path file, const Clock& clock) : file_(std::move(file)), clock_(clock) {
    load();
}

HistoryStore& HistoryStore::shared() {
    static HistoryStore store(Paths::documentsDir() / "history.json");
    return store;
}

void HistoryStore::load() {
    if (nothingThere(file_)) return;
    // The file is read whole, in memory: one far larger than any History grows would fail every
    // start, so it is kept aside unread.
    struct stat info {};
    if (::stat(file_.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) > largestFile) {
        setAside("Corvel couldn't read its History file (" + formatBytes(static_cast<uint64_t>(info.st_size)) +
                 ", far more than a History holds), so the History starts empty. ");
        return;
    }
    std::optional<std::string> bytes = readWhole(file_);
    auto decoded = bytes ? HistoryJson::decode(std::move(*bytes)) : std::nullopt;
    if (!decoded) {
        setAside("Corvel couldn't read its History file, so the History starts empty. ");
        return;
    }
    entries_ = std::move(*decoded);
}

// The list is always saved whole from memory, so a damaged file would be lost at the next save
// with every entry it still holds; it is kept beside under a name of its own instead.
void HistoryStore::setAside(const std::string& opening) {
    std::string stamp = IsoTime::format(clock_.now());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    fs::path aside = file_;
    aside += ".unreadable-" + stamp;
    if (Converter::moveNoReplace(file_, aside) == 0) {
        loadNotice_ = opening + "The old file was kept as " + aside.string() + ".";
    } else {
        keepOffFile_ = true;
        loadNotice_ = opening + "The old file was left where it is.";
    }
}

void HistoryStore::save() {
    if (keepOffFile_) return;
    try {
        AtomicFile::write(file_, [this](const AtomicFile::Sink& sink) { HistoryJson::encode(entries_, sink); });
    } catch (const MFError&) {
        // Nothing reports a failed save: the list stays changed in memory and the file as it was.
    }
}

void HistoryStore::append(HistoryEntry entry) {
    entries_.insert(entries_.begin(), std::move(entry));
    notify(Field::entries);
    std::error_code ignored;
    fs::create_directories(file_.parent_path(), ignored);
    save();
}

void HistoryStore::clear() {
    set(entries_, std::vector<HistoryEntry>{}, Field::entries);
    // The writer would create the missing data folder; an empty History needs none.
    std::error_code ignored;
    if (fs::is_directory(file_.parent_path(), ignored)) save();
}

std::string HistoryStore::csv() const {
    return HistoryCsv::make(entries_);
}

}  // namespace corvel
