/*
 * Shows the write queue in one of four states: a placard when it is empty, a bar with Start while
 * it waits, progress with Pause and Cancel during a run, and a results panel afterwards. The
 * constructor builds the widgets for all of them once; refresh then picks what is visible from the
 * queue's state and fills it in. Buttons act on the queue in the model, and the watched fields and
 * settings bring the view up to date. Figures that are not watched, such as bytes and speed, are
 * polled by a timer while the screen is visible.
 */
#include "screens/main/queue_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "foundation/run_control.h"
#include "foundation/settings.h"
#include "screens/kit/desktop.h"
#include "screens/kit/page_states.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/job_list.h"
#include "screens/main/push_buttons.h"
#include "screens/main/queue_texts.h"

namespace corvel {

namespace {

using State = WriteQueue::Job::State;

// The queue's texts are UTF-8 in std::string, which is what fromStdString expects, so the
// separator dots and arrows come through intact.
QString qt(const std::string& text) { return QString::fromStdString(text); }

// The strip under the list while the queue waits, on the window's bar colour with a line above it.
class BarMaterial : public QWidget {
public:
    explicit BarMaterial(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        // A rectangle, not a line: the raster engine hands a line's pixels to its thread pool.
        painter.fillRect(QRect(0, 0, width() + 1, 1), Theme::color(Tone::separator, *this));
    }
};

}  // namespace

// ---- ProgressLine, StatusSymbol

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::setValue(double value) {
    // The summary is refreshed twice a second, so an unchanged value returns before it asks for a
    // repaint.
    if (value == value_) return;
    value_ = value;
    update();
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Uses the job row's own bar painter, so the run's bar and the rows' bars look the same.
    JobRow::paintBar(painter, rect(), value_);
}

StatusSymbol::StatusSymbol(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void StatusSymbol::setSymbol(const QString& name, Tone tone) {
    // Both must match to skip the repaint: the same symbol in another tone still has to be drawn
    // again.
    if (name == name_ && tone == tone_) return;
    name_ = name;
    tone_ = tone;
    update();
}

void StatusSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint, so a change of look shows at the next one. The device
    // pixel ratio is passed along so that the symbol can be sharp on a scaled display.
    painter.drawImage(QRectF(rect()), Symbols::image(name_, Theme::color(tone_, *this), size(), devicePixelRatioF()));
}

// ---- QueueView

QueueView::QueueView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), watch_(this, [this] { refresh(); }) {
    setObjectName(QStringLiteral("queueView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    placard_ = new Placard(QStringLiteral("list.bullet"), QStringLiteral("Nothing in the queue"),
                           QStringLiteral("Review your files in Review, then add them to the queue."), this);
    placard_->setObjectName(QStringLiteral("emptyQueue"));
    layout->addWidget(placard_, 1);

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("queueContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    summary_ = buildSummary();
    column->addWidget(summary_);
    list_ = new JobList(content_);
    column->addWidget(list_, 1);
    bottomBar_ = buildBottomBar();
    column->addWidget(bottomBar_);
    layout->addWidget(content_, 1);

    connect(list_, &JobList::removeClicked, this,
            [this](const QString& id) { model_.queue().remove(id.toStdString()); });
    // The row passes only an id, so the job is looked up again in the current list. A job that has
    // since gone, isn't done or has no output file matches nothing, and the click does nothing.
    connect(list_, &JobList::revealClicked, this, [this](const QString& id) {
        for (const WriteQueue::Job& job : model_.queue().jobs())
            if (qt(job.id) == id && job.state == State::done && job.outcome && job.outcome->output)
                Desktop::shared().revealFiles({*job.outcome->output});
    });

    // As the screen is read: the summary's buttons above the rows, the rows from the top, then the
    // bar's buttons below them.
    const std::array<QWidget*, 8> order{pauseResume_, cancel_, retry_, showAll_, clear_, list_, removeAll_, start_};
    // Each call links one pair, so the 8 widgets take 7 calls. All of them must have been built by
    // now. Those hidden in the current state stay in the chain and are passed over when tabbing.
    for (size_t i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);

    // Half a second keeps the byte counts, speed, time left and the lock notice moving between
    // changes of the watched fields.
    ticker_.setInterval(500);
    connect(&ticker_, &QTimer::timeout, this, [this] { refreshSummary(); });

    watch_.watch(model_.queue(), {WriteQueue::Field::jobs, WriteQueue::Field::active, WriteQueue::Field::paused,
                                  WriteQueue::Field::finished});
    // These two settings decide the line about where new files go, so a change made in Settings
    // while the bar is shown redraws it.
    watch_.watchSettings({"outputSameFolder", "outputFolder"});
    // Sets the first state. The view isn't visible yet, so this leaves the timer stopped;
    // showEvent starts it if needed.
    refresh();
}

// Stopped before the members and child widgets are destroyed, so no late change can call refresh
// on a view that is partly gone.
QueueView::~QueueView() { watch_.stop(); }

QWidget* QueueView::buildSummary() {
    auto* summary = new QWidget(content_);
    summary->setObjectName(QStringLiteral("summary"));
    auto* layout = new QVBoxLayout(summary);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    // Both panels sit in the same layout and refreshSummary shows one of them at a time; a hidden
    // one takes no space.
    layout->addWidget(buildRunning());
    layout->addWidget(buildFinished());
    return summary;
}

QWidget* QueueView::buildRunning() {
    running_ = new QWidget(summary_);
    running_->setObjectName(QStringLiteral("running"));
    auto* layout = new QVBoxLayout(running_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* top = new QHBoxLayout;
    runTitle_ = new QLabel(running_);
    runTitle_->setObjectName(QStringLiteral("runTitle"));
    runTitle_->setFont(Theme::font(TextStyle::title3, QFont::Bold));
    top->addWidget(runTitle_);
    top->addStretch(1);
    pauseResume_ = new PushButton(QStringLiteral("Pause"), PushButton::Role::standard, false, running_);
    pauseResume_->setObjectName(QStringLiteral("pauseResume"));
    top->addWidget(pauseResume_);
    cancel_ = new PushButton(QStringLiteral("Cancel"), PushButton::Role::destructive, false, running_);
    cancel_->setObjectName(QStringLiteral("cancel"));
    top->addWidget(cancel_);
    layout->addLayout(top);

    progress_ = new ProgressLine(running_);
    progress_->setObjectName(QStringLiteral("progress"));
    layout->addWidget(progress_);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(18);
    // Adds the label to the row at once, so the order of the calls below is the order on screen.
    // The labels start empty and are filled by refreshSummary.
    auto figure = [this, figures](const char* name) {
        auto* label = new ToneLabel(QString(), Tone::secondary, TextStyle::callout, running_);
        label->setObjectName(QString::fromLatin1(name));
        figures->addWidget(label);
        return label;
    };
    count_ = figure("countText");
    speed_ = figure("speedText");
    timeLeft_ = figure("timeLeftText");
    // Shown while a critical section is open, the same condition that disables Pause and Cancel,
    // so the notice explains the greyed buttons.
    lock_ = new QWidget(running_);
    lock_->setObjectName(QStringLiteral("lockNotice"));
    auto* lockLayout = new QHBoxLayout(lock_);
    lockLayout->setContentsMargins(0, 0, 0, 0);
    lockLayout->setSpacing(4);
    lockLayout->addWidget(new SymbolView(QStringLiteral("lock.fill"), Tone::orange, 12, lock_));
    lockLayout->addWidget(
        new ToneLabel(QStringLiteral("Writing a file: Pause and Cancel are locked until it's finished"), Tone::orange,
                      TextStyle::callout, lock_));
    figures->addWidget(lock_);
    figures->addStretch(1);
    layout->addLayout(figures);

    // Decides by the queue's state at the click, not by the button's title, which may be up to one
    // refresh behind.
    connect(pauseResume_, &QPushButton::clicked, this, [this] {
        WriteQueue& queue = model_.queue();
        if (queue.paused())
            queue.resume();
        else
            queue.pause();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.queue().cancel(); });
    return running_;
}

QWidget* QueueView::buildFinished() {
    finished_ = new QWidget(summary_);
    finished_->setObjectName(QStringLiteral("finishedPanel"));
    auto* layout = new QHBoxLayout(finished_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Sized in pixels from the title font, so the icon stays in proportion to the headline beside
    // it.
    finishedIcon_ = new StatusSymbol(Theme::pixelSize(TextStyle::title), finished_);
    finishedIcon_->setObjectName(QStringLiteral("finishedIcon"));
    layout->addWidget(finishedIcon_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    headline_ = new QLabel(finished_);
    headline_->setObjectName(QStringLiteral("headline"));
    headline_->setFont(Theme::font(TextStyle::title3, QFont::Bold));
    texts->addWidget(headline_);
    tally_ = new ToneLabel(QString(), Tone::secondary, TextStyle::body, finished_);
    tally_->setObjectName(QStringLiteral("tally"));
    // Wraps rather than being cut when the buttons leave it little room.
    tally_->setWordWrap(true);
    texts->addWidget(tally_);
    // The stretch gives the texts all the width the icon and buttons leave, which is the width the
    // tally wraps to.
    layout->addLayout(texts, 1);
    retry_ = new PushButton(QStringLiteral("Retry Failed"), PushButton::Role::standard, false, finished_);
    retry_->setObjectName(QStringLiteral("retryFailed"));
    layout->addWidget(retry_);
    showAll_ = new PushButton(QStringLiteral("Show All in Files"), PushButton::Role::standard, false, finished_);
    showAll_->setObjectName(QStringLiteral("showAll"));
    layout->addWidget(showAll_);
    clear_ = new PushButton(QStringLiteral("Clear Results"), PushButton::Role::prominent, false, finished_);
    clear_->setObjectName(QStringLiteral("clearResults"));
    layout->addWidget(clear_);

    connect(retry_, &QPushButton::clicked, this, [this] { model_.queue().retryFailed(); });
    // The outputs are read at the click, not kept from when the panel was drawn.
    connect(showAll_, &QPushButton::clicked, this, [this] { Desktop::shared().revealFiles(model_.queue().outputs()); });
    connect(clear_, &QPushButton::clicked, this, [this] {
        model_.queue().dismiss();
        // With its results dismissed the screen has nothing more to show, so the user is taken
        // back to Review.
        if (model_.tab() != AppModel::Tab::review) model_.setTab(AppModel::Tab::review);
    });
    return finished_;
}

QWidget* QueueView::buildBottomBar() {
    auto* bar = new BarMaterial(content_);
    bar->setObjectName(QStringLiteral("bottomBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(12);
    outputLine_ = new ToneLabel(QString(), Tone::secondary, TextStyle::callout, bar);
    outputLine_->setObjectName(QStringLiteral("outputLine"));
    layout->addWidget(outputLine_);
    layout->addStretch(1);
    removeAll_ = new PushButton(QStringLiteral("Remove All"), PushButton::Role::standard, true, bar);
    removeAll_->setObjectName(QStringLiteral("removeAll"));
    layout->addWidget(removeAll_);
    start_ = new PushButton(QStringLiteral("Start"), PushButton::Role::prominent, true, bar);
    start_->setObjectName(QStringLiteral("start"));
    layout->addWidget(start_);

    connect(start_, &QPushButton::clicked, this, [this] { model_.queue().start(); });
    connect(removeAll_, &QPushButton::clicked, this, [this] {
        // The run may have begun since the bar was drawn.
        if (!model_.queue().active()) model_.queue().dismiss();
    });
    return bar;
}

// Brings the whole view in line with the queue; it can be called at any time and as often as
// needed. Summary and bottom bar exclude each other: an active or finished queue shows the
// summary, any other that has jobs shows the bar, and an empty one shows neither.
void QueueView::refresh() {
    const WriteQueue& queue = model_.queue();
    const bool empty = queue.jobs().empty();
    InPlace::setVisible(*placard_, empty);
    InPlace::setVisible(*content_, !empty);
    // The second argument is true whenever no run is active, both before the start and after the
    // finish.
    list_->sync(queue.jobs(), !queue.active());
    InPlace::setVisible(*summary_, !empty && (queue.active() || queue.finished()));
    InPlace::setVisible(*bottomBar_, !empty && !queue.active() && !queue.finished());
    refreshSummary();
    // Must follow the visibility calls above, because it does nothing while the bar is marked
    // hidden.
    refreshBottomBar();
    updateTicker();
}

// Fills the running or the finished panel. Called by refresh and on its own by the timer, so it
// checks the state again itself instead of relying on the caller.
void QueueView::refreshSummary() {
    const WriteQueue& queue = model_.queue();
    const bool active = queue.active();
    if (queue.jobs().empty() || (!active && !queue.finished())) return;
    InPlace::setVisible(*running_, active);
    InPlace::setVisible(*finished_, !active);

    if (active) {
        const bool paused = queue.paused();
        InPlace::setText(*runTitle_, paused ? QStringLiteral("Paused") : QStringLiteral("Making files Apple TV ready"));
        pauseResume_->setTitle(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        // The count of open critical sections is read for each of its uses.
        InPlace::setEnabled(*pauseResume_, !RunControl::criticalActive());
        InPlace::setEnabled(*cancel_, !RunControl::criticalActive());
        // Read once each, so the bar, the speed and the time left of one refresh are worked out
        // from the same figures.
        const double total = queue.totalBytes();
        const double done = queue.doneBytes();
        const double speed = queue.speed();
        progress_->setValue(QueueTexts::progress(done, total));
        InPlace::setText(*count_, qt(QueueTexts::count(queue.jobs())));
        // The speed waits for the same steadiness test that timeLeft makes itself, so neither
        // figure shows in the first moments. At 1000 bytes in total both stay hidden until 30 are
        // done.
        const auto speedText =
            QueueTexts::isSteady(total, done) ? QueueTexts::speed(speed) : std::optional<std::string>();
        InPlace::setText(*speed_, qt(speedText.value_or("")));
        InPlace::setVisible(*speed_, speedText.has_value());
        const auto timeLeft = QueueTexts::timeLeft(total, done, speed, active);
        InPlace::setText(*timeLeft_, qt(timeLeft.value_or("")));
        InPlace::setVisible(*timeLeft_, timeLeft.has_value());
        InPlace::setVisible(*lock_, RunControl::criticalActive());
        return;
    }

    const auto& jobs = queue.jobs();
    // Cancelled and stopped jobs are counted with the failed ones, and this one number drives the
    // icon, the headline, the tally and the Retry button. With 3 done, 1 failed and 1 cancelled
    // the headline reads "Finished, 2 failed".
    const auto failed = static_cast<size_t>(std::count_if(jobs.begin(), jobs.end(), [](const WriteQueue::Job& job) {
        return job.state == State::failed || job.state == State::cancelled || job.state == State::stopped;
    }));
    finishedIcon_->setSymbol(failed > 0 ? QStringLiteral("xmark.circle.fill") : QStringLiteral("checkmark.circle.fill"),
                             failed > 0 ? Tone::red : Tone::green);
    InPlace::setText(*headline_, qt(QueueTexts::headline(failed)));
    InPlace::setText(*tally_, qt(QueueTexts::tally(queue.doneCount(), failed, queue.skippedCount())));
    InPlace::setVisible(*retry_, failed >= 1);
    // A run in which no file was written has nothing to reveal, so the button goes.
    InPlace::setVisible(*showAll_, !queue.outputs().empty());
}

void QueueView::refreshBottomBar() {
    // isHidden tells whether the bar itself was hidden, whatever its parents are. isVisible would
    // also be false while another tab is in front, and the texts would not be prepared.
    if (bottomBar_->isHidden()) return;
    // Read afresh at each draw: Settings may have changed it.
    const bool sameFolder = Settings::boolValue("outputSameFolder", false);
    InPlace::setText(*outputLine_, qt(QueueTexts::outputLine(sameFolder, model_.outputFolder())));
    // Jobs that are listed but not waiting give a run nothing to do, so they alone don't enable
    // Start.
    InPlace::setEnabled(*start_, model_.queue().waitingCount() > 0);
}

// Runs the timer while the view is visible and the summary has something to show. Call it after a
// change of either the queue or the visibility.
void QueueView::updateTicker() {
    const WriteQueue& queue = model_.queue();
    const bool wanted = isVisible() && !queue.jobs().empty() && (queue.active() || queue.finished());
    // Starting a QTimer that already runs begins its interval anew. Without the check, refreshes
    // less than 500 ms apart would keep putting off the next tick.
    if (wanted && !ticker_.isActive()) ticker_.start();
    if (!wanted) ticker_.stop();
}

void QueueView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer was stopped while the view was hidden, so its figures may be old. A full refresh
    // updates them and starts the timer again if it is wanted.
    refresh();
}

void QueueView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Qt has already marked the view as not visible when it sends this event after a call to hide,
    // so the check inside stops the timer.
    updateTicker();
}

}  // namespace corvel
