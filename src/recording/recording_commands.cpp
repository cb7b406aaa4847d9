// Registering the recording commands and the webcam recording's targets.
#include "kernel/command_names.h"
#include "recording/recording_commands.h"

#include <type_traits>

#include "input/game_telemetry.h"
#include "input/input_log_files.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/shell_services.h"
#include "media_io/ffmpeg_child.h"
#include "recording/audio_devices.h"
#include "recording/audio_tools.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_log_queries.h"
#include "recording/recording_options.h"
#include "recording/simple_export.h"
#include "recording/video_encoder.h"
#include "recording/voiceover.h"
#include "recording/webcam_files.h"
#include "util/log.h"

namespace velkaro::recording {

using media_io::find_ffmpeg;
using media_io::recorder_log;

namespace fs = std::filesystem;
using app::CommandContext;
using app::CommandKind;

namespace {

void add(std::string name, CommandKind kind, app::CommandHandler handler) {
    if (auto r = app::register_command({std::move(name), kind, std::move(handler)}); !r) {
        recorder_log()->warn("[FFmpeg] command not registered: {}", r.error().message);
    }
}

// A handler's reply from a result: the value itself, or null for a plain success.
template <class T>
Result<Json> reply(Result<T> r) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<T>) return Json(nullptr);
    else return Json(*r);
}

// A command whose one string argument `key` is handed to `fn`.
void add_path_command(std::string name, const char* key, Result<Json> (*fn)(std::string_view)) {
    add(std::move(name), CommandKind::Blocking, [key, fn](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, key);
        if (!path) return std::unexpected(path.error());
        return fn(*path);
    });
}

// Where a webcam recording goes: its file, and its position data with the file for it.
struct WebcamTarget {
    std::string output_path;
    std::string pos_data;
    std::string pos_path;
};

Result<WebcamTarget> webcam_target(const CommandContext& ctx, const Json& args) {
    auto out = app::arg<std::string>(ctx, args, "outputPath");
    if (!out) return std::unexpected(out.error());
    auto pos = app::arg<std::string>(ctx, args, "posData");
    if (!pos) return std::unexpected(pos.error());
    auto pos_path = app::arg<std::string>(ctx, args, "posPath");
    if (!pos_path) return std::unexpected(pos_path.error());
    return WebcamTarget{std::move(*out), std::move(*pos), std::move(*pos_path)};
}

// The base path (folder + stem) of the running recording, else of the game-telemetry log
// (its name without the log suffix), else nothing.
std::optional<std::string> recording_base_path() {
    if (auto out = running_output_path()) return (out->parent_path() / out->stem()).string();
    if (auto log = input::game_telemetry_log_path()) {
        const std::string stem = input::input_log_video_stem(*log).value_or(log->stem().string());
        return (log->parent_path() / stem).string();
    }
    return std::nullopt;
}

}  // namespace

// get_recording_base_path waits while a stop finishes its files, so it never runs on the
// UI thread.
void register_recording_commands() {
    // A recording that stopped by itself (its recorder ended) is reported to the pages.
    set_recording_ended_listener(
        [](const StopRecordingResult& result) { (void)app::emit_all("recording-ended", result.to_json()); });
    // The sound of a running recording ended by itself: the HUD and the pages hear it at once.
    set_recording_sound_lost_listener([](double at_s, const std::string& text) {
        (void)app::emit_all("recording-sound-lost", Json{{"at_s", at_s}, {"text", text}});
    });
    // Frames of the running recording are being lost: the HUD and the pages hear it at once.
    set_recording_frames_lost_listener([](const FramesLostNews& news) {
        (void)app::emit_all("recording-frames-dropped", Json{{"at_s", news.at_s},
                                                             {"dropped", news.lost},
                                                             {"cause", std::string(frames_lost_cause_name(news.cause))},
                                                             {"text", news.text}});
    });
    // The chosen microphone is not in the running recording: gone during it (at_s), or
    // not there at its start (at_s null).
    set_recording_microphone_lost_listener([](std::optional<double> at_s, const std::string& device, const std::string& text) {
        (void)app::emit_all("recording-microphone-lost",
                            Json{{"at_s", at_s ? Json(*at_s) : Json(nullptr)}, {"device", device}, {"text", text}});
    });
    add(cmd::start_ffmpeg_recording, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto raw = app::optional_arg_value(ctx, args, "options");
        if (!raw) return std::unexpected(raw.error());
        auto options = read_recording_options(raw->value_or(Json(nullptr)));
        if (!options) return fail_text(app::invalid_args_text("options", ctx.command, options.error().message));
        const bool was_active = is_recording_active();
        auto result = start_ffmpeg_recording(ctx.shell, *options);
        if (!result.success && !was_active) restore_desktop_icons();
        return result.to_json();
    });
    add(cmd::stop_ffmpeg_recording, CommandKind::Blocking, [](const CommandContext& ctx, const Json&) -> Result<Json> {
        return stop_ffmpeg_recording(ctx.shell).to_json();
    });
    add(cmd::hide_record_hud_now, CommandKind::Sync, [](const CommandContext& ctx, const Json&) -> Result<Json> {
        close_record_hud(ctx.shell);
        return Json(nullptr);
    });
    add(cmd::get_recording_base_path, CommandKind::Blocking, [](const CommandContext&, const Json&) -> Result<Json> {
        auto p = recording_base_path();
        return p ? Json(*p) : Json(nullptr);
    });
    add(cmd::check_ffmpeg_available, CommandKind::Blocking, [](const CommandContext&, const Json&) -> Result<Json> {
        Json j = Json::object();
        auto ffmpeg = find_ffmpeg();
        j["available"] = ffmpeg.has_value();
        j["path"] = ffmpeg ? Json(*ffmpeg) : Json(nullptr);
        j["encoder"] = ffmpeg ? Json(detect_video_encoder(*ffmpeg)) : Json(nullptr);
        return j;
    });
    add(cmd::test_audio_capture, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto device = app::optional_arg<std::string>(ctx, args, "device");
        if (!device) return std::unexpected(device.error());
        auto ffmpeg = find_ffmpeg();
        if (!ffmpeg) return fail_text("FFmpeg not found. Please install FFmpeg and add it to PATH.");
        return test_audio_capture(*ffmpeg, *device);
    });
    // The sound server's names for its sources, for the pages' device lists (two of one
    // name told apart).
    add(cmd::describe_audio_devices, CommandKind::Blocking, [](const CommandContext&, const Json&) -> Result<Json> {
        Json out = Json::object();
        if (auto described = describe_audio_devices()) {
            for (auto& [name, label] : distinct_device_labels(*described)) out[name] = label;
        }
        return out;
    });
    add(cmd::save_data_url_file, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "path");
        if (!path) return std::unexpected(path.error());
        auto data = app::arg<std::string>(ctx, args, "dataUrl");
        if (!data) return std::unexpected(data.error());
        auto write = app::shell_services().write_data_url_file;
        if (!write) return fail_text("Saving a data URL is not available in this process");
        return reply(write(*path, *data));
    });
    add_path_command(cmd::original_bed_volume, "path", &original_bed_volume);
    add(cmd::voiceover_record_start, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        // The microphone the person chose for recordings (Home ▸ Microphone).
        std::string microphone;
        if (ctx.state) {
            const Json settings = ctx.state->settings_snapshot();
            if (auto at = settings.find("micDevice"); at != settings.end() && at->is_string()) microphone = at->get<std::string>();
        }
        auto started = voiceover_record_start(*video, microphone);
        if (!started) return std::unexpected(started.error());
        return started->to_json();
    });
    add(cmd::voiceover_record_stop, CommandKind::Blocking,
        [](const CommandContext&, const Json&) -> Result<Json> { return voiceover_record_stop(); });
    add(cmd::voiceover_delete, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "path");
        if (!path) return std::unexpected(path.error());
        return reply(voiceover_delete(*path));
    });
    add_path_command(cmd::voiceover_normalize_take, "path", &voiceover_normalize_take);
    add(cmd::voiceover_denoise_take, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "path");
        if (!path) return std::unexpected(path.error());
        auto level = app::optional_arg<std::string>(ctx, args, "level");
        if (!level) return std::unexpected(level.error());
        return voiceover_denoise_take(*path, level->value_or("standard"));
    });
    add_path_command(cmd::presenter_extract_audio, "videoPath", &presenter_extract_audio);
    add(cmd::detect_silence, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "videoPath");
        if (!path) return std::unexpected(path.error());
        auto noise = app::arg<double>(ctx, args, "noiseDb");
        if (!noise) return std::unexpected(noise.error());
        auto min_s = app::arg<double>(ctx, args, "minSilenceS");
        if (!min_s) return std::unexpected(min_s.error());
        return detect_silence(*path, *noise, *min_s);
    });
    add(cmd::save_webcam_recording, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto data = app::arg<std::vector<std::uint8_t>>(ctx, args, "videoData");
        if (!data) return std::unexpected(data.error());
        auto target = webcam_target(ctx, args);
        if (!target) return std::unexpected(target.error());
        return reply(save_webcam_recording(std::string(data->begin(), data->end()), target->output_path,
                                           target->pos_data, target->pos_path, recording_base_path()));
    });
    add(cmd::append_webcam_chunk, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto data = app::arg<std::vector<std::uint8_t>>(ctx, args, "chunkData");
        if (!data) return std::unexpected(data.error());
        auto out = app::arg<std::string>(ctx, args, "outputPath");
        if (!out) return std::unexpected(out.error());
        return reply(append_webcam_chunk(std::string(data->begin(), data->end()), *out, recording_base_path()));
    });
    add(cmd::finalize_webcam_recording, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto target = webcam_target(ctx, args);
        if (!target) return std::unexpected(target.error());
        return reply(
            finalize_webcam_recording(target->output_path, target->pos_data, target->pos_path, recording_base_path()));
    });
    add_path_command(cmd::get_live_marks, "videoPath", &get_live_marks);
    add_path_command(cmd::get_log_markers, "videoPath", &get_log_markers);
    add_path_command(cmd::get_interaction_times, "videoPath", &get_interaction_times);
    add_path_command(cmd::get_away_spans, "videoPath", &get_away_spans);
    add_path_command(cmd::sniff_telemetry, "videoPath", &sniff_telemetry);
    add(cmd::get_agent_milestones, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "videoPath");
        if (!path) return std::unexpected(path.error());
        auto source = app::optional_arg<std::string>(ctx, args, "source");
        if (!source) return std::unexpected(source.error());
        auto session = app::optional_arg<std::string>(ctx, args, "session");
        if (!session) return std::unexpected(session.error());
        return get_agent_milestones(*path, *source, *session);
    });
    add(cmd::export_recording, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto raw = app::arg_value(ctx, args, "options");
        if (!raw) return std::unexpected(raw.error());
        auto options = read_export_options(*raw);
        if (!options) return fail_text(app::invalid_args_text("options", ctx.command, options.error().message));
        return reply(run_simple_export(std::move(*options)));
    });
}

}  // namespace velkaro::recording
