// The opening of a narration and the moving stretches of the musing style: how the writer is
// told to open (the musing opener, the hook line, the user's own line or the general opening
// rules, with the cold-open note of the first stretch), and the moving ranges turned into game
// events.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The opener kind of a line that came from the hook prompt (the other kind is "user").
std::string_view hook_opener_kind();

// The "desc" texts, each cut to 60 characters, of the objects among the first four items of
// the cold open's "shows" array; other items count among the four but give nothing.
std::vector<std::string> collect_cold_open_shows(const Json& items);

// The opening text of a stretch: the cold-open note (first stretch, "to" above 0) after the
// opener's template, which is chosen by style and opener kind; the empty text when nothing
// applies. The opener is trimmed and cut to 120 characters. A failing template fill is the
// error.
Result<std::string> build_opening_rules(const Json& pack, std::string_view style, std::string_view opener,
                                        std::string_view opener_kind, std::optional<double> hook_at,
                                        const Json* cold_open, bool first);

// For style "game_musing" exactly: the timeline with every "moving" range turned into a start
// and an end event ("situation", the player's own, time to 0.1 s) merged into its
// "gameEvents", stably sorted by time (an event without a numeric "t" sorts at 0). Any other
// style, a timeline that is not an object or one without a usable range comes back as it is.
Json add_moving_events(const Json& timeline, std::string_view style);

}  // namespace velkaro::director
