#include "entry/launch.h"

#include <algorithm>

#include "app/app_delegate.h"
#include "app/app_model.h"
#include "foundation/key_store.h"
#include "foundation/work_area.h"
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
    if (const auto& damaged = model.history().loadNotice()) notice = notice ? *notice + " " + *damaged : *damaged;
    if (notice) model.setNotice(notice);
    if (!KeyStore::automated()) WorkArea::cleanUp(false);
    dispatch();
}

}  // namespace corvel::Launch
