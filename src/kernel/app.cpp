// Installing the application handle and reaching it from anywhere.
#include "kernel/app.h"

#include <atomic>

#include "kernel/commands.h"
#include "kernel/events.h"

namespace velkaro::app {
namespace {
std::atomic<platform::Shell*> g_shell{nullptr};
std::atomic<AppState*> g_state{nullptr};
}  // namespace

void install_app(AppHandle handle) {
    g_shell.store(handle.shell);
    g_state.store(handle.state);
    set_command_app(handle.shell, handle.state);
    set_event_shell(handle.shell);
}

AppHandle current_app() { return AppHandle{g_shell.load(), g_state.load()}; }

}  // namespace velkaro::app
