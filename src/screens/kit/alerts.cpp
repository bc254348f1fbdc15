#include "screens/kit/alerts.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace corvel {
namespace {

Alerts* sharedAlerts = nullptr;

// Escape answers "Cancel" only when the alert has one; otherwise it closes the alert unanswered
// (QMessageBox would take a lone button for the escape button).
class AlertBox : public QMessageBox {
public:
    // What a title bar takes beside its title: the window's icon, its buttons and the margins.
    static constexpr int titleBarExtras = 120;

    using QMessageBox::QMessageBox;
    QAbstractButton* cancel = nullptr;

protected:
    // The box sizes itself to its texts whenever it lays itself out (when shown, and again when
    // the look or the font changes) and leaves its title 50 points more, which a desktop's title
    // bar, in bold beside its icon and buttons, cuts short: each time it is widened to show the
    // whole title.
    void resizeEvent(QResizeEvent* event) override {
        QMessageBox::resizeEvent(event);
        QFont bold = font();
        bold.setBold(true);
        const int needed = QFontMetrics(bold).horizontalAdvance(windowTitle()) + titleBarExtras;
        if (width() < needed) setFixedWidth(needed);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            if (cancel)
                cancel->click();
            else
                reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

}  // namespace

Alerts& Alerts::shared() {
    static MessageBoxAlerts system;
    return sharedAlerts ? *sharedAlerts : system;
}

void Alerts::setShared(Alerts* alerts) { sharedAlerts = alerts; }

AlertHandle MessageBoxAlerts::ask(QWidget* window, const QString& title, const QString& text,
                                  const QStringList& buttons, AlertCompletion completion) {
    auto* box = new AlertBox(window);
    box->setObjectName(QStringLiteral("alert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    // The title bar holds the question and the box its text, so that nothing is said twice; a
    // question with nothing more to say is the box's text, under the application's name. The
    // desktop's task switcher shows the title alone: it names the application too.
    if (text.isEmpty()) {
        box->setWindowTitle(QStringLiteral("Corvel"));
        box->setText(title);
    } else {
        box->setWindowTitle(title + QStringLiteral(" \u2014 Corvel"));
        box->setText(text);
    }
    std::vector<QAbstractButton*> added;
    for (const QString& label : buttons) {
        // One role for all keeps them in the given order.
        QPushButton* button = box->addButton(label, QMessageBox::AcceptRole);
        added.push_back(button);
        if (!box->cancel && label == QLatin1String("Cancel")) box->cancel = button;
    }
    if (!added.empty()) box->setDefaultButton(static_cast<QPushButton*>(added.front()));
    auto state = std::make_shared<AlertHandle::State>();
    QPointer<AlertBox> guarded(box);
    state->close = [guarded] {
        if (guarded) guarded->reject();
    };
    QObject::connect(box, &QDialog::finished, box, [box, added, state, completion = std::move(completion)](int) {
        if (!state->open) return;
        state->open = false;
        std::optional<int> chosen;
        QAbstractButton* clicked = box->clickedButton();
        for (size_t i = 0; i < added.size(); ++i)
            if (added[i] == clicked) chosen = static_cast<int>(i);
        if (completion) completion(chosen);
    });
    box->open();
    return AlertHandle(state);
}

AlertHandle FakeAlerts::ask(QWidget*, const QString& title, const QString& text, const QStringList& buttons,
                            AlertCompletion completion) {
    auto state = std::make_shared<AlertHandle::State>();
    const size_t index = asked_.size();
    state->close = [this, index] {
        auto& question = asked_[index];
        if (!question.state->open) return;
        question.state->open = false;
        if (question.completion) question.completion(std::nullopt);
    };
    asked_.push_back({title, text, buttons, std::move(completion), state});
    return AlertHandle(state);
}

bool FakeAlerts::answer(std::optional<int> button) {
    for (auto& question : asked_)
        if (question.state->open) {
            question.state->open = false;
            if (question.completion) question.completion(button);
            return true;
        }
    return false;
}

int FakeAlerts::openCount() const {
    int open = 0;
    for (const auto& question : asked_) open += question.state->open ? 1 : 0;
    return open;
}

}  // namespace corvel
