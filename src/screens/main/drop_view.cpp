/*
 * Builds the invitation from two nested widgets. The outer one centres the box and, below it, the
 * row with the button; the inner one stacks symbol, title and file kinds and paints its own dashed
 * outline. The one way out is the button's click, which hands the model and the add callback to
 * the file chooser.
 */
#include "screens/main/drop_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "screens/kit/look_follow.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"

namespace corvel {

DropBox::DropBox(QWidget* parent) : QWidget(parent) {
    setObjectName("dropBox");
    setMinimumHeight(260);
    setMaximumWidth(520);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 20, 40, 20);
    layout->setSpacing(10);
    layout->addStretch();
    auto* symbol = new SymbolView("arrow.down.to.line", Tone::accent, 40, this);
    symbol->setFixedSize(40, 40);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel("Drop movies or TV shows here", this);
    title->setObjectName("dropTitle");
    title->setFont(Theme::font(TextStyle::title, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto* kinds = new ToneLabel("MP4, M4V, MKV and MOV. Whole folders and seasons are fine.", Tone::secondary,
                                TextStyle::body, this);
    kinds->setAlignment(Qt::AlignCenter);
    // Wrapping lets the box become narrower than this sentence; unwrapped, the text would set the
    // least width of the whole view.
    kinds->setWordWrap(true);
    layout->addWidget(kinds);
    layout->addStretch();
}

void DropBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Flat caps keep the dashes to their stated length. Square ones would add half the pen's width
    // at both ends, turning 7 drawn and 5 open into 9 and 3.
    QPen pen(Theme::color(Tone::tertiary, *this), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths are in units of the pen's width: 7 points drawn, 5 left open.
    pen.setDashPattern({3.5, 2.5});
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The outline is centred on its path, so the path is moved in by 1, half the pen's width.
    // Without that the outer half would fall outside the widget and be cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 22, 22);
}

DropView::DropView(AppModel& model, AddFiles add, QWidget* parent) : QWidget(parent) {
    setObjectName("dropView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(18);
    layout->addStretch();
    auto* box = new QHBoxLayout;
    box->addStretch(0);
    // The box alone has a stretch factor, so it takes the width first, up to its maximum of 520.
    // In a view 800 wide the margins leave 720, and the remaining 200 goes to the two sides.
    box->addWidget(new DropBox(this), 1);
    box->addStretch(0);
    layout->addLayout(box);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addStretch();
    row->addWidget(new ToneLabel("or", Tone::secondary, TextStyle::body, this));
    auto* choose = new QPushButton(QString::fromUtf8("choose files\u2026"), this);
    choose->setObjectName("chooseFiles");
    choose->setFlat(true);
    choose->setCursor(Qt::PointingHandCursor);
    // Return presses it as Space does: outside a dialog a button takes Return only when asked to.
    choose->setAutoDefault(true);
    // A flat button in the link's colour, with the room round its words that every button leaves
    // for the focus ring.
    Theme::followLook(*choose, [choose] {
        // The colour is looked up inside the callback, so each run takes the one that belongs to
        // the button's look at that moment.
        QPalette palette = choose->palette();
        palette.setColor(QPalette::ButtonText, Theme::color(Tone::accent, *choose));
        choose->setPalette(palette);
    });
    // The model is held by reference and must outlive this view, while the callback is copied.
    // window() is asked at the click, so it names the window the view is in by then.
    connect(choose, &QPushButton::clicked, this,
            [this, &model, add] { FileIntake::chooseFiles(model, add, window(), false); });
    row->addWidget(choose);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
}

}  // namespace corvel
