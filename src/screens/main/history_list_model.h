// The History list's lines, as its view shows them: the days, the rows, the open rows' details and
// the line that clears the History.
#pragma once

#include <QAbstractListModel>
#include <vector>

#include "screens/main/history_rows.h"

namespace corvel {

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

}  // namespace corvel
