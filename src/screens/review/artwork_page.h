// The inspector's Artwork page for one file: the picture that will be written as its cover, the
// shape (wide for the Apple TV app, tall for a Mac or a phone), the candidates of that shape in a
// grid, and for an episode whether the choice is shared by its season. Everything it changes is
// the file's draft or the model's season state; it waits for the draft the inspector loads.
#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tagging/artwork.h"
#include "tagging/file_draft.h"

class QComboBox;
class QVBoxLayout;

namespace corvel {

class AppModel;
class ChoiceBox;
class ImageLoader;
class ModelWatch;
class Thumb;
class ToneLabel;

// One candidate: its picture cut at rounded corners, an accent border when it is the chosen one.
// It stays clickable while its picture is missing.
class ArtworkCell : public QWidget {
    Q_OBJECT
public:
    ArtworkCell(ArtworkOption option, ArtworkStyle style, QWidget* parent = nullptr);

    const ArtworkOption& option() const { return option_; }
    const std::optional<QString>& url() const { return url_; }
    bool isChosen() const { return chosen_; }
    void setChosen(bool chosen);
    bool showsImage() const { return picture().has_value(); }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QImage> picture() const;

    ArtworkOption option_;
    std::optional<QString> url_;
    // Decoded once at the catalogue size, so a change of the column width needs no new picture.
    QSize decodeSize_;
    bool chosen_ = false;
    // The picture cut to the cell's present size: painting a ready image is what keeps a grid of
    // many cells quick while the column width changes.
    QImage shaped_;
    qint64 shapedFrom_ = 0;
};

// The candidates in as many columns as fit, each at least as wide as the shape's minimum, 8 apart.
class ArtworkGrid : public QWidget {
    Q_OBJECT
public:
    explicit ArtworkGrid(QWidget* parent = nullptr);

    void present(const std::vector<ArtworkOption>& options, ArtworkStyle style,
                 const std::optional<ArtworkOption>& chosen);
    std::function<void(const ArtworkOption&)> picked;

    int columns() const;
    ArtworkCell* cell(const ArtworkOption& option) const;
    const std::vector<ArtworkCell*>& cells() const { return cells_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    ArtworkStyle style_ = ArtworkStyle::wide;
    std::vector<ArtworkCell*> cells_;
    std::map<std::string, ArtworkCell*> byID_;
};

class ArtworkPicker : public QWidget {
    Q_OBJECT
public:
    ArtworkPicker(AppModel& model, std::filesystem::path file, QWidget* parent = nullptr);

    void present(const FileDraft& draft);

    Thumb* preview() const { return preview_; }
    ArtworkGrid* grid() const { return grid_; }

private:
    void chooseShape(int entry);
    void pick(const ArtworkOption& option);

    AppModel& model_;
    std::filesystem::path file_;
    FileDraft shown_;

    QVBoxLayout* layout_;
    Thumb* preview_ = nullptr;
    QComboBox* shapeMenu_;
    ToneLabel* sourceNote_;
    ChoiceBox* shareSeason_;
    ToneLabel* writtenNote_;
    ArtworkGrid* grid_;
    ToneLabel* noImages_;
};

class ArtworkPage : public QWidget {
    Q_OBJECT
public:
    ArtworkPage(AppModel& model, std::filesystem::path file, QWidget* parent = nullptr);
    ~ArtworkPage() override;

    const std::filesystem::path& file() const { return file_; }
    void setFile(std::filesystem::path file);
    // The picker while the file has a draft, else none (the loading row shows).
    ArtworkPicker* picker() const { return picker_; }
    // Shown in place of the loading row while there is no draft: why no load will bring one.
    void setMissingText(const std::optional<QString>& text);

private:
    void refresh();

    AppModel& model_;
    std::filesystem::path file_;
    std::unique_ptr<ModelWatch> watch_;
    QVBoxLayout* layout_;
    QWidget* loading_ = nullptr;
    ToneLabel* missing_ = nullptr;
    std::optional<QString> missingText_;
    ArtworkPicker* picker_ = nullptr;
};

}  // namespace corvel
