// Registering the compositing commands.
#include "compositing/compositing_commands.h"

#include "compositing/spotlight.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/run_state.h"

namespace velkaro::compositing {

Result<void> register_compositing_commands() {
    using app::CommandContext;
    using app::CommandKind;
    if (auto r = app::register_command({cmd::spotlight_track, CommandKind::Async,
                                        [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                            auto payload = app::arg_value(ctx, args, "payload");
                                            if (!payload) return std::unexpected(payload.error());
                                            return spotlight_track(*payload);
                                        }});
        !r)
        return r;
    return app::register_command({cmd::is_vfx_overlay_active, CommandKind::Sync,
                                  [](const CommandContext&, const Json&) -> Result<Json> {
                                      return Json(app::is_vfx_overlay_active());
                                  }});
}

}  // namespace velkaro::compositing
