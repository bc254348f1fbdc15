// The Review tab's toolbar: adding files and showing or hiding the inspector. It binds no keys; the
// menu commands that do the same own the shortcuts its help texts name.
#pragma once

#include <QWidget>
#include <memory>

#include "screens/main/file_intake.h"

namespace corvel {

class ModelWatch;

class ReviewToolbar : public QWidget {
    Q_OBJECT
public:
    ReviewToolbar(AppModel& model, AddFiles add, QWidget* parent = nullptr);
    ~ReviewToolbar() override;

private:
    std::unique_ptr<ModelWatch> watch_;
};

}  // namespace corvel
