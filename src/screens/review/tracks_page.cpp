/*
 * Shows one of several views for a file: an editable list of in-place tracks, a conversion plan, a
 * fixed note, a loading row or a failure note. refresh() picks the view from the file's extension
 * and the model's present state, and runs on model changes, on showing and on a change of file.
 * When data is missing, the loading row leads to a request, made while the page is visible. A
 * counter, raised on hiding and on a change of file, makes late answers to an earlier request
 * harmless. The in-place list writes clicks back through a freshly fetched binding.
 */
#include "screens/review/tracks_page.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/app_model.h"
#include "screens/kit/page_states.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/review/choice_row.h"
#include "screens/review/track_list_presenter.h"

namespace corvel {
namespace {

namespace Presenter = TrackListPresenter;

QString text(const std::string& value) { return QString::fromStdString(value); }

// Gives the rows a holder with no spacing, apart from the wider spacing of the outer list, and
// lets them grow in place between the headers.
QVBoxLayout* rowStack(QVBoxLayout& list) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    list.addWidget(holder);
    return layout;
}

ToneLabel* noneLabel(QVBoxLayout& list, const char* text, const char* name) {
    auto* label = new ToneLabel(QString::fromUtf8(text), Tone::secondary, TextStyle::callout);
    label->setObjectName(QString::fromLatin1(name));
    list.addWidget(label);
    return label;
}

}  // namespace

// Sound and subtitle rows share the same two callbacks, because one index covers the tracks of
// both groups. Left-out tracks stay in their group with the box unticked, so no disclosure is
// needed.
InPlaceTrackList::InPlaceTrackList(TracksSource tracks, QWidget* parent) : QWidget(parent), source_(std::move(tracks)) {
    setObjectName(QStringLiteral("inPlaceList"));
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(14);
    const auto make = [this](const int64_t& id) { return makeRow(id); };
    const auto update = [this](ChoiceRow& row, const int64_t& id) { updateRow(row, id); };

    list->addWidget(sectionHeader(text(Presenter::sectionTitle("Sound"))));
    noSound_ = noneLabel(*list, "No sound tracks.", "noSound");
    sound_ = std::make_unique<KeyedRows<int64_t, ChoiceRow>>(*rowStack(*list), 0, make, update);
    list->addWidget(sectionHeader(text(Presenter::sectionTitle("Subtitles"))));
    noSubtitles_ = noneLabel(*list, "No subtitles in this file.", "noSubtitles");
    subtitles_ = std::make_unique<KeyedRows<int64_t, ChoiceRow>>(*rowStack(*list), 0, make, update);

    auto* footnote = new QWidget;
    auto* line = new QHBoxLayout(footnote);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    footnoteSymbol_ = new SymbolView(QStringLiteral("info.circle"), Tone::secondary,
                                     QFontMetrics(Theme::font(TextStyle::callout)).height(), footnote);
    footnoteSymbol_->setObjectName(QStringLiteral("footnoteSymbol"));
    line->addWidget(footnoteSymbol_, 0, Qt::AlignTop);
    footnote_ = new ToneLabel({}, Tone::secondary, TextStyle::caption, footnote);
    footnote_->setObjectName(QStringLiteral("inPlaceFootnote"));
    footnote_->setWordWrap(true);
    line->addWidget(footnote_, 1);
    list->addWidget(footnote);
    list->addStretch(1);
}

InPlaceTrackList::~InPlaceTrackList() = default;

// Stores the tracks and fills the index before syncing, as updateRow() reads both. A track that
// isn't audio goes under the subtitles, and both groups keep the order of the input.
void InPlaceTrackList::present(const std::vector<InPlaceTrack>& tracks) {
    shown_ = tracks;
    index_.clear();
    std::vector<int64_t> sound, subtitles;
    size_t leftOut = 0;
    for (size_t i = 0; i < shown_.size(); ++i) {
        const InPlaceTrack& track = shown_[i];
        index_[track.id] = i;
        (track.kind == InPlaceTrack::Kind::audio ? sound : subtitles).push_back(track.id);
        if (!track.keep) ++leftOut;
    }
    InPlace::setVisible(*noSound_, sound.empty());
    sound_->sync(sound);
    InPlace::setVisible(*noSubtitles_, subtitles.empty());
    subtitles_->sync(subtitles);

    InPlace::setVisible(*footnoteSymbol_, leftOut > 0);
    // The footnote grows from caption to callout size, with a symbol beside it, once at least one
    // track is left out. The font is set just when it differs.
    const QFont font = Theme::font(leftOut > 0 ? TextStyle::callout : TextStyle::caption);
    if (footnote_->font() != font) footnote_->setFont(font);
    InPlace::setText(*footnote_, text(Presenter::inPlaceFootnote(leftOut)));
}

// Searches both groups, as the caller gives an id without a kind; null when neither has it.
ChoiceRow* InPlaceTrackList::row(int64_t id) const {
    if (ChoiceRow* found = sound_->row(id)) return found;
    return subtitles_->row(id);
}

ChoiceRow* InPlaceTrackList::makeRow(int64_t id) {
    auto* row = new ChoiceRow(5);
    row->setObjectName(QStringLiteral("track.%1").arg(id));
    connect(row, &ChoiceRow::wanted, this, [this, id](bool keep) { write(id, keep); });
    return row;
}

// Relies on present() having indexed the id. The second line is filled for a left-out track and
// emptied again when the track is kept.
void InPlaceTrackList::updateRow(ChoiceRow& row, int64_t id) {
    const InPlaceTrack& track = shown_[index_.at(id)];
    row.setChecked(track.keep);
    row.setTitle(text(track.label()));
    row.setDetail(text(track.codec), Tone::secondary);
    // The enabled flag of a subtitle track says nothing about what plays first.
    row.setNote(track.kind == InPlaceTrack::Kind::audio && track.enabled ? QStringLiteral("plays first") : QString());
    row.setSecond(track.keep ? QString() : QStringLiteral("Left out of the new file"), Tone::orange);
}

// Changes the list the model holds at this moment, not the drawn one. If the binding or the track
// has gone, the click is dropped.
void InPlaceTrackList::write(int64_t id, bool keep) {
    const auto binding = source_();
    if (!binding) return;
    if (auto changed = Presenter::withTrack(binding->get(), id, keep)) binding->set(std::move(*changed));
}

// The stretch goes in first, and showContent() later inserts the view above it. The refresh at the
// end may put up a loading row, but it asks for nothing yet since the page isn't visible.
TracksPage::TracksPage(AppModel& model, std::filesystem::path file, QWidget* parent)
    : QWidget(parent), model_(model), file_(std::move(file)) {
    setObjectName(QStringLiteral("tracksPage"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // What the page shows stands at its top, however tall the page is.
    layout_->addStretch(1);
    watch_ = std::make_unique<ModelWatch>(this, [this] { refresh(); });
    watch_->watch(model_.fileWork(),
                  {FileWorkField::plans, FileWorkField::analysisProgress, FileWorkField::inPlaceTracks});
    refresh();
}

TracksPage::~TracksPage() = default;

// Raises the counter so that an answer for the old file is ignored. Clearing the view first is
// needed because showContent() keeps a view of the same kind, and the old list's source still
// holds the old file.
void TracksPage::setFile(std::filesystem::path file) {
    file_ = std::move(file);
    ++showing_;
    failed_ = false;
    asked_ = false;
    showContent(Shown::nothing, [] { return nullptr; });
    refresh();
}

// The cast is sound because shown_ and content_ change together in showContent(); for another kind
// of view the result is null.
TrackList* TracksPage::trackList() const { return shown_ == Shown::plan ? static_cast<TrackList*>(content_) : nullptr; }

InPlaceTrackList* TracksPage::inPlaceList() const {
    return shown_ == Shown::inPlace ? static_cast<InPlaceTrackList*>(content_) : nullptr;
}

void TracksPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A new showing forgets a failed request and asks again.
    failed_ = false;
    refresh();
}

// Ends the current showing: an answer still under way no longer matches the counter, and clearing
// asked_ lets the next showing make its own request.
void TracksPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ++showing_;
    asked_ = false;
}

// Replaces the view when the kind differs and reports whether it did. With the same kind the
// existing widget stays, so a refresh updates rows in place instead of rebuilding them. The
// factory may return null, which leaves the page empty above the stretch.
bool TracksPage::showContent(Shown kind, const std::function<QWidget*()>& make) {
    if (shown_ == kind) return false;
    delete content_;
    content_ = make();
    shown_ = kind;
    if (content_) layout_->insertWidget(0, content_);
    return true;
}

void TracksPage::refresh() {
    switch (Presenter::contentFor(file_)) {
        case Presenter::Content::inPlace:
            // Checked before the binding, so a file marked unreadable shows the note and doesn't
            // go on to the loading row.
            if (model_.tracksUnreadable(file_)) {
                showUnreadable();
            } else if (const auto tracks = model_.inPlaceBinding(file_)) {
                showContent(Shown::inPlace, [this] {
                    // The source holds its own copy of the path and asks the model again on each
                    // call, so a click doesn't depend on the binding used for drawing.
                    return new InPlaceTrackList([&model = model_, file = file_] { return model.inPlaceBinding(file); });
                });
                inPlaceList()->present(tracks->get());
            } else {
                showLoading();
            }
            return;
        case Presenter::Content::quickTime:
            showContent(Shown::quickTime, [] {
                auto* note = new ToneLabel(
                    QStringLiteral("A QuickTime file is copied track for track into a new .m4v. Nothing is converted."),
                    Tone::secondary, TextStyle::body);
                note->setObjectName(QStringLiteral("quickTimeNote"));
                note->setWordWrap(true);
                return note;
            });
            return;
        case Presenter::Content::plan:
            // The plan is read only while the model holds it: once a re-match drops it, the page
            // goes back to the loading row and asks for a new one.
            if (const auto plan = model_.planBinding(file_)) {
                showContent(Shown::plan, [this] {
                    // The disclosure state is looked up by file key, so the open groups are found
                    // again when the page returns to a file it showed before.
                    return new TrackList([&model = model_, file = file_] { return model.planBinding(file); },
                                         open_[FileKey(file_)]);
                });
                const auto& progress = model_.analysisProgress();
                const auto found = progress.find(FileKey(file_));
                // A missing progress entry means no checking lines, whereas an entry of 0.0 does
                // bring them up. The list exists here because showContent() has just ensured the
                // plan view.
                trackList()->present(plan->get(),
                                     found == progress.end() ? std::nullopt : std::optional<double>(found->second));
            } else if (failed_) {
                showUnreadable();
            } else {
                showLoading();
            }
            return;
    }
}

// Serves both ways of failing: tracks the model reports as unreadable, and a plan request that
// ended without a plan.
void TracksPage::showUnreadable() {
    showContent(Shown::failed, [] {
        auto* note =
            new ToneLabel(QStringLiteral("Corvel can't read this file's tracks."), Tone::secondary, TextStyle::body);
        note->setObjectName(QStringLiteral("tracksUnreadable"));
        note->setWordWrap(true);
        return note;
    });
}

void TracksPage::showLoading() {
    // A newly made loading row clears asked_, so a plan that was shown and then dropped is
    // requested afresh. While the row stays, asked_ keeps further refreshes from repeating the
    // request.
    if (showContent(Shown::loading, [] { return new LoadingRow(QStringLiteral("Reading the tracks\u2026")); }))
        asked_ = false;
    // The request belongs to the row being seen: it is made when the row shows.
    if (!asked_ && isVisible()) ask();
}

void TracksPage::ask() {
    // Set before the model is called: if the call leads straight back into refresh(),
    // showLoading() finds the flag and doesn't ask twice.
    asked_ = true;
    if (Presenter::contentFor(file_) == Presenter::Content::inPlace) {
        // Passes an empty callback, as the outcome is read from the model in refresh() when the
        // watched track field changes.
        model_.inPlaceTracks(file_, {});
        return;
    }
    // Waits for a build another caller started: an answer of none then means the plan can't be made.
    model_.planAfterBuild(file_,
                          [alive = QPointer<TracksPage>(this), showing = showing_](std::optional<ConvertPlan> plan) {
                              // Three cases end here: the page has been destroyed, the showing has
                              // changed, or a plan came and the watch on the plans brings it in.
                              // If the request was made at count 4 and the page was hidden since,
                              // the count is 5 and the answer is ignored.
                              if (!alive || alive->showing_ != showing || plan) return;
                              alive->failed_ = true;
                              alive->refresh();
                          });
}

}  // namespace corvel
