// The notices waiting for the home window, and the commands that post and take them.
#include "kernel/command_names.h"
#include "kernel/notices.h"

#include <mutex>
#include <utility>
#include <vector>

#include "kernel/commands.h"
#include "kernel/events.h"

namespace velkaro::app {
namespace {

// Beyond this many untaken notices the oldest go: a window that never opens must not
// make the list grow without end.
constexpr std::size_t kNoticesKept = 50;

std::mutex g_mutex;
std::vector<Json> g_notices;
std::function<void(const Json&)> g_taken_handler;

}  // namespace

void post_notice(Json notice) {
    {
        std::lock_guard lock(g_mutex);
        g_notices.push_back(std::move(notice));
        if (g_notices.size() > kNoticesKept) g_notices.erase(g_notices.begin());
    }
    (void)emit_to("settings", "notices-changed");
}

Json take_notices() {
    std::vector<Json> taken;
    std::function<void(const Json&)> handler;
    {
        std::lock_guard lock(g_mutex);
        taken.swap(g_notices);
        handler = g_taken_handler;
    }
    Json out = Json::array();
    for (auto& n : taken) out.push_back(std::move(n));
    if (handler && !out.empty()) handler(out);
    return out;
}

void set_notices_taken_handler(std::function<void(const Json&)> handler) {
    std::lock_guard lock(g_mutex);
    g_taken_handler = std::move(handler);
}

void register_notice_commands() {
    (void)register_command({cmd::take_notices, CommandKind::Sync,
                            [](const CommandContext&, const Json&) -> Result<Json> { return take_notices(); }});
}

}  // namespace velkaro::app
