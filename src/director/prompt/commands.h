// The director's prompt commands. Each takes the call's "payload", reads its request
// record, builds one prompt text (or small decision) from it with the prompt pack, and
// replies with JSON. A request that cannot be read gives "<command>: <reader's message>";
// a builder's error text is passed on as it is.
#pragma once

#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The commands that take their request one level down: an object holding "payload" gives
// that inner value (once); anything else is used as it is.
bool takes_nested_payload(std::string_view command);
const Json& unwrap_nested_payload(const Json& payload);

// The pack is not read by these two.
Result<Json> director_plan(const Json& payload, const Json& pack);
Result<Json> director_story_windows(const Json& payload, const Json& pack);
// Reads "segments" (required), "reviewNotes", "lang" ("zh") and "cps" (4.4) from the payload
// itself; a payload that is not an object has no keys.
Result<Json> director_ending_callback(const Json& payload, const Json& pack);
// Never fails: missing or mistyped keys read as empty.
Result<Json> director_ending_lands(const Json& payload, const Json& pack);
Result<Json> director_state_note(const Json& payload, const Json& pack);
Result<Json> director_retry_suffix(const Json& payload, const Json& pack);
Result<Json> director_persona_ref_prompt(const Json& payload, const Json& pack);
Result<Json> director_lesson_prompt(const Json& payload, const Json& pack);
Result<Json> director_opener_prompt(const Json& payload, const Json& pack);

// Runs the named prompt command on a payload with the given pack; unknown names fail.
Result<Json> run_prompt_command(std::string_view command, const Json& payload, const Json& pack);

Result<void> register_prompt_commands();

}  // namespace velkaro::director
