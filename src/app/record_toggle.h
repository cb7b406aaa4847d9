// Record toggle routing: the back end does not start or stop a recording itself; it
// tells the pages through the "background" window and, while daily mode runs, "daily".
#pragma once

#include "kernel/app.h"

namespace velkaro::app {

// Emits "toggle-screen-record" (null) through "background" (with a log line) and then
// through "daily", each only when that window exists.
void route_record_toggle(AppHandle app);

// The same 200 ms later, without the log line, on a thread of its own (after a region
// selection confirmed with automatic start).
void route_record_toggle_delayed(AppHandle app);

// The capture side's toggle request: logs the open windows and emits
// "toggle-screen-record" (null) to "background" and then "daily", each if it exists.
void request_record_toggle(AppHandle app);

}  // namespace velkaro::app
