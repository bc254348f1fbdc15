// What a page shows when it has nothing to show yet: the view of an empty screen (Placard) and a
// loading line (LoadingRow). They read no model; sizes are in points.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace corvel {

class ToneLabel;

// What an empty screen shows: a large symbol, a bold title and, when given, a description.
class Placard : public QWidget {
    Q_OBJECT
public:
    Placard(const QString& symbol, const QString& title, const QString& description = {}, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& description);
};

// A small spinner and a secondary text: what a page shows while its entry is not loaded. The
// spinner stands still when animations are off.
class LoadingRow : public QWidget {
    Q_OBJECT
public:
    explicit LoadingRow(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QLabel* label() const;

private:
    class Spinner;
    ToneLabel* label_;
};

}  // namespace corvel
