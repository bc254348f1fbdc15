/*
 * Builds the widgets that sit inside list lines: the grid of an open row's details, with two
 * buttons when the row failed, and the flat button that clears the History. Each function returns
 * a box without a parent, which the caller must place or delete. Everything made inside belongs to
 * that box. The callbacks are connected with the box as their context, so they go when it does.
 */
#include "screens/main/history_line_widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "screens/kit/look_follow.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/history_look.h"
#include "screens/main/push_buttons.h"

namespace corvel::HistoryLineWidgets {

using namespace HistoryLook;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QWidget* details(const HistoryRow& row, std::function<void()> tryAgain, std::function<void()> reveal) {
    auto* box = new QWidget;
    box->setObjectName("details");
    box->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(0);
    // 16 + 12 + 42 = 70, the column where HistoryDelegate starts a row's title, so the details
    // line up under it.
    const int left = cardInset + rowPadding + detailsIndent;
    layout->setContentsMargins(left, 0, cardInset + 14, 0);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // When buttons follow, the grid leaves 8 above them and the buttons bring the 12 at the
    // bottom; otherwise the grid leaves the 12 itself.
    grid->setContentsMargins(0, 0, 0, row.failed ? 8 : 12);
    const QFont font = fontOf(12);
    int at = 0;
    // The pairs are shown in the order the row holds them, one grid row each.
    for (const auto& [label, value] : row.details) {
        auto* name = new ToneLabel(qs(label), Tone::secondary, TextStyle::body, box);
        name->setFont(font);
        // One width for every label keeps the values in a straight column.
        name->setFixedWidth(130);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* text = new QLabel(qs(value), box);
        text->setObjectName("detailValue");
        text->setFont(font);
        text->setWordWrap(true);
        // Paths and messages may contain characters that look like markup; QLabel would otherwise
        // guess the format and might not show them as written.
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        grid->addWidget(name, at, 0, Qt::AlignTop);
        grid->addWidget(text, at, 1);
        ++at;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    // Only a failed row gets buttons. For others, skipped and cancelled included, both callbacks
    // go unused.
    if (row.failed) {
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 0, 0, 12);
        buttons->setSpacing(8);
        // Named as the advice above it names it ("press Retry").
        auto* again = new PushButton("Retry", PushButton::Role::prominent, false, box);
        again->setObjectName("tryAgain");
        auto* show = new QPushButton("Show in Files", box);
        show->setObjectName("showInFiles");
        for (QPushButton* button : std::initializer_list<QPushButton*>{again, show}) {
            // The font is set first because the width is measured with it.
            button->setFont(Theme::font(TextStyle::callout));
            // Room at the sides of the title, clear of the focus ring.
            button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 20);
            buttons->addWidget(button);
        }
        buttons->addStretch();
        QObject::connect(again, &QPushButton::clicked, box, std::move(tryAgain));
        QObject::connect(show, &QPushButton::clicked, box, std::move(reveal));
        layout->addLayout(buttons);
    }
    return box;
}

QWidget* clearLine(std::function<void()> clearHistory) {
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* clear = new QPushButton("Clear History…", box);
    clear->setObjectName("clearHistory");
    clear->setFlat(true);
    clear->setFont(Theme::font(TextStyle::callout));
    // The callback starts from the button's present palette and changes only the text colour, so
    // other palette changes are kept when it runs again.
    Theme::followLook(*clear, [clear] {
        QPalette palette = clear->palette();
        palette.setColor(QPalette::ButtonText, Theme::color(Tone::secondary, *clear));
        clear->setPalette(palette);
    });
    clear->setCursor(Qt::PointingHandCursor);
    QObject::connect(clear, &QPushButton::clicked, box, std::move(clearHistory));
    layout->addWidget(clear, 0, Qt::AlignCenter);
    return box;
}

}  // namespace corvel::HistoryLineWidgets
