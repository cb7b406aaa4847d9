// The list of recordings in progress, and the recovery at start-up of those a killed run
// left: finished, copied with their input logs, or removed.
#include "recording/recording_recovery.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>

#include <sys/statvfs.h>
#include <unistd.h>

#include "input/frame_times.h"
#include "input/input_journal.h"
#include "input/input_log.h"
#include "input/input_log_files.h"
#include "kernel/notices.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/paths.h"
#include "platform/process_watch.h"
#include "recording/audio_tools.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_session.h"
#include "recording/sound_alone.h"
#include "recording/voiceover.h"
#include "util/atomic_json.h"

namespace velkaro::recording {

using media_io::find_ffmpeg;
using media_io::path_text;
using media_io::duration_seconds;
using media_io::media_facts;
using media_io::recorder_log;
using media_io::run_command_timed;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Room kept beyond the finished file: its index, the input log and its side files.
constexpr std::uintmax_t kFinishingMargin = 16ull << 20;

// This run of the program, told apart from every earlier one.
const std::string& this_run() {
    static const std::string id = [] {
        std::random_device rd;
        return fmt::format("{}-{:08x}{:08x}", ::getpid(), rd(), rd());
    }();
    return id;
}

std::mutex& list_mutex() {
    static std::mutex m;
    return m;
}

const char* kind_name(SessionKind k) {
    switch (k) {
        case SessionKind::Screen: return "screen";
        case SessionKind::Audio: return "audio";
        case SessionKind::Voiceover: return "voiceover";
    }
    return "screen";
}

std::optional<SessionKind> kind_from_name(std::string_view n) {
    if (n == "screen") return SessionKind::Screen;
    if (n == "audio") return SessionKind::Audio;
    if (n == "voiceover") return SessionKind::Voiceover;
    return std::nullopt;
}

std::uintmax_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The notice that lists a finished recording in the home window: its film, its input log
// (empty for sound alone), how it was finished ("recovered", "saved-at-quit") and when it
// was last written (Unix ms, 0 when unknown).
Json kept_notice(const fs::path& film, const std::optional<fs::path>& input_log, std::string_view how) {
    std::error_code ec;
    const auto written = fs::last_write_time(film, ec);
    const std::int64_t at_ms =
        ec ? 0
           : std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::file_clock::to_sys(written).time_since_epoch())
                 .count();
    return Json{{"kind", "recording-kept"},
                {"path", path_text(film)},
                {"mouse_log", input_log && file_exists(*input_log) ? path_text(*input_log) : std::string()},
                {"how", std::string(how)},
                {"at_ms", at_ms}};
}

// The takes to list: "recording-kept" notices kept in takes_to_list_path() until the home
// window has taken them, so that a run where no home window hears them leaves them for
// the next. Its readers and writers hold this lock.
std::mutex& takes_mutex() {
    static std::mutex m;
    return m;
}

// The takes as stored: an array, or why the file does not read (none: an empty array).
Result<Json> stored_takes_locked() {
    const fs::path path = takes_to_list_path();
    if (!file_exists(path)) return Json::array();
    auto left = read_json_file(path.string());  // not an input log: the takes to list
    if (!left) return std::unexpected(left.error());
    if (!left->is_array()) return fail_text("not a list");
    return std::move(*left);
}

// Stores `left`; the file goes when nothing is left.
Result<void> store_takes_locked(const Json& left) {
    if (left.empty()) {
        std::error_code ec;
        fs::remove(takes_to_list_path(), ec);
        if (ec) return fail_text(ec.message());
        return {};
    }
    return write_json_atomic(takes_to_list_path(), left);
}

// Keeps `notice` among the takes to list (after those there already).
void keep_take_to_list(const Json& notice) {
    std::lock_guard lock(takes_mutex());
    auto stored = stored_takes_locked();
    Json left = stored ? std::move(*stored) : Json::array();
    left.push_back(notice);
    if (auto ok = store_takes_locked(left); !ok)
        recorder_log()->error("[Recover] {} cannot be written ({}): if no home window hears of {} now, the next start "
                              "does not list it",
                              path_text(takes_to_list_path()), ok.error().message, notice.value("path", ""));
}

// The list's entries as they are stored (an empty array when there is no list), or why the
// list does not read; callers hold list_mutex().
Result<Json> stored_entries_locked() {
    const fs::path path = sessions_in_progress_path();
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail_text(ec.message());
    if (!fs::exists(st)) return Json::array();
    // not an input log: the list of sessions in progress
    auto doc = read_json_file(path.string());
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object() || !doc->contains("sessions") || !(*doc)["sessions"].is_array())
        return fail_text("not a list");
    return std::move((*doc)["sessions"]);
}

// The list under the lock; callers hold list_mutex().
std::vector<SessionInProgress> load_locked() {
    std::vector<SessionInProgress> out;
    auto entries = stored_entries_locked();
    if (!entries) {
        recorder_log()->error("[Recover] The list of recordings in progress {} cannot be read: {}",
                              path_text(sessions_in_progress_path()), entries.error().message);
        return out;
    }
    for (const auto& j : *entries)
        if (auto s = session_from_json(j)) out.push_back(std::move(*s));
    return out;
}

Result<void> store_locked(const std::vector<SessionInProgress>& sessions) {
    Json list = Json::array();
    for (const auto& s : sessions) list.push_back(session_to_json(s));
    return write_json_atomic(sessions_in_progress_path(), Json{{"version", 1}, {"sessions", std::move(list)}});
}

template <typename F>
Result<void> update_list(F&& change) {
    std::lock_guard lk(list_mutex());
    auto sessions = load_locked();
    change(sessions);
    return store_locked(sessions);
}

// A name beside `wanted` that no file holds yet: "<stem>_recovered.<ext>", then
// "<stem>_recovered_2.<ext>" and so on.
fs::path free_name(const fs::path& wanted) {
    const fs::path dir = wanted.has_parent_path() ? wanted.parent_path() : fs::path(".");
    const std::string stem = wanted.stem().string();
    const std::string ext = wanted.extension().string();
    for (int n = 1;; ++n) {
        fs::path p = dir / (stem + (n == 1 ? "_recovered" : fmt::format("_recovered_{}", n)) + ext);
        if (!file_exists(p)) return p;
    }
}

// The name a file the capture left in the work area is kept by beside the film: the sound
// as a sound that could not be merged, a stem as a finished stem, the picture in its own
// container.
std::string kept_suffix(std::string_view suffix) {
    if (suffix == "_audio.aac") return "_sound.aac";
    if (suffix == "_sys_tmp.m4a") return "_sys.m4a";
    if (suffix == "_mic_tmp.m4a") return "_mic.m4a";
    if (suffix == "_video.mkv") return ".mkv";
    return std::string(suffix);
}

// Moves what is left of the capture `recorded_as` names in the work area beside `output`,
// never over a file; the files that could not be moved (each as it was).
std::vector<fs::path> move_capture_media(const fs::path& recorded_as, const fs::path& output) {
    std::vector<fs::path> stayed;
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    const std::string from_stem = recorded_as.stem().string();
    for (const auto& f : capture_media_left(recorded_as)) {
        fs::path to = dir / (output.stem().string() + kept_suffix(f.filename().string().substr(from_stem.size())));
        if (file_exists(to)) to = free_name(to);
        if (move_file(f, to)) {
            recorder_log()->info("[Recover] {} moved beside its film: {}", path_text(f), path_text(to));
            continue;
        }
        std::error_code ec;
        fs::remove(to, ec);  // a copy cut short; the file itself is still where it was
        stayed.push_back(f);
    }
    return stayed;
}

// A recording (`what`: it, or its sound) that `dir` did not take from the work area's
// `capture` folder: the note, and the notice that tells the person where it is and why.
void note_not_moved(RecoveryOutcome& r, const fs::path& dir, const fs::path& capture, std::uintmax_t bytes,
                    std::string_view what) {
    const auto why = move_refusal(dir, bytes);
    r.note = fmt::format("{} could not be moved into {}: {}", what, path_text(dir), why.text);
    r.notice = Json{{"kind", "recording-not-moved"}, {"file", path_text(r.output)}, {"folder", path_text(dir)},
                    {"kept", path_text(capture)},     {"why", why.cause},             {"detail", why.detail}};
}

// Waits for the recorders of a session that outlived the program to finish their files;
// a recorder still writing after the wait is asked to finish, then made to end.
void wait_for_recorders(const SessionInProgress& s, std::chrono::milliseconds wait) {
    std::vector<std::string> files = {s.output.string()};
    if (s.temp_video) files.push_back(s.temp_video->string());
    if (s.temp_audio) files.push_back(s.temp_audio->string());
    // The speakers' and the microphone's stems, each written by a recorder of its own.
    const fs::path as = s.recorded_as.value_or(s.output);
    for (const bool mic : {false, true}) files.push_back(stem_temporary(as, as, mic).string());
    for (const auto pid64 : s.recorder_pids) {
        const auto pid = static_cast<pid_t>(pid64);
        // Only a process that writes one of the session's files: a process id that was
        // reused by something else is left alone.
        const auto args = platform::process_arguments(pid);
        const bool ours = std::any_of(args.begin(), args.end(), [&](const std::string& a) {
            return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return a.ends_with(f); });
        });
        if (!ours) continue;
        auto watch = platform::ProcessWatch::open(pid);
        if (!watch) continue;
        recorder_log()->info("[Recover] Recorder {} of {} is still writing; waiting for it", pid, path_text(s.output));
        if (watch->wait_for_exit(wait)) continue;
        recorder_log()->warn("[Recover] Recorder {} still runs after {} ms; asking it to finish", pid, wait.count());
        platform::end_process(pid, true);
        if (watch->wait_for_exit(wait)) continue;
        recorder_log()->error("[Recover] Recorder {} did not finish; ending it", pid);
        platform::end_process(pid, false);
        watch->wait_for_exit(2s);
    }
}

// Copies the family of a finished input log to the names of another stem (never over
// an existing file).
bool copy_log_family(const fs::path& from_log, const fs::path& to_log) {
    std::error_code ec;
    if (!fs::copy_file(from_log, to_log, fs::copy_options::none, ec)) return false;
    for (const char* ext : {"fidelity", "basetime", "effects.json", "frame_times.json"}) {
        const auto a = input::side_file_path(from_log, ext), b = input::side_file_path(to_log, ext);
        if (file_exists(a) && !file_exists(b)) fs::copy_file(a, b, fs::copy_options::none, ec);
    }
    const auto pa = input::pen_log_path(from_log), pb = input::pen_log_path(to_log);
    if (file_exists(pa) && !file_exists(pb)) fs::copy_file(pa, pb, fs::copy_options::none, ec);
    return true;
}

// The outcome of a session, its files accounted for (`finished`) or not yet.
RecoveryOutcome outcome_of(const SessionInProgress& s, bool finished) {
    RecoveryOutcome r;
    r.kind = s.kind;
    r.output = s.output;
    r.finished = finished;
    return r;
}

// The frames' grab times beside the recovered input log `video_log`, from the journal the
// recording kept beside its own log `log`. A journal that does not read leaves the
// recording without them (every frame on its slot), logged; it is kept.
void recover_frame_times(const fs::path& log, const fs::path& video_log, RecoveryOutcome& r) {
    const fs::path journal = input::input_log_side_file(log, input::InputLogSide::FrameTimesJournal);
    const fs::path target = input::input_log_side_file(video_log, input::InputLogSide::FrameTimes);
    if (!file_exists(journal)) {
        if (file_exists(target)) r.frame_times = target;  // the stop wrote it
        return;
    }
    std::error_code ec;
    if (file_exists(target)) {
        // The stop wrote the file; the journal only stayed behind.
        r.frame_times = target;
        fs::remove(journal, ec);
        return;
    }
    auto times = input::read_frame_times_journal(journal);
    if (!times) {
        recorder_log()->warn("[Recover] The frames' grab times cannot be read ({}); the pointer is drawn at each "
                             "frame's slot",
                             times.error().message);
        return;
    }
    if (auto written = input::write_frame_times(video_log, *times); !written) {
        recorder_log()->warn("[Recover] The frames' grab times were not written: {}", written.error().message);
        return;
    }
    recorder_log()->info("[Recover] Frame grab times rebuilt from the journal: {} ({} frame(s) away from their slot)",
                         path_text(target), times->offsets.size());
    r.frame_times = target;
    fs::remove(journal, ec);
}

RecoveryOutcome recover_screen(const SessionInProgress& s, const std::string& ffmpeg,
                               const std::vector<fs::path>& settings) {
    RecoveryOutcome r = outcome_of(s, false);
    const fs::path dir = s.output.has_parent_path() ? s.output.parent_path() : fs::path(".");
    const std::string stem = s.output.stem().string();
    const fs::path temp_video = s.temp_video.value_or(dir / (stem + "_video.mkv"));
    const fs::path log = s.input_log.value_or(input::screen_input_log_path(dir, stem));
    const fs::path journal = input::journal_path_for(log);
    std::optional<fs::path> temp_audio;
    if (s.temp_audio && size_or_zero(*s.temp_audio) > 0) temp_audio = s.temp_audio;

    // 1. The video.
    std::optional<fs::path> video;
    if (size_or_zero(temp_video) == 0) {
        // Nothing left to finish: the stop had finished it, or nothing was captured.
        fs::path kept = s.output;
        kept.replace_extension(temp_video.extension());
        if (size_or_zero(s.output) > 0) video = s.output;
        else if (size_or_zero(kept) > 0) video = kept;
    } else {
        fs::path target = s.output;
        if (file_exists(s.output)) {
            // A stop that was cut short: its output is whole only when it reads.
            if (size_or_zero(s.output) > 0 && duration_seconds(media_facts(ffmpeg, s.output.string()))) {
                recorder_log()->info("[Recover] {} was finished before the program ended", path_text(s.output));
                std::error_code ec;
                fs::remove(temp_video, ec);
                if (temp_audio) fs::remove(*temp_audio, ec);
                video = s.output;
            } else {
                target = free_name(s.output);
            }
        }
        if (!video) {
            const auto needed = finishing_bytes_needed(temp_video, temp_audio);
            if (auto shortfall = finishing_space_shortfall(dir, needed)) {
                r.note = *shortfall;
                return r;
            }
            auto measured = std::make_shared<std::atomic<std::uint64_t>>(s.measured_audio_delay_ms.value_or(kDelayNotMeasured));
            auto lead = std::make_shared<std::atomic<std::uint64_t>>(s.measured_audio_lead_ms.value_or(0));
            auto second =
                std::make_shared<std::atomic<std::int64_t>>(s.measured_second_sound_offset_ms.value_or(kOffsetNotMeasured));
            recorder_log()->info("[Recover] Finishing {} into {}", path_text(temp_video), path_text(target));
            auto outcome = finalize_recording_files(ffmpeg, temp_video, temp_audio, target, s.estimated_audio_delay_ms,
                                                    measured, FinishTimeouts{}, s.recorded_as.value_or(s.output), lead, second);
            if (outcome.saved && s.recorded_as && outcome.saved->parent_path() == s.recorded_as->parent_path()) {
                // The folder took nothing: the capture stays in the work area, listed.
                note_not_moved(r, dir, s.recorded_as->parent_path(), needed, "it");
                return r;
            }
            if (outcome.saved && size_or_zero(*outcome.saved) > 0) {
                video = *outcome.saved;
                if (outcome.note) r.note = *outcome.note;
                else if (outcome.sound_ends_at_s) r.note = sound_lost_text(*outcome.sound_ends_at_s);
            } else {
                r.note = fmt::format("its capture {} could not be turned into a video", path_text(temp_video));
                return r;
            }
        }
    }
    r.recovered = video;

    // 2. The input log, named after the finished video.
    const fs::path video_log =
        video && video->stem() != s.output.stem() ? input::screen_input_log_path(dir, video->stem().string()) : log;
    if (file_exists(video_log)) {
        r.input_log = video_log;
        if (file_exists(journal)) {
            // The stop wrote the log; the journal only stayed behind.
            std::error_code ec;
            fs::remove(journal, ec);
        }
    } else if (file_exists(journal)) {
        auto rebuilt = input::rebuild_input_log(journal, video_log, settings);
        if (!rebuilt) {
            r.note = fmt::format("its input log could not be rebuilt: {}", rebuilt.error().message);
            return r;
        }
        recorder_log()->info("[Recover] Input log rebuilt from the journal: {} ({} events)", path_text(video_log), *rebuilt);
        r.input_log = video_log;
    } else if (video_log != log && file_exists(log)) {
        if (!copy_log_family(log, video_log)) {
            r.note = fmt::format("its input log {} could not be copied to {}", path_text(log), path_text(video_log));
            return r;
        }
        r.input_log = video_log;
    }
    // 3. When the frames' pictures were grabbed, beside the log.
    if (r.input_log) recover_frame_times(log, *r.input_log, r);
    // 4. A sound the stop could not move out of the work area, beside the film.
    if (s.recorded_as) {
        if (const auto stayed = move_capture_media(*s.recorded_as, s.output); !stayed.empty()) {
            std::uintmax_t bytes = 0;
            for (const auto& f : stayed) bytes += size_or_zero(f);
            note_not_moved(r, dir, s.recorded_as->parent_path(), bytes, "its sound");
            return r;
        }
    }
    if (!video && !r.input_log) {
        r.note = "nothing was captured";
    } else if (!video) {
        r.note = "no picture was captured; the input log is kept";
    }
    r.finished = true;
    return r;
}

RecoveryOutcome recover_audio(const SessionInProgress& s, const std::string& ffmpeg) {
    RecoveryOutcome r = outcome_of(s, true);
    const bool live_empty = size_or_zero(s.output) == 0;
    const auto live_seconds = live_empty ? std::nullopt : duration_seconds(media_facts(ffmpeg, s.output.string()));
    const bool live_reads = live_seconds && *live_seconds > 0;
    // A recording from two devices whose second device's place was measured: its sound is
    // mixed again from their stems as the stop mixes it (the live mix put both devices'
    // first samples together). A live mix that does not read is left as it is.
    const bool two_devices =
        file_exists(sound_alone_stem(s.output, false)) || file_exists(sound_alone_stem(s.output, true));
    if (two_devices && s.measured_second_sound_offset_ms) {
        const fs::path target = live_reads || live_empty ? s.output : free_name(s.output);
        if (mix_sound_alone_stems(ffmpeg, s.output, target, *s.measured_second_sound_offset_ms, FinishTimeouts{}.merge)) {
            remove_sound_alone_stems(s.output);
            r.recovered = target;
            return r;
        }
    }
    if (live_empty) {
        remove_sound_alone_stems(s.output);
        r.note = "nothing was captured";
        return r;
    }
    if (live_reads) {
        remove_sound_alone_stems(s.output);
        r.recovered = s.output;
        return r;
    }
    // A file whose header was never finished: its sound is copied into a readable one.
    const fs::path target = free_name(s.output);
    platform::Command cmd{ffmpeg, {"-n", "-i", "file:" + fs::absolute(s.output).string(), "-c", "copy",
                                   "file:" + fs::absolute(target).string()}};
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = run_command_timed(cmd, 10min, "recover audio");
    if (out && out->exit_code == 0 && size_or_zero(target) > 0) {
        remove_sound_alone_stems(s.output);
        r.recovered = target;
        return r;
    }
    // Nothing is finished: the stems stay with the live mix for the next try.
    std::error_code ec;
    fs::remove(target, ec);
    r.finished = false;
    r.note = fmt::format("its sound {} cannot be read", path_text(s.output));
    return r;
}

RecoveryOutcome recover_take(const SessionInProgress& s, const std::string& ffmpeg) {
    RecoveryOutcome r = outcome_of(s, true);
    // As the stop: a take without sound is no take.
    if (size_or_zero(s.output) < 1000) {
        std::error_code ec;
        fs::remove(s.output, ec);
        r.note = "the take has no sound";
        return r;
    }
    r.recovered = s.output;
    const fs::path dir = s.output.has_parent_path() ? s.output.parent_path() : fs::path(".");
    const fs::path levelled = dir / (s.output.stem().string() + "_norm.wav");
    if (file_exists(levelled)) {
        r.recovered = levelled;
    } else if (auto n = normalize_loudness(ffmpeg, s.output)) {
        r.recovered = n->path;
    } else {
        r.note = fmt::format("the take is kept as recorded (levelling failed: {})", n.error().message);
    }
    return r;
}

}  // namespace

Json session_to_json(const SessionInProgress& s) {
    auto opt_path = [](const std::optional<fs::path>& p) { return p ? Json(p->string()) : Json(nullptr); };
    Json j = Json::object();
    j["kind"] = kind_name(s.kind);
    j["output"] = s.output.string();
    j["temp_video"] = opt_path(s.temp_video);
    j["temp_audio"] = opt_path(s.temp_audio);
    j["input_log"] = opt_path(s.input_log);
    if (s.recorded_as) j["recorded_as"] = s.recorded_as->string();
    j["ffmpeg"] = s.ffmpeg;
    j["estimated_audio_delay_ms"] = s.estimated_audio_delay_ms;
    j["measured_audio_delay_ms"] = s.measured_audio_delay_ms ? Json(*s.measured_audio_delay_ms) : Json(nullptr);
    if (s.measured_audio_lead_ms) j["measured_audio_lead_ms"] = *s.measured_audio_lead_ms;
    if (s.measured_second_sound_offset_ms) j["measured_second_sound_offset_ms"] = *s.measured_second_sound_offset_ms;
    j["recorder_pids"] = s.recorder_pids;
    j["started_unix_ms"] = s.started_unix_ms;
    j["run"] = s.run;
    return j;
}

std::optional<SessionInProgress> session_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto text = [&](const char* k) -> std::optional<std::string> {
        if (auto it = j.find(k); it != j.end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
        return std::nullopt;
    };
    auto number = [&](const char* k) -> std::optional<std::uint64_t> {
        if (auto it = j.find(k); it != j.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
        return std::nullopt;
    };
    auto kind = kind_from_name(text("kind").value_or(""));
    auto output = text("output");
    if (!kind || !output) return std::nullopt;
    SessionInProgress s;
    s.kind = *kind;
    s.output = *output;
    if (auto v = text("temp_video")) s.temp_video = *v;
    if (auto v = text("temp_audio")) s.temp_audio = *v;
    if (auto v = text("input_log")) s.input_log = *v;
    if (auto v = text("recorded_as")) s.recorded_as = *v;
    s.ffmpeg = text("ffmpeg").value_or("");
    s.estimated_audio_delay_ms = number("estimated_audio_delay_ms").value_or(0);
    s.measured_audio_delay_ms = number("measured_audio_delay_ms");
    s.measured_audio_lead_ms = number("measured_audio_lead_ms");
    if (auto it = j.find("measured_second_sound_offset_ms"); it != j.end() && it->is_number_integer())
        s.measured_second_sound_offset_ms = it->get<std::int64_t>();
    if (auto it = j.find("recorder_pids"); it != j.end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_number_integer()) s.recorder_pids.push_back(p.get<std::int64_t>());
    s.started_unix_ms = number("started_unix_ms").value_or(0);
    s.run = text("run").value_or("");
    return s;
}

fs::path sessions_in_progress_path() { return platform::app_data_dir() / "recordings_in_progress.json"; }

std::vector<SessionInProgress> sessions_in_progress() {
    std::lock_guard lk(list_mutex());
    return load_locked();
}

Result<void> note_session_started(const SessionInProgress& session) {
    return update_list([&](std::vector<SessionInProgress>& list) {
        std::erase_if(list, [&](const SessionInProgress& s) { return s.output == session.output; });
        list.push_back(session);
        list.back().run = this_run();
    });
}

void note_session_started_or_tell(const SessionInProgress& session) {
    auto ok = note_session_started(session);
    if (ok) return;
    recorder_log()->warn("[Recover] {} is not in the list of recordings in progress ({}): should the program die, it is "
                         "not finished at the next start",
                         path_text(session.output), ok.error().message);
    app::post_notice(Json{{"kind", "no-crash-protection"},
                          {"folder", path_text(sessions_in_progress_path().parent_path())},
                          {"file", path_text(session.output)},
                          {"reason", ok.error().message}});
}

Result<void> note_audio_delay_measured(const fs::path& output, std::uint64_t delay_ms, std::uint64_t lead_ms) {
    return update_list([&](std::vector<SessionInProgress>& list) {
        for (auto& s : list)
            if (s.output == output) {
                s.measured_audio_delay_ms = delay_ms;
                s.measured_audio_lead_ms = lead_ms;
            }
    });
}

Result<void> note_second_sound_offset_measured(const fs::path& output, std::int64_t offset_ms) {
    return update_list([&](std::vector<SessionInProgress>& list) {
        for (auto& s : list)
            if (s.output == output) s.measured_second_sound_offset_ms = offset_ms;
    });
}

Result<void> note_session_finished(const fs::path& output) {
    return update_list([&](std::vector<SessionInProgress>& list) {
        std::erase_if(list, [&](const SessionInProgress& s) { return s.output == output; });
    });
}

std::uintmax_t finishing_bytes_needed(const fs::path& temp_video, const std::optional<fs::path>& temp_audio) {
    return size_or_zero(temp_video) + (temp_audio ? size_or_zero(*temp_audio) : 0);
}

std::optional<std::string> finishing_space_shortfall(const fs::path& folder, std::uintmax_t bytes) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;  // unknown: try
    const std::uintmax_t free = static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
    const std::uintmax_t needed = bytes + kFinishingMargin;
    if (free >= needed) return std::nullopt;
    auto mb = [](std::uintmax_t b) { return (b + (1u << 20) - 1) >> 20; };
    return fmt::format("not enough free space in {} to finish the recording ({} MB needed, {} MB free)",
                       path_text(folder), mb(needed), free >> 20);
}

MoveRefusal move_refusal(const fs::path& folder, std::uintmax_t bytes) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {"missing", "", "the folder is not there"};
    if (::access(folder.c_str(), W_OK) != 0) {
        std::string why = std::error_code(errno, std::generic_category()).message();
        return {"unwritable", why, fmt::format("the folder cannot be written ({})", why)};
    }
    if (auto shortfall = finishing_space_shortfall(folder, bytes)) return {"full", "", *shortfall};
    return {"failed", "", "moving the files there failed"};
}

std::vector<RecoveryOutcome> recover_sessions_in_progress(const RecoveryOptions& options) {
    std::vector<RecoveryOutcome> outcomes;
    auto sessions = sessions_in_progress();
    // What this run records now is no leftover.
    std::erase_if(sessions, [](const SessionInProgress& s) { return s.run == this_run(); });
    if (sessions.empty()) return outcomes;
    recorder_log()->info("[Recover] {} recording(s) did not finish in the last run", sessions.size());
    const auto settings = options.settings_candidates ? *options.settings_candidates : input::default_settings_candidates();
    for (const auto& s : sessions) {
        wait_for_recorders(s, options.recorder_wait);
        std::string ffmpeg = s.ffmpeg;
        if (ffmpeg.empty() || !file_exists(ffmpeg)) ffmpeg = find_ffmpeg().value_or("");
        RecoveryOutcome r = outcome_of(s, false);
        if (ffmpeg.empty()) {
            r.note = "FFmpeg not found";
        } else {
            switch (s.kind) {
                case SessionKind::Screen: r = recover_screen(s, ffmpeg, settings); break;
                case SessionKind::Audio: r = recover_audio(s, ffmpeg); break;
                case SessionKind::Voiceover: r = recover_take(s, ffmpeg); break;
            }
        }
        if (r.finished) {
            if (s.recorded_as) remove_capture_folder(*s.recorded_as, /*keep_media=*/true);
            if (auto ok = note_session_finished(s.output); !ok)
                recorder_log()->error("[Recover] {} stays listed: {}", path_text(s.output), ok.error().message);
            if (r.recovered) {
                recorder_log()->info("[Recover] Recovered {} recording → {}{}{}", kind_name(s.kind),
                                     path_text(*r.recovered),
                                     r.frame_times ? ", frame grab times " + path_text(*r.frame_times) : "",
                                     r.note.empty() ? "" : " (" + r.note + ")");
                // A voice-over take belongs to its editor; a recording joins the person's list.
                // It stays to list until the home window has it: this run may show none.
                if (s.kind != SessionKind::Voiceover) {
                    Json kept = kept_notice(*r.recovered, r.input_log, "recovered");
                    keep_take_to_list(kept);
                    app::post_notice(std::move(kept));
                }
            } else
                recorder_log()->info("[Recover] {} ({}): {}", path_text(s.output), kind_name(s.kind), r.note);
        } else {
            const fs::path kept = s.recorded_as && file_exists(s.recorded_as->parent_path())
                                      ? s.recorded_as->parent_path()
                                      : (s.output.has_parent_path() ? s.output.parent_path() : fs::path("."));
            recorder_log()->error("[Recover] {} recording {} cannot be finished now: {}; its files are kept in {} and "
                                  "it is tried again at the next start",
                                  kind_name(s.kind), path_text(s.output), r.note, path_text(kept));
            app::post_notice(r.notice.is_object() ? r.notice
                                                  : Json{{"kind", "recording-not-finished"},
                                                         {"file", path_text(s.output)},
                                                         {"kept", path_text(kept)},
                                                         {"reason", r.note}});
        }
        outcomes.push_back(std::move(r));
    }
    return outcomes;
}

namespace {

// Every text in `j` (any member of any depth): the paths an entry names, those of members
// this version does not read among them.
void collect_texts(const Json& j, std::vector<fs::path>& out) {
    if (j.is_string())
        out.emplace_back(j.get<std::string>());
    else if (j.is_object() || j.is_array())
        for (const auto& v : j) collect_texts(v, out);
}

}  // namespace

std::size_t sweep_capture_leftovers() {
    std::vector<fs::path> listed;
    {
        std::lock_guard lk(list_mutex());
        auto entries = stored_entries_locked();
        if (!entries) {
            recorder_log()->warn("[Recover] The capture folders are kept: the list of recordings in progress {} "
                                 "cannot be read ({})",
                                 path_text(sessions_in_progress_path()), entries.error().message);
            return 0;
        }
        collect_texts(*entries, listed);
    }
    return sweep_capture_folders(listed);
}

void stop_recordings_for_quit(platform::Shell* shell) {
    if (is_recording_active()) {
        recorder_log()->info("[FFmpeg] The program quits during a recording: stopping it");
        auto r = stop_ffmpeg_recording(shell);
        if (r.success) {
            recorder_log()->info("[FFmpeg] Recording saved at quit: {}", r.path.value_or(""));
            // No page hears this stop: the next start lists the recording.
            std::optional<fs::path> log;
            if (r.mouse_log) log = fs::path(*r.mouse_log);
            keep_take_to_list(kept_notice(r.path.value_or(""), log, "saved-at-quit"));
        } else recorder_log()->error("[FFmpeg] Recording at quit: {}", r.error.value_or(""));
    }
    if (auto take = voiceover_record_stop(); take)
        recorder_log()->info("[Voiceover] Take saved at quit: {}", take->value("path", ""));
}

fs::path takes_to_list_path() { return platform::app_data_dir() / "recordings_to_list.json"; }

void post_takes_left_to_list() {
    std::unique_lock lock(takes_mutex());
    auto stored = stored_takes_locked();
    if (!stored) {
        // Nothing in it can be listed: it goes, as a quit would write over it.
        recorder_log()->error("[Recover] {} cannot be read ({}): the takes it named are not listed",
                              path_text(takes_to_list_path()), stored.error().message);
        std::error_code ec;
        fs::remove(takes_to_list_path(), ec);
        return;
    }
    // They stay stored until the home window takes them (forget_takes_listed); a take
    // whose film is gone cannot be listed and goes now.
    Json left = Json::array();
    for (const auto& n : *stored)
        if (n.is_object() && n.value("kind", "") == "recording-kept" && file_exists(n.value("path", ""))) left.push_back(n);
    if (left.size() != stored->size())
        if (auto ok = store_takes_locked(left); !ok)
            recorder_log()->error("[Recover] {} cannot be written: {}", path_text(takes_to_list_path()), ok.error().message);
    lock.unlock();  // the home window may take them (and forget them) while they are posted
    if (left.empty()) return;
    recorder_log()->info("[Recover] {} recording(s) the last runs finished wait for the home window to list them", left.size());
    for (const auto& n : left) app::post_notice(n);
}

void forget_takes_listed(const Json& taken) {
    std::vector<std::string> paths;
    for (const auto& n : taken)
        if (n.is_object() && n.value("kind", "") == "recording-kept") paths.push_back(n.value("path", ""));
    if (paths.empty()) return;
    std::lock_guard lock(takes_mutex());
    auto stored = stored_takes_locked();
    if (!stored) return;
    Json left = Json::array();
    for (const auto& n : *stored)
        if (!n.is_object() || std::ranges::find(paths, n.value("path", "")) == paths.end()) left.push_back(n);
    if (left.size() == stored->size()) return;
    if (auto ok = store_takes_locked(left); !ok)
        recorder_log()->error("[Recover] {} cannot be written ({}): the next start lists its takes again",
                              path_text(takes_to_list_path()), ok.error().message);
}

}  // namespace velkaro::recording
