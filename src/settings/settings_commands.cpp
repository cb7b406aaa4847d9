// The settings commands, applying a settings update (theme, live-zoom modifier), and the
// module's services started and stopped.
#include "kernel/command_names.h"
#include "settings/settings_commands.h"

#include <thread>

#include "config/path_rule.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "settings/app_update.h"
#include "settings/asset_store.h"
#include "settings/assets_location.h"
#include "settings/daily_window.h"
#include "settings/page_media.h"
#include "settings/shell_commands.h"
#include "settings/telemetry.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::settings {
namespace {

std::atomic<int> g_wheel_modifier{0};

}  // namespace

void must(Result<void> registered, std::string_view log_module) {
    if (!registered) log_for(log_module)->error("[Settings] command registration failed: {}", registered.error().message);
}

void live_zoom_wheel_modifier(app::AppState& state) {
    int code = 0;
    {
        auto lock = state.lock_settings();
        const Json& doc = state.settings();
        if (doc.is_object()) {
            auto it = doc.find("liveZoomWheelModifier");
            if (it != doc.end() && it->is_string()) {
                const auto& text = it->get_ref<const std::string&>();
                if (text == "ctrl+shift") code = 2;
                else if (text == "alt+shift") code = 1;
            }
        }
    }
    g_wheel_modifier.store(code);
}

int live_zoom_wheel_modifier_code() { return g_wheel_modifier.load(); }

// The recordings folder is one the path rule trusts, so a page may move it only where
// the rule already lets it go: a folder the person chose in a dialog, or one inside the
// program's folders (the default recordings folder among them). Empty goes back to the
// default.
Result<void> check_recordings_folder_change(const app::AppState& state, const Json& payload) {
    if (!payload.is_object()) return {};
    const auto it = payload.find("recordingSavePath");
    if (it == payload.end() || !it->is_string()) return {};
    const std::string& wanted = it->get_ref<const std::string&>();
    const std::string trimmed(trim_unicode_white(wanted));
    if (trimmed.empty()) return {};
    const Json current = state.setting("recordingSavePath");
    if (current.is_string() && current.get<std::string>() == wanted) return {};
    if (config::is_trusted_folder(trimmed)) return {};
    return fail("Refused: {} cannot be the recordings folder: choose the folder in the folder dialog", wanted);
}

Result<void> apply_settings_update(app::AppHandle app, Json payload) {
    if (!app.state) return fail_text("the application state is not ready");
    auto& state = *app.state;
    if (auto allowed = check_recordings_folder_change(state, payload); !allowed) return allowed;
    outline_data_urls(payload, assets_dir_in(state.data_dir));
    {
        auto lock = state.lock_settings();
        Json& doc = state.settings();
        if (doc.is_object() && payload.is_object()) {
            for (const auto& [key, value] : payload.items()) doc[key] = value;
        }
    }
    // Written now: a save that fails is the caller's error, not a line in the log.
    auto saved = app::write_settings(state);
    if (app.shell) app::emit_event(*app.shell, "settings-changed", payload);
    else app::emit_all("settings-changed", payload);
    if (payload.is_object() && payload.contains("keyDisplayEnabled")) {
        follow_key_display(app);
        if (app.shell && app.shell->window("daily")) {
            (void)app.shell->set_always_on_top("daily", false);
            (void)app.shell->set_always_on_top("daily", true);
        }
    }
    if (payload.is_object() && payload.contains("liveZoomWheelModifier")) live_zoom_wheel_modifier(state);
    if (payload.is_object() && payload.contains("theme")) apply_theme_to_shell(app);
    return saved;
}

void apply_theme_to_shell(app::AppHandle app) {
    if (!app.shell || !app.state) return;
    const Json theme = app.state->setting("theme");
    const std::string name = theme.is_string() ? theme.get<std::string>() : "";
    app.shell->set_dark_theme(name == "dark" ? std::optional<bool>(true)
                              : name == "light" ? std::optional<bool>(false)
                                                : std::nullopt);
}

void start_settings_services(app::AppHandle app) {
    std::thread([app] {
        try {
            migrate_embedded_assets(app);
        } catch (const std::exception& e) {
            log_for("asset_store")->error("[AssetStore] migration stopped: {}", e.what());
        }
    }).detach();
    start_wear_tracker(app);
}

void stop_settings_services() { stop_wear_tracker(); }

void register_settings_commands() {
    using app::CommandContext;
    using app::CommandKind;

    must(app::register_command({cmd::get_saved_settings, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    if (!ctx.state) return Json::object();
                                    return ctx.state->settings_snapshot();
                                }}));
    must(app::register_command({cmd::update_settings, CommandKind::Async,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto payload = app::arg<Json>(ctx, args, "payload");
                                    if (!payload) return std::unexpected(payload.error());
                                    auto applied = apply_settings_update(app::AppHandle{ctx.shell, ctx.state}, std::move(*payload));
                                    if (!applied) return std::unexpected(applied.error());
                                    return nullptr;
                                }}));

    register_media_probe_commands();
    register_shell_commands();
    register_daily_window_commands();
    register_asset_commands();
    register_update_commands();
    register_telemetry_commands();
}

}  // namespace velkaro::settings
