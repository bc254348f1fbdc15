/*
 * Lets the user search a catalogue for a show or film, pick a season and episode, and rematch one
 * file to the choice. What the pane shows comes from one state: handlers edit it through change(),
 * which compares it with a copy from before, starts the follow-up loads and redraws the widgets.
 * Lookups run on worker threads and hand their answers back to the main thread, where a search
 * counter or the picked show and season decides whether an answer still counts. The chain runs
 * search, select, loadSeasons, loadEpisodes, apply. Reactions to changes begin with the first show
 * and stop after end().
 */
#include "screens/main/external_picker_pane.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <chrono>

#include "app/app_model.h"
#include "foundation/text.h"
#include "screens/kit/clamped_label.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/page_states.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/episode_logic.h"
#include "screens/main/episode_row.h"
#include "screens/main/pane_logic.h"
#include "screens/main/picker_demo.h"
#include "screens/main/picker_logic.h"
#include "screens/main/picker_results.h"
#include "screens/main/push_buttons.h"
#include "screens/main/root_view.h"
#include "screens/main/submit_field.h"
#include "sources/lookup_failure.h"

namespace corvel {

namespace {

// Runs a lookup and gives why it had no answer, said as the matcher says it, or nothing when the
// catalogue answered: only an answer that was read can tell "nothing found" or "no episodes".
template <class Lookup>
std::string failureOf(std::string_view catalogue, Lookup lookup) {
    try {
        lookup();
    } catch (const CatalogueError&) {
        // Only CatalogueError is turned into text, and any other exception passes through. The
        // call has to stay inside the handler, because std::current_exception() is null outside
        // one.
        return failureReason(std::current_exception(), catalogue);
    }
    // An empty string means the lookup returned normally. Callers test for emptiness, so a real
    // failure needs a non-empty reason to be told apart from an empty answer.
    return {};
}

using namespace std::chrono_literals;

// A season list that could not be had shows as one without seasons: the episode list below says why.
template <typename Lookup>
auto orNothing(Lookup lookup) -> decltype(lookup()) {
    try {
        return lookup();
    } catch (const CatalogueError&) {
        // The braces build an empty value of whatever type the lookup returns, for loadSeasons()
        // an empty map.
        return {};
    }
}

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr int episodeListHeight = 130;
constexpr int episodeLabelWidth = 40;
// The demonstration script's pauses: time for the search, then for the show's episodes.
constexpr auto demoFirstWait = 3s;
// Counted from the moment the show is picked, not from the start: the two timers are nested, so
// the episode is chosen about 3 + 6 = 9 seconds after the search is done.
constexpr auto demoSecondWait = 6s;
constexpr int demoEpisode = 16;

// One result: poster, then the title with its year and the detail on at most two lines.
class PaneResultRow : public PickerResultRow {
public:
    PaneResultRow(const std::string& id, const std::string& title, std::optional<int> year, const std::string& detail,
                  const std::optional<std::string>& poster, QWidget* parent = nullptr)
        : PickerResultRow(qs("result-" + id), poster ? std::optional<QString>(qs(*poster)) : std::nullopt, qs(title),
                          year, parent) {
        // A result without a detail text gets no second line at all, rather than an empty one that
        // takes up height.
        if (detail.empty()) return;
        auto* text =
            new ClampedLabel(qs(detail), 2, Qt::ElideRight, Tone::secondary, Theme::font(TextStyle::caption), this);
        text->setObjectName("detail");
        addLine(text);
    }
};

// The minutes text starts out empty and stays so when the catalogue gives no running time.
EpisodeRow::Texts rowTexts(const ExtEpisode& episode) {
    EpisodeRow::Texts texts{qs(EpisodeLogic::episodeLabel(episode.number)), qs(episode.title), qs(episode.date), {}};
    if (episode.minutes) texts.minutes = qs(EpisodeLogic::runtimeText(*episode.minutes));
    return texts;
}

QWidget* divider(QWidget* parent) {
    auto* line = new SeparatorLine(parent);
    line->setObjectName("divider");
    return line;
}

}  // namespace

// The build calls create the widgets that refresh() dereferences, so refresh() has to come last.
// No lookup starts here; the first one waits for showEvent().
ExternalPickerPane::ExternalPickerPane(AppModel& model, Inputs inputs, PickerServices services, QWidget* parent)
    : QWidget(parent), model_(model), inputs_(std::move(inputs)), services_(std::move(services)) {
    setObjectName("cataloguePane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSearchRow());
    layout->addWidget(divider(this));
    layout->addWidget(buildResults(), 1);
    layout->addWidget(buildEpisodeRegion());
    layout->addWidget(divider(this));
    layout->addWidget(buildBottomRow());
    refresh();
}

ExternalPickerPane::~ExternalPickerPane() = default;

QWidget* ExternalPickerPane::buildSearchRow() {
    auto* row = new QWidget(this);
    row->setObjectName("paneSearchRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 0, 16, 12);
    kind_ = new SegmentedControl({"Movie", "TV show"}, row);
    kind_->setObjectName("paneKind");
    kind_->setFixedWidth(190);
    connect(kind_, &SegmentedControl::chosen, this,
            [this](int index) { change([index](State& state) { state.isTV = index == 1; }); });
    layout->addWidget(kind_);
    field_ = new SubmitField(qs(PaneLogic::placeholder(inputs_.source)), row);
    field_->setObjectName("paneQuery");
    // textEdited fires for the user's typing but not for setText(), so refresh() can write the
    // query back without coming round to change() again. Typing only stores the text; a search
    // needs Return in the field or the button.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { change([&text](State& state) { state.query = text.toStdString(); }); });
    connect(field_, &SubmitField::submitted, this, [this] { search(); });
    layout->addWidget(field_, 1);
    auto* searchButton = new PushButton("Search", PushButton::Role::standard, false, row);
    searchButton->setObjectName("paneSearch");
    // An auto-default button in a dialog takes over Return when it gets the focus. That is
    // switched off for the buttons here, so that "Use This" can remain the default.
    searchButton->setAutoDefault(false);
    connect(searchButton, &QPushButton::clicked, this, [this] { search(); });
    layout->addWidget(searchButton);
    return row;
}

QWidget* ExternalPickerPane::buildResults() {
    results_ =
        new PickerResults("pane", qs(PaneLogic::nothingFound(inputs_.source)), qs(PaneLogic::nothingFoundHint), this);
    // The list belongs to results_; list_ is a shortcut to it for filling rows and reading the
    // choice.
    list_ = results_->list();
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { listChoiceChanged(); });
    return results_;
}

QWidget* ExternalPickerPane::buildEpisodeRegion() {
    region_ = new QWidget(this);
    region_->setObjectName("episodeRegion");
    auto* outer = new QVBoxLayout(region_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(divider(region_));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->addWidget(new ToneLabel("Season", Tone::text, TextStyle::callout, region_));
    seasonMenu_ = new QComboBox(region_);
    seasonMenu_->setObjectName("seasonMenu");
    seasonMenu_->setFixedWidth(110);
    // activated comes only from the user's own choice, so refilling the menu or setting its index
    // in refreshEpisodes() does not count as a new season. Choosing the same season again changes
    // nothing in the state, and watch() then loads nothing.
    connect(seasonMenu_, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        const int chosen = seasonMenu_->itemData(index).toInt();
        change([chosen](State& state) { state.season = chosen; });
    });
    top->addWidget(seasonMenu_);
    top->addStretch(1);
    QPushButton* hand = smallButton(qs(PaneLogic::notListed), region_);
    hand->setObjectName("notListed");
    hand->setAutoDefault(false);
    connect(hand, &QPushButton::clicked, this, [this] {
        const ExtShow* show = state_.pickedShow();
        if (show && inputs_.onHand) inputs_.onHand(*show);
    });
    top->addWidget(hand);
    column->addLayout(top);

    episodeList_ = new QListWidget(region_);
    episodeList_->setObjectName("episodeList");
    episodeList_->setFixedHeight(episodeListHeight);
    // Qt's own selection is off because the chosen mark is drawn by the rows from state_.episode.
    // Clicks still arrive through itemClicked.
    episodeList_->setSelectionMode(QAbstractItemView::NoSelection);
    episodeList_->setFocusPolicy(Qt::NoFocus);
    episodeList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    episodeList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    episodeList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    episodeList_->setFrameShape(QFrame::NoFrame);
    episodeList_->setStyleSheet(
        "QListWidget { background: transparent; border: none; outline: none; }"
        "QListWidget::item { border: none; padding: 0px; }"
        "QListWidget::item:hover { background: transparent; }");
    connect(episodeList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QVariant number = item->data(Qt::UserRole);
        // The line that stands in for an empty list carries no number, so a click on it ends here.
        if (!number.isValid()) return;
        change([chosen = number.toInt()](State& state) { state.episode = chosen; });
    });
    column->addWidget(episodeList_);
    outer->addLayout(column);
    return region_;
}

QWidget* ExternalPickerPane::buildBottomRow() {
    auto* bar = new QWidget(this);
    bar->setObjectName("paneBar");
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* credit = new ToneLabel(qs(PaneLogic::credit(inputs_.source)), Tone::secondary, TextStyle::caption, bar);
    credit->setObjectName("credit");
    layout->addWidget(credit);
    layout->addStretch(1);
    auto* cancel = new PushButton("Cancel", PushButton::Role::standard, false, bar);
    cancel->setObjectName("paneCancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (inputs_.close) inputs_.close();
    });
    layout->addWidget(cancel);
    useThis_ = new PushButton("Use This", PushButton::Role::prominent, false, bar);
    useThis_->setObjectName("paneUseThis");
    useThis_->setAutoDefault(false);
    connect(useThis_, &QPushButton::clicked, this, [this] { apply(); });
    layout->addWidget(useThis_);
    return bar;
}

// Once end() has dropped lifetime_, callers get a default token that is tied to no lifetime.
Lifetime::Token ExternalPickerPane::alive() const { return lifetime_ ? lifetime_->token() : Lifetime::Token(); }

// May give null, when no catalogue function was supplied or when that function returns null. Each
// lookup and apply() asks afresh and checks the result before going on.
std::shared_ptr<ExternalSource> ExternalPickerPane::client() const {
    return services_.catalogue ? services_.catalogue(inputs_.source) : nullptr;
}

// Looked up in the model on each call rather than kept, so the season and episode guesses use the
// file as it stands when an answer arrives.
std::optional<ResolvedFile> ExternalPickerPane::file() const {
    return PickerLogic::fileAt(model_.allFiles(), inputs_.url);
}

bool ExternalPickerPane::canApply() const { return PaneLogic::canApply(state_); }

// The way for handlers and answers to alter state_. An edit made directly would skip both the
// comparison in watch() and the redraw. Several fields that belong together go into one edit, so
// that no half-changed state is drawn.
void ExternalPickerPane::change(const std::function<void(State&)>& edit) {
    const State before = state_;
    edit(state_);
    watch(before);
}

void ExternalPickerPane::watch(const State& before) {
    // Nothing is watched before the pane is first shown or once the sheet has closed.
    bool scrollAnimated = false;
    bool scrollAtOnce = false;
    if (shown_ && lifetime_) {
        // A pick and its episodes belong to the old mode, so they go before the redraw below. The
        // old result lists stay in the state until the new search answers.
        if (state_.isTV != before.isTV) {
            state_.pickedID.reset();
            state_.episodes.clear();
            state_.episodesFailure.clear();
            services_.runtime.mainThread.post(alive(), [this] { search(); });
        }
        // The show is copied into the task, so the load does not depend on state_ staying as it is
        // until the task runs.
        if (state_.season != before.season)
            if (const ExtShow* show = state_.pickedShow())
                services_.runtime.mainThread.post(alive(), [this, show = *show] { loadEpisodes(show); });
        // A click on an episode changes only the choice, and the list glides there. A finished
        // load that also preselects changes both the list and the choice, so both flags are set
        // and the list jumps, since gliding through rows that were just replaced would show no
        // real movement.
        scrollAnimated = state_.episode && state_.episode != before.episode;
        scrollAtOnce = state_.episode && state_.episodes != before.episodes;
    }
    // The redraw must come before the scroll, which searches the rows of the episode list for the
    // chosen number.
    refresh();
    if (scrollAnimated || scrollAtOnce) scrollToEpisode(scrollAnimated && !scrollAtOnce);
}

void ExternalPickerPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Return presses this pane's "Use This" while it is shown.
    if (!useThis_->isDefault()) useThis_->setDefault(true);
    // A pane can be hidden and shown again, but the opening step is posted once. shown_ is set
    // before that step runs because watch() ignores changes until then.
    if (shown_) return;
    shown_ = true;
    services_.runtime.mainThread.post(alive(), [this] { openingStep(); });
}

void ExternalPickerPane::openingStep() {
    // started is a second guard, kept in the state, so that a repeated call cannot overwrite a
    // query the user has typed since.
    if (state_.started) return;
    change([](State& state) { state.started = true; });
    change([this](State& state) { state.isTV = inputs_.startTV; });
    // A query given by the caller wins, even an empty one; otherwise the text is seeded from the
    // file and its location.
    const std::string query = inputs_.query.value_or(PickerLogic::seededQuery(file(), inputs_.url));
    change([&query](State& state) { state.query = query; });
    // If setting the mode above changed it, watch() has posted a search of its own as well. The
    // counter in search() lets only the latest of them fill the lists.
    search([this] {
        if (PickerDemo::mode == "apple") demo();
    });
}

// Searches for the query in the current mode and calls done, if given, on each path: without a
// catalogue, with an empty query, and after an answer, even one that came too late to be shown.
void ExternalPickerPane::search(Completion<> done) {
    std::shared_ptr<ExternalSource> source = client();
    if (!source) {
        if (done) done();
        return;
    }
    // Counted before the empty-query check, so that clearing the field also outdates a search
    // still under way. With searches 1 and 2 running, the answer to 1 finds searches_ at 2 and is
    // dropped, and loading stays on until 2 answers.
    const uint64_t generation = ++searches_;
    change([](State& state) { state.loading = true; });
    // Spaces and tabs only: a line break stays part of the text.
    const std::string text = Text::trimSpaces(state_.query);
    if (text.empty()) {
        change([](State& state) {
            state.shows.clear();
            state.movies.clear();
            state.failure.clear();
            state.loading = false;
        });
        if (done) done();
        return;
    }
    const bool isTV = state_.isTV;
    struct Found {
        std::vector<ExtShow> shows;
        std::vector<ExtMovie> movies;
        std::string failure;
    };
    // The worker gets copies of the text, the mode and the catalogue's label, and shares ownership
    // of the source. It does not touch the pane or state_, which belong to the main thread.
    services_.runtime.workers.run(
        [source, text, isTV, catalogue = label(inputs_.source)] {
            Found found;
            // When the lookup throws, the assignment never happens: both lists stay empty and
            // failure says why.
            found.failure = failureOf(catalogue, [&] {
                if (isTV)
                    found.shows = source->searchShows(text);
                else
                    found.movies = source->searchMovies(text);
            });
            return found;
        },
        whileAlive(alive(), [this, generation, done](Found found) {
            // A newer search has started since: its answer is the one for what the field and the
            // mode say now.
            if (generation == searches_)
                change([&found](State& state) {
                    // Both lists are replaced, so the kind that was not searched for ends up
                    // empty. The pick is cleared along with them because its id came from the
                    // earlier results.
                    state.shows = std::move(found.shows);
                    state.movies = std::move(found.movies);
                    state.failure = std::move(found.failure);
                    state.pickedID.reset();
                    state.loading = false;
                });
            if (done) done();
        }));
}

// Takes no id when the list loses its selection. Everything that hung on the old pick is cleared
// in the same edit, but the season number stays until loadSeasons() sets the wanted one. A film
// needs no further loading.
void ExternalPickerPane::select(std::optional<std::string> id) {
    change([&id](State& state) {
        state.pickedID = id;
        state.episode.reset();
        state.episodes.clear();
        state.episodesFailure.clear();
        state.seasons.clear();
    });
    const ExtShow* show = state_.isTV ? state_.pickedShow() : nullptr;
    if (!show) return;
    services_.runtime.mainThread.post(alive(), [this, show = *show] { loadSeasons(show); });
}

// Compares ids, not objects, because the answers carry their own copy of the show and the result
// list may have been replaced since.
bool ExternalPickerPane::stillPicked(const ExtShow& show) const {
    const ExtShow* picked = state_.isTV ? state_.pickedShow() : nullptr;
    return picked && picked->id == show.id;
}

void ExternalPickerPane::loadSeasons(const ExtShow& show) {
    std::shared_ptr<ExternalSource> source = client();
    if (!source) return;
    // A failed season lookup arrives as an empty map and the steps below still run, so that the
    // episode lookup can report its own failure in the list.
    services_.runtime.workers.run([source, show] { return orNothing([&] { return source->seasons(show); }); },
                                  whileAlive(alive(), [this, show](std::map<int, int> answer) {
                                      // Another show was chosen meanwhile: its own loading follows.
                                      if (!stillPicked(show)) return;
                                      const int wanted = PaneLogic::wantedSeason(file(), answer);
                                      change([&answer, wanted](State& state) {
                                          state.seasons = PaneLogic::seasonOrder(answer);
                                          state.season = wanted;
                                      });
                                      // Called directly because watch() reacts only to a changed
                                      // season. If the last show was left at season 1 and this one
                                      // wants season 1 too, nothing else would load its episodes.
                                      loadEpisodes(show);
                                  }));
}

void ExternalPickerPane::loadEpisodes(const ExtShow& show) {
    std::shared_ptr<ExternalSource> source = client();
    if (!source) return;
    // Remembered to check the answer against: if season 1 is still loading when the user picks
    // season 2, its answer finds 2 in the state and is dropped.
    const int season = state_.season;
    struct Listed {
        std::vector<ExtEpisode> episodes;
        std::string failure;
    };
    services_.runtime.workers.run(
        [source, show, season, catalogue = label(inputs_.source)] {
            Listed listed;
            listed.failure = failureOf(catalogue, [&] { listed.episodes = source->episodes(show, season); });
            return listed;
        },
        whileAlive(alive(), [this, show, season](Listed listed) {
            // A load for a season or show no longer shown is dropped: the newer one shows.
            if (season != state_.season || !stillPicked(show)) return;
            // Has to be worked out before the edit below moves the episodes out of the answer. The
            // present choice is passed in as well, so it can take part in the decision.
            const std::optional<int> chosen = PaneLogic::preselectedEpisode(file(), listed.episodes, state_.episode);
            change([&listed, chosen](State& state) {
                state.episodes = std::move(listed.episodes);
                state.episodesFailure = std::move(listed.failure);
                state.episode = chosen;
            });
        }));
}

// Does not ask canApply() itself; refresh() keeps the button's enabled state in step with it.
// Closing is handed to the model as the completion of the rematch, so the pane does not close
// itself ahead of it.
void ExternalPickerPane::apply() {
    std::shared_ptr<ExternalSource> source = client();
    if (!source || !state_.pickedID) return;
    auto close = whileAlive(alive(), [this] {
        if (inputs_.close) inputs_.close();
    });
    const ExtShow* show = state_.isTV ? state_.pickedShow() : nullptr;
    const ExtEpisode* episode = state_.pickedEpisode();
    // Both a show and an episode are needed here. Otherwise a picked film is tried, and if there
    // is none the pane closes without a rematch.
    if (show && episode) {
        model_.rematchExternal(inputs_.url, source, *show, state_.season, *episode, std::move(close));
    } else if (const ExtMovie* movie = state_.pickedMovie()) {
        model_.rematchExternal(inputs_.url, source, *movie, std::move(close));
    } else {
        close();
    }
}

// Picks the first result whose title equals the scripted one, then an episode by number. Each step
// looks once, when its wait is over, and does nothing if the entry has not been loaded by then.
void ExternalPickerPane::demo() {
    services_.runtime.mainThread.postAfter(demoFirstWait, alive(), [this] {
        const ExtShow* show = nullptr;
        for (const ExtShow& entry : state_.shows)
            if (entry.title == PickerDemo::showTitle) {
                show = &entry;
                break;
            }
        if (!show) return;
        select(show->id);
        services_.runtime.mainThread.postAfter(demoSecondWait, alive(), [this] {
            for (const ExtEpisode& entry : state_.episodes)
                if (entry.number == demoEpisode) {
                    change([](State& state) { state.episode = demoEpisode; });
                    return;
                }
        });
    });
}

void ExternalPickerPane::end() {
    // From here on watch() starts no loads and no scrolling, though change() still edits and
    // redraws.
    lifetime_.reset();
    if (scrolling_) scrolling_->stop();
}

// Writes the whole state to the widgets and may run after any edit. The costly parts, the result
// rows, the season menu and the episode rows, are rebuilt only when their data differs from what
// was last drawn.
void ExternalPickerPane::refresh() {
    kind_->setSelected(state_.isTV ? 1 : 0);
    InPlace::setText(*field_, qs(state_.query));
    refreshResults();
    InPlace::setVisible(*region_, state_.isTV && state_.pickedShow());
    refreshEpisodes();
    InPlace::setEnabled(*useThis_, canApply());
}

void ExternalPickerPane::refreshResults() {
    const bool empty = state_.isTV ? state_.shows.empty() : state_.movies.empty();
    // The spinner appears only while neither kind has results. A filled list for the current mode
    // stays visible during the next search.
    if (state_.loading && state_.shows.empty() && state_.movies.empty()) {
        results_->showPart(PickerResults::Shown::spinner);
    } else if (empty) {
        // Without a failure the catalogue did answer, so the standard text is right. A failure
        // replaces it and drops the hint.
        if (state_.failure.empty())
            results_->placard()->setTexts(qs(PaneLogic::nothingFound(inputs_.source)), qs(PaneLogic::nothingFoundHint));
        else
            results_->placard()->setTexts(qs(state_.failure), {});
        results_->showPart(PickerResults::Shown::placard);
    } else {
        results_->showPart(PickerResults::Shown::list);
    }

    // Clearing the list and setting the choice can both emit a selection change. Without this
    // flag, listChoiceChanged() would take the cleared list for the user dropping the pick and
    // reset the state.
    updating_ = true;
    // Compared with copies of what was last drawn. Each typed letter leads to a refresh, but the
    // results are unchanged then, so the rows and the scroll position stay.
    const bool remake =
        state_.isTV != listedTV_ || (state_.isTV ? state_.shows != listedShows_ : state_.movies != listedMovies_);
    if (remake) {
        list_->clear();
        auto add = [this](const std::string& id, QWidget* view) {
            auto* item = new QListWidgetItem(list_);
            item->setData(Qt::UserRole, qs(id));
            // A list item does not take its height from the widget placed on it, so the size hint
            // is copied over. The list owns the widget once it is set.
            item->setSizeHint(view->sizeHint());
            list_->setItemWidget(item, view);
        };
        if (state_.isTV)
            for (const ExtShow& show : state_.shows)
                add(show.id, new PaneResultRow(show.id, show.title, show.year, show.overview, show.poster));
        else
            for (const ExtMovie& movie : state_.movies)
                add(movie.id,
                    new PaneResultRow(movie.id, movie.title, movie.year, PaneLogic::filmDetail(movie), movie.poster));
        listedTV_ = state_.isTV;
        listedShows_ = state_.isTV ? state_.shows : std::vector<ExtShow>{};
        listedMovies_ = state_.isTV ? std::vector<ExtMovie>{} : state_.movies;
    }
    list_->showChoice(state_.pickedID ? QVariant(qs(*state_.pickedID)) : QVariant());
    updating_ = false;
}

void ExternalPickerPane::refreshEpisodes() {
    if (state_.seasons != listedSeasons_) {
        seasonMenu_->clear();
        for (int season : state_.seasons) seasonMenu_->addItem(qs(PaneLogic::seasonLabel(season)), season);
        listedSeasons_ = state_.seasons;
    }
    // findData() gives -1 for a season that is not in the menu, and the menu then shows no choice.
    seasonMenu_->setCurrentIndex(seasonMenu_->findData(state_.season));

    // The count check covers the first draw: the state and the drawn copies are both empty and
    // equal, yet the list has no line. Afterwards even an empty result has one row, so the check
    // no longer forces a rebuild.
    if (state_.episodes != listedEpisodes_ || state_.episodesFailure != listedEpisodesFailure_ ||
        episodeList_->count() == 0) {
        // A glide still running aims at a position worked out for the old rows.
        if (scrolling_) scrolling_->stop();
        episodeList_->clear();
        if (state_.episodes.empty()) {
            auto* item = new QListWidgetItem(episodeList_);
            item->setFlags(Qt::ItemIsEnabled);
            const std::string said =
                state_.episodesFailure.empty() ? PaneLogic::noEpisodes(inputs_.source) : state_.episodesFailure;
            auto* text = new ToneLabel(qs(said), Tone::secondary, TextStyle::caption);
            text->setObjectName("noEpisodes");
            text->setContentsMargins(8, 8, 8, 8);
            text->setAlignment(Qt::AlignCenter);
            item->setSizeHint(text->sizeHint());
            episodeList_->setItemWidget(item, text);
        }
        for (const ExtEpisode& episode : state_.episodes) {
            auto* item = new QListWidgetItem(episodeList_);
            item->setData(Qt::UserRole, episode.number);
            auto* row = new EpisodeRow(rowTexts(episode), episodeLabelWidth, {});
            row->setObjectName(QString("episode-%1").arg(episode.number));
            item->setSizeHint(row->sizeHint());
            episodeList_->setItemWidget(item, row);
        }
        listedEpisodes_ = state_.episodes;
        listedEpisodesFailure_ = state_.episodesFailure;
    }
    // The marks are set on each refresh, apart from the rebuild, so choosing another episode keeps
    // the rows. The cast gives null for the line that stands in for an empty list, which is
    // skipped.
    for (int i = 0; i < episodeList_->count(); ++i) {
        QListWidgetItem* item = episodeList_->item(i);
        if (auto* row = dynamic_cast<EpisodeRow*>(episodeList_->itemWidget(item)))
            row->setChosen(state_.episode && item->data(Qt::UserRole).toInt() == *state_.episode);
    }
}

void ExternalPickerPane::scrollToEpisode(bool animated) {
    QListWidgetItem* target = nullptr;
    for (int i = 0; i < episodeList_->count() && state_.episode; ++i)
        if (episodeList_->item(i)->data(Qt::UserRole) == QVariant(*state_.episode)) target = episodeList_->item(i);
    if (!target) return;
    QScrollBar* bar = episodeList_->verticalScrollBar();
    // Stopped before the position is read, so that the old glide does not go on moving the bar
    // against the new one.
    if (scrolling_) scrolling_->stop();
    const int from = bar->value();
    // Qt works out the centred position, clamped to the ends of the list, by really scrolling
    // there. The bar is then put back and moved by the animation: from 0 to a target of 240, say,
    // it returns to 0 and glides to 240. A row near the top may give 0 for both, and nothing is
    // animated.
    episodeList_->scrollToItem(target, QAbstractItemView::PositionAtCenter);
    const int to = bar->value();
    if (!animated || !Theme::animations() || from == to) return;
    bar->setValue(from);
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, bar,
            [bar](const QVariant& value) { bar->setValue(value.toInt()); });
    // Kept so that the next scroll, a rebuild or end() can stop the glide. The animation deletes
    // itself when it stops, whether it has finished or was cut short.
    scrolling_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ExternalPickerPane::listChoiceChanged() {
    if (updating_) return;
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    std::optional<std::string> id;
    if (!chosen.isEmpty()) id = chosen.front()->data(Qt::UserRole).toString().toStdString();
    // A selection that already matches the state is ignored; going on would clear the seasons and
    // episodes and load them again.
    if (id != state_.pickedID) select(id);
}

}  // namespace corvel
