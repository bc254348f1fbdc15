/*
 * Draws and lays out the checkbox rows of a list, and the headers above them. Control runs in a
 * circle: a click on the box or elsewhere in the row makes the box emit clicked with its unchanged
 * value, the row announces the opposite through wanted, and the tick moves when the owner calls
 * setChecked. The setters write through the InPlace helpers and hide the note and the second line
 * when these are empty, which is also how the getters in the header tell that there is nothing to
 * report.
 */
#include "screens/review/choice_row.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "screens/kit/model_watch.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"

namespace corvel {

namespace {

constexpr int boxSide = 14;
constexpr int boxSpacing = 6;
// Round the box: room for the ring, and a pixel between.
constexpr int ringRoom = 3;

}  // namespace

ChoiceBox::ChoiceBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setFont(Theme::font(TextStyle::body));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Must agree with paintEvent, which uses the same sums. The box with its ring takes 14 + 2 * 3 =
// 20; a text adds the gap of 6 and its own width. Without text the width is just 20, as in
// ChoiceRow, where the title is a separate label.
QSize ChoiceBox::sizeHint() const {
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : boxSpacing + metrics.horizontalAdvance(text());
    return QSize(boxSide + 2 * ringRoom + textWidth, std::max(boxSide + 2 * ringRoom, metrics.height()));
}

void ChoiceBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    const int lineHeight = std::max(boxSide + 2 * ringRoom, fontMetrics().height());
    const int boxTop = (lineHeight - boxSide) / 2;
    // The half pixel puts the 1-wide outline on whole pixels: the rectangle runs from 3.5 to 16.5
    // across, so its stroke covers 3 to 17, the full 14 of the box.
    const QRectF box(ringRoom + 0.5, boxTop + 0.5, boxSide - 1, boxSide - 1);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(Tone::accent, *this));
        painter.drawRoundedRect(box, 3, 3);
        QPainterPath tick;
        // The tick's three points are shares of the box's side, so it follows a change of boxSide.
        // On the side of 13 it starts 3.1 from the left, turns at 5.6 across and 9.4 down, and
        // ends at 10 across.
        tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.30);
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(Theme::color(Tone::secondary, *this), 1));
        painter.setBrush(Theme::color(Tone::textBackground, *this));
        painter.drawRoundedRect(box, 3, 3);
    }
    if (Theme::showsFocusMark(*this))
        Theme::paintFocusRing(painter, QRectF(0, boxTop - ringRoom, boxSide + 2 * ringRoom, boxSide + 2 * ringRoom), 5,
                              Theme::color(Tone::accent, *this));
    if (text().isEmpty()) return;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(boxSide + 2 * ringRoom + boxSpacing, 0, width(), lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

OneLineLabel::OneLineLabel(const QString& text, Tone tone, TextStyle style, QWidget* parent)
    : ToneLabel(text, tone, style, parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Lets a layout squeeze the label below its full text, down to `keep_` or the width of "W…",
// whichever is larger. A text that is shorter than that asks for no more than it needs: with 140
// kept, a minimum of 300 becomes 140, but one of 60 stays 60.
QSize OneLineLabel::minimumSizeHint() const {
    QSize size = ToneLabel::minimumSizeHint();
    const int least = std::max(keep_, fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")));
    size.setWidth(std::min(size.width(), least));
    return size;
}

// The text is cut anew at each paint to the present width, so text() still returns it whole, and a
// wider row shows more of it without being told.
void OneLineLabel::paintEvent(QPaintEvent* event) {
    if (wordWrap()) return ToneLabel::paintEvent(event);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::color(Tone::separator, *this)); }

ChoiceRow::ChoiceRow(int padding, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, padding, 0, padding);
    body->setSpacing(6);
    box_ = new ChoiceBox(QString(), this);
    box_->setObjectName(QStringLiteral("choiceBox"));
    // Held at the top so that the box stays beside the title when a second line makes the row
    // taller.
    body->addWidget(box_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    title_ = new OneLineLabel({}, Tone::text, TextStyle::body, this);
    title_->setObjectName(QStringLiteral("choiceTitle"));
    // A long detail gives way first: the title keeps this much before it is cut too.
    title_->setKeptWidth(140);
    detail_ = new OneLineLabel({}, Tone::secondary, TextStyle::caption, this);
    detail_->setObjectName(QStringLiteral("choiceDetail"));
    note_ = new ToneLabel({}, Tone::secondary, TextStyle::caption, this);
    note_->setObjectName(QStringLiteral("choiceNote"));
    note_->hide();
    line->addWidget(title_, 0, Qt::AlignVCenter);
    line->addWidget(detail_, 0, Qt::AlignVCenter);
    line->addWidget(note_, 0, Qt::AlignVCenter);
    line->addStretch(1);
    texts->addLayout(line);
    second_ = new OneLineLabel({}, Tone::secondary, TextStyle::caption, this);
    second_->setObjectName(QStringLiteral("choiceSecond"));
    second_->hide();
    texts->addWidget(second_);
    body->addLayout(texts, 1);
    outer->addLayout(body);
    outer->addWidget(new Divider(this));

    // The box has not changed when clicked arrives, so the wanted value is the opposite: a ticked
    // box sends true, and the row emits wanted(false).
    connect(box_, &QAbstractButton::clicked, this, [this](bool checked) { Q_EMIT wanted(!checked); });
    setSecondLines(1);
}

// Setting the box from code does not emit clicked, so showing the model's value cannot come back
// as a new wish.
void ChoiceRow::setChecked(bool checked) {
    if (box_->isChecked() != checked) box_->setChecked(checked);
}

void ChoiceRow::setCheckable(bool enabled) { InPlace::setEnabled(*box_, enabled); }

void ChoiceRow::setTitle(const QString& title) {
    if (!InPlace::setText(*title_, title)) return;
    // The box has no text of its own, so assistive tools get the row's title as its name.
    box_->setAccessibleName(title);
    title_->setToolTip(title);
}

void ChoiceRow::setDetail(const QString& detail, Tone tone) {
    if (InPlace::setText(*detail_, detail)) detail_->setToolTip(detail);
    // Set even when the text is the same, since the tone can change alone.
    detail_->setTone(tone);
}

void ChoiceRow::setNote(const QString& note) {
    InPlace::setText(*note_, note);
    InPlace::setVisible(*note_, !note.isEmpty());
}

void ChoiceRow::setSecond(const QString& text, Tone tone) {
    InPlace::setText(*second_, text);
    second_->setTone(tone);
    InPlace::setVisible(*second_, !text.isEmpty());
}

// One line is cut with "…"; more wrap, and what does not fit is cut off. Wrapping costs a text
// layout at every relayout of the list, so only the rows that need it wrap.
void ChoiceRow::setSecondLines(int lines) {
    second_->setWordWrap(lines > 1);
    // The cap is worked out from the font's line spacing: 2 lines at a spacing of 16 give 32.
    // Going back to one line must lift the cap again, hence the maximum.
    second_->setMaximumHeight(lines > 1 ? second_->fontMetrics().lineSpacing() * lines : QWIDGETSIZE_MAX);
}

// The whole row takes the click, as the label of a checkbox does.
void ChoiceRow::mouseReleaseEvent(QMouseEvent* event) {
    // A release also arrives here when the pointer was dragged off the row after the press, so the
    // position is checked. click() takes the same path as a click on the box itself, so this too
    // ends in wanted and leaves the tick alone.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && box_->isEnabled())
        box_->click();
    QWidget::mouseReleaseEvent(event);
}

QWidget* sectionHeader(const QString& title, const QString& symbol, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    const QFont font = Theme::font(TextStyle::caption, QFont::DemiBold);
    if (!symbol.isEmpty()) {
        auto* mark = new SymbolView(symbol, Tone::secondary, QFontMetrics(font).height(), header);
        mark->setObjectName(QStringLiteral("sectionSymbol"));
        layout->addWidget(mark);
    }
    auto* label = new ToneLabel(title, Tone::secondary, TextStyle::caption, header);
    label->setObjectName(QStringLiteral("sectionTitle"));
    // The constructor takes a text style without a weight, so the semibold font is set afterwards.
    // It is the same font the symbol's height was measured from.
    label->setFont(font);
    layout->addWidget(label);
    layout->addStretch(1);
    return header;
}

}  // namespace corvel
