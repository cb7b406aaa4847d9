// The restore watchdog: a detached copy that undoes system-wide changes if the program
// dies with their marker present.
#include "app/watchdog.h"

#include <mutex>
#include <optional>

#include <unistd.h>

#include "platform/desktop_icons.h"
#include "platform/process.h"
#include "platform/process_watch.h"
#include "platform/system_cursors.h"

namespace velkaro::app {
namespace {

bool marker_exists(const std::filesystem::path& marker) {
    if (marker.empty()) return false;
    std::error_code ec;
    return std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::not_found && !ec;
}

void restore_and_remove(const std::filesystem::path& marker, const std::function<void()>& restore) {
    if (!marker_exists(marker)) return;
    if (restore) restore();
    std::error_code ec;
    std::filesystem::remove(marker, ec);  // errors ignored
}

}  // namespace

Result<int> spawn_watchdog(const std::filesystem::path& program, std::string_view watchdog_switch,
                           const std::filesystem::path& marker) {
    platform::Command cmd(program.string(),
                          {std::string(watchdog_switch), std::to_string(::getpid()), marker.string()});
    cmd.die_with_parent = false;  // it must outlive us: that is its whole purpose
    cmd.stdin_mode = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    if (!child) return std::unexpected(child.error());
    return static_cast<int>(child->pid());  // not waited for; the runner reaps it if it ends first
}

namespace {
std::mutex g_program_mutex;
std::filesystem::path g_program;
}  // namespace

void set_watchdog_program(std::filesystem::path program) {
    std::lock_guard lock(g_program_mutex);
    g_program = std::move(program);
}

Result<void> relaunch_self_as_watchdog(std::string_view watchdog_switch, const std::filesystem::path& marker) {
    std::optional<std::filesystem::path> exe;
    {
        std::lock_guard lock(g_program_mutex);
        if (!g_program.empty()) exe = g_program;
    }
    if (!exe) exe = platform::current_executable();
    if (!exe) return fail("cannot find own exe: {}", "the path of the running program is unknown");
    auto pid = spawn_watchdog(*exe, watchdog_switch, marker);
    if (!pid) return std::unexpected(pid.error());
    return {};
}

void run_watchdog(std::uint32_t parent_pid, const std::filesystem::path& marker,
                  const std::function<void()>& restore, std::chrono::milliseconds poll) {
    if (parent_pid == 0) return;
    auto watch = platform::ProcessWatch::open(static_cast<pid_t>(parent_pid));
    if (!watch) {  // already gone (or not ours to watch)
        restore_and_remove(marker, restore);
        return;
    }
    for (;;) {
        if (!marker_exists(marker)) return;  // the program restored the state itself
        if (!watch->wait_for_exit(poll)) continue;
        restore_and_remove(marker, restore);
        return;
    }
}

void reload_system_cursors() { (void)platform::restore_system_cursors(); }

void show_desktop_icon_view() { (void)platform::show_desktop_icon_view(); }

}  // namespace velkaro::app
