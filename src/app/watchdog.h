// The restore watchdog: a detached copy of the program that waits for the program to
// end and, if a marker file still exists then, undoes a system-wide change (hidden
// system cursors, hidden desktop icons) and deletes the marker.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/result.h"

namespace velkaro::app {

inline constexpr std::string_view CURSOR_WATCHDOG_SWITCH = "--cursor-watchdog";
inline constexpr std::string_view ICONS_WATCHDOG_SWITCH = "--icons-watchdog";

// Starts this program again as "<exe> <switch> <our pid> <marker>" (an argument vector,
// no shell), detached: it outlives us and is not waited for.
Result<void> relaunch_self_as_watchdog(std::string_view watchdog_switch, const std::filesystem::path& marker);

// The program started as the watchdog: this executable unless set otherwise (a test
// program sets the real program here).
void set_watchdog_program(std::filesystem::path program);

// The same with an explicit program file; returns the watchdog's process id.
Result<int> spawn_watchdog(const std::filesystem::path& program, std::string_view watchdog_switch,
                           const std::filesystem::path& marker);

// The watchdog mode. Returns at once for pid 0. Otherwise: while the marker exists, waits
// for the parent in steps of at most `poll`; when the parent has ended (or cannot be
// watched because it is already gone) and the marker still exists, runs `restore` and
// deletes the marker. A missing marker ends the watch without restoring.
void run_watchdog(std::uint32_t parent_pid, const std::filesystem::path& marker,
                  const std::function<void()>& restore,
                  std::chrono::milliseconds poll = std::chrono::milliseconds(250));

// The two restore actions.
void reload_system_cursors();
void show_desktop_icon_view();

}  // namespace velkaro::app
