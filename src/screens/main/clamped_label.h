// A text of at most a given number of lines that ends in an ellipsis where it is cut: a file name
// cut in its middle, a title on one line, an overview on two. It asks only for the lines it shows.
#pragma once

#include <QString>
#include <QWidget>

namespace corvel {

enum class Tone;
enum class TextStyle;

class ClampedLabel : public QWidget {
    Q_OBJECT
public:
    ClampedLabel(const QString& text, int maxLines, Qt::TextElideMode elide, Tone tone, QFont font,
                 QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The lines as drawn at the present width.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    QString text_;
    int maxLines_;
    Qt::TextElideMode elide_;
    Tone tone_;
};

}  // namespace corvel
