// The arena team-play tracker: hits across sides, hard crowd control, deaths, external
// buffs, the roster of units with their sides, pet owners and the player's own GUID,
// fed line by line while the player is in an arena.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "game_parsers/common/highlight_event.h"
#include "game_parsers/wow/line_reader.h"

namespace velkaro::game_parsers::wow {

// Text-keyed hash map and set that look up by string_view without copying. The hash is
// deliberately not noexcept: the standard library then keeps each node's hash beside it,
// so a look-up compares hashes before texts and never hashes the other keys of a bucket.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// Equality of keys, eight bytes at a time.
struct TextEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return same_field(a, b); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, TextEq>;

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
    TextMap<UnitInfo> units;
    // Units noted lately, in direct-mapped slots by GUID (keys and entries of `units`,
    // which keeps its nodes in place).
    static constexpr unsigned kRecentUnitBits = 6;
    std::pair<std::string_view, UnitInfo*> recent_units[1u << kRecentUnitBits];
    std::uint64_t recent_tags[1u << kRecentUnitBits] = {};  // field_tag of each GUID
    TextMap<std::string> owners;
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

namespace velkaro::game_parsers::wow {

// ---- Labels, attacker lists and line tidying ---------------------------------------------

// The player to whom an action of this unit belongs: a player himself, else the unit's owner.
std::optional<std::string> acting_player_guid(const TeamplayTracker& tracker, std::string_view guid);
std::string unit_label(const TeamplayTracker& tracker, std::string_view guid);    // "你", "队友 [..]", "对手 [..]"
std::string target_label(const TeamplayTracker& tracker, std::string_view guid);  // "你", "你的队友 [..]", "对手 [..]"
std::string unit_short_name(const TeamplayTracker& tracker, std::string_view guid);

struct AttackerList {
    std::string text;
    std::vector<std::string> players;  // byte order, distinct
};
// The players of `side` (hostile or not) who hit the target within [from_ms, to_ms].
AttackerList describe_attackers(const TeamplayTracker& tracker, std::string_view target, bool side,
                                std::uint64_t from_ms, std::uint64_t to_ms);
// Drops the space between "你" and a CJK character; adds one after "]" unless white
// space or punctuation follows.
std::string tidy_teamplay_text(std::string_view text);

// ---- Orders --------------------------------------------------------------------------------

struct ClassVote {
    std::string class_name;
    std::uint32_t votes = 0;
};
bool class_vote_less(const ClassVote& a, const ClassVote& b);  // more votes first
bool text_byte_less(std::string_view a, std::string_view b);
bool attacker_less(const TeamplayTracker& tracker, std::string_view a, std::string_view b);

// ---- Team-play analysis --------------------------------------------------------------------

bool is_cc_chain(const TeamplayTracker& tracker, const CcAura& first, const CcAura& second);
// Focus fire, control one and hit another, control chains and protection under focus, as
// "situation" events sorted by time.
std::vector<GameHighlightEvent> build_teamplay_events(const TeamplayTracker& tracker);

}  // namespace velkaro::game_parsers::wow
