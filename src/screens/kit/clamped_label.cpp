#include "screens/kit/clamped_label.h"

#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "screens/kit/theme.h"

namespace corvel {

namespace {

// A font whose leading is negative would have its lines' descents drawn into the next line's room.
int lineHeight(const QFontMetrics& metrics) { return std::max(metrics.lineSpacing(), metrics.height()); }

}  // namespace

ClampedLabel::ClampedLabel(const QString& text, int maxLines, Qt::TextElideMode elide, Tone tone, QFont font,
                           QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(std::max(1, maxLines)), elide_(elide), tone_(tone) {
    setFont(font);
    setSizePolicy(QSizePolicy::Ignored, maxLines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
}

void ClampedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    updateCut();
    update();
}

QStringList ClampedLabel::linesFor(int width, bool* cut) const {
    const QFontMetrics metrics(font());
    if (cut) *cut = !text_.isEmpty() && width <= 0;
    if (text_.isEmpty() || width <= 0) return {};
    if (maxLines_ == 1) {
        const QString line = QString(text_).replace('\n', ' ');
        // Whole-pixel widths round a text that just fits down below its true width.
        if (QFontMetricsF(font()).horizontalAdvance(line) <= width) return {line};
        if (cut) *cut = true;
        return {metrics.elidedText(line, elide_, width)};
    }
    QStringList lines;
    QTextLayout layout(text_, font());
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines_) {
            // The last line takes the rest of the text and is cut where it runs out of room.
            const QString rest = text_.mid(line.textStart()).replace('\n', ' ');
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
            if (cut) *cut = shown != rest;
            lines << shown;
            break;
        }
        lines << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList ClampedLabel::shownLines() const { return linesFor(width()); }

void ClampedLabel::updateCut() {
    bool cut = false;
    linesFor(width(), &cut);
    // A tooltip the caller set stays; only the whole text this label put there comes and goes.
    const bool ownTip = toolTip().isEmpty() || cut_;
    cut_ = cut;
    if (ownTip) setToolTip(cut ? text_ : QString());
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateCut();
}

QSize ClampedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lines = maxLines_ == 1 ? 1 : std::max<int>(1, static_cast<int>(linesFor(width()).size()));
    const int wide = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_.left(200))));
    return QSize(wide, lineHeight(metrics) * lines);
}

QSize ClampedLabel::minimumSizeHint() const { return QSize(0, lineHeight(QFontMetrics(font()))); }

int ClampedLabel::heightForWidth(int width) const {
    const auto lines = static_cast<int>(linesFor(width).size());
    return lineHeight(QFontMetrics(font())) * std::max(1, lines);
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Theme::color(tone_, *this));
    const QFontMetrics metrics(font());
    int y = 0;
    for (const QString& line : shownLines()) {
        painter.drawText(QRect(0, y, width(), lineHeight(metrics)), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight(metrics);
    }
}

}  // namespace corvel
