// The command registry, the dispatch of page calls to their handlers, and the one answer
// every call gets.
#include "kernel/commands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kernel/cursor_lane.h"
#include "platform/heap.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::app {
namespace {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const Command>, NameHash, std::equal_to<>> commands;
    std::atomic<platform::Shell*> shell{nullptr};
    std::atomic<AppState*> state{nullptr};
    std::shared_ptr<const ArgumentCheck> argument_check;  // under `mutex`
};

Registry& registry() {
    static Registry* r = new Registry();  // lives for the whole process: tasks may outlive main
    return *r;
}

// Answers a call exactly once. If the last holder goes away without an answer (a task
// dropped by the runtime, a handler that threw past every guard), the call still gets
// an error text.
class Responder {
public:
    Responder(std::string command, std::function<void(Result<Json>)> reply)
        : state_(std::make_shared<State>(std::move(command), std::move(reply))) {}

    void operator()(Result<Json> result) const { state_->answer(std::move(result)); }

private:
    struct State {
        std::string command;
        std::function<void(Result<Json>)> reply;
        std::atomic<bool> answered{false};

        State(std::string c, std::function<void(Result<Json>)> r) : command(std::move(c)), reply(std::move(r)) {}

        void answer(Result<Json> result) {
            if (answered.exchange(true) || !reply) return;
            try {
                reply(std::move(result));
            } catch (...) {
                log_for("app")->error("[IPC] reply to {} failed: {}", command,
                                      describe_exception(std::current_exception()));
            }
        }

        ~State() {
            if (!answered.load()) answer(fail("command {} ended without a reply", command));
        }
    };
    std::shared_ptr<State> state_;
};

std::shared_ptr<const ArgumentCheck> argument_check() {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return r.argument_check;
}

// The commands marked to give back memory that are running now: a burst of them (the
// editor's thumbnails as its media open) trims once, when the last of them has answered.
std::atomic<int> memory_givers_running{0};

void run_handler(const std::shared_ptr<const Command>& command, CommandContext ctx, const Json& args,
                 const Responder& respond) {
    if (command->gives_back_memory) memory_givers_running.fetch_add(1);
    Result<Json> result = run_guarded([&]() -> Result<Json> {
        if (const auto check = argument_check(); check && *check) {
            if (auto checked = (*check)(command->name, args); !checked) return std::unexpected(checked.error());
        }
        return command->handler(ctx, args);
    });
    if (!result) {
        log_for("app")->debug("[IPC] {} failed: {}", command->name, redact_secrets(result.error().text()));
    }
    respond(std::move(result));
    if (command->gives_back_memory && memory_givers_running.fetch_sub(1) == 1) platform::give_back_free_memory();
}

}  // namespace

Result<void> register_command(Command command) {
    if (command.name.empty()) return fail("cannot register a command without a name");
    if (!command.handler) return fail("command {} has no handler", command.name);
    if (is_lane_command(command.name) && command.kind != CommandKind::Sync) {
        return fail("command {} runs on the cursor lane and must be registered as synchronous", command.name);
    }
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    if (r.commands.contains(command.name)) return fail("command {} is registered twice", command.name);
    auto name = command.name;
    r.commands.emplace(std::move(name), std::make_shared<const Command>(std::move(command)));
    return {};
}

bool is_command_registered(std::string_view name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return r.commands.find(name) != r.commands.end();
}

std::vector<std::string> registered_command_names() {
    auto& r = registry();
    std::vector<std::string> names;
    {
        std::shared_lock lock(r.mutex);
        names.reserve(r.commands.size());
        for (const auto& [name, command] : r.commands) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<CommandKind> registered_command_kind(std::string_view name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    const auto it = r.commands.find(name);
    if (it == r.commands.end()) return std::nullopt;
    return it->second->kind;
}

void set_argument_check(ArgumentCheck check) {
    auto& r = registry();
    auto shared = check ? std::make_shared<const ArgumentCheck>(std::move(check)) : nullptr;
    std::unique_lock lock(r.mutex);
    r.argument_check = std::move(shared);
}

void set_command_app(platform::Shell* shell, AppState* state) {
    registry().shell.store(shell);
    registry().state.store(state);
}

Json prewritten_json_reply(std::string_view json_text) {
    return Json::binary(Json::binary_t::container_type(json_text.begin(), json_text.end()),
                        platform::kJsonTextReplySubtype);
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

bool invoke_dispatch(platform::IpcCall call) {
    auto& r = registry();
    std::shared_ptr<const Command> command;
    {
        std::shared_lock lock(r.mutex);
        auto it = r.commands.find(std::string_view(call.command));
        if (it == r.commands.end()) return false;
        command = it->second;
    }
    CommandContext ctx{call.command, call.window, r.shell.load(), r.state.load()};
    Responder respond(call.command, std::move(call.reply));
    switch (command->kind) {
        case CommandKind::Sync:
            run_handler(command, std::move(ctx), call.args, respond);
            break;
        case CommandKind::Async:
            task_runtime().spawn([command, ctx = std::move(ctx), args = std::move(call.args), respond]() mutable {
                run_handler(command, std::move(ctx), args, respond);
            });
            break;
        case CommandKind::Blocking:
            task_runtime().spawn_blocking(
                [command, ctx = std::move(ctx), args = std::move(call.args), respond]() mutable {
                    run_handler(command, std::move(ctx), args, respond);
                });
            break;
    }
    return true;
}

// ---- Arguments ----------------------------------------------------------------------

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<std::optional<Json>> optional_arg_value(const CommandContext& ctx, const Json& args,
                                               std::string_view key) {
    if (args.is_binary()) {
        return fail_text(invalid_args_text(
            key, ctx.command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        ctx.command, key)));
    }
    if (!args.is_object()) return std::optional<Json>{};
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<Json>{};
    return std::optional<Json>(*it);
}

Result<Json> arg_value(const CommandContext& ctx, const Json& args, std::string_view key) {
    if (args.is_binary()) {
        return fail_text(invalid_args_text(
            key, ctx.command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        ctx.command, key)));
    }
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return *it;
    }
    return fail_text(invalid_args_text(key, ctx.command,
                                       fmt::format("command {} missing required key {}", ctx.command, key)));
}

namespace detail {

namespace {
}  // namespace

Result<std::string> convert_string(const Json& v) {
    if (!v.is_string()) return fail("invalid type: {}, expected a string", describe_json_value(v));
    return v.get<std::string>();
}

Result<bool> convert_bool(const Json& v) {
    if (!v.is_boolean()) return fail("invalid type: {}, expected a boolean", describe_json_value(v));
    return v.get<bool>();
}

Result<double> convert_double(const Json& v) {
    if (!v.is_number()) return fail("invalid type: {}, expected f64", describe_json_value(v));
    return v.get<double>();
}

Result<std::int64_t> convert_int(const Json& v, std::int64_t lo, std::int64_t hi, std::string_view type) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) return fail("invalid value: integer `{}`, expected {}", u, type);
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < lo || i > hi) return fail("invalid value: integer `{}`, expected {}", i, type);
        return i;
    }
    return fail("invalid type: {}, expected {}", describe_json_value(v), type);
}

Result<std::uint64_t> convert_uint(const Json& v, std::uint64_t hi, std::string_view type) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > hi) return fail("invalid value: integer `{}`, expected {}", u, type);
        return u;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < 0 || static_cast<std::uint64_t>(i) > hi) return fail("invalid value: integer `{}`, expected {}", i, type);
        return static_cast<std::uint64_t>(i);
    }
    return fail("invalid type: {}, expected {}", describe_json_value(v), type);
}

}  // namespace detail
}  // namespace velkaro::app
