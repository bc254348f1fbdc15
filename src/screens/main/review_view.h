// The Review screen: the scan's progress, the locked note, the list of Review items (one drawn row
// per item: a widget per row does not scale to thousands), the actions bar with the count of items
// that still need checking and the button that hands what is ready to the queue, and the
// inspector column beside it. What is listed, selected and shown all lives in the model.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "screens/main/item_row_presenter.h"
#include "screens/review/model_watch.h"

class QMenu;
class QProgressBar;
class QSplitter;

namespace corvel {

class InspectorView;
class PushButton;
class ToneLabel;

// What one row draws, worked out when the items or the confirmed files change.
struct ItemRowData {
    std::string id;
    QString title;
    QString subtitle;
    ItemRowPresenter::Status status;
    std::optional<QString> poster;

    static ItemRowData from(const LibraryItem& item, ItemRowPresenter::Status status);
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

        static Source of(const LibraryItem& item);
        bool describes(const LibraryItem& item) const;
    };

    std::vector<ItemRowData> rows_;
    // Beside each row.
    std::vector<Source> sources_;
};

// Paints a row: poster, title over the second line, the status with its dot, and the button.
class ItemRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct Layout {
        QRectF poster;
        QRect title;
        QRect subtitle;
        QRectF dot;
        QRect status;
        QRect button;
    };
    static constexpr int padding = 6;
    static constexpr int posterWidth = 48;
    static constexpr int posterHeight = 70;
    static constexpr int spacing = 16;
    static constexpr int inset = 10;
    // Below this a title is more ellipsis than words.
    static constexpr int titleMinimum = 96;

    ItemRowDelegate(const ItemListModel& rows, QObject* parent = nullptr);
    static Layout layout(const QRect& rect, const ItemRowData& row);
    // The narrowest row in which every row's status (on two lines where it is long) and button are
    // whole and its title keeps `titleMinimum`.
    static int minimumWidth(const ItemListModel& rows);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const ItemListModel& rows_;
};

// The list; the two delete keys and Return go to the screen. A row's drawn button looks pressed
// while the mouse, pressed on it, stays over it.
class ItemList : public QListView {
    Q_OBJECT
public:
    // Answers whether the key was taken.
    using KeyHandler = std::function<bool(int key)>;
    explicit ItemList(KeyHandler keys, QWidget* parent = nullptr);

    // The row whose button is drawn pressed.
    std::optional<int> pressedButton() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool onButton(const QModelIndex& index, const QPoint& at) const;
    void showPressed(bool inside);

    KeyHandler keys_;
    QPersistentModelIndex pressed_;
    bool pressedInside_ = false;
};

class ReviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr int inspectorMinimum = 300;
    static constexpr int inspectorIdeal = 400;
    static constexpr int inspectorMaximum = 560;

    explicit ReviewView(AppModel& model, QWidget* parent = nullptr);
    ~ReviewView() override;

    // The Edit menu's Delete: removes the selected item; nothing without one.
    void deleteCommand();
    // The row's context menu; the caller shows it.
    QMenu* contextMenu(int row, QWidget* parent);

    ItemList* list() const { return list_; }
    ItemListModel* rows() const { return rows_; }
    InspectorView* inspector() const { return inspector_; }
    QSplitter* splitter() const { return splitter_; }
    void refreshNow() { refresh(); }
    // The narrowest the list column can be with its rows and its actions bar readable.
    int listMinimum() const;
    // Whether the inspector has room beside the list at this width of the screen; below it the
    // inspector gives way, and comes back when the room does.
    bool inspectorFits(int width) const;
    // The inspector's width: as shown, else as it will open.
    int inspectorWidth() const;
    // The width the inspector opens at (a remembered one); kept within its bounds.
    void setInspectorWidth(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildActions();
    void refresh();
    void syncSelection();
    bool handleKey(int key);
    void choose(int row);
    void placeInspector();

    AppModel& model_;
    ModelWatch watch_;
    Subscription rowChanges_;
    bool rowsStale_ = true;
    bool statusesStale_ = false;
    // A plan changed: any row's status may have.
    bool plansStale_ = false;
    uint64_t confirmationsSeen_ = 0;
    bool countsStale_ = true;
    uint64_t settingsSeen_ = 0;
    int locked_ = 0;
    int needs_ = 0;
    int ready_ = 0;
    bool syncing_ = false;
    bool inspectorSized_ = false;
    int inspectorOpenWidth_ = inspectorIdeal;
    QWidget* column_ = nullptr;
    QWidget* actions_ = nullptr;

    QWidget* header_ = nullptr;
    QProgressBar* bar_ = nullptr;
    ToneLabel* progress_ = nullptr;
    QWidget* lockedRow_ = nullptr;
    ToneLabel* lockedNote_ = nullptr;
    ItemList* list_ = nullptr;
    ItemListModel* rows_ = nullptr;
    ToneLabel* needsChecking_ = nullptr;
    PushButton* add_ = nullptr;
    QSplitter* splitter_ = nullptr;
    InspectorView* inspector_ = nullptr;
};

}  // namespace corvel
