// The Review screen in the main window: "review-mixed" (a dozen items of every status, a locked
// file behind the note, the inspector open on a selected season) and "review-scanning" (a scan
// under way over the first items found). No catalogue is asked; background work stays held.
#include <fmt/format.h>

#include <QTemporaryDir>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "gallery_state.h"
#include "screens/kit/app_windows.h"
#include "screens/kit/pictures.h"
#include "screens/main/root_view.h"

namespace corvel::gallery {
namespace {

namespace fs = std::filesystem;

const QSize windowSize(1280, 800);

// A null path becomes an empty optional, which is how an item without a poster is described.
std::optional<std::string> posterOf(const char* path) { return path ? std::optional<std::string>(path) : std::nullopt; }

// Only certain gets a certain verdict. The other four all get the "needs a look" verdict, and all
// but open add a mark of their own in file().
enum class How { certain, open, ambiguous, byHand, confirmed };

// Owns the model, the services it refers to and the view. Items come first, because building them
// through file() also collects the confirmed files; then the model is set up, and open() comes
// last.
class ReviewState : public QWidget {
public:
    ReviewState() {
        history_ = std::make_unique<HistoryStore>(root() / "history.json");
        AppModel::Services services{Runtime{main_, workers_, Clock::system()}, *history_};
        // The factory hands back a null pointer, so the model gets no TMDB lookups to ask.
        services.catalogues.tmdb = [](bool, TMDBClientSetup) { return std::shared_ptr<TMDBLookups>(); };
        model_ = std::make_unique<AppModel>(std::move(services));
        model_->setTab(AppModel::Tab::review);
        AppModel::setOutputOverride(fs::path("/home/me/Desktop"));
    }
    // The view refers to the model and the fake windows, which are members and so are destroyed
    // before QWidget deletes its children. Deleting the view here, while they still live, avoids
    // that; it also leaves its parent's child list, so it is not deleted twice.
    ~ReviewState() override { delete view_; }

    fs::path root() const { return fs::path(folder_.path().toStdString()); }
    AppModel& model() { return *model_; }

    ResolvedFile file(const fs::path& path, How how) {
        ResolvedFile made;
        made.file.url = path;
        made.verdict =
            how == How::certain ? Verdict::certain() : Verdict::needsLook({"The year was read from the name only."});
        made.ambiguous = how == How::ambiguous;
        made.match = Match{};
        made.match->title = path.stem().string();
        if (how == How::byHand) {
            made.match->manual = ManualDetails{};
            made.match->manual->title = made.match->title;
        }
        // Confirmation is not part of the returned file. It is kept by path in confirmed_ until
        // open() gives the set to the model.
        if (how == How::confirmed) confirmed_.insert(FileKey(path));
        return made;
    }

    LibraryItem season(const std::string& show, int number, int64_t year, std::vector<How> hows, const char* poster) {
        // Show and number form the id, so season 1 of "Harbour Lights" is "Harbour Lights-1", the
        // value mixed() selects.
        LibraryItem item{fmt::format("{}-{}", show, number), MediaKind::tv, show, year, number, posterOf(poster), {}};
        // Episodes count from one: index 0 of season 1 gives "S01E01", and the match title is that
        // file name without its extension.
        for (size_t i = 0; i < hows.size(); ++i)
            item.files.push_back(
                file(root() / show / fmt::format("{} S{:02}E{:02}.mp4", show, number, i + 1), hows[i]));
        return item;
    }

    LibraryItem film(const std::string& title, std::optional<int64_t> year, How how, const std::string& extension,
                     const char* poster, const fs::path& folder = {}) {
        // An empty folder means the film goes in "Films" under the temporary root.
        const fs::path place = folder.empty() ? root() / "Films" : folder;
        return LibraryItem{title,
                           MediaKind::movie,
                           title,
                           year,
                           std::nullopt,
                           poster ? std::optional<std::string>(poster) : std::nullopt,
                           {file(place / (title + extension), how)}};
    }

    // Call once, after the last item is built: a file confirmed later would miss the set copied
    // here.
    void open() {
        model_->setConfirmed(confirmed_);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new RootView(*model_, {windows_, {}, {}}, this);
        layout->addWidget(view_);
    }

private:
    QTemporaryDir folder_;
    // Order matters: the workers take main_, and the model uses both along with history_, so it is
    // declared after them and destroyed before them.
    ManualExecutor main_{Clock::system()};
    ManualWorkers workers_{main_, ManualWorkers::Mode::hold};
    FakeAppWindows windows_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<AppModel> model_;
    RootView* view_ = nullptr;
    AppModel::FileSet confirmed_;
};

// The index picks both the path and the drawn picture. The paths must match those given to the
// items.
void addPosters(Fakes& fakes) {
    const char* paths[] = {"/gallery-harbour.jpg", "/gallery-walk.jpg", "/gallery-field.jpg", "/gallery-north.jpg"};
    for (int i = 0; i < 4; ++i)
        fakes.images.add(*pictureAddress(std::string(paths[i]), "w342"), madePicture(i, QSize(342, 513)));
}

std::unique_ptr<QWidget> mixed(Fakes& fakes) {
    addPosters(fakes);
    auto made = std::make_unique<ReviewState>();
    const fs::path library = made->root() / "Media Library";
    // Only this folder is made on disk here; the films and episodes are just paths.
    fs::create_directories(library);
    using H = How;
    std::vector<LibraryItem> items = {
        made->season("Harbour Lights", 1, 2019, {H::open, H::open, H::open, H::certain}, "/gallery-harbour.jpg"),
        made->season("Harbour Lights", 2, 2021, {H::certain, H::certain, H::confirmed}, "/gallery-harbour.jpg"),
        made->film("The Long Walk Home", 2010, H::certain, ".MKV", "/gallery-walk.jpg"),
        made->film("Quiet Field", 2015, H::ambiguous, ".mp4", "/gallery-field.jpg"),
        made->film("Home Movies, Summer", std::nullopt, H::byHand, ".mov", nullptr),
        made->film("North Road", 1998, H::open, ".m4v", "/gallery-north.jpg"),
        made->season("Night Crossing", 3, 2018, {H::open}, nullptr),
        made->film("A Very Long Film Title That Goes On And On Past The Edge Of Its Row Without Stopping", 2003,
                   H::certain, ".mp4", nullptr),
        made->film("Library Copy", 2012, H::certain, ".mp4", "/gallery-walk.jpg", library),
        made->season("Low Water", 1, 2020, {H::byHand, H::open}, nullptr),
        made->film("Confirmed Keeper", 2008, H::confirmed, ".mp4", "/gallery-field.jpg"),
        made->film("Second Take", 2016, H::open, ".mkv", nullptr),
    };
    made->model().setItems(std::move(items));
    made->model().setPhase(AppModel::Phase::finished());
    made->model().setReviewID("Harbour Lights-1");
    made->model().setInspectorShown(true);
    // Must equal the path season() builds for the first episode of the selected season.
    made->model().setInspectorFile(made->root() / "Harbour Lights" / "Harbour Lights S01E01.mp4");
    made->open();
    return made;
}

std::unique_ptr<QWidget> scanning(Fakes& fakes) {
    addPosters(fakes);
    auto made = std::make_unique<ReviewState>();
    using H = How;
    made->model().setItems({
        made->season("Harbour Lights", 1, 2019, {H::open, H::certain}, "/gallery-harbour.jpg"),
        made->film("North Road", 1998, H::certain, ".mp4", "/gallery-north.jpg"),
        made->film("Quiet Field", 2015, H::ambiguous, ".mkv", "/gallery-field.jpg"),
    });
    // Progress is set by hand and no scan runs, so the picture stays at 3 of 12.
    made->model().setPhase(AppModel::Phase::working(3, 12, "Reading 12 files"));
    made->open();
    return made;
}

// Registered during static initialisation; windowSize is defined earlier in the same file, so it
// is ready by then.
const Registration reviewMixed({"review-mixed", "a dozen items of every status, the locked note, the inspector open",
                                windowSize, mixed});
const Registration reviewScanning({"review-scanning", "a scan under way over the first items", windowSize, scanning});

}  // namespace
}  // namespace corvel::gallery
