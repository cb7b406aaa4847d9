#include "game_parsers/other_parsers.h"

namespace velkaro::game_parsers {

std::vector<GameHighlightEvent> parse_cs2_log(std::string_view, std::uint64_t, std::uint64_t, std::string_view,
                                              std::int32_t) {
    return {};
}
std::vector<GameHighlightEvent> parse_poe_log(std::string_view, std::uint64_t, std::uint64_t, std::string_view,
                                              std::int32_t) {
    return {};
}
std::vector<GameHighlightEvent> parse_ffxiv_act_log(std::string_view, std::uint64_t, std::uint64_t, std::string_view,
                                                    std::int32_t) {
    return {};
}
std::vector<GameHighlightEvent> parse_minecraft_log(std::string_view, std::uint64_t, std::uint64_t, std::string_view,
                                                    std::int32_t) {
    return {};
}
std::vector<GameHighlightEvent> parse_generic_game_log(std::string_view, std::uint64_t, std::uint64_t,
                                                       std::string_view, std::int32_t) {
    return {};
}
std::vector<GameHighlightEvent> parse_lol_log(std::string_view, std::uint64_t, std::uint64_t, std::string_view) {
    return {};
}

std::optional<std::string> infer_keybinds(const std::vector<GameHighlightEvent>&, const std::vector<InputRecord>&) {
    return std::nullopt;
}

}  // namespace velkaro::game_parsers
