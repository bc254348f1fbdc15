// The Queue screen's list of jobs: a list model that follows the queue's jobs by id, a delegate that
// draws each job as a JobRow, and the view that turns clicks on a row's buttons into actions. A
// progress report repaints only its own row; a row whose "Technical details" are open carries one
// widget, its selectable text. Which sections are open is kept here by job id, so that progress and
// redraws never close them.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <optional>
#include <set>
#include <vector>

#include "screens/main/job_row.h"

class QTextEdit;

namespace corvel {

class JobListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Takes the queue's list: rows of jobs that are gone leave, new jobs get rows, and rows whose
    // job changed are announced. Answers the rows that changed but were neither added nor removed.
    std::vector<int> sync(const std::vector<WriteQueue::Job>& jobs);

    const JobRowData& row(int index) const { return rows_[static_cast<size_t>(index)]; }
    std::optional<int> rowOf(const QString& id) const;

private:
    // Whether the rows are the first of `jobs`, in the same order.
    bool leadsOff(const std::vector<WriteQueue::Job>& jobs) const;
    void reindex();

    std::vector<JobRowData> rows_;
    QHash<QString, int> index_;
};

class JobList;

class JobRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit JobRowDelegate(JobList& list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The row's layout at the list's present width, remembered until the row or the width changes.
    const JobRow::Layout& layoutOf(int row) const;
    // The remembered height of a job's row, if any.
    std::optional<int> knownHeight(const QString& id) const;
    void forget(const QString& id) const { cache_.remove(id); }
    void forgetAll() const { cache_.clear(); }
    // Tells the view that a row's height changed.
    void announceSize(int row);

private:
    const JobList& list() const;
    int measure(const QString& text, int width) const;

    JobList& list_;
    struct Cached {
        int width = -1;
        bool canRemove = false;
        bool open = false;
        JobRow::Layout layout;
    };
    mutable QHash<QString, Cached> cache_;
};

class JobList : public QListView {
    Q_OBJECT
public:
    explicit JobList(QWidget* parent = nullptr);

    // Follows the queue's list; `canRemove` is true while no run is active.
    void sync(const std::vector<WriteQueue::Job>& jobs, bool canRemove);

    bool canRemove() const { return canRemove_; }
    bool isOpen(const QString& id) const { return open_.count(id) > 0; }
    // Opens or closes a job's "Technical details", as a click on its chevron does.
    void setOpen(const QString& id, bool open);

    JobListModel& rows() { return model_; }
    const JobListModel& rows() const { return model_; }
    // The layout of a job's row; null when the job is not listed.
    const JobRow::Layout* layoutOf(const QString& id) const;
    // Where an area of a job's row is, in the viewport; empty when the row has none.
    QRect areaRect(const QString& id, JobRow::Area area) const;
    // The open section's text of a job, when it is shown.
    QTextEdit* technicalText(const QString& id) const;
    // The spinner of running jobs turns while the list is shown and animations are on.
    bool isSpinning() const { return spinner_.isActive(); }
    int spinnerStep() const { return spinnerStep_; }
    JobRow::Area pressedArea(const QString& id) const {
        return pressed_ && pressed_->id == id ? pressed_->area : JobRow::Area::none;
    }
    // The drawn button of a job's row that the keyboard is on: Tab and Shift+Tab go through the
    // rows from the top, each row's buttons and open text from left to right, Space and Return press
    // a button. None while the list has no focus.
    JobRow::Area focusedArea(const QString& id) const;
    // Tab (`next`) or Shift+Tab in the open text of a job: on to the stop after or before it.
    void leaveText(const QString& id, bool next);

Q_SIGNALS:
    void removeClicked(const QString& id);
    void revealClicked(const QString& id);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Hit {
        QString id;
        JobRow::Area area = JobRow::Area::none;
        // The open "Technical details" text rather than a button.
        bool text = false;
    };
    Hit hitAt(const QPoint& point) const;
    // What pressing a row's button does, by mouse or key.
    void press(const Hit& hit);
    // Every drawn button, row by row, each row's in reading order.
    std::vector<Hit> buttons() const;
    // Moves the keyboard to a stop; a stop of open text takes the focus itself.
    void focusButton(std::optional<size_t> at, Qt::FocusReason reason = Qt::OtherFocusReason);
    // After the rows changed: the button the keyboard was on, or the one now in its place.
    void keepFocusedButton();
    void syncEditors();
    void updateSpinner();

    JobListModel model_;
    JobRowDelegate delegate_;
    bool canRemove_ = true;
    std::set<QString> open_;
    std::set<QString> editing_;
    std::optional<Hit> pressed_;
    std::optional<Hit> focused_;
    size_t focusedAt_ = 0;
    // The stop that the focus coming back from an open text goes to.
    std::optional<size_t> entering_;
    QTimer spinner_;
    int spinnerStep_ = 0;
    std::vector<QString> running_;
};

}  // namespace corvel
