// The timed game event that every game-log parser makes (`GameHighlightEvent`), its
// compact JSON form and the reader of event lists handed in by the pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game_parsers/common/highlight_event.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::game_parsers {

// The JSON object of one event: "t_ms", "event_type", "description", "score", then the
// optional keys that are present, in field order (absent ones left out, never null).
Json write_game_highlight_event(const GameHighlightEvent& event);
Json game_highlight_events_to_json(const std::vector<GameHighlightEvent>& events);

// Reads a JSON array of events. Each element is an object (the four required keys,
// optional keys absent or null, other keys ignored) or an array of all eight values in
// field order. Errors: "invalid type: ..., expected a sequence", "missing field `score`",
// "invalid length 7, expected struct GameHighlightEvent with 8 elements", "invalid
// value: ...". A repeated key cannot be seen here (the JSON parser keeps the last one);
// `read_game_highlight_events_text` reads the text itself and refuses it.
Result<std::vector<GameHighlightEvent>> read_game_highlight_events(const Json& value);

// The same from JSON text, also refusing a key repeated inside an event object
// ("duplicate field `t_ms`").
Result<std::vector<GameHighlightEvent>> read_game_highlight_events_text(std::string_view text);

}  // namespace velkaro::game_parsers
