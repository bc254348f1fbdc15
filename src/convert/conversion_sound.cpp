/*
 * Turns the plan's sound choices into the inputs that the build maps and, in step with them, the
 * tracks expected in the result. Each source track can yield a copy, a surround file and a stereo
 * file, appended in that order, which becomes the order of the sound tracks in the new file.
 * Converted tracks are first extracted to a file of their own, from which both encodes are made.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "convert/audio_convert.h"
#include "convert/conversion_tracks.h"
#include "convert/mkv_writer.h"
#include "convert/sound_start.h"
#include "foundation/lang.h"
#include "foundation/run_control.h"

namespace corvel::Converter {

void prepareSound(const MKVFile& mkv, const ConvertPlanSnapshot& plan, const std::filesystem::path& work,
                  RunControl& control, const JobProgress& progress, ConversionTracks& tracks) {
    using Expected = ConvertVerify::Expected;
    const auto converted = std::count_if(plan.audio.begin(), plan.audio.end(),
                                         [](const auto& a) { return a.makeSurround || a.makeStereo; });
    // The conversions share the progress from 0.05 to 0.35: two get 0.15 each. With none, the 1
    // avoids a division by zero.
    const double span = 0.3 / static_cast<double>(converted == 0 ? 1 : converted);
    int64_t k = 0;
    // Set before the loop, because the start of each made track is counted from it.
    tracks.zeroNs = SoundStart::timelineZeroNs(mkv, plan);
    for (const ConvertPlanSnapshot::Audio& a : plan.audio) {
        control.checkpoint();
        const std::string stored = storedLanguage(a.language);
        const std::string expected = expectedLanguage(a.language);
        if (a.copy) {
            tracks.sound.push_back({a.isDefault, a.track, {}, stored, cleanName(a.name)});
            tracks.expected.push_back({Expected::AudioCopy{a.track}, expected, a.name});
        }
        // Leaves before k is stepped, so a track that is only copied takes no share of the
        // progress.
        if (!a.makeSurround && !a.makeStereo) continue;

        const std::string languageName = Lang::name(a.language);
        const std::string step = "Converting sound (" + languageName + ")";
        progress(0.05 + span * static_cast<double>(k), step);
        const MKVTrack* source = mkv.track(a.track);
        if (!source) throw MFError(fmt::format("sound track {} not found", a.track));
        // The default flag goes to one output per source track: the copy if there is one, else the
        // surround, else the stereo. If both are made from a default track without a copy, only
        // the surround is default.
        bool pass = !a.copy;
        const int64_t startNs = SoundStart::madeStartNs(mkv, a.track, tracks.zeroNs);

        const std::string stem = std::to_string(a.track);
        const auto single = work / ("t" + stem + ".mkv");
        MKVWriter::extractAudio(mkv, *source, single, control);
        if (a.makeSurround && a.channels != 6 && a.channels != 8)
            throw MFError("surround conversion needs 6 or 8 channels");
        // An empty path stands for an output that isn't wanted.
        const auto ac3 = a.makeSurround ? work / ("a" + stem + ".ac3") : std::filesystem::path();
        const auto m4a = a.makeStereo ? work / ("a" + stem + ".m4a") : std::filesystem::path();
        const auto made = AudioConvert::makeSound(single, a.rate, ac3, m4a, control, [&](double f) {
            // Encoding fills 30% to 80% of the track's share. Half way through the second of two,
            // that is 0.05 + 0.15 * 1.55 = 0.2825.
            progress(0.05 + span * (static_cast<double>(k) + 0.3 + 0.5 * f), step);
        });

        if (a.makeSurround) {
            const std::string name = languageName + " · Surround 5.1";
            tracks.sound.push_back({a.isDefault && pass, std::nullopt, ac3, stored, cleanName(name), startNs});
            tracks.expected.push_back({Expected::AudioAC3{a.track}, expected, name});
            pass = false;
        }
        if (a.makeStereo) {
            if (made.peakGain < 1.0f) {
                // A gain of 0.5 is reported as 6.0 dB. The floor of 0.0001, or 80 dB, keeps the
                // logarithm finite for a gain of 0.
                const double gain = std::max(static_cast<double>(made.peakGain), 0.0001);
                tracks.notes.push_back(fmt::format("stereo mix lowered by {:.1f} dB to avoid clipping", -20.0 * std::log10(gain)));
            }
            // Only a source with more than two channels is named as a stereo mix; mono and stereo
            // keep the plain language name.
            const std::string name = a.channels > 2 ? languageName + " · Stereo" : languageName;
            tracks.sound.push_back({a.isDefault && pass, std::nullopt, m4a, stored, cleanName(name), startNs});
            // A mono source is expected to stay mono; any other gives two channels.
            tracks.expected.push_back({Expected::AudioAAC{a.channels == 1 ? 1 : 2, a.track}, expected, name});
        }
        ++k;
    }
}

}  // namespace corvel::Converter
