// The headless export runner (a hidden window whose page performs one export) and the
// scene-evaluation window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "kernel/app.h"
#include "platform/shell.h"
#include "util/json.h"

namespace velkaro::app {

extern std::atomic<std::uint64_t> HEADLESS_RUNNER_SEQ;
extern std::atomic<std::uint64_t> HEADLESS_JOB_ASKED_SEQ;

platform::WindowOptions headless_runner_window_options();
platform::WindowOptions scene_eval_window_options();

// Numbers a new runner and builds its window on a thread of its own (replacing an older
// runner window after 450 ms). If the page has not asked for its job `give_up_after`
// later, the job is cleared, the window destroyed and, in one-shot mode, the program
// ends with exit code 1.
void start_headless_runner(AppHandle app, std::chrono::milliseconds give_up_after = std::chrono::seconds(30));

// Builds the scene-evaluation window on a thread of its own.
void open_scene_eval_window(AppHandle app);

// The pending job as {"project","out","name"} or null; counts as the page having asked.
Json read_headless_job();
// The manifest's text, or null (no manifest, or unreadable: logged).
Json read_scene_eval_manifest();

// Registers get_headless_job and get_scene_eval_job.
void register_headless_commands();

}  // namespace velkaro::app
