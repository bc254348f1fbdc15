// Explanations of job messages: the first rule whose keywords the message holds, case ignored.
#include <gtest/gtest.h>

#include "app/plain_text.h"

namespace corvel {
namespace {

// Feeds a table of job messages to PlainText::explain and compares both halves of the returned
// Explanation: the text that says what happened and the next step for the user. Some rows match
// one rule, some hold the keywords of several, and some match none, so the table fixes the order
// of the rules as well as their wording. The rows are independent of each other.
TEST(PlainTextTest, RulesInTheirOrder) {
    // The next step expected when no rule matches. The message then comes back as its own text, as
    // with "error 42", and even the empty message gets this advice.
    const std::string unchanged = "The original was not changed.";
    struct Case {
        std::string message;
        std::string text;
        std::string next;
    };
    const Case cases[] = {
        {"verification failed: the new file doesn't match the original",
         "Corvel checked the new file against the original and found a difference, so it wasn't saved.",
         "The original was not changed. Press Retry; if it happens again the file may be damaged."},
        {"Could Not Make This File Apple TV-Safe",
         "The sound couldn't be made Apple TV-safe, even with the finest settings.",
         "The original was not changed. You can still play it on this computer."},
        {"no room for the new details (needs 40 KB)", "There's no room for the new details in this file.",
         "Turn on \u201CFix for Apple TV\u201D in Settings and add it again."},
        // The Media Library needs both texts; without the second the message goes on to later rules.
        {"This file is in your Media Library and \u201CAllow changes to my Media Library\u201D is off in Settings",
         "This file is in your Media Library, which is locked.",
         "Turn on \u201CAllow changes to my Media Library\u201D in Settings, or add a copy instead."},
        {"media library file is open for writing by curl",
         "Another app is still using this file (a download that hasn't finished?).",
         "Wait until it has finished, then press Retry."},
        {"the media library is busy", "the media library is busy", unchanged},
        {"not enough free space on /media (needs 2 GB)", "There isn't enough free space.",
         "Free up some space, then press Retry."},
        {"a restore point couldn't be saved and verified",
         "Corvel couldn't save a copy of the original details first, so it changed nothing.",
         "Check there is free space on this computer and press Retry."},
        {"the file changed while it was read", "The file changed while Corvel was working on it.",
         "Wait until whatever is using it has finished, then press Retry."},
        // Rules 6 and 8 both hold: the earlier wins.
        {"verification failed: the file changed while it was read",
         "Corvel checked the new file against the original and found a difference, so it wasn't saved.",
         "The original was not changed. Press Retry; if it happens again the file may be damaged."},
        {"an old video format (Xvid, DivX or VC-1): Apple TV can't play it",
         "An old video format (Xvid, DivX or VC-1): Apple TV can't play it",
         "Corvel never re-encodes video, so this file can't be converted."},
        {"\u00E9tait: Corvel never re-encodes HEVC 4:4:4", "\u00C9tait: Corvel never re-encodes HEVC 4:4:4",
         "Corvel never re-encodes video, so this file can't be converted."},
        {"MKV files can't be tagged in place", "This kind of file can't be changed in place.",
         "Corvel makes a new .m4v instead."},
        {"cancelled; the file was left untouched", "Cancelled.", "Nothing was changed."},
        {"", "", unchanged},
        {"error 42", "error 42", unchanged},
    };
    // EXPECT lets the remaining rows run after a failure, and the printed message tells which row
    // it was.
    for (const auto& c : cases) {
        const Explanation explained = PlainText::explain(c.message);
        EXPECT_EQ(explained.text, c.text) << c.message;
        EXPECT_EQ(explained.next, c.next) << c.message;
    }
}

}  // namespace
}  // namespace corvel
