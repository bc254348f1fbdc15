// Push buttons in the looks the screens name: standard, prominent (filled with the accent colour)
// and destructive (a red title), in the regular or the large size. Each keeps its look through
// changes of the light and dark look.
#pragma once

#include <QPushButton>

namespace corvel {

class PushButton : public QPushButton {
    Q_OBJECT
public:
    enum class Role { standard, prominent, destructive };

    PushButton(const QString& title, Role role = Role::standard, bool large = false, QWidget* parent = nullptr);
    Role role() const { return role_; }
    bool isLarge() const { return large_; }
    // Sets the title only when it differs.
    void setTitle(const QString& title);

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyRole();
    Role role_;
    bool large_;
    bool applying_ = false;
};

}  // namespace corvel
