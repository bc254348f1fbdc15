/*
 * Holds the list's lines as one flat vector and reports changes to the views. setLines() replaces
 * everything, while insertDetails() and removeDetails() change a single line and pass on the mark
 * for the card's end. The lines only point at their rows, so new lines must be set before the rows
 * they point at go away.
 */
#include "screens/main/history_list_model.h"

namespace corvel {

namespace {

using Kind = HistoryListModel::Kind;

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// A flat list: no line has children.
int HistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : size(); }

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= size()) return {};
    const Line& line = lines_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            if (line.kind == Kind::day) return line.label;
            if (line.kind == Kind::clear) return QString("Clear History…");
            return line.row ? qs(line.row->title) : QString();
        case kindRole:
            return static_cast<int>(line.kind);
        case idRole:
            return line.row ? qs(line.row->id()) : QString();
        default:
            return {};
    }
}

void HistoryListModel::setLines(std::vector<Line> lines) {
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

// If row 4 closed its card, afterwards the details at 5 close it and row 4 does not. The new line
// is built before the insert, since growing the vector may leave the reference `row` dangling.
void HistoryListModel::insertDetails(int rowLine) {
    Line& row = lines_[static_cast<size_t>(rowLine)];
    const Line details{Kind::details, row.row, {}, false, row.last};
    row.last = false;
    beginInsertRows({}, rowLine + 1, rowLine + 1);
    lines_.insert(lines_.begin() + rowLine + 1, details);
    endInsertRows();
    // The row above must be drawn again without its round bottom corners.
    if (details.last) Q_EMIT dataChanged(index(rowLine), index(rowLine));
}

// Needs the row's line directly above, so `detailsLine` is at least 1. The mark is read before the
// line is erased, then given back to that row.
void HistoryListModel::removeDetails(int detailsLine) {
    const bool last = lines_[static_cast<size_t>(detailsLine)].last;
    beginRemoveRows({}, detailsLine, detailsLine);
    lines_.erase(lines_.begin() + detailsLine);
    endRemoveRows();
    if (last) {
        lines_[static_cast<size_t>(detailsLine - 1)].last = true;
        Q_EMIT dataChanged(index(detailsLine - 1), index(detailsLine - 1));
    }
}

}  // namespace corvel
