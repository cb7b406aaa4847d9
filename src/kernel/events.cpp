// Sending events to one window or to all of them through the shell.
#include "kernel/events.h"

#include <atomic>

#include "util/event_name.h"
#include "util/log.h"

namespace velkaro::app {
namespace {
std::atomic<platform::Shell*> g_shell{nullptr};
}

void set_event_shell(platform::Shell* shell) { g_shell.store(shell); }
platform::Shell* event_shell() { return g_shell.load(); }

bool emit_event(platform::Shell& shell, std::string_view event, const Json& payload,
                const std::optional<std::string>& target) {
    if (!is_valid_event_name(event)) {
        log_for("app")->error("[Event] refused to emit an event with an invalid name: \"{}\"", event);
        return false;
    }
    return shell.emit(target, std::string(event), payload);
}

bool emit_event(std::string_view event, const Json& payload, const std::optional<std::string>& target) {
    platform::Shell* shell = event_shell();
    if (!shell) return false;
    return emit_event(*shell, event, payload, target);
}

}  // namespace velkaro::app
