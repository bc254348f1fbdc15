/*
 * Checks how artwork candidates for a file are measured, offered and picked, first through the
 * presenter's calculations alone and then through the page. The page tests put a draft into the
 * model, open the page on that file and read the widgets. Clicks and menu choices travel the other
 * way: they change the model, and the page shows the result once the event queues are drained. The
 * stored `artworkStyle` setting outlives a single test, so the fixture removes it before and after
 * each one.
 */
#include "screens/review/artwork_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

#include "foundation/settings.h"
#include "screens/kit/image_loader.h"
#include "screens/kit/page_states.h"
#include "screens/kit/pictures.h"
#include "screens/kit/screen_settings.h"
#include "screens/kit/theme.h"
#include "screens/review/artwork_presenter.h"
#include "screens/review/choice_row.h"
#include "screens/review/inspector_fixture.h"

namespace corvel {
namespace {

using test::byName;
using Shape = ArtworkOption::Shape;

// Later checks compare a stored choice with a freshly built option, so fields not set here keep
// their defaults on both sides.
ArtworkOption option(Shape shape, std::string path, bool still = false) {
    ArtworkOption made;
    made.shape = shape;
    made.path = std::move(path);
    made.isStill = still;
    return made;
}

// Paths are numbered from 0: `draftWith(2, 1)` holds `/wide0.jpg`, `/wide1.jpg` and `/tall0.jpg`.
// Nothing is chosen and no shape override is set. Without a season key the draft stands for a
// film.
FileDraft draftWith(int wide, int tall, std::optional<std::string> seasonKey = std::nullopt) {
    FileDraft draft;
    for (int i = 0; i < wide; ++i) draft.wide.push_back(option(Shape::wide, "/wide" + std::to_string(i) + ".jpg"));
    for (int i = 0; i < tall; ++i) draft.tall.push_back(option(Shape::tall, "/tall" + std::to_string(i) + ".jpg"));
    draft.seasonKey = std::move(seasonKey);
    return draft;
}

// With a gap of 8, n columns need n times the minimum plus n - 1 gaps. Three of 110 need 330 + 16
// = 346, so 345 still gives two; five of 56 need 280 + 32 = 312. There is always at least one
// column, even at width 0.
TEST(ArtworkPresenter, ColumnsSizesAndEntries) {
    struct Case {
        double width;
        double minimum;
        int columns;
    } cases[] = {
        {300, 110, 2}, {345, 110, 2}, {346, 110, 3}, {100, 110, 1}, {0, 110, 1}, {300, 56, 4}, {312, 56, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArtworkPresenter::columnCount(c.width, c.minimum, 8), c.columns) << c.width << " " << c.minimum;
    // The wide preview is 16:9 rounded to whole pixels: 300 * 9 / 16 = 168.75, so 169. The tall
    // one is 2:3: 120 * 1.5 = 180.
    EXPECT_EQ(ArtworkPresenter::previewSize(ArtworkStyle::wide), (ArtworkPresenter::Size{300, 169}));
    EXPECT_EQ(ArtworkPresenter::previewSize(ArtworkStyle::tall), (ArtworkPresenter::Size{120, 180}));
    EXPECT_EQ(ArtworkPresenter::shapeEntries(ArtworkStyle::tall),
              (std::vector<std::string>{"Settings choice (tall)", "Wide, for Apple TV", "Tall, for Mac & iPhone"}));
    // Menu entry and override must convert both ways without loss, or the menu would show another
    // entry than the one picked.
    for (int entry : {0, 1, 2}) EXPECT_EQ(ArtworkPresenter::shapeEntry(ArtworkPresenter::overrideOf(entry)), entry);
}

TEST(ArtworkPresenter, AppleSourceOnlyForCatalogueMatchesNotByHand) {
    const std::filesystem::path file = "/films/Film.mkv";
    // The flag and the source are separate so that three states can be built: no manual details at
    // all, manual details with a source, and manual details without one.
    const auto with = [&](std::optional<SourceID> source, bool manual) {
        ResolvedFile resolved;
        resolved.file.url = file;
        resolved.match = Match{};
        if (manual) {
            resolved.match->manual = ManualDetails{};
            resolved.match->manual->source = source;
        }
        return std::vector<ResolvedFile>{resolved};
    };
    EXPECT_TRUE(ArtworkPresenter::fromApple(with(SourceID::itunes, true), file));
    // The same file spelled differently must still be found, so the comparison cannot be one of
    // raw path text.
    EXPECT_TRUE(ArtworkPresenter::fromApple(with(SourceID::appleTV, true), "/films/./Film.mkv"));
    EXPECT_FALSE(ArtworkPresenter::fromApple(with(std::nullopt, false), file)) << "TMDB";
    EXPECT_FALSE(ArtworkPresenter::fromApple(with(std::nullopt, true), file)) << "by hand";
    EXPECT_FALSE(ArtworkPresenter::fromApple(with(SourceID::itunes, true), "/films/Other.mkv"));
}

// `images` is declared before `page` and so outlives it. `film` is built from `dir`, which the
// base class has already set up by then.
class ArtworkPageTest : public test::InspectorTest {
protected:
    // A value left in the settings would change which shape the page shows by default. The loader
    // is replaced here, before any page exists that could ask for pictures.
    void SetUp() override {
        Settings::remove("artworkStyle");
        ImageLoader::setShared(&images);
    }
    // The page is destroyed while the fake loader is still the shared one, and the pointer is
    // cleared before the fake itself goes.
    void TearDown() override {
        page.reset();
        Settings::remove("artworkStyle");
        ImageLoader::setShared(nullptr);
    }

    // Tests that need the picker straight away set the draft before calling this. Draining lets
    // the queued work finish, so sizes and texts can be read on return.
    ArtworkPage& open(int width = 340) {
        page = std::make_unique<ArtworkPage>(*model, film);
        page->resize(width, 900);
        page->show();
        test::drain(&main);
        return *page;
    }
    // For use once the model has a draft for the film; until then the page has no picker and the
    // pointer is null.
    ArtworkPicker& picker() {
        EXPECT_NE(page->picker(), nullptr);
        return *page->picker();
    }
    QComboBox* menu() { return byName<QComboBox>(page.get(), QStringLiteral("shapeMenu")); }
    // Asks whether the widget would show within the page, whatever the state of the window. A
    // widget that does not exist counts as not visible, so a false answer covers both hidden and
    // never made.
    bool visible(const char* name) {
        auto* widget = byName(page.get(), QString::fromLatin1(name));
        return widget && widget->isVisibleTo(page.get());
    }
    // Setting the index from code does not emit `activated`, which Qt keeps for a choice made by
    // the user, so it is emitted by hand.
    void choose(int entry) {
        menu()->setCurrentIndex(entry);
        Q_EMIT menu()->activated(entry);
        test::drain(&main);
    }
    int draftChanges() const { return changes; }

    // Counts from this call on, so it comes after the draft is set and the page is open; otherwise
    // the setup would be counted too.
    void watchDrafts() {
        subscription = model->observe([this](AppModelField field) {
            if (field == AppModelField::drafts) ++changes;
        });
    }

    const std::filesystem::path film = dir / "Film.mkv";
    FakeImageLoader images;
    std::unique_ptr<ArtworkPage> page;
    Subscription subscription;
    int changes = 0;
};

TEST_F(ArtworkPageTest, WithoutADraftTheRowWaits) {
    open();
    auto* row = page->findChild<LoadingRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label()->text(), "Fetching artwork\u2026");
    EXPECT_EQ(page->picker(), nullptr);
    model->setDraft(film, draftWith(2, 1));
    test::drain(&main);
    EXPECT_NE(page->picker(), nullptr);
    // `findChild` also finds hidden children, so the waiting row must be gone, not just hidden.
    EXPECT_EQ(page->findChild<LoadingRow*>(), nullptr);
}

TEST_F(ArtworkPageTest, TheSettingsShapeIsWideByDefault) {
    model->setDraft(film, draftWith(4, 2));
    open(340);
    EXPECT_EQ(menu()->itemText(0), "Settings choice (wide)");
    EXPECT_EQ(menu()->itemText(1), "Wide, for Apple TV");
    EXPECT_EQ(menu()->itemText(2), "Tall, for Mac & iPhone");
    EXPECT_EQ(menu()->currentIndex(), 0);
    EXPECT_EQ(menu()->accessibleName(), "Shape");
    Thumb* preview = picker().preview();
    EXPECT_EQ(preview->size(), QSize(300, 169));
    ASSERT_TRUE(preview->url());
    EXPECT_TRUE(preview->url()->endsWith("/w300/wide0.jpg")) << preview->url()->toStdString();

    ArtworkGrid* grid = picker().grid();
    ASSERT_EQ(grid->cells().size(), 4u);
    // Three columns of 110 with gaps of 8 would need 346, more than the page's whole width.
    EXPECT_EQ(grid->columns(), 2) << "two columns of at least 110 in 340";
    for (ArtworkCell* cell : grid->cells()) {
        EXPECT_GE(cell->width(), 110);
        // One pixel of tolerance, because the height is a whole number and the exact ratio often
        // is not.
        EXPECT_NEAR(cell->height(), cell->width() * 9.0 / 16.0, 1.0);
        ASSERT_TRUE(cell->url());
        EXPECT_TRUE(cell->url()->contains("/w300/"));
    }
    EXPECT_TRUE(grid->cells()[0]->isChosen()) << "the first candidate stands for no choice";
    EXPECT_FALSE(grid->cells()[1]->isChosen());
    EXPECT_FALSE(visible("noImages"));
    EXPECT_FALSE(visible("shareSeason")) << "a film shares nothing";
    EXPECT_FALSE(visible("sourceNote"));
    EXPECT_TRUE(visible("writtenNote"));
}

TEST_F(ArtworkPageTest, TheShapeMenuWritesTheOverrideAndTheFirstEntryFollowsTheSetting) {
    model->setDraft(film, draftWith(3, 6));
    open(340);
    choose(2);
    EXPECT_EQ(model->drafts().at(FileKey(film)).styleOverride, ArtworkStyle::tall);
    EXPECT_EQ(picker().preview()->size(), QSize(120, 180));
    EXPECT_TRUE(picker().preview()->url()->endsWith("/w185/tall0.jpg"));
    ArtworkGrid* grid = picker().grid();
    ASSERT_EQ(grid->cells().size(), 6u);
    // Five columns of at least 56 start at 312 and a sixth fits from 376, so a page 340 wide gives
    // five.
    EXPECT_EQ(grid->columns(), 5);
    for (ArtworkCell* cell : grid->cells()) {
        EXPECT_GE(cell->width(), 56);
        EXPECT_NEAR(cell->height(), cell->width() * 1.5, 1.0);
        EXPECT_TRUE(cell->url()->contains("/w185/"));
    }

    // Back to the setting's choice: the override goes, and the setting now decides.
    choose(0);
    // The override must be empty and not set to wide. With wide stored in the draft, the change of
    // setting below would have no effect on this file.
    EXPECT_FALSE(model->drafts().at(FileKey(film)).styleOverride);
    EXPECT_EQ(picker().grid()->cells().size(), 3u);
    // Changed while the page is open: menu text, cells and preview must all follow, from three
    // wide candidates to six tall ones, with the menu still on its first entry.
    ScreenSettings::set("artworkStyle", std::string("tall"));
    test::drain(&main);
    EXPECT_EQ(menu()->itemText(0), "Settings choice (tall)");
    EXPECT_EQ(menu()->currentIndex(), 0);
    EXPECT_EQ(picker().grid()->cells().size(), 6u);
    EXPECT_EQ(picker().preview()->size(), QSize(120, 180));
}

TEST_F(ArtworkPageTest, NoCandidatesOfTheShownShape) {
    // The default shape is wide and only tall candidates exist, so the page opens on the empty
    // shape and the menu is the way out.
    model->setDraft(film, draftWith(0, 3));
    open();
    EXPECT_TRUE(visible("noImages"));
    EXPECT_EQ(byName<QLabel>(page.get(), "noImages")->text(), "No images in the database for this one.");
    EXPECT_TRUE(picker().grid()->cells().empty());
    EXPECT_FALSE(picker().preview()->isVisibleTo(page.get())) << "no empty frame over the sentence";
    EXPECT_FALSE(visible("writtenNote"));
    EXPECT_TRUE(visible("shapeMenu")) << "the other shape has pictures";
    choose(2);
    EXPECT_FALSE(visible("noImages"));
    EXPECT_TRUE(picker().preview()->isVisibleTo(page.get()));
    EXPECT_TRUE(visible("writtenNote"));
}

TEST_F(ArtworkPageTest, WithoutAnyImageThePageSaysSoOnceAndOffersNothing) {
    // An Apple source and a season key are set on purpose: either would normally bring up its own
    // row, so their absence here comes from the lack of images alone.
    ResolvedFile resolved;
    resolved.file.url = film;
    resolved.match = Match{};
    resolved.match->manual = ManualDetails{};
    resolved.match->manual->source = SourceID::appleTV;
    model->setItems({LibraryItem{"show", MediaKind::tv, "Show", {}, {}, {}, {resolved}}});
    model->setDraft(film, draftWith(0, 0, "1400-S3"));
    open();
    EXPECT_TRUE(visible("noImages"));
    for (const char* offered : {"artworkPreview", "sourceNote", "shareSeason", "writtenNote", "shapeMenu"})
        EXPECT_FALSE(visible(offered)) << offered;
}

// `nothingToUse` looks at one shape, and an override in the draft wins over the style passed in;
// `noImages` looks at both shapes. A choice already made counts as something to use even when the
// candidate lists are empty.
TEST(ArtworkPresenter, NothingToUseWithoutACandidateOrAChoiceOfTheShownShape) {
    FileDraft draft = draftWith(0, 2);
    EXPECT_TRUE(ArtworkPresenter::nothingToUse(draft, ArtworkStyle::wide));
    EXPECT_FALSE(ArtworkPresenter::nothingToUse(draft, ArtworkStyle::tall));
    EXPECT_FALSE(ArtworkPresenter::noImages(draft));
    draft.styleOverride = ArtworkStyle::tall;
    EXPECT_FALSE(ArtworkPresenter::nothingToUse(draft, ArtworkStyle::wide)) << "the file's own shape";
    EXPECT_TRUE(ArtworkPresenter::noImages(draftWith(0, 0)));
    FileDraft chosenOnly = draftWith(0, 0);
    chosenOnly.chosenWide = option(Shape::wide, "/kept.jpg");
    EXPECT_FALSE(ArtworkPresenter::nothingToUse(chosenOnly, ArtworkStyle::wide));
    EXPECT_FALSE(ArtworkPresenter::noImages(chosenOnly));
}

TEST_F(ArtworkPageTest, ClickingACellPicksItAndTheChosenOneWritesNothing) {
    model->setDraft(film, draftWith(3, 0));
    open();
    watchDrafts();
    // The pointer is used again after the pick, so the cell has to survive the update: the grid
    // marks it chosen and does not build a new one.
    ArtworkCell* second = picker().grid()->cells()[1];
    EXPECT_FALSE(second->showsImage()) << "no picture yet: the placeholder, still clickable";
    test::click(second);
    test::drain(&main);
    EXPECT_EQ(model->drafts().at(FileKey(film)).chosenWide, option(Shape::wide, "/wide1.jpg"));
    // One click makes one change to the drafts, so observers are told once.
    EXPECT_EQ(draftChanges(), 1);
    EXPECT_TRUE(second->isChosen());
    EXPECT_FALSE(picker().grid()->cells()[0]->isChosen());
    EXPECT_TRUE(picker().preview()->url()->endsWith("/w300/wide1.jpg"));

    // A second click must neither write the same choice again nor take it back.
    test::click(second);
    test::drain(&main);
    EXPECT_EQ(draftChanges(), 1) << "the chosen cell again changes nothing";
}

TEST_F(ArtworkPageTest, TheSeasonCheckboxSharesOrKeepsApart) {
    model->setDraft(film, draftWith(2, 0, "1400-S3"));
    open();
    auto* share = byName<ChoiceBox>(page.get(), QStringLiteral("shareSeason"));
    ASSERT_TRUE(visible("shareSeason"));
    EXPECT_EQ(share->text(), "Use for every episode in this season");
    // The box is the reverse of `seasonsApart`: a season not in that set is shared, so the box
    // starts ticked. The first click adds the key to the set, the second removes it.
    EXPECT_TRUE(share->isChecked());
    test::click(share);
    test::drain(&main);
    EXPECT_TRUE(model->seasonsApart().contains("1400-S3"));
    EXPECT_FALSE(share->isChecked());
    test::click(share);
    test::drain(&main);
    EXPECT_FALSE(model->seasonsApart().contains("1400-S3"));
    EXPECT_TRUE(share->isChecked());
}

TEST_F(ArtworkPageTest, TheSourceNoteForAFileFromApple) {
    ResolvedFile resolved;
    resolved.file.url = film;
    resolved.match = Match{};
    resolved.match->manual = ManualDetails{};
    resolved.match->manual->source = SourceID::itunes;
    model->setItems({LibraryItem{"film", MediaKind::movie, "Film", {}, {}, {}, {resolved}}});
    model->setDraft(film, draftWith(1, 1));
    open();
    EXPECT_TRUE(visible("sourceNote"));
    EXPECT_EQ(byName<QLabel>(page.get(), "sourceNote")->text(), "Artwork from Apple");
    // Only the source is cleared and the manual details stay, so the note must depend on the
    // source and not on the mere presence of manual details. The page is open meanwhile and has to
    // notice.
    model->changeItems([](std::vector<LibraryItem>& items) { items[0].files[0].match->manual->source.reset(); });
    test::drain(&main);
    EXPECT_FALSE(visible("sourceNote")) << "tagged by hand";
}

TEST_F(ArtworkPageTest, CellsFollowTheColumnWidth) {
    model->setDraft(film, draftWith(8, 0));
    open(240);
    ArtworkGrid* grid = picker().grid();
    // Two columns need 228 and three need 346, so 240 gives two. After the resize to 500, four
    // need 464 and five would need 582.
    EXPECT_EQ(grid->columns(), 2);
    ArtworkCell* first = grid->cells()[0];
    page->resize(500, 900);
    test::drain(&main);
    EXPECT_EQ(grid->columns(), 4);
    // The same cell object must remain after the new layout; rebuilding the cells at each resize
    // would lose what they hold.
    EXPECT_EQ(grid->cells()[0], first) << "kept by shape and path";
    EXPECT_GE(first->width(), 110);
    EXPECT_EQ(grid->height(), grid->heightForWidth(grid->width()));
    // Centred: the same room on both sides.
    const int right = grid->width() - grid->cells()[3]->geometry().right() - 1;
    // Cell 3 ends the first row of four. `right()` is the last pixel inside the cell, hence the
    // extra 1 above: in a grid 500 wide, a last pixel of 489 leaves 10. An odd remainder cannot be
    // halved evenly, so one pixel of difference is allowed.
    EXPECT_LE(std::abs(first->x() - right), 1);
}

}  // namespace
}  // namespace corvel
