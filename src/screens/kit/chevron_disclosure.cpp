/*
 * Shows or hides lazily built content under a clickable title row. A click on the row reaches
 * toggle(), which flips the open state, builds the content if needed, sets its visibility and
 * sends the chevron to its new angle. That angle is the state shared by the two classes: the
 * animation or toggle() writes it and asks for a repaint, and the row reads it back from its owner
 * while painting.
 */
#include "screens/kit/chevron_disclosure.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"

namespace corvel {

// The title row: chevron and title, drawn in the secondary colour, the whole row a button.
class ChevronDisclosure::TitleButton : public QAbstractButton {
public:
    TitleButton(ChevronDisclosure& owner, const QString& title) : QAbstractButton(&owner), owner_(owner) {
        setText(title);
        setFont(Theme::font(TextStyle::body));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // Adds up what paintEvent lays out: a chevron side of 10 and a title 50 wide give 10 + 4 + 50
    // + 8 = 72. The height is at least 14 + 8 = 22, however small the font.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(chevronSide() + spacing + metrics.horizontalAdvance(text()) + 2 * ringRoom,
                     std::max(metrics.height(), 14) + 2 * ringRoom);
    }

    // The chevron's box, at the leading edge inside the ring's room.
    QRect chevronRect() const {
        const int side = chevronSide();
        return QRect(ringRoom, (height() - side) / 2, side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = Theme::color(Tone::secondary, *this);
        const QRect box = chevronRect();
        const QImage chevron = Symbols::image(QStringLiteral("chevron.right"), colour, box.size(), devicePixelRatioF());
        painter.save();
        // With the origin at the box's centre, the chevron turns in place; the image is then drawn
        // from minus half its size.
        painter.translate(QRectF(box).center());
        painter.rotate(owner_.chevronAngle());
        painter.drawImage(QRectF(-box.width() / 2.0, -box.height() / 2.0, box.width(), box.height()), chevron);
        painter.restore();
        painter.setPen(colour);
        // QRect::right() is the last pixel inside, hence the 1: a side of 10 covers 4 to 13, and
        // the title starts at 18.
        painter.drawText(rect().adjusted(box.right() + 1 + spacing, 0, -ringRoom, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
        if (Theme::showsFocusMark(*this))
            Theme::paintFocusRing(painter, QRectF(rect()), 4, Theme::color(Tone::accent, *this));
    }

private:
    static constexpr int spacing = 4;
    // Round the chevron and the title: the ring and two pixels between.
    static constexpr int ringRoom = 4;
    // The caption-2 font's size, semibold: the chevron is drawn as that glyph would be.
    static int chevronSide() { return Theme::pixelSize(TextStyle::caption2); }

    ChevronDisclosure& owner_;
};

ChevronDisclosure::ChevronDisclosure(QString title, Content content, QWidget* parent)
    : QWidget(parent), makeContent_(std::move(content)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
    button_ = new TitleButton(*this, title);
    button_->setObjectName(QStringLiteral("disclosureTitle"));
    layout_->addWidget(button_, 0, Qt::AlignLeft);
    turn_ = new QVariantAnimation(this);
    turn_->setDuration(150);
    turn_->setEasingCurve(QEasingCurve::OutCubic);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        button_->update();
    });
    connect(button_, &QAbstractButton::clicked, this, [this] { toggle(); });
}

QAbstractButton* ChevronDisclosure::titleButton() const { return button_; }

void ChevronDisclosure::toggle() {
    open_ = !open_;
    // The holder is kept even when the maker returns null, so the maker runs at most once. With no
    // maker, only the chevron turns.
    if (open_ && !content_ && makeContent_) {
        auto* holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("disclosureContent"));
        auto* indent = new QVBoxLayout(holder);
        indent->setContentsMargins(14, 0, 0, 0);
        indent->setSpacing(0);
        QWidget* made = makeContent_();
        if (made) indent->addWidget(made);
        content_ = holder;
        layout_->addWidget(content_);
    }
    // Closing only hides the content, so its widgets keep their state until the next opening.
    if (content_) content_->setVisible(open_);
    const qreal target = open_ ? 90 : 0;
    turn_->stop();
    if (Theme::animations()) {
        // Starting from the present angle avoids a jump when a click interrupts a turn: closing at
        // 60 runs from 60 to 0.
        turn_->setStartValue(angle_);
        turn_->setEndValue(target);
        turn_->start();
    } else {
        angle_ = target;
        button_->update();
    }
}

}  // namespace corvel
