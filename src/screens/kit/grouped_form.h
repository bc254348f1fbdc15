// A grouped form: sections one under the other, each an optional header, a rounded box whose rows
// are split by thin lines, and an optional footer explaining the section.
#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace corvel {

class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header = {}, const QString& footer = {}, QWidget* parent = nullptr);

    // A row that fills the box's width; `padded` leaves the usual space around it.
    QWidget* addRow(QWidget* content, bool padded = true);
    // A row with a label on the left and `content` on the right.
    QWidget* addRow(const QString& label, QWidget* content);
    // A row with a label on the left and a line of content on the right, laid out by the caller.
    QWidget* addRow(const QString& label, QLayout* content);
    // A line under the row above, without a line between them (a note about that row).
    QWidget* addNote(QWidget* note);

private:
    class Box;
    Box* box_;
};

}  // namespace corvel
