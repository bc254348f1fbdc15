// A one-line text field whose Return runs its own action only. A plain QLineEdit lets the key go
// on to its dialog, which then also presses the default button: a search would apply the choice.
// It is drawn with a rounded border in the look's separator colour, which Fusion's dark frame lacks.
#pragma once

#include <QLineEdit>

namespace corvel {

class SubmitField : public QLineEdit {
    Q_OBJECT
public:
    explicit SubmitField(const QString& placeholder = {}, QWidget* parent = nullptr);

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void restyle();
    bool restyling_ = false;
};

}  // namespace corvel
