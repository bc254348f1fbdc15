// One job of the Queue screen's list: its state icon, its label and, by state, its plan, its progress
// and step, or how it ended with a "Technical details" section. Rows are drawn, not built of
// widgets, so that a queue of thousands appears at once; the buttons and the chevron are areas of
// the drawing.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/write_queue.h"
#include "screens/kit/theme.h"

class QPainter;
class QWidget;

namespace corvel {

// What a row shows of its job, taken from the queue's list each time the job changes.
struct JobRowData {
    using State = WriteQueue::Job::State;

    // `namesFile`: another job of another file has the same label (QueueTexts::namesFiles).
    static JobRowData from(const WriteQueue::Job& job, bool namesFile = false);
    // Whether `job` would be drawn differently.
    bool differsFrom(const WriteQueue::Job& job, bool namesFile = false) const;

    // As the job holds them.
    std::string jobId;
    QString id;  // the same, for the widgets
    State state = State::waiting;
    std::string label;
    std::string how;
    std::string summary;
    std::string step;
    double fraction = 0;
    std::optional<WriteOutcome> outcome;
    bool namesFile = false;

    // Worked out from them.
    QString labelLine;    // the label's first line; a cut-off rest is marked by "…"
    QString plan;         // how · summary
    QString explanation;  // what happened, for an ended job that is not done
    QString advice;       // what to do next
    QString technical;    // the lines of "Technical details"
};

namespace JobRow {

enum class Area { none, remove, reveal, disclosure };

// The state icon: a symbol in a tone, or the small spinner.
struct Icon {
    QString symbol;
    Tone tone = Tone::secondary;
    bool spinner = false;
};
Icon icon(WriteQueue::Job::State state);

// A block of text in the row, already broken into lines that fit.
struct Text {
    QString name;  // "label", "plan", "step", "explanation", "advice", "disclosure"
    QRect rect;
    QStringList lines;
    Tone tone = Tone::secondary;
    TextStyle style = TextStyle::caption;
    bool medium = false;
};

// Where everything of one row goes, relative to the row's top left.
struct Layout {
    int width = 0;
    int height = 0;
    Icon icon;
    QRect iconRect;
    std::vector<Text> texts;
    std::optional<QRect> bar;         // a running job's progress
    std::optional<QRect> remove;      // the remove button
    std::optional<QRect> reveal;      // "Reveal in Files"
    std::optional<QRect> disclosure;  // the chevron and "Technical details", one button
    std::optional<QRect> technical;   // the open section's selectable text
    bool open = false;

    const Text* text(const QString& name) const;
    std::optional<QRect> area(Area area) const;
};

// The height that the open section's text takes at a width.
using Measure = std::function<int(const QString& text, int width)>;

// `canRemove`: no run is active; `open`: the user opened the job's "Technical details".
Layout layout(const JobRowData& row, int width, bool canRemove, bool open, const Measure& measure);

// Draws the row into `rect`; `spinnerStep` turns a running job's spinner (0 to 7), `pressed` is
// the area the mouse holds down.
void paint(QPainter& painter, const QRect& rect, const Layout& layout, const JobRowData& row, int spinnerStep,
           Area pressed, bool separatorBelow, const QWidget* widget);

// A linear progress bar: the track in the quaternary fill, the done part in the accent colour.
void paintBar(QPainter& painter, const QRectF& rect, double value);

// The help tag of an area; empty for none.
QString help(Area area);

}  // namespace JobRow
}  // namespace corvel
