// The rows of the track lists: a checkbox whose label is a line of texts (a title cut to one line,
// a detail, a note) with a second line under it, and a divider below; plus the lists' section
// headers. The checkbox never changes by itself: a click announces the wanted value and the row
// shows what the model then holds.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "screens/kit/tone_views.h"

class QVBoxLayout;

namespace corvel {

enum class Tone;
enum class TextStyle;

// A checkbox that stays as it is when clicked; clicked(checked) carries the value it shows, so the
// wanted value is its opposite. It draws its own box, filled with the accent colour when ticked, so
// that an unticked box stands out from the window in both looks.
class ChoiceBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ChoiceBox(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
};

// A one-line label in a semantic colour that cuts its text with "…" when it is too narrow; it
// keeps at least `keep` points of its text before it does (as little as "W…" by default). With
// word wrap on it wraps as a label does.
class OneLineLabel : public ToneLabel {
    Q_OBJECT
public:
    OneLineLabel(const QString& text, Tone tone, TextStyle style, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    void setKeptWidth(int keep) { keep_ = keep; }

private:
    int keep_ = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A thin line in the separator colour across the full width.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ChoiceRow : public QWidget {
    Q_OBJECT
public:
    // `padding` above and below the content, in points.
    explicit ChoiceRow(int padding, QWidget* parent = nullptr);

    void setChecked(bool checked);
    void setCheckable(bool enabled);
    void setTitle(const QString& title);
    void setDetail(const QString& detail, Tone tone);
    // Shown only when not empty.
    void setNote(const QString& note);
    void setSecond(const QString& text, Tone tone);
    // The second line wraps to at most this many lines; 1 by default.
    void setSecondLines(int lines);

    ChoiceBox* box() const { return box_; }
    QString title() const { return title_->text(); }
    QString detail() const { return detail_->text(); }
    QString note() const { return note_->isHidden() ? QString() : note_->text(); }
    QString second() const { return second_->isHidden() ? QString() : second_->text(); }
    Tone detailTone() const { return detail_->tone(); }
    Tone secondTone() const { return second_->tone(); }

Q_SIGNALS:
    void wanted(bool checked);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ChoiceBox* box_;
    OneLineLabel* title_;
    OneLineLabel* detail_;
    ToneLabel* note_;
    OneLineLabel* second_;
};

// A section header: the symbol (none when empty) and the title (given in upper case), caption
// semibold, secondary.
QWidget* sectionHeader(const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);

}  // namespace corvel
