#include "screens/main/submit_field.h"

#include <QKeyEvent>

namespace corvel {

SubmitField::SubmitField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setClearButtonEnabled(false);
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
