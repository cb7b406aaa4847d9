// A highlight event of the WoW review tests: score 50, with an optional spell, source and
// opponent mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "game_parsers/common/highlight_event.h"

namespace velkaro::test {

inline game_parsers::GameHighlightEvent ev(std::uint64_t t, const char* type, std::string desc,
                                           std::optional<std::uint32_t> spell = {}, std::optional<std::string> source = {},
                                           std::optional<bool> opponent = {}) {
    auto e = game_parsers::make_game_event(t, type, std::move(desc), 50);
    e.spell_id = spell;
    e.source_name = std::move(source);
    e.is_opponent = opponent;
    return e;
}

}  // namespace velkaro::test
