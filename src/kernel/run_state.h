// What the running program is doing, as plain flags that the shell and the feature
// modules share: quitting, daily mode, the live cursor-effects overlay, the film the last
// export finished.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace velkaro::app {

// Set just before the program asks the shell to exit; every exit is refused until then.
extern std::atomic<bool> QUIT_REQUESTED;

// Whether daily mode is on (the daily window's flag; false at start).
extern std::atomic<bool> daily_mode_on;

// The live cursor-effects overlay's running flag (set and cleared by the overlay).
bool is_vfx_overlay_active();
void set_vfx_overlay_active(bool active);

// The output file of the last export that finished in this run (LAST_EXPORT_PATH): the
// export stores it just before it announces "export-completed"; the agents' server
// reads it. Absent until an export has finished; each export replaces it.
void remember_last_export(const std::string& path);
std::optional<std::string> last_export();

}  // namespace velkaro::app
