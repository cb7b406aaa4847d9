#include "director_rules/commands.h"

#include "director_rules/postprocess.h"
#include "kernel/commands.h"
#include "util/log.h"

namespace velkaro::director {

void register_director_rules_commands() {
    auto r = app::register_command({"director_postprocess", app::CommandKind::Async,
                                    [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                        auto payload = app::arg_value(ctx, args, "payload");
                                        if (!payload) return std::unexpected(payload.error());
                                        return director_postprocess(*payload);
                                    }});
    if (!r) log_for("director")->warn("[Director] command not registered: {}", r.error().message);
}

}  // namespace velkaro::director
