/*
 * Matches a message against an ordered chain of keyword rules and returns the fixed pair of
 * sentences of the first that fits. Matching is by plain substring on a lower-cased copy, while
 * the two results that quote the message take it from the original text.
 */
#include "app/plain_text.h"

#include <initializer_list>

#include "foundation/text.h"
#include "tagging/tag_writer.h"

namespace corvel::PlainText {
namespace {

// Keys are compared exactly, so they must be lower case already; one match is enough.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (text.find(key) != std::string::npos) return true;
    return false;
}

}  // namespace

Explanation explain(std::string_view message) {
    const std::string lower = Text::lower(message);
    // The shared wording is lower-cased here too, or a capital in it would never match.
    if (containsAny(lower, {Text::lower(TagWriter::layoutFailureWords)}))
        return {"The sound couldn't be made Apple TV-safe, even with the finest settings.",
                "The original was not changed. You can still play it on this computer."};
    if (containsAny(lower, {"no room for the new details"}))
        return {"There's no room for the new details in this file.",
                "Turn on \u201CFix for Apple TV\u201D in Settings and add it again."};
    // Both phrases are required, hence two calls: "not enough free space in the media library"
    // passes on to the free space rule below.
    if (containsAny(lower, {"media library"}) && containsAny(lower, {"off in settings"}))
        return {"This file is in your Media Library, which is locked.",
                "Turn on \u201CAllow changes to my Media Library\u201D in Settings, or add a copy instead."};
    if (containsAny(lower, {"open for writing"}))
        return {"Another app is still using this file (a download that hasn't finished?).",
                "Wait until it has finished, then press Retry."};
    if (containsAny(lower, {"not enough free space"}))
        return {"There isn't enough free space.", "Free up some space, then press Retry."};
    if (containsAny(lower, {"verification failed", "didn't match", "doesn't match"}))
        return {"Corvel checked the new file against the original and found a difference, so it wasn't saved.",
                "The original was not changed. Press Retry; if it happens again the file may be damaged."};
    // Comes after the free space rule, so "not enough free space for the restore point" gets that
    // answer instead.
    if (containsAny(lower, {"restore point"}))
        return {"Corvel couldn't save a copy of the original details first, so it changed nothing.",
                "Check there is free space on this computer and press Retry."};
    if (containsAny(lower, {"changed while"}))
        return {"The file changed while Corvel was working on it.",
                "Wait until whatever is using it has finished, then press Retry."};
    // Quotes the message itself, not the lower-cased copy, so names in it keep their capitals.
    if (containsAny(lower, {"never re-encodes", "can't play it"}))
        return {Text::upperFirst(message), "Corvel never re-encodes video, so this file can't be converted."};
    if (containsAny(lower, {"can't be tagged in place"}))
        return {"This kind of file can't be changed in place.", "Corvel makes a new .m4v instead."};
    if (containsAny(lower, {"cancelled"})) return {"Cancelled.", "Nothing was changed."};
    // No rule fitted: the message is passed on unaltered, and an empty one gives an empty first
    // sentence.
    return {std::string(message), "The original was not changed."};
}

}  // namespace corvel::PlainText
