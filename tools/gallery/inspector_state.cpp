// The inspector's pages as a narrow column would show them: "tracks-mkv" (a conversion plan with
// both groups of left-out choices open while the analysis checks the subtitles at 45 %),
// "tracks-mp4" (the in-place list with one track left out), "tracks-mov" (the QuickTime note),
// "artwork-wide" and "artwork-tall" (an episode's candidates, one picture missing).
#include <QAbstractButton>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/workers.h"
#include "convert/plan_builder.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "gallery_state.h"
#include "screens/kit/chevron_disclosure.h"
#include "screens/kit/pictures.h"
#include "screens/review/artwork_page.h"
#include "screens/review/tracks_page.h"

namespace corvel::gallery {
namespace {

constexpr QSize pageSize(400, 760);

// Owns the model behind a page; the page sits in a scrolling column with the inspector's margins.
class PageWindow : public QScrollArea {
public:
    // Each window has its own workers, history and model, and shares only the application's main
    // thread and the system clock. The history gets a file name of its own under the data folder.
    PageWindow()
        : workers_(Runtime::application().mainThread, ManualWorkers::Mode::hold),
          runtime_{Runtime::application().mainThread, workers_, Clock::system()},
          history_(Paths::dataHome() / "Corvel" / "gallery-history.json"),
          model_(AppModel::Services{runtime_, history_}) {
        setFrameShape(QFrame::NoFrame);
        // Lets the column follow the width of the view, so the page is laid out as narrow as the
        // window and not at its own preferred width.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    AppModel& model() { return model_; }

    // Takes over `page` and returns the same pointer, typed, so that the caller can go on working
    // with it, as buildTracksMKV() does. The pointer is good only while the window holds the page.
    // Call it once per window: setWidget() deletes the widget set before.
    template <class Page>
    Page* hold(Page* page) {
        auto* column = new QWidget;
        // Made with `column` as its parent, the layout is installed at once, so addWidget() also
        // makes the page a child of the column.
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(page);
        setWidget(column);
        return page;
    }

private:
    // Members are built in the order declared here, and the later ones need the earlier: runtime_
    // takes workers_, and model_ takes runtime_ and history_. Moving one up would hand it a member
    // that is not built yet.
    ManualWorkers workers_;
    Runtime runtime_;
    HistoryStore history_;
    AppModel model_;
};

// In the calls below `type` is 1 for video, 2 for sound and 17 for subtitles, as in Matroska.
// `channels` is given only for sound and stays 0 otherwise.
MKVTrack track(int64_t number, int64_t type, std::string codec, std::string language, int64_t channels = 0) {
    MKVTrack made;
    made.number = number;
    made.type = type;
    made.codecID = std::move(codec);
    made.language = std::move(language);
    made.channels = channels;
    return made;
}

// `codec` is the name to show, such as "TrueHD", while the track keeps its Matroska ID,
// "A_TRUEHD". `keep` and `canCopy` are independent: the TrueHD track is kept though it can't be
// copied.
AudioChoice sound(MKVTrack from, std::string label, std::string codec, bool keep, bool canCopy) {
    AudioChoice choice;
    choice.track = std::move(from);
    choice.label = std::move(label);
    choice.codec = std::move(codec);
    choice.keep = keep;
    choice.canCopy = canCopy;
    return choice;
}

// The id comes from the track number, so track 6 becomes "mkv6" and numbers must not repeat within
// a plan.
SubChoice subtitle(MKVTrack from, SubKind kind, std::string label, bool keep) {
    SubChoice choice;
    choice.id = "mkv" + std::to_string(from.number);
    // Copied before the next line moves `from` away; after that its language could no longer be
    // relied on.
    choice.language = from.language;
    choice.track = std::move(from);
    choice.kind = kind;
    choice.label = std::move(label);
    choice.keep = keep;
    return choice;
}

// Tracks are numbered 1 to 10 across video, sound and subtitles. Both sound and subtitles have
// kept and left-out entries, so each group of left-out choices has something to show.
ConvertPlan filmPlan() {
    ConvertPlan plan;
    plan.video = track(1, 1, "V_MPEGH/ISO/HEVC", "und");
    plan.video->pixelWidth = 3840;
    plan.video->pixelHeight = 2160;
    plan.video->hasHDRColour = true;
    plan.keepLanguages = {"eng"};
    plan.audio = {
        sound(track(2, 2, "A_TRUEHD", "eng", 8), "English \u00b7 Surround 7.1", "TrueHD", true, false),
        sound(track(3, 2, "A_AC3", "eng", 6), "English \u00b7 Surround 5.1", "AC3", true, true),
        sound(track(4, 2, "A_AC3", "fre", 6), "French \u00b7 Surround 5.1", "AC3", false, true),
        sound(track(5, 2, "A_AAC", "eng", 2), "English \u00b7 Stereo \u00b7 Director's Commentary", "AAC", false, true),
    };
    // Flags are set by position: audio[3] is track 5, the commentary. Below, subs[1] is track 7,
    // the foreign parts, and subs[4] is track 10, the VobSub one. Reordering the lists means
    // changing these indexes too.
    plan.audio[3].isCommentary = true;
    plan.subs = {
        subtitle(track(6, 17, "S_TEXT/UTF8", "eng"), SubKind::text, "English", true),
        subtitle(track(7, 17, "S_TEXT/UTF8", "eng"), SubKind::text, "English \u00b7 Foreign parts only", true),
        subtitle(track(8, 17, "S_HDMV/PGS", "eng"), SubKind::picture, "English", true),
        subtitle(track(9, 17, "S_TEXT/UTF8", "fre"), SubKind::text, "French", false),
        subtitle(track(10, 17, "S_VOBSUB", "ger"), SubKind::picture, "German", false),
    };
    plan.subs[1].isForced = true;
    plan.subs[4].unsupportedReason = "picture subtitles of this kind (VobSub) can't be read yet";
    plan.chapters.resize(12);
    // Called last, so that it works on the finished lists with their flags.
    PlanBuilder::refresh(plan);
    return plan;
}

// The plan and the progress are stored under the same path that the page is given, and before the
// page is made. The groups can be opened only afterwards, through the page's own title buttons.
std::unique_ptr<QWidget> buildTracksMKV(Fakes&) {
    auto window = std::make_unique<PageWindow>();
    const std::filesystem::path file = "/films/Harbour Lights (2019).mkv";
    window->model().setPlan(file, filmPlan());
    window->model().setAnalysisProgress(file, 0.45);
    auto* page = window->hold(new TracksPage(window->model(), file));
    page->trackList()->soundGroup()->titleButton()->click();
    page->trackList()->subtitleGroup()->titleButton()->click();
    return window;
}

// The index is one less than the id, so ids 2 to 5 get indexes 1 to 4. `keep` defaults to true,
// and only a left-out track has to name it.
InPlaceTrack inPlace(int64_t id, InPlaceTrack::Kind kind, std::string language, std::string codec, int64_t channels,
                     bool enabled, bool keep = true) {
    InPlaceTrack made;
    made.id = id;
    made.index = id - 1;
    made.kind = kind;
    made.language = std::move(language);
    made.codec = std::move(codec);
    made.channels = channels;
    made.enabled = enabled;
    made.keep = keep;
    return made;
}

std::unique_ptr<QWidget> buildTracksMP4(Fakes&) {
    auto window = std::make_unique<PageWindow>();
    const std::filesystem::path file = "/films/Harbour Lights (2019).m4v";
    using Kind = InPlaceTrack::Kind;
    // Only track 4, the Spanish one, is left out. Track 3 shows that `enabled` is a separate
    // matter: it is not enabled, yet it is kept.
    window->model().setInPlaceTracks(
        file,
        {inPlace(2, Kind::audio, "eng", "ac-3", 6, true), inPlace(3, Kind::audio, "eng", "mp4a", 2, false),
         inPlace(4, Kind::audio, "spa", "mp4a", 2, false, false), inPlace(5, Kind::subtitle, "eng", "tx3g", 0, true)});
    window->hold(new TracksPage(window->model(), file));
    return window;
}

std::unique_ptr<QWidget> buildTracksMOV(Fakes&) {
    auto window = std::make_unique<PageWindow>();
    // No plan and no track list are set for this file; the page has only the path with its .mov
    // ending to go by.
    window->hold(new TracksPage(window->model(), "/films/Harbour Lights (2019).mov"));
    return window;
}

// Builds the same draft for both shapes, with wide and tall candidates alike; `style` decides only
// whether the draft carries an override.
std::unique_ptr<QWidget> buildArtwork(Fakes& fakes, ArtworkStyle style) {
    // Clears a stored choice, which could otherwise decide the shape in the "artwork-wide" state,
    // where the draft has no override.
    Settings::remove("artworkStyle");
    auto window = std::make_unique<PageWindow>();
    const std::filesystem::path file = "/shows/Harbour Lights S03E02.mkv";
    FileDraft draft;
    draft.seasonKey = "1400-S3";
    for (int i = 0; i < 7; ++i) {
        const std::string path = "/gallery-wide-" + std::to_string(i) + ".jpg";
        // The last field is true for candidates 4, 5 and 6 and false for 0 to 3; the tall ones
        // below all have false.
        draft.wide.push_back({ArtworkOption::Shape::wide, path, std::nullopt, i > 3});
        // The last picture never arrives: its cell keeps the placeholder.
        if (i < 6) fakes.images.add(*pictureAddress(path, "w300"), madePicture(i, QSize(300, 169)));
    }
    for (int i = 0; i < 9; ++i) {
        const std::string path = "/gallery-tall-" + std::to_string(i) + ".jpg";
        draft.tall.push_back({ArtworkOption::Shape::tall, path, std::nullopt, false});
        // Nine candidates but eight pictures, so here too the last one is missing. The picture is
        // 185 wide to match the "w185" in its address.
        if (i < 8) fakes.images.add(*pictureAddress(path, "w185"), madePicture(i, QSize(185, 278)));
    }
    // The chosen pictures show the numbers 2 and 3, because madePicture() draws the index plus
    // one.
    draft.chosenWide = draft.wide[1];
    draft.chosenTall = draft.tall[2];
    if (style == ArtworkStyle::tall) draft.styleOverride = ArtworkStyle::tall;
    window->model().setDraft(file, draft);
    window->hold(new ArtworkPage(window->model(), file));
    return window;
}

const Registration tracksMKV({"tracks-mkv", "the conversion plan list, both groups open, checking at 45 %", pageSize,
                              buildTracksMKV});
const Registration tracksMP4({"tracks-mp4", "the in-place track list with one track left out", pageSize,
                              buildTracksMP4});
// Has a lower window of its own in place of pageSize.
const Registration tracksMOV({"tracks-mov", "the Tracks page of a QuickTime file", QSize(400, 200), buildTracksMOV});
const Registration artworkWide({"artwork-wide", "an episode's wide artwork, one picture missing", pageSize,
                                [](Fakes& fakes) { return buildArtwork(fakes, ArtworkStyle::wide); }});
const Registration artworkTall({"artwork-tall", "the same episode with the tall shape chosen", pageSize,
                                [](Fakes& fakes) { return buildArtwork(fakes, ArtworkStyle::tall); }});

}  // namespace

// A made-up picture: a gradient and a number, as a catalogue would send it.
QImage madePicture(int number, QSize size) {
    static const QColor colours[][2] = {{{0x1d, 0x4e, 0x89}, {0x08, 0x17, 0x2b}},
                                        {{0xc8, 0x6b, 0x2e}, {0x4a, 0x16, 0x20}},
                                        {{0x2f, 0x7d, 0x5b}, {0x0b, 0x26, 0x1d}},
                                        {{0x7a, 0x4f, 0xa3}, {0x21, 0x12, 0x33}}};
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    // The four colour pairs repeat: number 5 takes pair 1, the same as number 1. `number` must not
    // be negative, or the index would fall before the table.
    gradient.setColorAt(0, colours[number % 4][0]);
    gradient.setColorAt(1, colours[number % 4][1]);
    painter.fillRect(image.rect(), gradient);
    QFont font;
    // A third of the shorter side, so the number fits either shape: 56 pixels for 300 by 169 and
    // 61 for 185 by 278.
    font.setPixelSize(std::min(size.width(), size.height()) / 3);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 200));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(number + 1));
    return image;
}

}  // namespace corvel::gallery
