// Self-test area 13: the matcher's walk over the catalogue sources for one season group, with fake
// catalogues standing in for Apple TV and the iTunes Store and no TMDB client; nothing reaches the
// network.
#include <memory>

#include "entry/self_test.h"
#include "identify/guess.h"
#include "identify/resolved_file.h"
#include "identify/scanned_file.h"
#include "matching/matcher.h"
#include "sources/external_source.h"

namespace corvel::SelfTest::Areas {

namespace {

const std::string showTitle = "Mountain Lake";
const std::string episodeTitle = "Mountain Lake Date Night";
// How the fake catalogue spells the episode, so a match visibly carries the catalogue's title.
const std::string catalogueEpisodeTitle = "Mountain Lake : Date Night";

// A catalogue that knows one show (or none) with one episode, S37E16; it never looks at what it is
// asked about beyond the season number.
class Fake final : public ExternalSource {
public:
    Fake(SourceID id, bool has) : id_(id), has_(has) {}

    SourceID id() const override { return id_; }
    ResultList<ExtShow> searchShows(const std::string&) override {
        if (!has_) return {};
        return {ExtShow{id_, "s1", showTitle, 1989, "", std::nullopt}};
    }
    std::optional<ExtShowInfo> showInfo(const ExtShow&) override {
        ExtShowInfo info;
        info.overview = "A family.";
        info.cast = {"Ada Brook"};
        info.wide = {"https://x/w.jpg"};
        info.tall = {"https://x/t.jpg"};
        return info;
    }
    std::map<int, int> seasons(const ExtShow&) override { return {{37, 18}}; }
    ResultList<ExtEpisode> episodes(const ExtShow&, int season) override {
        if (season != 37) return {};
        return {ExtEpisode{37, 16, catalogueEpisodeTitle, "Date night.", "", 45}};
    }
    ResultList<ExtMovie> searchMovies(const std::string&) override { return {}; }
    ExtMovie movieDetails(const ExtMovie& movie) override { return movie; }

private:
    SourceID id_;
    bool has_;
};

void fakeCatalogue(Checker& checker, Context&) {
    using enum SourceID;
    ScannedFile file;
    file.url = "/x/" + showTitle + " S37E16 " + episodeTitle + ".mkv";
    file.size = 1;
    file.duration = 2700.0;

    Guess guess;
    guess.kind = MediaKind::tv;
    guess.title = showTitle;
    guess.season = 37;
    guess.episode = 16;
    guess.episodeTitle = episodeTitle;

    // One set of options for the three runs; each run changes only what it names.
    Matcher::Options options;
    options.useAI = true;
    options.order = std::vector{appleTV, tmdb, itunes};
    options.externals = {{appleTV, std::make_shared<Fake>(appleTV, true)},
                         {itunes, std::make_shared<Fake>(itunes, true)}};
    const auto first = Matcher(nullptr, options).resolveSeason({file}, {guess});

    options.order = std::vector{tmdb};
    const auto second = Matcher(nullptr, options).resolveSeason({file}, {guess});

    options.externals = {{appleTV, std::make_shared<Fake>(appleTV, false)},
                         {itunes, std::make_shared<Fake>(itunes, true)}};
    options.order = std::vector{appleTV, tmdb, itunes};
    const auto third = Matcher(nullptr, options).resolveSeason({file}, {guess});

    const auto matchOf = [](const std::vector<ResolvedFile>& list) {
        return list.empty() ? std::nullopt : list.front().match;
    };

    const auto firstMatch = matchOf(first);
    checker.check("S37E16 is matched by the first source that has it, with its details, art and source label",
                  firstMatch && firstMatch->sourceID() == appleTV && firstMatch->title == showTitle &&
                      firstMatch->episodeTitle == catalogueEpisodeTitle && firstMatch->manual &&
                      firstMatch->manual->wide == std::vector<std::string>{"https://x/w.jpg"} &&
                      first.front().verdict.isCertain() && !firstMatch->byHand());

    checker.check("with the first source off and nothing else knowing it, the file waits for a look instead of failing",
                  !second.empty() && !second.front().match && !second.front().verdict.isCertain());

    const auto thirdMatch = matchOf(third);
    checker.check("when the first source has nothing, the next source is asked",
                  thirdMatch && thirdMatch->sourceID() == itunes);
}

}  // namespace

std::vector<Area> matcher() {
    return {{"the matcher over a fake catalogue source", fakeCatalogue}};
}

}  // namespace corvel::SelfTest::Areas
