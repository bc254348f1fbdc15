/*
 * Builds a settings section as a column of optional title, box and optional footer. Each add
 * method wraps its content in a row widget, appends that to the box's layout, which makes the box
 * its parent, and returns the row so that the caller can hide or change it as a whole. The rows
 * know nothing of the lines between them: the box reads their positions, visibility and note mark
 * each time it paints.
 */
#include "screens/kit/grouped_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"

namespace corvel {
namespace {

constexpr int rowInset = 10;
// Dynamic property that addNote() sets on a row and the box's paintEvent() reads to leave out the
// line above it.
constexpr const char* attached = "corvelAttached";

QColor boxColor(const QWidget& box) {
    // Light: white on the grey window; dark: a step lighter than the window.
    if (Theme::lookOf(box) == Look::light) return Theme::color(Tone::textBackground, Look::light);
    // lighter(125) multiplies the brightness by 1.25, so a window value of 40 gives a box of 50.
    return Theme::palette(Look::dark).color(QPalette::Window).lighter(125);
}

}  // namespace

// The rounded box; it draws the line above every row but the first.
class FormSection::Box : public QWidget {
public:
    explicit Box(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    QVBoxLayout* rows() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::color(Tone::separator, *this), 1));
        painter.setBrush(boxColor(*this));
        // The half pixel inset centres the 1 pixel pen on whole pixels, so the border is neither
        // blurred nor cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // Without smoothing the straight lines stay one crisp pixel.
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (int i = 1; i < layout_->count(); ++i) {
            const QWidget* row = layout_->itemAt(i)->widget();
            // A hidden row keeps its place in the layout but has no line, so hiding a row takes
            // its line away too.
            if (!row || !row->isVisibleTo(this) || row->property(attached).toBool()) continue;
            painter.drawLine(rowInset, row->y(), width() - rowInset, row->y());
        }
    }

private:
    QVBoxLayout* layout_;
};

FormSection::FormSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent), box_(new Box(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header);
        title->setFont(Theme::font(TextStyle::headline));
        title->setContentsMargins(rowInset, 0, 0, 0);
        layout->addWidget(title);
    }
    layout->addWidget(box_);
    if (!footer.isEmpty()) {
        auto* note = new ToneLabel(footer, Tone::secondary, TextStyle::callout);
        note->setWordWrap(true);
        note->setContentsMargins(rowInset, 0, rowInset, 0);
        layout->addWidget(note);
    }
}

// Unpadded content reaches the box's edges, so it has to bring its own margins.
QWidget* FormSection::addRow(QWidget* content, bool padded) {
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    if (padded)
        layout->setContentsMargins(rowInset, 7, rowInset, 7);
    else
        layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    box_->rows()->addWidget(row);
    return row;
}

QWidget* FormSection::addNote(QWidget* note) {
    auto* row = new QWidget;
    row->setProperty(attached, true);
    auto* layout = new QVBoxLayout(row);
    // No top margin: the bottom margin of the row above is the only gap, which keeps the note
    // close to what it explains.
    layout->setContentsMargins(rowInset, 0, rowInset, 7);
    layout->addWidget(note);
    box_->rows()->addWidget(row);
    return row;
}

QWidget* FormSection::addRow(const QString& label, QWidget* content) {
    auto* line = new QHBoxLayout;
    // The stretch takes the free width and pushes the content to the right edge.
    line->addStretch(1);
    line->addWidget(content);
    return addRow(label, line);
}

QWidget* FormSection::addRow(const QString& label, QLayout* content) {
    auto* row = new QWidget;
    row->setMinimumHeight(34);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowInset, 5, rowInset, 5);
    layout->setSpacing(12);
    auto* name = new QLabel(label);
    name->setFont(Theme::font(TextStyle::body));
    layout->addWidget(name);
    // The stretch of 1 gives the content all the width the label leaves; a caller's own layout
    // decides how to use it.
    layout->addLayout(content, 1);
    box_->rows()->addWidget(row);
    return row;
}

}  // namespace corvel
