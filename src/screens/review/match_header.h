// The top of the inspector's Details page: what the file was matched to (poster, title, subtitle),
// how sure the program is (a coloured status word and the reasons why the file needs a look),
// where the details come from, the sound-layout line, and the user's two decisions here: "Yes,
// this is right" confirms the match, "Change…" opens the match picker for the file.
#pragma once

#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "identify/resolved_file.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvel {

class AppModel;
class ClampedLabel;
class SymbolView;
class Thumb;
class ToneLabel;

// Where a match's details come from: a symbol and a caption in the secondary colour.
class SourceLabel : public QWidget {
    Q_OBJECT
public:
    explicit SourceLabel(QWidget* parent = nullptr);
    void present(const Match& match);
    QString text() const;

private:
    SymbolView* symbol_;
    ClampedLabel* text_;
};

class MatchHeader : public QWidget {
    Q_OBJECT
public:
    MatchHeader(AppModel& model, const ResolvedFile& file, QWidget* parent = nullptr);

    // Shows the file as it is now, with the model's confirmations.
    void present(const ResolvedFile& file);

    // What the header shows, for tests.
    Thumb* poster() const { return poster_; }
    QString title() const;
    QString subtitle() const;
    ClampedLabel* titleLabel() const { return title_; }
    ClampedLabel* subtitleLabel() const { return subtitle_; }
    QString status() const;
    bool statusGood() const { return good_; }
    // Empty while hidden.
    QString source() const;
    QString cut() const;
    QStringList reasons() const;
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* changeButton() const { return change_; }

private:
    void setPoster(const std::optional<QString>& url);

    AppModel& model_;
    std::filesystem::path file_;
    bool good_ = false;

    QHBoxLayout* top_;
    Thumb* poster_ = nullptr;
    ClampedLabel* title_;
    ClampedLabel* subtitle_;
    class Dot;
    Dot* dot_;
    ToneLabel* status_;
    QLabel* cut_;
    SourceLabel* source_;
    QPushButton* change_;
    QPushButton* confirm_;
    QWidget* reasonBox_;
    QVBoxLayout* reasonLines_;
    std::vector<std::string> reasonsShown_;
    QWidget* layoutRow_;
    SymbolView* layoutSymbol_;
    ToneLabel* layoutText_;
};

}  // namespace corvel
