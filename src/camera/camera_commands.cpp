// Registering the camera model's commands.
#include "camera/camera_commands.h"

#include "camera/agent_focus.h"
#include "camera/deadzone.h"
#include "camera/export_inputs.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"

namespace velkaro {
namespace {

// Checks the declared keys with the dispatch's own texts, then runs the handler.
app::CommandHandler with_keys(std::vector<std::string> keys, Result<Json> (*handler)(const Json&)) {
    return [keys = std::move(keys), handler](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
        for (const auto& k : keys)
            if (auto v = app::arg_value(ctx, args, k); !v) return std::unexpected(v.error());
        return handler(args);
    };
}

}  // namespace

Result<void> register_camera_commands() {
    const std::vector<app::Command> commands = {
        {cmd::set_deadzone_config, app::CommandKind::Sync, with_keys({"config"}, &set_deadzone_config_command)},
        {cmd::get_deadzone_state, app::CommandKind::Sync, with_keys({}, &get_deadzone_state_command)},
        {cmd::agent_focus_at, app::CommandKind::Blocking, with_keys({"videoPath", "t"}, &agent_focus_at_command)},
        {cmd::get_pending_zoom, app::CommandKind::Sync, with_keys({}, &get_pending_zoom_command)},
    };
    for (const auto& c : commands)
        if (auto r = app::register_command(c); !r) return r;
    return {};
}

}  // namespace velkaro
