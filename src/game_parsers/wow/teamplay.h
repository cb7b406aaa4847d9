// The arena team-play tracker: hits across sides, hard crowd control, deaths, external
// buffs, the roster of units with their sides, pet owners and the player's own GUID,
// fed line by line while the player is in an arena.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkaro::game_parsers::wow {

struct CrossHit {
    std::string attacker_guid;
    std::uint64_t t_ms = 0;
    std::string target_guid;
};

struct CcAura {
    std::optional<std::uint64_t> end_ms;
    std::string source_guid, target_guid, spell_name;
    std::uint64_t start_ms = 0;
};

struct TrackedDeath {
    std::uint64_t t_ms = 0;
    std::string guid;
};

struct ExternalBuff {
    std::string source_guid, target_guid;
    std::uint64_t t_ms = 0;
    std::string spell_name;
};

struct UnitInfo {
    std::string short_name, full_name;
    bool hostile = false;
    bool is_player = false;
};

struct OwnerInfo {
    std::string name;
    bool is_me = false;
    bool hostile = false;
};

struct TeamplayTracker {
    std::vector<CrossHit> hits;
    std::vector<CcAura> cc;
    std::vector<TrackedDeath> deaths;
    std::vector<ExternalBuff> external_buffs;
    std::optional<std::string> my_guid;
    std::unordered_map<std::string, UnitInfo> units;
    std::unordered_map<std::string, std::string> owners;
};

// One line of an arena: `fields` is the whole field list (field 0 the event name); the
// names may still carry their quotes; the flags are read already.
void track_arena_event(TeamplayTracker& tracker, std::uint64_t t_ms, std::string_view event,
                       const std::vector<std::string_view>& fields, std::string_view src_guid, std::string_view src_name,
                       std::uint32_t src_flags, std::string_view dst_guid, std::string_view dst_name,
                       std::uint32_t dst_flags);
void note_unit(TeamplayTracker& tracker, std::string_view guid, std::string_view name, std::uint32_t flags);
// The newest open control of that spell on that target.
CcAura* find_open_cc(std::vector<CcAura>& cc, std::string_view target_guid, std::string_view spell_name);
bool is_hard_cc_spell(std::uint32_t spell_id);
bool is_external_buff_name(std::string_view lowered);
std::optional<OwnerInfo> owner_of_unit(const TeamplayTracker& tracker, std::string_view guid);

}  // namespace velkaro::game_parsers::wow
