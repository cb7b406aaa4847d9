// Small WoW combat logs for parser tests: units, common lines and a log stamped relative
// to a recording start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "game_parsers/log_commands/wow_log_fixture.h"
#include "game_parsers/wow_combat_log.h"

namespace velkaro::game_parsers {
using test::kT0;

constexpr const char* kMe = "Player-1-0000000A";
constexpr const char* kMate = "Player-1-0000000B";
constexpr const char* kFoe = "Player-2-0000000C";

inline std::string unit(const std::string& guid, const std::string& name, const std::string& flags) {
    return fmt::format("{},\"{}\",{},0x0", guid, name, flags);
}
inline std::string damage(const std::string& src, const std::string& dst, const char* event = "SPELL_DAMAGE") {
    return fmt::format("{},{},{},133,\"Fireball\",0x4,{},0000000000000000,100,100,0,0,0,0,0,-1,0,0,0,1.00,2.00,0,0.5,70,"
                       "10,10,-1,4,0,0,0,nil,nil,nil",
                       event, src, dst, src.substr(0, src.find(',')));
}
inline std::string died(const std::string& dst) {
    return fmt::format("UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,{},0", dst);
}
inline std::string party_kill(const std::string& src, const std::string& dst) {
    return fmt::format("PARTY_KILL,{},{},0", src, dst);
}

inline const std::string kMeUnit = unit(kMe, "Me-RealmA", "0x511");
inline const std::string kMateUnit = unit(kMate, "Mate-RealmA", "0x512");
inline const std::string kFoeUnit = unit(kFoe, "Foe-RealmB", "0x548");

inline std::string combatant(const char* guid, int faction, int spec) {
    std::string s = fmt::format("COMBATANT_INFO,{},{}", guid, faction);
    for (int i = 3; i < 24; ++i) s += ",0";
    return s + fmt::format(",{},0", spec);
}


struct Log {
    std::string text;
    void at(std::uint64_t rel_ms, const std::string& event) { text += test::wow_line(kT0 + rel_ms, event) + "\n"; }
    void before(std::uint64_t ms, const std::string& event) { text += test::wow_line(kT0 - ms, event) + "\n"; }
    std::vector<GameHighlightEvent> parse(std::uint64_t duration = 600000, const char* player = "me") const {
        return parse_wow_combat_log(text, kT0, duration, player, 0);
    }
};

inline std::vector<GameHighlightEvent> of_type(const std::vector<GameHighlightEvent>& events, std::string_view type) {
    std::vector<GameHighlightEvent> out;
    for (const auto& e : events) {
        if (e.event_type == type) out.push_back(e);
    }
    return out;
}

inline std::vector<std::string> descriptions(const std::vector<GameHighlightEvent>& events, std::string_view prefix = "") {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.description.starts_with(prefix)) out.push_back(e.description);
    }
    return out;
}

}  // namespace velkaro::game_parsers
