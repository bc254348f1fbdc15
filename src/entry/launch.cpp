#include "entry/launch.h"

#include <algorithm>

#include "app/app_delegate.h"
#include "app/app_model.h"
#include "foundation/atomic_file.h"
#include "foundation/key_store.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "foundation/work_area.h"
#include "tagging/restore_points.h"
#include "tagging/tag_writer.h"

namespace corvel::Launch {

Files openedFiles(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder) {
    if (arguments.size() < 2) return {};
    const bool anyOption = std::any_of(arguments.begin() + 1, arguments.end(),
                                       [](const std::string& argument) { return argument.starts_with("--"); });
    if (anyOption) return {};
    Files files;
    for (auto it = arguments.begin() + 1; it != arguments.end(); ++it) {
        const std::filesystem::path given(*it);
        files.push_back(given.is_absolute() ? given : workingFolder / given);
    }
    return files;
}

void run(AppModel& model, std::function<void(const Files&)> add, const std::function<void()>& dispatch) {
    AppDelegate::handler() = std::move(add);
    if (!AppDelegate::pending().empty()) {
        const Files waiting = std::move(AppDelegate::pending());
        AppDelegate::pending().clear();
        AppDelegate::handler()(waiting);
    }
    std::optional<std::string> notice = TagWriter::recoverInterruptedWrite();
    auto join = [&notice](const std::optional<std::string>& more) {
        if (more) notice = notice ? *notice + " " + *more : *more;
    };
    join(model.history().loadNotice());
    join(Settings::takeNotice());
    if (notice) model.setNotice(notice);
    // Writes killed part way leave their temporaries beside Corvel's own files; those of processes
    // still running are left, so this is safe beside another running Corvel.
    for (const auto& folder : {Paths::documentsDir(), Paths::cachesDir(), Settings::file().parent_path()})
        AtomicFile::removeLeftovers(folder);
    RestorePoints::removeLeftovers();
    if (!KeyStore::automated()) WorkArea::cleanUp(false);
    dispatch();
}

}  // namespace corvel::Launch
