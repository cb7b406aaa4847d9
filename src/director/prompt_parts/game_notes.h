// The comic game-context notes of the "game_fun" style.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"

namespace velkaro::director {

std::vector<std::string> build_game_notes(const std::vector<Json>& events);

}  // namespace velkaro::director
