// Installing the application handle and reaching it from anywhere.
#include "kernel/app.h"

#include <atomic>
#include <cstdlib>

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

namespace {
// A language tag lower-cased, without white space, its encoding or its variant
// ("zh_CN.UTF-8" → "zh_cn").
std::string plain_tag(std::string_view tag) {
    tag = tag.substr(0, tag.find_first_of(".@:"));
    std::string out;
    for (const char c : tag)
        if (c != ' ' && c != '\t') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}
// The session's first language ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG").
std::string session_tag() {
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) return plain_tag(v);
    return {};
}
}  // namespace

bool reads_chinese(const Json& settings) {
    std::string tag;
    if (settings.is_object())
        if (const auto it = settings.find("language"); it != settings.end() && it->is_string()) tag = plain_tag(it->get<std::string>());
    if (tag.empty()) tag = session_tag();
    return tag == "zh" || tag.starts_with("zh-") || tag.starts_with("zh_");
}

std::string in_person_language(std::string_view english, std::string_view chinese) {
    const auto* state = g_state.load();
    return std::string(state && reads_chinese(state->settings_snapshot()) ? chinese : english);
}

}  // namespace velkaro::app
