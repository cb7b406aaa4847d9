// The IPC command registry and dispatch. Every module registers its commands here at
// start-up (name, kind, handler); the invoke front hands each page call to
// `invoke_dispatch`, which runs the handler and answers the call exactly once.
//
//   register_command({cmd::file_exists, CommandKind::Sync,
//       [](const CommandContext& ctx, const Json& args) -> Result<Json> {
//           auto path = arg<std::string>(ctx, args, "path");
//           if (!path) return std::unexpected(path.error());
//           return Json(std::filesystem::exists(*path));
//       }});
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kernel/command_names.h"
#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {

struct AppState;

enum class CommandKind {
    Sync,      // runs at once on the thread that delivers the call (the UI thread, or
               // the cursor lane for the lane commands); must return quickly
    Async,     // one task per call on the task runtime's worker pool
    Blocking,  // asynchronous, but its work waits on children or files: one task per
               // call on the runtime's blocking pool
};

// What a handler gets besides its JSON arguments.
struct CommandContext {
    std::string command;                // the command's name, for argument errors
    std::string window;                 // label of the calling window
    platform::Shell* shell = nullptr;   // the application's shell (null in some tests)
    AppState* state = nullptr;          // the one managed state (null in some tests)
};

// Returns the reply value (JSON null for "nothing") or the error text for the page.
using CommandHandler = std::function<Result<Json>(const CommandContext&, const Json& args)>;

struct Command {
    std::string name;
    CommandKind kind = CommandKind::Sync;
    CommandHandler handler;
    // Once it has answered (the last of such commands running side by side), the memory
    // freed while they ran (their replies' too) goes back to the system. For commands that read a whole file's pictures, sound or pointer log on
    // a pool thread: each pool thread's malloc arena keeps what that thread freed, so a
    // burst of them (the editor opening its media) would leave several MB held at rest.
    bool gives_back_memory = false;
};

// The reply of a handler that wrote its JSON text itself (a record with number forms of
// its own, such as "3.0" or "1e-7"): the shell sends the text as it is, after checking
// that it reads as JSON; text that does not read answers an error instead.
Json prewritten_json_reply(std::string_view json_text);

// Adds a command. Fails when the name is empty, already registered, or lacks a handler,
// or when a cursor-lane command is registered as anything but Sync.
Result<void> register_command(Command command);

// True when a command of that exact name is registered.
bool is_command_registered(std::string_view name);

// The names of every registered command, sorted.
std::vector<std::string> registered_command_names();

// How a registered command runs, or nullopt when none of that name is registered.
std::optional<CommandKind> registered_command_kind(std::string_view name);

// The check every call's arguments pass before its handler runs (the path rule, installed
// by the composition root): an error answers the call instead of the handler.
using ArgumentCheck = std::function<Result<void>(std::string_view command, const Json& args)>;
void set_argument_check(ArgumentCheck check);

// The shell and state that every handler's context carries. Set once at start-up.
void set_command_app(platform::Shell* shell, AppState* state);

// Looks the call's command up (exact, case-sensitive). Unknown → returns false and
// leaves the call unanswered (the shell answers "Command <name> not found"). Known →
// runs it as its kind says and returns true; the call is answered exactly once, with an
// error text even when the handler throws or its task is dropped.
bool invoke_dispatch(platform::IpcCall call);

// The shell's answer to an unknown command.
std::string command_not_found_text(std::string_view name);

// ---- Arguments --------------------------------------------------------------------
// Each helper fails with "invalid args `<key>` for command `<command>`: <reason>", the
// reason being the missing-key text, the bytes-payload text (the call carried a raw byte
// body, stored as a JSON binary value) or the JSON reader's own message.

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The raw value under `key` (required; null counts as present).
Result<Json> arg_value(const CommandContext& ctx, const Json& args, std::string_view key);

// The value under `key` when present and not null; nullopt otherwise. Still fails on a
// bytes payload.
Result<std::optional<Json>> optional_arg_value(const CommandContext& ctx, const Json& args,
                                               std::string_view key);

namespace detail {
// Converts one JSON value to T; the error is the reader's message.
Result<std::string> convert_string(const Json& v);
Result<bool> convert_bool(const Json& v);
Result<double> convert_double(const Json& v);
Result<std::int64_t> convert_int(const Json& v, std::int64_t lo, std::int64_t hi, std::string_view type);
Result<std::uint64_t> convert_uint(const Json& v, std::uint64_t hi, std::string_view type);

template <typename T>
Result<T> convert(const Json& v);

template <typename T>
constexpr std::string_view int_type_name() {
    if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else return std::is_signed_v<T> ? "signed integer" : "unsigned integer";
}

template <typename T>
Result<T> convert(const Json& v) {
    if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return convert_string(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        return convert_bool(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        auto d = convert_double(v);
        if (!d) return std::unexpected(d.error());
        return static_cast<T>(*d);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        auto i = convert_int(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             int_type_name<T>());
        if (!i) return std::unexpected(i.error());
        return static_cast<T>(*i);
    } else if constexpr (std::is_integral_v<T>) {
        auto u = convert_uint(v, std::numeric_limits<T>::max(), int_type_name<T>());
        if (!u) return std::unexpected(u.error());
        return static_cast<T>(*u);
    } else if constexpr (requires { typename T::value_type; } &&
                         std::is_same_v<T, std::vector<typename T::value_type>>) {
        if (!v.is_array()) return fail("invalid type: {}, expected a sequence", v.type_name());
        T out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto one = convert<typename T::value_type>(item);
            if (!one) return std::unexpected(one.error());
            out.push_back(std::move(*one));
        }
        return out;
    } else {
        static_assert(sizeof(T) == 0, "unsupported argument type");
    }
}
}  // namespace detail

// The value under `key`, converted to T (std::string, bool, integers with range check,
// floating point, std::vector of those, or Json).
template <typename T>
Result<T> arg(const CommandContext& ctx, const Json& args, std::string_view key) {
    auto value = arg_value(ctx, args, key);
    if (!value) return std::unexpected(value.error());
    auto converted = detail::convert<T>(*value);
    if (!converted) return fail_text(invalid_args_text(key, ctx.command, converted.error().message));
    return converted;
}

// The value under `key` converted to T, or nullopt when absent or null.
template <typename T>
Result<std::optional<T>> optional_arg(const CommandContext& ctx, const Json& args, std::string_view key) {
    auto value = optional_arg_value(ctx, args, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<T>{};
    auto converted = detail::convert<T>(**value);
    if (!converted) return fail_text(invalid_args_text(key, ctx.command, converted.error().message));
    return std::optional<T>(std::move(*converted));
}

// One optional argument read with a record reader (`reader` returns Result<T>): none when
// the key is missing or null; a bytes payload or a value that does not read fails with
// the dispatch's text "invalid args `{key}` for command `{command}`: {reason}".
template <typename T, typename Reader>
Result<std::optional<T>> take_optional_argument(const CommandContext& ctx, const Json& args, std::string_view key,
                                                Reader&& reader) {
    auto value = optional_arg_value(ctx, args, key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<T>{};
    Result<T> r = reader(**value);
    if (!r) return fail_text(invalid_args_text(key, ctx.command, r.error().message));
    return std::optional<T>(std::move(*r));
}

}  // namespace velkaro::app
