/*
 * Tests the details form at two levels: the presenter's conversions between text and lists or
 * numbers, and the form itself tied to a draft in the model. open() stores a draft, builds the
 * form around a lookup of that draft's binding, and has a ModelWatch present the draft again on a
 * change to the drafts. The form tests then type or click, drain the executor and the event loop,
 * and compare what the editors show with what the model holds. A counter of draft notifications,
 * started once open() has settled, lets them tell a real write from a mere refresh.
 */
#include "screens/review/details_form.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <nlohmann/json.hpp>

#include "foundation/details_text.h"
#include "screens/kit/model_watch.h"
#include "screens/review/details_form_presenter.h"
#include "screens/review/inspector_fixture.h"
#include "sources/tmdb_records.h"

namespace corvel {
namespace {

using test::byName;
namespace Presenter = DetailsFormPresenter;
using Strings = std::vector<std::string>;

// Pieces left empty after trimming are dropped, so ", , ," gives no entries. Only spaces and tabs
// are trimmed: in "Ann, \n" the line break survives as an entry of its own.
TEST(DetailsFormPresenter, ListsSplitAtCommasTrimSpacesAndTabsAndKeepLineBreaks) {
    const struct Case {
        std::string text;
        Strings entries;
    } cases[] = {
        {"", {}},
        {", , ,", {}},
        {" \t, ,", {}},
        {"A, B", {"A", "B"}},
        {"A, B,", {"A", "B"}},
        {"Ann ,, Bo", {"Ann", "Bo"}},
        {"\tAnn Lee\t", {"Ann Lee"}},
        {"Ann\nLee, Bo", {"Ann\nLee", "Bo"}},
        {"Ann, \n", {"Ann", "\n"}},
        {"Zoë, 李", {"Zoë", "李"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Presenter::listFrom(c.text), c.entries) << c.text;
    EXPECT_EQ(Presenter::listText({"Ann", "Bo"}), "Ann, Bo");
    EXPECT_EQ(Presenter::listText({}), "");
}

// The locale decides what a dot or comma means: "1.234" is 1234 in German, while "1.5" in English
// is refused. Signs are refused even where the value would fit, as in "+3".
TEST(DetailsFormPresenter, NumbersAreWholeNumbersFromZeroTo65535InTheLocalesFormat) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct Case {
        QString text;
        // Validity is kept apart from the number because an empty text is valid and has no number,
        // while a lone space is invalid and has none either.
        bool valid;
        std::optional<int64_t> number;
        const QLocale* locale;
    } cases[] = {
        {"", true, std::nullopt, &english},
        {"0", true, 0, &english},
        {"7", true, 7, &english},
        {"1,234", true, 1234, &english},
        {"1234", true, 1234, &english},
        {"65,535", true, 65535, &english},
        {"1.234", true, 1234, &german},
        {"65,536", false, std::nullopt, &english},
        {"-3", false, std::nullopt, &english},
        {"+3", false, std::nullopt, &english},
        {"12a", false, std::nullopt, &english},
        {"1.5", false, std::nullopt, &english},
        {"1,5", false, std::nullopt, &german},
        {" ", false, std::nullopt, &english},
    };
    for (const Case& c : cases) {
        const auto entry = Presenter::numberFrom(c.text, *c.locale);
        EXPECT_EQ(entry.valid, c.valid) << c.text.toStdString();
        EXPECT_EQ(entry.number, c.number) << c.text.toStdString();
    }
    EXPECT_EQ(Presenter::numberText(1234, english), QStringLiteral("1,234"));
    EXPECT_EQ(Presenter::numberText(1234, german), QStringLiteral("1.234"));
    EXPECT_EQ(Presenter::numberText(std::nullopt, english), QString());
    // A catalogue's number out of the typed range is shown as it is.
    EXPECT_EQ(Presenter::numberText(70000, english), QStringLiteral("70,000"));
}

// An episode without episodeEnd, so it stands for a single episode until a test sets one.
Details episode() {
    Details details;
    details.kind = MediaKind::tv;
    details.show = "Harbour Lights";
    details.season = 1;
    details.episode = 3;
    details.title = "Pilot";
    details.description = "A storm.";
    details.cast = {"Ann Lee", "Bo Park"};
    details.directors = {"Cy Dee"};
    return details;
}

// The kind stays at its default, for which the form is expected to hide the show, season and
// episode fields.
Details film() {
    Details details;
    details.title = "The Long Walk";
    details.releaseDate = "1999-04-02";
    return details;
}

// The form on its own, refreshed from the model as the Details page refreshes it.
class DetailsFormTest : public test::InspectorTest {
protected:
    // Can be called again within a test once the window is reset. The draft has to be stored
    // first, because the binding is dereferenced below without a check.
    void open(const Details& details) {
        FileDraft draft;
        draft.details = details;
        // Details and original start out equal, so the form opens with nothing to undo.
        draft.original = details;
        model->setDraft(file, draft);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The form gets a lookup and not a fixed binding, so it can ask again after the draft has
        // been replaced or removed.
        form = new DetailsForm([this] { return model->binding(file); });
        layout->addWidget(form);
        elsewhere = new QLineEdit;
        layout->addWidget(elsewhere);
        // A change to the drafts may also be the removal of this one; the binding is then empty
        // and there is nothing to present.
        watch = std::make_unique<ModelWatch>(form, [this] {
            if (const auto draft = model->binding(file)) form->present(draft->get());
        });
        watch->watch(*model, {AppModelField::drafts});
        form->present(model->binding(file)->get());
        // The narrow width matters to the wrapping test, whose long word must not fit on one line.
        window->resize(380, 900);
        window->show();
        // The tests move the keyboard focus between fields, which needs an active window.
        window->activateWindow();
        test::drain(&main);
        writes = 0;
        // Subscribed after the drain, so notifications from the set-up are not counted. From here
        // on a test's own setDraft counts as well as the form's writes.
        subscription = model->observe([this](AppModelField field) {
            if (field == AppModelField::drafts) ++writes;
        });
    }
    // The watch goes before the window, since its callback uses the form, which the window
    // deletes.
    void TearDown() override {
        watch.reset();
        window.reset();
    }

    template <class T = QLineEdit>
    T* editor(const char* name) {
        return byName<T>(form, QString::fromLatin1(name));
    }
    // Looks only at hiding between the widget and the form, so the result doesn't depend on the
    // window being on screen. A hidden field must still exist, because byName fails the test when
    // it finds none.
    bool shown(const char* name) {
        auto* widget = byName(form, QString::fromLatin1(name));
        return widget && widget->isVisibleTo(form);
    }
    // Focus on the field, then the user's keys; the model's refresh runs after each.
    void typeInto(QWidget* field, const QString& keys) {
        field->setFocus();
        test::drain(&main);
        // Keys go one at a time so that a refresh can reach the editor in the middle of a word,
        // where it could move the cursor or replace the text.
        for (const QChar key : keys) {
            QTest::keyClicks(field, QString(key));
            test::drain(&main);
        }
    }
    // Deletes with the keyboard, as a user would, because QLineEdit doesn't report a text set by
    // setText() as an edit.
    void clear(QLineEdit* field) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        test::drain(&main);
    }
    // Moves the focus to an editor outside the form, so that the form's field loses it.
    void leave() {
        elsewhere->setFocus();
        test::drain(&main);
    }
    // Returns a copy, which a test can keep and compare after later writes. It throws when the
    // draft is gone, so call it only while there is one.
    Details details() { return model->drafts().at(FileKey(file)).details; }

    const std::filesystem::path file = dir / "Harbour Lights S01E03.mkv";
    std::unique_ptr<QWidget> window;
    // The window owns the form and the line edit below, so both pointers are valid only until it
    // is reset.
    DetailsForm* form = nullptr;
    QLineEdit* elsewhere = nullptr;
    std::unique_ptr<ModelWatch> watch;
    Subscription subscription;
    int writes = 0;
};

TEST_F(DetailsFormTest, AFilmHasNoEpisodeFieldsAndADoubleEpisodeShowsItsLastEpisode) {
    open(film());
    EXPECT_FALSE(shown("showField"));
    EXPECT_FALSE(shown("seasonField"));
    EXPECT_FALSE(shown("episodeField"));
    EXPECT_FALSE(shown("toEpisodeField"));
    EXPECT_EQ(editor("title")->text(), QStringLiteral("The Long Walk"));
    EXPECT_EQ(editor("releaseDate")->text(), QStringLiteral("1999-04-02"));
    EXPECT_EQ(editor("rating")->placeholderText(), QStringLiteral("R, TV-14\u2026"));
    EXPECT_EQ(editor("releaseDate")->placeholderText(), QStringLiteral("yyyy-mm-dd"));
    EXPECT_FALSE(shown("undoEdits"));

    Details single = episode();
    // The same form goes from a film to an episode to a double episode, so fields must appear on a
    // refresh and not just when the form is built.
    model->setDraft(file, {single, single});
    test::drain(&main);
    EXPECT_TRUE(shown("showField"));
    EXPECT_TRUE(shown("seasonField"));
    EXPECT_TRUE(shown("episodeField"));
    EXPECT_FALSE(shown("toEpisodeField"));
    EXPECT_EQ(editor("season")->text(), QStringLiteral("1"));
    EXPECT_EQ(editor<QPlainTextEdit>("cast")->toPlainText(), QStringLiteral("Ann Lee, Bo Park"));

    Details twice = single;
    // Episode 3 with the end 4 covers two episodes, which is what brings up the last episode's
    // field.
    twice.episodeEnd = 4;
    model->setDraft(file, {twice, twice});
    test::drain(&main);
    EXPECT_TRUE(shown("toEpisodeField"));
    EXPECT_EQ(byName<QLabel>(form, QStringLiteral("toEpisodeText"))->text(), QStringLiteral("4"));
    // Season, episode and last episode share the row in equal widths.
    EXPECT_EQ(byName(form, QStringLiteral("seasonField"))->width(),
              byName(form, QStringLiteral("toEpisodeField"))->width());
}

// Typing "Ann ,, Bo" stores Ann and Bo while the field keeps the typed text; on leaving, the field
// is rewritten from the stored list as "Ann, Bo".
TEST_F(DetailsFormTest, ListsAreStoredAsTheirEntriesOnEveryKeystroke) {
    const struct Case {
        const char* field;
        QString typed;
        Strings stored;
        QString afterLeaving;
    } cases[] = {
        {"director", QStringLiteral(", , ,"), {}, QString()},
        {"director", QStringLiteral("A, B"), {"A", "B"}, QStringLiteral("A, B")},
        {"director", QStringLiteral("A, B,"), {"A", "B"}, QStringLiteral("A, B")},
        {"writer", QStringLiteral("Ann ,, Bo"), {"Ann", "Bo"}, QStringLiteral("Ann, Bo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        open(film());
        typeInto(editor(c.field), c.typed);
        const Details now = details();
        // The table names just these two fields; another name would be compared with the writers.
        EXPECT_EQ(std::string(c.field) == "director" ? now.directors : now.writers, c.stored);
        leave();
        EXPECT_EQ(editor(c.field)->text(), c.afterLeaving);
        EXPECT_EQ(details(), now) << "leaving a field writes nothing";
        window.reset();
    }
}

// A line break is no separator: ", Cy", Return and "Dee" add the single entry "Cy\nDee".
TEST_F(DetailsFormTest, ALineBreakInCastStaysInItsEntryAndTheFormsOwnTextWritesNothing) {
    open(episode());
    auto* cast = editor<QPlainTextEdit>("cast");
    cast->setFocus();
    cast->moveCursor(QTextCursor::End);
    test::drain(&main);
    QTest::keyClicks(cast, QStringLiteral(", Cy"));
    QTest::keyClick(cast, Qt::Key_Return);
    QTest::keyClicks(cast, QStringLiteral("Dee"));
    test::drain(&main);
    EXPECT_EQ(details().cast, (Strings{"Ann Lee", "Bo Park", "Cy\nDee"}));

    leave();
    // The model changes the draft: the editors take the new texts and write nothing back.
    const int before = writes;
    Details changed = episode();
    changed.cast = {"Di"};
    changed.description = "Calm.";
    model->setDraft(file, {changed, episode()});
    test::drain(&main);
    // The one new notification is that of setDraft itself; an editor that wrote its new text back
    // would raise the count further.
    EXPECT_EQ(writes, before + 1);
    EXPECT_EQ(cast->toPlainText(), QStringLiteral("Di"));
    EXPECT_EQ(editor<QPlainTextEdit>("description")->toPlainText(), QStringLiteral("Calm."));
    EXPECT_EQ(details(), changed);
}

TEST_F(DetailsFormTest, TheCursorStaysWhereTheUserTypesWhileTheStoredListReadsOtherwise) {
    open(film());
    auto* director = editor("director");
    typeInto(director, QStringLiteral("Ann, "));
    EXPECT_EQ(details().directors, Strings{"Ann"});
    EXPECT_EQ(director->text(), QStringLiteral("Ann, "));
    // The stored list reads "Ann", two characters shorter than the typed text. Had the refresh put
    // that into the focused field, typing on would give "AnnBo" instead of "Ann, Bo".
    EXPECT_EQ(director->cursorPosition(), 5);
    typeInto(director, QStringLiteral("Bo"));
    EXPECT_EQ(director->text(), QStringLiteral("Ann, Bo"));
    EXPECT_EQ(details().directors, (Strings{"Ann", "Bo"}));
}

// Undo depends on comparing the details with the original, not on whether keys were pressed:
// adding "!" shows it and deleting the "!" hides it again.
TEST_F(DetailsFormTest, UndoShowsWhileTheDetailsDifferAndPutsEveryMemberBack) {
    open(episode());
    auto* title = editor("title");
    typeInto(title, QStringLiteral("!"));
    EXPECT_EQ(details().title, "Pilot!");
    EXPECT_TRUE(shown("undoEdits"));
    QTest::keyClick(title, Qt::Key_Backspace);
    test::drain(&main);
    EXPECT_EQ(details().title, "Pilot");
    EXPECT_FALSE(shown("undoEdits")) << "typed back as loaded";

    typeInto(title, QStringLiteral("?"));
    // A second member is changed, from 1 to absent, so that the undo has to restore more than the
    // field edited first.
    clear(editor("season"));
    EXPECT_EQ(details().season, std::nullopt) << "a cleared season is absent";
    EXPECT_EQ(details().title, "Pilot?");
    ASSERT_TRUE(shown("undoEdits"));
    test::click(byName(form, QStringLiteral("undoEdits")));
    test::drain(&main);
    EXPECT_EQ(details(), episode());
    EXPECT_EQ(editor("season")->text(), QStringLiteral("1"));
    EXPECT_EQ(title->text(), QStringLiteral("Pilot"));
    EXPECT_FALSE(shown("undoEdits"));
}

// While the text is invalid, the field keeps it and shows the reason, and the draft stays as it
// was. On leaving, the field returns to the stored number, which is empty here because each round
// clears it first.
TEST_F(DetailsFormTest, ANumberThatIsNoWholeNumberInRangeShowsWhyAndChangesNothing) {
    open(episode());
    auto* season = editor("season");
    clear(season);
    typeInto(season, QStringLiteral("1,234"));
    EXPECT_EQ(details().season, 1234);
    EXPECT_FALSE(shown("seasonProblem"));

    for (const QString& typed :
         {QStringLiteral("-3"), QStringLiteral("65,536"), QStringLiteral("12a"), QStringLiteral("1.5")}) {
        SCOPED_TRACE(typed.toStdString());
        clear(season);
        EXPECT_EQ(details().season, std::nullopt);
        // Taken after the clear, which is a write of its own when a number was there, as 1234 is
        // in the first round.
        const int before = writes;
        // Pasted whole: each keystroke of it would also write the valid number typed so far.
        season->insert(typed);
        test::drain(&main);
        EXPECT_EQ(season->text(), typed);
        EXPECT_TRUE(shown("seasonProblem"));
        EXPECT_EQ(byName<QLabel>(form, QStringLiteral("seasonProblem"))->text(),
                  QStringLiteral("Type a whole number from 0 to 65,535."));
        EXPECT_EQ(details().season, std::nullopt);
        EXPECT_EQ(writes, before);
        leave();
        EXPECT_FALSE(shown("seasonProblem"));
        EXPECT_EQ(season->text(), Presenter::numberText(details().season));
        season->setFocus();
        test::drain(&main);
    }
}

TEST_F(DetailsFormTest, TheLongTextsWrapWithoutScrollingSideways) {
    // A long address is one word: it breaks anywhere, and no line is left wider than the editor.
    const std::string address = "https://example.com/" + std::string(600, 'x');
    Details details = film();
    details.description = "See " + address;
    details.longDescription = "Longer. " + address;
    details.cast = {address};
    open(details);
    for (const char* name : {"description", "longDescription", "cast"}) {
        SCOPED_TRACE(name);
        auto* lines = editor<QPlainTextEdit>(name);
        ASSERT_NE(lines, nullptr);
        EXPECT_TRUE(lines->verticalScrollBar()->isVisible()) << "more lines than fit";
        EXPECT_FALSE(lines->horizontalScrollBar()->isVisible());
        // Nor is the text moved sideways to show the cursor at its end.
        lines->moveCursor(QTextCursor::End);
        lines->ensureCursorVisible();
        // A hidden scroll bar can still hold an offset, so its value is checked apart from its
        // visibility.
        EXPECT_EQ(lines->horizontalScrollBar()->value(), 0);
    }
}

TEST_F(DetailsFormTest, AMegabyteWordFromACatalogueIsShownWithoutHoldingTheWindow) {
    // One unbroken word in every text of a catalogue's answer, read as every answer is read.
    const std::string word(1 << 20, 'w');
    // The extra braces around the genre make an array holding one object; with one pair fewer,
    // nlohmann::json would build a plain object.
    const nlohmann::json answer = {{"id", 7}, {"title", word}, {"overview", word}, {"genres", {{{"name", word}}}}};
    const auto read = TMDBRecords::decode<TMDBMovieFull>(answer.dump());
    // The optional members and the first genre are dereferenced below, so the test must stop here
    // if one is absent.
    ASSERT_TRUE(read.overview && read.genres && !read.genres->empty());
    Details details = film();
    details.title = read.title;
    details.longDescription = *read.overview;
    // The description is shortened with a limit of 255, while the title, long description, genre
    // and cast carry the full 1,048,576 letters.
    details.description = DetailsLoader::shorten(details.longDescription, 255);
    details.genre = read.genres->front().name;
    details.cast = {read.title};

    // In this test the name stands for the timer and hides the fixture's shown(). It starts before
    // open() and grab(), so building, layout and painting all count towards the limit.
    QElapsedTimer shown;
    shown.start();
    open(details);
    window->grab();
    auto* longDescription = editor<QPlainTextEdit>("longDescription");
    EXPECT_EQ(longDescription->toPlainText().toStdString(), details.longDescription);
    EXPECT_TRUE(longDescription->verticalScrollBar()->isVisible()) << "laid out in many lines";
    EXPECT_EQ(editor("title")->text().toStdString(), details.title);
    // Laying the word out takes a fraction of a second; only a hang comes near this.
    EXPECT_LT(shown.elapsed(), 30'000);
}

// Y is sent without a drain after the removal, so it can reach a field that still shows the old
// draft. Neither that key nor the loss of focus may create the draft anew.
TEST_F(DetailsFormTest, ADraftDroppedWhileAFieldHasTheFocusIsNeverWrittenBack) {
    open(film());
    auto* title = editor("title");
    typeInto(title, QStringLiteral("X"));
    EXPECT_EQ(details().title, "The Long WalkX");
    model->removeDraft(file);
    QTest::keyClicks(title, QStringLiteral("Y"));
    leave();
    EXPECT_FALSE(model->drafts().contains(FileKey(file)));
}

}  // namespace
}  // namespace corvel
