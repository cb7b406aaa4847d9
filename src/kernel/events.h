// The one emitter of events to the pages: checks the event name and sends it to one
// window or to every window through the application's shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "util/json.h"

namespace velkaro::app {

// The shell that events go through (set once at start-up; null before that).
void set_event_shell(platform::Shell* shell);
platform::Shell* event_shell();

// Sends `event` with `payload` to the window `target`, or to every window when target is
// nullopt. Returns false (and sends nothing) when the name is not a valid event name,
// when there is no shell, or when the target window does not exist. Callers treat events
// as fire-and-forget.
bool emit_event(platform::Shell& shell, std::string_view event, const Json& payload,
                const std::optional<std::string>& target = std::nullopt);

// The same through the shell set with set_event_shell.
bool emit_event(std::string_view event, const Json& payload,
                const std::optional<std::string>& target = std::nullopt);

// Shorthands.
inline bool emit_to(const std::string& window, std::string_view event, const Json& payload = nullptr) {
    return emit_event(event, payload, window);
}
inline bool emit_all(std::string_view event, const Json& payload = nullptr) {
    return emit_event(event, payload, std::nullopt);
}

}  // namespace velkaro::app
