// The match picker sheet: the user corrects what one file was matched to. It shows the file's
// name, the catalogue tabs and, on TMDB, a search for films or shows with ranked results; "Use
// This" hands the choice to the model's re-match and closes. The sheet seeds itself from the file
// once it is shown. Everything it holds is one MatchPickerState; every change goes through
// change(), which redraws the sheet and runs the watchers of the catalogue and the kind.
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cancel_token.h"
#include "app/executor.h"
#include "identify/resolved_file.h"
#include "screens/main/episode_logic.h"
#include "screens/main/external_picker_pane.h"
#include "screens/main/match_picker_state.h"
#include "screens/main/picker_services.h"

class QStackedWidget;
class QVBoxLayout;

namespace corvel {

class AppModel;
class ClampedLabel;
class EpisodeSection;
class HandTagForm;
class LoadingRow;
class Placard;
class PushButton;
class SegmentedControl;
class PickerResults;
class SoftSelectionList;
class SubmitField;

class MatchPickerView : public QDialog {
    Q_OBJECT
public:
    using Row = MatchPickerRow;
    using Hit = EpisodeLogic::Hit;
    static constexpr int side = 620;

    MatchPickerView(AppModel& model, std::filesystem::path url, PickerServices services, QWidget* parent = nullptr);
    ~MatchPickerView() override;

    const std::filesystem::path& url() const { return url_; }
    const MatchPickerState& state() const { return state_; }
    // Edits the state, then lets the watchers see the changes and redraws.
    void change(const std::function<void(MatchPickerState&)>& edit);

    // Review's file with this sheet's location, as Review holds it now.
    std::optional<ResolvedFile> file() const;
    const Row* picked() const { return state_.picked(); }
    bool kindHint() const;
    bool canApply() const;
    // The catalogues the tabs offer, in order.
    const std::vector<SourceID>& activeSources() const { return active_; }

    // One TMDB search with the present mode and text; `done` once it has ended (not after the
    // sheet has closed). Only the newest search changes what the sheet shows.
    void search(Completion<> done = {});
    // Chooses a result row (none clears the choice) and forgets the episode choice.
    void select(std::optional<int64_t> id);
    // "Use This": the re-match with the choice at this moment; the sheet closes when it has ended.
    void apply();

    // ---- The seasons and episodes of a picked show. Each operation ends with `done`, which is
    // not called once the sheet has closed; a failing request is absorbed.

    // The selected season's episodes of the show; an answer for a season no longer selected, or
    // for another show, is dropped.
    void loadEpisodes(int64_t showID, Completion<> done = {});
    // Every season of the show with the Specials, once per picked show.
    void loadAll(const Row& row, Completion<> done = {});
    // An episode found by the every-season search: its season, its number and that season's
    // stored episodes at once.
    void choose(int64_t season, int64_t episode);
    // "Refresh from TMDB": the season (and every season when they are stored or searched) again,
    // ignoring saved answers; says so when done.
    void refresh(const Row& row, Completion<> done = {});

    // The screenshot script named by the mode: 3 s after the opening search the demonstration show
    // is chosen, 2.5 s later its every-season search for "planet" ("across") or the form for it
    // (any other mode). Nothing happens when no row has that title, or once the sheet has closed.
    void demo(const std::string& mode);

    // ---- Tagging an episode by hand.

    // "Not listed?" in another catalogue's pane: the form for that show.
    void startHand(const ExtShow& show);
    // Opens the form for the row, prefilled, and looks for a film of the prefilled title.
    void startManual(const Row& row);
    // Looks for a TMDB film of the typed title to offer its details; only the newest lookup
    // changes the offer.
    void lookForMovie(Completion<> done = {});
    // "Tag by Hand": stores the typed episode on the file, unconfirmed, and closes.
    void applyManual(const Row& row);
    HandTagForm* form() const { return form_; }

    // Whether the last search found no TMDB token to search with.
    bool tokenMissing() const { return tokenMissing_; }
    ExternalPickerPane* pane() const { return pane_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildChooser();
    QWidget* buildHeader();
    QWidget* buildTMDBContent();
    void openingTask();
    void watch(const MatchPickerState& before, bool sectionBefore);
    void finishSearch(uint64_t generation, std::vector<Row> rows, std::string failure, const std::string& text,
                      bool isTV, const Completion<>& done);
    void refresh();
    void refreshResults();
    void refreshEpisodes();
    bool sectionShown() const;
    // A client from the built-in token that stops when the sheet closes; none without a token.
    std::shared_ptr<TMDBLookups> tmdbClient(bool refresh) const;
    void refreshPane();
    void listChoiceChanged();
    Lifetime::Token alive() const;

    AppModel& model_;
    const std::filesystem::path url_;
    PickerServices services_;
    const std::vector<SourceID> active_;
    MatchPickerState state_;

    // Answers of searches and re-matches that arrive once the sheet has closed change nothing.
    std::unique_ptr<Lifetime> lifetime_ = std::make_unique<Lifetime>();
    CancelToken cancel_;
    uint64_t searches_ = 0;
    // The text of the latest TMDB search, trimmed.
    std::string searched_;
    // The text typed on the tab the user left, for the tab chosen next.
    std::optional<std::string> carried_;
    uint64_t lookups_ = 0;
    bool tokenMissing_ = false;
    // Why the latest TMDB search has no answer to go by; empty when TMDB answered.
    std::string searchFailure_;
    bool shown_ = false;
    bool closed_ = false;

    QStackedWidget* pages_ = nullptr;
    QWidget* chooser_ = nullptr;
    HandTagForm* form_ = nullptr;
    QVBoxLayout* headerLayout_ = nullptr;
    SegmentedControl* tabs_ = nullptr;
    QWidget* searchRow_ = nullptr;
    SegmentedControl* kind_ = nullptr;
    SubmitField* field_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* tmdbContent_ = nullptr;
    PickerResults* results_ = nullptr;
    Placard* nothingFound_ = nullptr;
    SoftSelectionList* list_ = nullptr;
    QWidget* episodeArea_ = nullptr;
    EpisodeSection* episodeSection_ = nullptr;
    PushButton* useThis_ = nullptr;
    QWidget* paneHolder_ = nullptr;
    QPointer<ExternalPickerPane> pane_;
    std::optional<SourceID> paneSource_;
    // What the list shows, so that it is made again only when the rows or their fit labels change.
    std::vector<Row> listedRows_;
    std::vector<bool> listedFits_;
    bool updatingList_ = false;
};

}  // namespace corvel
