#include "analysis/mouse_analysis/analysis_commands.h"

#include <exception>
#include <functional>

#include "analysis/base_time.h"
#include "analysis/behavior_metrics.h"
#include "analysis/mouse_analysis/game_log_parse.h"
#include "analysis/process_usage.h"
#include "kernel/commands.h"
#include "util/task_runtime.h"

namespace velkaro::analysis {
namespace {

using app::arg;
using app::CommandContext;
using app::CommandKind;
using app::optional_arg;

// Runs a blocking job's body; a fault inside it becomes "<prefix><description>".
Result<Json> run_job(std::string_view prefix, const std::function<Result<Json>()>& body) {
    try {
        return body();
    } catch (...) {
        return fail("{}{}", prefix, describe_exception(std::current_exception()));
    }
}

constexpr std::string_view kWorkerJoin = "worker join failed: ";

template <typename T>
Result<Json> json_of(Result<T> r, Json (*to_json)(const T&)) {
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
}

Result<Json> parse_game_combat_log_cmd(const CommandContext& ctx, const Json& args) {
    ParseRequest rq;
    auto log_path = arg<std::string>(ctx, args, "logPath");
    if (!log_path) return std::unexpected(log_path.error());
    auto base = arg<std::uint64_t>(ctx, args, "baseSystemTimeMs");
    if (!base) return std::unexpected(base.error());
    auto dur = arg<std::uint64_t>(ctx, args, "videoDurationMs");
    if (!dur) return std::unexpected(dur.error());
    auto player = arg<std::string>(ctx, args, "playerName");
    if (!player) return std::unexpected(player.error());
    auto game = arg<std::string>(ctx, args, "gameType");
    if (!game) return std::unexpected(game.error());
    auto tz = arg<std::int32_t>(ctx, args, "tzOffsetMinutes");
    if (!tz) return std::unexpected(tz.error());
    auto video = optional_arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    rq.log_path = *log_path;
    rq.base_ms = *base;
    rq.duration_ms = *dur;
    rq.player_name = *player;
    rq.game_type = *game;
    rq.tz_minutes = *tz;
    rq.video_path = *video;
    return run_job(kWorkerJoin, [&]() -> Result<Json> {
        auto events = parse_game_log_events(rq);
        if (!events) return std::unexpected(events.error());
        return game_parsers::game_highlight_events_to_json(*events);
    });
}

Result<Json> get_log_base_time_cmd(const CommandContext& ctx, const Json& args) {
    auto path = arg<std::string>(ctx, args, "logPath");
    if (!path) return std::unexpected(path.error());
    auto v = read_basetime_sidecar(*path);
    if (!v) return std::unexpected(v.error());
    return Json(*v);
}

Result<Json> get_log_base_time_by_video_cmd(const CommandContext& ctx, const Json& args) {
    auto path = arg<std::string>(ctx, args, "videoPath");
    if (!path) return std::unexpected(path.error());
    auto v = recording_base_time(*path);
    if (!v) return std::unexpected(v.error());
    return Json(*v);
}

Result<Json> behavior_metrics_cmd(const CommandContext& ctx, const Json& args) {
    auto path = arg<std::string>(ctx, args, "logPath");
    if (!path) return std::unexpected(path.error());
    return run_job(kWorkerJoin, [&] { return json_of(compute_behavior_metrics(*path), behavior_metrics_to_json); });
}

Result<Json> behavior_metrics_by_video_cmd(const CommandContext& ctx, const Json& args) {
    auto path = arg<std::string>(ctx, args, "videoPath");
    if (!path) return std::unexpected(path.error());
    return run_job(kWorkerJoin, [&] { return json_of(behavior_metrics_for_video(*path), behavior_metrics_to_json); });
}

Result<Json> recording_used_process_cmd(const CommandContext& ctx, const Json& args) {
    auto payload = arg<Json>(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    const auto request = read_process_usage_request(*payload);
    return run_job("", [&]() -> Result<Json> { return Json(recording_used_process(request)); });
}

}  // namespace

Result<void> register_analysis_commands() {
    const std::pair<const char*, std::pair<CommandKind, app::CommandHandler>> commands[] = {
        {"parse_game_combat_log", {CommandKind::Blocking, parse_game_combat_log_cmd}},
        {"get_log_base_time", {CommandKind::Sync, get_log_base_time_cmd}},
        {"get_log_base_time_by_video", {CommandKind::Sync, get_log_base_time_by_video_cmd}},
        {"calculate_behavior_metrics", {CommandKind::Blocking, behavior_metrics_cmd}},
        {"calculate_behavior_metrics_by_video", {CommandKind::Blocking, behavior_metrics_by_video_cmd}},
        {"recording_used_process", {CommandKind::Blocking, recording_used_process_cmd}},
    };
    for (const auto& [name, spec] : commands) {
        if (auto r = app::register_command({name, spec.first, spec.second}); !r) return r;
    }
    return {};
}

}  // namespace velkaro::analysis
