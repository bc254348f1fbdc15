// The History tab: what the write queue did, by day and by run, with a poster, a status and the
// time of each row; a row opens to its details, and a failed one offers to try again or to show
// its files. The toolbar filters by outcome, searches and exports the whole History as CSV; a
// row's context menu puts back the original details of the files it tagged.
#pragma once

#include <QListView>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screens/kit/alerts.h"
#include "screens/kit/model_watch.h"
#include "screens/main/file_intake.h"
#include "screens/main/history_list_model.h"
#include "screens/main/history_restore.h"
#include "screens/main/history_rows.h"
#include "screens/main/history_texts.h"

class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace corvel {

class SegmentedControl;

class HistoryView : public QWidget {
    Q_OBJECT
public:
    using IndexSource = std::function<std::shared_ptr<const HistoryRows::Index>()>;
    struct Services {
        // The rows of the whole History, shared with the window's subtitle; made here when not given.
        IndexSource index;
        // The model's add when not given.
        AddFiles add;
        // The user's clock, locale and time zone unless a test holds them still.
        std::optional<HistoryRows::Environment> environment;
    };

    explicit HistoryView(AppModel& model, Services services = {}, QWidget* parent = nullptr);
    ~HistoryView() override;

    // The Show control, Export and the search field, for the window's header strip.
    QWidget* toolbar() const { return toolbar_; }
    QListView* list() const { return list_; }
    HistoryListModel& lines() { return *lines_; }
    // The list line of the row with this id, or -1.
    int lineOf(const std::string& id) const;

    // Opens a closed row and closes an open one.
    void toggle(const std::string& id);
    // Asks where to save and writes the whole History there as CSV.
    void exportHistory();
    // Each file of the row back to Review, one by one, then the Review tab.
    void tryAgain(const HistoryRow& row);
    // The files that are still there in the file manager, else the folder of the first.
    void reveal(const std::vector<HistoryEntry>& entries);
    // The context menu of a list line, or none when it would have no item.
    QMenu* contextMenu(int line, QWidget* parent);
    // Asks before putting back the original details of the entries.
    void offerRestore(std::vector<HistoryEntry> entries);
    const std::optional<std::vector<HistoryEntry>>& confirm() const { return restore_.confirm(); }

    // The time of a row as the list writes it.
    QString timeText(const HistoryRow& row) const { return shortTime_(row.time); }
    // Where the poster of a row comes from, as it was last looked at.
    const HistoryTexts::PosterSource& posterSource(const std::optional<std::string>& posterPath);
    // The chevron's turn for a row: 0 closed, 90 open, in between while it turns.
    qreal chevronAngle(const std::string& id) const;

    void refreshNow();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildToolbar();
    void refresh();
    void rebuild(std::shared_ptr<const HistoryRows::Index> index);
    void followOpenRows();
    void placeLineWidgets();
    void relayoutDetails();
    QWidget* makeDetails(const HistoryRow& row);
    QWidget* makeClearLine();
    const HistoryRows::Index& ownIndex();

    AppModel& model_;
    Services services_;
    HistoryRows::Environment environment_;
    HistoryTexts::ShortTime shortTime_;
    ModelWatch watch_;

    QPointer<QWidget> toolbar_;
    SegmentedControl* show_ = nullptr;
    QToolButton* export_ = nullptr;
    QLineEdit* search_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* placard_ = nullptr;
    QWidget* nothingHere_ = nullptr;
    QListView* list_ = nullptr;
    HistoryListModel* lines_ = nullptr;

    // What the list shows now; its rows live in `shown_`.
    std::shared_ptr<const HistoryRows::Index> shown_;
    int shownFilter_ = -1;
    std::string shownQuery_;
    std::set<std::string> shownOpen_;

    std::shared_ptr<const HistoryRows::Index> ownIndex_;
    Subscription historyChanges_;
    std::map<std::string, HistoryTexts::PosterSource> posters_;

    std::string turning_;
    qreal turn_ = 0;
    QVariantAnimation* chevron_ = nullptr;

    HistoryRestore restore_;
};

}  // namespace corvel
