#include "screens/main/item_row_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <cmath>

#include "screens/kit/image_loader.h"
#include "screens/kit/pictures.h"
#include "screens/kit/theme.h"
#include "screens/main/item_list.h"

namespace corvel {

namespace {

constexpr int rowHeight = ItemRowDelegate::posterHeight + 2 * ItemRowDelegate::padding;
constexpr int posterRadius = 6;
constexpr int dotSize = 9;
constexpr int dotSpacing = 6;
constexpr int textSpacing = 3;

QFont titleFont() { return Theme::font(TextStyle::title3, QFont::Bold); }
QFont statusFont() { return Theme::font(TextStyle::body, QFont::DemiBold); }

QStyleOptionButton buttonOption(const QString& title) {
    QStyleOptionButton option;
    option.text = title;
    option.fontMetrics = QFontMetrics(Theme::font(TextStyle::body));
    option.state = QStyle::State_Enabled | QStyle::State_Raised;
    return option;
}

QSize buttonSize(const QString& title) {
    QStyleOptionButton option = buttonOption(title);
    const QSize text(option.fontMetrics.horizontalAdvance(title), option.fontMetrics.height());
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &option, text).expandedTo(QSize(72, 0));
}

// The width a status's text is drawn in, rounded up as the drawing rounds it, with a point to spare.
int statusTextWidth(const QFontMetricsF& metrics, const QString& text) {
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 1;
}

// The status on one line.
int oneLineWidth(const QString& text) { return statusTextWidth(QFontMetricsF(statusFont()), text); }

// The status on two lines, broken at the space that makes the longer line shortest; a status of one
// word stays on one line.
int twoLineWidth(const QString& text) {
    const QFontMetricsF metrics(statusFont());
    int narrowest = statusTextWidth(metrics, text);
    for (qsizetype space = text.indexOf(QLatin1Char(' ')); space >= 0;
         space = text.indexOf(QLatin1Char(' '), space + 1))
        narrowest = std::min(narrowest, std::max(statusTextWidth(metrics, text.left(space)),
                                                 statusTextWidth(metrics, text.mid(space + 1))));
    return narrowest;
}

}  // namespace

QString ItemRowDelegate::fitSecondLine(const QFontMetrics& metrics, const ItemRowData& row, int width) {
    const QString line = row.secondLine();
    const QString& name = row.namedFile;
    if (name.isEmpty() || metrics.horizontalAdvance(line) <= width)
        return metrics.elidedText(line, Qt::ElideRight, width);
    // The name tells the row from another that reads alike: what follows it is cut first, and then
    // the name at its start, which the title above says, keeping its end, where copies differ.
    const int nameWidth = metrics.horizontalAdvance(name);
    if (nameWidth > width) return metrics.elidedText(name, Qt::ElideLeft, width);
    return name + metrics.elidedText(line.mid(name.size()), Qt::ElideRight, width - nameWidth);
}

ItemRowDelegate::ItemRowDelegate(const ItemListModel& rows, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows) {}

ItemRowDelegate::Layout ItemRowDelegate::layout(const QRect& rect, const ItemRowData& row) {
    Layout layout;
    const QRect content = rect.adjusted(inset + 8, padding, -inset - 8, -padding);
    const int middle = content.top() + content.height() / 2;
    layout.poster = QRectF(content.left(), middle - posterHeight / 2.0, posterWidth, posterHeight);

    // From the right: the button, then the status with its dot.
    const QSize button = buttonSize(row.status.button);
    layout.button =
        QRect(content.right() - button.width() + 1, middle - button.height() / 2, button.width(), button.height());
    // A long status ("2 episodes need a look") goes on two lines rather than leave the title too
    // little room.
    int statusWidth = oneLineWidth(row.status.text);
    const int titleRoom = layout.button.left() - spacing - statusWidth - dotSpacing - dotSize - spacing -
                          (static_cast<int>(layout.poster.right()) + spacing);
    if (titleRoom < titleMinimum) statusWidth = twoLineWidth(row.status.text);
    layout.status = QRect(layout.button.left() - spacing - statusWidth, content.top(), statusWidth, content.height());
    layout.dot = QRectF(layout.status.left() - dotSpacing - dotSize, middle - dotSize / 2.0, dotSize, dotSize);

    const int textLeft = static_cast<int>(layout.poster.right()) + spacing;
    const int textWidth = std::max(0, static_cast<int>(layout.dot.left()) - spacing - textLeft);
    const int titleHeight = QFontMetrics(titleFont()).height();
    const int subtitleHeight = QFontMetrics(Theme::font(TextStyle::body)).height();
    const int top = middle - (titleHeight + textSpacing + subtitleHeight) / 2;
    layout.title = QRect(textLeft, top, textWidth, titleHeight);
    layout.subtitle = QRect(textLeft, top + titleHeight + textSpacing, textWidth, subtitleHeight);
    return layout;
}

int ItemRowDelegate::minimumWidth(const ItemListModel& rows) {
    // The widest of what the rows say now, each on two lines, and at least what a row that is
    // ready says.
    int statusWidth = twoLineWidth(QStringLiteral("Check this"));
    int buttonWidth = buttonSize(QStringLiteral("Choose\u2026")).width();
    for (int at = 0; at < rows.rowCount(); ++at) {
        const ItemRowPresenter::Status& status = rows.row(at).status;
        statusWidth = std::max(statusWidth, twoLineWidth(status.text));
        buttonWidth = std::max(buttonWidth, buttonSize(status.button).width());
    }
    return 2 * (inset + 8) + posterWidth + spacing + titleMinimum + spacing + dotSize + dotSpacing + statusWidth +
           spacing + buttonWidth;
}

QSize ItemRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(1, rowHeight); }

void ItemRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rows_.rowCount()) return;
    const ItemRowData& row = rows_.row(index.row());
    const Layout at = layout(option.rect, row);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The inset list: the chosen row is a rounded band of the accent, the text keeping its colours.
    // The band is the same with the focus or without: the ring round it is the focus's mark.
    if (option.state & QStyle::State_Selected) {
        QColor band = Theme::color(Tone::accent, *painter);
        band.setAlphaF(0.28F);
        painter->setPen(Qt::NoPen);
        painter->setBrush(band);
        painter->drawRoundedRect(QRectF(option.rect.adjusted(inset, 1, -inset, -1)), 8, 8);
    }

    const qreal ratio = painter->device()->devicePixelRatioF();
    QPainterPath shape;
    shape.addRoundedRect(at.poster, posterRadius, posterRadius);
    std::optional<QImage> image;
    if (row.poster) {
        const QSize pixels(static_cast<int>(std::ceil(at.poster.width() * ratio)),
                           static_cast<int>(std::ceil(at.poster.height() * ratio)));
        const QWidget* view = option.widget ? option.widget : nullptr;
        image = ImageLoader::shared().image(*row.poster, pixels, view);
    }
    if (image)
        paintCovering(*painter, *image, at.poster, shape);
    else
        painter->fillPath(shape, Theme::color(Tone::quaternaryFill, *painter));

    const QFont title = titleFont();
    painter->setFont(title);
    painter->setPen(Theme::color(Tone::text, *painter));
    painter->drawText(at.title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(title).elidedText(row.title, Qt::ElideRight, at.title.width()));
    const QFont body = Theme::font(TextStyle::body);
    painter->setFont(body);
    painter->setPen(Theme::color(Tone::secondary, *painter));
    painter->drawText(at.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                      fitSecondLine(QFontMetrics(body), row, at.subtitle.width()));

    const QColor colour = Theme::color(row.status.ready ? Tone::green : Tone::orange, *painter);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawEllipse(at.dot);
    painter->setFont(statusFont());
    painter->setPen(colour);
    painter->drawText(at.status, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, row.status.text);

    QStyleOptionButton button = buttonOption(row.status.button);
    button.rect = at.button;
    if (const auto* list = qobject_cast<const ItemList*>(option.widget); list && list->pressedButton() == index.row())
        button.state = (button.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    // The application's palette: the list's own is see-through, which the style would paint with.
    button.palette = QApplication::palette();
    painter->setFont(body);
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, nullptr);
    painter->restore();
}

}  // namespace corvel
