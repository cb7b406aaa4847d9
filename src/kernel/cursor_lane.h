// The IPC invoke front and the cursor job lane: one thread, "cursor-lane", that runs
// every change of the system cursors, the cursor-scheme folders, the cursor editor's
// project files and workshop items strictly one after another, off the UI thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace velkaro::app {

// A one-shot unit of work for the lane.
using LaneJob = std::move_only_function<void()>;

// The commands that the front sends to the lane (whole-name match): those the command
// catalogue (src/kernel/commands.json) marks "lane".
std::span<const std::string_view> lane_commands();
bool is_lane_command(std::string_view name);

// Records the calling thread as the UI thread (first call only) and starts the lane
// thread if it is not running. When the thread cannot be started the lane stays absent
// and every lane user runs its work on its own thread.
void start_cursor_lane();

// Queues a job. Returns nullopt when queued; gives the job back when there is no lane.
std::optional<LaneJob> submit_to_cursor_lane(LaneJob job);

// Runs `job` on the lane and waits at most `limit`:
//  - on the lane thread: runs it inline, returns true;
//  - on the UI thread: queues it without waiting (inline when there is no lane), true;
//  - elsewhere: waits; on time-out a job that has not started is withdrawn (it never
//    runs, a warning is logged) and false is returned; a started job gives true.
bool run_on_cursor_lane(LaneJob job, std::chrono::nanoseconds limit);

// Barrier: true once every job queued before the call has finished (at once when there
// is no lane or the caller is the lane); false when `limit` passes first. Blocks even
// on the UI thread.
bool wait_for_cursor_lane(std::chrono::nanoseconds limit);

// True on the lane thread.
bool on_cursor_lane();

// True on the thread recorded by start_cursor_lane.
bool on_ui_thread();

// The shell's IPC handler: lane commands go to the lane (always handled; the reply
// comes later from the handler), everything else straight to invoke_dispatch.
bool route_invoke(platform::IpcCall call);

// A duration as the lane's log lines write it: "3s", "1.5s", "500ms", "250µs", "10ns".
std::string format_duration(std::chrono::nanoseconds d);

// The slow-command line for a lane command that ran `elapsed`, or nullopt when it took
// 500 ms or less (whole milliseconds, truncated).
std::optional<std::string> lane_duration_line(std::string_view command, std::chrono::nanoseconds elapsed);

}  // namespace velkaro::app
