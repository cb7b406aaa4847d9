// Game-telemetry runs: their start and stop, and the log renamed after the video recorded
// meanwhile.
#include "input/game_telemetry.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "input/input_log.h"
#include "input/input_log_files.h"
#include "input/input_module_log.h"
#include "input/mouse_hook.h"
#include "kernel/run_state.h"
#include "media_io/ffmpeg_child.h"
#include "platform/paths.h"
#include "util/atomic_json.h"
#include "util/log.h"

namespace velkaro::input {
namespace fs = std::filesystem;

namespace {

std::uint64_t unix_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

struct TelemetryRun {
    fs::path log_path;
    fs::path folder;
    std::optional<AudioTrigger> trigger;
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread collector;
    std::uint64_t start_ms = 0;      // Unix ms when the run started
    std::uint64_t log_base_ms = 0;   // Unix ms of the log's t = 0

    TelemetryRun() = default;
    TelemetryRun(TelemetryRun&&) noexcept = default;
    TelemetryRun& operator=(TelemetryRun&&) noexcept = default;
    // A run still going when the program ends: let the collector write what it has.
    ~TelemetryRun() {
        if (!collector.joinable()) return;
        stop->store(true);
        collector.join();
    }
};

std::mutex g_run_mutex;
std::optional<TelemetryRun> g_run;

// rename() that never replaces an existing target.
bool rename_no_replace(const fs::path& from, const fs::path& to, std::string* error = nullptr) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::uint64_t mtime_ms(const fs::file_time_type& ft) {
    const auto sys = fs::file_time_type::clock::to_sys(ft);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

fs::path telemetry_default_folder() {
    fs::path videos;
    if (const char* v = std::getenv("XDG_VIDEOS_DIR"); v && *v) videos = v;
    else videos = platform::home_dir() / "Videos";
    return videos / "Velkaro Recordings";
}

std::optional<fs::path> game_telemetry_log_path() {
    std::lock_guard lock(g_run_mutex);
    if (!g_run) return std::nullopt;
    return g_run->log_path;
}

Result<void> start_game_telemetry(const TelemetryStartOptions& options) {
    start_mouse_hook();
    std::lock_guard lock(g_run_mutex);
    if (g_run) return fail("Telemetry is already running");
    TelemetryRun run;
    run.folder = options.sync_folder ? *options.sync_folder : telemetry_default_folder();
    std::error_code ec;
    fs::create_directories(run.folder, ec);
    // The log is created empty at once. A log of the same second from an earlier run
    // (not yet tied to a video) is never truncated: the new one takes a suffix.
    const std::uint64_t secs = unix_ms() / 1000;
    for (int n = 1; n <= 100; ++n) {
        run.log_path = telemetry_run_log_path(run.folder, static_cast<std::int64_t>(secs), n);
        const int fd = ::open(run.log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST) break;  // best effort: the collector reports write errors
    }
    run.stop = std::make_shared<std::atomic<bool>>(false);
    auto sub = open_hook_subscription(1);
    run.start_ms = unix_ms();
    run.log_base_ms = input_log_base_time_ms(hook_base_time_ns(), sub.offset_ms, run.start_ms);
    CollectorParams p;
    p.log_path = run.log_path;
    p.stop = run.stop;
    p.hook = sub.receiver;
    p.offset_ms = sub.offset_ms;
    p.base_time_ms = run.start_ms;
    p.fidelity = Fidelity::Keys;
    p.pen_logging = false;
    p.settings_candidates = options.settings_candidates;
    try {
        run.collector = std::thread([p = std::move(p)]() mutable { save_input_log(std::move(p)); });
    } catch (const std::exception& e) {
        close_hook_subscription(1);
        return fail("failed to spawn thread: {}", e.what());
    }
    if (options.audio) {
        if (auto ffmpeg = media_io::find_ffmpeg()) run.trigger = start_audio_trigger(*ffmpeg);
    }
    if (run.trigger) logger()->info("[Telemetry] Audio highlight monitor started");
    else logger()->warn("[Telemetry] No audio device found — highlight detection disabled");
    g_run = std::move(run);
    logger()->info("[Telemetry] Game Sync Telemetry Started");
    return {};
}

std::size_t inject_highlights(const fs::path& log_path, const std::vector<LoudnessSample>& samples,
                              std::uint64_t trigger_offset_ms) {
    if (samples.empty()) return 0;
    logger()->info("[Telemetry] Post-processing: {} RMS samples for highlight detection", samples.size());
    std::ifstream f(log_path, std::ios::binary);
    if (!f) {
        logger()->warn("[Telemetry] Cannot read log for highlight injection: {}", std::strerror(errno));
        return 0;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    auto parsed = parse_json(ss.str(), kInputLogJsonLimits);
    if (!parsed || !parsed->is_array()) {
        logger()->warn("[Telemetry] Cannot parse log for highlight injection: {}",
                       parsed ? std::string("not an array") : parsed.error().message);
        return 0;
    }
    Json& events = *parsed;
    if (events.empty()) return 0;
    std::vector<std::pair<std::uint64_t, std::string>> te;
    for (const auto& j : events) {
        auto e = mouse_event_short_from_json(j);
        if (!e) {
            logger()->warn("[Telemetry] Cannot parse log for highlight injection: {}", e.error().message);
            return 0;
        }
        // Sample times count from the trigger's start; the detector sees log times minus
        // that offset so both use the same clock.
        if (e->t < trigger_offset_ms) continue;
        te.emplace_back(e->t - trigger_offset_ms, std::move(e->type));
    }
    const auto highlights = detect_audio_highlights(samples, te);
    if (highlights.empty()) {
        logger()->info("[Telemetry] No highlights detected — log unchanged");
        return 0;
    }
    std::vector<Json> all;
    for (auto& e : events) all.push_back(std::move(e));
    for (const auto& h : highlights)
        all.push_back(Json{{"t", h.t + trigger_offset_ms}, {"x", 0}, {"y", 0}, {"type", "highlight"}, {"key_class", h.kind}});
    auto key = [](const Json& e) -> std::uint64_t {
        return e.contains("t") && e["t"].is_number_unsigned() ? e["t"].get<std::uint64_t>() : 0;
    };
    std::stable_sort(all.begin(), all.end(), [&](const Json& a, const Json& b) { return key(a) < key(b); });
    Json out = Json::array();
    for (auto& e : all) out.push_back(std::move(e));
    auto text = dump_json(out);
    if (!text) {
        logger()->error("[Telemetry] Failed to serialize highlighted log: {}", text.error().message);
        return 0;
    }
    if (auto ok = write_text_atomic(log_path, *text); !ok) {
        logger()->error("[Telemetry] Failed to write highlighted log: {}", ok.error().message);
        return 0;
    }
    logger()->info("[Telemetry] Injected {} highlight markers into {}", highlights.size(), log_path.string());
    return highlights.size();
}

std::optional<fs::path> find_run_video(const fs::path& folder, std::uint64_t run_start_ms) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    const std::uint64_t now = unix_ms();
    std::optional<std::pair<fs::path, std::uint64_t>> best;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        const std::string ext = lower(name.substr(dot + 1));
        if (ext != "mp4" && ext != "mkv" && ext != "flv" && ext != "mov") continue;
        std::error_code mec;
        const auto ft = entry.last_write_time(mec);
        if (mec) continue;
        const std::uint64_t m = mtime_ms(ft);
        // Only a video written during the run belongs to it (file times may be
        // coarse: allow 2 s before the start).
        if (m + 2000 < run_start_ms || m > now) continue;
        if (!best || m > best->second) best.emplace(entry.path(), m);
    }
    if (!best) return std::nullopt;
    return best->first;
}

std::optional<fs::path> move_log_to_video(const fs::path& log_path, const fs::path& video) {
    const fs::path folder = log_path.parent_path();
    const std::string vstem = video.stem().string();
    const fs::path new_log = input_log_path(folder, vstem, InputLogKind::GameTelemetry);
    std::error_code ec;
    if (fs::exists(input_log_path(folder, vstem, InputLogKind::ScreenInput), ec)) {
        logger()->warn("[Telemetry] {} already has an input log; telemetry log kept as {}", video.string(),
                       log_path.string());
        return std::nullopt;
    }
    std::string err;
    if (!rename_no_replace(log_path, new_log, &err)) {
        logger()->warn("[Telemetry] log not moved to {}: {}", new_log.string(), err);
        return std::nullopt;
    }
    // The side files go with the log; the base time and fidelity too, or the moved log
    // would lose its alignment with the video.
    for (const auto side : {InputLogSide::Effects, InputLogSide::BaseTime, InputLogSide::Fidelity}) {
        const fs::path old_side = input_log_side_file(log_path, side);
        if (fs::exists(old_side, ec)) rename_no_replace(old_side, input_log_side_file(new_log, side));
    }
    const std::string old_stem = input_log_video_stem(log_path).value_or(log_path.stem().string());
    for (const char* suffix : {"_webcam.webm", "_webcam_pos.json"}) {
        const fs::path from = folder / (old_stem + suffix);
        if (!fs::exists(from, ec)) continue;
        const fs::path to = folder / (vstem + suffix);
        if (rename_no_replace(from, to, &err))
            logger()->info("[Telemetry] Renamed webcam file: {} → {}", from.string(), to.string());
        else
            logger()->warn("[Telemetry] Failed to rename webcam file {}: {}", from.string(), err);
    }
    return new_log;
}

Result<Json> stop_game_telemetry() {
    std::lock_guard lock(g_run_mutex);
    if (!g_run) return fail("No active telemetry session");
    TelemetryRun run = std::move(*g_run);
    g_run.reset();
    run.stop->store(true);
    close_hook_subscription(1);
    if (run.collector.joinable()) run.collector.join();
    if (!app::daily_mode_on.load() && !has_hook_subscribers()) {
        stop_mouse_hook();
        logger()->info("[Telemetry] Daily Mode inactive, global mouse hook stopped");
    }
    if (run.trigger) {
        const std::uint64_t offset =
            run.trigger->start_unix_ms > run.log_base_ms ? run.trigger->start_unix_ms - run.log_base_ms : 0;
        auto samples = stop_audio_trigger(std::move(*run.trigger));
        inject_highlights(run.log_path, samples, offset);
    }
    Json reply = Json::object();
    reply["log_path"] = run.log_path.string();
    auto video = find_run_video(run.folder, run.start_ms);
    if (!video) return reply;
    auto moved = move_log_to_video(run.log_path, *video);
    if (!moved) return reply;
    reply["log_path"] = moved->string();
    reply["video_path"] = video->string();
    return reply;
}

}  // namespace velkaro::input
