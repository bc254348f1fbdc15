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
    const double span = 0.3 / static_cast<double>(converted == 0 ? 1 : converted);
    int64_t k = 0;
    tracks.zeroNs = SoundStart::timelineZeroNs(mkv, plan);
    for (const ConvertPlanSnapshot::Audio& a : plan.audio) {
        control.checkpoint();
        const std::string stored = storedLanguage(a.language);
        const std::string expected = expectedLanguage(a.language);
        if (a.copy) {
            tracks.sound.push_back({a.isDefault, a.track, {}, stored, cleanName(a.name)});
            tracks.expected.push_back({Expected::AudioCopy{a.track}, expected, a.name});
        }
        if (!a.makeSurround && !a.makeStereo) continue;

        const std::string languageName = Lang::name(a.language);
        const std::string step = "Converting sound (" + languageName + ")";
        progress(0.05 + span * static_cast<double>(k), step);
        const MKVTrack* source = mkv.track(a.track);
        if (!source) throw MFError(fmt::format("sound track {} not found", a.track));
        bool pass = !a.copy;
        const int64_t startNs = SoundStart::madeStartNs(mkv, a.track, tracks.zeroNs);

        const std::string stem = std::to_string(a.track);
        const auto wav = work / ("a" + stem + ".wav");
        MKVWriter::extractAudio(mkv, *source, work / ("t" + stem + ".mkv"), control);
        AudioConvert::decodeToWAV(work / ("t" + stem + ".mkv"), a.rate, wav, control);

        if (a.makeSurround) {
            if (a.channels != 6 && a.channels != 8) throw MFError("surround conversion needs 6 or 8 channels");
            const auto flac = work / ("a" + stem + ".flac");
            const auto ac3 = work / ("a" + stem + ".ac3");
            AudioConvert::surround51FLAC(wav, flac, control);
            AudioConvert::ac3(flac, ac3, control);
            removeQuietly(flac);
            const std::string name = languageName + " · Surround 5.1";
            tracks.sound.push_back({a.isDefault && pass, std::nullopt, ac3, stored, cleanName(name), startNs});
            tracks.expected.push_back({Expected::AudioAC3{a.track}, expected, name});
            pass = false;
        }
        if (a.makeStereo) {
            const auto m4a = work / ("a" + stem + ".m4a");
            const auto result = AudioConvert::aacStereo(wav, m4a, control, [&](double f) {
                progress(0.05 + span * (static_cast<double>(k) + 0.3 + 0.5 * f), step);
            });
            if (result.peakGain < 1.0f) {
                const double gain = std::max(static_cast<double>(result.peakGain), 0.0001);
                tracks.notes.push_back(fmt::format("stereo mix lowered by {:.1f} dB to avoid clipping", -20.0 * std::log10(gain)));
            }
            const std::string name = a.channels > 2 ? languageName + " · Stereo" : languageName;
            tracks.sound.push_back({a.isDefault && pass, std::nullopt, m4a, stored, cleanName(name), startNs});
            tracks.expected.push_back({Expected::AudioAAC{a.channels == 1 ? 1 : 2, a.track}, expected, name});
        }
        removeQuietly(wav);
        ++k;
    }
}

}  // namespace corvel::Converter
