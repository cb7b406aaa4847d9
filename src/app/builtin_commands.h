// The shell's built-in ("plugin:") commands that the pages call: dialogs, events, window
// queries and controls, and opening an address or file. Every built-in call passes the
// access table first (refusal: "Command <name> not allowed by ACL"); the program's own
// commands go on to the dispatch unchecked.
#pragma once

#include "platform/shell.h"

namespace velkaro::app {

// The shell's IPC handler: built-ins here, everything else to route_invoke. Returns
// false for an unknown command (the shell answers "Command <name> not found").
bool route_page_call(platform::IpcCall call);

}  // namespace velkaro::app
