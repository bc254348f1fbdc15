// The rows of the Review list, one per item in the model's order, and what each row draws; kept in
// step with the model's items by a diff, so a change of a few items touches only their rows.
#pragma once

#include <QAbstractListModel>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "identify/library_item.h"
#include "screens/main/item_row_presenter.h"

namespace corvel {

// What one row draws, worked out when the items or the confirmed files change.
struct ItemRowData {
    std::string id;
    QString title;
    QString subtitle;
    // The item's file's name where the row names it, else empty.
    QString namedFile;
    ItemRowPresenter::Status status;
    std::optional<QString> poster;

    static ItemRowData from(const LibraryItem& item, ItemRowPresenter::Status status, bool namesFile = false);
    // The second line as drawn: the subtitle, or why the files will be skipped after the file's name.
    QString secondLine() const { return ItemRowPresenter::secondLine(subtitle, namedFile, status); }
    bool operator==(const ItemRowData&) const = default;
};

// The rows of the list, one per item in the model's order.
class ItemListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const ItemRowData& row(int at) const { return rows_[static_cast<size_t>(at)]; }
    std::optional<int> rowOf(const std::string& id) const;

    // Whether the file at a position of the item at a position of the list is confirmed.
    using ConfirmedAt = std::function<bool(size_t item, size_t file)>;
    // Why that file will be skipped by the queue; none when it will be taken.
    using SkippedAt = std::function<std::optional<std::string>(size_t item, size_t file)>;

    // Rows of items that stayed are announced as changed only when they differ; items that left
    // are removed without disturbing the rest; any other change of the list resets it. A row's
    // texts are made again only when what they say of its item changed; its status always.
    void sync(const std::vector<LibraryItem>& items, const ConfirmedAt& confirmed, const SkippedAt& skipped = {});
    // When only confirmations changed since the last sync: the statuses of the items `changed`
    // names are worked out again. False, doing nothing, when the rows do not list these items.
    bool syncStatuses(const std::vector<LibraryItem>& items, const std::function<bool(size_t item)>& changed,
                      const ConfirmedAt& confirmed, const SkippedAt& skipped = {});

private:
    // What a row's texts were made of.
    struct Source {
        MediaKind kind = MediaKind::movie;
        std::string title;
        std::optional<int64_t> year;
        std::optional<int64_t> season;
        size_t fileCount = 0;
        std::string firstFile;
        std::optional<std::string> posterPath;
        bool namesFile = false;

        static Source of(const LibraryItem& item, bool namesFile);
        bool describes(const LibraryItem& item, bool namesFile) const;
    };

    // Each item's row before, with its status, and its row made anew where its texts changed.
    struct Fresh {
        std::optional<size_t> old;
        ItemRowPresenter::Status status;
        std::optional<ItemRowData> made;
    };
    // Matches the items to the rows they had and keeps the sources of the rows that stay.
    std::vector<Fresh> freshRows(const std::vector<LibraryItem>& items, const ConfirmedAt& confirmed,
                                 const SkippedAt& skipped);
    // Items that left while the rest kept their order: each run of gone rows is removed on its own.
    void removeGoneRows(const std::vector<LibraryItem>& items);
    // Any other change of the list: every row at once, the old rows taken from where they were found.
    void resetRows(std::vector<Fresh>& fresh);
    // The same items in the same order: only the rows that differ are announced.
    void updateRows(std::vector<Fresh>& fresh);

    std::vector<ItemRowData> rows_;
    // Beside each row.
    std::vector<Source> sources_;
};

}  // namespace corvel
