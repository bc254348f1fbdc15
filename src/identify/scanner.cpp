#include "identify/scanner.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "foundation/text.h"

#include "foundation/file_extension.h"

namespace corvel::Scanner {

namespace fs = std::filesystem;

namespace {

bool hasVideoExtension(const fs::path& location) {
    const std::string ext = lowerExtension(location);
    return !ext.empty() && extensions().count(ext) > 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Sorts a video file by what its name leads to. A link that leads nowhere, or a name whose kind
// can't be learnt, is listed as a file: the probe finds nothing to read there, as for a file that
// goes missing later.
void take(const fs::path& file, const fs::file_status& status, Found& found) {
    (fs::is_other(status) ? found.notRegular : found.files).push_back(file);
}

// Pre-order walk of one folder. Links to folders are listed but never entered, so a link cycle
// cannot trap the walk; a subfolder that cannot be read is passed over.
void walk(const fs::path& folder, Found& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path& entry = it->path();
        const std::string name = entry.filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::directory) {
            walk(entry, found);
            continue;
        }
        // A folder, or a link to one, is never a video file whatever its name says.
        const fs::file_status status = it->status(typeError);
        if (fs::is_directory(status)) continue;
        if (!hasVideoExtension(entry)) continue;
        if (endsWith(entry.stem().string(), "_original")) continue;
        take(entry, status, found);
    }
}

// Each path once, in the order a person would sort them.
void tidy(std::vector<fs::path>& paths) {
    std::vector<fs::path> unique;
    std::set<std::string> seen;
    for (fs::path& location : paths)
        if (seen.insert(location.lexically_normal().string()).second) unique.push_back(std::move(location));
    std::stable_sort(unique.begin(), unique.end(), [](const fs::path& a, const fs::path& b) {
        return Text::compareNumeric(a.string(), b.string()) < 0;
    });
    paths = std::move(unique);
}

}  // namespace

const std::unordered_set<std::string>& extensions() {
    static const std::unordered_set<std::string> set{"mp4", "m4v", "mkv", "mov"};
    return set;
}

Found find(const std::vector<fs::path>& locations) {
    Found found;
    for (const fs::path& location : locations) {
        std::error_code ec;
        // A dropped link is followed to what it points at.
        const fs::file_status status = fs::status(location, ec);
        if (ec || !fs::exists(status)) continue;
        if (fs::is_directory(status)) {
            walk(location, found);
        } else if (hasVideoExtension(location)) {
            // A file given by itself counts even when hidden or named "…_original".
            take(location, status, found);
        }
    }
    tidy(found.files);
    tidy(found.notRegular);
    return found;
}

std::vector<fs::path> videoFiles(const std::vector<fs::path>& locations) { return find(locations).files; }

}  // namespace corvel::Scanner
