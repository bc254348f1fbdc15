/*
 * Keeps the rows of a list in step with a vector of items and announces the difference to Qt's
 * views. sync() pairs each item with its old row, takes out rows whose items left, and then either
 * updates the rows in place or resets the model. The positions in Fresh::old refer to rows_ as it
 * was before any removal, so they are used to fetch rows only where nothing was removed.
 * syncStatuses() is the shorter way when only statuses changed and leaves texts and sources_
 * alone.
 */
#include "screens/main/item_list_model.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "screens/kit/pictures.h"

namespace corvel {

ItemRowData ItemRowData::from(const LibraryItem& item, ItemRowPresenter::Status status, bool namesFile) {
    return {item.id,
            QString::fromStdString(item.title),
            ItemRowPresenter::subtitle(item, namesFile),
            ItemRowPresenter::namedFile(item, namesFile),
            std::move(status),
            pictureAddress(item.posterPath, "w342")};
}

namespace {

const std::string& firstFileOf(const LibraryItem& item) {
    // Static, because the returned reference must outlive the call.
    static const std::string none;
    return item.files.empty() ? none : item.files.front().file.url.native();
}

ItemRowPresenter::Status statusOf(const std::vector<LibraryItem>& items, size_t at,
                                  const ItemListModel::ConfirmedAt& confirmed,
                                  const ItemListModel::SkippedAt& skipped) {
    ItemRowPresenter::SkippedAt skippedHere;
    // Left empty when the caller gave none: a wrapper round an empty std::function would throw
    // when called.
    if (skipped) skippedHere = [&](size_t file) { return skipped(at, file); };
    return ItemRowPresenter::statusAt(
        items[at], [&](size_t file) { return confirmed(at, file); }, skippedHere);
}

}  // namespace

ItemListModel::Source ItemListModel::Source::of(const LibraryItem& item, bool namesFile) {
    return {item.kind,         item.title,        item.year,       item.season,
            item.files.size(), firstFileOf(item), item.posterPath, namesFile};
}

bool ItemListModel::Source::describes(const LibraryItem& item, bool namesFile) const {
    // Compares the same fields that of() stores. A field that the row's texts come to depend on
    // belongs in both, else the row keeps its old texts when that field changes.
    return kind == item.kind && title == item.title && year == item.year && season == item.season &&
           fileCount == item.files.size() && firstFile == firstFileOf(item) && posterPath == item.posterPath &&
           this->namesFile == namesFile;
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ItemRowData& data = row(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return data.title;
        case Qt::AccessibleDescriptionRole:
            return data.secondLine();
        case Qt::ToolTipRole: {
            const QString title = data.namedFile.isEmpty() ? data.title : data.title + " (" + data.namedFile + ")";
            if (!data.status.why.isEmpty()) return title + " \u2014 " + data.status.text + ": " + data.status.why;
            return title + " \u2014 " + data.status.text;
        }
        case Qt::UserRole:
            return QString::fromStdString(data.id);
        default:
            return {};
    }
}

std::optional<int> ItemListModel::rowOf(const std::string& id) const {
    for (size_t at = 0; at < rows_.size(); ++at)
        if (rows_[at].id == id) return static_cast<int>(at);
    return std::nullopt;
}

void ItemListModel::sync(const std::vector<LibraryItem>& items, const ConfirmedAt& confirmed,
                         const SkippedAt& skipped) {
    std::vector<Fresh> fresh = freshRows(items, confirmed, skipped);
    if (items.size() < rows_.size()) removeGoneRows(items);
    // Compares the lengths too. After a removal that went through this holds, so the reset is left
    // for additions, new orders and replaced items.
    const bool sameIds = std::equal(rows_.begin(), rows_.end(), items.begin(), items.end(),
                                    [](const ItemRowData& row, const LibraryItem& item) { return row.id == item.id; });
    if (sameIds)
        updateRows(fresh);
    else
        resetRows(fresh);
}

std::vector<ItemListModel::Fresh> ItemListModel::freshRows(const std::vector<LibraryItem>& items,
                                                           const ConfirmedAt& confirmed, const SkippedAt& skipped) {
    // Rows mostly keep their order: each item's old row is looked for just after the last one
    // found, and through every id only when it is not there.
    std::unordered_map<std::string_view, size_t> listed;
    size_t next = 0;
    const auto rowBefore = [&](const std::string& id) -> std::optional<size_t> {
        // Looks at up to four rows from `next` on. With rows A, B, C, D and items A, C, D, A is
        // found at 0, C at 2 with B passed over, and D at 3, so the map is never built.
        for (size_t at = next; at < std::min(next + 4, rows_.size()); ++at)
            if (rows_[at].id == id) {
                next = at + 1;
                return at;
            }
        // Filled at the first miss. Its keys view the ids inside rows_, which must stay unchanged
        // while this function runs.
        if (listed.empty())
            for (size_t at = 0; at < rows_.size(); ++at) listed.emplace(rows_[at].id, at);
        const auto old = listed.find(id);
        if (old == listed.end()) return std::nullopt;
        next = old->second + 1;
        return old->second;
    };

    std::vector<Fresh> fresh;
    std::vector<Source> sources;
    fresh.reserve(items.size());
    sources.reserve(items.size());
    const std::vector<bool> namesFile = ItemRowPresenter::namesFiles(items);
    for (size_t at = 0; at < items.size(); ++at) {
        const LibraryItem& item = items[at];
        Fresh row{rowBefore(item.id), statusOf(items, at, confirmed, skipped), std::nullopt};
        // An old source that still fits means the texts do too, and `made` stays empty. So an
        // empty `made` implies that `old` is set, which resetRows() relies on.
        if (row.old && sources_[*row.old].describes(item, namesFile[at])) {
            sources.push_back(std::move(sources_[*row.old]));
        } else {
            row.made = ItemRowData::from(item, row.status, namesFile[at]);
            sources.push_back(Source::of(item, namesFile[at]));
        }
        fresh.push_back(std::move(row));
    }
    // From here sources_ follows the new items while rows_ still has the old ones; sync() brings
    // rows_ level before it returns.
    sources_ = std::move(sources);
    return fresh;
}

void ItemListModel::removeGoneRows(const std::vector<LibraryItem>& items) {
    std::vector<size_t> gone;
    size_t kept = 0;
    for (size_t at = 0; at < rows_.size(); ++at) {
        // One walk pairs rows with items in order. Rows A, B, C, D, E with items A, D give `gone`
        // 1, 2, 4.
        if (kept < items.size() && rows_[at].id == items[kept].id)
            ++kept;
        else
            gone.push_back(at);
    }
    // Some item is new or out of order, so rows_ stays as it is for resetRows().
    if (kept != items.size()) return;
    // Works from the back, so the positions still in `gone` stay right after each erase. For 1, 2,
    // 4 it removes 4 alone, then 1 to 2 together.
    while (!gone.empty()) {
        const size_t last = gone.back();
        size_t first = last;
        while (!gone.empty() && gone.back() == first) {
            gone.pop_back();
            if (!gone.empty() && gone.back() == first - 1) --first;
        }
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        endRemoveRows();
    }
}

void ItemListModel::resetRows(std::vector<Fresh>& fresh) {
    // Nothing was removed, so the old rows are where they were found.
    std::vector<ItemRowData> made;
    made.reserve(fresh.size());
    for (Fresh& row : fresh) {
        if (!row.made) {
            row.made = std::move(rows_[*row.old]);
            row.made->status = std::move(row.status);
        }
        made.push_back(std::move(*row.made));
    }
    // A reset makes views drop their selection and current row, which is why sync() tries the
    // smaller changes first.
    beginResetModel();
    rows_ = std::move(made);
    endResetModel();
}

void ItemListModel::updateRows(std::vector<Fresh>& fresh) {
    std::optional<int> first, last;
    for (size_t at = 0; at < rows_.size(); ++at) {
        Fresh& row = fresh[at];
        // A row made again can still come out equal to the old one, and is then not announced.
        if (row.made ? *row.made == rows_[at] : row.status == rows_[at].status) continue;
        if (row.made)
            rows_[at] = std::move(*row.made);
        else
            rows_[at].status = std::move(row.status);
        if (!first) first = static_cast<int>(at);
        last = static_cast<int>(at);
    }
    // One signal covers the whole span: if rows 2 and 5 changed, 3 and 4 are announced with them.
    if (first) Q_EMIT dataChanged(index(*first), index(*last));
}

bool ItemListModel::syncStatuses(const std::vector<LibraryItem>& items, const std::function<bool(size_t item)>& changed,
                                 const ConfirmedAt& confirmed, const SkippedAt& skipped) {
    if (items.size() != rows_.size()) return false;
    // The rows are collected and their ids checked before any status is written, so a false return
    // leaves rows_ untouched. Besides the count, only the ids of changed items are compared.
    std::vector<size_t> rows;
    for (size_t at = 0; at < items.size(); ++at) {
        if (!changed(at)) continue;
        if (rows_[at].id != items[at].id) return false;
        rows.push_back(at);
    }
    std::optional<int> first, last;
    for (const size_t at : rows) {
        ItemRowPresenter::Status status = statusOf(items, at, confirmed, skipped);
        if (status == rows_[at].status) continue;
        rows_[at].status = std::move(status);
        if (!first) first = static_cast<int>(at);
        last = static_cast<int>(at);
    }
    if (first) Q_EMIT dataChanged(index(*first), index(*last));
    return true;
}

}  // namespace corvel
