// Installing the application handle and reaching it from anywhere.
#include "kernel/app.h"

#include <atomic>

#include "kernel/app_state.h"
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

bool reads_chinese(const Json& settings) {
    if (!settings.is_object()) return false;
    const auto it = settings.find("language");
    if (it == settings.end() || !it->is_string()) return false;
    std::string tag;
    for (const char c : it->get<std::string>())
        if (c != ' ' && c != '\t') tag += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tag == "zh" || tag.starts_with("zh-") || tag.starts_with("zh_");
}

std::string in_person_language(std::string_view english, std::string_view chinese) {
    const auto* state = g_state.load();
    return std::string(state && reads_chinese(state->settings_snapshot()) ? chinese : english);
}

}  // namespace velkaro::app
