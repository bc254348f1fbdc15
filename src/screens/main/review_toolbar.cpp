/*
 * Two buttons whose clicks go straight to FileIntake and whose look is read back from the model. A
 * click on the inspector button doesn't settle the button's state: the watch runs one function
 * that sets it from the model, so a change made elsewhere shows here as well.
 */
#include "screens/main/review_toolbar.h"

#include <QHBoxLayout>

#include "screens/kit/model_watch.h"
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
    // Pressed while the inspector is shown: where the inspector stands in the list's place, this is
    // the way back to the list. The drop screen has no inspector to show.
    inspector->setCheckable(true);
    connect(inspector, &QToolButton::clicked, this, [&model] { FileIntake::toggleInspector(model); });
    layout->addWidget(inspector);
    const auto follow = [&model, inspector] {
        const bool shown = FileIntake::inspectorOnScreen(model);
        // Qt has already flipped a checkable button by the time its click is handled. Writing just
        // on a difference leaves it alone when the model agrees.
        if (inspector->isChecked() != shown) inspector->setChecked(shown);
        InPlace::setEnabled(*inspector, !FileIntake::showsDropScreen(model));
    };
    watch_ = std::make_unique<ModelWatch>(this, follow);
    watch_->watch(model.screen(), {ScreenStateField::inspectorShown});
    watch_->watch(model.reviewList(), {ReviewListField::items, ReviewListField::phase});
    // Sets the starting state without waiting for a first change.
    follow();
}

// Defined here, where ModelWatch is a complete type, which the unique_ptr needs to delete it.
ReviewToolbar::~ReviewToolbar() = default;

}  // namespace corvel
