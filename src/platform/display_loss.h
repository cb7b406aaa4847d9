// A lost X server. Xlib's own answer to a connection that breaks is exit(1) from the
// thread that noticed, in the middle of whatever the other threads do. The program's
// handler instead runs one rescue (save, finish, flush) on a thread of its own and then
// ends the process with kDisplayLostExitCode, within kDisplayLostDeadline whatever the
// rescue is waiting for.
#pragma once

#include <chrono>
#include <functional>

namespace velkaro::platform {

// The exit code of a process that ended because its display went away.
inline constexpr int kDisplayLostExitCode = 0;
inline constexpr std::chrono::seconds kDisplayLostDeadline{20};
// The code the process ends with after the loss from now on (kDisplayLostExitCode until
// set): a rescue that could not save everything says so with another.
void set_display_lost_exit_code(int code);

// Installs the X I/O error handler. Xlib keeps one handler for the whole process, so it
// covers every connection of every thread; call it before the first connection opens.
// `rescue` runs once, when the first connection notices the loss.
void install_display_loss_handler(std::function<void()> rescue);
// Puts the handler back after a library (GDK opening its display) replaced it.
void reinstall_display_loss_handler();

// Marks a connection (a `Display*`) whose thread can carry on after the loss: its calls
// then fail (a query answers 0, a poll sees the hang-up) instead of the thread stopping
// in the handler until the process ends. Connections not marked stop there.
void survive_display_loss(void* display);
// Forgets a marked connection before it is closed.
void forget_display(void* display);
// forget_display, then XCloseDisplay (any connection, marked or not); after a loss the
// dead connection is left unclosed.
void close_display(void* display);

// True once a connection has seen the display go.
bool display_lost();

}  // namespace velkaro::platform
