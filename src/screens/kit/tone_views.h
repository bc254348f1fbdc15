// Texts and marks in the look's semantic colours, which they keep through changes of the look: a
// label (ToneLabel), a symbol (SymbolView) and a coloured caption in a pill (Badge). They read no
// model; sizes are in points.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace corvel {

enum class Tone;
enum class TextStyle;

// A label in one of the semantic colours (secondary for second lines and counts, green, orange),
// which it keeps through changes of the look.
class ToneLabel : public QLabel {
    Q_OBJECT
public:
    ToneLabel(const QString& text, Tone tone, TextStyle style, QWidget* parent = nullptr);
    void setTone(Tone tone);
    Tone tone() const { return tone_; }

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyTone();
    Tone tone_;
    bool applying_ = false;
};

// A symbol drawn in a semantic colour of the current look.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString name, Tone tone, int size, QWidget* parent = nullptr);
    void setSymbol(const QString& name, Tone tone);
    const QString& name() const { return name_; }
    Tone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    Tone tone_;
};

// A caption in medium weight, green when good and orange otherwise, in a quaternary capsule.
class Badge : public QWidget {
    Q_OBJECT
public:
    Badge(QString text, bool good, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    bool isGood() const { return good_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool good_;
};

}  // namespace corvel
