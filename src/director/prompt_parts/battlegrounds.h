// Battleground and world-PvP names in a recording's game events, the prompt-pack keys of
// their briefs and of the server version's note, and the arena hint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The first labelled place value naming a battleground; else, in a PvP recording (a PvP
// marker line, or at least 5 other-party events), the first one naming a world-PvP zone.
std::optional<std::string> find_bg_map_name(const std::vector<Json>& events);
// "bgBrief_<map>" of the first battleground (then world-PvP zone) whose alias the text holds.
std::optional<std::string_view> bg_brief_key_for_map(std::string_view name);
// "bgVer_retail" or "bgVer_titan" from the client line, or none.
std::optional<std::string_view> pick_bg_version_note(const std::vector<Json>& events);
// The first labelled place value holding an arena word.
std::optional<std::string> find_arena_hint(const std::vector<Json>& events);

}  // namespace velkaro::director
