// The About window's content: its texts, its size, the one selectable block with the shortened
// path, the build line read at every showing, and the links and licence buttons.
#include "screens/review/about_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QTest>
#include <fstream>

#include "app/build_info.h"
#include "screens/kit/desktop.h"
#include "screens/review/harness.h"
#include "support/test_support.h"

namespace corvel {
namespace {

// The fixture puts a fake desktop in place of the shared one, so clicks on links and licence
// buttons are recorded in `desktop.calls` and can be read back in order. `desktop` is declared
// before `view`, and members are destroyed in reverse order, so it outlives the view.
class AboutViewTest : public testing::Test {
protected:
    void SetUp() override { Desktop::setShared(&desktop); }
    // The view goes first, while the shared desktop is still set; the pointer is cleared before
    // the fake it points to is destroyed with the fixture.
    void TearDown() override {
        view.reset();
        Desktop::setShared(nullptr);
    }

    // A second call within one test replaces the view, so references and child pointers taken from
    // the earlier one are dead afterwards.
    AboutView& make(AboutView::Facts facts) {
        view = std::make_unique<AboutView>(std::move(facts));
        view->show();
        test::drain();
        return *view;
    }
    // Starts from the real facts and replaces just the two that differ by machine and moment. The
    // path is captured by value, because the view may ask for it long after this call has
    // returned.
    AboutView::Facts facts(std::string path = "/usr/local/bin/corvel") {
        AboutView::Facts made = AboutView::Facts::current();
        made.executable = [path] { return std::filesystem::path(path); };
        // The number goes up with each reading, so the text on screen tells which reading it came
        // from: the first gives "Built 1", the next "Built 2".
        made.builtLine = [this] { return "Built " + std::to_string(++showings); };
        return made;
    }
    QString text(const char* name) { return test::byName<QLabel>(view.get(), QString::fromLatin1(name))->text(); }
    void click(const char* name) { test::byName<QAbstractButton>(view.get(), QString::fromLatin1(name))->click(); }

    FakeDesktop desktop;
    std::unique_ptr<AboutView> view;
    int showings = 0;
};

TEST_F(AboutViewTest, TheTextsTopToBottom) {
    make(facts());
    EXPECT_EQ(text("appName"), "Corvel");
    EXPECT_TRUE(test::byName<QLabel>(view.get(), "appName")->font().bold());
    EXPECT_EQ(text("maker"), "by the Corvel developers");
    EXPECT_EQ(text("versionLine"), QString::fromStdString(BuildInfo::versionLine()));
    // Compared with the counter and not with a fixed 1, so this test does not depend on how often
    // the line is read during the first showing.
    EXPECT_EQ(text("builtLine"), QString("Built %1").arg(showings));
    EXPECT_EQ(text("executablePath"), "/usr/local/bin/corvel");
    EXPECT_EQ(text("tmdbNotice"),
              "This application uses TMDB and the TMDB APIs but is not endorsed, certified, or "
              "otherwise approved by TMDB.");
    EXPECT_EQ(text("creditsTitle"), "Open-source software");
    EXPECT_EQ(text("credits"),
              "Corvel uses FFmpeg (its ffmpeg and ffprobe programs and its libraries) and Tesseract, "
              "installed on this computer, and its windows are built with Qt. All three are free "
              "software.");
    EXPECT_EQ(test::byName<QLabel>(view.get(), "appIcon")->size(), QSize(72, 72));
    EXPECT_EQ(test::byName<QLabel>(view.get(), "tmdbLogo")->width(), 90);

    const std::pair<const char*, const char*> links[] = {
        {"tmdbLink", "themoviedb.org"}, {"ffmpegSource", "FFmpeg source"},   {"tesseractSource", "Tesseract source"},
        {"qtSource", "Qt source"},      {"ffmpegLicence", "FFmpeg licence"}, {"tesseractLicence", "Tesseract licence"},
        {"qtLicence", "Qt licence"},
    };
    for (const auto& [name, title] : links)
        EXPECT_EQ(test::byName<QAbstractButton>(view.get(), QString::fromLatin1(name))->text(), title);
    click("tmdbLink");
    click("qtSource");
    // ASSERT and not EXPECT, since the lines below index into the calls and must not run when one
    // is lacking.
    ASSERT_EQ(desktop.calls.size(), 2u);
    EXPECT_EQ(desktop.calls[0].url, "https://www.themoviedb.org");
    EXPECT_EQ(desktop.calls[1].what, "openUrl");
    EXPECT_TRUE(desktop.calls[1].url.starts_with("https://")) << desktop.calls[1].url;
}

TEST_F(AboutViewTest, AloneAtItsFittingSize) {
    make(facts());
    EXPECT_EQ(view->sizeHint().width(), 380);
    EXPECT_EQ(view->size(), view->sizeHint());
    // Every part fits inside the inset, the wrapping texts whole.
    for (const char* name : {"tmdbNotice", "credits", "qtLicence", "executablePath"}) {
        auto* part = test::byName(view.get(), QString::fromLatin1(name));
        // A part's own position is relative to its direct parent, so it is mapped to the view
        // before it is compared with the view's inset.
        const QRect inView(part->mapTo(view.get(), QPoint(0, 0)), part->size());
        // The inset is 28 on each side, which takes 56 off both dimensions: of the 380 across, 324
        // remain, from x = 28 to x = 351.
        EXPECT_TRUE(QRect(28, 28, 380 - 56, view->height() - 56).contains(inView)) << name;
        // A label whose wrapped text needs more height than it was given would be cut off. A
        // widget with no height-for-width answers -1 and passes here.
        EXPECT_GE(part->height(), part->heightForWidth(part->width())) << name;
    }
}

TEST_F(AboutViewTest, OnlyTheVersionBlockIsSelectableAndTheLongPathStaysOnOneLine) {
    const std::string path =
        "/home/someone/Projects/builds/corvel-nightly-2025-01-31/release-with-debug-info/"
        "out/a/very/long/folder/name/bin/corvel";
    make(facts(path));
    // The search takes in nested children too, so a label that becomes selectable by mistake fails
    // here wherever it sits in the view.
    for (QLabel* label : view->findChildren<QLabel*>()) {
        const bool selectable = label->textInteractionFlags() & Qt::TextSelectableByMouse;
        const QString name = label->objectName();
        EXPECT_EQ(selectable, name == "versionLine" || name == "builtLine" || name == "executablePath")
            << name.toStdString();
    }
    auto* line = test::byName<PathLine>(view.get(), "executablePath");
    EXPECT_LT(line->height(), 2 * line->fontMetrics().lineSpacing()) << "one line";
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
    EXPECT_TRUE(line->text().startsWith("/home/someone/")) << line->text().toStdString();
    EXPECT_TRUE(line->text().endsWith("/bin/corvel")) << line->text().toStdString();
    // U+2026 is the ellipsis. With the two checks above it shows that the middle of the path was
    // cut and both ends were kept.
    EXPECT_TRUE(line->text().contains(QChar(0x2026)));

    line->setFocus();
    // The selection covers the shortened text as shown, ellipsis included, yet the copy must give
    // the full path. The key press is sent to the line itself, hence the focus and selection
    // beforehand.
    line->setSelection(0, static_cast<int>(line->text().size()));
    QTest::keyClick(line, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(path))
        << "the whole path, not the shortened one";
}

TEST_F(AboutViewTest, TheBuildLineIsReadAtEveryShowing) {
    make(facts());
    // The count is saved because `showings` moves on with the next showing. The check after
    // `show()` runs without a drain, so the line has to be renewed during the showing itself, by
    // exactly one reading.
    const int read = showings;
    EXPECT_EQ(text("builtLine"), QString("Built %1").arg(read));
    view->hide();
    view->show();
    EXPECT_EQ(text("builtLine"), QString("Built %1").arg(read + 1));

    // Here the counting line gives way to the real formatting, fed with a file that does not
    // exist; the failure to find a date must end in a readable sentence.
    AboutView::Facts unknown = facts();
    unknown.builtLine = [] {
        return BuildInfo::builtLine(BuildInfo::builtDate("/nonexistent/corvel"), "en_US", "UTC");
    };
    make(unknown);
    EXPECT_EQ(text("builtLine"), "Build date unknown");
}

TEST_F(AboutViewTest, EachLicenceButtonOpensItsFileOrNothing) {
    test::TempDir dir;
    AboutView::Facts made = facts();
    // The order is fixed: FFmpeg, Tesseract, Qt. The third file is never written, so the Qt button
    // has a path with nothing behind it.
    made.licences = {dir / "ffmpeg-copyright", dir / "tesseract-copyright", dir / "gone"};
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before a button is clicked.
    std::ofstream(made.licences[0]) << "FFmpeg";
    std::ofstream(made.licences[1]) << "Tesseract";
    make(made);
    click("qtLicence");
    EXPECT_TRUE(desktop.calls.empty()) << "a missing licence text opens nothing";
    // Clicked in the opposite order to the list, so `calls[0]` must carry `licences[1]`. A button
    // that opened files by click order would fail.
    click("tesseractLicence");
    click("ffmpegLicence");
    ASSERT_EQ(desktop.calls.size(), 2u);
    EXPECT_EQ(desktop.calls[0].what, "openFile");
    EXPECT_EQ(desktop.calls[0].paths, std::vector<std::filesystem::path>{made.licences[1]});
    EXPECT_EQ(desktop.calls[1].paths, std::vector<std::filesystem::path>{made.licences[0]});
}

// Reads the real disk and not a temporary folder, so the result depends on the licence files
// installed on the machine that runs it.
TEST_F(AboutViewTest, DebiansLicenceTextsAreWhereTheButtonsLook) {
    for (const auto& file : AboutView::Facts::current().licences)
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
}

}  // namespace
}  // namespace corvel
