#include "kernel/payload_command.h"

namespace velkaro::app {

Command payload_command(std::string name, CommandKind kind, std::function<Result<Json>(const Json& payload)> handler) {
    return Command{std::move(name), kind,
                   [handler = std::move(handler)](const CommandContext& ctx, const Json& args) -> Result<Json> {
                       auto payload = arg_value(ctx, args, "payload");
                       if (!payload) return std::unexpected(payload.error());
                       return handler(*payload);
                   }};
}

}  // namespace velkaro::app
