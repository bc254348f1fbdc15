// Questions put to the user in a modal alert that does not block the caller: the answer, the index
// of the chosen button or none, reaches a completion exactly once. A fake stands in for tests.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace corvel {

using AlertCompletion = std::function<void(std::optional<int> button)>;

// Dismisses an alert that is still open; the completion then gets none.
class AlertHandle {
public:
    struct State {
        std::function<void()> close;
        bool open = true;
    };

    AlertHandle() = default;
    explicit AlertHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void close() const {
        if (state_ && state_->open && state_->close) state_->close();
    }
    bool isOpen() const { return state_ && state_->open; }

private:
    std::shared_ptr<State> state_;
};

class Alerts {
public:
    virtual ~Alerts() = default;

    // Buttons in the given order, the first the default (Return); Escape picks the button titled
    // "Cancel" when there is one and otherwise closes the alert with none. Returns at once.
    virtual AlertHandle ask(QWidget* window, const QString& title, const QString& text, const QStringList& buttons,
                            AlertCompletion completion) = 0;

    static Alerts& shared();
    static void setShared(Alerts* alerts);
};

class MessageBoxAlerts final : public Alerts {
public:
    AlertHandle ask(QWidget* window, const QString& title, const QString& text, const QStringList& buttons,
                    AlertCompletion completion) override;
};

// Keeps every question; the test answers them.
class FakeAlerts final : public Alerts {
public:
    struct Asked {
        QString title;
        QString text;
        QStringList buttons;
        AlertCompletion completion;
        std::shared_ptr<AlertHandle::State> state;
    };

    AlertHandle ask(QWidget* window, const QString& title, const QString& text, const QStringList& buttons,
                    AlertCompletion completion) override;

    // Answers the oldest open question (button index or none); false when none is open.
    bool answer(std::optional<int> button);
    const std::vector<Asked>& asked() const { return asked_; }
    int openCount() const;

private:
    std::vector<Asked> asked_;
};

}  // namespace corvel
