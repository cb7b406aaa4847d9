// The stop of a recording in its fixed order, and the finishing of its files: merge
// with delay compensation and tail fade, remux, and recovery of what a failed merge left.
#include "recording/recorder_internal.h"

namespace velkaro::recording {

namespace {

StopRecordingResult failed_stop(std::string error) {
    StopRecordingResult r;
    r.error = std::move(error);
    return r;
}

std::string first_lines(std::string_view text, int n) {
    std::string out;
    std::size_t i = 0;
    for (int k = 0; k < n && i < text.size(); ++k) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string line(text.substr(i, j - i));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!out.empty()) out += " | ";
        out += line;
        i = j + 1;
    }
    return out;
}

bool run_merge_command(const std::string& ffmpeg, const std::vector<std::string>& head,
                       const std::vector<std::string>& middle, const std::vector<std::string>& tail,
                       std::chrono::milliseconds timeout) {
    Command cmd{ffmpeg, head};
    cmd.args.insert(cmd.args.end(), middle.begin(), middle.end());
    cmd.args.insert(cmd.args.end(), tail.begin(), tail.end());
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    recorder_log()->info("[FFmpeg-merge] Command: {}", command_line_text(cmd));
    auto out = run_command_timed(cmd, timeout, "merge");
    if (!out) {
        recorder_log()->error("[FFmpeg] Merge command failed to run: {}",
                        probe_timed_out() ? "timed out" : "could not start");
        return false;
    }
    if (out->exit_code != 0) {
        recorder_log()->error("[FFmpeg] Merge failed (exit {}): {}", out->exit_code, first_lines(out->stderr_text(), 4));
        return false;
    }
    return true;
}

// The video alone into the output; a failed remux keeps the capture under its own
// container's extension beside the output.
std::optional<fs::path> remux_video(const std::string& ffmpeg, const fs::path& temp_video, const fs::path& output,
                                    const FinishTimeouts& timeouts) {
    std::error_code ec;
    if (!fs::exists(temp_video, ec)) {
        recorder_log()->error("[FFmpeg] Video temp file does not exist (no audio mode): {}", path_text(temp_video));
        return std::nullopt;
    }
    Command cmd{ffmpeg, {"-y", "-i", file_arg(temp_video), "-c", "copy", "-movflags", "+faststart", file_arg(output)}};
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    recorder_log()->info("[FFmpeg-remux] No audio, remuxing MKV→MP4: {}", command_line_text(cmd));
    auto out = run_command_timed(cmd, timeouts.merge, "remux");
    if (out && out->exit_code == 0 && nonempty(output)) {
        recorder_log()->info("[FFmpeg-remux] Remux successful → {}", path_text(output));
        return output;
    }
    if (!out) recorder_log()->error("[FFmpeg-remux] Failed to run remux: {}", probe_timed_out() ? "timed out" : "could not start");
    else recorder_log()->error("[FFmpeg-remux] Remux failed (exit {}): {}", out->exit_code, out->stderr_text().substr(0, 500));
    fs::remove(output, ec);  // a partial file of the failed remux
    fs::path kept = output;
    kept.replace_extension(temp_video.extension());
    if (kept == temp_video) return temp_video;
    std::error_code kec;
    if (fs::exists(fs::symlink_status(kept, kec))) {  // never over a file the recording did not make
        recorder_log()->warn("[FFmpeg-remux] {} exists; the capture stays at {}", path_text(kept), path_text(temp_video));
        return nonempty(temp_video) ? std::optional<fs::path>(temp_video) : std::nullopt;
    }
    if (move_file(temp_video, kept)) {
        recorder_log()->warn("[FFmpeg-remux] Capture kept in its own container: {}", path_text(kept));
        return kept;
    }
    recorder_log()->error("[FFmpeg-remux] Could not move the capture to {}; it stays at {}", path_text(kept), path_text(temp_video));
    return nonempty(temp_video) ? std::optional<fs::path>(temp_video) : std::nullopt;
}

// The sentence for what the work area still holds of a take after its finishing (`film`:
// the film itself, else its sound): the recordings folder `dir` did not take it, why, and
// where it is kept.
std::string left_in_work_area_text(const std::vector<fs::path>& left, const fs::path& dir, bool film) {
    std::uintmax_t bytes = 0;
    for (const auto& f : left) bytes += size_or_zero(f);
    auto text = fmt::format("{} could not be moved into {}: {}. It is kept in {} and moved there at the next start, "
                            "once the folder can take it",
                            film ? "The recording" : "Its sound", path_text(dir), move_refusal(dir, bytes).text,
                            path_text(left.front().parent_path()));
    recorder_log()->error("[FFmpeg] {}", text);
    return text;
}

}  // namespace

bool run_finishing(const Command& cmd, std::chrono::milliseconds timeout, std::string_view label,
                   std::string* stderr_out, std::uint32_t* exit_out) {
    auto out = run_command_timed(cmd, timeout, label);
    if (!out) return false;
    if (stderr_out) *stderr_out = out->stderr_text();
    if (exit_out) *exit_out = out->exit_code;
    return out->exit_code == 0;
}

bool nonempty(const fs::path& p) { return size_or_zero(p) > 0; }

bool move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec || size_or_zero(to) != size_or_zero(from)) return false;
    fs::remove(from, ec);
    return true;
}

std::optional<StopRecordingResult> stop_recording_session(platform::Shell* shell,
                                                          std::optional<std::uint64_t> only_serial,
                                                          const std::optional<std::string>& ended_early) {
    auto& slot = recording_session_slot();
    auto is_the_one = [&] { return slot.session && slot.session->serial == *only_serial; };
    if (only_serial) {
        std::lock_guard check(slot.mutex);
        if (!is_the_one()) return std::nullopt;
    }
    close_record_hud(shell);
    recording_in_progress().store(false);
    std::unique_lock lk(slot.mutex);
    if (only_serial && !is_the_one()) return std::nullopt;  // stopped meanwhile
    if (!slot.session) {
        lk.unlock();
        restore_desktop_icons();
        return failed_stop("No active recording");
    }
    RecordingSession s = std::move(*slot.session);
    slot.session.reset();
    s.microphone_watch.reset();  // what the microphone does after the stop is not in the recording
    if (ended_early) recorder_log()->error("[FFmpeg] {}", *ended_early);

    if (s.overlay_excluded && platform::window_with_title_exists(kDailyOverlayTitle)) {
        (void)platform::set_window_capture_excluded(kDailyOverlayTitle, false);
        recorder_log()->info("[FFmpeg] DailyMode overlay restored (visible)");
    }
    if (s.collector_stop) s.collector_stop->store(true);
    if (!s.audio_only) input::close_hook_subscription(0);
    if (s.collector_thread && s.collector_thread->joinable()) {
        // The log is written before the thread ends; a collector that never ends must not
        // hold the picture and the sound hostage: after a minute the stop goes on.
        const auto limit = Clock::now() + 60s;
        while (s.collector_done && !s.collector_done->load() && Clock::now() < limit) std::this_thread::sleep_for(20ms);
        if (!s.collector_done || s.collector_done->load()) {
            s.collector_thread->join();
            recorder_log()->info("[MouseLog] Collection thread stopped");
        } else {
            recorder_log()->error("[MouseLog] Collection thread did not finish within 60 s — the stop goes on without it");
            s.collector_thread->detach();
        }
    }
    if (s.own_windows && s.input_log_path) {
        const auto spans = s.own_windows->spans(s.video_first_unix_ms);
        if (auto r = input::write_own_windows(*s.input_log_path, spans); !r)
            recorder_log()->warn("[MouseLog] The program's own windows were not saved: {}", r.error().message);
        else
            recorder_log()->info("[MouseLog] The program's own windows: {} span(s) saved", spans.size());
    }
    if (!app::daily_mode_on.load() && !input::has_hook_subscribers()) {
        input::stop_mouse_hook();
        recorder_log()->info("[FFmpeg] Daily Mode inactive, global mouse hook stopped");
    }

    StopRecordingResult result;
    if (s.audio_only) {
        if (s.audio_stdin) {
            recorder_log()->info("[FFmpeg-audio] Sending 'q' to stop audio-only");
            send_quit(*s.audio_stdin);
        }
        if (!s.ffmpeg_child) {
            lk.unlock();
            restore_desktop_icons();
            notify_finished(s.output_path);
            return failed_stop("no audio process");
        }
        wait_audio_child(*s.ffmpeg_child, "[FFmpeg-audio] Timeout, force killing", "[FFmpeg-audio] Audio-only exited: ");
        const auto size = size_or_zero(s.output_path);
        // A file with only its header (the sound never arrived) is no recording.
        const auto seconds = size > 0 ? duration_seconds(media_facts(s.ffmpeg_path, s.output_path.string())) : std::nullopt;
        if (s.measured_second_offset) {
            // Two devices: the sound mixed again from their stems, each placed by its own
            // start (the live mix stays when the second's was not measured).
            const auto second = s.measured_second_offset->load();
            if (size > 0 && seconds && *seconds > 0 && second != kOffsetNotMeasured)
                mix_sound_alone_stems(s.ffmpeg_path, s.output_path, s.output_path, second, FinishTimeouts{}.merge);
            remove_sound_alone_stems(s.output_path);
        }
        if (size > 0 && seconds && *seconds > 0) {
            recorder_log()->info("[FFmpeg] Audio-only saved to: {}", path_text(s.output_path));
            result.success = true;
            result.path = path_text(s.output_path);
            result.error = ended_early;
            result.microphone_lost_at_s = s.microphone_lost_at_s;
            if (auto mic = microphone_stop_text(s)) result.warning = joined(mic, ended_early);
        } else {
            recorder_log()->error("[FFmpeg] Audio-only output missing or empty: {}", path_text(s.output_path));
            result.error = joined(ended_early, size > 0 ? fmt::format("Recording failed: no sound reached {}",
                                                                      path_text(s.output_path))
                                                        : fmt::format("Recording failed: the audio file {} was not written",
                                                                      path_text(s.output_path)));
        }
        notify_finished(s.output_path);
        lk.unlock();
        restore_desktop_icons();
        return result;
    }

    if (s.pacing_stop) s.pacing_stop->store(true);
    std::optional<FramesLost> frames_lost;
    if (s.pacing_thread && s.pacing_thread->joinable()) {
        s.pacing_thread->join();
        recorder_log()->info("[WGC] Pacing thread joined");
        if (s.pacing_stats) note_capture_accounting(*s.pacing_stats);
        if (s.pacing_stats) frames_lost = frames_lost_at_stop(*s.pacing_stats, s.pacing_rate, s.frame_loss.get());
        if (s.frame_clock && s.input_log_path) save_frame_times(*s.frame_clock, *s.input_log_path, s.frame_times_journal);
    }
    if (s.video_stdin) {
        recorder_log()->info("[FFmpeg-video] Sending 'q' to stop ddagrab recording");
        send_quit(*s.video_stdin);
    }
    if (s.ffmpeg_child) stop_child_gracefully(*s.ffmpeg_child, "video");
    restore_desktop_icons();
    // The speakers' recorder and the microphone's own, when it has one, are asked together.
    for (auto* pipe : {&s.audio_stdin, &s.mic_audio_stdin}) {
        if (!*pipe) continue;
        recorder_log()->info("[FFmpeg-audio] Sending 'q' to stop gracefully{}", pipe == &s.mic_audio_stdin ? " (microphone)" : "");
        send_quit(**pipe);
    }
    for (auto* child : {&s.audio_child, &s.mic_audio_child}) {
        if (*child)
            wait_audio_child(**child, "[FFmpeg-audio] Timeout after 'q', force killing", "[FFmpeg-audio] Exited gracefully: ");
    }

    // The finished file needs about as much room as the capture: on a full disk the
    // capture is kept as it is and finished at the next start.
    const fs::path dir = s.output_path.has_parent_path() ? s.output_path.parent_path() : fs::path(".");
    if (size_or_zero(s.temp_video_path) > 0) {
        if (auto shortfall =
                finishing_space_shortfall(dir, finishing_bytes_needed(s.temp_video_path, s.temp_audio_path))) {
            recorder_log()->error("[FFmpeg] Cannot finish {} now: {}", path_text(s.output_path), *shortfall);
            result.error = joined(ended_early,
                                  fmt::format("The recording is kept in {} but was not finished: {}. It is finished "
                                              "at the next start once there is room",
                                              path_text(s.temp_video_path.parent_path()), *shortfall));
            return result;
        }
    }

    auto outcome = finalize_recording_files(s.ffmpeg_path, s.temp_video_path, s.temp_audio_path, s.output_path,
                                            s.estimated_audio_delay_ms, s.measured_audio_delay, FinishTimeouts{},
                                            s.recorded_as, s.measured_audio_lead, s.measured_second_offset);
    // The work area's capture folder goes once its files are in the output (a picture or a
    // sound that could not be finished stays there, for the next start).
    if (s.recorded_as) remove_capture_folder(*s.recorded_as, /*keep_media=*/true);
    const fs::path saved = outcome.saved.value_or(s.output_path);
    // What the folder did not take is the only copy of it: the take stays listed, and the
    // next start moves it there.
    const auto left = s.recorded_as ? capture_media_left(*s.recorded_as) : std::vector<fs::path>{};
    const bool film_left = !left.empty() && saved.parent_path() == s.recorded_as->parent_path();
    const auto left_text = left.empty() ? std::nullopt : std::optional(left_in_work_area_text(left, dir, film_left));
    std::error_code ec;
    const bool exists = fs::exists(saved, ec);
    const auto size = size_or_zero(saved);
    recorder_log()->info("[FFmpeg] Output file: {} (exists={}, size={})", path_text(saved), exists, size);
    // The input log is written or, when its write failed, still in its journal: then the
    // session stays listed and the next start rebuilds the log.
    const bool log_pending = s.input_log_path && !fs::exists(*s.input_log_path, ec) &&
                             fs::exists(input::journal_path_for(*s.input_log_path), ec);
    if (film_left) {
        // What the merge said of the sound is for the next start's merge to settle.
        result.error = joined(ended_early, left_text);
    } else if (exists && size > 0) {
        recorder_log()->info("[FFmpeg] Saved to: {}", path_text(saved));
        result.success = true;
        result.path = path_text(saved);
        if (ended_early || outcome.note) result.error = joined(ended_early, outcome.note);
        if (left_text) result.error = joined(result.error, left_text);
        // A sound that stopped during the take: when the recording saw it end, that
        // moment; else where the finished file's sound ends.
        result.sound_lost_at_s = s.sound_lost_at_s ? s.sound_lost_at_s : outcome.sound_ends_at_s;
        result.microphone_lost_at_s = s.microphone_lost_at_s;
        std::optional<std::string> lost;
        if (s.speakers_lost_at_s) lost = speakers_lost_text(*s.speakers_lost_at_s);
        if (result.sound_lost_at_s) lost = joined(lost, sound_lost_text(*result.sound_lost_at_s));
        if (auto mic = microphone_stop_text(s)) lost = joined(lost, mic);
        if (frames_lost) {
            // The picture's length as the film holds it.
            if (auto d = duration_seconds(media_facts(s.ffmpeg_path, saved.string())); d && *d > 0) frames_lost->picture_s = *d;
            result.frames_dropped = frames_lost->dropped;
            result.picture_s = frames_lost->picture_s;
            result.take_s = frames_lost->take_s;
            result.frames_lost_cause = std::string(frames_lost_cause_name(frames_lost->cause));
            lost = joined(lost, frames_lost_stop_text(*frames_lost));
        }
        if (lost || result.error) result.warning = joined(lost, result.error);
        if (s.input_log_path && !log_pending) result.mouse_log = path_text(*s.input_log_path);
        if (!log_pending && left.empty()) notify_finished(s.output_path);
    } else {
        recorder_log()->error("[FFmpeg] Recording failed — output file missing or empty");
        if (!log_pending) remove_failed_session_dir(s.output_path, /*keep_media=*/true);
        result.error = ended_early ? joined(ended_early, std::string(kOutputCheckFailed)) : std::string(kOutputCheckFailed);
        // A capture that could not be finished stays for the next start to try again.
        if (size_or_zero(s.temp_video_path) == 0 && !log_pending && left.empty()) notify_finished(s.output_path);
    }
    return result;
}

StopRecordingResult stop_ffmpeg_recording(platform::Shell* shell) {
    std::function<void()> hook;
    {
        std::lock_guard lk(g_lifecycle_mutex);
        hook = g_lifecycle.stopping;
    }
    if (hook) hook();
    return *stop_recording_session(shell, std::nullopt, std::nullopt);
}

FinalizeOutcome finalize_recording_files(const std::string& ffmpeg, const fs::path& temp_video,
                                         const std::optional<fs::path>& temp_audio, const fs::path& output,
                                         std::uint64_t estimated_delay_ms,
                                         const std::shared_ptr<std::atomic<std::uint64_t>>& measured_delay,
                                         const FinishTimeouts& timeouts, const std::optional<fs::path>& recorded_as,
                                         const std::shared_ptr<std::atomic<std::uint64_t>>& measured_lead,
                                         const std::shared_ptr<std::atomic<std::int64_t>>& measured_second) {
    FinalizeOutcome outcome;
    std::error_code ec;
    const fs::path sys_stem = stem_temporary(output, recorded_as.value_or(output), false);
    const fs::path mic_stem = stem_temporary(output, recorded_as.value_or(output), true);
    // The speakers and the microphone each recorded into a stem by a recorder of its own:
    // there is no other sound file, and the film's sound is mixed from what they hold.
    const bool stems_alone = !temp_audio && (nonempty(sys_stem) || nonempty(mic_stem));
    if (!temp_audio && !stems_alone) {
        outcome.saved = remux_video(ffmpeg, temp_video, output, timeouts);
        if (outcome.saved && *outcome.saved != temp_video && nonempty(*outcome.saved)) fs::remove(temp_video, ec);
        return outcome;
    }

    if (temp_audio)
        recorder_log()->info("[FFmpeg-audio] Temp audio file size: {} bytes ({})", size_or_zero(*temp_audio),
                             path_text(*temp_audio));
    else
        recorder_log()->info("[FFmpeg-audio] Stems: {} bytes ({}), {} bytes ({})", size_or_zero(sys_stem),
                             path_text(sys_stem), size_or_zero(mic_stem), path_text(mic_stem));
    std::uint64_t delay_ms = estimated_delay_ms;
    const char* label = "estimated fallback";
    if (measured_delay) {
        auto v = measured_delay->load();
        if (v != kDelayNotMeasured) {
            delay_ms = v;
            label = "MEASURED";
        }
    }
    // The sound captured before the first frame is cut; a sound that started later is
    // placed that much into the picture.
    const std::uint64_t lead_ms = measured_lead && delay_ms == 0 ? measured_lead->load() : 0;
    const std::int64_t offset_ms = static_cast<std::int64_t>(delay_ms) - static_cast<std::int64_t>(lead_ms);
    const double delay_s = static_cast<double>(offset_ms) / 1000.0;
    // The raw sound file's decoded samples begin with 21 ms of the encoder's priming, which
    // ADTS does not mark: every placement counts it. A sound that starts before the picture
    // is cut on its decoded samples (seeking in the raw stream lands only near the time
    // asked) by its lead and the priming; a later one is moved by its delay less the priming.
    const double place_s = delay_s - kAacPrimingSeconds;
    std::optional<std::string> trim;
    std::vector<std::string> head = {"-y", "-i", file_arg(temp_video)};
    if (place_s >= 0) {
        head.insert(head.end(), {"-itsoffset", fmt::format("{:.3f}", place_s)});
        recorder_log()->info("[FFmpeg-merge] Audio delay compensation: {}ms ({}, itsoffset={:.3f}s after the encoder's "
                             "priming)",
                             offset_ms, label, place_s);
    } else {
        trim = fmt::format("atrim=start={:.4f},asetpts=PTS-STARTPTS", -place_s);
        recorder_log()->info("[FFmpeg-merge] Audio delay compensation: {}ms ({}, the sound's first {:.3f}s cut, with "
                             "the encoder's priming)",
                             offset_ms, label, -place_s);
    }
    if (temp_audio) head.insert(head.end(), {"-i", file_arg(*temp_audio)});

    std::optional<std::int64_t> second_ms;
    if (measured_second && measured_second->load() != kOffsetNotMeasured) second_ms = measured_second->load();
    // Each stem with its place on the picture: the microphone's by its own start (the
    // speakers' when that was not measured).
    struct Stem {
        fs::path file;
        std::int64_t place_ms;
    };
    std::vector<Stem> stems;
    for (const Stem& st : {Stem{sys_stem, offset_ms}, Stem{mic_stem, second_ms.value_or(offset_ms)}})
        if (nonempty(st.file)) stems.push_back(st);
    // Where the sound ends on the picture: the sound file's end, or the last stem's.
    std::optional<double> sound_end;
    if (temp_audio) {
        if (auto a = probe_aac_duration(ffmpeg, *temp_audio, timeouts.probe)) sound_end = *a + delay_s;
    } else {
        for (const auto& st : stems)
            if (auto a = probe_aac_duration(ffmpeg, st.file, timeouts.probe))
                sound_end = std::max(sound_end.value_or(0.0), *a + static_cast<double>(st.place_ms) / 1000.0);
    }
    auto v = duration_seconds(media_facts(ffmpeg, temp_video.string()));
    auto fade = tail_fade_filter(v, sound_end, 0.0);
    // The film is as long as its picture: a sound that ended early (its server went away,
    // its recorder was killed) is padded with silence to the picture's end, and a longer
    // one is cut there. Only when the picture's length is unknown does the shorter stream
    // end the film.
    const bool known = v && std::isfinite(*v) && *v > 0;
    const std::string pad = known ? fmt::format("apad=whole_dur={:.3f}", *v) : std::string("apad");
    // The first frame is at 0 on the file's clock, as the input log's zero is: the
    // encoder's reordering delay and the sound's priming are said in edit lists instead of
    // moving every stamp later (by a frame, with B-frames), which would put each picture
    // after the logged pointer of its moment for a player, a seek and the editor alike.
    std::vector<std::string> tail = {"-movflags", "+faststart"};
    if (known) tail.insert(tail.end(), {"-t", fmt::format("{:.3f}", *v)});
    else tail.push_back("-shortest");
    tail.push_back(file_arg(output));
    if (known && sound_end && std::isfinite(*sound_end) && *sound_end < *v - kSoundGapSeconds) {
        outcome.sound_ends_at_s = std::max(0.0, *sound_end);
        recorder_log()->warn("[FFmpeg-merge] The sound ends at {:.2f}s of a {:.2f}s picture — silence from there",
                             *outcome.sound_ends_at_s, *v);
    }
    const auto filter_of = [&](std::optional<std::string> middle) {
        std::string f = trim.value_or("");
        if (middle) f += (f.empty() ? "" : ",") + *middle;
        return f + (f.empty() ? "" : ",") + pad;
    };
    bool merged = false;
    // Two devices: the live mix put the second one's first sample on the first one's, but
    // the second device started later, so every sound it heard would come early by as
    // much. When both places are measured, or when each device had a recorder of its own
    // (there is no live mix), the film's sound is mixed from the stems, each placed by its
    // own start, as the live mix mixed them. A stem that ends early (its recorder ended)
    // leaves the other to run on.
    if ((second_ms && stems.size() == 2) || (stems_alone && !stems.empty())) {
        std::vector<std::string> stems_head = {"-y", "-i", file_arg(temp_video)};
        std::string inputs, labels;
        for (std::size_t i = 0; i < stems.size(); ++i) {
            stems_head.insert(stems_head.end(), {"-i", file_arg(stems[i].file)});
            inputs += fmt::format("[{}:a]{}[s{}];", i + 1, placement_filter(stems[i].place_ms), i);
            labels += fmt::format("[s{}]", i);
        }
        const std::string mixed = stems.size() == 2 ? labels + "amix=inputs=2:duration=longest," : labels;
        const auto graph = [&](std::optional<std::string> middle) {
            return fmt::format("{}{}{}{}[aout]", inputs, mixed, middle ? *middle + "," : "", pad);
        };
        const auto mix = [&](std::optional<std::string> middle) {
            return run_merge_command(ffmpeg, stems_head,
                                     {"-filter_complex", graph(middle), "-map", "0:v", "-map", "[aout]", "-c:v", "copy", "-c:a",
                                      "aac", "-b:a", "192k"},
                                     tail, timeouts.merge);
        };
        merged = (fade && mix(fade)) || mix(std::nullopt);
        if (merged)
            recorder_log()->info("[FFmpeg-merge] The sound mixed from {} stem(s): the speakers {}ms, the microphone {}ms from "
                                 "the first frame",
                                 stems.size(), offset_ms, second_ms.value_or(offset_ms));
        else
            recorder_log()->warn("[FFmpeg-merge] Mixing the stems failed{}", temp_audio ? " — the live mix is used" : "");
    }
    // The sound file, with the fade, without it, and at last copied as it is (a short
    // sound stays short; the picture is whole all the same).
    if (temp_audio && !merged) {
        if (fade) {
            recorder_log()->info("[FFmpeg-merge] Applying tail fade: {}", *fade);
            merged = run_merge_command(ffmpeg, head, {"-c:v", "copy", "-af", filter_of(fade), "-c:a", "aac", "-b:a", "192k"},
                                       tail, timeouts.merge);
            if (!merged) recorder_log()->warn("[FFmpeg-merge] Fade merge failed — retrying without the fade");
        } else {
            recorder_log()->info("[FFmpeg-merge] No tail fade (clip too short or probe failed)");
        }
        if (!merged)
            merged = run_merge_command(ffmpeg, head,
                                       {"-c:v", "copy", "-af", filter_of(std::nullopt), "-c:a", "aac", "-b:a", "192k"}, tail,
                                       timeouts.merge);
        if (!merged && !trim) {
            std::vector<std::string> copy_tail = tail;
            std::erase(copy_tail, std::string("-shortest"));
            merged = run_merge_command(ffmpeg, head, {"-c", "copy"}, copy_tail, timeouts.merge);
        }
    }
    merged = merged && nonempty(output);

    if (merged) {
        recorder_log()->info("[FFmpeg] Merge successful → {}", path_text(output));
        outcome.saved = output;
        if (temp_audio) fs::remove(*temp_audio, ec);
        fs::remove(temp_video, ec);
    } else {
        recorder_log()->error("[FFmpeg] All merge attempts failed, falling back to video-only");
        fs::remove(output, ec);
        outcome.saved = remux_video(ffmpeg, temp_video, output, timeouts);
        if (outcome.saved && *outcome.saved != temp_video && nonempty(*outcome.saved)) fs::remove(temp_video, ec);
        // The temporary audio is the only copy of the sound: keep it under a lasting name.
        // Stems alone stay as the finished stems.
        if (stems_alone) {
            const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
            std::string kept;
            for (const auto& st : stems)
                kept += (kept.empty() ? "" : " and ") +
                        path_text(dir / (output.stem().string() + (st.file == mic_stem ? "_mic.m4a" : "_sys.m4a")));
            outcome.note = fmt::format("The sound could not be merged into the video; it is kept in {}", kept);
            recorder_log()->warn("[FFmpeg] {}", *outcome.note);
        } else if (nonempty(*temp_audio)) {
            const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
            fs::path kept = dir / (output.stem().string() + "_sound.aac");
            if (move_file(*temp_audio, kept)) {
                outcome.note = fmt::format("The sound could not be merged into the video; it is kept in {}", path_text(kept));
            } else {
                outcome.note = fmt::format("The sound could not be merged into the video; it is kept in {}",
                                           path_text(*temp_audio));
            }
            recorder_log()->warn("[FFmpeg] {}", *outcome.note);
        } else {
            fs::remove(*temp_audio, ec);
            outcome.note = "The sound could not be merged into the video (no sound was recorded)";
        }
    }
    finish_stems(ffmpeg, output, recorded_as.value_or(output), offset_ms, second_ms,
                 known ? std::optional<double>(*v) : std::nullopt, timeouts);
    return outcome;
}

}  // namespace velkaro::recording
