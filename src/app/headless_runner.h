// The headless export runner (a hidden window whose page performs one export) and the
// scene-evaluation window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kernel/app.h"
#include "app/start_args.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "util/json.h"

namespace velkaro::app {

extern std::atomic<std::uint64_t> HEADLESS_RUNNER_SEQ;
extern std::atomic<std::uint64_t> HEADLESS_JOB_ASKED_SEQ;

platform::WindowOptions headless_runner_window_options();
platform::WindowOptions scene_eval_window_options();

// How a headless export ended: the film, or why not in the person's words.
struct HeadlessOutcome {
    std::string film;   // set when the export says it wrote the film
    std::string error;  // set when it did not
};

// Numbers a new runner and starts it on a thread of its own. In a shell that hosts web
// views the runner is a window whose page performs the job (an older runner window is
// replaced after 450 ms); if the page has not asked for its job `give_up_after` later,
// the job ends unexported and the window is destroyed. In a shell without web views the
// runner performs the job itself (run_headless_job). `answer`, when given, is the later
// launch that asked for this export: it hears the outcome (a job it waited for that a
// newer request replaces is answered as replaced).
void start_headless_runner(AppHandle app, std::chrono::milliseconds give_up_after = std::chrono::seconds(30),
                           std::shared_ptr<platform::LaunchAnswer> answer = nullptr);

// The export of a job without a page: the project read, its recording and the export
// request saved with it taken (plan_headless_export), the film exported to `out` (beside
// the recording when empty). Blocks until the export ends.
HeadlessOutcome run_headless_job(const HeadlessJob& job);

// The end of the current runner's job: the film is checked (a non-empty file where the
// export said), the line logged and printed, the waiting launch answered, the job
// cleared. Returns the exit status: 0 only when the film exists. A runner that was
// replaced, or a job already ended, changes nothing (and returns its status).
int finish_headless_job(HeadlessOutcome outcome);
// Whether a runner's job is still going (not ended nor replaced).
bool headless_job_running();

// Builds the scene-evaluation window on a thread of its own.
void open_scene_eval_window(AppHandle app);
// Before the shell goes away: the runner's and the scene window's threads started so far
// leave it alone from now on (one in the middle of a window call is waited for).
void stop_headless_runner();

// The pending job as {"project","out","name"} with what its export sends ({"video",
// "request"}, or {"error"} saying why it cannot), or null; counts as the page having asked.
Json read_headless_job();
// The manifest's text, or null (no manifest, or unreadable: logged).
Json read_scene_eval_manifest();

// Registers get_headless_job and get_scene_eval_job.
void register_headless_commands();

}  // namespace velkaro::app
