// The Queue tab's screen: every queued job as a row; while the queue waits, where new files go with
// "Remove All" and "Start"; while a run goes, its progress with Pause or Resume and Cancel; after a
// run, its outcome with "Retry Failed", "Show All in Files" and "Clear Results". It owns no data:
// every figure is read from the queue, and every button makes one call to it.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/app_model.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/theme.h"

class QLabel;

namespace corvel {

class JobList;
class Placard;
class PushButton;
class ToneLabel;

// A run's progress as a thin bar.
class ProgressLine : public QWidget {
    Q_OBJECT
public:
    explicit ProgressLine(QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
};

// A symbol whose name and colour change with what it stands for.
class StatusSymbol : public QWidget {
    Q_OBJECT
public:
    StatusSymbol(int size, QWidget* parent = nullptr);
    void setSymbol(const QString& name, Tone tone);
    const QString& symbol() const { return name_; }
    Tone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    Tone tone_ = Tone::secondary;
};

class QueueView : public QWidget {
    Q_OBJECT
public:
    explicit QueueView(AppModel& model, QWidget* parent = nullptr);
    ~QueueView() override;

    JobList& list() const { return *list_; }
    // The speed, the time left and the lock are not observed; the summary is read again every
    // 0.5 s while the screen is shown and a run is active or finished.
    bool isTicking() const { return ticker_.isActive(); }
    // What one tick does.
    void refreshSummary();
    // Runs the refresh that model changes asked for, now.
    void refreshNow() { refresh(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildSummary();
    QWidget* buildRunning();
    QWidget* buildFinished();
    QWidget* buildBottomBar();
    void refresh();
    void refreshBottomBar();
    void updateTicker();

    AppModel& model_;
    ModelWatch watch_;
    QTimer ticker_;

    Placard* placard_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* summary_ = nullptr;
    JobList* list_ = nullptr;
    QWidget* bottomBar_ = nullptr;

    // Running rows.
    QWidget* running_ = nullptr;
    QLabel* runTitle_ = nullptr;
    PushButton* pauseResume_ = nullptr;
    PushButton* cancel_ = nullptr;
    ProgressLine* progress_ = nullptr;
    ToneLabel* count_ = nullptr;
    ToneLabel* speed_ = nullptr;
    ToneLabel* timeLeft_ = nullptr;
    QWidget* lock_ = nullptr;

    // Finished panel.
    QWidget* finished_ = nullptr;
    StatusSymbol* finishedIcon_ = nullptr;
    QLabel* headline_ = nullptr;
    ToneLabel* tally_ = nullptr;
    PushButton* retry_ = nullptr;
    PushButton* showAll_ = nullptr;
    PushButton* clear_ = nullptr;

    // Bottom bar.
    ToneLabel* outputLine_ = nullptr;
    PushButton* removeAll_ = nullptr;
    PushButton* start_ = nullptr;
};

}  // namespace corvel
