// Registering the capture commands, with their argument checks and guarded asynchronous
// work.
#include "capture/capture_commands.h"

#include "capture/cmd_capture.h"
#include "capture/cmd_recording.h"
#include "capture/dxgi_capture.h"
#include "capture/recording_stream.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/shell_services.h"
#include "platform/paths.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::capture {

namespace {

using app::arg;
using app::CommandContext;
using app::CommandKind;
using app::optional_arg;

app::AppHandle handle(const CommandContext& c) { return app::AppHandle{c.shell, c.state}; }

std::filesystem::path app_data(const CommandContext& c) {
    return c.state ? c.state->data_dir : platform::app_data_dir();
}

#define TRY_ARG(var, expr)                                  \
    auto var = (expr);                                      \
    if (!var) return std::unexpected(var.error())

void add(std::string name, CommandKind kind, app::CommandHandler h, bool gives_back_memory = false) {
    if (auto r = app::register_command({std::move(name), kind, std::move(h), gives_back_memory}); !r)
        log_for("cmd_capture")->warn("[Capture] command not registered: {}", r.error().message);
}

// Asynchronous work whose own failure is answered as "<what> task failed: ...".
template <typename F>
Result<Json> guarded(const char* what, F&& fn) {
    try {
        return fn();
    } catch (...) {
        return fail("{} task failed: {}", what, describe_exception(std::current_exception()));
    }
}

Result<std::vector<std::uint8_t>> bytes_arg(const CommandContext& ctx, const Json& args, std::string_view key) {
    if (args.is_object()) {
        auto it = args.find(std::string(key));
        if (it != args.end() && it->is_binary()) return std::vector<std::uint8_t>(it->get_binary().begin(), it->get_binary().end());
    }
    return arg<std::vector<std::uint8_t>>(ctx, args, key);
}

Json payload_or_empty(const CommandContext& ctx, const Json& args) {
    auto v = app::optional_arg_value(ctx, args, "payload");
    return v && *v ? **v : Json::object();
}

}  // namespace

void register_capture_commands() {
    // ---- Desktop duplication ------------------------------------------------------------
    add(cmd::dxgi_start_capture, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(index, optional_arg<std::uint32_t>(c, a, "monitorIndex"));
        TRY_ARG(dpi, optional_arg<float>(c, a, "dpiScale"));
        return dxgi_start_capture(*index, *dpi);
    });
    add(cmd::dxgi_stop_capture, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        release_duplication();
        return Json(nullptr);
    });
    add(cmd::dxgi_capture_frame, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(cursor, optional_arg<bool>(c, a, "cursorComposite"));
        return Json::binary(dxgi_capture_frame(cursor->value_or(true)));
    });
    add(cmd::dxgi_set_breath, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(enabled, arg<bool>(c, a, "enabled"));
        set_breath(*enabled);
        return Json(nullptr);
    });
    add(cmd::dxgi_set_overlay_config, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(style, optional_arg<std::int32_t>(c, a, "style"));
        TRY_ARG(size, optional_arg<std::int32_t>(c, a, "size"));
        TRY_ARG(r, optional_arg<std::uint8_t>(c, a, "r"));
        TRY_ARG(g, optional_arg<std::uint8_t>(c, a, "g"));
        TRY_ARG(b, optional_arg<std::uint8_t>(c, a, "b"));
        TRY_ARG(opacity, optional_arg<float>(c, a, "opacity"));
        TRY_ARG(dpi, optional_arg<float>(c, a, "dpiScale"));
        auto s = overlay_settings();
        if (*style) s.style = **style;
        if (*size) s.size = **size;
        if (*r) s.r = **r;
        if (*g) s.g = **g;
        if (*b) s.b = **b;
        if (*opacity) s.opacity = **opacity;
        if (*dpi) s.dpi_scale = **dpi;
        set_overlay_settings(s);
        return Json(nullptr);
    });

    // ---- Screenshots, cache, snips, clipboard ----------------------------------------------
    add(cmd::capture_screenshot, CommandKind::Blocking, [](const CommandContext& c, const Json& a) -> Result<Json> {
        Json payload = payload_or_empty(c, a);
        ScreenshotContext ctx{app_data(c)};
        return guarded("capture", [&]() -> Result<Json> {
            auto r = capture_screenshot(payload, ctx);
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        });
    }, /*gives_back_memory=*/true);
    add(cmd::cache_dxgi_frame, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(dpi, optional_arg<double>(c, a, "dpiScale"));
        return Json(cache_dxgi_frame(dpi->value_or(1.0), c.shell));
    });
    add(cmd::set_vfx_snapshot, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        return set_vfx_snapshot(payload_or_empty(c, a));
    });
    add(cmd::auto_save_snip, CommandKind::Blocking, [](const CommandContext& c, const Json& a) -> Result<Json> {
        Json payload = payload_or_empty(c, a);
        auto dir = app_data(c);
        return guarded("save", [&] { return auto_save_snip(dir, payload); });
    }, /*gives_back_memory=*/true);
    add(cmd::copy_image_to_clipboard, CommandKind::Blocking, [](const CommandContext& c, const Json& a) -> Result<Json> {
        Json payload = payload_or_empty(c, a);
        return guarded("clipboard", [&] { return copy_image_to_clipboard(payload); });
    }, /*gives_back_memory=*/true);

    // ---- Region selector ---------------------------------------------------------------------
    add(cmd::enter_region_select, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(w, optional_arg<std::uint32_t>(c, a, "presetW"));
        TRY_ARG(h, optional_arg<std::uint32_t>(c, a, "presetH"));
        enter_region_select(handle(c), *w, *h).detach();
        return Json(nullptr);
    });
    add(cmd::region_select_done, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(region, app::optional_arg_value(c, a, "region"));
        TRY_ARG(auto_start, optional_arg<bool>(c, a, "autoStart"));
        region_select_done(handle(c), *region, auto_start->value_or(false));
        return Json(nullptr);
    });
    add(cmd::close_region_select, CommandKind::Sync, [](const CommandContext& c, const Json&) -> Result<Json> {
        close_region_select(handle(c));
        return Json(nullptr);
    });

    // ---- Recording windows ---------------------------------------------------------------------
    add(cmd::toggle_recording, CommandKind::Sync, [](const CommandContext& c, const Json&) -> Result<Json> {
        if (auto toggle = app::shell_services().request_record_toggle) toggle(handle(c));
        return Json(nullptr);
    });
    add(cmd::start_countdown, CommandKind::Sync, [](const CommandContext& c, const Json&) -> Result<Json> {
        if (c.shell) (void)app::emit_event(*c.shell, "start-countdown", nullptr);
        return Json(nullptr);
    });
    add(cmd::set_tray_recording_state, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(recording, arg<bool>(c, a, "recording"));
        update_tray_recording_state(handle(c), *recording);
        return Json(nullptr);
    });
    add(cmd::toggle_spotlight_mode, CommandKind::Sync, [](const CommandContext& c, const Json&) -> Result<Json> {
        toggle_spotlight(handle(c));
        return Json(nullptr);
    });
    add(cmd::set_content_protection, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(p, app::arg_value(c, a, "payload"));
        apply_content_protection(handle(c), c.window, payload_flag(*p, false));
        return Json(nullptr);
    });
    add(cmd::set_content_protection_parts, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(p, app::arg_value(c, a, "payload"));
        auto parts = protection_parts_from(*p);
        if (!parts) return std::unexpected(parts.error());
        apply_content_protection_parts(c.window, std::move(*parts));
        return Json(nullptr);
    });
    add(cmd::set_daily_content_protection, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(p, app::arg_value(c, a, "payload"));
        apply_daily_content_protection(handle(c), payload_flag(*p, false));
        return Json(nullptr);
    });
    add(cmd::set_daily_mode_clickthrough, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(p, app::arg_value(c, a, "payload"));
        apply_daily_clickthrough(handle(c), c.window, payload_flag(*p, true));
        return Json(nullptr);
    });
    add(cmd::set_fullscreen_suspend, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(p, app::arg_value(c, a, "payload"));
        bool enabled = fullscreen_payload_flag(*p);
        if (auto suspend = app::shell_services().set_fullscreen_suspend_enabled) suspend(enabled);  // the shell's fullscreen detector
        log_for("cmd_recording")->info("[FullscreenDetect] Suspend enabled: {}", enabled);
        return Json(nullptr);
    });

    // ---- Pins ---------------------------------------------------------------------------------
    add(cmd::create_pin_window, CommandKind::Async, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(p, app::arg_value(c, a, "payload"));
        if (!c.shell) return fail("Failed to create pin window: no shell");
        return create_pin_window(*c.shell, app_data(c), *p);
    });
    add(cmd::get_pin_image, CommandKind::Blocking, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(label, arg<std::string>(c, a, "payload"));
        auto dir = app_data(c);
        return guarded("worker join", [&]() -> Result<Json> {
            auto r = read_pin_image(dir, *label);
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        });
    });
    add(cmd::move_pin_window, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(label, arg<std::string>(c, a, "label"));
        TRY_ARG(dx, arg<double>(c, a, "dx"));
        TRY_ARG(dy, arg<double>(c, a, "dy"));
        if (c.shell) shift_pin_window(*c.shell, *label, *dx, *dy);
        return Json(nullptr);
    });
    add(cmd::close_pin_window, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(label, arg<std::string>(c, a, "label"));
        if (c.shell) close_pin_window_by_label(*c.shell, app_data(c), *label);
        return Json(nullptr);
    });

    // ---- Folder, device and file services --------------------------------------------------------
    add(cmd::select_folder, CommandKind::Blocking, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(title, optional_arg<std::string>(c, a, "title"));
        auto r = select_folder(handle(c), title->value_or(""));
        if (!r) return std::unexpected(r.error());
        return Json(*r);
    });
    add(cmd::list_audio_devices, CommandKind::Blocking, [](const CommandContext&, const Json&) -> Result<Json> {
        return guarded("worker join", []() -> Result<Json> {
            auto r = list_audio_devices();
            if (!r) return std::unexpected(r.error());
            return Json(*r);
        });
    });
    for (const char* name : {cmd::open_region_selector, cmd::toggle_subtitle_recording_command})
        add(name, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> { return Json(nullptr); });
    // "append_webcam_chunk" is the recording session's command (it knows the running
    // recording's base path); append_bytes_to_file is the confined body it may use.

    // ---- Page recording streams ------------------------------------------------------------------
    add(cmd::start_recording_stream, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        if (auto r = start_recording_stream(default_recordings_dir()); !r) return std::unexpected(r.error());
        return Json(nullptr);
    });
    add(cmd::write_recording_chunk, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(data, bytes_arg(c, a, "data"));
        if (auto r = write_recording_chunk(*data); !r) return std::unexpected(r.error());
        return Json(nullptr);
    });
    add(cmd::write_recording_chunk_b64, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(data, arg<std::string>(c, a, "data"));
        if (auto r = write_recording_chunk_b64(*data); !r) return std::unexpected(r.error());
        return Json(nullptr);
    });
    add(cmd::finish_recording_stream, CommandKind::Sync, [](const CommandContext& c, const Json& a) -> Result<Json> {
        TRY_ARG(audio, optional_arg<bool>(c, a, "isAudioOnly"));
        TRY_ARG(format, optional_arg<std::string>(c, a, "audioFormat"));
        auto r = finish_recording_stream(audio->value_or(false));
        if (!r) return std::unexpected(r.error());
        return Json(*r);
    });
}

}  // namespace velkaro::capture
