// An FFmpeg run supervised line by line: its progress stream ("-progress pipe:1") read on
// the calling thread, its error stream drained beside it, and a watchdog that kills it
// when it is cancelled, stops making progress or runs past its time limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace velkaro::media {

struct ProgressRun {
    platform::Command command;  // standard output and error are piped by the runner
    std::function<void(std::string_view line)> on_line;
    std::function<bool()> cancelled;                // polled by the watchdog
    std::chrono::milliseconds stall_limit{180000};  // no line for longer: stalled
    std::chrono::milliseconds tick{500};
    std::optional<std::chrono::milliseconds> time_limit;  // whole run
};

struct ProgressOutcome {
    std::string spawn_error;  // non-empty when it could not start
    platform::ExitStatus status;
    bool stalled = false;
    bool cancelled = false;
    bool timed_out = false;
    std::string stderr_bytes;
    bool spawned() const { return spawn_error.empty(); }
};

ProgressOutcome run_with_progress(ProgressRun run);

// The cause of a failed run in at most three lines of its error stream, joined with " | "
// (media_io::ffmpeg_failure_cause).
std::string error_tail(std::string_view stderr_bytes);

// The value of an "out_time_us=" / "out_time_ms=" progress line in seconds (both forms
// count microseconds), or nothing.
std::optional<double> progress_seconds(std::string_view line);

}  // namespace velkaro::media
