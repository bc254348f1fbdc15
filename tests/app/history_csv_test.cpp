// The History as CSV text, against golden texts.
#include <gtest/gtest.h>

#include <clocale>

#include "app/history_store.h"
#include "support/test_support.h"
#include "app/history_test_entries.h"

namespace corvel {
namespace {

// Compares the output of HistoryCsv::make with exact texts, and reads it back through a small
// parser where the division into records matters more than the bytes. The entry helper fills the
// columns that the golden lines have in common, so a test sets only the fields it is about. The
// eleven column names held here start the output even when there are no entries. The last test
// ties the export of a HistoryStore to the same function.
const std::string header =
    "Date,File,Title,Show,Season,Episode,Result,Sound layout before (s),Sound layout after (s),What changed,Note\n";

// Show, season, episode, both sound layouts and the changes stay as bareEntry leaves them; the
// golden line for the film shows these columns empty.
HistoryEntry entry(std::string title, std::string message = "done; nothing else") {
    HistoryEntry e = test::bareEntry(std::move(title));
    e.date = test::at("2025-01-31T18:04:05.900Z");  // the fraction is not written
    e.path = "/films/Heat.m4v";
    e.message = std::move(message);
    return e;
}

// Splits CSV text into records of fields, honouring quotes as a spreadsheet does.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    // True between an opening quote and its closing one, where commas and line feeds belong to the
    // field.
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote. The second is skipped,
            // or it would be taken for the end of the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // The exchange hands over the finished field and leaves an empty one for the next
            // column.
            fields.push_back(std::exchange(field, {}));
        } else if (c == '\n') {
            fields.push_back(std::exchange(field, {}));
            records.push_back(std::exchange(fields, {}));
        } else {
            field += c;
        }
    }
    // Text after the last line feed is dropped, so a record counts only if its line was ended.
    return records;
}

TEST(HistoryCsvTest, AnEmptyHistoryIsTheHeaderAndOneLineFeed) {
    EXPECT_EQ(HistoryCsv::make({}), header);
}

TEST(HistoryCsvTest, LinesFollowTheGoldenTextsNewestFirst) {
    HistoryEntry episode = entry("Pilot \"One\"");
    episode.show = "The Show";
    episode.season = 1;
    episode.episode = 12;
    episode.isMovie = false;
    episode.result = "failed";
    episode.before = 0.5;
    episode.after = 1.234;
    episode.changes = {"Title", "Artwork"};
    const HistoryEntry film = entry("Heat");

    // Numbers get two decimals, 1.234 becoming 1.23. An absent text is written as a pair of
    // quotes, an absent number as nothing at all.
    EXPECT_EQ(HistoryCsv::make({episode, film}),
              header +
                  "2025-01-31T18:04:05Z,\"/films/Heat.m4v\",\"Pilot \"\"One\"\"\",\"The Show\",1,12,failed,0.50,1.23,"
                  "\"Title; Artwork\",\"done; nothing else\"\n"
                  "2025-01-31T18:04:05Z,\"/films/Heat.m4v\",\"Heat\",\"\",,,done,,,\"\",\"done; nothing else\"\n");
}

TEST(HistoryCsvTest, LayoutsKeepAPointUnderACommaLocale) {
    // Copied into a string, because a later setlocale call may overwrite the text that the pointer
    // refers to.
    const std::string saved = setlocale(LC_NUMERIC, nullptr);
    test::TempDir dir;
    ASSERT_TRUE(test::useCommaLocale(dir)) << "no German locale, and localedef could not build one";
    // Without this check the test could pass under a locale that writes a point anyway.
    ASSERT_EQ(*localeconv()->decimal_point, ',');
    HistoryEntry e = entry("Heat");
    e.before = 0.5;
    e.after = 1.234;
    const std::string text = HistoryCsv::make({e});
    // The locale belongs to the whole process, so it is put back before the result is judged.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_NE(text.find(",done,0.50,1.23,"), std::string::npos) << text;
}

TEST(HistoryCsvTest, CommasAndLineBreaksStayInsideOneRecord) {
    const std::string message = "verification failed: track 2, sample 7\nthe original was not touched";
    HistoryEntry e = entry("Heat, Director's Cut", message);
    e.changes = {"a, b", "c\r\nd"};
    const auto records = readCsv(HistoryCsv::make({e, entry("Next")}));
    // The header and two entries: neither the line feed in the message nor the one in the changes
    // starts a record.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) EXPECT_EQ(record.size(), 11u);
    EXPECT_EQ(records[1][2], "Heat, Director's Cut");
    EXPECT_EQ(records[1][9], "a, b; c\r\nd");
    EXPECT_EQ(records[1][10], message);
    EXPECT_EQ(records[2][2], "Next");
}

TEST(HistoryCsvTest, TextsThatASpreadsheetWouldRunAsFormulasAreKeptAsText) {
    struct Case {
        std::string text;
        std::string written;
    };
    // A first character that could start a formula gets an apostrophe inside the quotes. In "a=b"
    // the sign is not first, so nothing is added; the text ="q" needs both the apostrophe and
    // doubled quotes.
    const Case cases[] = {
        {"=SUM(A1)", "\"'=SUM(A1)\""}, {"+1", "\"'+1\""},       {"-x", "\"'-x\""},
        {"@x", "\"'@x\""},             {"\tx", "\"'\tx\""},     {"\rx", "\"'\rx\""},
        {"a=b", "\"a=b\""},            {"=\"q\"", "\"'=\"\"q\"\"\""}, {"", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HistoryEntry e = entry(c.text, c.text);
        e.path = c.text;
        e.show = c.text;
        e.changes = {c.text};
        e.season = -1;  // the unquoted columns stay as they are
        const std::string line = HistoryCsv::make({e}).substr(header.size());
        const std::string q = c.written;
        // The five text columns follow the rule, while the season -1 keeps its minus sign without
        // an apostrophe.
        EXPECT_EQ(line, "2025-01-31T18:04:05Z," + q + "," + q + "," + q + ",-1,,done,,," + q + "," + q + "\n");
    }
}

TEST(HistoryCsvTest, TheStoreExportsItsEntries) {
    test::TempDir dir;
    HistoryStore store(dir / "history.json");
    store.append(entry("Old"));
    store.append(entry("New"));
    EXPECT_EQ(store.csv(), HistoryCsv::make(store.entries()));
    // Record 0 is the header, so record 1 is the newest entry.
    EXPECT_EQ(readCsv(store.csv())[1][2], "New");
}

}  // namespace
}  // namespace corvel
