/*
 * Measures and draws the lines of the History list. Both sizeHint() and paint() fetch the line
 * from the model by its row number and choose by its kind, so the model and the view's indexes
 * must agree when either runs. A row is painted in layers: first the card, then the separator,
 * poster, chevron, time and status, and last the texts in the width that is left. The view
 * supplies what the line itself does not hold: the poster's addresses, the chevron's angle, the
 * time's text and the widget of an open row.
 */
#include "screens/main/history_delegate.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <cmath>

#include "screens/kit/image_loader.h"
#include "screens/kit/pictures.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
#include "screens/main/history_look.h"
#include "screens/main/history_view.h"

namespace corvel {

namespace {

using namespace HistoryLook;
using Kind = HistoryListModel::Kind;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A row that is neither done nor failed, such as a skipped or cancelled one, gets the neutral
// tone.
Tone toneOf(const HistoryRow& row) {
    if (row.done) return Tone::green;
    return row.failed ? Tone::red : Tone::secondary;
}

// The card behind a day's rows, with rounded corners at its first and last line only.
void paintCard(QPainter& painter, const QRect& lineRect, bool first, bool last) {
    const QRectF card = QRectF(lineRect).adjusted(cardInset, 0, -cardInset, 0);
    const qreal top = first ? card.top() : card.top() - 2 * cardRadius;
    const qreal bottom = last ? card.bottom() + 1 : card.bottom() + 1 + 2 * cardRadius;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card.left(), top, card.width(), bottom - top), cardRadius, cardRadius);
    painter.save();
    // Without the clip the stretched shape would paint over the lines above and below.
    painter.setClipRect(lineRect);
    painter.fillPath(shape, Theme::color(Tone::textBackground, painter));
    painter.restore();
}

// "film" on the quaternary fill: the poster of a row without a picture.
void paintFilmTile(QPainter& painter, const QRectF& rect, qreal ratio) {
    QPainterPath shape;
    shape.addRoundedRect(rect, posterRadius, posterRadius);
    painter.fillPath(shape, Theme::color(Tone::quaternaryFill, painter));
    const QRectF mark(rect.center().x() - 6, rect.center().y() - 6, 12, 12);
    painter.drawImage(mark, Symbols::image("film", Theme::color(Tone::secondary, painter), QSize(12, 12), ratio));
}

}  // namespace

HistoryDelegate::HistoryDelegate(HistoryView& view, HistoryListModel& lines)
    : QStyledItemDelegate(&view), view_(view), lines_(lines) {}

// Day, row and clear lines have fixed heights. A details line is as high as the widget set on its
// index, so its size is right only once that widget is in place and must be asked for again when
// the list's width changes.
QSize HistoryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const auto& line = lines_.line(index.row());
    switch (line.kind) {
        case Kind::day:
            // The first day is 34 high and later days 42. paintDay() aligns its text to the
            // bottom, so the extra 8 become a gap above the title.
            return QSize(1, dayHeight + (index.row() == 0 ? 0 : 8));
        case Kind::row:
            return QSize(1, rowHeight);
        case Kind::clear:
            return QSize(1, clearHeight);
        case Kind::details:
            break;
    }
    QWidget* details = view_.list()->indexWidget(index);
    // Until the widget is set there is nothing to measure, and the line takes a single point.
    if (!details) return QSize(1, 1);
    const int width = view_.list()->viewport()->width();
    // Wrapped text grows taller as the list narrows, so a widget that can answer for a width is
    // asked with the viewport's. The lower bound below covers a size hint of zero or less.
    const int height = details->hasHeightForWidth() ? details->heightForWidth(width) : details->sizeHint().height();
    return QSize(1, std::max(1, height));
}

void HistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& line = lines_.line(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (line.kind) {
        case Kind::day:
            paintDay(*painter, option.rect, line);
            break;
        case Kind::row:
            paintCard(*painter, option.rect, line.first, line.last);
            paintRow(*painter, option.rect, line);
            break;
        case Kind::details:
            // A details line lies under its row, so its card never has round corners at the top.
            // Its contents are drawn by the widget on top.
            paintCard(*painter, option.rect, false, line.last);
            break;
        case Kind::clear:
            break;
    }
    // The line the keyboard is on, while the keyboard brought the focus to the list.
    if ((option.state & QStyle::State_HasFocus) && option.widget && Theme::showsFocusMark(*option.widget))
        Theme::paintFocusRing(*painter, QRectF(option.rect).adjusted(cardInset, 1, -cardInset, -1), 8,
                              Theme::color(Tone::accent, *painter));
    painter->restore();
}

void HistoryDelegate::paintDay(QPainter& painter, const QRect& rect, const HistoryListModel::Line& line) const {
    painter.setFont(Theme::font(TextStyle::callout, QFont::DemiBold));
    painter.setPen(Theme::color(Tone::secondary, painter));
    // The title starts at 16 + 12 = 28, the same left edge as the posters below it.
    const QRect text = rect.adjusted(cardInset + rowPadding, 0, -cardInset, -6);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignBottom, line.label);
}

void HistoryDelegate::paintRow(QPainter& painter, const QRect& rect, const HistoryListModel::Line& line) const {
    // A line of kind row must carry a row; the pointer is not checked here.
    const HistoryRow& row = *line.row;
    const QRect content = rect.adjusted(cardInset + rowPadding, 0, -cardInset - rowPadding, 0);
    if (!line.first) {
        const int from = content.left() + detailsIndent;
        painter.fillRect(QRect(from, rect.top(), rect.right() - cardInset - from + 1, 1),
                         Theme::color(Tone::separator, painter));
    }
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QRectF poster(content.left(), rect.top() + (rect.height() - posterHeight) / 2.0, posterWidth, posterHeight);
    paintPoster(painter, poster, row, ratio);

    // From the right: the chevron, the time, the status.
    const int middle = rect.top() + rect.height() / 2;
    const QRectF chevron(content.right() - chevronSize, middle - chevronSize / 2.0, chevronSize, chevronSize);
    painter.save();
    // The origin moves to the chevron's centre first, so that it turns on the spot; the image is
    // then drawn around that origin. The restore below undoes both for the rest of the row.
    painter.translate(chevron.center());
    painter.rotate(view_.chevronAngle(row.id()));
    painter.drawImage(
        QRectF(-chevronSize / 2.0, -chevronSize / 2.0, chevronSize, chevronSize),
        Symbols::image("chevron.right", Theme::color(Tone::tertiary, painter), QSize(chevronSize, chevronSize), ratio));
    painter.restore();

    const QFont callout = Theme::font(TextStyle::callout);
    painter.setFont(callout);
    // The time has a column of fixed width, so the statuses to its left end at the same place in
    // each row however long the time is.
    const QRect time(static_cast<int>(chevron.left()) - itemSpacing - timeWidth, rect.top(), timeWidth, rect.height());
    painter.setPen(Theme::color(Tone::secondary, painter));
    painter.drawText(time, Qt::AlignRight | Qt::AlignVCenter, view_.timeText(row));

    const QColor colour = Theme::color(toneOf(row), painter);
    const QString status = qs(row.status);
    const int statusWidth = QFontMetrics(callout).horizontalAdvance(status);
    // Reserves the text's width, a gap of 6 and a dot of 8. With the time at 282 and a status 40
    // wide, the dot starts at 216 and the text at 230, ending at 270, which is 12 before the time.
    const int statusLeft = time.left() - itemSpacing - statusWidth - 6 - 8;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(statusLeft, middle - 4, 8, 8));
    painter.setPen(colour);
    painter.drawText(QRect(statusLeft + 8 + 6, rect.top(), statusWidth + 1, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, status);

    // The title with its subtitle over the summary line, in what is left.
    const int textLeft = static_cast<int>(poster.right()) + itemSpacing;
    // With the status at 216 and the text at 70, the title gets 138. In a narrow list the
    // difference may be negative, so it is held at zero.
    const int textWidth = std::max(0, statusLeft - 8 - textLeft);
    const QFont titleFont = fontOf(13.5, QFont::DemiBold);
    const QFont subFont = Theme::font(TextStyle::caption);
    const QFont lineFont = fontOf(12.5);
    const QFontMetrics titleMetrics(titleFont), subMetrics(subFont), lineMetrics(lineFont);
    const int firstHeight = std::max(titleMetrics.height(), subMetrics.height());
    // Centres both text lines with the 3 points between them: heights of 17 and 15 in a row of 56
    // leave 10 above the title.
    const int top = rect.top() + (rect.height() - firstHeight - 3 - lineMetrics.height()) / 2;

    // Shortened before it is measured below, because the subtitle follows the title as it is drawn
    // and not its full text.
    const QString title = titleMetrics.elidedText(qs(row.title), Qt::ElideRight, textWidth);
    painter.setFont(titleFont);
    painter.setPen(Theme::color(Tone::text, painter));
    painter.drawText(QRect(textLeft, top, textWidth, firstHeight), Qt::AlignLeft | Qt::AlignVCenter, title);
    const int subLeft = textLeft + titleMetrics.horizontalAdvance(title) + 8;
    // The subtitle gets only what the title leaves, and is dropped when nothing is left.
    if (!row.sub.empty() && subLeft < textLeft + textWidth) {
        const int subWidth = textLeft + textWidth - subLeft;
        painter.setFont(subFont);
        painter.setPen(Theme::color(Tone::secondary, painter));
        painter.drawText(QRect(subLeft, top, subWidth, firstHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         subMetrics.elidedText(qs(row.sub), Qt::ElideRight, subWidth));
    }
    painter.setFont(lineFont);
    painter.setPen(Theme::color(row.failed ? Tone::red : Tone::secondary, painter));
    painter.drawText(QRect(textLeft, top + firstHeight + 3, textWidth, lineMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, lineMetrics.elidedText(qs(row.line), Qt::ElideRight, textWidth));
}

// Tries the local address, then the remote one, and draws the first that yields an image; with
// neither, the film tile stands in. The poster is that of the row's first entry, so the row must
// have at least one.
void HistoryDelegate::paintPoster(QPainter& painter, const QRectF& rect, const HistoryRow& row, qreal ratio) const {
    const auto& source = view_.posterSource(row.entries.front().posterPath);
    // The size in device pixels is rounded up so the image is not too small on a fractional scale:
    // 30 by 44 at 1.25 asks for 38 by 55.
    const QSize pixels(static_cast<int>(std::ceil(rect.width() * ratio)),
                       static_cast<int>(std::ceil(rect.height() * ratio)));
    for (const auto& address : {source.local, source.remote}) {
        if (!address) continue;
        if (auto image = ImageLoader::shared().image(*address, pixels, view_.list()->viewport())) {
            QPainterPath shape;
            shape.addRoundedRect(rect, posterRadius, posterRadius);
            paintCovering(painter, *image, rect, shape);
            return;
        }
    }
    paintFilmTile(painter, rect, ratio);
}

}  // namespace corvel
