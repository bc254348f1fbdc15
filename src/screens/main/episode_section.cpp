#include "screens/main/episode_section.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/main/clamped_label.h"
#include "screens/main/episode_logic.h"
#include "screens/main/submit_field.h"
#include "screens/review/model_watch.h"
#include "screens/review/small_views.h"
#include "screens/review/symbols.h"
#include "screens/review/theme.h"

namespace corvel {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr int listHeight = 140;
constexpr int labelColumn = 56;

// The band behind a chosen episode: the results list's soft selection, so the row's secondary
// texts stay readable.
QColor chosenBand() {
    QColor band = Theme::color(Tone::text);
    band.setAlphaF(0.12);
    return band;
}

// One episode: its label in a fixed column, its name on one line, then its date and length. The
// whole row takes the click.
class EpisodeRow : public QWidget {
public:
    EpisodeRow(const EpisodeSection::Line& line, std::function<void()> clicked, QWidget* parent)
        : QWidget(parent), clicked_(std::move(clicked)) {
        setObjectName(qs("episode-" + line.label));
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 4, 8, 4);
        auto* label = new ToneLabel(qs(line.label), Tone::secondary, TextStyle::body, this);
        label->setObjectName("label");
        label->setFixedWidth(labelColumn);
        layout->addWidget(label);
        auto* name =
            new ClampedLabel(qs(line.ep.name), 1, Qt::ElideRight, Tone::text, Theme::font(TextStyle::body), this);
        name->setObjectName("name");
        name->setMinimumWidth(40);
        name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        layout->addWidget(name);
        layout->addStretch(1);
        if (line.ep.air_date && !line.ep.air_date->empty()) {
            auto* date = new ToneLabel(qs(*line.ep.air_date), Tone::secondary, TextStyle::caption, this);
            date->setObjectName("airDate");
            layout->addWidget(date);
        }
        if (line.ep.runtime) {
            auto* runtime = new ToneLabel(qs(EpisodeLogic::runtimeText(*line.ep.runtime)), Tone::secondary,
                                          TextStyle::caption, this);
            runtime->setObjectName("runtime");
            layout->addWidget(runtime);
        }
    }

    void setChosen(bool chosen) {
        if (chosen == chosen_) return;
        chosen_ = chosen;
        setProperty("chosen", chosen);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!chosen_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(chosenBand());
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
    }

private:
    std::function<void()> clicked_;
    bool chosen_ = false;
};

// "Refresh from TMDB" with its symbol, in the small size; the symbol follows the look.
class RefreshButton : public QPushButton {
public:
    explicit RefreshButton(QWidget* parent) : QPushButton(qs(EpisodeLogic::refreshTitle), parent) {
        setFont(Theme::font(TextStyle::callout));
        setToolTip(qs(EpisodeLogic::refreshHelp));
        setIconSize({13, 13});
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setMinimumWidth(fontMetrics().horizontalAdvance(text()) + 40);
        setAutoDefault(false);
        updateIcon();
    }

protected:
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) updateIcon();
    }

private:
    void updateIcon() {
        setIcon(Symbols::icon("arrow.clockwise", Theme::color(isEnabled() ? Tone::text : Tone::tertiary), 13));
    }
};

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
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->viewport()->setAutoFillBackground(false);
    listBody_ = new QWidget(scroll_);
    listBody_->setObjectName("episodeLines");
    listBody_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listBody_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    listLayout_->addStretch(1);
    scroll_->setWidget(listBody_);
    layout->addWidget(scroll_);
}

std::vector<EpisodeSection::Line> EpisodeSection::lines(const MatchPickerState& state,
                                                        const std::optional<ResolvedFile>& file) {
    std::vector<Line> made;
    if (EpisodeLogic::searching(state.acrossQuery)) {
        const std::vector<EpisodeLogic::Hit> hits = EpisodeLogic::acrossResults(state.acrossQuery, state.allSeasons);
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
    if (state.episodes.empty())
        made.push_back({.kind = Line::Kind::hint, .text = std::string(EpisodeLogic::noEpisodes)});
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
    if (menuSeasons_ == seasons) return;
    menuSeasons_ = seasons;
    menu_->clear();
    for (const EpisodeLogic::SeasonItem& item : EpisodeLogic::seasonMenu(seasons))
        menu_->addItem(qs(item.label), QVariant::fromValue<qlonglong>(item.value));
}

void EpisodeSection::present(const MatchPickerState& state, const MatchPickerRow& row,
                             const std::optional<ResolvedFile>& file) {
    presenting_ = true;
    fillMenu(row.seasons);
    const int index = menu_->findData(QVariant::fromValue<qlonglong>(state.season));
    if (menu_->currentIndex() != index) menu_->setCurrentIndex(index);
    InPlace::setEnabled(*refresh_, !state.refreshing);
    InPlace::setText(*field_, qs(state.acrossQuery));

    const bool searching = EpisodeLogic::searching(state.acrossQuery);
    const std::vector<Line> now = lines(state, file);
    if (now != listed_ || searching != listedSearching_) rebuildList(now, searching);
    for (QWidget* widget : episodeRows_) {
        auto* episodeRow = static_cast<EpisodeRow*>(widget);
        const int64_t season = episodeRow->property("season").toLongLong();
        const int64_t number = episodeRow->property("number").toLongLong();
        const bool chosen = state.episode == number && (!searching || state.season == season);
        episodeRow->setChosen(chosen);
    }
    presenting_ = false;
}

void EpisodeSection::rebuildList(const std::vector<Line>& lines, bool searching) {
    listed_ = lines;
    listedSearching_ = searching;
    episodeRows_.clear();
    // A row may be the one whose click led here, so it goes once that click is over.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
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
                if (searching)
                    clicked = [this, season, number] { actions_.choose(season, number); };
                else
                    clicked = [this, number] {
                        actions_.change([number](MatchPickerState& state) { state.episode = number; });
                    };
                auto* episodeRow = new EpisodeRow(line, std::move(clicked), listBody_);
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
