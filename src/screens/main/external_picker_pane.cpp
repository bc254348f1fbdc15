#include "screens/main/external_picker_pane.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "screens/main/push_buttons.h"
#include "screens/review/small_views.h"

namespace corvel {

ExternalPickerPane::ExternalPickerPane(AppModel&, Inputs inputs, PickerServices, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName("cataloguePane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString name = QString::fromUtf8(label(inputs_.source).data());
    layout->addWidget(
        new Placard("magnifyingglass", name, "Searching " + name + " from here isn't available yet.", this), 1);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    auto* cancel = new PushButton("Cancel", PushButton::Role::standard, false, this);
    cancel->setObjectName("paneCancel");
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (inputs_.close) inputs_.close();
    });
    bar->addWidget(cancel);
    bar->addStretch(1);
    layout->addLayout(bar);
}

}  // namespace corvel
