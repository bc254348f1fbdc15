#include "convert/subtitle_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "foundation/text.h"
#include "foundation/text_decoding.h"

namespace corvel::SubtitleText {

namespace {

std::string replacedEvery(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
        out.append(text.substr(from, at - from)).append(with);
        from = at + what.size();
    }
    return out.append(text.substr(from));
}

// `text` without byte-order marks, none left behind: stray bytes around a removed mark can join into
// another one ("\xEF\xBB" + mark + "\xBF"), which a second reading would then remove.
std::string withoutByteOrderMarks(std::string_view text) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (out.ends_with(mark)) out.resize(out.size() - mark.size());
    }
    return out;
}

// Pieces of `text` between the separators, every piece kept.
std::vector<std::string_view> splitKeeping(std::string_view text, std::string_view separator, size_t maxPieces = 0) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    while (maxPieces == 0 || pieces.size() + 1 < maxPieces) {
        const size_t at = text.find(separator, from);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::string_view piece : splitKeeping(text, std::string_view(&separator, 1)))
        if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

std::string_view withoutPlus(std::string_view text) {
    return text.starts_with('+') && text.size() > 1 && text[1] != '-' ? text.substr(1) : text;
}

// A whole decimal number with an optional sign, nothing else.
std::optional<int64_t> wholeNumber(std::string_view text) {
    text = withoutPlus(text);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A decimal number with an optional sign and fraction: digits, a point or both, no exponent and none
// of the words a general number reader takes ("nan", "inf").
std::optional<double> decimalNumber(std::string_view text) {
    const std::string_view unsigned_ = text.starts_with('-') ? text.substr(1) : withoutPlus(text);
    bool digit = false;
    bool point = false;
    for (char c : unsigned_) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    text = withoutPlus(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Milliseconds of an SRT time "h:m:s,fff"; none when it is unreadable or does not fit 64 bits.
std::optional<int64_t> ms(std::string_view time) {
    const std::string text = replacedEvery(Text::trimSpaces(time), ",", ".");
    const auto pieces = splitDroppingEmpty(text, ':');
    if (pieces.size() != 3) return std::nullopt;
    const auto hours = wholeNumber(pieces[0]);
    const auto minutes = wholeNumber(pieces[1]);
    const auto seconds = decimalNumber(pieces[2]);
    if (!hours || !minutes || !seconds) return std::nullopt;
    const double millis = std::round(*seconds * 1000);
    // 2^63 is exact as a double; anything from it on does not fit.
    if (!(millis >= -0x1p63 && millis < 0x1p63)) return std::nullopt;
    int64_t total = 0;
    int64_t part = 0;
    if (__builtin_mul_overflow(*hours, int64_t{3'600'000}, &total)) return std::nullopt;
    if (__builtin_mul_overflow(*minutes, int64_t{60'000}, &part) || __builtin_add_overflow(total, part, &total))
        return std::nullopt;
    if (__builtin_add_overflow(total, static_cast<int64_t>(millis), &total)) return std::nullopt;
    return total;
}

std::string srtTime(int64_t t) {
    // ffmpeg reads a negative field as a negative time and then shifts the cues after it when it
    // builds the new file, so a cue that starts before 0 starts at 0.
    t = std::max<int64_t>(t, 0);
    return fmt::format("{:02}:{:02}:{:02},{:03}", t / 3'600'000, t / 60'000 % 60, t / 1000 % 60, t % 1000);
}

}  // namespace

std::vector<Cue> parseSRT(std::string_view input) {
    const std::string text = replacedEvery(replacedEvery(withoutByteOrderMarks(input), "\r\n", "\n"), "\r", "\n");

    std::vector<Cue> cues;
    for (std::string_view block : splitKeeping(text, "\n\n")) {
        const auto lines = splitDroppingEmpty(block, '\n');
        const auto timing =
            std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return l.find("-->") != l.npos; });
        if (timing == lines.end()) continue;
        const auto parts = splitKeeping(*timing, "-->");
        if (parts.size() != 2) continue;
        const auto endWords = splitDroppingEmpty(parts[1], ' ');
        const auto start = ms(parts[0]);
        const auto end = endWords.empty() ? std::nullopt : ms(endWords[0]);
        if (!start || !end) continue;
        std::string cueText;
        for (auto line = timing + 1; line != lines.end(); ++line) {
            if (line != timing + 1) cueText += '\n';
            cueText += *line;
        }
        if (Text::trimSpaces(cueText).empty()) continue;
        cues.push_back(Cue{*start, *end, std::move(cueText)});
    }
    return cues;
}

std::string writeSRT(const std::vector<Cue>& cues) {
    std::string out;
    size_t number = 0;
    for (const auto& cue : cues)
        out += fmt::format("{}\n{} --> {}\n{}\n\n", ++number, srtTime(cue.startMs), srtTime(cue.endMs), cue.text);
    return out;
}

ShownCues shownOn(const std::vector<Cue>& input, std::optional<int64_t> filmEndMs) {
    ShownCues shown;
    std::vector<Cue> cues;
    for (const Cue& cue : input) {
        if (filmEndMs && cue.startMs >= *filmEndMs) {
            ++shown.afterEnd;
            continue;
        }
        const int64_t end = filmEndMs ? std::min(cue.endMs, *filmEndMs) : cue.endMs;
        if (end > cue.startMs) cues.push_back(Cue{cue.startMs, end, cue.text});
    }
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.startMs < b.startMs; });
    std::vector<int64_t> times;
    for (const Cue& cue : cues) times.insert(times.end(), {cue.startMs, cue.endMs});
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    std::vector<size_t> on;  // the cues on in the stretch, in the order they began
    size_t next = 0;
    for (size_t t = 0; t + 1 < times.size(); ++t) {
        const int64_t from = times[t];
        std::erase_if(on, [&](size_t i) { return cues[i].endMs <= from; });
        while (next < cues.size() && cues[next].startMs <= from) on.push_back(next++);
        if (on.empty()) continue;
        std::vector<std::string_view> texts;
        std::string text;
        for (size_t i : on) {
            if (std::find(texts.begin(), texts.end(), cues[i].text) != texts.end()) continue;
            if (!texts.empty()) text += '\n';
            text += cues[i].text;
            texts.push_back(cues[i].text);
        }
        // A cue still on with the same text around it goes on as one sample.
        const bool goesOn = std::any_of(on.begin(), on.end(), [&](size_t i) { return cues[i].startMs < from; });
        if (goesOn && !shown.cues.empty() && shown.cues.back().endMs == from && shown.cues.back().text == text) {
            shown.cues.back().endMs = times[t + 1];
        } else {
            shown.cues.push_back(Cue{from, times[t + 1], std::move(text)});
        }
    }
    return shown;
}

std::string assText(std::string_view line) {
    // Matroska keeps the Dialogue line's fields from ReadOrder on: the text is the ninth.
    const auto fields = splitKeeping(line, ",", 9);
    if (fields.size() < 9) return std::string(line);
    std::string text(fields[8]);
    // Drawing commands are shapes, not words.
    if (text.find("{\\p1") != std::string::npos || text.find("{\\p2") != std::string::npos) return "";
    static const Regex overrideBlock(R"(\{[^}]*\})");
    text = overrideBlock.replaceAll(text, "");
    return replacedEvery(replacedEvery(replacedEvery(text, "\\N", "\n"), "\\n", "\n"), "\\h", " ");
}

bool showsText(std::string_view text) {
    static const Regex markup(R"(<[^>]*>|\{[^}]*\})");
    return !Text::trim(markup.replaceAll(text, "")).empty();
}

namespace {

// ffmpeg's SRT reader ends the file at a NUL: that cue and every later one would be lost.
std::string withoutNuls(std::string text) {
    std::erase(text, '\0');
    return text;
}

}  // namespace

std::string decode(std::string_view bytes) { return withoutNuls(TextDecoding::decode(bytes)); }

std::vector<Cue> cues(const MKVFile& mkv, const MKVTrack& track) {
    const bool isASS = track.codecID.find("ASS") != std::string::npos || track.codecID.find("SSA") != std::string::npos;
    std::vector<Cue> timed;
    std::vector<std::vector<uint8_t>> frames;
    mkv.forEachBlock(std::set<int64_t>{track.number}, {}, [&](const MKVBlock& block) {
        const int64_t start = block.timeNs / 1'000'000;
        // A block without a duration is shown for 3 s; none for less than 100 ms.
        const int64_t duration = block.durationNs ? *block.durationNs / 1'000'000 : 3000;
        const int64_t end = start + std::max<int64_t>(duration, 100);
        for (auto& frame : mkv.data(block)) {
            timed.push_back(Cue{start, end, {}});
            frames.push_back(std::move(frame));
        }
        return true;
    });
    // Text tracks are UTF-8 by definition, yet some were muxed from files in another encoding: those
    // read as a sidecar file in that encoding would, judged over the whole track.
    std::vector<std::string_view> pieces;
    pieces.reserve(frames.size());
    for (const auto& frame : frames) pieces.emplace_back(reinterpret_cast<const char*>(frame.data()), frame.size());
    std::vector<std::string> texts = TextDecoding::decodeAll(pieces);
    std::vector<Cue> cues;
    for (size_t i = 0; i < timed.size(); ++i) {
        std::string text = withoutNuls(std::move(texts[i]));
        if (isASS) text = assText(text);
        text = Text::trim(text);
        if (!text.empty()) cues.push_back(Cue{timed[i].startMs, timed[i].endMs, std::move(text)});
    }
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.startMs < b.startMs; });
    return cues;
}

}  // namespace corvel::SubtitleText
