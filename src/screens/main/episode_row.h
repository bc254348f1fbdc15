// One episode in a match picker's episode list: its label in a fixed column, its title on one line,
// then its date and length when known, on the sheet's soft band while it is the chosen one.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace corvel {

class EpisodeRow : public QWidget {
public:
    struct Texts {
        QString label;  // "E7", "S02E05"
        QString title;
        QString date;     // none when empty
        QString minutes;  // none when empty
    };
    // With `clicked` the whole row takes the click; without it mouse events pass to the list that
    // holds the row.
    EpisodeRow(const Texts& texts, int labelWidth, std::function<void()> clicked, QWidget* parent = nullptr);

    void setChosen(bool chosen);
    bool chosen() const { return chosen_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> clicked_;
    bool chosen_ = false;
};

}  // namespace corvel
