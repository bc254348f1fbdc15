/*
 * Shows the season menu, the every-season search field and the episode list, and turns clicks and
 * typing into calls on the actions it was given. A control only asks for an edit of the picker
 * state; present() then brings the widgets in line with the state it is handed. It works the list
 * out as plain lines, rebuilds the rows only when those differ from the ones shown, and marks the
 * chosen row each time. A flag is up while it runs, so that the season menu reports nothing back.
 */
#include "screens/main/episode_section.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/kit/clamped_label.h"
#include "screens/kit/model_watch.h"
#include "screens/kit/page_states.h"
#include "screens/kit/small_controls.h"
#include "screens/kit/symbols.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/main/episode_logic.h"
#include "screens/main/episode_row.h"
#include "screens/main/submit_field.h"

namespace corvel {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr int listHeight = 140;
constexpr int labelColumn = 56;

// "Refresh from TMDB" with its symbol, in the small size; the symbol follows the look.
class RefreshButton : public QPushButton {
public:
    explicit RefreshButton(QWidget* parent) : QPushButton(qs(EpisodeLogic::refreshTitle), parent) {
        setFont(Theme::font(TextStyle::callout));
        setToolTip(qs(EpisodeLogic::refreshHelp));
        setIconSize({13, 13});
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // This has to follow setFont, since the words are measured in the font set by then.
        setMinimumWidth(fontMetrics().horizontalAdvance(text()) + 40);
        setAutoDefault(false);
        updateIcon();
    }

protected:
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        // The icon is made in one fixed colour, so it does not change with the button and is made
        // anew here. Disabling the button swaps the text tone for the fainter tertiary one.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) updateIcon();
    }

private:
    void updateIcon() {
        setIcon(Symbols::icon("arrow.clockwise", Theme::color(isEnabled() ? Tone::text : Tone::tertiary), 13));
    }
};

// An air date or running time that is not known stays an empty text, for which EpisodeRow makes no
// label at all.
EpisodeRow::Texts rowTexts(const EpisodeSection::Line& line) {
    EpisodeRow::Texts texts{qs(line.label), qs(line.ep.name), {}, {}};
    if (line.ep.air_date) texts.date = qs(*line.ep.air_date);
    if (line.ep.runtime) texts.minutes = qs(EpisodeLogic::runtimeText(*line.ep.runtime));
    return texts;
}

// Adding `inner` to the layout makes it a child of the box, so it may come without a parent and is
// deleted along with the box.
QWidget* padded(QWidget* inner, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(inner, 1);
    return box;
}

}  // namespace

EpisodeSection::EpisodeSection(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("episodeSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    auto* season = new QLabel(qs(EpisodeLogic::seasonLabel), this);
    season->setFont(Theme::font(TextStyle::callout));
    top->addWidget(season);
    menu_ = new QComboBox(this);
    menu_->setObjectName("seasonMenu");
    menu_->setAccessibleName(qs(EpisodeLogic::seasonLabel));
    menu_->setFixedWidth(110);
    // `activated` comes from the user's choice and not from setCurrentIndex. The season number is
    // read from the item's data, so the menu's order and labels can change without touching this.
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        if (presenting_ || index < 0) return;
        const int64_t value = menu_->itemData(index).toLongLong();
        actions_.change([value](MatchPickerState& state) { state.season = value; });
    });
    top->addWidget(menu_);
    refresh_ = new RefreshButton(this);
    refresh_->setObjectName("refreshShow");
    connect(refresh_, &QPushButton::clicked, this, [this] { actions_.refresh(); });
    top->addWidget(refresh_);
    top->addStretch(1);
    auto* notListed = smallButton(qs(EpisodeLogic::notListed), this);
    notListed->setObjectName("notListed");
    notListed->setAutoDefault(false);
    connect(notListed, &QPushButton::clicked, this, [this] { actions_.handTag(); });
    top->addWidget(notListed);
    layout->addLayout(top);

    // Return here searches nothing and must not press the sheet's "Use This" either.
    field_ = new SubmitField(qs(EpisodeLogic::acrossPlaceholder), this);
    field_->setObjectName("acrossQuery");
    field_->setFont(Theme::font(TextStyle::callout));
    // `textEdited` stays silent when the program sets the text, so present() can write the field
    // without causing another change. The edit borrows `text` and therefore has to be run before
    // `change` returns.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        actions_.change([&text](MatchPickerState& state) { state.acrossQuery = text.toStdString(); });
    });
    layout->addWidget(field_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("episodeList");
    scroll_->setFixedHeight(listHeight);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the width of the rows the same for short and long lists.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->viewport()->setAutoFillBackground(false);
    listBody_ = new QWidget(scroll_);
    listBody_->setObjectName("episodeLines");
    listBody_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listBody_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    // The stretch takes up the spare height, so a few rows stay at the top instead of spreading
    // out. rebuildList() removes it with the rows and puts a new one at the end.
    listLayout_->addStretch(1);
    scroll_->setWidget(listBody_);
    layout->addWidget(scroll_);
}

// Makes the list's content without touching a widget, so that present() can compare it with what
// is shown. A search replaces the season's episodes altogether, and the hint about the season's
// end is left out then.
std::vector<EpisodeSection::Line> EpisodeSection::lines(const MatchPickerState& state,
                                                        const std::optional<ResolvedFile>& file) {
    std::vector<Line> made;
    if (EpisodeLogic::searching(state.acrossQuery)) {
        const std::vector<EpisodeLogic::Hit> hits = EpisodeLogic::acrossResults(state.acrossQuery, state.allSeasons);
        // While nothing has arrived yet, the loading line takes the place of the message that no
        // episode matches, which could not be known so early.
        if (state.loadingAll && state.allSeasons.empty())
            made.push_back({.kind = Line::Kind::loading});
        else if (hits.empty())
            made.push_back({.kind = Line::Kind::hint, .text = std::string(EpisodeLogic::noHits)});
        for (const EpisodeLogic::Hit& hit : hits)
            made.push_back({.kind = Line::Kind::episode,
                            .label = EpisodeLogic::hitLabel(hit.season, hit.ep.episode_number),
                            .season = hit.season,
                            .ep = hit.ep});
        return made;
    }
    // A failed load gives its own message here; the text about a season without episodes is used
    // only when there is no failure to report.
    if (state.episodes.empty())
        made.push_back(
            {.kind = Line::Kind::hint,
             .text = state.episodesFailure.empty() ? std::string(EpisodeLogic::noEpisodes) : state.episodesFailure});
    for (const TMDBEpisode& episode : state.episodes)
        made.push_back({.kind = Line::Kind::episode,
                        .label = EpisodeLogic::episodeLabel(episode.episode_number),
                        .season = state.season,
                        .ep = episode});
    if (auto hint = EpisodeLogic::stopsAtHint(file, state.season, state.episodes))
        made.push_back({.kind = Line::Kind::stopsAt, .text = *hint});
    return made;
}

void EpisodeSection::fillMenu(std::optional<int64_t> seasons) {
    // The items depend on the count alone, so an equal count leaves the menu as it is, without
    // clearing the selection.
    if (menuSeasons_ == seasons) return;
    menuSeasons_ = seasons;
    menu_->clear();
    for (const EpisodeLogic::SeasonItem& item : EpisodeLogic::seasonMenu(seasons))
        menu_->addItem(qs(item.label), QVariant::fromValue<qlonglong>(item.value));
}

// The menu is filled before the season is looked up in it, and the list is brought up to date
// before the rows are marked, since a rebuild replaces the rows.
void EpisodeSection::present(const MatchPickerState& state, const MatchPickerRow& row,
                             const std::optional<ResolvedFile>& file) {
    presenting_ = true;
    fillMenu(row.seasons);
    // A season the menu does not offer gives -1, which leaves the menu with nothing selected.
    const int index = menu_->findData(QVariant::fromValue<qlonglong>(state.season));
    if (menu_->currentIndex() != index) menu_->setCurrentIndex(index);
    InPlace::setEnabled(*refresh_, !state.refreshing);
    InPlace::setText(*field_, qs(state.acrossQuery));

    const bool searching = EpisodeLogic::searching(state.acrossQuery);
    const std::vector<Line> now = lines(state, file);
    // The search flag is compared too, because it decides what a click on a row does, even where
    // the lines are equal. A new choice of episode alone changes neither, so the rows are kept and
    // only their marks move.
    if (now != listed_ || searching != listedSearching_) rebuildList(now, searching);
    for (QWidget* widget : episodeRows_) {
        auto* episodeRow = static_cast<EpisodeRow*>(widget);
        const int64_t season = episodeRow->property("season").toLongLong();
        const int64_t number = episodeRow->property("number").toLongLong();
        // Outside a search the rows all belong to the selected season, so the number is enough. In
        // a search S01E05 and S02E05 share the number 5, and the season decides between them. With
        // no episode chosen, no row matches.
        const bool chosen = state.episode == number && (!searching || state.season == season);
        episodeRow->setChosen(chosen);
    }
    presenting_ = false;
}

void EpisodeSection::rebuildList(const std::vector<Line>& lines, bool searching) {
    listed_ = lines;
    listedSearching_ = searching;
    // The pointers are dropped before their rows go, so that present() cannot reach a row that is
    // waiting to be deleted.
    episodeRows_.clear();
    // A row may be the one whose click led here, so it goes once that click is over.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater() acts only once control is back in the event loop; hiding the widget
            // and taking it from its parent removes it from the list at once.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the layout item over, so it is deleted here. That does not delete the
        // widget it held, and the stretch is an item without one.
        delete item;
    }
    for (const Line& line : lines) {
        switch (line.kind) {
            case Line::Kind::loading: {
                auto* spinner = new LoadingRow(QString(), listBody_);
                spinner->label()->hide();
                auto* box = new QWidget(listBody_);
                box->setObjectName("acrossLoading");
                auto* boxLayout = new QHBoxLayout(box);
                boxLayout->setContentsMargins(8, 8, 8, 8);
                boxLayout->addStretch(1);
                boxLayout->addWidget(spinner);
                boxLayout->addStretch(1);
                listLayout_->addWidget(box);
                break;
            }
            case Line::Kind::hint:
            case Line::Kind::stopsAt: {
                const bool stops = line.kind == Line::Kind::stopsAt;
                auto* text = new ToneLabel(qs(line.text), stops ? Tone::orange : Tone::secondary, TextStyle::caption);
                text->setObjectName(stops ? "stopsAt" : "listHint");
                text->setAlignment(Qt::AlignCenter);
                text->setWordWrap(true);
                listLayout_->addWidget(padded(text, listBody_));
                break;
            }
            case Line::Kind::episode: {
                const int64_t season = line.season;
                const int64_t number = line.ep.episode_number;
                std::function<void()> clicked;
                // A search hit can lie in another season than the selected one, so its click
                // passes season and number together; a row of the selected season sets the number
                // alone. Both are copied into the callback, which outlives the line they come
                // from.
                if (searching)
                    clicked = [this, season, number] { actions_.choose(season, number); };
                else
                    clicked = [this, number] {
                        actions_.change([number](MatchPickerState& state) { state.episode = number; });
                    };
                auto* episodeRow = new EpisodeRow(rowTexts(line), labelColumn, std::move(clicked), listBody_);
                // The name follows the label, "episode-E7" in a season and "episode-S02E05" in a
                // search. The two properties below are what present() reads to find the chosen
                // row.
                episodeRow->setObjectName(qs("episode-" + line.label));
                episodeRow->setProperty("season", QVariant::fromValue<qlonglong>(season));
                episodeRow->setProperty("number", QVariant::fromValue<qlonglong>(number));
                listLayout_->addWidget(episodeRow);
                episodeRows_.push_back(episodeRow);
                break;
            }
        }
    }
    listLayout_->addStretch(1);
    // Shown now rather than when the layout next runs, so the list never shows a frame without them.
    for (int i = 0; i < listLayout_->count(); ++i)
        if (QWidget* widget = listLayout_->itemAt(i)->widget()) widget->show();
}

}  // namespace corvel
