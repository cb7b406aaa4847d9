// The sound of a recording: its FFmpeg started before the picture and placed on it, a
// recording of sound alone, and the stems kept beside the film with their mix.
#include "recording/recorder_internal.h"

namespace velkaro::recording {

namespace {

// Stores where the sound starts on the picture: `offset_ms` after the first frame
// (negative: before it) as the delay and lead cells and in the list of recordings in
// progress.
void store_audio_offset(std::int64_t offset_ms, const std::shared_ptr<std::atomic<std::uint64_t>>& delay,
                        const std::shared_ptr<std::atomic<std::uint64_t>>& lead, const fs::path& output) {
    const std::uint64_t d = offset_ms > 0 ? static_cast<std::uint64_t>(offset_ms) : 0;
    const std::uint64_t l = offset_ms < 0 ? static_cast<std::uint64_t>(-offset_ms) : 0;
    if (lead) lead->store(l);
    delay->store(d);
    // Kept with the session, so a recording finished after a crash is aligned alike.
    (void)note_audio_delay_measured(output, d, l);
}

// Where the second sound device starts on the picture, kept in its cell and in the list of
// recordings in progress.
void store_second_offset(std::int64_t offset_ms, const std::shared_ptr<std::atomic<std::int64_t>>& second,
                         const fs::path& output) {
    second->store(offset_ms);
    (void)note_second_sound_offset_measured(output, offset_ms);
}

// Where a sound recorder's first sample lies on the picture, handed to `store` (ms after
// the first frame, negative before it) once known and again as the sound server's clock
// settles. `what` names the sound in the log.
void first_output_watch(std::shared_ptr<FirstFrameChannel> signal, std::shared_ptr<FirstErrorSlot> slot,
                        std::shared_ptr<VideoZero> zero, std::function<void(std::int64_t)> store, std::string what) {
    if (signal->wait_for(10s) != FirstFrameChannel::Wait::Signalled) {
        recorder_log()->warn("[FFmpeg-audio] {}: first-output detection timed out — merge will use the estimated delay",
                             what);
        return;
    }
    const auto heard = Clock::now();
    if (!zero->wait(30s)) {
        recorder_log()->warn("[FFmpeg-audio] The picture never started — merge will use the estimated delay");
        return;
    }
    std::optional<double> video_first_unix_ms;
    std::optional<Clock::time_point> video_steady;
    {
        std::lock_guard lk(zero->m);
        video_first_unix_ms = zero->unix_ms;
        video_steady = zero->steady;
    }
    if (!video_first_unix_ms && !video_steady) return;  // the recording did not start
    // The sound's first sample and the video's first frame on the same clock: their
    // difference is where the sound starts in the picture (before it, as a rule:
    // the sound runs before the picture starts). The output lines are only a fallback.
    // The sample's time is known once the sound server's stamps have settled (a few
    // seconds of sound); until then the first stamp stands in.
    auto measure = [&](bool& settled) -> std::optional<std::int64_t> {
        auto a = slot ? slot->get_first_sample_time(&settled, 0) : std::nullopt;
        if (!a || !video_first_unix_ms) return std::nullopt;
        // The sound's stamps are on the wall clock, the picture's on the recording clock:
        // the wall clock's lead over it (nothing unless the clock was changed) is taken off.
        const double delay = *a * 1000.0 - wall_lead_ms() - *video_first_unix_ms;
        if (!(delay >= -30000.0 && delay < 60000.0)) return std::nullopt;
        return static_cast<std::int64_t>(std::llround(delay));
    };
    bool settled = false;
    std::int64_t ms = 0;
    if (auto m = measure(settled)) {
        ms = *m;
        recorder_log()->info("[FFmpeg-audio] {}: first sample at the capture clock: {}ms from the first frame", what, ms);
    } else if (video_steady) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(heard - *video_steady).count();
    }
    store(ms);
    recorder_log()->info("[FFmpeg-audio] ★ {}: first output detected: measured audio offset = {}ms", what, ms);
    // A recording stopped before the clock settled keeps the latest estimate.
    std::int64_t last = ms;
    for (auto until = Clock::now() + 15s; !settled && Clock::now() < until && !signal->closed();) {
        std::this_thread::sleep_for(100ms);
        auto m = measure(settled);
        if (!m || (*m == last && !settled)) continue;
        last = *m;
        store(*m);
        if (settled)
            recorder_log()->info("[FFmpeg-audio] {}: first sample once the sound clock settled: {}ms from the first "
                                 "frame ({:+}ms from the first stamp)",
                                 what, *m, *m - ms);
    }
}

// Each sound input keeps its samples as captured, one after the other, stamped by their
// count: the sound server stamps its packets with the wall clock, the first ones in a
// burst stamped too close together (by 40 to 650 ms), and a resampler that followed those
// stamps would put silence into the first second and move the sound by what it left
// over; a change of the system clock during the take (+1 h) made it pad half an hour of
// silence and then drop the rest of the sound. The first sample's time is measured from
// the settled stamps instead (-debug_ts, FirstErrorSlot, before this filter).
const char* kPerInput = "asetpts=N/SR/TB";

std::string stems_filter() {
    return fmt::format(
        "[0:a]{0},asplit=2[sysmix][syssolo];[1:a]{0},asplit=2[micmix][micsolo];[sysmix][micmix]amix=inputs=2:"
        "duration=first[aout]",
        kPerInput);
}

std::string plain_mix_filter() {
    return fmt::format("[0:a]{0}[a0];[1:a]{0}[a1];[a0][a1]amix=inputs=2:duration=first[aout]", kPerInput);
}

// A recording of sound alone from two devices: where the second device's first sample lies
// after the first device's (ms, negative before it), stored in `second` and in the list of
// recordings in progress (for a recovery after a crash) as the estimate improves, until
// both clocks settled or the sound's FFmpeg ended.
void second_device_watch(std::shared_ptr<FirstFrameChannel> signal, std::shared_ptr<FirstErrorSlot> slot,
                         std::shared_ptr<std::atomic<std::int64_t>> second, fs::path output) {
    if (signal->wait_for(10s) != FirstFrameChannel::Wait::Signalled) return;
    for (auto until = Clock::now() + 20s; Clock::now() < until;) {
        bool first_settled = false, second_settled = false;
        const auto a = slot->get_first_sample_time(&first_settled, 0);
        const auto b = slot->get_first_sample_time(&second_settled, 1);
        if (a && b && std::abs(*b - *a) < 30.0) {
            const std::int64_t ms = std::llround((*b - *a) * 1000.0);
            if (second->load() != ms) store_second_offset(ms, second, output);
        }
        if (first_settled && second_settled) {
            recorder_log()->info("[FFmpeg-audio] The second device's first sample once the clocks settled: {:+}ms from the "
                                 "first device's",
                                 second->load());
            return;
        }
        if (signal->closed()) return;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace

// The sound of a video recording: walks the ladder until a tier's FFmpeg keeps running.
// It starts before the picture; `zero` tells its watcher when the first frame came.
AudioStart start_recording_audio(const std::string& ffmpeg, const RecordingOptions& options, const fs::path& dir,
                                 const std::string& stem, const std::shared_ptr<VideoZero>& zero,
                                 const std::shared_ptr<std::atomic<std::uint64_t>>& cell,
                                 const std::shared_ptr<std::atomic<std::uint64_t>>& lead, const fs::path& output,
                                 const std::shared_ptr<std::atomic<std::int64_t>>& second) {
    AudioStart result;
    const bool want_sys = options.system_audio && !options.system_audio->empty();
    const bool want_mic = options.mic_audio && !options.mic_audio->empty();
    if (!want_sys && !want_mic) return result;
    auto listed = list_audio_devices();
    const std::vector<std::string> none;
    std::optional<std::string> sys, mic;
    if (want_sys) sys = pick_default_microphone(*options.system_audio, true, listed ? *listed : none);
    if (want_mic) mic = pick_default_microphone(*options.mic_audio, false, listed ? *listed : none);
    if (sys) recorder_log()->info("[FFmpeg-audio] Device: {}", *sys);
    if (mic) recorder_log()->info("[FFmpeg-audio] Device: {}", *mic);
    if (!sys && !mic) {
        if (want_mic) {
            result.missing_microphone = *options.mic_audio;
            result.microphone_note = missing_microphone_note(mic, listed);
        }
        return result;
    }

    const fs::path mix = dir / (stem + "_audio.aac");
    const fs::path sys_tmp = dir / (stem + "_sys_tmp.m4a");
    const fs::path mic_tmp = dir / (stem + "_mic_tmp.m4a");
    for (const auto& tier : audio_ladder(sys, mic)) {
        auto sources = resolve_devices_available(tier.devices, listed);
        if (sources.empty()) {
            recorder_log()->warn("[FFmpeg-audio] '{}' has no input available — trying the next fallback", tier.label);
            continue;
        }
        for (const auto& s : sources) recorder_log()->info("[FFmpeg-audio] Input ({}): {}", tier.label, s);
        const bool stems = tier.stems && sources.size() == 2;
        // Every output is written out packet by packet (the stems as fragments of a tenth
        // of a second), so what was captured survives a recorder that is killed.
        const auto flushed = [](std::initializer_list<std::string> before, const fs::path& out, bool stem) {
            std::vector<std::string> a(before);
            a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k", "-flush_packets", "1"});
            if (stem) a.insert(a.end(), {"-movflags", "+empty_moov+default_base_moof", "-frag_duration", "100000"});
            a.push_back(file_arg(out));
            return a;
        };
        // -debug_ts: the packets' stamps, from which the first sample's time is measured.
        const auto command = [&](std::span<const std::string> inputs, std::vector<std::string> outputs) {
            Command cmd{ffmpeg, {"-y", "-debug_ts"}};
            for (const auto& s : inputs)
                for (auto& a : audio_input_args(s)) cmd.args.push_back(std::move(a));
            cmd.args.insert(cmd.args.end(), outputs.begin(), outputs.end());
            cmd.stdin_mode = Stdio::Pipe;
            cmd.stdout_mode = Stdio::Null;
            cmd.stderr_mode = Stdio::Pipe;
            cmd.on_parent_death = Command::ParentDeath::Finish;
            return cmd;
        };
        // Two devices in stems: each has a recorder of its own, so that one which ends (it
        // is killed, its device fails) loses nothing of the other's sound, and one that
        // opens late holds nothing of the other back. The film's sound is mixed from the
        // stems at the finish.
        std::vector<Command> cmds;
        if (stems) {
            cmds.push_back(command(std::span(sources).first(1), flushed({"-af", kPerInput}, sys_tmp, true)));
            cmds.push_back(command(std::span(sources).last(1), flushed({"-af", kPerInput}, mic_tmp, true)));
        } else if (sources.size() == 2) {
            cmds.push_back(command(sources, flushed({"-filter_complex", plain_mix_filter(), "-map", "[aout]"}, mix, false)));
        } else {
            cmds.push_back(command(sources, flushed({"-af", kPerInput}, mix, false)));
        }
        std::vector<platform::Child> children;
        std::vector<std::optional<StderrWatch>> watches;
        bool spawn_failed = false;
        for (std::size_t i = 0; i < cmds.size(); ++i) {
            recorder_log()->info("[FFmpeg-audio] Command ({}{}): {}", tier.label, i == 1 ? ", microphone" : "",
                                 command_line_text(cmds[i]));
            auto child = platform::spawn(cmds[i]);
            if (!child) {
                recorder_log()->error("[FFmpeg-audio] Failed to spawn ({}): {}", tier.label, child.error().message);
                spawn_failed = true;
                break;
            }
            watches.push_back(spawn_stderr_watch(*child, i == 1 ? "audio-mic" : "audio"));
            children.push_back(std::move(*child));
        }
        const auto drop_children = [&] {
            for (auto& c : children) {
                c.kill_group();
                (void)c.wait_for(2s);
            }
        };
        if (spawn_failed) {
            drop_children();
            break;
        }
        std::this_thread::sleep_for(200ms);
        bool ended_at_once = false;
        for (auto& c : children) {
            auto ended = c.try_wait();
            if (ended && *ended) {
                recorder_log()->error("[FFmpeg-audio] '{}' exited immediately: {} — trying next fallback", tier.label,
                                      exit_code_text(*ended));
                ended_at_once = true;
            }
        }
        if (ended_at_once) {
            drop_children();
            std::error_code ec;
            fs::remove(sys_tmp, ec);
            fs::remove(mic_tmp, ec);
            fs::remove(mix, ec);
            continue;
        }
        if (watches[0]) {
            std::thread(first_output_watch, watches[0]->first_frame, watches[0]->first_error, zero,
                        [cell, lead, output](std::int64_t ms) { store_audio_offset(ms, cell, lead, output); },
                        std::string(stems ? "The speakers' sound" : "The sound"))
                .detach();
            result.flowing = watches[0]->first_frame;
            result.first_error = watches[0]->first_error;
        }
        result.stdin_pipe = children[0].take_stdin();
        result.child = std::move(children[0]);
        if (stems) {
            // The microphone's place on the picture is measured from its own recorder.
            if (watches[1]) {
                std::thread(first_output_watch, watches[1]->first_frame, watches[1]->first_error, zero,
                            [second, output](std::int64_t ms) { store_second_offset(ms, second, output); },
                            std::string("The microphone's sound"))
                    .detach();
                result.mic_flowing = watches[1]->first_frame;
                result.mic_first_error = watches[1]->first_error;
            }
            result.mic_stdin_pipe = children[1].take_stdin();
            result.mic_child = std::move(children[1]);
        } else {
            result.temp_audio = mix;
        }
        recorder_log()->info("[FFmpeg-audio] Audio process running ({})", tier.label);
        const bool mic_in = mic && std::find(sources.begin(), sources.end(), *mic) != sources.end();
        if (mic_in && *mic != kLoopbackDevice) result.microphone = *mic;
        if (want_mic && !mic_in) {
            result.missing_microphone = mic.value_or(*options.mic_audio);
            result.microphone_note = missing_microphone_note(mic, listed);
        }
        return result;
    }
    recorder_log()->warn("[FFmpeg-audio] No audio input could be started — the recording goes on without sound");
    if (want_mic) {
        result.missing_microphone = mic.value_or(*options.mic_audio);
        result.microphone_note = missing_microphone_note(mic, listed);
    }
    if (want_sys || !result.microphone_note)
        result.sound_note = "No sound could be recorded; the recording goes on without sound";
    return result;
}

StartRecordingResult start_audio_only(platform::Shell* shell, SlotReservation reservation, const std::string& ffmpeg,
                                      const RecordingOptions& options) {
    const std::string fmt_text = options.audio_format_or_default();
    recorder_log()->info("[FFmpeg] Audio-only mode, format: {}", fmt_text);
    const auto t = unix_ms() / 1000;
    fs::path output;
    const std::string file_name = fmt::format("Audio_{}.{}", t, fmt_text);
    if (options.output_path && !options.output_path->empty()) {
        fs::path p(*options.output_path);
        std::error_code ec;
        if (!fs::is_directory(p, ec) && p.has_extension()) {
            static constexpr std::string_view kAudio[] = {".wav", ".mp3", ".m4a", ".aac", ".flac", ".ogg", ".opus"};
            auto named = named_recording_output(p.string(), kAudio);
            if (!named) return StartRecordingResult::failed(named.error().message);
            output = *named;
        } else {
            auto allowed = config::check_page_folder(p.string(), config::PathUse::Write);
            if (!allowed) return StartRecordingResult::failed(allowed.error().message);
            output = unused_recording_name(p / file_name);
        }
    } else {
        output = default_recordings_dir() / file_name;
    }
    fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (auto ok = check_output_folder(folder); !ok) return StartRecordingResult::failed(ok.error().message);

    auto listed = list_audio_devices();
    const std::vector<std::string> none;
    std::optional<std::string> sys, mic;
    if (options.system_audio && !options.system_audio->empty())
        sys = pick_default_microphone(*options.system_audio, true, listed ? *listed : none);
    if (options.mic_audio && !options.mic_audio->empty())
        mic = pick_default_microphone(*options.mic_audio, false, listed ? *listed : none);
    if (!sys && !mic) return StartRecordingResult::failed("No audio device selected for audio-only recording");
    if (sys && *sys != kLoopbackDevice && listed &&
        std::find(listed->begin(), listed->end(), *sys) == listed->end()) {
        recorder_log()->warn("[FFmpeg-audio] The system sound device {} is not listed — recording the default output",
                             *sys);
        sys = std::string(kLoopbackDevice);
    }
    std::vector<std::string> wanted;
    if (sys) wanted.push_back(*sys);
    if (mic) wanted.push_back(*mic);
    auto sources = resolve_devices_available(wanted, listed);
    if (sources.empty() && mic && !sys)
        return StartRecordingResult::failed(
            fmt::format("No usable audio device for audio-only recording: {}", missing_microphone_note(mic, listed)));
    if (sources.empty()) return StartRecordingResult::failed("No usable audio device for audio-only recording");
    const AudioStart microphone = sound_alone_microphone(options, mic, sources, listed);

    // Two devices start their streams one after the other, tens of ms apart, and the live
    // mix puts both first samples together: each device is kept in a stem as well, its
    // first sample measured from its stamps (-debug_ts), and the sound is mixed again from
    // the stems at the stop, each placed by its own start.
    const bool two = sources.size() == 2;
    Command cmd{ffmpeg, {"-y"}};
    if (two) cmd.args.push_back("-debug_ts");
    for (const auto& s : sources) {
        recorder_log()->info("[FFmpeg-audio] Device: {}", s);
        for (auto& a : audio_input_args(s)) cmd.args.push_back(std::move(a));
    }
    if (two) cmd.args.insert(cmd.args.end(), {"-filter_complex", stems_filter(), "-map", "[aout]"});
    else cmd.args.insert(cmd.args.end(), {"-af", kPerInput});
    for (auto& a : sound_alone_codec_args(fmt_text)) cmd.args.push_back(std::move(a));
    cmd.args.insert(cmd.args.end(), {"-flush_packets", "1"});
    cmd.args.push_back(file_arg(output));
    if (two)
        for (const bool second : {false, true})
            cmd.args.insert(cmd.args.end(), {"-map", second ? "[micsolo]" : "[syssolo]", "-c:a", "aac", "-b:a", "128k",
                                             "-flush_packets", "1", "-movflags", "+empty_moov+default_base_moof",
                                             "-frag_duration", "1000000", file_arg(sound_alone_stem(output, second))});
    cmd.stdin_mode = Stdio::Pipe;
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    cmd.on_parent_death = Command::ParentDeath::Finish;
    recorder_log()->info("[FFmpeg-audio] Command: {}", command_line_text(cmd));
    auto child = platform::spawn(cmd);
    if (!child) return StartRecordingResult::failed(fmt::format("Failed to start audio FFmpeg: {}", child.error().message));
    // Its error stream is watched like the picture's: a recorder that ends by itself
    // stops the recording.
    auto watch = spawn_stderr_watch(*child, "audio");

    SessionInProgress entry;
    entry.kind = SessionKind::Audio;
    entry.output = output;
    entry.ffmpeg = ffmpeg;
    entry.recorder_pids = {child->pid()};
    entry.started_unix_ms = unix_ms();
    note_started(entry);

    RecordingSession s;
    s.audio_only = true;
    s.serial = next_session_serial();
    s.audio_stdin = child->take_stdin();
    s.ffmpeg_child = std::move(*child);
    s.output_path = output;
    s.temp_video_path = output;
    s.ffmpeg_path = ffmpeg;
    if (two) {
        s.measured_second_offset = std::make_shared<std::atomic<std::int64_t>>(kOffsetNotMeasured);
        if (watch)
            std::thread(second_device_watch, watch->first_frame, watch->first_error, s.measured_second_offset, output)
                .detach();
    }
    s.microphone = microphone.microphone;
    s.microphone_note = microphone.microphone_note;
    const std::uint64_t serial = s.serial;
    const auto started_at = Clock::now();
    reservation.store(std::move(s));
    recorder_log()->info("[FFmpeg] Audio-only session created: {}", path_text(output));
    if (watch) watch_recorder_end(shell, serial, output, watch->first_frame, watch->first_error);
    open_record_hud(shell);
    follow_microphone(serial, microphone, started_at);
    auto started = StartRecordingResult::started("audio-only", fmt::format("audio-only ({})", fmt_text));
    started.started_unix_ms = static_cast<double>(entry.started_unix_ms);
    started.warning = start_warning(microphone);
    if (microphone.microphone_note) started.microphone_missing = microphone.missing_microphone;
    return started;
}

// The capture's stems beside `recorded_as` (the output's name where the capture was
// written): the speakers' (the sound FFmpeg's first device) and the microphone's (its
// second).
fs::path stem_temporary(const fs::path& output, const fs::path& recorded_as, bool mic) {
    const fs::path& named = recorded_as.empty() ? output : recorded_as;
    const fs::path dir = named.has_parent_path() ? named.parent_path() : fs::path(".");
    return dir / (named.stem().string() + (mic ? "_mic_tmp.m4a" : "_sys_tmp.m4a"));
}

// `offset_ms`: where the speakers' stem starts on the picture (negative: before its first
// frame, and that much is cut); `mic_offset_ms` the microphone's, which its device's own
// start puts elsewhere (the speakers' place when it was not measured). `picture_s`, when
// known, is where every stem ends, as the film's sound does: a recorder runs on a little
// after the picture's stop, and one whose source went away mid-take records the source
// the server moved it to, which may hand its sound over in blocks of seconds, so that its
// last block lands up to that long after the stop (or the stop comes before it). What runs
// past the picture is cut, and a stem that ends before it is filled with silence to it.
void finish_stems(const std::string& ffmpeg, const fs::path& output, const fs::path& recorded_as, std::int64_t offset_ms,
                  std::optional<std::int64_t> mic_offset_ms, std::optional<double> picture_s,
                  const FinishTimeouts& timeouts) {
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    const std::string stem = output.stem().string();
    struct Entry {
        bool mic;
        const char* fin;
        const char* label;
    };
    for (const Entry& e : {Entry{false, "_sys.m4a", "system"}, Entry{true, "_mic.m4a", "mic"}}) {
        const fs::path tmp = stem_temporary(output, recorded_as, e.mic);
        const fs::path fin = dir / (stem + e.fin);
        std::error_code ec;
        if (!fs::exists(tmp, ec)) continue;
        const std::int64_t place_ms = e.mic ? mic_offset_ms.value_or(offset_ms) : offset_ms;
        std::string filter = placement_filter(place_ms);
        if (picture_s) filter += fmt::format(",apad=whole_dur={:.3f}", *picture_s);
        Command cmd{ffmpeg, {"-y", "-i", file_arg(tmp), "-af", filter, "-c:a", "aac", "-b:a", "128k"}};
        if (picture_s) cmd.args.insert(cmd.args.end(), {"-t", fmt::format("{:.3f}", *picture_s)});
        cmd.args.push_back(file_arg(fin));
        cmd.stdout_mode = Stdio::Null;
        cmd.stderr_mode = Stdio::Pipe;
        if (run_finishing(cmd, timeouts.stem, "stem") && nonempty(fin)) {
            fs::remove(tmp, ec);
            recorder_log()->info("[FFmpeg-stems] {} stem finalized → {} ({:+}ms from the first frame)", e.label,
                                 path_text(fin.filename()), place_ms);
        } else {
            recorder_log()->warn("[FFmpeg-stems] {} stem align failed — keeping raw (needs manual {}ms offset)", e.label,
                                 place_ms);
            fs::remove(fin, ec);
            (void)move_file(tmp, fin);
        }
    }
}

std::optional<double> read_probe_number(std::string_view text, std::string_view key) {
    std::size_t i = 0;
    while (i <= text.size()) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view line = text.substr(i, j - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, key.size()) == key) {
            std::string rest(line.substr(key.size()));
            auto b = rest.find_first_not_of(" \t");
            auto e = rest.find_last_not_of(" \t");
            if (b == std::string::npos) return std::nullopt;
            rest = rest.substr(b, e - b + 1);
            char* end = nullptr;
            double v = std::strtod(rest.c_str(), &end);
            if (end != rest.c_str() + rest.size()) return std::nullopt;
            return v;
        }
        i = j + 1;
    }
    return std::nullopt;
}

std::optional<double> probe_aac_duration(std::string_view ffmpeg, const fs::path& audio,
                                         std::chrono::milliseconds timeout) {
    auto facts = media_io::media_facts(ffmpeg, audio.string());
    if (!facts || !facts->audio()) return std::nullopt;
    auto rate = read_probe_number("sample_rate=" + facts->audio()->sample_rate, "sample_rate=");
    auto packets = media_io::count_packets(ffmpeg, audio.string(), "a:0", timeout);
    if (!rate || !packets || !(*rate > 0) || !(*packets > 0)) return std::nullopt;
    return static_cast<double>(*packets) * 1024.0 / *rate;
}

std::optional<std::string> tail_fade_filter(std::optional<double> v, std::optional<double> a, double delay_s) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    double end = *v;
    if (a && std::isfinite(*a)) end = std::min(end, *a + delay_s);
    if (!(end > 2.0999999999999996)) return std::nullopt;
    return fmt::format("afade=t=out:st={:.3f}:d={:.1f}:curve=qsin", end - 0.7, 0.7);
}

}  // namespace velkaro::recording
