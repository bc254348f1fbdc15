// The editable details of one file: a labelled field for each member of its draft's details, bound
// to the draft in the model, and "Undo my edits" while they differ from the details as loaded.
// There is no save step: every edit writes the whole draft back through the binding, asked for
// again at that moment, and a write is dropped once the model holds no draft for the file.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/binding.h"
#include "tagging/file_draft.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace corvel {

class ToneLabel;

// The frame of one text control: the text background with rounded corners, a thin separator line
// round it, an accent line while the control has the keyboard focus. Colours are taken at paint
// time, so a change of look needs nothing.
class FieldBox : public QWidget {
    Q_OBJECT
public:
    // `sideInset` more space left and right of the control than above and below it.
    FieldBox(QWidget* control, int sideInset = 0, QWidget* parent = nullptr);

    QWidget* control() const { return control_; }
    bool isFocused() const;

Q_SIGNALS:
    // The control lost the keyboard focus.
    void left();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* control_;
};

class DetailsForm : public QWidget {
    Q_OBJECT
public:
    using DraftSource = std::function<std::optional<Binding<FileDraft>>()>;

    explicit DetailsForm(DraftSource draft, QWidget* parent = nullptr);
    ~DetailsForm() override;

    // Shows the draft; a control the user is typing in keeps its text.
    void present(const FileDraft& draft);
    // Takes the keyboard focus out of the form, so that the next present() sets every control.
    void dropFocus();

private:
    using Read = std::function<QString(const Details&)>;
    using Edit = std::function<void(const QString& text)>;
    // The label above the content.
    QWidget* field(const QString& label, const char* name, QWidget* content);
    // A labelled field around a control of one text: one line, or several lines `height` high;
    // `problem` under it when given.
    QWidget* editorField(const QString& label, const char* name, int height, Read read, Edit edit,
                         const QString& placeholder = {}, ToneLabel* problem = nullptr);
    QWidget* textField(const QString& label, const char* name, std::string Details::*member, int height = 0,
                       const QString& placeholder = {});
    QWidget* listField(const QString& label, const char* name, std::vector<std::string> Details::*member,
                       int height = 0);
    QWidget* numberField(const QString& label, const char* name, std::optional<int64_t> Details::*member);
    void write(const std::function<void(FileDraft&)>& change);
    // Shows the model's draft again, as when the user leaves a field.
    void refill();

    struct Shown {
        QWidget* editor;
        Read read;
        ToneLabel* problem = nullptr;
    };
    DraftSource source_;
    std::vector<Shown> shown_;
    // Set while the form puts a text into a multi-line editor, whose change signal fires then too.
    bool filling_ = false;
    QWidget* tvFields_;
    QWidget* toEpisode_;
    QLabel* toEpisodeText_;
    QPushButton* undo_;
};

}  // namespace corvel
