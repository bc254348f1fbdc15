// The inspector's Tracks page for one file, chosen by its extension: an MP4 or M4V gets the
// in-place track list, where leaving a track out makes the job write a new .m4v; a MOV a note, as
// it is copied with all its tracks; any other file the conversion plan list. While the track list
// or the plan is not known the page shows a loading row and asks the model for it, once each time
// the row is shown.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/binding.h"
#include "foundation/file_key.h"
#include "screens/kit/model_watch.h"
#include "screens/review/track_list.h"
#include "tagging/in_place_tracks.h"

class QVBoxLayout;

namespace corvel {

class AppModel;
class ChoiceRow;
class SymbolView;
class ToneLabel;

// One checkbox per sound and subtitle track of an MP4; a click writes the whole list back through
// the track binding, asked for again at that moment.
class InPlaceTrackList : public QWidget {
    Q_OBJECT
public:
    using TracksSource = std::function<std::optional<Binding<std::vector<InPlaceTrack>>>()>;

    explicit InPlaceTrackList(TracksSource tracks, QWidget* parent = nullptr);
    ~InPlaceTrackList() override;

    void present(const std::vector<InPlaceTrack>& tracks);

    // The row of the track with that id, as drawn.
    ChoiceRow* row(int64_t id) const;

private:
    ChoiceRow* makeRow(int64_t id);
    void updateRow(ChoiceRow& row, int64_t id);
    void write(int64_t id, bool keep);

    TracksSource source_;
    std::vector<InPlaceTrack> shown_;
    std::map<int64_t, size_t> index_;

    ToneLabel* noSound_;
    ToneLabel* noSubtitles_;
    SymbolView* footnoteSymbol_;
    ToneLabel* footnote_;
    std::unique_ptr<KeyedRows<int64_t, ChoiceRow>> sound_;
    std::unique_ptr<KeyedRows<int64_t, ChoiceRow>> subtitles_;
};

class TracksPage : public QWidget {
    Q_OBJECT
public:
    TracksPage(AppModel& model, std::filesystem::path file, QWidget* parent = nullptr);
    ~TracksPage() override;

    const std::filesystem::path& file() const { return file_; }
    // Shows another file; the open groups of each file are kept while the page lives.
    void setFile(std::filesystem::path file);

    // What the page shows, for tests.
    enum class Shown { nothing, loading, failed, inPlace, quickTime, plan };
    Shown shown() const { return shown_; }
    TrackList* trackList() const;
    InPlaceTrackList* inPlaceList() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    // Puts `content` in place of what the page shows, unless it shows that kind already.
    bool showContent(Shown kind, const std::function<QWidget*()>& make);
    void showLoading();
    void showUnreadable();
    void ask();

    AppModel& model_;
    std::filesystem::path file_;
    std::unique_ptr<ModelWatch> watch_;
    std::map<FileKey, TrackList::Disclosures> open_;

    Shown shown_ = Shown::nothing;
    QWidget* content_ = nullptr;
    QVBoxLayout* layout_;
    // Whether the loading row now shown has asked the model; a new showing asks again.
    bool asked_ = false;
    // The plan request ended with none since the page was last shown.
    bool failed_ = false;
    // Answers of requests made before the page was last hidden or given another file are dropped.
    uint64_t showing_ = 0;
};

}  // namespace corvel
