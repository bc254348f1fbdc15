#include "convert/subtitle_text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <forward_list>
#include <iterator>
#include <memory_resource>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_map>

#include "foundation/run_control.h"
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

// A timing line with every control character (C0, DEL and C1) and every invisible format character
// (a zero-width space or joiner, a word joiner, a byte-order mark, a direction mark) read as a
// space: files pass through editors and converters that leave them there, and they mean no more than
// white space does.
std::string withInvisiblesAsSpaces(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    for (int32_t i = 0; i < length;) {
        // A run of ASCII, most of any timing line, at a time.
        int32_t ascii = i;
        while (ascii < length && s[ascii] < 0x80) ++ascii;
        if (ascii > i) {
            const size_t from = out.size();
            out.append(line.substr(static_cast<size_t>(i), static_cast<size_t>(ascii - i)));
            for (size_t k = from; k < out.size(); ++k) {
                if (static_cast<uint8_t>(out[k]) < 0x20 || out[k] == 0x7F) out[k] = ' ';
            }
            i = ascii;
            continue;
        }
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && (c <= 0x9F || u_charType(c) == U_FORMAT_CHAR)) {
            out += ' ';
        } else {
            out.append(line.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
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
        const std::string timingLine = withInvisiblesAsSpaces(*timing);
        const auto parts = splitKeeping(timingLine, "-->");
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

void appendSRT(std::string& out, size_t number, const Cue& cue) {
    fmt::format_to(std::back_inserter(out), "{}\n{} --> {}\n{}\n\n", number, srtTime(cue.startMs), srtTime(cue.endMs),
                   cue.text);
}

namespace {

size_t decimalDigits(uint64_t n) {
    size_t digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}

// The bytes of an SRT time as `srtTime` writes it: hours of two digits or more, then ":MM:SS,mmm".
size_t srtTimeBytes(int64_t t) {
    return std::max<size_t>(2, decimalDigits(static_cast<uint64_t>(std::max<int64_t>(t, 0)) / 3'600'000)) + 10;
}

// The bytes `appendSRT` appends for the `number`-th cue, counted without writing them.
uint64_t srtBlockBytes(size_t number, const Cue& cue) {
    return decimalDigits(number) + 1 + srtTimeBytes(cue.startMs) + 5 + srtTimeBytes(cue.endMs) + 1 + cue.text.size() +
           2;
}

}  // namespace

std::string writeSRT(const std::vector<Cue>& cues) {
    std::string out;
    size_t number = 0;
    for (const auto& cue : cues) appendSRT(out, ++number, cue);
    return out;
}

namespace {

// ffmpeg's SRT reader breaks a line after 4,095 bytes, splitting a character that lies across the
// break (which then fails the whole conversion), and a 3GPP text sample counts its text's bytes in
// 16 bits.
constexpr size_t maxLineBytes = 4095;
constexpr size_t maxSampleBytes = 65535;

// Where a cut at `at` falls between two characters of UTF-8 `text`, at or before `at`.
size_t characterStart(std::string_view text, size_t at) {
    while (at > 0 && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// `text` as one text sample can hold it: a line longer than the SRT reader takes is broken as it
// would break it, but between characters, and what does not fit the sample is cut off after its last
// whole line. Whether anything was cut.
bool fitSample(std::string& text) {
    if (text.size() <= maxLineBytes) return false;
    size_t lineStart = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\n') continue;
        while (at - lineStart > maxLineBytes) {
            size_t cut = characterStart(text, lineStart + maxLineBytes);
            if (cut == lineStart) cut = lineStart + maxLineBytes;
            text.insert(cut, 1, '\n');
            lineStart = cut + 1;
            ++at;
        }
        lineStart = at + 1;
        if (lineStart > maxSampleBytes) break;
    }
    if (text.size() <= maxSampleBytes) return false;
    size_t cut = maxSampleBytes;
    if (text[cut] != '\n') {
        const size_t lineEnd = text.rfind('\n', cut);
        cut = lineEnd != std::string::npos && lineEnd > 0 ? lineEnd : characterStart(text, cut);
    }
    text.resize(cut);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return true;
}

// Appends to a sample, after a line break, as much of `text` (lines no longer than the SRT reader
// takes, at most a sample in all) as the sample holds: all of it, else its whole lines that fit. An
// empty sample holds all of it. Whether all of it went in.
bool appendFitting(std::string& sample, std::string_view text) {
    if (sample.empty()) {
        sample = text;
        return true;
    }
    const size_t room = maxSampleBytes > sample.size() ? maxSampleBytes - sample.size() - 1 : 0;
    if (text.size() <= room) {
        sample.append(1, '\n').append(text);
        return true;
    }
    const size_t take = room == 0 ? std::string_view::npos : text.rfind('\n', room);
    if (take != std::string_view::npos && take > 0) sample.append(1, '\n').append(text.substr(0, take));
    while (!sample.empty() && sample.back() == '\n') sample.pop_back();
    return false;
}

}  // namespace

ShownCues shownOn(const std::vector<Cue>& input, std::optional<int64_t> filmEndMs, RunControl& control,
                  const std::function<void(const Cue&)>& show, uint64_t maxBytes) {
    ShownCues shown;
    struct Timed {
        int64_t startMs;
        int64_t endMs;
        const std::string* text;
    };
    std::vector<Timed> cues;
    cues.reserve(input.size());
    for (const Cue& cue : input) {
        if (filmEndMs && cue.startMs >= *filmEndMs) {
            ++shown.afterEnd;
            continue;
        }
        const int64_t end = filmEndMs ? std::min(cue.endMs, *filmEndMs) : cue.endMs;
        if (end > cue.startMs) cues.push_back(Timed{cue.startMs, end, &cue.text});
    }
    std::stable_sort(cues.begin(), cues.end(), [](const Timed& a, const Timed& b) { return a.startMs < b.startMs; });
    std::vector<int64_t> times;
    times.reserve(cues.size() * 2);
    for (const Timed& cue : cues) times.insert(times.end(), {cue.startMs, cue.endMs});
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<std::pair<int64_t, size_t>> byEnd;
    byEnd.reserve(cues.size());
    for (size_t i = 0; i < cues.size(); ++i) byEnd.emplace_back(cues[i].endMs, i);
    std::sort(byEnd.begin(), byEnd.end());

    // Each cue's own text as one sample holds it; only a text that needs it is copied.
    std::forward_list<std::string> fitted;
    for (Timed& cue : cues) {
        if (cue.text->size() <= maxLineBytes) continue;
        std::string text = *cue.text;
        if (fitSample(text)) ++shown.cut;
        cue.text = &fitted.emplace_front(std::move(text));
    }

    // Each text is shown once, where the first-begun of the cues on with that text stands: those
    // cues are the `leaders`, one per text, kept in the order the cues began. A stretch's text is
    // then made from the leaders alone, and no further than a sample holds, so every stretch costs
    // at most one sample's bytes however many cues are on. Only a text that several cues have needs
    // the set of its cues on. Once a stretch has left any out of view, `unseen` holds the leaders not
    // yet left out of view anywhere, so that each is counted once, in time linear in the number of
    // cues; until then they are all the leaders.
    std::pmr::unsynchronized_pool_resource pool;
    constexpr size_t single = SIZE_MAX;
    std::vector<size_t> sameOf(cues.size(), single);
    std::vector<std::pmr::set<size_t>> sameSets;
    {
        std::pmr::unordered_map<std::string_view, size_t> first(&pool);
        first.reserve(cues.size());
        for (size_t i = 0; i < cues.size(); ++i) {
            const auto [at, fresh] = first.try_emplace(*cues[i].text, i);
            if (fresh) continue;
            size_t& same = sameOf[at->second];
            if (same == single) {
                same = sameSets.size();
                sameSets.emplace_back(&pool);
            }
            sameOf[i] = same;
        }
    }
    std::pmr::set<size_t> leaders(&pool);
    std::optional<std::pmr::set<size_t>> unseen;
    std::vector<bool> outOfView(cues.size());
    const auto lead = [&](size_t i) {
        leaders.insert(leaders.end(), i);
        if (unseen && !outOfView[i]) unseen->insert(i);
    };
    const auto unlead = [&](size_t i) {
        if (unseen) unseen->erase(i);
        return leaders.erase(i) > 0;
    };
    // A stretch that shows what the one before showed goes on in that sample, so a sample is handed
    // on only once the next differs. The first sample that would pass `maxBytes` ends the track, so
    // that what was shown stays whole.
    std::optional<Cue> pending;
    bool full = false;
    const auto handOn = [&] {
        if (!pending || full) return;
        const uint64_t bytes = srtBlockBytes(shown.samples + 1, *pending);
        if (bytes > maxBytes - shown.bytes) {
            full = true;
            shown.boundMs = pending->startMs;
            shown.pastBound = static_cast<size_t>(
                std::count_if(cues.begin(), cues.end(), [&](const Timed& cue) { return cue.endMs > shown.boundMs; }));
            return;
        }
        shown.bytes += bytes;
        show(*pending);
        ++shown.samples;
    };
    size_t on = 0;
    size_t next = 0;
    size_t ended = 0;
    for (size_t t = 0; t + 1 < times.size(); ++t) {
        if (t % 256 == 0) control.checkpoint();
        const int64_t from = times[t];
        for (; ended < byEnd.size() && byEnd[ended].first <= from; ++ended, --on) {
            const size_t i = byEnd[ended].second;
            if (sameOf[i] == single) {
                unlead(i);
                continue;
            }
            std::pmr::set<size_t>& same = sameSets[sameOf[i]];
            same.erase(i);
            if (unlead(i) && !same.empty()) lead(*same.begin());
        }
        // A cue still on, begun before this stretch, with the same text around it goes on as one
        // sample.
        const bool goesOn = on > 0;
        for (; next < cues.size() && cues[next].startMs <= from; ++next, ++on) {
            if (sameOf[next] == single) {
                lead(next);
                continue;
            }
            std::pmr::set<size_t>& same = sameSets[sameOf[next]];
            if (same.empty()) lead(next);
            same.insert(same.end(), next);
        }
        if (leaders.empty()) continue;
        std::string text;
        std::optional<size_t> firstOutOfView;
        for (const size_t i : leaders) {
            if (appendFitting(text, *cues[i].text)) continue;
            firstOutOfView = i;
            break;
        }
        if (goesOn && pending && pending->endMs == from && pending->text == text) {
            pending->endMs = times[t + 1];
        } else if (!text.empty()) {
            handOn();
            if (full) break;
            pending = Cue{from, times[t + 1], std::move(text)};
        }
        if (firstOutOfView) {
            // This cue and every one after it are out of view, wholly or in part.
            if (!unseen) unseen.emplace(leaders, &pool);
            for (auto it = unseen->lower_bound(*firstOutOfView); it != unseen->end(); it = unseen->erase(it)) {
                outOfView[*it] = true;
                ++shown.outOfView;
            }
        }
    }
    handOn();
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
    // Looked for first: most text holds none, and finding one is far quicker than erasing none.
    if (text.find('\0') != std::string::npos) std::erase(text, '\0');
    return text;
}

}  // namespace

std::string decode(std::string_view bytes) { return withoutNuls(TextDecoding::decode(bytes)); }

std::vector<Cue> cues(const MKVFile& mkv, const MKVTrack& track) {
    const bool isASS = track.codecID.find("ASS") != std::string::npos || track.codecID.find("SSA") != std::string::npos;
    // The start, and the duration when the block states one.
    std::vector<std::pair<int64_t, std::optional<int64_t>>> timed;
    std::vector<std::vector<uint8_t>> frames;
    mkv.forEachBlock(std::set<int64_t>{track.number}, {}, [&](const MKVBlock& block) {
        const int64_t start = block.timeNs / 1'000'000;
        const std::optional<int64_t> duration =
            block.durationNs ? std::optional<int64_t>(*block.durationNs / 1'000'000) : std::nullopt;
        for (auto& frame : mkv.data(block)) {
            timed.emplace_back(start, duration);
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
    std::vector<std::optional<int64_t>> stated;
    for (size_t i = 0; i < timed.size(); ++i) {
        std::string text = withoutNuls(std::move(texts[i]));
        if (isASS) text = assText(text);
        text = Text::trim(text);
        if (text.empty()) continue;
        cues.push_back(Cue{timed[i].first, timed[i].first, std::move(text)});
        stated.push_back(timed[i].second);
    }
    std::vector<size_t> order(cues.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cues[a].startMs < cues[b].startMs; });
    // A block without a duration is shown for 3 s; none for less than 100 ms. What the block does not
    // state reaches no further than the next cue's start: stretched into it, the two would show
    // stacked as one.
    std::vector<Cue> sorted;
    sorted.reserve(cues.size());
    std::optional<int64_t> nextStart;
    for (size_t k = order.size(); k-- > 0;) {
        Cue& cue = cues[order[k]];
        if (k + 1 < order.size() && cues[order[k + 1]].startMs > cue.startMs) nextStart = cues[order[k + 1]].startMs;
        const std::optional<int64_t>& duration = stated[order[k]];
        const int64_t ownEnd = cue.startMs + duration.value_or(0);
        int64_t end = cue.startMs + (duration ? std::max<int64_t>(*duration, 100) : 3000);
        if (nextStart) end = std::min(end, *nextStart);
        cue.endMs = std::max(ownEnd, end);
    }
    for (size_t i : order) sorted.push_back(std::move(cues[i]));
    return sorted;
}

}  // namespace corvel::SubtitleText
