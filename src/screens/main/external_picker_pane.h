// What the match picker shows on the tab of a catalogue other than TMDB. The sheet makes a new
// one at every change of tab, so that its state starts over. Searching these catalogues from the
// sheet is not built yet: the pane says so and offers "Cancel".
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>

#include "foundation/media_kind.h"
#include "screens/main/picker_services.h"

namespace corvel {

class AppModel;

class ExternalPickerPane : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::filesystem::path url;
        SourceID source = SourceID::appleTV;
        // Shows rather than films first.
        bool startTV = false;
        // Closes the sheet.
        std::function<void()> close;
    };

    ExternalPickerPane(AppModel& model, Inputs inputs, PickerServices services, QWidget* parent = nullptr);

    const Inputs& inputs() const { return inputs_; }

private:
    Inputs inputs_;
};

}  // namespace corvel
