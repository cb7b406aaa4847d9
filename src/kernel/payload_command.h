// Commands whose one argument is "payload" (the director's commands and their kin).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "kernel/commands.h"

namespace velkaro::app {

// The handler is given the call's "payload" value; a call without it gets the dispatch's
// missing-key error.
using PayloadHandler = std::function<Result<Json>(const Json& payload)>;

Command payload_command(std::string name, CommandKind kind, PayloadHandler handler);

// Registers a payload command of `kind` for each (name, handler), in order; the first the
// registry refuses ends the run and its error is handed back.
Result<void> register_payload_commands(CommandKind kind,
                                       std::initializer_list<std::pair<std::string_view, PayloadHandler>> commands);

}  // namespace velkaro::app
