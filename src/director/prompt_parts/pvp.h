// The PvP parts of the game prompts: the behaviour lines of a match (the PvP brief) and the
// class-by-class know-how for the teaching note.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The battleground and arena behaviour lines of the match; may be empty.
std::vector<std::string> build_pvp_brief(const std::vector<Json>& events);
// The know-how head and class notes, then duel or arena tactics; "" without a version line.
Result<std::string> build_pvp_know_how(const Json& pack, const std::vector<Json>& events);

}  // namespace velkaro::director
