/*
 * Builds the picture, sound and subtitle sections once, then fills them from a copy of the plan on
 * each call of present(). Kept choices stand in rows of their own, while left-out ones go into a
 * disclosure whose rows are created by a callback. Row callbacks read the stored copy through
 * index maps, so the copy and the maps must be renewed before the rows are synced. A click takes
 * the other way: it fetches the current binding, has the presenter compute a changed plan and sets
 * that, without touching the stored copy.
 */
#include "screens/review/track_list.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "screens/kit/chevron_disclosure.h"
#include "screens/kit/theme.h"
#include "screens/kit/tone_views.h"
#include "screens/review/choice_row.h"
#include "screens/review/track_list_presenter.h"

namespace corvel {
namespace {

namespace Presenter = TrackListPresenter;

QString text(const std::string& value) { return QString::fromStdString(value); }

// Returns the holder rather than its layout, so the caller can name it and add further widgets
// under the header. Adding it to the list hands its ownership to the widget that carries the list.
QWidget* section(QVBoxLayout& list, const char* title, const char* symbol) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(sectionHeader(text(Presenter::sectionTitle(title)), QString::fromLatin1(symbol)));
    list.addWidget(holder);
    return holder;
}

QVBoxLayout* stack(QWidget* holder) {
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Keys come out in plan order, which is the order the rows are synced with. Calling it once with
// true and once with false splits the choices into two lists with no choice in both.
template <class Choice, class Key>
std::vector<Key> keysOf(const std::vector<Choice>& choices, bool kept, Key (*key)(const Choice&)) {
    std::vector<Key> keys;
    for (const Choice& choice : choices)
        if (choice.keep == kept) keys.push_back(key(choice));
    return keys;
}

int64_t soundKey(const AudioChoice& choice) { return choice.track.number; }
std::string subtitleKey(const SubChoice& choice) { return choice.id; }

template <class Choice>
size_t leftOutCount(const std::vector<Choice>& choices) {
    return static_cast<size_t>(
        std::count_if(choices.begin(), choices.end(), [](const Choice& choice) { return !choice.keep; }));
}

}  // namespace

// Leaves the texts that depend on a plan empty; present() has to run before the list shows
// anything of a file.
TrackList::TrackList(PlanSource plan, Disclosures& open, QWidget* parent)
    : QWidget(parent), source_(std::move(plan)), open_(open) {
    setObjectName(QStringLiteral("trackList"));
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(22);

    picture_ = section(*list, "Picture", "tv");
    picture_->setObjectName(QStringLiteral("pictureSection"));
    unsupported_ = new QWidget;
    auto* warning = new QHBoxLayout(unsupported_);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(6);
    // Sizes the warning symbol to one line of callout text, and the top alignment keeps it beside
    // the first line when the reason wraps.
    const int calloutHeight = QFontMetrics(Theme::font(TextStyle::callout)).height();
    warning->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Tone::orange, calloutHeight), 0,
                       Qt::AlignTop);
    unsupportedText_ = new ToneLabel({}, Tone::orange, TextStyle::callout);
    unsupportedText_->setObjectName(QStringLiteral("pictureUnsupported"));
    unsupportedText_->setWordWrap(true);
    warning->addWidget(unsupportedText_, 1);
    picture_->layout()->addWidget(unsupported_);
    copied_ = new QWidget;
    auto* copy = new QHBoxLayout(copied_);
    copy->setContentsMargins(0, 0, 0, 0);
    pictureText_ = new ToneLabel({}, Tone::text, TextStyle::callout);
    pictureText_->setObjectName(QStringLiteral("pictureLine"));
    copy->addWidget(pictureText_);
    copy->addStretch(1);
    auto* badge = new Badge(QStringLiteral("Copied as it is"), true);
    badge->setObjectName(QStringLiteral("pictureBadge"));
    copy->addWidget(badge);
    picture_->layout()->addWidget(copied_);

    QWidget* sound = section(*list, "Sound", "speaker.wave.2");
    sound->setObjectName(QStringLiteral("soundSection"));
    auto* keptSound = new QWidget;
    // The row callbacks take a key and look the choice up at the time of the call, so a rebuilt
    // plan with another order needs no new callbacks.
    keptSound_ = std::make_unique<KeyedRows<int64_t, ChoiceRow>>(
        *stack(keptSound), 0, [this](const int64_t& key) { return makeSoundRow(key); },
        [this](ChoiceRow& row, const int64_t& key) { updateSound(row, key); });
    sound->layout()->addWidget(keptSound);
    // leftOutSound_ stays null until this callback runs, which is why other methods test it first.
    // The sync at the end fills the new rows from the plan already stored, without waiting for the
    // next present().
    soundGroup_ = makeGroup(sound, open_.sound, [this](QVBoxLayout& rows) {
        leftOutSound_ = std::make_unique<KeyedRows<int64_t, ChoiceRow>>(
            rows, 0, [this](const int64_t& key) { return makeSoundRow(key); },
            [this](ChoiceRow& row, const int64_t& key) { updateSound(row, key); });
        leftOutSound_->sync(keysOf(shown_.audio, false, soundKey));
    });

    QWidget* subtitles = section(*list, "Subtitles", "captions.bubble");
    subtitles->setObjectName(QStringLiteral("subtitleSection"));
    noSubtitles_ = new ToneLabel(QStringLiteral("No subtitles in this file."), Tone::secondary, TextStyle::callout);
    noSubtitles_->setObjectName(QStringLiteral("noSubtitles"));
    subtitles->layout()->addWidget(noSubtitles_);
    auto* keptSubtitles = new QWidget;
    keptSubtitles_ = std::make_unique<KeyedRows<std::string, ChoiceRow>>(
        *stack(keptSubtitles), 0, [this](const std::string& key) { return makeSubtitleRow(key); },
        [this](ChoiceRow& row, const std::string& key) { updateSubtitle(row, key); });
    subtitles->layout()->addWidget(keptSubtitles);
    // Works as the sound group does, with string ids as keys: the rows are synced as soon as they
    // exist, from whatever plan is stored.
    subtitleGroup_ = makeGroup(subtitles, open_.subtitles, [this](QVBoxLayout& rows) {
        leftOutSubtitles_ = std::make_unique<KeyedRows<std::string, ChoiceRow>>(
            rows, 0, [this](const std::string& key) { return makeSubtitleRow(key); },
            [this](ChoiceRow& row, const std::string& key) { updateSubtitle(row, key); });
        leftOutSubtitles_->sync(keysOf(shown_.subs, false, subtitleKey));
    });

    footnote_ = new ToneLabel({}, Tone::secondary, TextStyle::caption);
    footnote_->setObjectName(QStringLiteral("planFootnote"));
    footnote_->setWordWrap(true);
    list->addWidget(footnote_);
    list->addStretch(1);
}

// Defined here because the header merely forward declares ChoiceRow, and destroying the row
// holders needs the full type. The holders are destroyed before QWidget deletes the child widgets.
TrackList::~TrackList() = default;

// Wraps the disclosure in a padded widget that starts hidden; present() shows that wrapper once
// something is left out, so an empty group takes its margins away with it. `made` receives the
// layout to put rows in, and `open` is held by reference for as long as the group can be clicked.
ChevronDisclosure* TrackList::makeGroup(QWidget* section, bool& open, std::function<void(QVBoxLayout&)> made) {
    auto* padded = new QWidget;
    auto* layout = new QVBoxLayout(padded);
    layout->setContentsMargins(0, 5, 0, 5);
    auto* group = new ChevronDisclosure(
        {},
        [made = std::move(made)] {
            auto* rows = new QWidget;
            made(*stack(rows));
            return rows;
        },
        padded);
    group->titleButton()->setFont(Theme::font(TextStyle::callout));
    layout->addWidget(group);
    section->layout()->addWidget(padded);
    padded->hide();
    // Restores the remembered state through a click before the handler below is connected, so
    // restoring doesn't write back to `open`.
    if (open) group->titleButton()->click();
    connect(group->titleButton(), &QAbstractButton::clicked, this, [group, &open] { open = group->isOpen(); });
    return group;
}

// The click handler holds the track number instead of a position, so it still names the same track
// after the plan has changed length.
ChoiceRow* TrackList::makeSoundRow(int64_t trackNumber) {
    auto* row = new ChoiceRow(5);
    row->setObjectName(QStringLiteral("sound.%1").arg(trackNumber));
    row->setSecondLines(2);
    connect(row, &ChoiceRow::wanted, this, [this, trackNumber](bool keep) { writeSound(trackNumber, keep); });
    return row;
}

ChoiceRow* TrackList::makeSubtitleRow(const std::string& id) {
    auto* row = new ChoiceRow(4);
    row->setObjectName(QStringLiteral("subtitle.") + text(id));
    connect(row, &ChoiceRow::wanted, this, [this, id](bool keep) { writeSubtitle(id, keep); });
    return row;
}

// Everything the update callbacks read is renewed first: the plan, both index maps, the details
// and the checked flags. Syncing earlier would let a row look up a key that the old maps lack, or
// pair a choice with another one's detail.
void TrackList::present(const ConvertPlan& plan, std::optional<double> checking) {
    shown_ = plan;
    checking_ = checking;
    soundIndex_.clear();
    for (size_t i = 0; i < shown_.audio.size(); ++i) soundIndex_[shown_.audio[i].track.number] = i;
    subtitleIndex_.clear();
    for (size_t i = 0; i < shown_.subs.size(); ++i) subtitleIndex_[shown_.subs[i].id] = i;
    subDetails_ = Presenter::subDetails(shown_.subs);
    checked_ = Presenter::checkedChoices(shown_.subs);

    // A plan without video hides the whole picture section. With video, either the warning or the
    // copied line is visible, and just the visible one gets new text.
    InPlace::setVisible(*picture_, shown_.video.has_value());
    if (shown_.video) {
        const auto& reason = shown_.videoVerdict.unsupportedReason;
        InPlace::setVisible(*unsupported_, reason.has_value());
        InPlace::setVisible(*copied_, !reason);
        if (reason)
            InPlace::setText(*unsupportedText_, text(Presenter::unsupportedLine(*reason)));
        else
            InPlace::setText(*pictureText_, text(Presenter::pictureLine(*shown_.video)));
    }

    // A choice whose keep flag has flipped leaves one key list and enters the other here, so its
    // row changes place in a single pass.
    keptSound_->sync(keysOf(shown_.audio, true, soundKey));
    if (leftOutSound_) leftOutSound_->sync(keysOf(shown_.audio, false, soundKey));
    const size_t soundLeftOut = leftOutCount(shown_.audio);
    soundGroup_->titleButton()->setText(text(Presenter::soundGroupTitle(soundLeftOut)));
    // The parent is the padded wrapper from makeGroup(), so hiding it removes the padding along
    // with the title.
    InPlace::setVisible(*soundGroup_->parentWidget(), soundLeftOut > 0);

    InPlace::setVisible(*noSubtitles_, shown_.subs.empty());
    keptSubtitles_->sync(keysOf(shown_.subs, true, subtitleKey));
    if (leftOutSubtitles_) leftOutSubtitles_->sync(keysOf(shown_.subs, false, subtitleKey));
    const size_t subtitlesLeftOut = leftOutCount(shown_.subs);
    subtitleGroup_->titleButton()->setText(text(Presenter::subtitleGroupTitle(subtitlesLeftOut)));
    InPlace::setVisible(*subtitleGroup_->parentWidget(), subtitlesLeftOut > 0);

    InPlace::setText(*footnote_, text(Presenter::footnote(shown_.chapters.size())));
}

// The keys synced come from the same plan as the index, so at() finds them; a key from elsewhere
// would make it throw.
void TrackList::updateSound(ChoiceRow& row, int64_t trackNumber) {
    const AudioChoice& choice = shown_.audio[soundIndex_.at(trackNumber)];
    row.setChecked(choice.keep);
    row.setTitle(text(choice.label));
    row.setDetail(text(choice.codec), Tone::secondary);
    row.setNote(choice.isDefault ? QStringLiteral("plays first") : QString());
    const auto second = Presenter::soundSecondLine(choice);
    row.setSecond(text(second.text), second.tone);
}

// One index serves three parallel lists: the choices, their details and their checked flags. It is
// valid because present() derives them from the same plan.
void TrackList::updateSubtitle(ChoiceRow& row, const std::string& id) {
    const size_t index = subtitleIndex_.at(id);
    const SubChoice& choice = shown_.subs[index];
    row.setChecked(choice.keep);
    // A choice with an unsupported reason can't be ticked, and its reason takes the place of the
    // usual detail. withSubtitle() refuses such a choice as well.
    row.setCheckable(!choice.unsupportedReason);
    row.setTitle(text(choice.label));
    if (choice.unsupportedReason)
        row.setDetail(text(*choice.unsupportedReason), Tone::orange);
    else
        row.setDetail(text(subDetails_[index]), Tone::secondary);
    // Tests whether a progress value exists, not its size: at 0.0 the checking line already
    // appears, and without a value it is cleared.
    const bool checking = checking_ && checked_[index];
    row.setSecond(checking ? text(Presenter::checkingLine(*checking_)) : QString(), Tone::secondary);
}

// Looks among the kept rows first. A left-out track gives null as long as the group's rows have
// not been created.
ChoiceRow* TrackList::soundRow(int64_t trackNumber) const {
    if (ChoiceRow* row = keptSound_->row(trackNumber)) return row;
    return leftOutSound_ ? leftOutSound_->row(trackNumber) : nullptr;
}

ChoiceRow* TrackList::subtitleRow(const std::string& id) const {
    if (ChoiceRow* row = keptSubtitles_->row(id)) return row;
    return leftOutSubtitles_ ? leftOutSubtitles_->row(id) : nullptr;
}

// The plan held at the moment of the click decides: the analysis may have replaced the drawn one.
void TrackList::writeSound(int64_t trackNumber, bool keep) {
    const auto binding = source_();
    if (!binding) return;
    // No result means the current plan has lost this track; nothing is set then, and the click has
    // no effect on the model.
    if (auto changed = Presenter::withSound(binding->get(), trackNumber, keep)) binding->set(std::move(*changed));
}

void TrackList::writeSubtitle(const std::string& id, bool keep) {
    const auto binding = source_();
    if (!binding) return;
    // Here the result is also missing when the choice has become unsupported since the row was
    // drawn.
    if (auto changed = Presenter::withSubtitle(binding->get(), id, keep)) binding->set(std::move(*changed));
}

}  // namespace corvel
