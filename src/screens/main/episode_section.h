// The match picker's season and episode section for a picked show: the season menu, "Refresh
// from TMDB", the way to the hand-tagging form, the every-season search field and a short list of
// the season's episodes or of the episodes found in every season. It draws from the sheet's state
// and hands every choice back through its actions.
#pragma once

#include <QComboBox>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "identify/resolved_file.h"
#include "screens/main/match_picker_state.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvel {

class SubmitField;

class EpisodeSection : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const std::function<void(MatchPickerState&)>&)> change;
        std::function<void()> refresh;
        std::function<void()> handTag;
        std::function<void(int64_t season, int64_t episode)> choose;
    };

    explicit EpisodeSection(Actions actions, QWidget* parent = nullptr);

    // Shows the state for the picked row and the sheet's file.
    void present(const MatchPickerState& state, const MatchPickerRow& row, const std::optional<ResolvedFile>& file);

    // One line of the list as drawn: a spinner, a hint, an episode, or the orange hint after them.
    struct Line {
        enum class Kind { loading, hint, episode, stopsAt };
        Kind kind = Kind::hint;
        std::string text;
        std::string label;
        int64_t season = 0;
        TMDBEpisode ep;
        bool operator==(const Line&) const = default;
    };
    // The lines of the list for a state, without their chosen marks.
    static std::vector<Line> lines(const MatchPickerState& state, const std::optional<ResolvedFile>& file);

private:
    void fillMenu(std::optional<int64_t> seasons);
    void rebuildList(const std::vector<Line>& lines, bool searching);

    Actions actions_;
    QComboBox* menu_ = nullptr;
    QPushButton* refresh_ = nullptr;
    SubmitField* field_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* listBody_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::optional<std::optional<int64_t>> menuSeasons_;
    std::vector<Line> listed_;
    std::vector<QWidget*> episodeRows_;
    bool listedSearching_ = false;
    bool presenting_ = false;
};

}  // namespace corvel
