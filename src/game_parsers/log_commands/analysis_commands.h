// The IPC commands of game-log matching, activity and input metrics.
#pragma once

#include "util/result.h"

namespace velkaro::analysis {

// Registers the game-log commands (parse_game_combat_log, find_game_log_by_video_time,
// get_log_base_time, get_log_base_time_by_video, extract_player_name_from_log,
// detect_default_game_log_path, locate_game_log_from_dir, locate_wow_latest_log_from_dir,
// calculate_behavior_metrics, calculate_behavior_metrics_by_video, wow_log_review,
// wow_teach_moments, coach_decision_review, recording_used_process, track_region,
// wow_combatlog_status, wow_recording_check, record_hud_resize, quest_route_fact).
// Call once at start-up.
Result<void> register_analysis_commands();

}  // namespace velkaro::analysis
