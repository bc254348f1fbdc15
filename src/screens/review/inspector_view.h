// The inspector column: one file of the selected Review item, on one of three pages (its match
// and details, its tracks, its artwork), with a menu of the item's files when it has several and
// the name of its one file otherwise. The
// item, the file and the page are the model's; the view keeps none of them. When it is shown, and
// whenever the selection changes while it is shown, it has the model load the item's details.
// It can be made on its own, without a window around it.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cancel_token.h"
#include "foundation/file_key.h"
#include "identify/resolved_file.h"
#include "screens/review/inspector_presenter.h"

class QComboBox;
class QFontMetrics;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace corvel {

class AppModel;
class ArtworkPage;
class ClampedLabel;
class DetailsForm;
class LoadingRow;
class MatchHeader;
class ModelWatch;
class Placard;
class ToneLabel;
class TracksPage;

// The Details page: the match header above the details form, or a loading row while the file's
// draft is missing, or in its place the reason no load brought one.
class DetailsPage : public QWidget {
    Q_OBJECT
public:
    DetailsPage(AppModel& model, const ResolvedFile& file, QWidget* parent = nullptr);

    // `missing`: shown instead of the loading row for a matched file without a draft.
    void present(const ResolvedFile& file, const std::optional<QString>& missing = std::nullopt);

    const std::filesystem::path& file() const { return file_; }
    MatchHeader* header() const { return header_; }
    // The form while the file has a draft, else none.
    DetailsForm* form() const { return form_; }
    // The loading row or the reason shown in its place, else none.
    LoadingRow* loadingRow() const { return loading_; }
    ToneLabel* missingText() const { return missing_; }

private:
    AppModel& model_;
    std::filesystem::path file_;
    QVBoxLayout* layout_;
    MatchHeader* header_;
    DetailsForm* form_ = nullptr;
    LoadingRow* loading_ = nullptr;
    ToneLabel* missing_ = nullptr;
};

// One page's tab: its symbol over its name, in the accent colour on the quaternary fill when it is
// the page shown, else in the secondary colour. The whole tab takes clicks.
class PageTab : public QAbstractButton {
    Q_OBJECT
public:
    PageTab(InspectorPresenter::Page page, QWidget* parent = nullptr);
    InspectorPresenter::Page page() const { return page_; }
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InspectorPresenter::Page page_;
    bool current_ = false;
};

class InspectorView : public QWidget {
    Q_OBJECT
public:
    using Page = InspectorPresenter::Page;

    explicit InspectorView(AppModel& model, QWidget* parent = nullptr);
    ~InspectorView() override;

    // The file shown: the selected item's file at the model's inspector file, else its first.
    std::optional<ResolvedFile> file() const;
    // The model's page; setting it stores its index only when that differs.
    Page page() const;
    void setPage(Page page);
    // The file menu's title of one of the selected item's files.
    QString title(const ResolvedFile& file) const;
    // A menu entry as it is shown within `width`: cut with an ellipsis, in its title where it names
    // its file, so that the name stays whole while there is room for it.
    static QString fitMenuText(const QFontMetrics& metrics, const QString& text, const QString& fileName, int width);

    QWidget* tabRow() const { return tabRow_; }
    PageTab* tab(Page page) const { return tabs_[static_cast<size_t>(InspectorPresenter::indexOf(page))]; }
    QComboBox* fileMenu() const { return fileMenu_; }
    // The name of the file shown, where no menu names it.
    ClampedLabel* fileName() const { return fileName_; }
    Placard* placard() const { return placard_; }
    // The pages made so far; only the current one is shown.
    DetailsPage* detailsPage() const { return details_; }
    TracksPage* tracksPage() const { return tracks_; }
    ArtworkPage* artworkPage() const { return artwork_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    // The loading task of the selection: cancels the previous load and has the model load the
    // selected item's details.
    // `chosen`: the item was chosen anew, which asks again for the files whose last load failed; a
    // page shown again as it was (a return to Review) keeps their failure, asking nothing.
    void runTask(bool chosen);
    // Asks for the details of the item's files, those whose last load failed only when `failedToo`.
    void load(const LibraryItem& item, bool failedToo);
    void loadEnded(uint64_t run);
    // Loads again the details of files that had a draft and lost it while the selection stayed, and
    // of those whose load failed and whose record changed since (a refresh, a re-match, a hand tag).
    void reloadDropped(const LibraryItem& item);
    std::optional<QString> missingText(const ResolvedFile& file) const;
    void syncMenu(const LibraryItem& item, const ResolvedFile& shown);
    void showPage(Page page, const ResolvedFile& file);
    void cancelLoads();

    AppModel& model_;
    std::unique_ptr<ModelWatch> watch_;

    QStackedLayout* stack_;
    Placard* placard_;
    QWidget* content_;
    QWidget* tabRow_;
    std::array<PageTab*, 3> tabs_{};
    QScrollArea* scroll_;
    QVBoxLayout* column_;
    QComboBox* fileMenu_;
    ClampedLabel* fileName_;
    std::vector<std::pair<std::string, InspectorPresenter::MenuEntry>> menuShown_;
    DetailsPage* details_ = nullptr;
    TracksPage* tracks_ = nullptr;
    ArtworkPage* artwork_ = nullptr;

    // The loading task: whether it ran since the view was last shown, for which selection, and the
    // tokens of the loads it asked for.
    bool taskRan_ = false;
    std::optional<std::string> taskReviewID_;
    std::vector<CancelToken> loads_;
    uint64_t run_ = 0;
    // A file's record as far as its details go: a refresh, a re-match or a hand tag changes it.
    struct Record {
        std::optional<Match> match;
        bool certain = false;
        std::vector<std::string> reasons;
        explicit Record(const ResolvedFile& file)
            : match(file.match), certain(file.verdict.isCertain()), reasons(file.verdict.reasons()) {}
        bool operator==(const Record&) const = default;
    };
    // The load of the selection has ended; the files it left without a draft; the files loaded
    // again after their draft was dropped; each with its record then. A file whose record changed
    // since is the file's own no longer: its details are loaded again.
    bool ended_ = false;
    std::map<FileKey, Record> failed_;
    std::map<FileKey, Record> reloaded_;
};

}  // namespace corvel
