#include "app/history_posters.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "foundation/atomic_file.h"
#include "foundation/paths.h"
#include "foundation/run_control.h"
#include "tagging/picture_check.h"

namespace corvel::HistoryPosters {
namespace fs = std::filesystem;

fs::path dir() {
    return Paths::documentsDir() / "history-posters";
}

std::string fileName(std::string_view posterPath) {
    constexpr std::string_view jpg = ".jpg";
    std::string name;
    name.reserve(posterPath.size() + jpg.size());
    // One pass from the left, so a ".jpg" that only appears once another is taken out stays.
    for (size_t pos = 0; pos < posterPath.size();) {
        if (posterPath.substr(pos, jpg.size()) == jpg) {
            pos += jpg.size();
            continue;
        }
        const char c = posterPath[pos++];
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("._-~:+,=@").find(c) != std::string_view::npos;
        if (c == '/')
            name += '_';
        else if (safe)
            name += c;
        else
            name += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    name += jpg;
    return name;
}

fs::path file(std::string_view posterPath) {
    return dir() / fileName(posterPath);
}

void save(std::string_view bytes, std::string_view posterPath) {
    // The rows show a poster later without the catalogue; what would not show is not kept.
    if (!PictureCheck::readable(bytes)) return;
    std::error_code ignored;
    fs::create_directories(dir(), ignored);
    try {
        AtomicFile::write(file(posterPath), bytes);
    } catch (const MFError&) {
    }
}

void prune(const Clock& clock) {
    const auto cutoff = clock.now() - maxAge;
    std::error_code ec;
    fs::directory_iterator it(dir(), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        // Only what lies directly in the posters folder is ever deleted.
        if (entry.parent_path().lexically_normal() != dir().lexically_normal()) continue;
        // The entry's own time: a link is judged, and deleted, as a link.
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0) continue;
        const auto modified = Clock::TimePoint{std::chrono::duration_cast<Clock::TimePoint::duration>(
            std::chrono::seconds{info.st_mtim.tv_sec} + std::chrono::nanoseconds{info.st_mtim.tv_nsec})};
        if (modified < cutoff) fs::remove_all(entry, ec);
        ec.clear();
    }
}

}  // namespace corvel::HistoryPosters
