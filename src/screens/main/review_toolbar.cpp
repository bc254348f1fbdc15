#include "screens/main/review_toolbar.h"

#include <QHBoxLayout>

#include "screens/main/symbol_button.h"

namespace corvel {

ReviewToolbar::ReviewToolbar(AppModel& model, AddFiles add, QWidget* parent) : QWidget(parent) {
    setObjectName("reviewToolbar");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* addFiles = new SymbolButton("plus", "Add Files", "Add movies, episodes or folders (Ctrl+O)", this);
    addFiles->setObjectName("addFiles");
    connect(addFiles, &QToolButton::clicked, this,
            [this, &model, add] { FileIntake::chooseFiles(model, add, window(), true); });
    layout->addWidget(addFiles);
    auto* inspector =
        new SymbolButton("sidebar.right", "Show or Hide Inspector", "Show or hide the inspector (Ctrl+Alt+I)", this);
    inspector->setObjectName("toggleInspector");
    connect(inspector, &QToolButton::clicked, this, [&model] { FileIntake::toggleInspector(model); });
    layout->addWidget(inspector);
}

}  // namespace corvel
