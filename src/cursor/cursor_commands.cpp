// Registering the cursor pages' commands.
#include "cursor/cursor_commands.h"

#include <algorithm>
#include <filesystem>

#include "cursor/cursor_frames.h"
#include "cursor/file_commands.h"
#include "cursor/scheme_edit.h"
#include "cursor/scheme_list.h"
#include "cursor/scheme_package.h"
#include "cursor/scheme_store.h"
#include "cursor/scheme_system.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "platform/system_cursors.h"

namespace velkaro::cursor {
namespace {

using app::CommandContext;
using app::CommandKind;

Result<app::AppState*> state_of(const CommandContext& ctx) {
    if (!ctx.state) return fail_text("the application state is not ready");
    return ctx.state;
}

// A handler that takes `payload` and hands it to one core operation with AppState.
using CoreOp = Result<Json> (*)(app::AppState&, const Json&);
app::CommandHandler payload_handler(CoreOp op) {
    return [op](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        auto payload = app::arg_value(ctx, args, "payload");
        if (!payload) return std::unexpected(payload.error());
        return op(**state, *payload);
    };
}

// A handler that hands `payload` to one operation that needs nothing else.
using PayloadOp = Result<Json> (*)(const Json&);
app::CommandHandler payload_only_handler(PayloadOp op) {
    return [op](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto payload = app::arg_value(ctx, args, "payload");
        if (!payload) return std::unexpected(payload.error());
        return op(*payload);
    };
}

// A handler that hands `payload` to one operation that shows the shell's dialogs.
using ShellPayloadOp = Result<Json> (*)(platform::Shell*, const Json&);
app::CommandHandler shell_payload_handler(ShellPayloadOp op) {
    return [op](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto payload = app::arg_value(ctx, args, "payload");
        if (!payload) return std::unexpected(payload.error());
        return op(ctx.shell, *payload);
    };
}

// A handler that reads one value of the state.
using StateRead = Json (*)(const app::AppState&);
app::CommandHandler state_read_handler(StateRead read) {
    return [read](const CommandContext& ctx, const Json&) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        return read(**state);
    };
}

Result<void> add(std::string name, CommandKind kind, app::CommandHandler handler) {
    return app::register_command({std::move(name), kind, std::move(handler)});
}

}  // namespace

Result<void> register_cursor_commands() {
    std::vector<Result<void>> results;
    // Listing and queries.
    results.push_back(add(cmd::get_cursor_schemes, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        std::optional<bool> full;
        std::optional<std::string> scheme_id;
        if (auto v = app::optional_arg_value(ctx, args, "full"); !v) return std::unexpected(v.error());
        else if (*v) {
            if (!(*v)->is_boolean()) return fail_text(app::invalid_args_text("full", ctx.command, "invalid type: " + describe_json_value(**v) + ", expected a boolean"));
            full = (*v)->get<bool>();
        }
        if (auto v = app::optional_arg_value(ctx, args, "schemeId"); !v) return std::unexpected(v.error());
        else if (*v) {
            if (!(*v)->is_string()) return fail_text(app::invalid_args_text("schemeId", ctx.command, "invalid type: " + describe_json_value(**v) + ", expected a string"));
            scheme_id = (*v)->get<std::string>();
        }
        if (auto v = app::optional_arg_value(ctx, args, "payload"); v && *v && (*v)->is_object()) {
            const Json& p = **v;
            if (!full) {
                if (auto it = p.find("full"); it != p.end() && it->is_boolean()) full = it->get<bool>();
            }
            if (!scheme_id) {
                if (auto it = p.find("schemeId"); it != p.end() && it->is_string()) scheme_id = it->get<std::string>();
            }
        }
        return list_cursor_schemes((*state)->data_dir, full.value_or(true), scheme_id);
    }));
    results.push_back(add(cmd::get_active_cursor_assets, CommandKind::Blocking, [](const CommandContext& ctx, const Json&) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        Json out = Json::object();
        for (const char* kind : {"default", "text", "link"}) out[kind] = active_cursor_asset(**state, kind);
        return out;
    }));
    results.push_back(add(cmd::get_active_cursor_asset, CommandKind::Blocking, [](const CommandContext& ctx, const Json&) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        return active_cursor_asset(**state, "default");
    }));
    results.push_back(add(cmd::read_scheme_file, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        auto payload = app::arg_value(ctx, args, "payload");
        if (!payload) return std::unexpected(payload.error());
        std::string id, name;
        auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
        if (payload->is_array()) {
            if (payload->size() > 0) id = text((*payload)[0]);
            if (payload->size() > 1) name = text((*payload)[1]);
        } else if (payload->is_object()) {
            id = text(payload->value("schemeId", Json()));
            name = text(payload->value("fileName", Json()));
        }
        auto path = resolve_scheme_file((*state)->data_dir, id, name);
        if (!path) return std::unexpected(path.error());
        auto bytes = read_file(*path);
        if (!bytes) return fail("Failed to read {}: {}", path->string(), bytes.error().message);
        Json out = Json::array();
        for (auto b : *bytes) out.push_back(b);
        return out;
    }));
    results.push_back(add(cmd::get_active_scheme_id, CommandKind::Sync, state_read_handler(&read_active_scheme_id)));
    results.push_back(add(cmd::get_cursor_base_size, CommandKind::Sync, state_read_handler(&read_cursor_base_size)));
    // System cursor state.
    results.push_back(add(cmd::is_cursor_visible, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        return Json(platform::system_cursor_visible());
    }));
    // The system's cursor folder, or null where this machine has none (Linux has no Windows
    // cursor folder: the page then names no path).
    results.push_back(add(cmd::get_system_cursor_path, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        std::error_code ec;
        const std::string dir = system_cursors_dir();
        std::string local = dir;
        std::replace(local.begin(), local.end(), '\\', '/');
        return std::filesystem::is_directory(local, ec) ? Json(dir) : Json(nullptr);
    }));
    results.push_back(add(cmd::set_system_cursor_to_dot, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        return Json{{"success", false}, {"error", "hiding the pointer is not available yet"}};
    }));
    results.push_back(add(cmd::restore_system_cursor, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        return reset_system_cursors();
    }));
    // Saving.
    results.push_back(add(cmd::save_current_scheme, CommandKind::Blocking, payload_handler(&save_current_scheme)));
    results.push_back(add(cmd::save_cursor_set_scheme, CommandKind::Blocking, payload_handler(&save_cursor_set_scheme)));
    results.push_back(add(cmd::update_scheme_effects, CommandKind::Blocking, payload_handler(&update_scheme_effects)));
    results.push_back(add(cmd::get_cursor_frames, CommandKind::Blocking, payload_only_handler(&get_cursor_frames)));
    // Custom cursors, effect assets and file dialogs.
    results.push_back(add(cmd::save_custom_cursor, CommandKind::Sync, payload_only_handler(&save_custom_cursor)));
    results.push_back(add(cmd::save_custom_cursor_base64, CommandKind::Sync, payload_only_handler(&save_custom_cursor_base64)));
    results.push_back(add(cmd::save_effect_asset, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        auto payload = app::arg_value(ctx, args, "payload");
        if (!payload) return std::unexpected(payload.error());
        return save_effect_asset((*state)->data_dir, *payload);
    }));
    results.push_back(add(cmd::pick_video_file, CommandKind::Blocking, [](const CommandContext& ctx, const Json&) -> Result<Json> {
        return pick_video_file(ctx.shell);
    }));
    results.push_back(add(cmd::pick_animation_save_path, CommandKind::Blocking, [](const CommandContext& ctx, const Json&) -> Result<Json> {
        return pick_animation_save_path(ctx.shell);
    }));
    results.push_back(add(cmd::save_image, CommandKind::Blocking, shell_payload_handler(&save_image)));
    results.push_back(add(cmd::save_video, CommandKind::Blocking, shell_payload_handler(&save_video)));
    results.push_back(add(cmd::write_binary_file, CommandKind::Blocking, payload_only_handler(&write_binary_file)));
    results.push_back(add(cmd::extract_video_frames, CommandKind::Blocking, payload_only_handler(&extract_video_frames)));
    // Packages.
    results.push_back(add(cmd::export_cursor_scheme, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        auto payload = app::arg_value(ctx, args, "payload");
        if (!payload) return std::unexpected(payload.error());
        return export_cursor_scheme(app::AppHandle{ctx.shell, *state}, **state, ctx.shell, *payload);
    }));
    results.push_back(add(cmd::import_cursor_scheme, CommandKind::Blocking, [](const CommandContext& ctx, const Json&) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        return import_cursor_scheme(**state, ctx.shell);
    }));
    results.push_back(add(cmd::import_cursor_scheme_with_password, CommandKind::Blocking, payload_handler(&import_cursor_scheme_with_password)));
    // The cursor-lane commands (the front sends them to the lane; they run there one by one).
    results.push_back(add(cmd::save_scheme_from_editor, CommandKind::Sync, payload_handler(&save_editor_scheme)));
    results.push_back(add(cmd::save_project_file, CommandKind::Sync, payload_handler(&save_scheme_project)));
    results.push_back(add(cmd::load_project_file, CommandKind::Sync, payload_handler(&load_scheme_project)));
    results.push_back(add(cmd::update_scheme_icon, CommandKind::Sync, payload_handler(&update_scheme_role)));
    results.push_back(add(cmd::recolor_scheme, CommandKind::Sync, payload_handler(&recolor_scheme_files)));
    results.push_back(add(cmd::replace_scheme_cursor, CommandKind::Sync, payload_handler(&copy_scheme_cursor)));
    results.push_back(add(cmd::update_scheme_meta, CommandKind::Sync, payload_handler(&update_scheme_meta_fields)));
    results.push_back(add(cmd::rename_cursor_scheme, CommandKind::Sync, payload_handler(&rename_scheme_meta)));
    results.push_back(add(cmd::delete_cursor_scheme, CommandKind::Sync, payload_handler(&delete_scheme_folder)));
    results.push_back(add(cmd::apply_system_cursor, CommandKind::Sync, payload_handler(&apply_one_system_cursor)));
    results.push_back(add(cmd::set_cursor_base_size, CommandKind::Sync, payload_handler(&resize_system_cursors)));
    results.push_back(add(cmd::apply_saved_scheme, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto state = state_of(ctx);
        if (!state) return std::unexpected(state.error());
        auto payload = app::arg_value(ctx, args, "payload");
        if (!payload) return std::unexpected(payload.error());
        return apply_cursor_scheme(app::AppHandle{ctx.shell, *state}, **state, *payload);
    }));
    results.push_back(add(cmd::scheme_updated, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        (void)app::emit_all("scheme-updated", nullptr);
        return Json(nullptr);
    }));
    for (auto& r : results) {
        if (!r) return r;
    }
    return {};
}

}  // namespace velkaro::cursor
