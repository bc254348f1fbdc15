/*
 * Turns a queue job into a record of what its row shows, works out where each piece of the row
 * goes at a given width, and draws the row from that. Data moves in that order: JobRowData::from
 * fills the record, layout breaks its texts into lines and places the rectangles, and paint draws
 * those lines as they are, without wrapping again. A Layout therefore holds only for the record,
 * width, canRemove and open flag it was made with, and differsFrom tells when the record itself is
 * out of date. Measuring and drawing share the constants, titles and font helpers below, so a
 * change to one of these moves both together.
 */
#include "screens/main/job_row.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>

#include "app/plain_text.h"
#include "screens/kit/symbols.h"
#include "screens/main/queue_texts.h"

namespace corvel {

namespace {

using State = WriteQueue::Job::State;

constexpr int inset = 12;   // the inset list's margin on either side of a row
constexpr int padding = 8;  // above and below a row's content
constexpr int iconColumn = 22;
constexpr int iconSide = 16;
constexpr int iconTop = 2;
constexpr int columnSpacing = 12;
constexpr int textSpacing = 4;
constexpr int barHeight = 6;
constexpr int removeSide = 20;
constexpr int disclosureIndent = 14;
constexpr int chevronSpacing = 4;
// Both titles are measured by the layout and drawn by paint from the same string, so the space set
// aside always matches the words.
const QString revealTitle = QStringLiteral("Reveal in Files");
const QString disclosureTitle = QStringLiteral("Technical details");

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Every kind of line break as a line feed.
QString unifiedBreaks(QString text) {
    // The pair has to go first: replacing the lone carriage return before it would turn one "\r\n"
    // into two line feeds and so add an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    text.replace(QChar(0x2028), QChar('\n'));
    text.replace(QChar(0x2029), QChar('\n'));
    return text;
}

// A Text stores its style and weight, not its font; paint gets the font back through this same
// function, so it draws with the metrics that the layout measured.
QFont fontOf(TextStyle style, bool medium) { return medium ? Theme::font(style, QFont::Medium) : Theme::font(style); }

// The text broken at its line feeds and wrapped to `width`; with `maxLines` the last line that fits
// takes the rest, cut with an ellipsis.
QStringList wrap(const QString& text, const QFont& font, int width, int maxLines = 0) {
    const QFontMetrics metrics(font);
    // A very narrow row can leave no room at all; one pixel keeps the line breaking below on a
    // positive width.
    width = std::max(width, 1);
    // An empty text splits into one empty paragraph, so the answer is one blank line and never an
    // empty list. Callers that want no line for an empty text must check for it first.
    const QStringList paragraphs = text.split(QChar('\n'));
    QStringList lines;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        const bool last = p + 1 == paragraphs.size();
        // The quick way for a paragraph that fits on one line. It is barred on the last allowed
        // line while more paragraphs follow, since those must be joined on and elided below. With
        // "a", "b" and "c" on three lines and maxLines 2, "a" is taken here, but "b" goes on to
        // the slow way and ends as "b c".
        if (metrics.horizontalAdvance(paragraph) <= width && (maxLines == 0 || lines.size() + 1 < maxLines || last)) {
            lines << paragraph;
            if (maxLines > 0 && lines.size() == maxLines) return lines;
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        // Breaks between words where it can, and inside a word that is wider than the line, such
        // as a long path, so that no line runs past the width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // This is the last line allowed: instead of the part that fits, it takes everything
            // left of this paragraph and of those after it, joined by spaces, and elidedText cuts
            // that only if it is too wide.
            if (maxLines > 0 && lines.size() + 1 == maxLines) {
                QString rest = paragraph.mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q) rest += QChar(' ') + paragraphs[q];
                lines << metrics.elidedText(rest, Qt::ElideRight, width);
                layout.endLayout();
                return lines;
            }
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
    }
    return lines;
}

int lineHeight(TextStyle style, bool medium = false) { return QFontMetrics(fontOf(style, medium)).lineSpacing(); }

// The button's size follows its title in the body font, with 24 pixels of room across and 8 down,
// and is never less than 22 high.
QSize revealSize() {
    const QFontMetrics metrics(Theme::font(TextStyle::body));
    return {metrics.horizontalAdvance(revealTitle) + 24, std::max(22, metrics.height() + 8)};
}

int chevronSide() { return Theme::pixelSize(TextStyle::caption2); }

// Draws eight spokes 45 degrees apart around the middle of the box. They reach 6.5 pixels out,
// which together with the round pen ends stays inside the 16-pixel icon.
void paintSpinner(QPainter& painter, const QRectF& box, int step) {
    painter.save();
    painter.translate(box.center());
    QColor colour = Theme::color(Tone::text, painter);
    for (int i = 0; i < 8; ++i) {
        // The spoke at `step` is darkest; the others fade behind it.
        const int age = (step - i + 8) % 8;
        // With step 2, spoke 2 has age 0 and opacity 0.85, spoke 1 has age 1 and 0.76, and spoke
        // 3, the next to light up, has age 7 and 0.22. A step from 0 to 7 keeps the age in that
        // same range.
        colour.setAlphaF(static_cast<float>(0.85 - age * 0.09));
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
        painter.rotate(45);
    }
    painter.restore();
}

}  // namespace

// Copies the job's own fields for differsFrom to compare later, then works out the shown texts
// from them. A job without an outcome leaves explanation, advice and technical empty.
JobRowData JobRowData::from(const WriteQueue::Job& job, bool namesFile) {
    JobRowData row;
    row.jobId = job.id;
    row.id = qt(job.id);
    row.state = job.state;
    row.label = job.label;
    row.how = job.how;
    row.summary = job.summary;
    row.step = job.step;
    row.fraction = job.fraction;
    row.outcome = job.outcome;
    row.namesFile = namesFile;

    // Breaks are unified before the search, so a label split by a carriage return or a Unicode
    // separator is cut too. "one\ntwo" becomes "one…"; cutting to the row's width comes later, in
    // the layout.
    const QString label = unifiedBreaks(qt(QueueTexts::shownLabel(job, namesFile)));
    const qsizetype cut = label.indexOf(QChar('\n'));
    row.labelLine = cut < 0 ? label : label.left(cut) + QChar(0x2026);
    row.plan = qt(QueueTexts::planLine(job.how, job.summary));
    if (job.outcome) {
        if (job.state != State::done) {
            const Explanation explained = PlainText::explain(job.outcome->message);
            row.explanation = qt(explained.text);
            row.advice = qt(explained.next);
        }
        QStringList lines;
        // Each technical line may itself hold several lines; these stay separate in the joined
        // text.
        for (const std::string& line : QueueTexts::technicalLines(*job.outcome)) lines << unifiedBreaks(qt(line));
        row.technical = lines.join(QChar('\n'));
    }
    return row;
}

// Compares the job's fields, not the texts worked out from them, and not the id: the caller must
// pass the job that this row belongs to. A field newly shown in the row has to be compared here as
// well, or a change in it goes unreported.
bool JobRowData::differsFrom(const WriteQueue::Job& job, bool namesFile) const {
    if (this->namesFile != namesFile || state != job.state || fraction != job.fraction || step != job.step ||
        label != job.label || how != job.how || summary != job.summary ||
        outcome.has_value() != job.outcome.has_value())
        return true;
    if (!outcome) return false;
    const WriteOutcome& mine = *outcome;
    // Both outcomes exist here: the test above has already returned if only one of them did, and
    // the line before this if neither does.
    const WriteOutcome& theirs = *job.outcome;
    return mine.message != theirs.message || mine.changes != theirs.changes || mine.before != theirs.before ||
           mine.after != theirs.after || mine.output != theirs.output;
}

namespace JobRow {

Icon icon(State state) {
    switch (state) {
        case State::waiting:
            return {QStringLiteral("circle"), Tone::secondary};
        case State::running:
            // The symbol stays empty, since paint looks at the spinner flag first and then asks
            // for no image.
            return {{}, Tone::secondary, true};
        case State::done:
            return {QStringLiteral("checkmark.circle.fill"), Tone::green};
        case State::failed:
            return {QStringLiteral("xmark.circle.fill"), Tone::red};
        case State::skipped:
            return {QStringLiteral("minus.circle"), Tone::secondary};
        case State::cancelled:
            return {QStringLiteral("stop.circle"), Tone::secondary};
        case State::stopped:
            return {QStringLiteral("exclamationmark.triangle.fill"), Tone::orange};
    }
    return {};
}

// Null when the row has no text of that name, as with "plan" in a failed row. The pointer goes
// into `texts`, so it lasts only as long as that vector is left unchanged.
const Text* Layout::text(const QString& name) const {
    for (const Text& text : texts)
        if (text.name == name) return &text;
    return nullptr;
}

std::optional<QRect> Layout::area(Area which) const {
    switch (which) {
        case Area::remove:
            return remove;
        case Area::reveal:
            return reveal;
        case Area::disclosure:
            return disclosure;
        case Area::none:
            break;
    }
    return std::nullopt;
}

// Works from the trailing edge inwards to find the text column's width, then downwards with `y` as
// the next free line, and last takes the height from whatever reaches lowest.
Layout layout(const JobRowData& row, int width, bool canRemove, bool open, const Measure& measure) {
    Layout result;
    result.width = width;
    result.icon = icon(row.state);
    // The icon is centred in its column: 12 + (22 - 16) / 2 puts its left edge at 15.
    result.iconRect = QRect(inset + (iconColumn - iconSide) / 2, padding + iconTop, iconSide, iconSide);

    // The button at the trailing edge, after a flexible space.
    int trailing = width - inset;
    // A row has at most one button at the trailing edge, chosen by state, and it must be placed
    // before any text is wrapped because it narrows the column. At width 400 the edge is 388; a
    // remove button starts at 368 and moves the edge to 356, so the column from 46 is 310 wide
    // instead of 342.
    const bool ended = row.state != State::waiting && row.state != State::running;
    if (row.state == State::waiting && canRemove) {
        result.remove = QRect(trailing - removeSide, padding, removeSide, removeSide);
        trailing -= removeSide + columnSpacing;
    } else if (row.state == State::done && row.outcome && row.outcome->output) {
        const QSize size = revealSize();
        result.reveal = QRect(trailing - size.width(), padding, size.width(), size.height());
        trailing -= size.width() + columnSpacing;
    }

    const int left = inset + iconColumn + columnSpacing;
    const int column = std::max(trailing - left, 1);
    int y = padding;
    auto add = [&](const QString& name, const QStringList& lines, Tone tone, TextStyle style, bool medium = false) {
        // Space goes between blocks, not above the first one, which starts right at the padding.
        if (y > padding) y += textSpacing;
        const int height = static_cast<int>(lines.size()) * lineHeight(style, medium);
        result.texts.push_back({name, QRect(left, y, column, height), lines, tone, style, medium});
        y += height;
    };

    const QFont labelFont = fontOf(TextStyle::body, true);
    add(QStringLiteral("label"), {QFontMetrics(labelFont).elidedText(row.labelLine, Qt::ElideRight, column)},
        Tone::text, TextStyle::body, true);
    const QFont caption = Theme::font(TextStyle::caption);
    switch (row.state) {
        case State::waiting:
            if (!row.plan.isEmpty())
                add(QStringLiteral("plan"), wrap(row.plan, caption, column), Tone::secondary, TextStyle::caption);
            break;
        case State::running:
            // The bar is no text block, so it adds its own space above; the step below it gets its
            // space from `add`. An empty step still takes one blank line, so the row doesn't grow
            // when the first step arrives on a single line.
            y += textSpacing;
            result.bar = QRect(left, y, column, barHeight);
            y += barHeight;
            add(QStringLiteral("step"), wrap(unifiedBreaks(qt(row.step)), caption, column), Tone::secondary,
                TextStyle::caption);
            break;
        default:
            break;
    }

    // An ended job without an outcome, such as a cancelled one that has none, shows just its icon
    // and label, with no section to open.
    if (ended && row.outcome) {
        if (row.state == State::done) {
            if (!row.plan.isEmpty())
                add(QStringLiteral("plan"), wrap(row.plan, caption, column, 2), Tone::secondary, TextStyle::caption);
        } else {
            add(QStringLiteral("explanation"), wrap(unifiedBreaks(row.explanation), caption, column),
                row.state == State::failed ? Tone::red : Tone::secondary, TextStyle::caption);
            add(QStringLiteral("advice"), wrap(unifiedBreaks(row.advice), caption, column), Tone::secondary,
                TextStyle::caption);
        }
        y += textSpacing;
        const QFontMetrics metrics(caption);
        const int titleHeight = std::max(metrics.height(), 14);
        const int titleWidth = chevronSide() + chevronSpacing + metrics.horizontalAdvance(disclosureTitle);
        // The clickable area covers chevron and title together, but stops at the column's end when
        // the row is narrow.
        result.disclosure = QRect(left, y, std::min(titleWidth, column), titleHeight);
        result.texts.push_back({QStringLiteral("disclosure"),
                                QRect(left + chevronSide() + chevronSpacing, y, titleWidth, titleHeight),
                                {disclosureTitle},
                                Tone::secondary,
                                TextStyle::caption,
                                false});
        y += titleHeight;
        // Set only here, so a row without the section is never marked open, whatever the caller
        // passes.
        result.open = open;
        if (open) {
            y += textSpacing;
            const int contentWidth = std::max(column - disclosureIndent, 1);
            // Without a measure function the open section gets a height of 0; its space above is
            // still added.
            const int height = measure ? measure(row.technical, contentWidth) : 0;
            result.technical = QRect(left + disclosureIndent, y, contentWidth, height);
            y += height;
        }
    }

    // One line of label can be shorter than the button or icon beside it. QRect::bottom() is the
    // last row inside the rectangle, hence the + 1: a remove button at 8, 20 high, has its bottom
    // at 27 and makes the row at least 28 + 8 = 36 high.
    int bottom = y;
    for (const auto& button : {result.remove, result.reveal})
        if (button) bottom = std::max(bottom, button->bottom() + 1);
    bottom = std::max(bottom, result.iconRect.bottom() + 1);
    result.height = bottom + padding;
    return result;
}

void paintBar(QPainter& painter, const QRectF& rect, double value) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = rect.height() / 2;
    painter.setBrush(Theme::color(Tone::quaternaryFill, painter));
    painter.drawRoundedRect(rect, radius, radius);
    const double shown = std::clamp(value, 0.0, 1.0);
    if (shown > 0) {
        QRectF filled = rect;
        // A small value is still drawn as a full round end: on a bar 200 wide and 6 high, 0.01
        // would give 2 pixels and is widened to 6. Zero draws the track alone.
        filled.setWidth(std::max(rect.width() * shown, rect.height()));
        painter.setBrush(Theme::color(Tone::accent, painter));
        painter.drawRoundedRect(filled, radius, radius);
    }
    painter.restore();
}

void paint(QPainter& painter, const QRect& rect, const Layout& layout, const JobRowData& row, int spinnerStep,
           Area pressed, bool separatorBelow, const QWidget* widget) {
    painter.save();
    // From here on the layout's rectangles, which count from the row's top left, can be used as
    // they are.
    painter.translate(rect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;

    if (layout.icon.spinner) {
        paintSpinner(painter, layout.iconRect, spinnerStep);
    } else {
        painter.drawImage(layout.iconRect, Symbols::image(layout.icon.symbol, Theme::color(layout.icon.tone, painter),
                                                          layout.iconRect.size(), ratio));
    }

    for (const Text& text : layout.texts) {
        const QFont font = fontOf(text.style, text.medium);
        painter.setFont(font);
        painter.setPen(Theme::color(text.tone, painter));
        // The same line spacing that the layout used for the block's height; another value would
        // let lines run into the next block or leave gaps.
        const int step = QFontMetrics(font).lineSpacing();
        // The lines were already broken or elided, so the drawing rectangle may be wider than the
        // column; left alignment keeps the text where it is.
        for (qsizetype i = 0; i < text.lines.size(); ++i)
            painter.drawText(QRect(text.rect.left(), text.rect.top() + static_cast<int>(i) * step,
                                   std::max(text.rect.width(), layout.width), step),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text.lines[i]);
    }

    if (layout.bar) paintBar(painter, *layout.bar, row.fraction);

    if (layout.disclosure) {
        const int side = chevronSide();
        const QRect box(layout.disclosure->left(), layout.disclosure->center().y() - side / 2, side, side);
        const QImage chevron = Symbols::image(
            QStringLiteral("chevron.right"),
            Theme::color(pressed == Area::disclosure ? Tone::text : Tone::secondary, painter), box.size(), ratio);
        painter.save();
        // The origin moves to the middle of the box and the image is drawn around it, so the
        // quarter turn that points the chevron down leaves it in place.
        painter.translate(QRectF(box).center());
        painter.rotate(layout.open ? 90 : 0);
        painter.drawImage(QRectF(-side / 2.0, -side / 2.0, side, side), chevron);
        painter.restore();
    }

    if (layout.remove) {
        const QRect box(layout.remove->center().x() - iconSide / 2, layout.remove->center().y() - iconSide / 2,
                        iconSide, iconSide);
        painter.drawImage(box,
                          Symbols::image(QStringLiteral("xmark.circle"),
                                         Theme::color(pressed == Area::remove ? Tone::text : Tone::secondary, painter),
                                         box.size(), ratio));
    }

    if (layout.reveal) {
        QStyleOptionButton option;
        // This fills in the state, rectangle, palette and font metrics of the whole widget, so it
        // must come before the lines that set the button's own. Otherwise the button would take on
        // the list's size and its focus or hover state.
        if (widget) option.initFrom(widget);
        option.state = QStyle::State_Enabled | (pressed == Area::reveal ? QStyle::State_Sunken : QStyle::State_Raised);
        option.rect = *layout.reveal;
        option.text = revealTitle;
        option.palette = QApplication::palette();
        // The button was sized for its title in the body font, while the painter still holds the
        // font of the last text drawn.
        painter.setFont(Theme::font(TextStyle::body));
        option.fontMetrics = QFontMetrics(painter.font());
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &option, &painter, widget);
    }

    if (separatorBelow) {
        // A one-pixel rectangle rather than a line: the raster engine draws a line pixel by pixel and
        // hands those pieces to its thread pool, which made the separator the dearest part of a row.
        const int left = inset + iconColumn + columnSpacing;
        // Runs from the text column's left edge to the trailing inset, on the last pixel row of
        // the layout's height.
        painter.fillRect(QRect(left, layout.height - 1, layout.width - inset - left + 1, 1),
                         Theme::color(Tone::separator, painter));
    }
    painter.restore();
}

QString help(Area area) {
    switch (area) {
        // Only this button is a bare symbol; the other two areas already show their words in the
        // row.
        case Area::remove:
            return QStringLiteral("Remove from the queue");
        case Area::reveal:
        case Area::disclosure:
        case Area::none:
            break;
    }
    return {};
}

}  // namespace JobRow
}  // namespace corvel
