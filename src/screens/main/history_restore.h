// Putting back the original details of History entries: the question first, then the batch to the
// queue, saying the model's notice when nothing could be queued.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "app/app_model.h"
#include "screens/kit/alerts.h"

namespace corvel {

class HistoryRestore {
public:
    // `owner` is the screen the question is asked over; it outlives this.
    HistoryRestore(AppModel& model, QWidget& owner) : model_(model), owner_(owner) {}

    // Asks before putting back the original details of the entries; nothing for none.
    void offer(std::vector<HistoryEntry> entries);
    // The entries of the question still open.
    const std::optional<std::vector<HistoryEntry>>& confirm() const { return confirm_; }
    void close() { alert_.close(); }

private:
    void restore(const std::vector<HistoryEntry>& entries);

    AppModel& model_;
    QWidget& owner_;
    std::optional<std::vector<HistoryEntry>> confirm_;
    AlertHandle alert_;
};

}  // namespace corvel
