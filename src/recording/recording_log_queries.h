// Recording-time marks and agent milestones, and the questions the editor asks about a
// recording's input log: marks, milestones, highlight markers, interaction times, away
// spans and the matching game-telemetry log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::recording {

// A shortcut mark, back-dated 2 s; the Unix seconds of the mark, or nothing when no
// recording runs.
std::optional<double> add_live_mark();
// An agent milestone with the focused window's frame (when at least 200 x 150).
std::optional<double> add_live_milestone(std::string label, std::optional<std::string> source,
                                         std::optional<std::string> session);
// The trimmed text cut to `max_chars` code points; nothing when blank.
std::optional<std::string> trimmed_prefix(std::optional<std::string> text, std::size_t max_chars);

// The light records of the screen recorder's log beside the video (empty when it is missing).
Result<std::vector<Json>> read_mouse_log_lite(std::string_view video_path);

Result<Json> get_live_marks(std::string_view video_path);
Result<Json> get_agent_milestones(std::string_view video_path, std::optional<std::string> source,
                                  std::optional<std::string> session);
Result<Json> get_log_markers(std::string_view video_path);
Result<Json> get_interaction_times(std::string_view video_path);
Result<Json> get_away_spans(std::string_view video_path);
Result<Json> sniff_telemetry(std::string_view video_path);

}  // namespace velkaro::recording
