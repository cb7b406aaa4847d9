// The all-day recorder's run slot: start, stop, status and the disk plan, and their
// commands.
#include "director/daily/daily_recorder.h"

#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "director/daily/clip_extract.h"
#include "director/daily/day_beats.h"
#include "director/daily/daily_logger.h"
#include "director/daily/day_tools.h"
#include "director/daily/saved_skills.h"
#include "director/daily/daily_store.h"
#include "capture/cmd_recording.h"
#include "input/mouse_hook.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "media_io/ffmpeg_child.h"
#include "util/task_runtime.h"

namespace velkaro::daily {

using media_io::path_text;

namespace {

std::mutex g_daily_mutex;
// Never destroyed: a run still going when the process ends through exit() must not
// destroy its joinable threads (that ends the process in std::terminate).
std::optional<DailyRun>& g_daily = *new std::optional<DailyRun>;  // DAILY

constexpr std::string_view kAlreadyRunning = "the all-day recording is already running";

Json status_json(DailyShared& s) {
    Json o = Json::object();
    bool stop = s.stop_requested.load(), gave_up = s.gave_up.load();
    o["running"] = !stop && !gave_up;
    {
        // The segment being written counts with the closed ones, as the day's list shows it.
        std::lock_guard lk(s.counts_mutex);
        o["segments"] = s.segments + s.finishing_segments + (s.open_ms > 0 ? 1 : 0);
        o["recorded_ms"] = s.recorded_ms + s.finishing_ms + s.open_ms;
        o["gap_ms"] = s.gap_ms;
    }
    o["gave_up"] = gave_up;
    {
        std::lock_guard lk(s.last_error_mutex);
        o["last_error"] = s.last_error ? Json(*s.last_error) : Json(nullptr);
    }
    o["fidelity"] = s.fidelity;
    o["free_gb"] = static_cast<double>(s.free_gb_x10.load()) / 10.0;
    o["hours_left"] = static_cast<double>(s.hours_left_x10.load()) / 10.0;
    return o;
}

void finish_daily_run(DailyRun& run) {
    run.shared->stop_requested.store(true);
    if (run.capture_thread.joinable()) run.capture_thread.join();
    if (run.logger_thread.joinable()) run.logger_thread.join();
}

}  // namespace

Json daily_status_of(DailyShared& shared) { return status_json(shared); }

// ---- Arguments ------------------------------------------------------------------------------------

namespace {
template <typename T>
Result<std::optional<T>> convert_optional(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto c = app::detail::convert<T>(v);
    if (!c) return std::unexpected(c.error());
    return std::optional<T>(std::move(*c));
}
}  // namespace

Result<DailyStartArgs> parse_daily_start_payload(const Json& p) {
    DailyStartArgs a;
    if (p.is_null()) return a;
    const Json* v[4] = {};
    if (p.is_array()) {
        if (p.size() != 4) return fail("invalid length {}, expected struct DailyStartArgs with 4 elements", p.size());
        for (int i = 0; i < 4; ++i) v[i] = &p[i];
    } else if (p.is_object()) {
        struct Field {
            const char* snake;
            const char* camel;
        };
        static constexpr Field fields[4] = {
            {"dir", nullptr}, {"segment_secs", "segmentSecs"}, {"max_height", "maxHeight"}, {"fidelity", nullptr}};
        for (int i = 0; i < 4; ++i) {
            auto a1 = p.find(fields[i].snake);
            auto a2 = fields[i].camel ? p.find(fields[i].camel) : p.end();
            if (a1 != p.end() && a2 != p.end()) return fail("duplicate field `{}`", fields[i].snake);
            if (a1 != p.end()) v[i] = &*a1;
            if (a2 != p.end()) v[i] = &*a2;
        }
    } else {
        return fail("invalid type: {}, expected struct DailyStartArgs", describe_json_value(p));
    }
    static const Json null_value;
    auto at = [&](int i) -> const Json& { return v[i] ? *v[i] : null_value; };
    auto dir = convert_optional<std::string>(at(0));
    if (!dir) return std::unexpected(dir.error());
    auto secs = convert_optional<std::uint64_t>(at(1));
    if (!secs) return std::unexpected(secs.error());
    auto mh = convert_optional<std::uint32_t>(at(2));
    if (!mh) return std::unexpected(mh.error());
    auto fid = convert_optional<std::uint8_t>(at(3));
    if (!fid) return std::unexpected(fid.error());
    a.dir = *dir;
    a.segment_secs = *secs;
    a.max_height = *mh;
    a.fidelity = *fid;
    return a;
}

EffectiveStart effective_start(const DailyStartArgs& a) {
    EffectiveStart e;
    if (a.segment_secs) e.segment_secs = *a.segment_secs < 11 ? kMinSegmentSecs : *a.segment_secs;
    e.max_height = a.max_height.value_or(0);
    e.fidelity = std::min<std::uint8_t>(a.fidelity.value_or(0), 2);
    return e;
}

Budget start_budget(std::uint64_t free_bytes) {
    Budget b;
    b.free_gb = static_cast<double>(free_bytes) / 1e9;
    b.hours = b.free_gb / kDailyGbPerHour;
    b.refuse = b.hours < kRefuseBelowHours;
    b.warn = !b.refuse && b.hours < kWorkdayHours;
    return b;
}

std::string budget_refusal_text(const std::string& day_dir, const Budget& b) {
    return fmt::format("the disk of {} has only {:.1f} GB left: at {:.1f} GB an hour that is {:.1f} hours of recording. Make room first, or choose a save folder on another disk in the settings.",
                       day_dir, b.free_gb, kDailyGbPerHour, b.hours);
}

// ---- Start, stop, status, plan ---------------------------------------------------------------------

Result<Json> start_daily_recording(const DailyStartArgs& args) { return start_daily_recording(args, {}); }

Result<Json> start_daily_recording(const DailyStartArgs& args, DailyLoggerBody logger) {
    if (!logger) logger = [](const fs::path& path, std::shared_ptr<DailyShared> shared) {
        run_daily_input_logger(path, std::move(shared));
    };
    {
        std::lock_guard lk(g_daily_mutex);
        if (g_daily) return fail_text(std::string(kAlreadyRunning));
    }
    const EffectiveStart eff = effective_start(args);
    fs::path day_dir;
    const bool explicit_dir = args.dir.has_value();
    std::optional<fs::path> root;
    if (explicit_dir) {
        day_dir = fs::path(*args.dir);
    } else {
        root = daily_root_dir();
        if (!root) return fail_text(std::string(kNoRootForStart));
        day_dir = *root / date_text(local_stamp_now());
    }
    fs::path budget_dir = day_dir.has_parent_path() ? day_dir.parent_path() : day_dir;
    if (auto free = disk_free_bytes(budget_dir)) {
        Budget b = start_budget(*free);
        daily_log()->info("[Daily] saving to {}: {:.1f} GB free ≈ {:.1f} hours of recording", path_text(day_dir), b.free_gb, b.hours);
        if (b.refuse) return fail_text(budget_refusal_text(path_text(day_dir), b));
        if (b.warn) daily_log()->warn("[Daily] room for {:.1f} hours only, less than a working day", b.hours);
    }
    // Old day folders go only inside the daily root, never beside a folder the page chose.
    if (root)
        (void)remove_old_day_folders(*root, day_dir, std::chrono::hours(24 * kKeepDays),
                                     std::chrono::system_clock::now());

    std::unique_lock lk(g_daily_mutex);
    if (g_daily) return fail_text(std::string(kAlreadyRunning));
    input::start_mouse_hook();
    std::error_code ec;
    fs::create_directories(day_dir, ec);
    if (ec) return fail("the folder could not be made: {}", ec.message());
    if (!wgc_supported()) return fail_text("this computer cannot capture the screen this way (it needs Windows 10 2004 or later)");
    auto shared = std::make_shared<DailyShared>();
    shared->fidelity = eff.fidelity;
    clear_daily_notes();

    DailyRun run;
    run.day_dir = day_dir;
    run.shared = shared;
    try {
        CaptureLoopInput in;
        in.day_dir = day_dir;
        in.shared = shared;
        in.segment_secs = eff.segment_secs;
        in.max_height = eff.max_height;
        // The program's own windows (the presenter window with the day browser while no
        // screen recording runs, the record HUD, the overlays) are none of the day's picture.
        in.left_out = [shell = app::event_shell()] { return capture::own_windows_left_out(shell); };
        run.capture_thread = std::thread([in = std::move(in)]() mutable {
            try {
                daily_capture_loop(std::move(in));
            } catch (...) {
                daily_log()->error("[Daily] the capture thread ended on a fault: {}", describe_exception(std::current_exception()));
            }
        });
        fs::path log_path = day_dir / input_log_file_name(local_stamp_now());
        run.logger_thread = std::thread([log_path, shared, logger = std::move(logger)] {
            try {
                logger(log_path, shared);
            } catch (...) {
                daily_log()->error("[Daily] the input log thread ended on a fault: {}", describe_exception(std::current_exception()));
            }
        });
    } catch (const std::system_error& e) {
        shared->stop_requested.store(true);
        if (run.capture_thread.joinable()) run.capture_thread.join();
        return fail("the all-day recording could not start its thread: {}", e.what());
    }
    g_daily = std::move(run);
    lk.unlock();
    // "running" is answered once the logger listens: input in between would be lost. A
    // logger that never gets there (a stuck display, a slow disk) does not hold the start
    // for long, and the wait holds no lock: the day browser's status polls go on, and a
    // second start finds the run in place.
    for (int i = 0; i < 500 && !shared->logger_ready.load() && !shared->stop_requested.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!shared->logger_ready.load() && !shared->stop_requested.load())
        daily_log()->warn("[Daily] the input log was not ready within 5 s; recording starts without waiting");
    return status_json(*shared);
}

Result<Json> stop_daily_recording() {
    std::optional<DailyRun> run;
    {
        std::lock_guard lk(g_daily_mutex);
        run.swap(g_daily);
    }
    if (!run) return fail_text("the all-day recording is not running");
    finish_daily_run(*run);
    clear_daily_notes();
    return status_json(*run->shared);
}

Json current_daily_status() {
    std::lock_guard lk(g_daily_mutex);
    if (!g_daily) return nullptr;
    return status_json(*g_daily->shared);
}

bool daily_run_present() {
    std::lock_guard lk(g_daily_mutex);
    return g_daily.has_value();
}

Result<Json> plan_daily_recording() {
    auto root = daily_root_dir();
    if (!root) return fail_text(std::string(kNoRootForStart));
    fs::path dir = *root / date_text(local_stamp_now());
    fs::path probe = dir.has_parent_path() ? dir.parent_path() : dir;
    std::error_code ec;
    while (!fs::exists(probe, ec) && probe.has_parent_path() && probe.parent_path() != probe) probe = probe.parent_path();
    double free_gb = static_cast<double>(disk_free_bytes(probe).value_or(0)) / 1e9;
    double hours = free_gb / kDailyGbPerHour;
    Json o = Json::object();
    o["dir"] = path_text(dir);
    o["free_gb"] = free_gb;
    o["hours_left"] = hours;
    o["gb_per_hour"] = kDailyGbPerHour;
    o["fps"] = kDailyFps;
    o["segment_secs"] = kDefaultSegmentSecs;
    o["keep_days"] = kKeepDays;
    o["enough_for_workday"] = hours >= kWorkdayHours;
    return o;
}

void finish_daily_run_for_exit() {
    std::optional<DailyRun> run;
    {
        std::lock_guard lk(g_daily_mutex);
        run.swap(g_daily);
    }
    if (!run) return;
    daily_log()->info("[Daily] the program ends: the all-day recording is finished");
    finish_daily_run(*run);
    clear_daily_notes();
}

// ---- Commands --------------------------------------------------------------------------------------

namespace {

Result<Json> start_command(const app::CommandContext& ctx, const Json& args) {
    DailyStartArgs a;
    if (auto p = app::optional_arg_value(ctx, args, "payload"); !p) {
        return std::unexpected(p.error());
    } else if (*p) {
        auto parsed = parse_daily_start_payload(**p);
        if (!parsed) return fail_text(app::invalid_args_text("payload", ctx.command, parsed.error().message));
        a = *parsed;
    }
    auto dir = app::optional_arg<std::string>(ctx, args, "dir");
    if (!dir) return std::unexpected(dir.error());
    auto secs = app::optional_arg<std::uint64_t>(ctx, args, "segmentSecs");
    if (!secs) return std::unexpected(secs.error());
    auto mh = app::optional_arg<std::uint32_t>(ctx, args, "maxHeight");
    if (!mh) return std::unexpected(mh.error());
    auto fid = app::optional_arg<std::uint8_t>(ctx, args, "fidelity");
    if (!fid) return std::unexpected(fid.error());
    if (*dir) a.dir = **dir;
    if (*secs) a.segment_secs = **secs;
    if (*mh) a.max_height = **mh;
    if (*fid) a.fidelity = **fid;
    return guarded_day_job([&] { return start_daily_recording(a); });
}

}  // namespace

Result<void> register_daily_commands() {
    using app::CommandKind;
    using app::register_command;
    if (auto r = register_command({cmd::daily_record_start, CommandKind::Blocking, start_command}); !r) return r;
    if (auto r = register_command({cmd::daily_record_stop, CommandKind::Blocking,
                                   [](const app::CommandContext&, const Json&) -> Result<Json> {
                                       return guarded_day_job([] { return stop_daily_recording(); }, "the stop failed");
                                   },
                                   /*gives_back_memory=*/true});
        !r)
        return r;
    if (auto r = register_command({cmd::daily_record_status, CommandKind::Sync,
                                   [](const app::CommandContext&, const Json&) -> Result<Json> {
                                       return current_daily_status();
                                   }});
        !r)
        return r;
    if (auto r = register_command({cmd::daily_record_plan, CommandKind::Blocking,
                                   [](const app::CommandContext&, const Json&) -> Result<Json> {
                                       return guarded_day_job([] { return plan_daily_recording(); });
                                   }});
        !r)
        return r;
    if (auto r = register_day_tool_commands(); !r) return r;
    if (auto r = register_extract_command(); !r) return r;
    if (auto r = register_day_summary_commands(); !r) return r;
    if (auto r = register_skill_commands(); !r) return r;
    return register_daily_logger_commands();
}

}  // namespace velkaro::daily
