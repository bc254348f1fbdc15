/*
 * Decides which tracks of a film are kept, what they become and how they are labelled, without
 * converting anything. The main make gathers the video verdict, then the audio choices, then has
 * refresh settle their outcome, and only then judges subtitles, because those depend on which
 * sound languages are kept and which track is the default. After that the plan is edited in place:
 * applyPGS adds what a walk over the picture subtitles reveals, and merge carries a user's ticks
 * into a newer plan. Language comparisons go through normalLanguage, and refresh has to run again
 * whenever an audio track's keep changes.
 */
#include "convert/plan_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "convert/pgs_parser.h"
#include "foundation/lang.h"
#include "foundation/matroska_layout.h"
#include "foundation/mp4_summary.h"
#include "foundation/text.h"

namespace corvel::PlanBuilder {

namespace {

const std::string separator = " · ";
// applyPGS looks for the word "Foreign" in a label to tell whether this was already appended, so
// this wording and that search have to change together.
const std::string foreignPartsOnly = " · Foreign parts only";

// Languages are compared by their canonical code, or as written when the table doesn't know them.
std::string normalLanguage(std::string_view language) {
    return Lang::code(language).value_or(std::string(language));
}

// The thresholds run downwards, so 7 channels also reads as Surround 5.1, while 3 to 5 are spelled
// out, as in "4 channels". A count of 0 is treated as stereo, in line with the tests for fewer
// than 3 channels elsewhere.
std::string format(int64_t channels) {
    if (channels >= 8) return "Surround 7.1";
    if (channels >= 6) return "Surround 5.1";
    if (channels == 1) return "Mono";
    if (channels == 0 || channels == 2) return "Stereo";
    return fmt::format("{} channels", channels);
}

// The codec decides first and the channel count only breaks ties within one weight: E-AC3 stereo
// scores 402 and beats AC3 with six channels at 306. Codecs not in the table weigh 1.
int64_t quality(const AudioChoice& choice) {
    static const std::array<std::pair<std::string_view, int64_t>, 7> weights = {{
        {"A_TRUEHD", 6},
        {"A_DTS", 5},
        {"A_FLAC", 5},
        {"A_EAC3", 4},
        {"A_AC3", 3},
        {"A_OPUS", 2},
        {"A_AAC", 2},
    }};
    int64_t weight = 1;
    for (const auto& [prefix, value] : weights) {
        if (choice.track.codecID.starts_with(prefix)) {
            weight = value;
            break;
        }
    }
    return 100 * weight + choice.track.channels;
}

// Fills in what follows from the track alone. Whether it is kept is left to pick, and what it
// becomes to refresh.
AudioChoice audioChoice(const MKVTrack& track) {
    AudioChoice choice;
    choice.track = track;
    choice.format = format(track.channels);
    std::string name = Text::lower(track.name.value_or(""));
    // Audio descriptions count as commentary too, so pick passes over both. The name is lowercased
    // first, so capitals make no difference.
    choice.isCommentary = name.find("commentary") != std::string::npos || name.find("description") != std::string::npos;
    choice.label = Lang::name(track.language) + separator + choice.format;
    if (choice.isCommentary) {
        if (auto descriptor = Lang::descriptor(track.name)) choice.label += separator + *descriptor;
    }
    choice.codec = codecName(track.codecID);
    choice.name = track.name;
    // Matching by prefix also accepts ids with a profile after the codec, such as A_AAC/MPEG4/LC.
    // refresh copies these tracks instead of converting them.
    choice.canCopy = track.codecID.starts_with("A_AAC") || track.codecID.starts_with("A_AC3") ||
                     track.codecID.starts_with("A_EAC3");
    return choice;
}

// Keeps the best surround and the best stereo track of one language; answers whether it kept any.
bool pick(std::vector<AudioChoice>& audio, const std::string& language) {
    // The language passed in must already be in normalLanguage's form, as only the track's side is
    // converted below. The pointers refer into the vector, so it must not grow before the keep
    // flags are set.
    AudioChoice* surround = nullptr;
    AudioChoice* stereo = nullptr;
    for (AudioChoice& choice : audio) {
        if (choice.isCommentary || normalLanguage(choice.track.language) != language) continue;
        if (choice.track.channels >= 3) {
            // The strict comparison leaves the earlier track in place when two score the same.
            if (!surround || quality(choice) > quality(*surround)) surround = &choice;
        } else if (!stereo) {
            stereo = &choice;
        } else {
            // The file's own default flag says more about a stereo track than its codec does.
            auto rank = [](const AudioChoice& c) { return std::pair(c.track.isDefault, quality(c)); };
            // Pairs compare the flag first: a default AAC stereo track (true, 202) beats a FLAC
            // one without the flag (false, 502).
            if (rank(choice) > rank(*stereo)) stereo = &choice;
        }
    }
    if (surround) surround->keep = true;
    if (stereo) stereo->keep = true;
    return surround || stereo;
}

// Wanted languages come first. If none of them yields a track, the language of the file's default
// track is used, or that of the first track when none is flagged.
void chooseAudio(std::vector<AudioChoice>& audio, const std::vector<std::string>& keepLanguages) {
    if (audio.empty()) return;
    bool picked = false;
    for (const std::string& language : keepLanguages) {
        // The loop does not stop at the first success, so each wanted language gets its own
        // surround and stereo track.
        if (pick(audio, normalLanguage(language))) picked = true;
    }
    if (picked) return;
    auto fallback = std::find_if(audio.begin(), audio.end(), [](const AudioChoice& c) { return c.track.isDefault; });
    if (fallback == audio.end()) fallback = audio.begin();
    // Only the fallback track's language counts here; pick may settle on a better track of that
    // language.
    pick(audio, normalLanguage(fallback->track.language));
}

// Reads the keep flags as they stand at the call. A set built earlier does not follow later
// changes to the audio choices.
std::set<std::string> keptSoundLanguages(const ConvertPlan& plan) {
    std::set<std::string> languages;
    for (const AudioChoice& choice : plan.audio) {
        if (choice.keep) languages.insert(normalLanguage(choice.track.language));
    }
    return languages;
}

// Only the kept languages are converted here, so the caller has to pass a language that
// normalLanguage has already handled.
bool contains(const std::vector<std::string>& keepLanguages, const std::string& language) {
    return std::any_of(keepLanguages.begin(), keepLanguages.end(),
                       [&](const std::string& kept) { return normalLanguage(kept) == language; });
}

// Subtitles of foreign parts only have far fewer lines than the full subtitles of their language.
bool fewLines(const MKVTrack& track, const std::string& language, const std::vector<MKVTrack>& tracks,
              const std::set<std::string>& soundLanguages, const TrackStats& stats) {
    // Only languages that can be heard in the kept sound are judged, and without statistics there
    // is nothing to compare.
    if (!soundLanguages.contains(language) || stats.empty()) return false;
    auto countOf = [&](int64_t number) {
        auto found = stats.find(number);
        return found == stats.end() ? int64_t{0} : found->second.count;
    };
    int64_t count = countOf(track.number);
    // A track missing from the statistics counts as 0, which says nothing about its length, so it
    // is not taken for a short one.
    if (count < 1) return false;
    std::optional<int64_t> fullest;
    for (const MKVTrack& other : tracks) {
        // Type 17 is a subtitle track in Matroska. The track itself is left out, so a lone
        // subtitle of its language has no rival and is never judged short.
        if (other.type != 17 || other.number == track.number || normalLanguage(other.language) != language) continue;
        fullest = std::max(fullest.value_or(0), countOf(other.number));
    }
    // Short means under a fifth of the fullest rival: against 1000 lines, 199 pass (995 < 1000)
    // and 200 do not. The floor of 20 keeps tiny tracks from serving as the measure.
    return fullest && *fullest >= 20 && count * 5 < *fullest;
}

SubChoice trackSub(const MKVTrack& track, const std::vector<MKVTrack>& tracks, const ConvertPlan& plan,
                   const std::set<std::string>& soundLanguages, const TrackStats& stats) {
    static const std::set<std::string_view> textCodecs = {"S_TEXT/UTF8", "S_TEXT/ASCII", "S_TEXT/ASS", "S_TEXT/SSA",
                                                          "S_ASS",       "S_SSA",        "S_TEXT/WEBVTT"};
    SubChoice choice;
    // The prefixes "mkv", "side:" and "pgsforced" keep ids from the three sources apart, and merge
    // relies on ids to find the same subtitle in another plan.
    choice.id = fmt::format("mkv{}", track.number);
    choice.track = track;
    if (textCodecs.contains(track.codecID)) {
        choice.kind = SubKind::text;
    } else if (track.codecID == "S_HDMV/PGS") {
        choice.kind = SubKind::picture;
    } else if (track.codecID == "S_VOBSUB") {
        choice.unsupportedReason = "picture subtitles of this kind (VobSub) can't be read yet";
    } else {
        choice.unsupportedReason = track.codecID + " subtitles can't be converted";
    }
    // The codec's reason takes precedence; the track's own is asked for only when the codec itself
    // can be handled.
    if (!choice.unsupportedReason) choice.unsupportedReason = track.undecodableReason();
    choice.language = normalLanguage(track.language);
    std::string name = Text::lower(track.name.value_or(""));
    bool counted = fewLines(track, choice.language, tracks, soundLanguages, stats);
    // The flag, the name or the line count is each enough, since files often carry only one of
    // these hints.
    choice.isForced = track.isForced || name.find("forced") != std::string::npos ||
                      name.find("foreign") != std::string::npos || counted;
    choice.label = Lang::name(choice.language);
    if (choice.isForced) {
        choice.label += foreignPartsOnly;
    } else if (auto descriptor = Lang::descriptor(track.name)) {
        choice.label += separator + *descriptor;
    }
    if (counted) {
        choice.note = "Looks like foreign parts only (far fewer lines than the full " + Lang::name(choice.language) +
                      " subtitles)";
    }
    if (choice.kind == SubKind::picture && !choice.unsupportedReason) {
        const std::string ocr = "Picture subtitles: read as text (OCR)";
        // The line-count note may already be set, so the OCR remark is joined to it instead of
        // replacing it.
        choice.note = choice.note ? *choice.note + ". " + ocr : ocr;
    }
    if (choice.unsupportedReason) {
        // This test comes first so that a wanted language cannot tick a subtitle that can't be
        // converted.
        choice.keep = false;
    } else if (contains(plan.keepLanguages, choice.language)) {
        choice.keep = true;
    } else {
        // Outside the wanted languages, only foreign-parts subtitles that match a kept sound
        // language are of use to the viewer.
        choice.keep = choice.isForced && soundLanguages.contains(choice.language);
    }
    return choice;
}

SubChoice sidecarSub(const std::filesystem::path& file, const ConvertPlan& plan,
                     const std::set<std::string>& soundLanguages) {
    // Relies on isDefault, so refresh must have run on the plan before this. With no default track
    // the language falls back to "eng".
    auto defaultSound = std::find_if(plan.audio.begin(), plan.audio.end(), [](const AudioChoice& c) { return c.isDefault; });
    std::string soundLanguage = defaultSound == plan.audio.end() ? "eng" : normalLanguage(defaultSound->track.language);
    // The sound language is only a fallback, for file names that don't state a language
    // themselves.
    SidecarInfo info = sidecarInfo(file, plan.source.stem().string(), soundLanguage);
    std::string fileName = file.filename().string();
    SubChoice choice;
    choice.id = "side:" + fileName;
    choice.sidecar = file;
    choice.kind = SubKind::sidecar;
    choice.language = info.lang;
    choice.isForced = info.forced;
    choice.label = Lang::name(info.lang) + (info.forced ? foreignPartsOnly : "");
    choice.keep = contains(plan.keepLanguages, normalLanguage(info.lang)) ||
                  (info.forced && soundLanguages.contains(normalLanguage(info.lang)));
    choice.note = "From the file " + fileName;
    return choice;
}

}  // namespace

// The first matching prefix wins, so A_PCM/INT/LIT becomes "PCM". An id outside the table is
// returned unchanged.
std::string codecName(std::string_view codecID) {
    static const std::array<std::pair<std::string_view, std::string_view>, 10> names = {{
        {"A_TRUEHD", "TrueHD"},
        {"A_EAC3", "E-AC3"},
        {"A_AC3", "AC3"},
        {"A_DTS", "DTS"},
        {"A_AAC", "AAC"},
        {"A_FLAC", "FLAC"},
        {"A_OPUS", "Opus"},
        {"A_VORBIS", "Vorbis"},
        {"A_PCM", "PCM"},
        {"A_MPEG/L3", "MP3"},
    }};
    for (const auto& [prefix, name] : names) {
        if (codecID.starts_with(prefix)) return std::string(name);
    }
    return std::string(codecID);
}

ConvertPlan make(const std::filesystem::path& source, const MKVFile& mkv, const std::vector<std::string>& keepLanguages,
                 const std::vector<std::filesystem::path>& sidecars, const TrackStats& stats) {
    // Only collects what the file holds. The decisions sit in the overload that takes Contents, so
    // they can be made without an open file.
    return make(source,
                Contents{EBML::filmSeconds(mkv.fd()), mkv.tracks(), mkv.chapters(), mkv.endsEarly(), mkv.isOrdered()},
                keepLanguages, sidecars, stats);
}

ConvertPlan make(const std::filesystem::path& source, const Contents& contents,
                 const std::vector<std::string>& keepLanguages, const std::vector<std::filesystem::path>& sidecars,
                 const TrackStats& stats) {
    ConvertPlan plan;
    plan.source = source;
    plan.duration = contents.duration;
    plan.chapters = contents.chapters;
    plan.keepLanguages = keepLanguages;

    const MKVTrack* video = nullptr;
    for (const MKVTrack& track : contents.tracks) {
        // Type 1 is video in Matroska. The first enabled track wins; a disabled one is used only
        // when no video track is enabled.
        if (track.type != 1) continue;
        if (track.isEnabled) {
            video = &track;
            break;
        }
        if (!video) video = &track;
    }
    if (video) {
        plan.video = *video;
        // Problems of the whole file outrank the policy check of the track, and a file that ends
        // early is reported as such even if it is also ordered.
        plan.videoVerdict = contents.endsEarly   ? VideoVerdict::unsupported(endsEarlySentence)
                            : contents.isOrdered ? VideoVerdict::unsupported(orderedEditionSentence)
                                                 : VideoPolicy::check(*video);
    } else {
        plan.videoVerdict = VideoVerdict::unsupported("no video track");
    }

    for (const MKVTrack& track : contents.tracks) {
        if (track.type == 2) plan.audio.push_back(audioChoice(track));
    }
    chooseAudio(plan.audio, keepLanguages);
    // Has to come after chooseAudio, which sets the keep flags it reads, and before the sidecars,
    // which read the default track it marks.
    refresh(plan);

    std::set<std::string> soundLanguages = keptSoundLanguages(plan);
    for (const MKVTrack& track : contents.tracks) {
        if (track.type == 17) plan.subs.push_back(trackSub(track, contents.tracks, plan, soundLanguages, stats));
    }
    for (const std::filesystem::path& file : sidecars) plan.subs.push_back(sidecarSub(file, plan, soundLanguages));
    return plan;
}

// Derives the outcome of the audio choices from their keep flags, so it can be repeated after any
// change. It leaves subtitles as they are.
void refresh(ConvertPlan& plan) {
    for (AudioChoice& choice : plan.audio) {
        // Cleared for every track, kept or not, so that nothing from an earlier run survives, such
        // as a second default.
        choice.copyOriginal = choice.makeSurround = choice.makeStereo = choice.isDefault = false;
        if (!choice.keep) {
            choice.becomes = "Left out";
            continue;
        }
        std::string language = normalLanguage(choice.track.language);
        // Looks for another kept track of the same language with fewer than 3 channels. Where
        // there is one, a stereo version made from this track would be a duplicate.
        bool stereoPartner = std::any_of(plan.audio.begin(), plan.audio.end(), [&](const AudioChoice& other) {
            return other.keep && other.track.number != choice.track.number && other.track.channels < 3 &&
                   normalLanguage(other.track.language) == language;
        });
        int64_t channels = choice.track.channels;
        if (choice.canCopy) {
            choice.copyOriginal = true;
            // A six-channel AC3 track alone in its language is copied and also gets an AAC stereo
            // version; next to a kept stereo track it is only copied.
            choice.makeStereo = channels > 2 && !stereoPartner;
            choice.becomes = choice.makeStereo ? "Kept as it is, plus an AAC stereo track" : "Kept as it is";
            continue;
        }
        // Only six or eight channels map cleanly onto AC3 5.1.
        choice.makeSurround = channels == 6 || channels == 8;
        // Without a surround version stereo is made regardless of a partner, so a converted track
        // never ends up with no output. A stereo FLAC track gives AAC stereo, while six-channel
        // TrueHD with a partner gives only AC3 5.1.
        choice.makeStereo = !choice.makeSurround || !stereoPartner;
        std::vector<std::string> parts;
        if (choice.makeSurround) parts.push_back("AC3 5.1");
        if (choice.makeStereo) parts.push_back("AAC stereo");
        choice.becomes = fmt::format("Will be converted so Apple TV can play it ({})", fmt::join(parts, " and "));
    }

    // Smaller keys win: the order of the wanted languages, then surround before stereo, then the
    // file's default flag, then position. With English listed before French, English stereo (0, 1,
    // …) beats French 5.1 (1, 0, …). Languages not listed rank at 99, and the index makes each key
    // unique.
    auto key = [&](size_t index) {
        const AudioChoice& choice = plan.audio[index];
        std::string language = normalLanguage(choice.track.language);
        auto position = std::find_if(plan.keepLanguages.begin(), plan.keepLanguages.end(),
                                     [&](const std::string& kept) { return normalLanguage(kept) == language; });
        int64_t rank = position == plan.keepLanguages.end() ? 99 : position - plan.keepLanguages.begin();
        return std::tuple(rank, choice.track.channels >= 3 ? 0 : 1, choice.track.isDefault ? 0 : 1, index);
    };
    std::optional<size_t> best;
    for (size_t i = 0; i < plan.audio.size(); ++i) {
        if (plan.audio[i].keep && (!best || key(i) < key(*best))) best = i;
    }
    if (best) plan.audio[*best].isDefault = true;
}

// Carries over only the choices marked as touched, so untouched ones keep what the newer plan
// decided. A choice with no counterpart there is dropped.
void merge(const ConvertPlan& touched, ConvertPlan& into) {
    for (const AudioChoice& old : touched.audio) {
        if (!old.touched) continue;
        auto partner = std::find_if(into.audio.begin(), into.audio.end(),
                                    [&](const AudioChoice& c) { return c.track.number == old.track.number; });
        if (partner == into.audio.end()) continue;
        partner->keep = old.keep;
        partner->touched = true;
    }
    // A "pgsforced" choice finds its counterpart only if applyPGS has already run on the receiving
    // plan.
    for (const SubChoice& old : touched.subs) {
        if (!old.touched) continue;
        auto partner =
            std::find_if(into.subs.begin(), into.subs.end(), [&](const SubChoice& c) { return c.id == old.id; });
        if (partner == into.subs.end()) continue;
        partner->keep = old.keep;
        partner->touched = true;
    }
    // The keep flags of audio tracks may have changed, which can alter the default and whether
    // stereo versions of other tracks are needed.
    refresh(into);
}

// Walks the picture tracks and counts their forced subtitles. A track that is forced throughout is
// relabelled in place, and one that is partly forced gains a second, forced-only choice.
void applyPGS(ConvertPlan& plan, const MKVFile& mkv, const MKVFile::Progress& progress) {
    std::set<std::string> soundLanguages = keptSoundLanguages(plan);
    std::vector<size_t> pictures;
    for (size_t i = 0; i < plan.subs.size(); ++i) {
        if (plan.subs[i].kind == SubKind::picture && plan.subs[i].track) pictures.push_back(i);
    }
    const double n = static_cast<double>(std::max<size_t>(pictures.size(), 1));
    std::vector<SubChoice> forcedOnly;
    for (size_t k = 0; k < pictures.size(); ++k) {
        SubChoice& choice = plan.subs[pictures[k]];
        // Spreads one progress range over all walks: halfway through the third of four tracks it
        // reports (2 + 0.5) / 4 = 0.625. Without a callback it answers true, so the walk goes on.
        MKVFile::Progress walkProgress = [&](double p) {
            return progress ? progress((static_cast<double>(k) + p) / n) : true;
        };
        PGSParser::ForcedStats stats = PGSParser::forcedStats(mkv, *choice.track, walkProgress);
        if (stats.events == 0 || stats.forced == 0) continue;
        bool soundKept = soundLanguages.contains(normalLanguage(choice.language));
        // Splitting would give two identical subtitles here, so the existing choice is marked
        // instead. It can gain a tick this way but never lose one.
        if (stats.forced == stats.events) {
            choice.isForced = true;
            if (choice.label.find("Foreign") == std::string::npos) choice.label += foreignPartsOnly;
            choice.keep = choice.keep || soundKept;
            continue;
        }
        // Reached when only some subtitles are forced, say 30 of 1200. The full track keeps its
        // own choice, and the new one refers to the same track, with splitForced telling them
        // apart.
        SubChoice split;
        split.id = fmt::format("pgsforced{}", choice.track->number);
        split.track = choice.track;
        split.kind = SubKind::picture;
        split.language = choice.language;
        split.keep = soundKept;
        split.isForced = true;
        split.label = Lang::name(choice.language) + foreignPartsOnly;
        split.note = "Made from the forced lines of the picture subtitles (read as text)";
        split.splitForced = true;
        forcedOnly.push_back(std::move(split));
    }
    // Added after the loop, so existing entries keep their positions and the new ones follow the
    // sidecars.
    plan.subs.insert(plan.subs.end(), std::make_move_iterator(forcedOnly.begin()),
                     std::make_move_iterator(forcedOnly.end()));
}

std::vector<std::filesystem::path> findSidecars(const std::filesystem::path& source) {
    std::filesystem::path folder = source.parent_path();
    std::string base = Text::lower(source.stem().string());
    std::vector<std::string> names;
    std::error_code error;
    // A bare file name has an empty parent path, hence ".". The error code stands in for an
    // exception, so a folder that can't be opened gives an empty list.
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::string name = entries->path().filename().string();
        // A name that is not UTF-8 could not be shown in a label or kept in a choice's id.
        if (!Text::isValidUtf8(name)) continue;
        std::string lowered = Text::lower(name);
        // Both sides are lowercased, so "movie.en.SRT" is found for "Movie.mkv", while the list
        // keeps the name as spelled on disk.
        if (lowered.ends_with(".srt") && lowered.starts_with(base)) names.push_back(name);
    }
    // Directory order is unspecified; sorting gives the same plan on each run.
    std::sort(names.begin(), names.end());
    std::vector<std::filesystem::path> files;
    files.reserve(names.size());
    for (const std::string& name : names) files.push_back(folder / name);
    return files;
}

// Reads language and forced flag from what follows the film's name. For "Movie.en.forced.srt" with
// base "Movie" the rest is ".en.forced", giving the words "en" and "forced". If the name doesn't
// start with the base, the whole stem is searched.
SidecarInfo sidecarInfo(const std::filesystem::path& file, std::string_view base, std::string_view audioLang) {
    std::string stem = file.stem().string();
    std::string_view rest = stem;
    if (rest.size() >= base.size() && Text::lower(rest.substr(0, base.size())) == Text::lower(base)) {
        rest.remove_prefix(base.size());
    }
    std::vector<std::string> words;
    std::string word;
    // The added dot closes the last word, which would otherwise never be stored.
    for (char c : Text::lower(rest) + ".") {
        if (c == '.' || c == '-' || c == '_' || c == ' ') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    SidecarInfo info;
    info.forced = std::any_of(words.begin(), words.end(), [](const std::string& w) { return w == "forced" || w == "foreign"; });
    for (const std::string& w : words) {
        // The first word known as a language wins, and an undetermined one is passed over so that
        // a later word or the sound language can decide.
        if (auto code = Lang::code(w); code && *code != "und") {
            info.lang = *code;
            return info;
        }
    }
    info.lang = Lang::code(audioLang).value_or("eng");
    return info;
}

}  // namespace corvel::PlanBuilder
