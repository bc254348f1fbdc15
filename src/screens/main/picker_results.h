// The result region of the match picker's searches (TMDB and the catalogue pane): a spinner, a
// placard when nothing was found, or the list; and what every result row starts with: the poster,
// 44 × 66 with rounded corners, and beside it a column whose first line holds the title on one line
// and its year. Each list adds its own lines below (facts, overview, detail) and its own marks
// after the year.
#pragma once

#include <QStackedWidget>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace corvel {

class Placard;
class SoftSelectionList;

class PickerResults : public QStackedWidget {
public:
    enum class Shown { spinner, placard, list };

    // The parts are named after `prefix`: "results", "spinner", "nothingFound", "resultList" without
    // one, "paneResults", "paneSpinner"… with "pane".
    PickerResults(const QString& prefix, const QString& title, const QString& hint, QWidget* parent = nullptr);

    Placard* placard() const { return placard_; }
    SoftSelectionList* list() const { return list_; }
    void showPart(Shown shown);

private:
    Placard* placard_;
    SoftSelectionList* list_;
};

class PickerResultRow : public QWidget {
public:
    static constexpr int thumbWidth = 44;
    static constexpr int thumbHeight = 66;
    static constexpr int padding = 3;

    PickerResultRow(const QString& name, std::optional<QString> poster, const QString& title, std::optional<int> year,
                    QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    // After the year, at the far end of the first line.
    void addToFirstLine(QWidget* widget);
    // Below the lines already there.
    void addLine(QWidget* widget);

private:
    QHBoxLayout* first_;
    QVBoxLayout* lines_;
};

}  // namespace corvel
