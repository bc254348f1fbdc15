// The whole inspector, alone in a window of 400 × 780: "inspector-episode" (the first file of a
// season, a double episode tagged by hand, with its reasons and an edited draft),
// "inspector-film-loading" (a film whose details are being fetched), "inspector-empty" (nothing
// selected) and "inspector-no-key" (a film whose details can't load without a TMDB key; drawn
// so when the run has no CORVEL_TMDB_TOKEN).
#include <fmt/format.h>

#include <QVBoxLayout>

#include "app/app_model.h"
#include "app/history_store.h"
#include "app/workers.h"
#include "foundation/paths.h"
#include "gallery_state.h"
#include "screens/kit/pictures.h"
#include "screens/review/inspector_view.h"

namespace corvel::gallery {
namespace {

// Builds the inspector's four pictures from libraries made in memory. Each builder makes an
// InspectorWindow, fills its model with items and, where the picture needs them, posters, drafts
// and a selection, and calls open() last, because the view is created over what the model holds at
// that moment. The registrations at the end hand each builder to the gallery under the name a
// caller types.
constexpr QSize windowSize(400, 780);

// Owns the model behind the inspector. No catalogue is ever asked: loads find no client, and
// background work stays held.
class InspectorWindow : public QWidget {
public:
    // The History path comes from the data home, which main() has pointed at the run's temporary
    // folder before a state is built.
    InspectorWindow()
        : workers_(Runtime::application().mainThread, ManualWorkers::Mode::hold),
          runtime_{Runtime::application().mainThread, workers_, Clock::system()},
          history_(Paths::dataHome() / "Corvel" / "gallery-history.json"),
          model_(services(runtime_, history_)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    AppModel& model() { return model_; }
    // Made once the model holds the state, as the window would find it.
    void open() { layout()->addWidget(new InspectorView(model_)); }

private:
    static AppModel::Services services(const Runtime& runtime, HistoryStore& history) {
        AppModel::Services made{runtime, history};
        made.catalogues.tmdb = [](bool, TMDBClientSetup) { return std::shared_ptr<TMDBLookups>(); };
        return made;
    }
    // The order of these members is the order of construction, whatever the initialiser list says:
    // the runtime takes the workers, and the model takes services made from the runtime and the
    // History. Moving the model up would hand it objects that do not exist yet.
    ManualWorkers workers_;
    Runtime runtime_;
    HistoryStore history_;
    AppModel model_;
};

// The number is padded to two digits, so 3 gives "Harbour Lights S01E03.mkv". Drafts and the
// selection are looked up by this url, so the files of a season need different ones.
ResolvedFile episode(int number, std::string title, bool certain) {
    ResolvedFile file;
    file.file.url = fmt::format("/shows/Harbour Lights/Harbour Lights S01E{:02}.mkv", number);
    file.match = Match{};
    file.match->tmdbID = 1400;
    file.match->kind = MediaKind::tv;
    file.match->title = "Harbour Lights";
    file.match->season = 1;
    file.match->episode = number;
    file.match->episodeTitle = std::move(title);
    file.match->runtimeMinutes = 44;
    file.match->posterPath = "/gallery-harbour.jpg";
    file.verdict =
        certain ? Verdict::certain() : Verdict::needsLook({"The episode number was read from the name only."});
    return file;
}

std::unique_ptr<QWidget> buildEpisode(Fakes& fakes) {
    // The address has to be derived from the same path as the match's posterPath, or the inspector
    // would ask for a picture nobody registered.
    fakes.images.add(*pictureAddress(std::string("/gallery-harbour.jpg"), "w185"), madePicture(0, QSize(185, 278)));
    auto window = std::make_unique<InspectorWindow>();
    AppModel& model = window->model();
    LibraryItem season;
    season.id = "harbour-1";
    season.kind = MediaKind::tv;
    season.title = "Harbour Lights";
    season.season = 1;
    ResolvedFile first = episode(1, "Arrival", false);
    // Turns the plain episode into a double one: 88 minutes is twice the 44 set by episode().
    // These changes must come before the copy into season.files, since a later one would not reach
    // the model.
    first.file.url = "/shows/Harbour Lights/Harbour Lights S01E01-E02.mkv";
    first.match->episodeEnd = 2;
    first.match->runtimeMinutes = 88;
    first.match->manual = ManualDetails{};
    first.verdict =
        Verdict::needsLook({"Tagged by hand: check the details before they are written.", "Two episodes in one file."});
    // The numbers go from 1 to 3 because the first file covers episodes 1 and 2.
    season.files = {first, episode(3, "Fog", true), episode(4, "Low Tide", true)};
    model.setItems({season});

    Details details;
    details.kind = MediaKind::tv;
    details.show = "Harbour Lights";
    details.season = 1;
    details.episode = 1;
    details.episodeEnd = 2;
    details.title = "Arrival";
    details.description = "A storm brings a stranger to the harbour, and the lighthouse keeper takes him in.";
    details.longDescription = details.description + " Nobody in the village remembers a ship.";
    details.cast = {"Ann Lee", "Bo Park", "Cy Dee", "Dana Ruiz"};
    details.directors = {"Eli Moss"};
    details.writers = {"Fay Quinn", "Gus Hale"};
    details.genre = "Drama";
    details.rating = "TV-14";
    details.releaseDate = "2021-03-04";
    FileDraft draft;
    draft.original = details;
    draft.details = details;
    // The title is the one difference between this draft and its original, which makes it the
    // edited one. The fog draft copies its original after its changes, so the two are equal there.
    draft.details.title = "Arrival (Part 1 and 2)";
    model.setDraft(first.file.url, draft);
    FileDraft fog;
    fog.details = details;
    fog.details.episode = 3;
    // The details were copied from the double episode; its end of 2 would lie before episode 3.
    fog.details.episodeEnd.reset();
    fog.details.title = "Fog";
    fog.original = fog.details;
    model.setDraft(season.files[1].file.url, fog);
    model.setReviewID(season.id);
    model.setInspectorFile(first.file.url);
    window->open();
    return window;
}

LibraryItem film() {
    LibraryItem item;
    item.id = "walk";
    item.title = "The Long Walk";
    item.year = 1999;
    ResolvedFile file;
    file.file.url = "/films/The Long Walk (1999).mp4";
    file.file.interleave = 0.5;
    file.match = Match{};
    file.match->title = "The Long Walk";
    file.match->year = 1999;
    file.match->runtimeMinutes = 136;
    file.match->posterPath = "/gallery-walk.jpg";
    file.verdict = Verdict::certain();
    item.files = {file};
    return item;
}

// Serves both film states, which differ in one entry: with loading set, the file's url is marked
// as being fetched, and without it the film has neither a draft nor a client to load one.
std::unique_ptr<QWidget> buildFilm(Fakes& fakes, bool loading) {
    fakes.images.add(*pictureAddress(std::string("/gallery-walk.jpg"), "w185"), madePicture(1, QSize(185, 278)));
    auto window = std::make_unique<InspectorWindow>();
    AppModel& model = window->model();
    const LibraryItem item = film();
    model.setItems({item});
    model.setReviewID(item.id);
    // Being fetched by a load already under way.
    if (loading) model.insertLoadingDraft(item.files.front().file.url);
    window->open();
    return window;
}

std::unique_ptr<QWidget> buildEmpty(Fakes&) {
    auto window = std::make_unique<InspectorWindow>();
    // A film is listed but no review is set, so the picture shows a library without a selection
    // rather than an empty library.
    window->model().setItems({film()});
    window->open();
    return window;
}

const Registration episodeState({"inspector-episode",
                                 "a double episode tagged by hand, with its reasons and an edited draft", windowSize,
                                 buildEpisode});
const Registration filmLoading({"inspector-film-loading", "a film whose details are being fetched", windowSize,
                                [](Fakes& fakes) { return buildFilm(fakes, true); }});
const Registration emptyState({"inspector-empty", "the inspector with nothing selected", windowSize, buildEmpty});
const Registration noKey({"inspector-no-key", "a film whose details can't load without a TMDB key", windowSize,
                          [](Fakes& fakes) { return buildFilm(fakes, false); }});

}  // namespace
}  // namespace corvel::gallery
