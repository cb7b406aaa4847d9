// The IPC commands of game-log matching, activity and input metrics, with their blocking
// jobs.
#include "game_parsers/log_commands/analysis_commands.h"

#include <exception>
#include <functional>

#include "analysis/base_time.h"
#include "analysis/behavior_metrics.h"
#include "game_parsers/log_commands/game_log_parse.h"
#include "game_parsers/log_commands/log_location.h"
#include "game_parsers/log_commands/log_matching.h"
#include "game_parsers/log_commands/player_name.h"
#include "game_parsers/log_commands/wow_review_commands.h"
#include "analysis/process_usage.h"
#include "analysis/track_region.h"
#include "config/path_rule.h"
#include "game_parsers/quest_route.h"
#include "game_parsers/wow_logcheck.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "util/text.h"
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

// The log, the recording's start and its length: the arguments every log reading takes first.
struct ReviewArgs {
    std::string log_path;
    std::uint64_t base = 0, dur = 0;
};

Result<ReviewArgs> review_args(const CommandContext& ctx, const Json& args) {
    ReviewArgs out;
    auto path = arg<std::string>(ctx, args, "logPath");
    if (!path) return std::unexpected(path.error());
    auto base = arg<std::uint64_t>(ctx, args, "baseSystemTimeMs");
    if (!base) return std::unexpected(base.error());
    auto dur = arg<std::uint64_t>(ctx, args, "videoDurationMs");
    if (!dur) return std::unexpected(dur.error());
    out.log_path = *path;
    out.base = *base;
    out.dur = *dur;
    return out;
}

Result<Json> parse_game_combat_log_cmd(const CommandContext& ctx, const Json& args) {
    ParseRequest rq;
    auto ra = review_args(ctx, args);
    if (!ra) return std::unexpected(ra.error());
    auto player = arg<std::string>(ctx, args, "playerName");
    if (!player) return std::unexpected(player.error());
    auto game = arg<std::string>(ctx, args, "gameType");
    if (!game) return std::unexpected(game.error());
    auto tz = arg<std::int32_t>(ctx, args, "tzOffsetMinutes");
    if (!tz) return std::unexpected(tz.error());
    auto video = optional_arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    rq.log_path = ra->log_path;
    rq.base_ms = ra->base;
    rq.duration_ms = ra->dur;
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

// A command of one path argument `key`: `answer` of the path, or the argument's error.
template <typename Answer>
Result<Json> with_path_arg(const CommandContext& ctx, const Json& args, const char* key, Answer answer) {
    auto path = arg<std::string>(ctx, args, key);
    if (!path) return std::unexpected(path.error());
    return answer(*path);
}

// The base time read by `read`, as a JSON number.
template <typename Read>
Result<Json> base_time_json(Read read, const std::string& path) {
    auto v = read(path);
    if (!v) return std::unexpected(v.error());
    return Json(*v);
}

Result<Json> get_log_base_time_cmd(const CommandContext& ctx, const Json& args) {
    return with_path_arg(ctx, args, "logPath",
                         [](const std::string& p) { return base_time_json(&read_basetime_sidecar, p); });
}

Result<Json> get_log_base_time_by_video_cmd(const CommandContext& ctx, const Json& args) {
    return with_path_arg(ctx, args, "videoPath",
                         [](const std::string& p) { return base_time_json(&recording_base_time, p); });
}

Result<Json> behavior_metrics_cmd(const CommandContext& ctx, const Json& args) {
    return with_path_arg(ctx, args, "logPath", [](const std::string& p) {
        return run_job(kWorkerJoin, [&] { return json_of(compute_behavior_metrics(p), behavior_metrics_to_json); });
    });
}

Result<Json> behavior_metrics_by_video_cmd(const CommandContext& ctx, const Json& args) {
    return with_path_arg(ctx, args, "videoPath", [](const std::string& p) {
        return run_job(kWorkerJoin, [&] { return json_of(behavior_metrics_for_video(p), behavior_metrics_to_json); });
    });
}

Result<Json> recording_used_process_cmd(const CommandContext& ctx, const Json& args) {
    auto payload = arg<Json>(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    const auto request = read_process_usage_request(*payload);
    return run_job("", [&]() -> Result<Json> { return Json(recording_used_process(request)); });
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Result<Json> find_game_log_cmd(const CommandContext& ctx, const Json& args) {
    FindLogRequest rq;
    for (auto [key, field] : {std::pair{"gameType", &rq.game_type}, std::pair{"dir", &rq.dir},
                              std::pair{"videoPath", &rq.video_path}}) {
        auto v = arg<std::string>(ctx, args, key);
        if (!v) return std::unexpected(v.error());
        *field = std::move(*v);
    }
    return run_job("find_game_log join failed: ", [&]() -> Result<Json> {
        auto found = find_game_log_by_video_time(rq, known_wow_client_dirs());
        if (!found) return std::unexpected(found.error());
        return optional_text(*found);
    });
}

Result<Json> player_name_cmd(const CommandContext& ctx, const Json& args) {
    auto path = arg<std::string>(ctx, args, "logPath");
    if (!path) return std::unexpected(path.error());
    auto game = arg<std::string>(ctx, args, "gameType");
    if (!game) return std::unexpected(game.error());
    return run_job(kWorkerJoin, [&]() -> Result<Json> {
        auto name = extract_player_name_from_log(*path, *game);
        if (!name) return std::unexpected(name.error());
        return optional_text(*name);
    });
}

Result<Json> default_log_path_cmd(const CommandContext& ctx, const Json& args) {
    auto game = arg<std::string>(ctx, args, "gameType");
    if (!game) return std::unexpected(game.error());
    return run_job(kWorkerJoin, [&]() -> Result<Json> {
        auto found = detect_default_game_log_path(*game);
        // The game's log folder the program found itself: the pages may read it, as if the
        // person had chosen it (config/path_rule.h).
        if (found && !found->empty()) {
            const std::filesystem::path p(*found);
            std::error_code ec;
            if (std::filesystem::is_directory(p, ec)) config::remember_chosen_folder(p);
            else if (p.has_parent_path()) config::remember_chosen_folder(p.parent_path());
        }
        return optional_text(found);
    });
}

Result<Json> locate_log_cmd(const CommandContext& ctx, const Json& args) {
    auto game = arg<std::string>(ctx, args, "gameType");
    if (!game) return std::unexpected(game.error());
    auto dir = arg<std::string>(ctx, args, "dir");
    if (!dir) return std::unexpected(dir.error());
    return run_job(kWorkerJoin, [&]() -> Result<Json> {
        const bool wow = ascii_lower(*game) == "wow";
        return optional_text(locate_game_log_from_dir(*game, *dir, wow ? known_wow_client_dirs()
                                                                       : std::vector<std::filesystem::path>{}));
    });
}

Result<Json> locate_wow_cmd(const CommandContext& ctx, const Json& args) {
    auto dir = arg<std::string>(ctx, args, "wowDir");
    if (!dir) return std::unexpected(dir.error());
    return run_job(kWorkerJoin, [&]() -> Result<Json> { return optional_text(locate_wow_latest_log_from_dir(*dir)); });
}

Result<Json> wow_log_review_cmd(const CommandContext& ctx, const Json& args) {
    auto ra = review_args(ctx, args);
    if (!ra) return std::unexpected(ra.error());
    auto tz = arg<std::int32_t>(ctx, args, "tzOffsetMinutes");
    if (!tz) return std::unexpected(tz.error());
    return run_job(kWorkerJoin, [&]() -> Result<Json> {
        auto review = wow_log_review(ra->log_path, ra->base, ra->dur, *tz);
        if (!review) return std::unexpected(review.error());
        return app::prewritten_json_reply(game_parsers::write_wow_log_review(*review));
    });
}

Result<Json> wow_teach_moments_cmd(const CommandContext& ctx, const Json& args) {
    auto ra = review_args(ctx, args);
    if (!ra) return std::unexpected(ra.error());
    auto player = arg<std::string>(ctx, args, "playerName");
    if (!player) return std::unexpected(player.error());
    auto tz = arg<std::int32_t>(ctx, args, "tzOffsetMinutes");
    if (!tz) return std::unexpected(tz.error());
    auto trinket = optional_arg<bool>(ctx, args, "knownHasTrinket");
    if (!trinket) return std::unexpected(trinket.error());
    return run_job(kWorkerJoin, [&]() -> Result<Json> {
        auto frames = wow_teach_moments(ra->log_path, ra->base, ra->dur, *player, *tz, trinket->value_or(false));
        if (!frames) return std::unexpected(frames.error());
        Json out = Json::array();
        for (const auto& f : *frames) out.push_back(game_parsers::cc_freeze_frame_to_json(f));
        return out;
    });
}

Result<Json> coach_decision_review_cmd(const CommandContext& ctx, const Json& args) {
    auto ra = review_args(ctx, args);
    if (!ra) return std::unexpected(ra.error());
    auto player = arg<std::string>(ctx, args, "playerName");
    if (!player) return std::unexpected(player.error());
    auto raw = arg<Json>(ctx, args, "events");
    if (!raw) return std::unexpected(raw.error());
    auto events = game_parsers::read_game_highlight_events(*raw);
    if (!events) return fail_text(app::invalid_args_text("events", ctx.command, events.error().message));
    return run_job(kWorkerJoin, [&]() -> Result<Json> {
        Json out = Json::array();
        for (const auto& e : review_coach_decisions(ra->log_path, ra->base, ra->dur, *player, *events)) {
            out.push_back(game_parsers::coach_decision_entry_to_json(e));
        }
        return out;
    });
}

Result<Json> wow_combatlog_status_cmd(const CommandContext&, const Json&) {
    auto status = run_job(kWorkerJoin, [] { return Result<Json>(game_parsers::check_wow_combatlog_status()); });
    if (status) game_parsers::note_combatlog_status(*status);
    return status;
}

Result<Json> wow_recording_check_cmd(const CommandContext& ctx, const Json& args) {
    auto payload = arg<Json>(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    return run_job(kWorkerJoin, [&]() -> Result<Json> { return Json{{"wow", wow_recording_check(*payload)}}; });
}

Result<Json> record_hud_resize_cmd(const CommandContext& ctx, const Json& args) {
    auto payload = arg<Json>(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    if (auto r = record_hud_resize(ctx.shell, *payload); !r) return std::unexpected(r.error());
    return Json(nullptr);
}

Result<Json> track_region_cmd(const CommandContext& ctx, const Json& args) {
    auto payload = arg<Json>(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    auto request = read_track_req(*payload);
    if (!request) return fail("track_region: {}", request.error().message);
    return run_job("track_region: ", [&]() -> Result<Json> {
        auto report = track_region(*request);
        if (!report) return std::unexpected(report.error());
        return track_report_to_json(*report);
    });
}

Result<Json> quest_route_fact_cmd(const app::CommandContext& ctx, const Json& args) {
    auto payload = app::arg_value(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    return game_parsers::quest_route_fact(*payload);
}

}  // namespace

Result<void> register_analysis_commands() {
    const std::pair<const char*, std::pair<CommandKind, app::CommandHandler>> commands[] = {
        {cmd::parse_game_combat_log, {CommandKind::Blocking, parse_game_combat_log_cmd}},
        {cmd::get_log_base_time, {CommandKind::Sync, get_log_base_time_cmd}},
        {cmd::get_log_base_time_by_video, {CommandKind::Sync, get_log_base_time_by_video_cmd}},
        {cmd::calculate_behavior_metrics, {CommandKind::Blocking, behavior_metrics_cmd}},
        {cmd::calculate_behavior_metrics_by_video, {CommandKind::Blocking, behavior_metrics_by_video_cmd}},
        {cmd::recording_used_process, {CommandKind::Blocking, recording_used_process_cmd}},
        {cmd::find_game_log_by_video_time, {CommandKind::Blocking, find_game_log_cmd}},
        {cmd::extract_player_name_from_log, {CommandKind::Blocking, player_name_cmd}},
        {cmd::detect_default_game_log_path, {CommandKind::Blocking, default_log_path_cmd}},
        {cmd::locate_game_log_from_dir, {CommandKind::Blocking, locate_log_cmd}},
        {cmd::locate_wow_latest_log_from_dir, {CommandKind::Blocking, locate_wow_cmd}},
        {cmd::wow_log_review, {CommandKind::Blocking, wow_log_review_cmd}},
        {cmd::wow_teach_moments, {CommandKind::Blocking, wow_teach_moments_cmd}},
        {cmd::coach_decision_review, {CommandKind::Blocking, coach_decision_review_cmd}},
        {cmd::wow_combatlog_status, {CommandKind::Blocking, wow_combatlog_status_cmd}},
        {cmd::wow_recording_check, {CommandKind::Blocking, wow_recording_check_cmd}},
        {cmd::record_hud_resize, {CommandKind::Async, record_hud_resize_cmd}},
        {cmd::track_region, {CommandKind::Blocking, track_region_cmd}},
        {cmd::quest_route_fact, {CommandKind::Async, quest_route_fact_cmd}},
    };
    for (const auto& [name, spec] : commands) {
        if (auto r = app::register_command({name, spec.first, spec.second}); !r) return r;
    }
    return {};
}

}  // namespace velkaro::analysis
