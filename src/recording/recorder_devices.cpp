// The sound devices of a recording: the ladder of inputs tried, the chosen microphone
// and the watch on it while the recording runs.
#include "recording/recorder_internal.h"

namespace velkaro::recording {

namespace {

void tell_microphone_lost(std::optional<double> at, const std::string& device, const std::string& text) {
    std::function<void(std::optional<double>, const std::string&, const std::string&)> listener;
    {
        std::lock_guard lk(g_microphone_lost_mutex);
        listener = g_microphone_lost_listener;
    }
    if (listener) listener(at, device, text);
}

// The recording's microphone watched at the sound server while the recording runs. A
// source that goes away (unplugged, its module unloaded) is not the end of the sound's
// recorder: the server moves its stream to another source and the recorder records that
// one, silence as a rule. The moment is kept with the session, logged and told at once. A
// source already gone when the watch starts is told at once too (it went during the start).
void watch_microphone(std::uint64_t serial, const std::string& device, Clock::time_point picture_start) {
    auto watch = platform::AudioSourceWatch::start(device, [serial, device, picture_start] {
        const double at = std::max(0.0, std::chrono::duration<double>(Clock::now() - picture_start).count());
        {
            auto& slot = recording_session_slot();
            std::lock_guard lk(slot.mutex);
            if (!slot.session || slot.session->serial != serial || slot.session->microphone_lost_at_s) return;
            slot.session->microphone_lost_at_s = at;
        }
        const std::string text = microphone_lost_text(device, at);
        recorder_log()->error("[FFmpeg-audio] {} (the sound server removed the source)", text);
        tell_microphone_lost(at, device, text);
    });
    if (!watch) {
        recorder_log()->warn("[FFmpeg-audio] The microphone {} is not watched: {}", device, watch.error().message);
        return;
    }
    auto& slot = recording_session_slot();
    std::lock_guard lk(slot.mutex);
    if (slot.session && slot.session->serial == serial) slot.session->microphone_watch = std::move(*watch);
}

}  // namespace

// The sentence for a chosen microphone that is not in the sound: not among the sound
// server's sources, or there but not opened.
std::string missing_microphone_note(const std::optional<std::string>& mic,
                                    const std::optional<std::vector<std::string>>& listed) {
    if (!mic) return "No microphone was found; the recording goes on without one";
    if (listed && *mic != kLoopbackDevice && std::find(listed->begin(), listed->end(), *mic) == listed->end())
        return microphone_missing_text(*mic);
    return fmt::format("The microphone \"{}\" could not be opened; the recording goes on without it", *mic);
}

std::vector<std::string> resolve_devices_available(const std::vector<std::string>& wanted,
                                                   const std::optional<std::vector<std::string>>& listed) {
    std::vector<std::string> out;
    for (const auto& d : wanted) {
        if (d == kLoopbackDevice) {
            // The monitor source exists only with a running sound server.
            if (listed) out.push_back(d);
            continue;
        }
        if (!listed || std::find(listed->begin(), listed->end(), d) != listed->end()) out.push_back(d);
    }
    return out;
}

std::mutex g_microphone_lost_mutex;

std::function<void(std::optional<double>, const std::string&, const std::string&)> g_microphone_lost_listener;

// The microphone of a stored session: watched when it is in the sound, said when it was
// chosen and is not.
void follow_microphone(std::uint64_t serial, const AudioStart& audio, Clock::time_point picture_start) {
    if (audio.microphone) watch_microphone(serial, *audio.microphone, picture_start);
    if (audio.microphone_note) {
        recorder_log()->warn("[FFmpeg-audio] {}", *audio.microphone_note);
        tell_microphone_lost(std::nullopt, audio.missing_microphone.value_or(""), *audio.microphone_note);
    }
}

// The microphone of a recording of sound alone, as a video's sound would have it.
AudioStart sound_alone_microphone(const RecordingOptions& options, const std::optional<std::string>& mic,
                                  const std::vector<std::string>& sources,
                                  const std::optional<std::vector<std::string>>& listed) {
    AudioStart a;
    if (!options.mic_audio || options.mic_audio->empty()) return a;
    const bool mic_in = mic && std::find(sources.begin(), sources.end(), *mic) != sources.end();
    if (mic_in && *mic != kLoopbackDevice) a.microphone = *mic;
    if (!mic_in) {
        a.missing_microphone = mic.value_or(*options.mic_audio);
        a.microphone_note = missing_microphone_note(mic, listed);
    }
    return a;
}

// What the start's reply says a started recording goes without.
std::optional<std::string> start_warning(const AudioStart& audio) {
    if (audio.sound_note && audio.microphone_note) return *audio.sound_note + ". " + *audio.microphone_note;
    return audio.sound_note ? audio.sound_note : audio.microphone_note;
}

// What the stop says of the microphone: where it went away, or that it was never in it.
std::optional<std::string> microphone_stop_text(const RecordingSession& s) {
    if (s.microphone_lost_at_s && s.microphone) return microphone_lost_text(*s.microphone, *s.microphone_lost_at_s);
    return s.microphone_note;
}

std::vector<AudioTier> audio_ladder(const std::optional<std::string>& sys, const std::optional<std::string>& mic) {
    std::vector<AudioTier> tiers;
    const bool direct_alternative = sys && *sys != kLoopbackDevice;
    if (sys && mic) {
        tiers.push_back({"stems", {*sys, *mic}, true});
        tiers.push_back({"plain-mix", {*sys, *mic}, false});
        if (direct_alternative) tiers.push_back({"direct+mic", {std::string(kLoopbackDevice), *mic}, true});
        tiers.push_back({"mic-only", {*mic}, false});
        tiers.push_back({"sys-only", {*sys}, false});
    } else if (sys || mic) {
        tiers.push_back({"single", {sys ? *sys : *mic}, false});
        if (direct_alternative) tiers.push_back({"direct", {std::string(kLoopbackDevice)}, false});
    }
    return tiers;
}

}  // namespace velkaro::recording
