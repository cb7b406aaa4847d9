// The facts block: the plain-text digest of what a recording shows (setting, notable game
// events, on-screen system messages and progress counters, the quest tracker's counters
// and turn-ins, clicks and typed text), and the scene-text readers behind it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/prompt_parts/game_events.h"
#include "util/json.h"

namespace velkaro::director {

std::string build_facts_block(const Json& projected, std::string_view style);

// (scenes with the progress counters removed, one progress line per counter).
std::pair<std::vector<Json>, std::vector<std::string>> split_scene_progress(const Json& scenes);
// "t=<s> <first word>" per system message of the scene texts.
std::vector<std::string> split_scene_texts(const std::vector<Json>& scenes);
std::vector<std::string> render_progress_lines(const std::vector<SceneCaptureGroup>& counters);
// The "desc" of every event that has a text one.
std::vector<std::string> collect_event_descs(const std::vector<Json>& events);

}  // namespace velkaro::director
