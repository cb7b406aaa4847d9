// The opening hook of a film: the prompt that asks the text model for it, and the kind of
// story moment at a chosen time.
#pragma once

#include <string>

#include "director/prompt/requests.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// "hookPrompt" with the timeline reduced to its event lists (for a game style with game
// events: labelled inputs only, battleground-only lines dropped, repeated casts merged), the
// film's length, the language, brief (600 characters), audience (120 characters, a leading
// "custom:" dropped), the style's note, the longest hook line and the cold-open note; then
// the combat-log review, quest-route and loot-roll notes, the best story moment as the
// candidate (game styles but "game_musing") or the no-candidate note, and the cut note.
Result<std::string> build_hook_prompt(const Json& pack, const HookReq& req);

// The longest hook line: rate × 3.2 to the nearest whole number, 8..18 characters or 5..12
// words; the rate is `cps` when finite and above 0.5, else 4 characters or 2.5 words.
std::string hook_max_len(bool counts_characters, double cps);

Result<Json> director_hook_prompt(const Json& payload, const Json& pack);
// Reads "at" (a number, else "director_hook_kind: at"), "projected" and "style" from the
// payload itself and replies with the kind word of classify_hook_kind.
Result<Json> director_hook_kind(const Json& payload, const Json& pack);

}  // namespace velkaro::director
