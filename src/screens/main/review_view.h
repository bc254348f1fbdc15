// The Review screen: the scan's progress, the locked note, the list of Review items (one drawn row
// per item: a widget per row does not scale to thousands), the actions bar with the count of items
// that still need checking and the button that hands what is ready to the queue, and the
// inspector column beside it. What is listed, selected and shown all lives in the model.
#pragma once

#include <QWidget>
#include <utility>

#include "app/app_model.h"
#include "screens/kit/model_watch.h"
#include "screens/main/item_list.h"
#include "screens/main/item_list_model.h"
#include "screens/main/item_row_delegate.h"

class QMenu;
class QProgressBar;
class QSplitter;

namespace corvel {

class InspectorView;
class PushButton;
class ToneLabel;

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
    // Whether the inspector has room beside the list at this width of the screen; below it an
    // inspector that is shown takes the list's place, and the list comes back with the room or
    // when the inspector is hidden.
    bool inspectorFits(int width) const;
    // The inspector is shown in the list's place.
    bool inspectorAlone() const;
    // The inspector's width beside the list: as shown, else as it will open there.
    int inspectorWidth() const;
    // The width the inspector opens at (a remembered one); kept within its bounds. From the width it
    // opened at, or the one the user dragged it to, half of every change of the screen's width goes
    // to the inspector until it reaches its widest, or its narrowest.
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
    Subscription fileChanges_;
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
    // The splitter's width and the inspector's when the inspector got its width: when it opened
    // beside the list, or where the user dragged it.
    std::pair<int, int> inspectorAnchor_{0, inspectorIdeal};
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
