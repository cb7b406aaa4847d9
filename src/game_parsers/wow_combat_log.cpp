#include "game_parsers/wow_combat_log.h"

namespace velkaro::game_parsers {

std::vector<GameHighlightEvent> parse_wow_combat_log(std::string_view, std::uint64_t, std::uint64_t,
                                                     std::string_view, std::int32_t) {
    return {};
}

}  // namespace velkaro::game_parsers
