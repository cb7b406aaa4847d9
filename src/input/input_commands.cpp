// The input module's IPC commands, and the hooks' live events routed to the pages.
#include "input/input_commands.h"

#include "input/game_telemetry.h"
#include "input/mouse_hook.h"
#include "input/pen_log.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"

namespace velkaro::input {

Result<void> register_input_commands() {
    set_hook_page_sink([](std::string_view event, const Json& payload, const std::optional<std::string>& target) {
        app::emit_event(event, payload, target);
    });

    using app::CommandContext;
    using app::CommandKind;
    if (auto r = app::register_command({cmd::pen_log, CommandKind::Async,
                                        [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                            auto payload = app::arg<Json>(ctx, args, "payload");
                                            if (!payload) return std::unexpected(payload.error());
                                            pen_log_report(*payload);
                                            return Json(nullptr);
                                        }});
        !r)
        return r;
    if (auto r = app::register_command({cmd::start_game_telemetry, CommandKind::Blocking,
                                        [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                            auto folder = app::optional_arg<std::string>(ctx, args, "syncFolder");
                                            if (!folder) return std::unexpected(folder.error());
                                            TelemetryStartOptions options;
                                            if (*folder && !(*folder)->empty()) options.sync_folder = **folder;
                                            auto started = start_game_telemetry(options);
                                            if (!started) return std::unexpected(started.error());
                                            return Json(nullptr);
                                        }});
        !r)
        return r;
    return app::register_command({cmd::stop_game_telemetry, CommandKind::Blocking,
                                  [](const CommandContext&, const Json&) -> Result<Json> {
                                      return stop_game_telemetry();
                                  }});
}

}  // namespace velkaro::input
