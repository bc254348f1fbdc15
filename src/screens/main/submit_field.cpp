/*
 * Styles a line edit from the theme's colours and turns Return into a signal. The colours go into
 * the style sheet as fixed text, so both palette events lead back to restyle(). The restyling_
 * flag keeps a palette event raised by setting the sheet from starting another round.
 */
#include "screens/main/submit_field.h"

#include <QKeyEvent>

#include "screens/kit/theme.h"

namespace corvel {

SubmitField::SubmitField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setClearButtonEnabled(false);
    restyle();
}

void SubmitField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !restyling_) restyle();
}

bool SubmitField::event(QEvent* event) {
    const bool handled = QLineEdit::event(event);
    // With a style sheet of its own it keeps its palette when the application's look changes: the
    // look tells it so instead.
    if (event->type() == QEvent::ApplicationPaletteChange && !restyling_) restyle();
    return handled;
}

void SubmitField::restyle() {
    restyling_ = true;
    // The focused border is a pixel thicker and the padding a pixel smaller: 1 + 5 and 2 + 4 both
    // make 6, so the text does not move.
    setStyleSheet(QString("QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 2px 5px; background: %2; }"
                          "QLineEdit:focus { border: 2px solid %3; padding: 1px 4px; }")
                      .arg(Theme::color(Tone::separator, *this).name(QColor::HexArgb),
                           Theme::color(Tone::textBackground, *this).name(QColor::HexArgb),
                           Theme::color(Tone::accent, *this).name(QColor::HexArgb)));
    restyling_ = false;
}

void SubmitField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Q_EMIT submitted();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace corvel
