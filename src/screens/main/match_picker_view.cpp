/*
 * Builds and runs a window-modal sheet in which the user settles which film or episode a file is,
 * from TMDB or another catalogue or by hand. User actions edit one state record through change(),
 * which compares a few fields before and after, lets watch() post the follow-up lookups and then
 * redraws through refresh(). The first showing seeds tab, kind and query and starts a search; its
 * rows may preselect one, and selecting a show loads a season. Searches are numbered so that an
 * outdated answer is dropped. Closing ends the sheet's lifetime token and cancels its lookups.
 */
#include "screens/main/match_picker_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/app_model.h"
#include "foundation/text.h"
#include "screens/kit/clamped_label.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/page_states.h"
#include "screens/kit/pictures.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/episode_section.h"
#include "screens/main/external_picker_pane.h"
#include "screens/main/hand_tag_form.h"
#include "screens/main/hand_tag_logic.h"
#include "screens/main/picker_demo.h"
#include "screens/main/picker_logic.h"
#include "screens/main/picker_results.h"
#include "screens/main/push_buttons.h"
#include "screens/main/root_view.h"
#include "screens/main/submit_field.h"

namespace corvel {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// One result: poster, then title with year and fit label, the facts line and the overview.
class ResultRow : public PickerResultRow {
public:
    // A row without a poster path passes no picture address to the base class. The id in the
    // object name tells the rows apart.
    ResultRow(const MatchPickerRow& row, bool fits, QWidget* parent = nullptr)
        : PickerResultRow(QString("result-%1").arg(row.id),
                          row.poster ? pictureAddress(row.poster, "w185") : std::nullopt, qs(row.title), row.year,
                          parent) {
        if (fits) {
            auto* fit = new QWidget(this);
            fit->setObjectName("fit");
            auto* fitLayout = new QHBoxLayout(fit);
            fitLayout->setContentsMargins(0, 0, 0, 0);
            fitLayout->setSpacing(4);
            fitLayout->addWidget(new SymbolView("checkmark.circle.fill", Tone::green, 12, fit));
            auto* text = new ToneLabel(qs(PickerLogic::fitLabel), Tone::green, TextStyle::caption, fit);
            text->setObjectName("fitText");
            fitLayout->addWidget(text);
            addToFirstLine(fit);
        }
        auto* facts = new ToneLabel(qs(PickerLogic::facts(row)), Tone::secondary, TextStyle::caption, this);
        facts->setObjectName("facts");
        // Holds the height of one text line even when the row has no facts, so the overview does
        // not move up.
        facts->setMinimumHeight(facts->fontMetrics().height());
        addLine(facts);
        auto* overview = new ClampedLabel(qs(row.overview), 2, Qt::ElideRight, Tone::secondary,
                                          Theme::font(TextStyle::caption), this);
        overview->setObjectName("overview");
        addLine(overview);
    }
};

QWidget* divider(QWidget* parent) {
    auto* line = new SeparatorLine(parent);
    line->setObjectName("divider");
    return line;
}

}  // namespace

// Members are initialised in the order of their declaration, so services_ has to be declared
// before active_, which reads it; the parameter itself has been moved from by then. The header
// takes its tabs from active_, and the closing refresh() needs every widget that buildChooser()
// makes.
MatchPickerView::MatchPickerView(AppModel& model, std::filesystem::path url, PickerServices services, QWidget* parent)
    : QDialog(parent),
      model_(model),
      url_(std::move(url)),
      services_(std::move(services)),
      active_(services_.activeSources ? services_.activeSources() : std::vector<SourceID>{}) {
    setObjectName("matchPicker");
    setWindowTitle(QStringLiteral("Which one is this? \u2014 Corvel"));
    setWindowModality(Qt::WindowModal);
    // Its size is fixed: a title and a close button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(side, side);
    buildChooser();
    refresh();
}

// Covers a sheet destroyed without having been closed; after done() the lookups are cancelled
// already.
MatchPickerView::~MatchPickerView() { cancel_.cancel(); }

// Sets up two nested stacks. The outer one holds the chooser and the hand-tagging form, the inner
// one the TMDB content and the holder for another catalogue's pane. Only refresh() decides which
// page of each is in front, going by the state.
void MatchPickerView::buildChooser() {
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    pages_->setObjectName("pages");
    top->addWidget(pages_);
    chooser_ = new QWidget(pages_);
    chooser_->setObjectName("chooser");
    pages_->addWidget(chooser_);
    HandTagForm::Actions formActions{
        [this](const std::function<void(MatchPickerState&)>& edit) { change(edit); },
        [this] { lookForMovie(); },
        [this] { reject(); },
        [this] {
            // The row is worked out when the form is submitted, not when it was opened; if there
            // is none, nothing is stored and the sheet stays open.
            if (auto row = HandTagLogic::formRow(state_)) applyManual(*row);
        },
    };
    form_ = new HandTagForm(std::move(formActions), pages_);
    pages_->addWidget(form_);

    auto* layout = new QVBoxLayout(chooser_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    content_ = new QStackedWidget(this);
    content_->setObjectName("content");
    content_->addWidget(buildTMDBContent());
    paneHolder_ = new QWidget(content_);
    paneHolder_->setObjectName("paneHolder");
    auto* holderLayout = new QVBoxLayout(paneHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    content_->addWidget(paneHolder_);
    layout->addWidget(content_, 1);
}

// Leaves the header's margins to refresh(), since the bottom one depends on the chosen tab.
QWidget* MatchPickerView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName("header");
    headerLayout_ = new QVBoxLayout(header);
    headerLayout_->setSpacing(10);
    auto* title = new QLabel("Which one is this?", header);
    title->setObjectName("heading");
    title->setFont(Theme::font(TextStyle::title3, QFont::Bold));
    headerLayout_->addWidget(title);
    // Cut in the middle, so that a long name still shows its beginning and its extension.
    auto* name = new ClampedLabel(QString::fromStdString(url_.filename().string()), 1, Qt::ElideMiddle, Tone::secondary,
                                  Theme::font(TextStyle::caption), header);
    name->setObjectName("fileName");
    headerLayout_->addWidget(name);

    QStringList names;
    // The tabs follow the order of active_. Both the handler below and refresh() translate between
    // tab and source by that index, so the order must not differ.
    for (SourceID source : active_) names << qs(label(source));
    tabs_ = new SegmentedControl(names, header);
    tabs_->setObjectName("catalogues");
    connect(tabs_, &SegmentedControl::chosen, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(active_.size())) return;
        const SourceID chosen = active_[static_cast<size_t>(index)];
        // What the user typed on the tab left behind is what the next tab searches for.
        // A pane that has not started yet still has the text it was given, kept here.
        const std::string query = paneSource_ && pane_ && pane_->state().started ? pane_->state().query : state_.query;
        // Has to be set before change(), because the redraw inside it may build the new pane,
        // which is given this text.
        carried_ = query;
        change([chosen, &query](MatchPickerState& state) {
            state.tab = chosen;
            state.query = query;
        });
    });
    headerLayout_->addWidget(tabs_, 0, Qt::AlignLeft);

    searchRow_ = new QWidget(header);
    searchRow_->setObjectName("searchRow");
    auto* row = new QHBoxLayout(searchRow_);
    row->setContentsMargins(0, 0, 0, 0);
    kind_ = new SegmentedControl({"Movie", "TV show"}, searchRow_);
    kind_->setObjectName("kind");
    kind_->setFixedWidth(190);
    // Index 0 is films and 1 is shows. Clearing the old choice and searching again is left to
    // watch().
    connect(kind_, &SegmentedControl::chosen, this,
            [this](int index) { change([index](MatchPickerState& state) { state.isTV = index == 1; }); });
    row->addWidget(kind_);
    field_ = new SubmitField("Search the database", searchRow_);
    field_->setObjectName("query");
    // textEdited reports only what the user types, not text set by code, so refresh() can write
    // the query back into the field without starting a loop. Typing changes the state alone; the
    // search waits for Return or the button.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        change([&text](MatchPickerState& state) { state.query = text.toStdString(); });
    });
    connect(field_, &SubmitField::submitted, this, [this] { search(); });
    row->addWidget(field_, 1);
    auto* searchButton = new PushButton("Search", PushButton::Role::standard, false, searchRow_);
    searchButton->setObjectName("search");
    // In a dialog a focused auto-default button takes over Return. Turning that off leaves the key
    // to "Use This".
    searchButton->setAutoDefault(false);
    connect(searchButton, &QPushButton::clicked, this, [this] { search(); });
    row->addWidget(searchButton);
    headerLayout_->addWidget(searchRow_);
    return header;
}

QWidget* MatchPickerView::buildTMDBContent() {
    tmdbContent_ = new QWidget(this);
    tmdbContent_->setObjectName("tmdbContent");
    auto* layout = new QVBoxLayout(tmdbContent_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(divider(tmdbContent_));

    results_ = new PickerResults({}, qs(PickerLogic::nothingFound), qs(PickerLogic::nothingFoundHint), tmdbContent_);
    nothingFound_ = results_->placard();
    list_ = results_->list();
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { listChoiceChanged(); });
    layout->addWidget(results_, 1);

    episodeArea_ = new QWidget(tmdbContent_);
    episodeArea_->setObjectName("episodeArea");
    auto* areaLayout = new QVBoxLayout(episodeArea_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    areaLayout->addWidget(divider(episodeArea_));
    // The section keeps no state of the sheet's own: its edits come back through change(). The
    // picked row is looked up at the moment of the click, and without one the action does nothing.
    EpisodeSection::Actions sectionActions{
        [this](const std::function<void(MatchPickerState&)>& edit) { change(edit); },
        [this] {
            if (const Row* row = picked()) refresh(*row);
        },
        [this] {
            if (const Row* row = picked()) startManual(*row);
        },
        [this](int64_t season, int64_t episode) { choose(season, episode); },
    };
    episodeSection_ = new EpisodeSection(std::move(sectionActions), episodeArea_);
    areaLayout->addWidget(episodeSection_);
    // Stays hidden until refreshEpisodes() finds a picked show.
    episodeArea_->hide();
    layout->addWidget(episodeArea_);
    layout->addWidget(divider(tmdbContent_));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 12, 12, 12);
    auto* cancel = new PushButton("Cancel", PushButton::Role::standard, false, tmdbContent_);
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Beside "Use This" on the right, as on every other page of the sheet.
    bar->addStretch(1);
    bar->addWidget(cancel);
    useThis_ = new PushButton("Use This", PushButton::Role::prominent, false, tmdbContent_);
    useThis_->setObjectName("useThis");
    useThis_->setDefault(true);
    connect(useThis_, &QPushButton::clicked, this, [this] { apply(); });
    bar->addWidget(useThis_);
    layout->addLayout(bar);
    return tmdbContent_;
}

// After done() has dropped lifetime_, this hands out an empty token instead of dereferencing a
// null pointer.
Lifetime::Token MatchPickerView::alive() const { return lifetime_ ? lifetime_->token() : Lifetime::Token(); }

// Looked up by path on each call instead of being kept, so it follows changes in the model. The
// result is empty when the model has no such file, and callers pass that on.
std::optional<ResolvedFile> MatchPickerView::file() const { return PickerLogic::fileAt(model_.allFiles(), url_); }

bool MatchPickerView::kindHint() const { return PickerLogic::kindHint(file()); }

bool MatchPickerView::canApply() const { return PickerLogic::canApply(state_); }

// Edits to the state go through here so that the watchers and the redraw follow. Only the fields
// that watch() compares are copied, which spares copying rows and episodes on each keystroke; a
// newly watched field has to be added to the copy, or its default value will be compared.
void MatchPickerView::change(const std::function<void(MatchPickerState&)>& edit) {
    MatchPickerState before;
    before.tab = state_.tab;
    before.isTV = state_.isTV;
    before.manual = state_.manual;
    before.pickedID = state_.pickedID;
    before.season = state_.season;
    before.acrossQuery = state_.acrossQuery;
    // Taken before the edit, because the answer depends on the state about to change.
    const bool sectionBefore = sectionShown();
    edit(state_);
    // Runs before the redraw, so what it clears is gone from the screen in the same pass.
    watch(before, sectionBefore);
    refresh();
}

// Tells whether the user can see the episode section: the sheet is open, on the TMDB tab, in show
// mode, without the form and with a picked row that is still listed.
bool MatchPickerView::sectionShown() const {
    return shown_ && !closed_ && !state_.manual && state_.tab == SourceID::tmdb && state_.isTV && picked();
}

// Clears fields in state_ directly, since going through change() would call this method again from
// inside itself. Lookups are posted to the main thread and not started here, in the middle of a
// change.
void MatchPickerView::watch(const MatchPickerState& before, bool sectionBefore) {
    // The watchers belong to the chooser: they see nothing before it is shown or while the form
    // replaces it, and changes made meanwhile are not taken up later.
    if (!shown_ || closed_ || before.manual || state_.manual) return;
    // Coming back to TMDB searches only if there is something new to find. With "dune" searched
    // and rows listed, returning with "dune" or " dune " keeps the rows, while "dune 2" searches
    // again.
    if (state_.tab != before.tab && state_.tab == SourceID::tmdb &&
        (state_.rows.empty() || Text::trimSpaces(state_.query) != searched_))
        services_.runtime.mainThread.post(alive(), [this] { search(); });
    // TMDB numbers films and shows separately, so an id picked under one kind would name something
    // else under the other. The choice and its episodes go before the new search begins.
    if (state_.isTV != before.isTV) {
        state_.pickedID.reset();
        state_.episodes.clear();
        state_.episodesFailure.clear();
        state_.episodesSeason.reset();
        services_.runtime.mainThread.post(alive(), [this] { search(); });
    }
    // The episode section's own watchers, for changes while it shows the same show; a newly
    // picked show loads its season through select().
    if (sectionBefore && sectionShown() && before.pickedID == state_.pickedID) {
        // A copy, because the posted work may run after a search has replaced the rows that
        // picked() points into.
        const Row row = *picked();
        if (state_.season != before.season)
            services_.runtime.mainThread.post(alive(), [this, id = row.id] { loadEpisodes(id); });
        // This posts a call for each change of the search text, but loadAll() returns at once when
        // the seasons are loaded or on their way.
        if (state_.acrossQuery != before.acrossQuery && EpisodeLogic::searching(state_.acrossQuery))
            services_.runtime.mainThread.post(alive(), [this, row] { loadAll(row); });
    }
}

// A widget can be shown more than once, for instance after being hidden, but the opening steps
// belong to the first time. Setting shown_ also switches the watchers on.
void MatchPickerView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shown_) return;
    shown_ = true;
    services_.runtime.mainThread.post(alive(), [this] { openingTask(); });
}

// Seeds tab, kind and query from the file in separate changes, then searches if TMDB is the
// opening tab. The started flag keeps a second call from overwriting what the user has entered.
void MatchPickerView::openingTask() {
    if (state_.started) return;
    change([](MatchPickerState& state) { state.started = true; });
    const std::optional<ResolvedFile> seed = file();
    const SourceID tab = PickerLogic::firstTab(PickerDemo::tab, seed, active_);
    change([tab](MatchPickerState& state) { state.tab = tab; });
    const bool isTV = PickerLogic::kindHint(seed);
    // For a show this turns isTV from false to true, so watch() posts a search of its own beside
    // the one started below. The search numbers see to it that only the newer one fills the rows.
    change([isTV](MatchPickerState& state) { state.isTV = isTV; });
    const std::string query = PickerLogic::seededQuery(seed, url_);
    change([&query](MatchPickerState& state) { state.query = query; });
    // The catalogue pane plays the "apple" script itself; every other script is the sheet's.
    auto script = [this] {
        if (PickerDemo::mode && *PickerDemo::mode != "apple") demo(*PickerDemo::mode);
    };
    // On TMDB the script waits for the search to end, as it needs the rows; on another tab there
    // is no search to wait for.
    if (state_.tab == SourceID::tmdb)
        search(script);
    else
        script();
}

void MatchPickerView::demo(const std::string& mode) {
    using namespace std::chrono_literals;
    services_.runtime.mainThread.postAfter(3s, alive(), [this, mode] {
        const Row* found = nullptr;
        for (const Row& row : state_.rows)
            if (row.title == PickerDemo::showTitle) {
                found = &row;
                break;
            }
        if (!found) return;
        // Copied because the second step runs later, when the row found here may have been
        // replaced.
        const Row row = *found;
        select(row.id);
        services_.runtime.mainThread.postAfter(2500ms, alive(), [this, mode, row] {
            if (mode == "across") {
                // This change can make watch() post a loadAll() as well. The direct call below
                // sets loadingAll first, so the posted one finds a load under way or finished.
                change([](MatchPickerState& state) { state.acrossQuery = "planet"; });
                loadAll(row);
            } else {
                startManual(row);
            }
        });
    });
}

// Searches for the trimmed query in the current mode. The done callback is called whether rows
// come, nothing is found, no client exists or a newer search has taken over.
void MatchPickerView::search(Completion<> done) {
    std::shared_ptr<TMDBLookups> client = tmdbClient(false);
    tokenMissing_ = !client;
    // tokenMissing_ is not part of the state record, so this path redraws by hand instead of
    // through change().
    if (!client) {
        refresh();
        if (done) done();
        return;
    }
    // Each search takes the next number and carries it to finishSearch(). If search 3 answers
    // after search 4 has started, 3 no longer equals searches_ and its rows are ignored.
    const uint64_t generation = ++searches_;
    change([](MatchPickerState& state) { state.loading = true; });
    const std::string text = Text::trimSpaces(state_.query);
    // Remembers what the rows stand for, so that watch() can tell whether a return to this tab
    // needs a new search.
    searched_ = text;
    const bool isTV = state_.isTV;
    // Blank text ends in an empty list without asking the service. The number was raised
    // beforehand, so an earlier search still running cannot fill the list afterwards.
    if (text.empty()) {
        finishSearch(generation, {}, {}, text, isTV, done);
        return;
    }

    // Text and kind travel with the request, so the rows are arranged by what was asked and not by
    // what the field says when the answer arrives.
    services_.searchRows(client, text, isTV, alive(),
                         [this, generation, text, isTV, done](std::vector<Row> rows, std::string failure) {
                             finishSearch(generation, std::move(rows), std::move(failure), text, isTV, done);
                         });
}

void MatchPickerView::finishSearch(uint64_t generation, std::vector<Row> rows, std::string failure,
                                   const std::string& text, bool isTV, const Completion<>& done) {
    // A newer search has started since: its answer is the one for what the field and the mode say.
    if (generation == searches_) {
        searchFailure_ = std::move(failure);
        const std::optional<ResolvedFile> current = file();
        std::vector<Row> arranged =
            PickerLogic::arrange(std::move(rows), text, isTV, PickerLogic::fileMinutes(current));
        // The old choice goes together with the old rows, so pickedID does not point at a row that
        // is no longer listed. If nothing is preselected below, nothing stays picked.
        change([&arranged](MatchPickerState& state) {
            state.rows = std::move(arranged);
            state.pickedID.reset();
        });
        // Counts as confirmed only if the model still has the file.
        const bool confirmed = current && model_.isConfirmed(*current);
        // select() clears the previous show's episodes and posts the season load for a show. The
        // loading flag falls only after it.
        if (auto id = PickerLogic::preselection(current, confirmed, state_.isTV, state_.rows)) select(id);
        change([](MatchPickerState& state) { state.loading = false; });
    }
    if (done) done();
}

// Episodes, season map and search text all belong to the show picked before, so they are cleared
// in the same change that sets the new id. Passing no id clears the choice.
void MatchPickerView::select(std::optional<int64_t> id) {
    const std::optional<ResolvedFile> current = state_.isTV && id ? file() : std::nullopt;
    change([&](MatchPickerState& state) {
        state.pickedID = id;
        state.episode.reset();
        state.episodes.clear();
        state.episodesFailure.clear();
        state.episodesSeason.reset();
        state.allSeasons.clear();
        state.acrossQuery.clear();
        // The id usually changes in this same edit, and then watch() does not treat the new season
        // as a change within one show. That is why the load is posted explicitly below.
        if (state.isTV && id) state.season = PickerLogic::seasonOfGuess(current);
    });
    if (state_.isTV && id) services_.runtime.mainThread.post(alive(), [this, show = *id] { loadEpisodes(show); });
}

// Passes season and episode only for a show with a chosen episode; a film, or a show without one,
// is matched by id alone. The sheet closes when the model reports back, and the token keeps that
// report from reaching a sheet that is already closed.
void MatchPickerView::apply() {
    if (!state_.pickedID) return;
    const int64_t id = *state_.pickedID;
    auto close = whileAlive(alive(), [this] { accept(); });
    if (state_.isTV && state_.episode)
        model_.rematch(url_, id, state_.season, *state_.episode, std::move(close));
    else
        model_.rematch(url_, id, std::move(close));
}

// Qt's accept() and reject() both end here, so this is the one place for clean-up. The token goes
// first, so that callbacks bound to it are cut off before the pane is ended and the lookups are
// cancelled.
void MatchPickerView::done(int result) {
    // Closing twice (a second "Use This" ending later) does nothing.
    if (closed_) return;
    closed_ = true;
    lifetime_.reset();
    if (pane_) pane_->end();
    cancel_.cancel();
    QDialog::done(result);
}

// Brings the widgets in line with the state and may be called at any time after buildChooser(). It
// runs after each change, so nothing here may call change() in turn, or the two would call each
// other without end.
void MatchPickerView::refresh() {
    const bool onTMDB = state_.tab == SourceID::tmdb;
    const int bottom = onTMDB ? 16 : 10;
    if (headerLayout_->contentsMargins().bottom() != bottom) headerLayout_->setContentsMargins(16, 16, 16, bottom);
    // If the state's tab is not among the active sources, -1 is passed and no index of active_ is
    // marked.
    auto at = std::find(active_.begin(), active_.end(), state_.tab);
    tabs_->setSelected(at == active_.end() ? -1 : static_cast<int>(at - active_.begin()));
    InPlace::setVisible(*searchRow_, onTMDB);
    kind_->setSelected(state_.isTV ? 1 : 0);
    InPlace::setText(*field_, QString::fromStdString(state_.query));
    content_->setCurrentWidget(onTMDB ? tmdbContent_ : paneHolder_);
    // A catalogue pane takes Return for its own "Use This" while it is shown.
    if (onTMDB && !useThis_->isDefault()) useThis_->setDefault(true);
    refreshPane();
    // On another tab the results and episodes are left as they are; the redraw after returning to
    // TMDB catches up with them.
    if (onTMDB) {
        refreshResults();
        refreshEpisodes();
    }
    InPlace::setEnabled(*useThis_, canApply());
    // The form needs both the flag and a row to tag. If either is missing, the chooser is shown,
    // even with manual set.
    const std::optional<Row> formRow = HandTagLogic::formRow(state_);
    if (state_.manual && formRow) {
        form_->present(state_, *formRow);
        pages_->setCurrentWidget(form_);
    } else {
        pages_->setCurrentWidget(chooser_);
    }
}

// A film has no episodes, so the area shows only in show mode with a picked row. The file is
// passed in fresh each time.
void MatchPickerView::refreshEpisodes() {
    const Row* row = state_.isTV ? picked() : nullptr;
    InPlace::setVisible(*episodeArea_, row != nullptr);
    if (row) episodeSection_->present(state_, *row, file());
}

// Rows already listed stay visible while a new search runs; the spinner appears only when there is
// nothing to show yet.
void MatchPickerView::refreshResults() {
    if (state_.rows.empty()) {
        if (state_.loading) {
            results_->showPart(PickerResults::Shown::spinner);
        } else {
            // A missing client takes precedence over a failure text, which may be left from an
            // earlier search. With neither, the usual "nothing found" texts are put back, since
            // the same placard serves all three cases.
            if (!tokenMissing_ && !searchFailure_.empty())
                nothingFound_->setTexts(qs(searchFailure_), {});
            else
                nothingFound_->setTexts(qs(PickerLogic::nothingFound),
                                        qs(tokenMissing_ ? PickerLogic::noTokenHint : PickerLogic::nothingFoundHint));
            results_->showPart(PickerResults::Shown::placard);
        }
    } else {
        results_->showPart(PickerResults::Shown::list);
    }

    const std::optional<double> minutes = state_.isTV ? std::nullopt : PickerLogic::fileMinutes(file());
    std::vector<bool> fits;
    // Gives one flag per row, in the same order, so fits[i] below belongs to rows[i]. In show mode
    // every flag is false.
    for (const Row& row : state_.rows) fits.push_back(!state_.isTV && PickerLogic::fits(row, minutes));
    // Clearing the list and restoring the choice both change the selection, which Qt reports like
    // a click. The flag makes listChoiceChanged() ignore that; otherwise a rebuild could pass for
    // the user deselecting the row and wipe the episodes.
    updatingList_ = true;
    // The row widgets are rebuilt only when their content differs, not on every keystroke. The
    // flags are compared too, because the file's length can become known while the rows stay the
    // same.
    if (state_.rows != listedRows_ || fits != listedFits_) {
        list_->clear();
        for (size_t i = 0; i < state_.rows.size(); ++i) {
            const Row& row = state_.rows[i];
            auto* item = new QListWidgetItem(list_);
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(row.id));
            auto* view = new ResultRow(row, fits[i]);
            // A list item does not take its size from the widget placed on it, so the height has
            // to be handed over.
            item->setSizeHint(view->sizeHint());
            list_->setItemWidget(item, view);
        }
        listedRows_ = state_.rows;
        listedFits_ = fits;
    }
    // An invalid QVariant stands for no choice.
    list_->showChoice(state_.pickedID ? QVariant::fromValue<qlonglong>(*state_.pickedID) : QVariant());
    updatingList_ = false;
}

void MatchPickerView::listChoiceChanged() {
    if (updatingList_) return;
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    std::optional<int64_t> id;
    if (!chosen.isEmpty()) id = chosen.front()->data(Qt::UserRole).toLongLong();
    // Selecting the same id again would clear the episode and load the season anew, so only a
    // different choice is passed on.
    if (id != state_.pickedID) select(id);
}

// Every change of tab makes a fresh pane, so that its own state starts over.
void MatchPickerView::refreshPane() {
    // No value stands for TMDB, whose content is built once and kept; any other source needs a
    // pane.
    const std::optional<SourceID> wanted =
        state_.tab == SourceID::tmdb ? std::nullopt : std::optional<SourceID>(state_.tab);
    // Runs on each redraw, so an unchanged source has to leave the pane alone, or the user's text
    // in it would be lost.
    if (paneSource_ == wanted) return;
    if (pane_) {
        paneHolder_->layout()->removeWidget(pane_);
        pane_->hide();
        // Deletion waits for the event loop, so a pane whose own handler led here is not destroyed
        // while that handler is still running.
        pane_->deleteLater();
    }
    paneSource_ = wanted;
    if (!wanted) return;
    // Opened with the sheet, the pane searches for the file's own words; chosen later, for the text typed
    // on the tab left behind.
    ExternalPickerPane::Inputs inputs{
        url_, state_.tab, kindHint(), [this](const ExtShow& show) { startHand(show); }, [this] { reject(); }, carried_};
    pane_ = new ExternalPickerPane(model_, std::move(inputs), services_, paneHolder_);
    paneHolder_->layout()->addWidget(pane_);
}

}  // namespace corvel
