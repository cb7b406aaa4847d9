// Acting on a second launch: the running instance receives the later launch's argument
// list and starts a headless export, toggles recording, opens the editor or a project,
// or drives the pages for a demonstration ("--demo-state").
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/start_args.h"
#include "kernel/app.h"
#include "platform/single_instance.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {

// Runs on the UI thread; starts work elsewhere and never waits for it. `answer`: the
// launch waits for the outcome of its request (a headless export's film or failure).
void on_second_instance(AppHandle app, const Args& args, const std::string& cwd,
                        std::shared_ptr<platform::LaunchAnswer> answer = nullptr);

// Applies a cursor scheme by id (the cursor module installs the real one; until then
// every request fails with "not available").
using CursorSchemeApplier = std::function<Result<Json>(AppHandle app, const Json& scheme_id)>;
void set_cursor_scheme_applier(CursorSchemeApplier applier);

// Applies the scheme on the calling thread and logs the outcome.
void apply_demo_scheme(AppHandle app, const std::string& scheme_id);

}  // namespace velkaro::app
