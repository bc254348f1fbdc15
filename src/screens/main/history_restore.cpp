/*
 * Asks before restoring and hands the entries to the model only on a yes. The entries wait in
 * confirm_ while the question is open, and an answer empties it whichever button was chosen.
 */
#include "screens/main/history_restore.h"

#include <QPointer>

#include "screens/main/history_texts.h"

namespace corvel {

void HistoryRestore::offer(std::vector<HistoryEntry> entries) {
    if (entries.empty()) return;
    // Closed before confirm_ is filled: should closing answer the earlier question, that answer
    // must not take the new entries.
    alert_.close();
    // Counted, like the message below, before the entries are moved away.
    const size_t count = entries.size();
    const QString message = HistoryTexts::restoreMessage(entries);
    confirm_ = std::move(entries);
    alert_ = Alerts::shared().ask(owner_.window(), HistoryTexts::restoreTitle(), message,
                                  {"Cancel", HistoryTexts::restoreButton(count)},
                                  [this, alive = QPointer<QWidget>(&owner_)](std::optional<int> button) {
                                      // Checked before any member is touched, as the answer may
                                      // come after the screen is gone.
                                      if (!alive) return;
                                      std::optional<std::vector<HistoryEntry>> confirmed;
                                      // Emptied before the restore starts. Button 1 is the second
                                      // label; Cancel, or an answer without a button, restores
                                      // nothing.
                                      confirmed.swap(confirm_);
                                      if (button == 1 && confirmed) restore(*confirmed);
                                  });
}

void HistoryRestore::restore(const std::vector<HistoryEntry>& entries) {
    const size_t jobsBefore = model_.queue().jobs().size();
    model_.restoreBatch(entries);
    // The model leaves a notice when nothing could be queued; no other screen would say it.
    const bool queuedNothing = model_.queue().jobs().size() == jobsBefore && !model_.queue().active();
    if (queuedNothing && model_.notice()) model_.say(*model_.notice());
}

}  // namespace corvel
