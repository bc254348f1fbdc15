// The match picker sheet: a film search whose best row fits the file's length and is the file's
// own match, a show search with a show picked, a search that found nothing, a search under way,
// a season that ends before the file's episode, the every-season search and the hand-tagging
// form with a film offered; the Apple TV pane's films and the iTunes Store pane with a show's
// season and episode chosen. The catalogue answers come from memory; the titles are made up.
#include <fmt/format.h>

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/app_model.h"
#include "app/manual_executor.h"
#include "app/workers.h"
#include "gallery_state.h"
#include "screens/kit/pictures.h"
#include "screens/main/external_picker_pane.h"
#include "screens/main/match_picker_view.h"
#include "screens/main/picker_demo.h"
#include "sources/tmdb_lookups.h"

namespace corvel::gallery {
namespace {

// Draws the match picker over catalogues answered from memory. The tables of titles feed the TMDB
// answers, the Apple TV and iTunes Store answers and the posters alike, so an id ties a search row
// to its details and its picture. PickerState puts one file into a model, hands these catalogues
// to the sheet and, once shown, runs the waiting calls, then a script or the state's own choice,
// then the calls that follow from it. A date must start with a four-digit year, which yearOf
// parses; a missing runtime or season count stays an empty optional.
struct Title {
    int64_t id;
    const char* name;
    const char* date;
    std::optional<int64_t> runtime;
    std::optional<int64_t> seasons;
    double popularity;
    const char* overview;
    QColor colour;
};

// A search that matches returns all six. The 118 minutes of 501 lie 1.4 away from the 119.4 of the
// file in "picker-tmdb-films-fit", 505 has no runtime, and 506 is the most popular at 60 but lasts
// 24 minutes, so popularity alone would not lead to the right film.
const std::vector<Title> films = {
    {501,
     "Paper Lanterns",
     "2004-10-01",
     118,
     {},
     40,
     "A lamp maker's daughter returns to the river town she left, the week the old festival is lit for the last "
     "time, and finds her father's workshop sold to a stranger who knows more about her than he should.",
     QColor(0xc8, 0x6b, 0x2e)},
    {502,
     "Paper Lanterns",
     "1961-03-12",
     92,
     {},
     12,
     "A travelling theatre company stages one last show.",
     QColor(0x1d, 0x4e, 0x89)},
    {503,
     "Lanterns of Paper",
     "1998-06-05",
     131,
     {},
     30,
     "Two brothers inherit a failing print shop and a debt nobody told them about.",
     QColor(0x2f, 0x7d, 0x5b)},
    {504, "Paper Lanterns: Making the Festival", "2011-01-20", 52, {}, 3, "", QColor(0x6b, 0x3f, 0x8f)},
    {505, "Paper Lanterns", "2019-09-09", {}, {}, 5, "", QColor(0x8a, 0x8a, 0x2e)},
    {506, "Paper Lanterns (Short)", "2015-02-02", 24, {}, 60, "A short.", QColor(0x30, 0x30, 0x30)},
};

// Of these, seasonOf has episodes for 601 alone. Its count of 3 matches the keys 1 to 3 of
// harbourEpisodes; the Specials are not counted. 604 has a known count of 0, which differs from no
// count.
const std::vector<Title> shows = {
    {601,
     "Harbour Lights",
     "2019-03-01",
     {},
     3,
     55,
     "Keepers of a lighthouse on a northern island, and the village that depends on them through three hard "
     "winters.",
     QColor(0x1d, 0x4e, 0x89)},
    {602,
     "Harbour Lights",
     "1998-01-11",
     {},
     1,
     8,
     "A short-lived evening serial set in a port hotel.",
     QColor(0x2f, 0x7d, 0x5b)},
    {603,
     "Harbour Lights After Dark",
     "2021-05-05",
     {},
     2,
     20,
     "Late-night stories from the same island, told by the people who stayed.",
     QColor(0xc8, 0x6b, 0x2e)},
    {604, "The Lights of the Harbour", "2005-07-07", {}, 0, 2, "", QColor(0x6b, 0x3f, 0x8f)},
};

// Used by the TMDB answers as well as by the other two catalogues. MemoryTMDB::show recognises
// these titles by the range 456 to 458, so a new id outside it needs a change there too.
const std::vector<Title> catalogueShows = {
    {456,
     "Orbit Street",
     "1989-12-17",
     {},
     37,
     90,
     "The residents of a small street on a space station get through their week, one errand at a time.",
     QColor(0xd9, 0xa4, 0x1e)},
    {457,
     "Orbit Street Stories",
     "2016-04-02",
     {},
     2,
     10,
     "Short tales from the station's other streets.",
     QColor(0x2f, 0x7d, 0x5b)},
    {458, "Orbit Street: The Early Years", "2003-10-10", {}, 1, 4, "", QColor(0x6b, 0x3f, 0x8f)},
};

// A season of the demonstration show: 22 episodes (3 for the Specials), a few named after planets,
// episode 9 without date or length.
std::vector<ExtEpisode> orbitEpisodes(int season) {
    static const char* const names[] = {
        "The Planet Next Door", "Night Shift at the Depot",      "Second Moon", "A Quiet Orbit", "The Lamp Lighters",
        "Market Day",           "The Long Way Round the Planet", "Static"};
    std::vector<ExtEpisode> list;
    for (int number = 1; number <= (season == 0 ? 3 : 22); ++number) {
        // 5 and 8 share no factor, so eight episodes in a row get eight different names: episode 1
        // takes index 5, "Market Day", and episode 2 takes index 10 % 8 = 2, "Second Moon".
        ExtEpisode episode{season, number, names[(number * 5) % 8]};
        if (number != 9) {
            // Season 37 falls in 2025 and season 30 in 2018. Episode 22 of season 37 gets month 3
            // + 21 / 5 = 7 and day 1 + 1 * 6 = 7, so 2025-07-07. Days stop at 25, which exists in
            // each month.
            episode.date = fmt::format("20{:02}-{:02}-{:02}", season == 0 ? 24 : season - 12, 3 + (number - 1) / 5,
                                       1 + (number - 1) % 5 * 6);
            episode.minutes = number % 5 == 0 ? 44 : 22;
        }
        // Replaces the name from the table, which would be the same as episode 8's, as both
        // numbers give index 0. "picker-itunes-tv-episode16" shows this episode.
        if (number == 16) episode.title = "Planet of the Lost Umbrellas";
        list.push_back(std::move(episode));
    }
    return list;
}

// The seasons the catalogues list for the demonstration show: the last eight and the Specials.
bool orbitLists(int64_t season) { return season == 0 || (season >= 30 && season <= 37); }

// The episodes of "Harbour Lights" (601) by season; the Specials are season 0.
const std::map<int64_t, std::vector<const char*>> harbourEpisodes = {
    {0, {"Planet Lights: Behind the Scenes", "The Keepers Remember"}},
    {1,
     {"Arrival", "Small Planet", "The Lamp Room", "Tide Tables", "A Visitor", "Lost at Sea", "The Bell",
      "First Winter"}},
    {2,
     {"The Long Dark", "Fog Bell", "Salt and Iron", "The Relief Boat", "Storm Glass", "Gannet Rock", "Planet of Gulls",
      "Signal Fires", "Low Water", "Keeper's Log", "The Inspector", "Midwinter"}},
    {3,
     {"Thaw", "New Hands", "The Survey", "A Planet Apart", "Wreckers", "The Last Keeper", "Automation", "Homecoming",
      "Lights Out", "Harbour Lights"}},
};

// An unknown show or season is no error: the result carries the number asked for and an empty list
// of episodes.
TMDBSeason seasonOf(int64_t show, int64_t number) {
    TMDBSeason season;
    season.season_number = number;
    if (show == 456 && orbitLists(number)) {
        // The same generator feeds MemoryCatalogue, so TMDB and the other catalogues agree on
        // titles, dates and lengths. Episode 9, which has neither date nor length, leaves both
        // fields unset.
        for (const ExtEpisode& listed : orbitEpisodes(static_cast<int>(number))) {
            TMDBEpisode episode;
            episode.episode_number = listed.number;
            episode.name = listed.title;
            if (!listed.date.empty()) episode.air_date = listed.date;
            if (listed.minutes) episode.runtime = *listed.minutes;
            season.episodes.push_back(std::move(episode));
        }
        return season;
    }
    auto names = harbourEpisodes.find(number);
    if (show != 601 || names == harbourEpisodes.end()) return season;
    int64_t at = 0;
    for (const char* name : names->second) {
        ++at;
        TMDBEpisode episode;
        episode.episode_number = at;
        episode.name = name;
        // Four episodes share a month, a week apart. Episode 5 of season 2 gets year 19 + 2, month
        // 9 + 4 / 4 = 10 and day 1, so 2021-10-01. Up to 16 episodes stay within December; a
        // seventeenth would get month 13.
        episode.air_date = fmt::format("20{:02}-{:02}-{:02}", 19 + number, 9 + (at - 1) / 4, 1 + ((at - 1) % 4) * 7);
        // Lengths vary between 42 and 52 minutes; episode 5 gets 42 + 25 % 11 = 45.
        episode.runtime = 42 + (at * 5) % 11;
        season.episodes.push_back(std::move(episode));
    }
    return season;
}

// The film the hand-tagging form offers for the episode title "Paper Lanterns".
TMDBMovieFull filmFull(const Title& title) {
    TMDBMovieFull film;
    film.id = title.id;
    film.title = title.name;
    film.release_date = title.date;
    film.runtime = title.runtime;
    film.overview = title.overview;
    // The credits are optional and have to be given a value before the cast and crew are set
    // through them.
    film.credits = TMDBCredits{};
    film.credits->cast = std::vector<TMDBPerson>{{"Mira Olsen", {}, 0}, {"Tomas Reyes", {}, 1}, {"Ada Quint", {}, 2}};
    // One person with two jobs is two entries, so the form gets a director and a writer from the
    // same name.
    film.credits->crew = std::vector<TMDBPerson>{{"Lena Hart", "Director", {}}, {"Lena Hart", "Screenplay", {}}};
    return film;
}

// A poster in the title's colour with a pale sun and dark hills.
QImage posterOf(const Title& title) {
    // The sun and the hills below are placed by fixed coordinates for this size: the hills start
    // at 200 and are 78 high, which ends at 278. Another size needs new numbers.
    QImage image(185, 278, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, title.colour);
    // darker(300) divides the colour's brightness by three.
    gradient.setColorAt(1, title.colour.darker(300));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 70));
    painter.drawEllipse(QPointF(120, 80), 32, 32);
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawRect(QRectF(0, 200, image.width(), 78));
    return image;
}

// Search hits and the registration of pictures in PickerState both use this path, so a hit's
// poster resolves to an address that has a picture.
std::string posterPath(const Title& title) { return "/gallery-" + std::to_string(title.id) + ".jpg"; }

// TMDB calls the name and date of a show by other fields than those of a film. The conditional
// picks the field itself, and the assignment writes to it.
TMDBSearchHit hitOf(const Title& title, bool isTV) {
    TMDBSearchHit hit;
    hit.id = title.id;
    (isTV ? hit.name : hit.title) = title.name;
    (isTV ? hit.first_air_date : hit.release_date) = title.date;
    hit.popularity = title.popularity;
    hit.overview = title.overview;
    // An id divisible by 4 gets no poster path, so 504, 604 and 456 show how a row looks without a
    // picture.
    if (title.id % 4 != 0) hit.poster_path = posterPath(title);
    return hit;
}

// TMDB answered from the lists above: any query naming a word of the film or show titles finds
// them all; anything else finds nothing.
class MemoryTMDB final : public TMDBLookups {
public:
    // The test is for the substring "Paper", capital included; the year is ignored, so films of
    // all years come back.
    ResultList<TMDBSearchHit> searchMovie(const std::string& title, std::optional<int>) override {
        return hits(films, title.find("Paper") != std::string::npos, false);
    }
    ResultList<TMDBSearchHit> searchTV(const std::string& name) override {
        // "Orbit" is tested first and brings the demonstration shows. Otherwise the name needs
        // "Harbour", or the list is empty.
        if (name.find("Orbit") != std::string::npos) return hits(catalogueShows, true, true);
        return hits(shows, name.find("Harbour") != std::string::npos, true);
    }
    TMDBMovie movie(int64_t id) override {
        const Title& title = find(films, id);
        TMDBMovie movie;
        movie.id = id;
        movie.title = title.name;
        movie.runtime = title.runtime;
        return movie;
    }
    TMDBShow show(int64_t id) override {
        const Title& title = id >= 456 && id <= 458 ? find(catalogueShows, id) : find(shows, id);
        TMDBShow show;
        show.id = id;
        show.name = title.name;
        show.overview = title.overview;
        show.number_of_seasons = title.seasons;
        return show;
    }
    TMDBMovieFull movieFull(int64_t id) override { return filmFull(find(films, id)); }
    // The picker's states are drawn without these full lookups; a caller that does reach one gets
    // an error instead of made-up details.
    TMDBShowFull showFull(int64_t) override { throw std::runtime_error("not in the gallery"); }
    TMDBSeason season(int64_t show, int64_t number) override { return seasonOf(show, number); }
    std::map<int64_t, TMDBSeason> seasons(int64_t show, const std::vector<int64_t>& numbers) override {
        std::map<int64_t, TMDBSeason> found;
        // Each number asked for gets an entry in the map, if need be a season without episodes.
        for (int64_t number : numbers) found[number] = seasonOf(show, number);
        return found;
    }
    TMDBEpisodeFull episodeFull(int64_t, int64_t, int64_t) override { throw std::runtime_error("not in the gallery"); }
    std::vector<TMDBImage> seasonPosters(int64_t, int64_t) override { return {}; }
    std::string imageData(const std::string&, const std::string&) override { return {}; }

private:
    static std::vector<TMDBSearchHit> hits(const std::vector<Title>& titles, bool found, bool isTV) {
        std::vector<TMDBSearchHit> out;
        if (found)
            for (const Title& title : titles) out.push_back(hitOf(title, isTV));
        return out;
    }
    // Throws for an unknown id, since a reference cannot be empty. The tables last for the whole
    // run, so the reference stays valid. An id of 1, which fileNamed gives by default, is in none
    // of them.
    static const Title& find(const std::vector<Title>& titles, int64_t id) {
        for (const Title& title : titles)
            if (title.id == id) return title;
        throw std::runtime_error("no such title");
    }
};

// The Apple TV and iTunes Store catalogues answered from memory: the films above, and shows with
// a long season of episodes for the demonstration show.
class MemoryCatalogue final : public ExternalSource {
public:
    // One class plays both catalogues; the source given here is stamped on each show and film it
    // returns.
    explicit MemoryCatalogue(SourceID source) : source_(source) {}

    SourceID id() const override { return source_; }
    ResultList<ExtShow> searchShows(const std::string& term) override {
        std::vector<ExtShow> found;
        // Only the demonstration shows are known here: "Harbour Lights" finds nothing outside
        // TMDB.
        if (term.find("Orbit") == std::string::npos) return found;
        for (const Title& title : catalogueShows)
            found.push_back(
                ExtShow{source_, std::to_string(title.id), title.name, yearOf(title), title.overview, address(title)});
        return found;
    }
    std::optional<ExtShowInfo> showInfo(const ExtShow&) override { return std::nullopt; }
    std::map<int, int> seasons(const ExtShow& show) override {
        if (show.id != "456") return {{1, 8}};
        std::map<int, int> counts;
        // Counts episodes per listed season: 3 for the Specials and 22 for each of 30 to 37.
        // Seasons 1 to 29 are left out of the map instead of being entered with 0.
        for (int season = 0; season <= 37; ++season)
            if (orbitLists(season)) counts[season] = static_cast<int>(orbitEpisodes(season).size());
        return counts;
    }
    ResultList<ExtEpisode> episodes(const ExtShow&, int season) override { return orbitEpisodes(season); }
    ResultList<ExtMovie> searchMovies(const std::string& term) override {
        std::vector<ExtMovie> found;
        if (term.find("Paper") == std::string::npos) return found;
        for (const Title& title : films) {
            ExtMovie movie;
            movie.source = source_;
            movie.id = std::to_string(title.id);
            movie.title = title.name;
            movie.year = yearOf(title);
            movie.overview = title.overview;
            // A film without a runtime, such as 505, keeps its minutes unset, which is not the
            // same as a length of 0.
            if (title.runtime) movie.minutes = static_cast<int>(*title.runtime);
            movie.poster = address(title);
            found.push_back(std::move(movie));
        }
        return found;
    }
    ExtMovie movieDetails(const ExtMovie& movie) override { return movie; }

    // Static and public because PickerState registers the pictures under the same address that the
    // search results carry.
    static std::string address(const Title& title) {
        return "https://catalogue.gallery.example/" + std::to_string(title.id) + ".jpg";
    }

private:
    // "2004-10-01" is cut to "2004" and gives 2004. A date that does not begin with digits would
    // make stoi throw.
    static std::optional<int> yearOf(const Title& title) { return std::stoi(std::string(title.date).substr(0, 4)); }

    SourceID source_;
};

// The sheet as the main window shows it, with a model of its own; the main thread's calls run as
// soon as the sheet is shown, so the picture shows the search's outcome.
class PickerState : public QWidget {
public:
    using Then = std::function<void(MatchPickerView&)>;

    // The flag confirmed settles the file's match before the sheet is made, holdRequests leaves
    // the search unanswered, and then is called once, after the sheet has been shown and its first
    // calls have run.
    PickerState(Fakes& fakes, const ResolvedFile& file, bool confirmed, bool holdRequests, Then then = {})
        : then_(std::move(then)) {
        for (const auto* titles : {&films, &shows, &catalogueShows})
            for (const Title& title : *titles)
                if (auto address = pictureAddress(posterPath(title), "w185"))
                    fakes.images.add(*address, posterOf(title));
        // The table of shows is left out because MemoryCatalogue returns nothing from it.
        for (const auto* titles : {&films, &catalogueShows})
            for (const Title& title : *titles)
                fakes.images.add(QString::fromStdString(MemoryCatalogue::address(title)), posterOf(title));
        // With runAtOnce a request is worked off when it is made; with hold it keeps waiting,
        // which is how "picker-loading" stays under way.
        workers_ = std::make_unique<ManualWorkers>(
            main_, holdRequests ? ManualWorkers::Mode::hold : ManualWorkers::Mode::runAtOnce);
        history_ = std::make_unique<HistoryStore>(std::filesystem::path(folder_.path().toStdString()) / "history.json");
        model_ = std::make_unique<AppModel>(AppModel::Services{Runtime{main_, *workers_, Clock::system()}, *history_});
        model_->setItems({LibraryItem{"item", MediaKind::movie, "Item", {}, {}, {}, {file}}});
        // The file is named by its url, so the item holding it has to be in the model first.
        if (confirmed) model_->confirm(file.file.url);

        auto tmdb = std::make_shared<MemoryTMDB>();
        // Starts from the real services and replaces the three that decide where answers come
        // from: the TMDB client, the other catalogues and the list of active sources.
        PickerServices services = PickerServices::real(Runtime{main_, *workers_, Clock::system()});
        services.tmdb = [tmdb](bool, TMDBClientSetup) { return tmdb; };
        auto appleTV = std::make_shared<MemoryCatalogue>(SourceID::appleTV);
        auto itunes = std::make_shared<MemoryCatalogue>(SourceID::itunes);
        // The function keeps both catalogues alive by holding their pointers, and it moves into
        // the sheet with the services. TMDB is no ExternalSource, so it gets null here and is
        // reached through services.tmdb.
        services.catalogue = [appleTV, itunes](SourceID source) -> std::shared_ptr<ExternalSource> {
            if (source == SourceID::tmdb) return nullptr;
            return source == SourceID::appleTV ? appleTV : itunes;
        };
        // The order matters: a file without a match opens on the first source. A fixed list also
        // keeps stored settings out of the picture.
        services.activeSources = [] {
            return std::vector<SourceID>{SourceID::appleTV, SourceID::tmdb, SourceID::itunes};
        };
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        sheet_ = new MatchPickerView(*model_, file.file.url, std::move(services), this);
        // Makes the sheet an ordinary child instead of a window, so it is laid out in this widget
        // and drawn with it.
        sheet_->setWindowFlags(Qt::Widget);
        layout->addWidget(sheet_);
    }

    // The sheet plays the screenshot script of this mode on TMDB; its waits pass at once.
    void playDemo(std::string mode) { demo_ = std::move(mode); }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (demo_) {
            // The script's mode and tab are shared by the whole process. They are set before the
            // first settle(), so that the sheet's waiting calls already find them.
            PickerDemo::mode = demo_;
            PickerDemo::tab = SourceID::tmdb;
        }
        settle();
        if (demo_) {
            // Two separate waits, with the calls run after each: a step started by the first
            // counts its delay from the time at which it ran, so one jump of 5500 ms would leave
            // it waiting.
            for (auto wait : {std::chrono::milliseconds(3000), std::chrono::milliseconds(2500)}) {
                clock_.advance(wait);
                settle();
            }
            // Other states drawn by the same run play no script.
            PickerDemo::mode.reset();
            PickerDemo::tab.reset();
            demo_.reset();
        }
        // The function is taken out before it is called, so showing the widget again does not make
        // the choice twice. The settle() after it runs what the choice posted.
        if (then_) std::exchange(then_, {})(*sheet_);
        settle();
    }

private:
    // A pane added to the shown sheet is shown by a queued call, and then posts its opening step.
    void settle() {
        // Each queue can fill the other: a drained call may post Qt events, and those may post to
        // main_ again. Eight rounds bound the work, so a call that keeps posting itself cannot
        // hang the run.
        for (int round = 0; round < 8; ++round) {
            main_.drain();
            QCoreApplication::sendPostedEvents();
        }
    }

    Then then_;
    std::optional<std::string> demo_;
    QTemporaryDir folder_;
    // Stands still until advance() is called, so delays on main_ pass when showEvent says so. It
    // is declared before main_, which is built on it, and main_ before the workers that use it.
    ManualClock clock_{std::chrono::system_clock::now()};
    ManualExecutor main_{clock_};
    std::unique_ptr<ManualWorkers> workers_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<AppModel> model_;
    MatchPickerView* sheet_ = nullptr;
};

// A file matched on TMDB, not yet settled, so that the sheet opens on TMDB with nothing chosen.
ResolvedFile fileNamed(const std::string& name, MediaKind kind, const std::string& title, double minutes) {
    ResolvedFile file;
    file.match = Match{};
    // No table has this id, so no search row is the file's own match unless a state sets another
    // id.
    file.match->tmdbID = 1;
    file.match->kind = kind;
    file.match->title = title;
    file.file.url = std::filesystem::path("/home/sam/Videos") / name;
    // The length is kept in seconds: 119.4 minutes become 7164.
    file.file.duration = minutes * 60;
    // The guess repeats the match's kind and title; states about an episode add its season and
    // number.
    file.guess = Guess{};
    file.guess->kind = kind;
    file.guess->title = title;
    file.verdict = Verdict::needsLook({"Check it"});
    return file;
}

const QSize sheetSize(MatchPickerView::side, MatchPickerView::side);

const Registration filmsFit({"picker-tmdb-films-fit",
                             "the match picker's film results; the file's own match fits its length", sheetSize,
                             [](Fakes& fakes) {
                                 ResolvedFile file = fileNamed("Paper.Lanterns.2004.1080p.BluRay.x264-GROUP.mkv",
                                                               MediaKind::movie, "Paper Lanterns", 119.4);
                                 // Gives the file a match that is in the table of films, and the
                                 // first flag below confirms it, so one row of the results is the
                                 // file's own.
                                 file.match->tmdbID = 501;
                                 return std::make_unique<PickerState>(fakes, file, true, false);
                             }});
const Registration tv({"picker-tmdb-tv", "the match picker's show results with a show picked", sheetSize,
                       [](Fakes& fakes) {
                           ResolvedFile file =
                               fileNamed("Harbour Lights S02E05.mp4", MediaKind::tv, "Harbour Lights", 44);
                           file.guess->season = 2;
                           file.guess->episode = 5;
                           // 603 is the third show, not the one the file is matched to by title
                           // and year. Its table entry names 2 seasons, but seasonOf has no
                           // episodes for them.
                           return std::make_unique<PickerState>(fakes, file, false, false,
                                                                [](MatchPickerView& sheet) { sheet.select(603); });
                       }});
// A file guessed as episode 14 of season 2 of "Harbour Lights", whose season 2 ends at 12.
ResolvedFile harbourFile() {
    ResolvedFile file = fileNamed("Harbour Lights S02E14.mp4", MediaKind::tv, "Harbour Lights", 47);
    file.guess->season = 2;
    file.guess->episode = 14;
    // The title contains "Paper", so a film search for it finds the table of films; the
    // hand-tagging form has its offer from there.
    file.guess->episodeTitle = "Paper Lanterns";
    return file;
}

// The episode list scrolled to its end, as the user sees it after scrolling down.
void scrollEpisodesToEnd(MatchPickerView& sheet) {
    auto* list = sheet.findChild<QScrollArea*>("episodeList");
    if (!list) return;
    // Put off to a later turn of the event loop, after the choice has filled the list. With the
    // list as context the call is dropped if the list is deleted first.
    QTimer::singleShot(0, list, [&sheet, list] {
        // The sheet's layout comes first, as it gives the list its height, then the layout of the
        // list's contents. Until both are done the scroll bar's maximum is out of date and the
        // list would stop short of its end.
        sheet.layout()->activate();
        list->widget()->layout()->activate();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    });
}

const Registration stopsAt({"picker-episodes-stops-at",
                            "the match picker's season 2 ends at episode 12 while the file says 14", sheetSize,
                            [](Fakes& fakes) {
                                return std::make_unique<PickerState>(
                                    fakes, harbourFile(), false, false, [](MatchPickerView& sheet) {
                                        sheet.select(601);
                                        // The file asks for 14, which season 2 lacks, so its last
                                        // episode, 12, is chosen by hand.
                                        sheet.change([](MatchPickerState& state) { state.episode = 12; });
                                        scrollEpisodesToEnd(sheet);
                                    });
                            }});
const Registration acrossPlanet(
    {"picker-across-planet", "the match picker's every-season search for \"planet\"", sheetSize, [](Fakes& fakes) {
         return std::make_unique<PickerState>(fakes, harbourFile(), false, false, [](MatchPickerView& sheet) {
             sheet.select(601);
             // The titles of 601 hold the word once in each season: "Planet Lights: Behind the
             // Scenes", "Small Planet", "Planet of Gulls" and "A Planet Apart".
             sheet.change([](MatchPickerState& state) { state.acrossQuery = "planet"; });
         });
     }});
const Registration handFormOffer({"picker-hand-form-offer", "the hand-tagging form offering a film's details",
                                  sheetSize, [](Fakes& fakes) {
                                      return std::make_unique<PickerState>(fakes, harbourFile(), false, false,
                                                                           [](MatchPickerView& sheet) {
                                                                               sheet.select(601);
                                                                               // picked() is dereferenced without a test, so a show
                                                                               // has to be selected first.
                                                                               sheet.startManual(*sheet.picked());
                                                                           });
                                  }});
const Registration nothingFound({"picker-nothing-found", "a match picker search that found nothing", sheetSize,
                                 [](Fakes& fakes) {
                                     // The title holds none of the words the memory answers look
                                     // for, so the search comes back empty rather than failing.
                                     return std::make_unique<PickerState>(
                                         fakes, fileNamed("zzq_0042.mkv", MediaKind::movie, "zzq 0042", 95), false,
                                         false);
                                 }});
// The last flag holds the requests. The title would find films, but its answer does not arrive, so
// the search row stays.
const Registration loading({"picker-loading", "a match picker search under way", sheetSize, [](Fakes& fakes) {
                                return std::make_unique<PickerState>(
                                    fakes, fileNamed("Paper Lanterns.mkv", MediaKind::movie, "Paper Lanterns", 118),
                                    false, true);
                            }});

// The pane of another catalogue picks from the sheet's current pane.
void inPane(MatchPickerView& sheet, const std::string& id) {
    // The sheet has no pane of this kind while it is on TMDB; the choice is then skipped.
    if (ExternalPickerPane* pane = sheet.pane()) pane->select(id);
}

const Registration appleTVFilms(
    {"picker-appletv-films", "the Apple TV pane's film results with one chosen", sheetSize, [](Fakes& fakes) {
         // No match yet: the sheet opens on the first catalogue, Apple TV.
         ResolvedFile file = fileNamed("Paper.Lanterns.2004.mkv", MediaKind::movie, "Paper Lanterns", 118);
         // Has to go before the sheet is made, since fileNamed gives each file a TMDB match, which
         // would open the sheet on TMDB.
         file.match.reset();
         return std::make_unique<PickerState>(fakes, file, false, false,
                                              [](MatchPickerView& sheet) { inPane(sheet, "501"); });
     }});
const Registration itunesEpisode({"picker-itunes-tv-episode16",
                                  "the iTunes Store pane with the demonstration show, its season 37 and episode 16",
                                  sheetSize, [](Fakes& fakes) {
                                      ResolvedFile file = fileNamed("Orbit.Street.S37E16.mkv", MediaKind::tv,
                                                                    std::string(PickerDemo::showTitle), 22);
                                      file.match->manual = ManualDetails{};
                                      // The source of the hand-made details points the sheet at
                                      // the iTunes Store, although Apple TV comes first in the
                                      // active sources.
                                      file.match->manual->source = SourceID::itunes;
                                      file.guess->season = 37;
                                      file.guess->episode = 16;
                                      return std::make_unique<PickerState>(
                                          fakes, file, false, false,
                                          [](MatchPickerView& sheet) { inPane(sheet, "456"); });
                                  }});

// The screenshot scripts as the automation plays them, on a file of the demonstration show.
std::unique_ptr<QWidget> demoState(Fakes& fakes, const std::string& mode) {
    ResolvedFile file = fileNamed("Orbit.Street.S37E16.mkv", MediaKind::tv, std::string(PickerDemo::showTitle), 22);
    file.guess->season = 37;
    file.guess->episode = 16;
    auto state = std::make_unique<PickerState>(fakes, file, false, false);
    // The mode must be set before the widget is shown, because showEvent is where the script is
    // played.
    state->playDemo(mode);
    return state;
}

// Both scripts run on the same file, season 37 episode 16, which the catalogues list; they differ
// in the mode passed on.
const Registration demoAcross({"picker-demo-across",
                               "the \"across\" script: the demonstration show chosen, every season searched for "
                               "\"planet\"",
                               sheetSize, [](Fakes& fakes) { return demoState(fakes, "across"); }});
const Registration demoManual({"picker-demo-manual",
                               "the hand-tagging script: the form filled from the demonstration show", sheetSize,
                               [](Fakes& fakes) { return demoState(fakes, "manual"); }});

}  // namespace
}  // namespace corvel::gallery
