/*
 * Builds the hand-tagging form once and keeps it in step with a MatchPickerState held elsewhere.
 * User edits leave as small functions passed to `change`, or as calls to `lookup`, `cancel` and
 * `tag`; the state comes back through present(), which writes it to the widgets. Those writes must
 * not count as new edits, so the line edits report through textEdited and the description checks
 * presenting_. The actions are called without a test for being set, so all four have to be given.
 */
#include "screens/main/hand_tag_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/hand_tag_logic.h"
#include "screens/main/number_stepper.h"
#include "screens/main/push_buttons.h"
#include "screens/main/root_view.h"
#include "screens/main/submit_field.h"

namespace corvel {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// One section of the form: rows on a softly filled rounded panel.
class FormGroup : public QWidget {
public:
    explicit FormGroup(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(10);
    }
    // The cast holds because the constructor installs a QVBoxLayout; giving the group another kind
    // of layout would break it.
    QVBoxLayout* rows() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::color(Tone::text);
        // A 5% tint of the text colour contrasts with a light or a dark background alike, and it
        // is asked for at each paint, so a new look shows at the next redraw.
        fill.setAlphaF(0.05);
        QColor edge = Theme::color(Tone::separator);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(fill);
        // A one-pixel pen is centred on its path. Moving each edge in by half a pixel puts the
        // line on whole pixels inside the widget: at a width of 100 the path runs from 0.5 to 99.5
        // and the line covers 0 to 100, with nothing cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// The description editor, bordered in the look's separator colour.
class DescriptionEditor : public QPlainTextEdit {
public:
    explicit DescriptionEditor(QWidget* parent) : QPlainTextEdit(parent) {
        setFont(Theme::font(TextStyle::body));
        setFixedHeight(110);
        // Tab moves on to the next field instead of typing a tab character into the description.
        setTabChangesFocus(true);
        // It wraps at its width, so there is never anything to scroll sideways to.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        restyle();
    }

protected:
    void changeEvent(QEvent* event) override {
        QPlainTextEdit::changeEvent(event);
        // Setting a style sheet can itself bring a palette change, so restyling_ keeps restyle()
        // from calling itself again.
        if (event->type() == QEvent::PaletteChange && !restyling_) restyle();
    }
    // With a style sheet of its own it keeps its palette when the look changes: the look says so.
    bool event(QEvent* event) override {
        const bool handled = QPlainTextEdit::event(event);
        if (event->type() == QEvent::ApplicationPaletteChange && !restyling_) restyle();
        return handled;
    }

private:
    void restyle() {
        restyling_ = true;
        // The colours are written into the sheet as fixed text, alpha included, so they follow a
        // change of look only when the sheet is made again.
        setStyleSheet(
            QString("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; padding: 2px; background: %2; }")
                .arg(Theme::color(Tone::separator).name(QColor::HexArgb),
                     Theme::color(Tone::textBackground).name(QColor::HexArgb)));
        restyling_ = false;
    }
    bool restyling_ = false;
};

// A labelled field on one row: the label at the leading edge in a column as wide as the widest
// label, so that the fields line up; the field takes the rest.
QHBoxLayout* fieldRow(const QString& label, QWidget* field, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* text = new QLabel(label, parent);
    // The date label is measured because it is the longest one given to this function; a longer
    // label added later would be cut off unless it is measured here instead.
    text->setFixedWidth(text->fontMetrics().horizontalAdvance(qs(HandTagLogic::dateLabel)) + 4);
    row->addWidget(text);
    row->addWidget(field, 1);
    return row;
}

// QLineEdit::setText moves the cursor to the end. While the user types in the middle of a word the
// state already equals the field, so skipping the call leaves the cursor where it was.
void setIfDifferent(QLineEdit& field, const QString& text) {
    if (field.text() != text) field.setText(text);
}

}  // namespace

HandTagForm::HandTagForm(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("handTagForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(new SeparatorLine(this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 16, 20, 16);
    body->setSpacing(14);
    body->addWidget(buildFields());
    body->addWidget(buildOffer());
    body->addStretch(1);
    layout->addLayout(body, 1);
    layout->addWidget(new SeparatorLine(this));
    layout->addWidget(buildBar());
}

QWidget* HandTagForm::buildHeader() {
    auto* header = new QWidget(this);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(4);
    auto* heading = new QLabel(qs(HandTagLogic::heading), header);
    heading->setObjectName("heading");
    heading->setFont(Theme::font(TextStyle::title3, QFont::Bold));
    layout->addWidget(heading);
    explanation_ = new ToneLabel(QString(), Tone::secondary, TextStyle::callout, header);
    explanation_->setObjectName("explanation");
    explanation_->setWordWrap(true);
    layout->addWidget(explanation_);
    return header;
}

QWidget* HandTagForm::buildFields() {
    auto* group = new FormGroup(this);
    group->setObjectName("fields");
    auto* steppers = new QHBoxLayout;
    steppers->setSpacing(28);
    // Seasons start at 0, for the Specials, while episodes start at 1.
    season_ = new NumberStepper("Season ", 0, 99, group);
    season_->setObjectName("mSeason");
    connect(season_, &NumberStepper::stepped, this,
            [this](int64_t value) { actions_.change([value](MatchPickerState& state) { state.mSeason = value; }); });
    episode_ = new NumberStepper("Episode ", 1, 999, group);
    episode_->setObjectName("mEpisode");
    connect(episode_, &NumberStepper::stepped, this,
            [this](int64_t value) { actions_.change([value](MatchPickerState& state) { state.mEpisode = value; }); });
    steppers->addWidget(season_);
    steppers->addWidget(episode_);
    steppers->addStretch(1);
    group->rows()->addLayout(steppers);

    title_ = new SubmitField(QString(), group);
    title_->setObjectName("mTitle");
    title_->setAccessibleName(qs(HandTagLogic::titleLabel));
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The edit refers to the signal's text without copying it, so `change` has to run it
        // before returning and must not keep it for later.
        actions_.change([&text](MatchPickerState& state) { state.mTitle = text.toStdString(); });
    });
    connect(title_, &SubmitField::submitted, this, [this] { actions_.lookup(); });
    group->rows()->addLayout(fieldRow(qs(HandTagLogic::titleLabel), title_, group));

    // The local pointer keeps the SubmitField type for the `submitted` connection below, since
    // date_ is declared as a plain QLineEdit.
    auto* date = new SubmitField(QString(), group);
    date_ = date;
    date_->setObjectName("mDate");
    date_->setAccessibleName(qs(HandTagLogic::dateLabel));
    // Return in the date field is the sheet's default action, as in any plain field.
    connect(date, &SubmitField::submitted, this, [this] {
        // buildBar() makes tag_ only after these fields are built; that is in time, because this
        // runs on a key press, once the constructor is done. With an empty title the button is
        // disabled and Return does nothing here.
        if (tag_->isEnabled()) tag_->click();
    });
    connect(date_, &QLineEdit::textEdited, this, [this](const QString& text) {
        actions_.change([&text](MatchPickerState& state) { state.mDate = text.toStdString(); });
    });
    group->rows()->addLayout(fieldRow(qs(HandTagLogic::dateLabel), date_, group));

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(new ToneLabel(qs(HandTagLogic::descriptionLabel), Tone::secondary, TextStyle::caption, group));
    description_ = new DescriptionEditor(group);
    description_->setObjectName("mDescription");
    connect(description_, &QPlainTextEdit::textChanged, this, [this] {
        // QPlainTextEdit has no signal for user edits alone: textChanged also fires when present()
        // calls setPlainText, and without this test that would send an edit back in the middle of
        // a redraw.
        if (presenting_) return;
        const std::string text = description_->toPlainText().toStdString();
        actions_.change([&text](MatchPickerState& state) { state.mDescription = text; });
    });
    column->addWidget(description_);
    group->rows()->addLayout(column);
    return group;
}

QWidget* HandTagForm::buildOffer() {
    auto* group = new FormGroup(this);
    offer_ = group;
    offer_->setObjectName("offer");
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    offerText_ = new QLabel(group);
    offerText_->setObjectName("offerText");
    offerText_->setFont(Theme::font(TextStyle::callout));
    offerText_->setWordWrap(true);
    texts->addWidget(offerText_);
    auto* question = new ToneLabel(qs(HandTagLogic::offerQuestion), Tone::secondary, TextStyle::caption, group);
    question->setWordWrap(true);
    texts->addWidget(question);
    row->addLayout(texts, 1);
    auto* use = new PushButton(qs(HandTagLogic::useDetails), PushButton::Role::standard, false, group);
    use->setObjectName("useDetails");
    // In a dialog an auto-default button becomes the default while it has the focus, which would
    // take Return away from “Tag by Hand”. Back and Cancel turn it off for the same reason.
    use->setAutoDefault(false);
    use->setMinimumWidth(use->fontMetrics().horizontalAdvance(use->text()) + 24);
    connect(use, &QPushButton::clicked, this, [this] {
        actions_.change([](MatchPickerState& state) {
            // The offer is read from the state at the moment of the edit, so one that has been
            // cleared leaves the typed texts alone. The film's cast and crew are not copied here:
            // HandTagLogic::stored() adds them as long as the title still equals the film's.
            if (!state.mFill) return;
            state.mTitle = state.mFill->title;
            state.mDescription = state.mFill->description;
            state.mDate = state.mFill->releaseDate;
        });
    });
    row->addWidget(use, 0, Qt::AlignVCenter);
    group->rows()->addLayout(row);
    return group;
}

QWidget* HandTagForm::buildBar() {
    auto* bar = new QWidget(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* back = new PushButton("Back", PushButton::Role::standard, false, bar);
    back->setObjectName("back");
    back->setAutoDefault(false);
    connect(back, &QPushButton::clicked, this,
            [this] { actions_.change([](MatchPickerState& state) { state.manual = false; }); });
    layout->addWidget(back);
    layout->addStretch(1);
    auto* cancel = new PushButton("Cancel", PushButton::Role::standard, false, bar);
    cancel->setObjectName("formCancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { actions_.cancel(); });
    layout->addWidget(cancel);
    tag_ = new PushButton(qs(HandTagLogic::tagByHand), PushButton::Role::prominent, false, bar);
    tag_->setObjectName("tagByHand");
    tag_->setDefault(true);
    // The default button's thicker frame leaves a longer title hardly any room at its sides.
    tag_->setMinimumWidth(tag_->fontMetrics().horizontalAdvance(tag_->text()) + 32);
    connect(tag_, &QPushButton::clicked, this, [this] { actions_.tag(); });
    layout->addWidget(tag_);
    return bar;
}

// Writes the state into the widgets and can be called again at any edit, because texts that are
// already right are left untouched. The flag set first has to be cleared on the way out, so an
// early return in between would leave the description deaf to typing.
void HandTagForm::present(const MatchPickerState& state, const MatchPickerRow& row) {
    presenting_ = true;
    const QString explanation = qs(HandTagLogic::explanation(row.title));
    if (explanation_->text() != explanation) explanation_->setText(explanation);
    season_->setValue(state.mSeason);
    episode_->setValue(state.mEpisode);
    setIfDifferent(*title_, qs(state.mTitle));
    setIfDifferent(*date_, qs(state.mDate));
    const QString description = qs(state.mDescription);
    // setPlainText resets the cursor and the undo history, so it is called only for a text that
    // really differs, such as one taken from the offered film.
    if (description_->toPlainText() != description) description_->setPlainText(description);
    // The film and its display name are separate optionals, and both must be present: the name is
    // dereferenced for the text. Without an offer the old text stays in the hidden panel.
    const bool offered = state.mFill && state.mFillName;
    if (offered) offerText_->setText(qs(HandTagLogic::offerText(*state.mFillName)));
    offer_->setVisible(offered);
    // The test uses the trimmed title, so one made of spaces alone keeps the button disabled, and
    // with it Return in the date field.
    tag_->setEnabled(!HandTagLogic::trimmedTitle(state.mTitle).empty());
    presenting_ = false;
}

}  // namespace corvel
