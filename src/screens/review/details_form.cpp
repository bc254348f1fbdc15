/*
 * Builds the form that edits a draft's details and keeps both in step. Each editor is recorded in
 * shown_ with a function that reads its text from the details, and present() runs through that
 * list to fill the form. In the other direction, an edit goes through write(), which changes the
 * draft the model holds at that moment. An editor with the focus is not refilled, so typing is not
 * disturbed; when the focus leaves, its FieldBox emits left and refill() catches up on what was
 * skipped.
 */
#include "screens/review/details_form.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "screens/kit/model_watch.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/review/details_form_presenter.h"

namespace corvel {
namespace {

namespace Presenter = DetailsFormPresenter;

constexpr int boxInset = 5;
constexpr qreal boxRadius = 6;

QString text(const std::string& value) { return QString::fromStdString(value); }

// The controls draw no background or frame of their own: the box around them does.
void clearBackground(QWidget& control) {
    QPalette palette = control.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    control.setPalette(palette);
}

// Leaves an editor alone while the user is typing in it.
void sets(QWidget& editor, const QString& value, bool& filling) {
    if (editor.hasFocus()) return;
    // A line edit needs no `filling` flag: its edits are taken from textEdited, which setText does
    // not emit.
    if (auto* line = qobject_cast<QLineEdit*>(&editor)) {
        InPlace::setText(*line, value);
        return;
    }
    auto* lines = static_cast<QPlainTextEdit*>(&editor);
    // Setting even the same text would reset the cursor and the undo history.
    if (lines->toPlainText() == value) return;
    // setPlainText emits textChanged before it returns, so the flag has to be up around the call.
    // Without it the form would write its own filling back to the draft as if the user had typed
    // it.
    filling = true;
    lines->setPlainText(value);
    filling = false;
}

QHBoxLayout* row(QWidget* parent, std::initializer_list<QWidget*> fields) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (QWidget* field : fields) {
        field->setMinimumWidth(0);
        // Ignored sizes with equal stretch give the fields equal widths, whatever their contents
        // ask for. In 300 points three fields get (300 - 2 * 12) / 3 = 92 each; with one hidden,
        // the other two get 144.
        field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(field, 1, Qt::AlignVCenter);
    }
    return layout;
}

}  // namespace

// The layout makes this box the control's parent. The event filter is how the box learns of focus
// changes, which go to the control and not to the box.
FieldBox::FieldBox(QWidget* control, int sideInset, QWidget* parent) : QWidget(parent), control_(control) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(boxInset + sideInset, boxInset, boxInset + sideInset, boxInset);
    layout->addWidget(control);
    control->installEventFilter(this);
}

bool FieldBox::isFocused() const { return control_->hasFocus(); }

void FieldBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = isFocused() ? 2 : 1;
    // The outline is moved in by half its width so that none of it is cut off at the widget's
    // edge. The radius shrinks by the same amount, 5 when focused and 5.5 otherwise, which keeps
    // the outer corner at 6 in both states.
    const QRectF edge = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPainterPath shape;
    shape.addRoundedRect(edge, boxRadius - line / 2, boxRadius - line / 2);
    painter.fillPath(shape, Theme::color(Tone::textBackground, *this));
    painter.setPen(QPen(Theme::color(isFocused() ? Tone::accent : Tone::separator, *this), line));
    painter.drawPath(shape);
}

bool FieldBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
        // When the focus moves to another widget, hasFocus() is already false here, so the refill
        // that follows reaches this control too. The event is only watched: the control still gets
        // it.
        if (event->type() == QEvent::FocusOut) Q_EMIT left();
    }
    return QWidget::eventFilter(watched, event);
}

DetailsForm::DetailsForm(DraftSource draft, QWidget* parent) : QWidget(parent), source_(std::move(draft)) {
    setObjectName(QStringLiteral("detailsForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // The fields that apply to episodes share one container, so present() can hide them together
    // for other kinds.
    tvFields_ = new QWidget(this);
    auto* tv = new QVBoxLayout(tvFields_);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(16);
    tv->addWidget(textField(QStringLiteral("Show"), "show", &Details::show));
    auto* numbers = new QWidget(tvFields_);
    toEpisodeText_ = new ToneLabel({}, Tone::text, TextStyle::body);
    toEpisodeText_->setObjectName(QStringLiteral("toEpisodeText"));
    // The text stands where a field's text would.
    toEpisodeText_->setContentsMargins(boxInset * 2, boxInset, boxInset * 2, boxInset);
    toEpisode_ = field(QStringLiteral("To episode"), "toEpisode", toEpisodeText_);
    row(numbers, {numberField(QStringLiteral("Season"), "season", &Details::season),
                  numberField(QStringLiteral("Episode"), "episode", &Details::episode), toEpisode_});
    tv->addWidget(numbers);
    layout->addWidget(tvFields_);

    layout->addWidget(textField(QStringLiteral("Title"), "title", &Details::title));
    layout->addWidget(textField(QStringLiteral("Description"), "description", &Details::description, 90));
    layout->addWidget(textField(QStringLiteral("Long description"), "longDescription", &Details::longDescription, 160));
    layout->addWidget(listField(QStringLiteral("Cast"), "cast", &Details::cast, 84));
    layout->addWidget(listField(QStringLiteral("Director"), "director", &Details::directors));
    layout->addWidget(listField(QStringLiteral("Writer"), "writer", &Details::writers));
    layout->addWidget(textField(QStringLiteral("Genre"), "genre", &Details::genre));
    auto* lastRow = new QWidget(this);
    row(lastRow,
        {textField(QStringLiteral("Content rating"), "rating", &Details::rating, 0, QStringLiteral("R, TV-14\u2026")),
         textField(QStringLiteral("Release date"), "releaseDate", &Details::releaseDate, 0,
                   QStringLiteral("yyyy-mm-dd"))});
    layout->addWidget(lastRow);

    undo_ = smallButton(QStringLiteral("Undo my edits"), this);
    undo_->setObjectName(QStringLiteral("undoEdits"));
    // Puts back the details alone; the rest of the draft, such as the chosen artwork, stays as it
    // is.
    connect(undo_, &QPushButton::clicked, this,
            [this] { write([](FileDraft& draft) { draft.details = draft.original; }); });
    layout->addWidget(undo_, 0, Qt::AlignLeft);
}

DetailsForm::~DetailsForm() = default;

// The column is made without a parent. The caller must add it to a layout, which takes it over;
// the same holds for the content passed in here.
QWidget* DetailsForm::field(const QString& label, const char* name, QWidget* content) {
    auto* column = new QWidget;
    column->setObjectName(QString::fromLatin1(name) + QStringLiteral("Field"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* title = new ToneLabel(label, Tone::secondary, TextStyle::caption, column);
    title->setFont(Theme::font(TextStyle::caption, QFont::Medium));
    layout->addWidget(title);
    layout->addWidget(content);
    return column;
}

// A height of 0 asks for a one-line editor, any other for a plain text editor fixed at that
// height; the placeholder is used by the one-line kind alone. `read` turns the details into the
// editor's text, and `edit` receives what the user typed. `problem`, when given, is placed under
// the box and remembered with the editor, so that present() can hide it.
QWidget* DetailsForm::editorField(const QString& label, const char* name, int height, Read read, Edit edit,
                                  const QString& placeholder, ToneLabel* problem) {
    QWidget* editor;
    if (height == 0) {
        auto* line = new QLineEdit;
        line->setFrame(false);
        line->setPlaceholderText(placeholder);
        // Only what the user types is written; the form's own setText is not.
        connect(line, &QLineEdit::textEdited, this, [edit](const QString& text) { edit(text); });
        editor = line;
    } else {
        auto* lines = new QPlainTextEdit;
        lines->setFrameShape(QFrame::NoFrame);
        lines->setFixedHeight(height);
        // Lines wrap at the editor's width, breaking a word longer than a line anywhere, so that no
        // text can make one line the layout has to measure whole; such a word still left the layout
        // a few pixels wider than the editor, and a scroll bar for them.
        lines->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        lines->setTabChangesFocus(true);
        lines->viewport()->setAutoFillBackground(false);
        lines->document()->setDocumentMargin(0);
        connect(lines, &QPlainTextEdit::textChanged, this, [this, lines, edit] {
            // Unlike textEdited above, textChanged also fires for text set by code, so changes
            // made while the form fills itself are dropped here.
            if (!filling_) edit(lines->toPlainText());
        });
        editor = lines;
    }
    editor->setObjectName(QString::fromLatin1(name));
    editor->setFont(Theme::font(TextStyle::body));
    clearBackground(*editor);
    // With the box's own inset, a one-line text starts 10 from the edge, the same distance that
    // toEpisodeText_ is given.
    auto* frame = new FieldBox(editor, height == 0 ? boxInset : 0);
    connect(frame, &FieldBox::left, this, [this] { refill(); });
    shown_.push_back({editor, std::move(read), problem});
    if (!problem) return field(label, name, frame);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(frame);
    layout->addWidget(problem);
    return field(label, name, content);
}

QWidget* DetailsForm::textField(const QString& label, const char* name, std::string Details::*member, int height,
                                const QString& placeholder) {
    return editorField(
        label, name, height, [member](const Details& details) { return text(details.*member); },
        [this, member](const QString& typed) {
            // Capturing by reference is fine because write() runs the change before it returns.
            write([&](FileDraft& draft) { draft.details.*member = typed.toStdString(); });
        },
        placeholder);
}

QWidget* DetailsForm::listField(const QString& label, const char* name, std::vector<std::string> Details::*member,
                                int height) {
    return editorField(
        label, name, height, [member](const Details& details) { return text(Presenter::listText(details.*member)); },
        [this, member](const QString& typed) {
            // The draft holds the list made from the text, not the text itself, so what comes back
            // may be spelled differently from what was typed. The editor takes that spelling on
            // once it loses the focus.
            write([&](FileDraft& draft) { draft.details.*member = Presenter::listFrom(typed.toStdString()); });
        });
}

// An entry that numberFrom rejects shows the notice and is not written, so the draft keeps its
// last valid number. If that is 2, leaving the field refills it with 2 and hides the notice. The
// notice is created first because the edit function needs it.
QWidget* DetailsForm::numberField(const QString& label, const char* name, std::optional<int64_t> Details::*member) {
    auto* problem = new ToneLabel(Presenter::numberProblem(), Tone::orange, TextStyle::caption);
    problem->setObjectName(QString::fromLatin1(name) + QStringLiteral("Problem"));
    problem->setWordWrap(true);
    problem->hide();
    return editorField(
        label, name, 0, [member](const Details& details) { return Presenter::numberText(details.*member); },
        [this, member, problem](const QString& typed) {
            const auto entry = Presenter::numberFrom(typed);
            problem->setVisible(!entry.valid);
            if (entry.valid) write([&](FileDraft& draft) { draft.details.*member = entry.number; });
        },
        {}, problem);
}

// Asks for the binding at each write instead of keeping one, then changes a copy of the whole
// draft and sets that, so a change to one field carries the others along as the model has them
// now.
void DetailsForm::write(const std::function<void(FileDraft&)>& change) {
    // The draft as the model holds it now; none once a re-match or removal dropped it.
    const auto binding = source_();
    if (!binding) return;
    FileDraft draft = binding->get();
    change(draft);
    binding->set(std::move(draft));
}

void DetailsForm::present(const FileDraft& draft) {
    const Details& details = draft.details;
    for (const Shown& field : shown_) {
        sets(*field.editor, field.read(details), filling_);
        // Follows the rule in sets(): while the user is in the field, the rejected text stays, and
        // so must the notice that explains it.
        if (field.problem && !field.editor->hasFocus()) field.problem->hide();
    }
    const bool tv = details.kind == MediaKind::tv;
    tvFields_->setVisible(tv);
    toEpisode_->setVisible(tv && details.episodeEnd.has_value());
    // Without an end the old number stays in the label, which the line above has hidden.
    if (details.episodeEnd) toEpisodeText_->setText(QString::number(*details.episodeEnd));
    // Compares the details as a whole, so typing the original value back by hand hides the button
    // as well.
    undo_->setVisible(details != draft.original);
}

void DetailsForm::refill() {
    if (const auto binding = source_()) present(binding->get());
}

// Clearing the focus sends the editor its FocusOut, which repaints its box and refills the form. A
// focus outside the form is left where it is.
void DetailsForm::dropFocus() {
    QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused)) focused->clearFocus();
}

}  // namespace corvel
