// Registering a command that takes its one argument as "payload".
#include "kernel/payload_command.h"

namespace velkaro::app {

Command payload_command(std::string name, CommandKind kind, PayloadHandler handler) {
    return Command{std::move(name), kind,
                   [handler = std::move(handler)](const CommandContext& ctx, const Json& args) -> Result<Json> {
                       auto payload = arg_value(ctx, args, "payload");
                       if (!payload) return std::unexpected(payload.error());
                       return handler(*payload);
                   }};
}

Result<void> register_payload_commands(CommandKind kind,
                                       std::initializer_list<std::pair<std::string_view, PayloadHandler>> commands) {
    for (const auto& [name, handler] : commands) {
        auto r = register_command(payload_command(std::string(name), kind, handler));
        if (!r) return r;
    }
    return {};
}

}  // namespace velkaro::app
