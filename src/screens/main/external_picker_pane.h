// What the match picker shows on the tab of a catalogue other than TMDB (Apple TV, iTunes Store):
// a search for films or shows in that catalogue, the results, for a chosen show its seasons and
// episodes, and "Use This", which hands the choice to the model's re-match and closes the sheet.
// The sheet makes a new pane at every change of tab, so that its state starts over. Everything it
// holds is one ExternalPickerState; every change goes through change(), which redraws the pane
// and runs the watchers of the mode, the season and the episode.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/executor.h"
#include "foundation/media_kind.h"
#include "identify/resolved_file.h"
#include "screens/main/external_picker_state.h"
#include "screens/main/picker_services.h"

class QComboBox;
class QLabel;
class QListWidget;
class QVariantAnimation;

namespace corvel {

class AppModel;
class ClampedLabel;
class PushButton;
class SegmentedControl;
class PickerResults;
class SoftSelectionList;
class SubmitField;

class ExternalPickerPane : public QWidget {
    Q_OBJECT
public:
    using State = ExternalPickerState;

    struct Inputs {
        std::filesystem::path url;
        SourceID source = SourceID::appleTV;
        // Shows rather than films first.
        bool startTV = false;
        // Hands a show over to tagging by hand.
        std::function<void(const ExtShow&)> onHand;
        // Closes the sheet.
        std::function<void()> close;
        // The text to search for first, as typed on the tab the user came from; else the file's.
        std::optional<std::string> query;
    };

    ExternalPickerPane(AppModel& model, Inputs inputs, PickerServices services, QWidget* parent = nullptr);
    ~ExternalPickerPane() override;

    const Inputs& inputs() const { return inputs_; }
    const State& state() const { return state_; }
    // Edits the state, then lets the watchers see the changes and redraws.
    void change(const std::function<void(State&)>& edit);

    // The catalogue's client; none for TMDB, which this pane never searches.
    std::shared_ptr<ExternalSource> client() const;
    // Review's file with the pane's location, as Review holds it now.
    std::optional<ResolvedFile> file() const;
    bool canApply() const;

    // One search with the present mode and text; `done` once it has ended. Only the newest search
    // changes the lists, the choice and `loading`.
    void search(Completion<> done = {});
    // Chooses a result (none clears the choice); a show's seasons and episodes load after.
    void select(std::optional<std::string> id);
    // "Use This": the re-match with the choice at this moment; the sheet closes when it has ended.
    void apply();
    // The screenshot script: the demonstration show is chosen, then its episode 16.
    void demo();
    // The sheet has closed: answers still to come and the script's next steps change nothing.
    void end();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSearchRow();
    QWidget* buildResults();
    QWidget* buildEpisodeRegion();
    QWidget* buildBottomRow();
    void openingStep();
    void watch(const State& before);
    void loadSeasons(const ExtShow& show);
    void loadEpisodes(const ExtShow& show);
    // Whether a load for `show` still belongs to what the pane shows.
    bool stillPicked(const ExtShow& show) const;
    void refresh();
    void refreshResults();
    void refreshEpisodes();
    void scrollToEpisode(bool animated);
    void listChoiceChanged();
    Lifetime::Token alive() const;

    AppModel& model_;
    Inputs inputs_;
    PickerServices services_;
    State state_;

    std::unique_ptr<Lifetime> lifetime_ = std::make_unique<Lifetime>();
    uint64_t searches_ = 0;
    bool shown_ = false;

    SegmentedControl* kind_ = nullptr;
    SubmitField* field_ = nullptr;
    PickerResults* results_ = nullptr;
    SoftSelectionList* list_ = nullptr;
    QWidget* region_ = nullptr;
    QComboBox* seasonMenu_ = nullptr;
    QListWidget* episodeList_ = nullptr;
    PushButton* useThis_ = nullptr;
    QPointer<QVariantAnimation> scrolling_;
    // What the lists show, so that they are made again only when their entries change.
    std::vector<ExtShow> listedShows_;
    std::vector<ExtMovie> listedMovies_;
    bool listedTV_ = false;
    std::vector<int> listedSeasons_;
    std::vector<ExtEpisode> listedEpisodes_;
    std::string listedEpisodesFailure_;
    bool updating_ = false;
};

}  // namespace corvel
