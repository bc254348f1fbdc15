// The content of the main window: the sidebar of tabs with their counts and the Settings button,
// the selected screen under a header strip (title, subtitle, the tab's toolbar), the drop target
// covering the whole window, the toast, and the clear-History question and the match picker,
// both opened when the model asks for them.
#pragma once

#include <QColor>
#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/screen_state.h"
#include "screens/kit/alerts.h"
#include "screens/kit/model_watch.h"
#include "screens/main/file_intake.h"
#include "screens/main/history_rows.h"
#include "screens/main/row_list.h"

class QLabel;
class QStackedWidget;
class QSplitter;
class QVariantAnimation;

namespace corvel {

class AppWindows;

// The model's short message on a capsule at the top of the window; it lets clicks through.
// The model's short message, on a capsule in a strip of its own along the top of the detail column:
// the strip opens while the message comes in and closes as it goes, so that it covers nothing.
class Toast : public QWidget {
    Q_OBJECT
public:
    explicit Toast(QWidget* parent = nullptr);
    using List = ScreenState::ToastList;
    // Comes in when there is a text, goes when there is none. `list` names the lines of the text
    // that list things one to a line.
    void setMessage(const std::optional<QString>& text, const std::optional<List>& list = std::nullopt);
    QString text() const { return text_; }
    // The capsule in the strip's own coordinates: in the middle, its text wrapped to the width there is.
    QRectF capsule() const;
    // The most the strip may take of the column's height, so that it pushes no control of the
    // screen below it out of the window. A text longer than that leaves out the last things of its
    // list, saying how many, and keeps its other lines whole; without a list, or without room even
    // for those, it is cut short with an ellipsis.
    void setRoom(std::function<int()> room);
    // Fits the strip to the room there is now.
    void refit() { fit(); }
    // The lines drawn in the capsule.
    QStringList lines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void animateTo(double shown);
    // The strip as tall as the part of it that has come in.
    void fit();
    QSize capsuleSize() const;
    int fullHeight() const;
    std::optional<QString> wanted_;
    std::optional<List> wantedList_;
    std::function<int()> room_;
    QString text_;
    std::optional<List> list_;
    double shown_ = 0;
    QVariantAnimation* animation_;
};

// The accent outline over the window while an accepted drag is over it; it lets clicks through.
class DropHighlight : public QWidget {
    Q_OBJECT
public:
    explicit DropHighlight(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A list whose selected row is a soft rounded band inset from its sides, so that the row's own
// symbols and texts keep their colours; the band follows the look.
// The soft band behind a chosen row in the sheet's and the sidebar's lists: the widget's text colour,
// faint, so the row's secondary texts stay readable.
QColor softSelectionBand(const QWidget& widget);

class SoftSelectionList : public QListWidget {
    Q_OBJECT
public:
    explicit SoftSelectionList(int inset, QWidget* parent = nullptr);
    // Selects the row whose Qt::UserRole data is `key` and scrolls to it; clears the selection
    // when no row has it (an invalid key has none).
    void showChoice(const QVariant& key);
    // The current row carries the focus ring: the list has the focus, which came by the keyboard.
    bool marksFocus() const { return focus_.shows(*this); }

protected:
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
    int inset_;
    bool restyling_ = false;
    KeyboardFocus focus_;
};

// The list of tabs; a click on empty space keeps the selection.
class Sidebar : public SoftSelectionList {
    Q_OBJECT
public:
    explicit Sidebar(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A thin line in the look's separator colour.
class SeparatorLine : public QWidget {
    Q_OBJECT
public:
    explicit SeparatorLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class RootView : public QWidget {
    Q_OBJECT
public:
    using MakeSheet = std::function<QDialog*(const std::filesystem::path& file, QWidget* parent)>;
    enum class Screen { review, queue, history };

    struct Services {
        AppWindows& windows;
        // The model's add when not given.
        AddFiles add;
        // The match picker for one file; the real sheet on the model's runtime when not given.
        MakeSheet makeMatchPicker;
    };

    RootView(AppModel& model, Services services, QWidget* parent = nullptr);
    ~RootView() override;

    // Puts a tab's screen in place of its placeholder, and its toolbar, when it has one, into the
    // header strip while its tab is selected; the view takes both.
    void setScreen(Screen screen, QWidget* widget, QWidget* toolbar = nullptr);
    // Rows of the whole History, made again when its entries change; the History screen filters it
    // and keeps the rows it shows alive.
    std::shared_ptr<const HistoryRows::Index> historyIndex();

    bool dropTargeted() const { return dropTargeted_; }
    // The split between the sidebar and the selected screen.
    QSplitter* splitter() const { return splitter_; }
    QWidget* screenWidget(Screen screen) const { return screenWidgets_.at(screen); }
    QDialog* sheet() const { return sheet_; }
    // Runs every refresh the model asked for, now.
    void refreshNow();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildDetail();
    void refresh();
    void refreshAlert();
    void refreshSheet();
    // Puts a toolbar moved into the header where it is read in the Tab order: before the screens.
    void keepReadingOrder(QWidget& toolbar);
    void setDropTargeted(bool targeted);
    void placeOverlays();

    AppModel& model_;
    Services services_;
    ModelWatch watch_;
    Sidebar* sidebar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    std::map<AppModel::Tab, QLabel*> badges_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QStackedWidget* screens_ = nullptr;
    std::map<Screen, QWidget*> screenWidgets_;
    std::map<Screen, QPointer<QWidget>> screenToolbars_;
    QWidget* dropView_ = nullptr;
    Toast* toast_ = nullptr;
    DropHighlight* highlight_ = nullptr;
    bool dropTargeted_ = false;

    AlertHandle alert_;
    QPointer<QDialog> sheet_;
    std::optional<std::filesystem::path> sheetFile_;
    int settingsTick_ = 0;

    std::shared_ptr<const HistoryRows::Index> historyIndex_;
    Subscription historyChanges_;
    Subscription settingsChanges_;
};

}  // namespace corvel
