// The content of the About window: the application's icon and name, who makes it, the version,
// when the running copy was built and where it lies, TMDB's attribution, and the free software
// Corvel runs and is built with, with links to their sources and their licence texts.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "screens/kit/tone_views.h"

namespace corvel {

// The running program's path on one line, shortened in the middle when it does not fit. It can be
// selected, and copying gives the whole path, not the shortened one.
class PathLine : public ToneLabel {
    Q_OBJECT
public:
    explicit PathLine(QWidget* parent = nullptr);
    void setPath(const QString& path);
    const QString& path() const { return path_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void copyPath() const;
    void elide();
    QString path_;
};

class AboutView : public QWidget {
    Q_OBJECT
public:
    // What the window shows of this computer; read again each time the view is shown.
    struct Facts {
        std::function<std::filesystem::path()> executable;
        std::function<std::string()> builtLine;
        // The licence texts of FFmpeg, Tesseract and Qt, as Debian installs them.
        std::array<std::filesystem::path, 3> licences;
        static Facts current();
    };

    explicit AboutView(QWidget* parent = nullptr) : AboutView(Facts::current(), parent) {}
    explicit AboutView(Facts facts, QWidget* parent = nullptr);

    // 380 wide and as high as the content.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    Facts facts_;
    QLabel* builtLine_ = nullptr;
    PathLine* path_ = nullptr;
};

}  // namespace corvel
