// The beats, highlight reel and voicing commands.
#include "director/beats/beats_commands.h"

#include "director/beats/beats.h"
#include "director/beats/narration.h"
#include "director/beats/reel.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/events.h"
#include "platform/child_guard.h"
#include "platform/paths.h"
#include "director/beats/beats_log.h"
#include "kernel/commands.h"
#include "media_io/ffmpeg_args.h"
#include "util/record_reader.h"
#include "voice/voice_commands.h"

namespace velkaro::director {
namespace {

Result<Json> beat_extract_command(const app::CommandContext& ctx, const Json& args) {
    auto video = app::arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    // A path from the page: only an existing regular local file is read or written beside.
    if (auto checked = media_io::checked_media_path(*video); !checked) return std::unexpected(checked.error());
    return load_or_extract_beats(*video);
}

// An optional argument read by `reader`; its message goes into the dispatch's argument error.
template <typename T>
Result<std::optional<T>> optional_record(const app::CommandContext& ctx, const Json& args, std::string_view key,
                                         Result<T> (*reader)(const Json&)) {
    auto v = app::optional_arg_value(ctx, args, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<T>{};
    auto r = reader(**v);
    if (!r) return fail_text(app::invalid_args_text(key, ctx.command, r.error().message));
    return std::optional<T>(std::move(*r));
}

Result<std::vector<ReelUserEvent>> read_events(const Json& v) { return records::read_list_of(v, &read_reel_user_event); }
Result<std::vector<SpeedRange>> read_speeds(const Json& v) { return records::read_list_of(v, &read_speed_range); }
Result<TimePair> read_window(const Json& v) { return records::read_pair<double, double>(v, &records::read_number, &records::read_number); }

Result<Json> highlight_reel_command(const app::CommandContext& ctx, const Json& args) {
    auto video = app::arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    auto target = app::optional_arg<double>(ctx, args, "targetSecs");
    if (!target) return std::unexpected(target.error());
    auto events = optional_record(ctx, args, "userEvents", &read_events);
    if (!events) return std::unexpected(events.error());
    auto speeds = optional_record(ctx, args, "userSpeedRanges", &read_speeds);
    if (!speeds) return std::unexpected(speeds.error());
    auto reserve = app::optional_arg<double>(ctx, args, "cardReserveSecs");
    if (!reserve) return std::unexpected(reserve.error());
    auto window = optional_record(ctx, args, "srcWindow", &read_window);
    if (!window) return std::unexpected(window.error());
    if (auto checked = media_io::checked_media_path(*video); !checked) return std::unexpected(checked.error());
    const double t = *target ? std::max(**target, 5.0) : 45.0;
    return run_highlight_reel(*video, t, *reserve, events->value_or(std::vector<ReelUserEvent>{}),
                              clean_speed_ranges(speeds->value_or(std::vector<SpeedRange>{})), *window);
}

Result<Json> voice_narration_command(const app::CommandContext& ctx, const Json& args) {
    auto video = app::arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    auto seg_value = app::arg_value(ctx, args, "segments");
    if (!seg_value) return std::unexpected(seg_value.error());
    auto segs = read_narr_segs(*seg_value);
    if (!segs) return fail_text(app::invalid_args_text("segments", ctx.command, segs.error().message));
    VoiceSettings s;
    auto named = voice::read_local_voice_args(ctx, args);
    if (!named) return std::unexpected(named.error());
    auto speed = app::optional_arg<double>(ctx, args, "speed");
    if (!speed) return std::unexpected(speed.error());
    auto emotion = app::optional_arg<std::string>(ctx, args, "emotion");
    if (!emotion) return std::unexpected(emotion.error());
    auto lang = app::optional_arg<std::string>(ctx, args, "lang");
    if (!lang) return std::unexpected(lang.error());
    auto cloud = app::optional_arg_value(ctx, args, "cloud");
    if (!cloud) return std::unexpected(cloud.error());
    if (*cloud) {
        auto c = voice::read_cloud_tts(**cloud);
        if (!c) return fail_text(app::invalid_args_text("cloud", ctx.command, c.error().message));
        s.cloud = std::move(*c);
    }
    s.engine = named->engine, s.voice = named->voice, s.sid = named->sid, s.speed = *speed, s.emotion = *emotion, s.lang = *lang;
    // The recording's folder receives the clips: only an existing local file names it.
    auto checked = media_io::checked_media_path(*video);
    if (!checked) return std::unexpected(checked.error());
    VoicingContext vctx;
    vctx.settings = ctx.state ? ctx.state->settings_snapshot() : Json::object();
    vctx.emit = [](std::string_view event, const Json& payload) { (void)app::emit_all(event, payload); };
    vctx.log_dir = platform::app_data_dir() / "logs";
    return run_narration_voicing(vctx, checked->string(), *segs, s);
}

// director_speaking_rate {videoPath, engine?, voice?, sid?, speed?, lang?}: the rate the
// voice speaks at, {perSecond, unit: "characters" | "words", cached}, measured once per voice.
Result<Json> speaking_rate_command(const app::CommandContext& ctx, const Json& args) {
    auto video = app::arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    VoiceSettings s;
    auto named = voice::read_local_voice_args(ctx, args);
    if (!named) return std::unexpected(named.error());
    auto speed = app::optional_arg<double>(ctx, args, "speed");
    if (!speed) return std::unexpected(speed.error());
    auto lang = app::optional_arg<std::string>(ctx, args, "lang");
    if (!lang) return std::unexpected(lang.error());
    auto cloud = app::optional_arg_value(ctx, args, "cloud");
    if (!cloud) return std::unexpected(cloud.error());
    if (*cloud && !(*cloud)->is_null()) s.cloud = voice::CloudTts{};
    s.engine = named->engine, s.voice = named->voice, s.sid = named->sid, s.speed = *speed, s.lang = *lang;
    auto checked = media_io::checked_media_path(*video);
    if (!checked) return std::unexpected(checked.error());
    VoicingContext vctx;
    vctx.settings = ctx.state ? ctx.state->settings_snapshot() : Json::object();
    vctx.log_dir = platform::app_data_dir() / "logs";
    auto rate = measure_speaking_rate(vctx, checked->string(), s, platform::app_data_dir() / "voice_rates.json");
    if (!rate) return std::unexpected(rate.error());
    return Json{{"perSecond", rate->per_second}, {"unit", rate->characters ? "characters" : "words"}, {"cached", rate->cached}};
}

// director_prune_takes {videoPath, keep: [path]}: the recording's takes no line uses removed.
Result<Json> prune_takes_command(const app::CommandContext& ctx, const Json& args) {
    auto video = app::arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    auto keep = app::arg<std::vector<std::string>>(ctx, args, "keep");
    if (!keep) return std::unexpected(keep.error());
    auto checked = media_io::checked_media_path(*video);
    if (!checked) return std::unexpected(checked.error());
    return prune_narration_clips(checked->string(), *keep);
}

Result<Json> cancel_voice_command(const app::CommandContext&, const Json&) {
    voice_cancel_flag().store(true, std::memory_order_release);
    const auto n = platform::cancel_running_children();
    ai_director_log()->info("[AI-Director] cancelled: {} child processes ended", n);
    return Json(n);
}

// A job that ends abnormally answers with the command's own join-failure text.
app::CommandHandler joined(const char* what, Result<Json> (*handler)(const app::CommandContext&, const Json&)) {
    return [what, handler](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
        try {
            return handler(ctx, args);
        } catch (const std::exception& e) {
            return fail("{} join failed: {}", what, e.what());
        } catch (...) {
            return fail("{} join failed: unknown failure", what);
        }
    };
}

}  // namespace

Result<void> register_beats_commands() {
    const std::vector<app::Command> commands = {
        {cmd::beat_extract, app::CommandKind::Blocking, joined("beat extract", &beat_extract_command)},
        {cmd::highlight_reel_select, app::CommandKind::Blocking, joined("reel select", &highlight_reel_command)},
        {cmd::director_voice_narration, app::CommandKind::Blocking, joined("director voice", &voice_narration_command)},
        {cmd::cancel_voice_narration, app::CommandKind::Blocking, &cancel_voice_command},
        {cmd::director_prune_takes, app::CommandKind::Blocking, joined("prune takes", &prune_takes_command)},
        {cmd::director_speaking_rate, app::CommandKind::Blocking, joined("speaking rate", &speaking_rate_command)},
    };
    for (const auto& c : commands)
        if (auto r = app::register_command(c); !r) return r;
    return {};
}

}  // namespace velkaro::director
