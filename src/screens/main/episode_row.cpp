/*
 * Lays out one episode's texts in a row, paints a rounded band behind them while the row is
 * chosen, and reports a left click through the callback. A click does not choose the row by
 * itself: the owner does that through setChosen, which repaints only on a real change.
 */
#include "screens/main/episode_row.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "screens/kit/clamped_label.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/root_view.h"

namespace corvel {

EpisodeRow::EpisodeRow(const Texts& texts, int labelWidth, std::function<void()> clicked, QWidget* parent)
    : QWidget(parent), clicked_(std::move(clicked)) {
    if (clicked_)
        setCursor(Qt::PointingHandCursor);
    else
        setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    auto* label = new ToneLabel(texts.label, Tone::secondary, TextStyle::body, this);
    label->setObjectName("label");
    label->setFixedWidth(labelWidth);
    layout->addWidget(label);
    auto* title = new ClampedLabel(texts.title, 1, Qt::ElideRight, Tone::text, Theme::font(TextStyle::body), this);
    title->setObjectName("title");
    // The title's wish for width is ignored, so a long one is cut with an ellipsis instead of
    // pushing the date and the length out of the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(title, 1);
    if (!texts.date.isEmpty()) {
        auto* date = new ToneLabel(texts.date, Tone::secondary, TextStyle::caption, this);
        date->setObjectName("date");
        layout->addWidget(date);
    }
    if (!texts.minutes.isEmpty()) {
        auto* minutes = new ToneLabel(texts.minutes, Tone::secondary, TextStyle::caption, this);
        minutes->setObjectName("minutes");
        layout->addWidget(minutes);
    }
}

void EpisodeRow::setChosen(bool chosen) {
    if (chosen_ == chosen) return;
    chosen_ = chosen;
    setProperty("chosen", chosen);
    update();
}

void EpisodeRow::paintEvent(QPaintEvent*) {
    if (!chosen_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(shape, softSelectionBand(*this));
}

void EpisodeRow::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the row, after dragging off it, counts as no click. The callback comes
    // last because it may lead to this row being taken out of its list.
    if (clicked_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
}

}  // namespace corvel
