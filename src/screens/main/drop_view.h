// What the Review tab shows while nothing is listed and no scan runs: an invitation to drop movies
// or shows on the window, and a link to the file chooser. Dropping itself is the window's.
#pragma once

#include <QWidget>

#include "screens/main/file_intake.h"

namespace corvel {

class DropView : public QWidget {
    Q_OBJECT
public:
    DropView(AppModel& model, AddFiles add, QWidget* parent = nullptr);
};

// The dashed box around the invitation.
class DropBox : public QWidget {
    Q_OBJECT
public:
    explicit DropBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvel
