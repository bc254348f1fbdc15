// A text of at most a given number of lines that ends in an ellipsis where it is cut: a file name
// cut in its middle, a title on one line, an overview on two. It asks only for the lines it shows;
// while it is cut, its tooltip holds the whole text.
#pragma once

#include <QString>
#include <QWidget>

namespace corvel {

enum class Tone;
enum class TextStyle;

class ClampedLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    ClampedLabel(const QString& text, int maxLines, Qt::TextElideMode elide, Tone tone, QFont font,
                 QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The lines as drawn at the present width.
    QStringList shownLines() const;
    // Whether the text is cut at the present width.
    bool isCut() const { return cut_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // `cut`, when given, tells whether some of the text did not fit.
    QStringList linesFor(int width, bool* cut = nullptr) const;
    void updateCut();

    QString text_;
    int maxLines_;
    Qt::TextElideMode elide_;
    Tone tone_;
    bool cut_ = false;
};

}  // namespace corvel
