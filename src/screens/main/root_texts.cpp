/*
 * Turns the model's counts into the main window's short texts. Nothing is kept between calls: each
 * text is worked out from the model as it stands, so the caller has to ask again after a change.
 */
#include "screens/main/root_texts.h"

#include <QLocale>
#include <algorithm>

namespace corvel::RootTexts {

namespace {

// Gives "0 files", "1 file" and "2 files"; it suits nouns that take a plain s.
QString counted(size_t count, const char* noun) {
    return QString::number(count) + ' ' + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::optional<QString> badge(const AppModel& model, AppModel::Tab tab) {
    int64_t count = 0;
    switch (tab) {
        case AppModel::Tab::review:
            count = model.fileCount();
            break;
        case AppModel::Tab::queue: {
            const auto& jobs = model.queue().jobs();
            // Jobs in other states are left out, so the number falls as a run gets through the
            // queue.
            count = std::count_if(jobs.begin(), jobs.end(), [](const WriteQueue::Job& job) {
                return job.state == WriteQueue::Job::State::waiting || job.state == WriteQueue::Job::State::running;
            });
            break;
        }
        case AppModel::Tab::history:
            count = static_cast<int64_t>(model.history().entries().size());
            break;
    }
    if (count == 0) return std::nullopt;
    return QLocale().toString(static_cast<qlonglong>(count));
}

QString subtitle(const AppModel& model, size_t historyRows) {
    switch (model.tab()) {
        case AppModel::Tab::review:
            if (model.items().empty()) return {};
            return counted(model.fileCount(), "file") + QString::fromUtf8(" \u00B7 ") +
                   QString::number(model.readyCount()) + " ready";
        case AppModel::Tab::queue:
            // A run hides the waiting count, so this test comes first.
            if (model.queue().active()) return QString::fromUtf8("Working\u2026");
            if (model.queue().waitingCount() < 1) return {};
            return QString::number(model.queue().waitingCount()) + " waiting";
        case AppModel::Tab::history:
            // Empty when nothing passes the filter, even if the history itself has entries.
            return historyRows == 0 ? QString() : counted(historyRows, "item");
    }
    return {};
}

QString title(AppModel::Tab tab) {
    return QString::fromUtf8(AppModel::text(tab).data(), static_cast<qsizetype>(AppModel::text(tab).size()));
}

QString windowTitle(AppModel::Tab tab) { return title(tab) + QStringLiteral(" \u2014 Corvel"); }

}  // namespace corvel::RootTexts
