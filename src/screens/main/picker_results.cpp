/*
 * Provides the result area of a search and the rows for its list. The area is a stack of three
 * pages, a spinner, a placard and a list, of which showPart() brings one to the front. A row lays
 * out a poster beside a column of text, and its owner then adds further widgets through
 * addToFirstLine() and addLine(). Those two rely on the stretches the row's constructor leaves in
 * its layouts.
 */
#include "screens/main/picker_results.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "screens/kit/clamped_label.h"
#include "screens/kit/page_states.h"
#include "screens/kit/pictures.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/picker_logic.h"
#include "screens/main/root_view.h"

namespace corvel {

namespace {

// Makes object names that stay distinct when several areas exist: "results" with the prefix "pane"
// becomes "paneResults", and without a prefix it stays "results".
QString named(const QString& prefix, const QString& base) {
    if (prefix.isEmpty()) return base;
    return prefix + base.left(1).toUpper() + base.mid(1);
}

}  // namespace

PickerResults::PickerResults(const QString& prefix, const QString& title, const QString& hint, QWidget* parent)
    : QStackedWidget(parent) {
    setObjectName(named(prefix, "results"));
    auto* loading = new QWidget(this);
    loading->setObjectName(named(prefix, "loading"));
    auto* loadingLayout = new QHBoxLayout(loading);
    auto* spinner = new LoadingRow(QString(), loading);
    spinner->setObjectName(named(prefix, "spinner"));
    spinner->label()->hide();
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(spinner);
    loadingLayout->addStretch(1);
    // Added first, this page has index 0, which showPart() relies on. A stacked widget also shows
    // its first page until told otherwise, so the area starts on the spinner.
    addWidget(loading);
    placard_ = new Placard("magnifyingglass", title, hint, this);
    placard_->setObjectName(named(prefix, "nothingFound"));
    addWidget(placard_);
    list_ = new SoftSelectionList(8, this);
    list_->setObjectName(named(prefix, "resultList"));
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSpacing(2);
    addWidget(list_);
}

void PickerResults::showPart(Shown shown) {
    switch (shown) {
        case Shown::spinner:
            setCurrentIndex(0);
            break;
        case Shown::placard:
            setCurrentWidget(placard_);
            break;
        case Shown::list:
            setCurrentWidget(list_);
            break;
    }
}

PickerResultRow::PickerResultRow(const QString& name, std::optional<QString> poster, const QString& title,
                                 std::optional<int> year, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    // The list under the row takes the clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    // The same vertical padding is counted in sizeHint(); the two must change together or the
    // poster no longer fits the row.
    layout->setContentsMargins(16, padding, 16, padding);
    layout->setSpacing(12);
    auto* thumb = new Thumb(std::move(poster), thumbWidth, thumbHeight, 5, Placeholders::quaternaryFill(), this);
    thumb->setObjectName("poster");
    layout->addWidget(thumb, 0, Qt::AlignTop);

    lines_ = new QVBoxLayout;
    lines_->setSpacing(3);
    first_ = new QHBoxLayout;
    first_->setSpacing(6);
    auto* titleLabel =
        new ClampedLabel(title, 1, Qt::ElideRight, Tone::text, Theme::font(TextStyle::body, QFont::DemiBold), this);
    titleLabel->setObjectName("title");
    titleLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Lets a long title shrink and be elided in a narrow row, leaving space for the year and
    // whatever else is on the line.
    titleLabel->setMinimumWidth(40);
    first_->addWidget(titleLabel, 0);
    if (year) {
        const std::string text = PickerLogic::yearText(*year);
        auto* yearLabel = new ToneLabel(QString::fromStdString(text), Tone::secondary, TextStyle::body, this);
        yearLabel->setObjectName("year");
        first_->addWidget(yearLabel);
    }
    // Keeps title and year together on the left; widgets added to this line later land after the
    // stretch, at the right edge.
    first_->addStretch(1);
    lines_->addLayout(first_);
    // Takes up the spare height so the text stays at the top. It must remain the last item,
    // because addLine() inserts before it.
    lines_->addStretch(1);
    layout->addLayout(lines_, 1);
}

// The height follows from the poster alone, so added lines don't make the row ask for more.
QSize PickerResultRow::sizeHint() const { return QSize(400, thumbHeight + 2 * padding); }

void PickerResultRow::addToFirstLine(QWidget* widget) { first_->addWidget(widget); }

// The last item is the stretch. With only the first line present the count is 2, so the new line
// goes in at 1 and the next at 2, which keeps them in the order of the calls.
void PickerResultRow::addLine(QWidget* widget) { lines_->insertWidget(lines_->count() - 1, widget); }

}  // namespace corvel
