// The conversion plan of one Matroska file as the Tracks page shows it: whether the picture is
// copied, what becomes of each sound track, which subtitles go into the new file, and a checkbox
// for each sound and subtitle choice. It draws the plan it is given and writes a click through the
// plan binding, asked for again at that moment.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/binding.h"
#include "convert/convert_plan.h"
#include "screens/kit/model_watch.h"

class QVBoxLayout;

namespace corvel {

class Badge;
class ChevronDisclosure;
class ChoiceRow;
class SymbolView;
class ToneLabel;

class TrackList : public QWidget {
    Q_OBJECT
public:
    // The binding of the plan the model holds now; none once it is gone.
    using PlanSource = std::function<std::optional<Binding<ConvertPlan>>()>;

    // Which of the two groups of left-out choices are open; kept by the page per file.
    struct Disclosures {
        bool sound = false;
        bool subtitles = false;
    };

    // `open` outlives the list.
    TrackList(PlanSource plan, Disclosures& open, QWidget* parent = nullptr);
    ~TrackList() override;

    // Draws `plan`, with the checking lines while the file's analysis runs.
    void present(const ConvertPlan& plan, std::optional<double> checking);

    // The rows as drawn, for tests and the gallery.
    ChoiceRow* soundRow(int64_t trackNumber) const;
    ChoiceRow* subtitleRow(const std::string& id) const;
    ChevronDisclosure* soundGroup() const { return soundGroup_; }
    ChevronDisclosure* subtitleGroup() const { return subtitleGroup_; }

private:
    ChoiceRow* makeSoundRow(int64_t trackNumber);
    ChoiceRow* makeSubtitleRow(const std::string& id);
    void writeSound(int64_t trackNumber, bool keep);
    void writeSubtitle(const std::string& id, bool keep);
    void updateSound(ChoiceRow& row, int64_t trackNumber);
    void updateSubtitle(ChoiceRow& row, const std::string& id);
    ChevronDisclosure* makeGroup(QWidget* holder, bool& open, std::function<void(QVBoxLayout&)> made);

    PlanSource source_;
    Disclosures& open_;
    ConvertPlan shown_;
    std::optional<double> checking_;
    std::map<int64_t, size_t> soundIndex_;
    std::map<std::string, size_t> subtitleIndex_;
    std::vector<std::string> subDetails_;
    std::vector<bool> checked_;

    QWidget* picture_;
    QWidget* unsupported_;
    ToneLabel* unsupportedText_;
    QWidget* copied_;
    ToneLabel* pictureText_;
    ToneLabel* noSubtitles_;
    ToneLabel* footnote_;
    ChevronDisclosure* soundGroup_;
    ChevronDisclosure* subtitleGroup_;
    std::unique_ptr<KeyedRows<int64_t, ChoiceRow>> keptSound_;
    std::unique_ptr<KeyedRows<int64_t, ChoiceRow>> leftOutSound_;
    std::unique_ptr<KeyedRows<std::string, ChoiceRow>> keptSubtitles_;
    std::unique_ptr<KeyedRows<std::string, ChoiceRow>> leftOutSubtitles_;
};

}  // namespace corvel
