// Registering the speech, recognition and avatar commands.
#include "kernel/command_names.h"
#include "voice/voice_commands.h"

#include "kernel/app_state.h"
#include "config/path_rule.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/text.h"
#include "platform/paths.h"
#include "voice/asr.h"
#include "voice/cloud_tts.h"
#include "voice/digital_human.h"
#include "voice/speech_download.h"
#include "voice/tts_local.h"
#include "voice/tts_paths.h"
#include "voice/tts_voices.h"

namespace velkaro::voice {
namespace {

using app::CommandContext;
using app::CommandKind;

void add(std::string name, CommandKind kind, app::CommandHandler handler) {
    if (auto r = app::register_command({std::move(name), kind, std::move(handler)}); !r) {
        log_for("tts")->warn("[TTS] command not registered: {}", r.error().message);
    }
}

// A job that ends abnormally (it throws) answers with the command's own join text.
app::CommandHandler failing_with(std::string_view join_text, app::CommandHandler handler) {
    return [join_text, handler = std::move(handler)](const CommandContext& ctx, const Json& args) -> Result<Json> {
        try {
            return handler(ctx, args);
        } catch (...) {
            return fail("{}{}", join_text, describe_exception(std::current_exception()));
        }
    };
}

Json settings_of(const CommandContext& ctx) { return ctx.state ? ctx.state->settings_snapshot() : Json::object(); }

AsrContext asr_context(const CommandContext& ctx) {
    AsrContext a;
    a.settings = settings_of(ctx);
    a.emit = [](std::string_view event, const Json& payload) { (void)app::emit_all(event, payload); };
    a.log_dir = platform::app_data_dir() / "logs";
    return a;
}

Result<Json> null_or(Result<void> r) {
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
}

// The speech commands: engine bundles, local and custom voices, synthesis, cloud voices.
void register_speech_commands() {
    add(cmd::tts_status, CommandKind::Async, [](const CommandContext&, const Json&) -> Result<Json> { return tts_status(); });
    // A Kokoro model folder the person picked in a dialog, linked into the speech folder.
    add(cmd::tts_use_kokoro_folder, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "path");
        if (!path) return std::unexpected(path.error());
        auto picked = config::check_page_folder(*path, config::PathUse::Read);  // picked in a dialog
        if (!picked) return std::unexpected(picked.error());
        if (auto used = use_kokoro_model_folder(*path); !used) return std::unexpected(used.error());
        return tts_status();
    });
    add(cmd::tts_download, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto url = app::arg<std::string>(ctx, args, "url");
        if (!url) return std::unexpected(url.error());
        return null_or(tts_download(*url, tts_download_settings(settings_of(ctx)),
                                    [](const Json& p) { (void)app::emit_all("tts-download-progress", p); }));
    });
    // A bundle no digest is known for, fetched for the person to judge (trust it once).
    add(cmd::tts_download_unverified, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto url = app::arg<std::string>(ctx, args, "url");
        if (!url) return std::unexpected(url.error());
        return tts_download_unverified(*url, tts_download_settings(settings_of(ctx)),
                                       [](const Json& p) { (void)app::emit_all("tts-download-progress", p); });
    });
    add(cmd::tts_cancel_download, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        tts_cancel_download();
        return Json(nullptr);
    });
    add(cmd::tts_generate, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto text = app::arg<std::string>(ctx, args, "text");
        if (!text) return std::unexpected(text.error());
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        auto speed = app::optional_arg<double>(ctx, args, "speed");
        if (!speed) return std::unexpected(speed.error());
        auto cloud = app::optional_arg_value(ctx, args, "cloud");
        if (!cloud) return std::unexpected(cloud.error());
        if (*cloud) {
            auto settings = read_cloud_tts(**cloud);
            if (!settings) return fail_text(app::invalid_args_text("cloud", ctx.command, settings.error().message));
            return cloud_tts_synthesize(*settings, *text, *video, speed->value_or(1.0),
                                        cloud_endpoints(settings_of(ctx)));
        }
        LocalTtsRequest req;
        req.text = *text;
        req.video_path = *video;
        req.speed = *speed;
        auto voice = read_local_voice_args(ctx, args);
        if (!voice) return std::unexpected(voice.error());
        auto emotion = app::optional_arg<std::string>(ctx, args, "emotion");
        if (!emotion) return std::unexpected(emotion.error());
        req.engine = std::move(voice->engine);
        req.voice = std::move(voice->voice);
        req.sid = voice->sid;
        req.emotion = *emotion;
        return local_tts_synthesize(req);
    });
    add(cmd::tts_hq_presets, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        return tts_hq_presets();
    });
    add(cmd::tts_add_hq_voice, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto name = app::arg<std::string>(ctx, args, "name");
        if (!name) return std::unexpected(name.error());
        auto instruct = app::arg<std::string>(ctx, args, "instruct");
        if (!instruct) return std::unexpected(instruct.error());
        const std::string trimmed = std::string(trim_unicode_white(*instruct));
        if (utf8_code_points(trimmed).size() < 8) return fail_text("the voice description is too short");
        auto r = design_hq_voice(*name, trimmed);
        if (!r) return std::unexpected(r.error());
        return Json{{"id", r->id}, {"name", r->name}, {"previewPath", r->preview_path}};
    });
    add(cmd::tts_list_voices, CommandKind::Async, [](const CommandContext&, const Json&) -> Result<Json> {
        return voices_to_json(load_voices());
    });
    add(cmd::tts_delete_voice, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto id = app::arg<std::string>(ctx, args, "id");
        if (!id) return std::unexpected(id.error());
        return null_or(delete_voice(*id));
    });
    add(cmd::tts_rename_voice, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto id = app::arg<std::string>(ctx, args, "id");
        if (!id) return std::unexpected(id.error());
        auto name = app::arg<std::string>(ctx, args, "name");
        if (!name) return std::unexpected(name.error());
        return null_or(rename_voice(*id, *name));
    });
    add(cmd::tts_clone_voice, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto ref = app::arg<std::string>(ctx, args, "refPath");
        if (!ref) return std::unexpected(ref.error());
        auto lang = app::optional_arg<std::string>(ctx, args, "lang");
        if (!lang) return std::unexpected(lang.error());
        auto name = app::optional_arg<std::string>(ctx, args, "name");
        if (!name) return std::unexpected(name.error());
        const bool chinese = !*lang || (*lang)->starts_with("zh");
        auto r = clone_voice(*ref, chinese, name->value_or(""));
        if (!r) return std::unexpected(r.error());
        return Json{{"id", r->id}, {"name", r->name}, {"previewPath", r->preview_path}};
    });
    add(cmd::elevenlabs_list_voices, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto key = app::arg<std::string>(ctx, args, "apiKey");
        if (!key) return std::unexpected(key.error());
        return elevenlabs_list_voices(*key, cloud_endpoints(settings_of(ctx)));
    });

}

// The recognition commands: transcription and its models.
void register_recognition_commands() {
    add(cmd::asr_transcribe, CommandKind::Blocking, failing_with("asr task join failed: ", [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        auto language = app::optional_arg<std::string>(ctx, args, "language");
        if (!language) return std::unexpected(language.error());
        auto start = app::optional_arg<double>(ctx, args, "rangeStart");
        if (!start) return std::unexpected(start.error());
        auto end = app::optional_arg<double>(ctx, args, "rangeEnd");
        if (!end) return std::unexpected(end.error());
        auto list = app::optional_arg<std::vector<std::vector<double>>>(ctx, args, "ranges");
        if (!list) return std::unexpected(list.error());
        auto model = app::optional_arg<std::string>(ctx, args, "model");
        if (!model) return std::unexpected(model.error());
        std::vector<std::pair<double, double>> ranges;
        if (*list && !(*list)->empty()) {
            for (const auto& r : **list) {
                if (r.size() != 2) {
                    return fail_text(app::invalid_args_text("ranges", ctx.command,
                                                            fmt::format("invalid length {}, expected a tuple of size 2", r.size())));
                }
                ranges.emplace_back(r[0], r[1]);
            }
        } else if (*start && *end) {
            ranges.emplace_back(**start, **end);
        }
        auto actx = asr_context(ctx);
        actx.stop = asr_transcribe_token();
        auto cues = transcribe_media(actx, *video, *language, normalize_asr_ranges(ranges), *model);
        if (!cues) return std::unexpected(cues.error());
        return cues_to_json(*cues);
    }));
    add(cmd::asr_status, CommandKind::Async, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto model = app::optional_arg<std::string>(ctx, args, "model");
        if (!model) return std::unexpected(model.error());
        return asr_status(*model, settings_of(ctx));
    });
    add(cmd::asr_download_model, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto url = app::arg<std::string>(ctx, args, "url");
        if (!url) return std::unexpected(url.error());
        auto model = app::optional_arg<std::string>(ctx, args, "model");
        if (!model) return std::unexpected(model.error());
        return null_or(asr_download_model(*url, *model, settings_of(ctx),
                                          [](const Json& p) { (void)app::emit_all("asr-download-progress", p); }));
    });
    // A model no digest is known for, fetched for the person to judge (trust it once).
    add(cmd::asr_download_model_unverified, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto url = app::arg<std::string>(ctx, args, "url");
        if (!url) return std::unexpected(url.error());
        auto model = app::optional_arg<std::string>(ctx, args, "model");
        if (!model) return std::unexpected(model.error());
        return asr_download_model_unverified(*url, *model, settings_of(ctx),
                                             [](const Json& p) { (void)app::emit_all("asr-download-progress", p); });
    });
    // A whisper model file the person picked in a dialog, checked and kept in the store.
    add(cmd::asr_use_model_file, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "path");
        if (!path) return std::unexpected(path.error());
        auto model = app::optional_arg<std::string>(ctx, args, "model");
        if (!model) return std::unexpected(model.error());
        auto picked = config::check_page_path(*path, config::PathUse::Read);  // picked in a dialog
        if (!picked) return std::unexpected(picked.error());
        return asr_use_model_file(*path, *model, settings_of(ctx));
    });
    add(cmd::asr_cancel_download, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        asr_cancel_download();
        return Json(nullptr);
    });
    // Stops the transcriptions running now: their FFmpeg or whisper-cli child is killed and
    // each `asr_transcribe` answers "cancelled".
    add(cmd::asr_cancel_transcribe, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        asr_cancel_transcribe();
        return Json(nullptr);
    });
    add(cmd::pack_vosk_model, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto payload = app::arg_value(ctx, args, "payload");
        if (!payload) return std::unexpected(payload.error());
        return fail_text("packing voice models is not available yet");
    });
}

// The talking-avatar commands and the cloud voice lists.
void register_avatar_commands() {
    add(cmd::dh_generate, CommandKind::Blocking, failing_with("dh task join failed: ", [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        DhRequest r;
        for (auto [key, slot] : {std::pair{"photoPath", &r.photo_path}, std::pair{"audioPath", &r.audio_path},
                                 std::pair{"apiKey", &r.api_key}, std::pair{"outDir", &r.out_dir}}) {
            auto v = app::arg<std::string>(ctx, args, key);
            if (!v) return std::unexpected(v.error());
            *slot = *v;
        }
        for (auto [key, slot] : {std::pair{"audioOffset", &r.audio_offset}, std::pair{"audioDur", &r.audio_dur}}) {
            auto v = app::arg<double>(ctx, args, key);
            if (!v) return std::unexpected(v.error());
            *slot = *v;
        }
        for (auto [key, slot] : {std::pair{"model", &r.model}, std::pair{"nameHint", &r.name_hint},
                                 std::pair{"provider", &r.provider}, std::pair{"prompt", &r.prompt}}) {
            auto v = app::optional_arg<std::string>(ctx, args, key);
            if (!v) return std::unexpected(v.error());
            *slot = *v;
        }
        auto path = dh_generate(r, [](const std::string& stage) { (void)app::emit_all("dh-progress", stage); },
                                avatar_endpoints(settings_of(ctx)));
        if (!path) return std::unexpected(path.error());
        return Json(*path);
    }));
    add(cmd::dh_concat_audio, CommandKind::Blocking, failing_with("join: ", [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto raw = app::arg_value(ctx, args, "clips");
        if (!raw) return std::unexpected(raw.error());
        auto out_dir = app::arg<std::string>(ctx, args, "outDir");
        if (!out_dir) return std::unexpected(out_dir.error());
        if (!raw->is_array()) return fail_text(app::invalid_args_text("clips", ctx.command, "invalid type, expected a sequence"));
        std::vector<VoiceClip> clips;
        for (const auto& c : *raw) {
            if (!c.is_array() || c.size() != 4 || !c[0].is_string() || !c[1].is_number() || !c[2].is_number() ||
                !c[3].is_number()) {
                return fail_text(app::invalid_args_text("clips", ctx.command, "expected [path, start, offset, duration]"));
            }
            clips.push_back({c[0].get<std::string>(), c[1].get<double>(), c[2].get<double>(), c[3].get<double>()});
        }
        return dh_concat_audio(clips, *out_dir);
    }));
    add(cmd::dh_probe_replicate, CommandKind::Blocking, failing_with("join: ", [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto token = app::arg<std::string>(ctx, args, "token");
        if (!token) return std::unexpected(token.error());
        auto model = app::arg<std::string>(ctx, args, "model");
        if (!model) return std::unexpected(model.error());
        return probe_replicate_model(*token, *model, avatar_endpoints(settings_of(ctx)));
    }));
    add(cmd::gemini_list_voices, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto key = app::arg<std::string>(ctx, args, "apiKey");
        if (!key) return std::unexpected(key.error());
        return gemini_list_voices(*key, cloud_endpoints(settings_of(ctx)));
    });
}

}  // namespace

Result<LocalVoiceArgs> read_local_voice_args(const CommandContext& ctx, const Json& args) {
    LocalVoiceArgs out;
    auto engine = app::optional_arg<std::string>(ctx, args, "engine");
    if (!engine) return std::unexpected(engine.error());
    auto voice = app::optional_arg<std::string>(ctx, args, "voice");
    if (!voice) return std::unexpected(voice.error());
    auto sid = app::optional_arg<std::uint32_t>(ctx, args, "sid");
    if (!sid) return std::unexpected(sid.error());
    out.engine = std::move(*engine);
    out.voice = std::move(*voice);
    out.sid = *sid;
    return out;
}

void register_voice_commands() {
    register_speech_commands();
    register_recognition_commands();
    register_avatar_commands();
}

}  // namespace velkaro::voice
