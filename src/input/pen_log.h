// The drawing pen's operation log: the overlay page reports its drawing state with the
// command `pen_log`; while a screen recording runs each report is kept as one operation
// and written beside the recording as `<stem>_pen.json`.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "util/json.h"

namespace velkaro::input {

// Handles one report (the command's argument; {"payload": R} counts as R).
void pen_log_report(const Json& argument);
// Empties the op list, seeds it with a snapshot of the current state and starts logging.
void start_pen_log();
// Forgets the drawing state and switches the live pen-on flag off.
void reset_pen_state();

// For the input-log collector.
bool pen_on_live();
bool pen_logging();
void stop_pen_logging();
std::vector<Json> take_pen_ops();
// Appends "t" (ms from frame0, 0 before it or without a valid "at") and, with a tracked
// window origin, "wo" [x, y] to an op.
void stamp_pen_op(Json& op, std::uint64_t frame0_epoch_ms,
                  const std::optional<std::pair<std::int32_t, std::int32_t>>& origin);

// The capture cells that a screen recording sets once per recording (cursor drawn into
// the video, pen strokes captured, keeping the overlay out failed). Absent until set.
struct CaptureCells {
    std::optional<bool> cursor_baked;
    std::optional<bool> pen_captured;
    std::optional<bool> exclude_failed;
};
void set_capture_cells(const CaptureCells& cells);
CaptureCells capture_cells();

// The pen log file object.
Json make_pen_log(std::uint64_t frame0_epoch_ms, const CaptureCells& cells, std::vector<Json> ops);

}  // namespace velkaro::input
