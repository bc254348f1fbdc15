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
#include "tagging/write_journal.h"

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

namespace {

// The rest of the launch once no write is left to finish: the clean-up (which keeps a pending
// recovery's folder in any case) and the automation.
void afterRecovery(const std::function<void()>& dispatch) {
    // Writes killed part way leave their temporaries beside Corvel's own files; those of processes
    // still running are left, so this is safe beside another running Corvel.
    for (const auto& folder : {Paths::documentsDir(), Paths::cachesDir(), Settings::file().parent_path()})
        AtomicFile::removeLeftovers(folder);
    RestorePoints::removeLeftovers();
    if (!KeyStore::automated()) WorkArea::cleanUp(false);
    dispatch();
}

}  // namespace

void run(AppModel& model, std::function<void(const Files&)> add, const std::function<void()>& dispatch) {
    AppDelegate::handler() = std::move(add);
    if (!AppDelegate::pending().empty()) {
        const Files waiting = std::move(AppDelegate::pending());
        AppDelegate::pending().clear();
        AppDelegate::handler()(waiting);
    }
    // Each its own notice: the History's, then the settings'.
    std::vector<std::string> damaged;
    for (auto notice : {model.history().loadNotice(), Settings::takeNotice()})
        if (notice) damaged.push_back(std::move(*notice));
    std::optional<WriteJournal> journal;
    try {
        journal = WriteJournal::pending();
    } catch (const std::exception&) {
    }
    if (!journal) {
        for (const std::string& notice : damaged) model.addNotice(notice);
        afterRecovery(dispatch);
        return;
    }
    // Finishing compares, may hash and rewrites a whole film: on a worker, so that the window
    // answers and says why the disk is busy. The journal stays until the write is finished; a new
    // write waits for the finishing, and is refused only when the journal outlasts it.
    const std::string finishing =
        "Finishing an interrupted write to " + std::filesystem::path(journal->file).filename().string() + "…";
    model.addNotice(finishing);
    for (const std::string& notice : damaged) model.addNotice(notice);
    // Under way from now, not only once a worker takes it up: a job meanwhile waits for it.
    auto finish = [underWay = TagWriter::markRecovery()]() mutable {
        auto report = TagWriter::recoverInterruptedWrite();
        underWay.reset();
        return report;
    };
    model.runtime().workers.run(std::move(finish),
                                [&model, finishing, dispatch](const std::optional<std::string>& report) {
                                    // What else was said meanwhile stays; the sentence of the finishing
                                    // gives way to its report.
                                    model.replaceNotice(finishing, report);
                                    afterRecovery(dispatch);
                                });
}

}  // namespace corvel::Launch
