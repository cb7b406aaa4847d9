// Commands whose one argument is "payload" (the director's commands and their kin).
#pragma once

#include <functional>
#include <string>

#include "kernel/commands.h"

namespace velkaro::app {

// The handler is given the call's "payload" value; a call without it gets the dispatch's
// missing-key error.
Command payload_command(std::string name, CommandKind kind, std::function<Result<Json>(const Json& payload)> handler);

}  // namespace velkaro::app
