// A tool button showing one of Corvel's symbols in the window's text colour, redrawn when the look
// changes.
#pragma once

#include <QToolButton>

namespace corvel {

class SymbolButton : public QToolButton {
    Q_OBJECT
public:
    SymbolButton(QString symbol, const QString& title, const QString& help, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();
    QString symbol_;
};

}  // namespace corvel
