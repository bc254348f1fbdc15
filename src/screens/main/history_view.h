// The History tab: what the write queue did, by day and by run, with a poster, a status and the
// time of each row; a row opens to its details, and a failed one offers to try again or to show
// its files. The toolbar filters by outcome, searches and exports the whole History as CSV; a
// row's context menu puts back the original details of the files it tagged.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screens/main/file_intake.h"
#include "screens/main/history_rows.h"
#include "screens/main/history_texts.h"
#include "screens/review/alerts.h"
#include "screens/review/model_watch.h"

class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace corvel {

class SegmentedControl;

// The list's lines: a day's title, a row, the open row's details under it, and the last line
// with "Clear History…".
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { day, row, details, clear };
    struct Line {
        Kind kind;
        const HistoryRow* row = nullptr;  // for rows and details; owned by the Index shown
        QString label;                    // a day's title
        bool first = false;               // a row that opens its day's card
        bool last = false;                // the line that closes it
    };
    enum Role { kindRole = Qt::UserRole + 1, idRole };

    explicit HistoryListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setLines(std::vector<Line> lines);
    // Puts the details line of the row at `rowLine` under it, or takes the details line at
    // `detailsLine` away; the day's card keeps ending at its last line.
    void insertDetails(int rowLine);
    void removeDetails(int detailsLine);
    const Line& line(int at) const { return lines_[static_cast<size_t>(at)]; }
    int size() const { return static_cast<int>(lines_.size()); }

private:
    std::vector<Line> lines_;
};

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
    const std::optional<std::vector<HistoryEntry>>& confirm() const { return confirm_; }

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
    void restore(const std::vector<HistoryEntry>& entries);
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

    std::optional<std::vector<HistoryEntry>> confirm_;
    AlertHandle alert_;
};

}  // namespace corvel
