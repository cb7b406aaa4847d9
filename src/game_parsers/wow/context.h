// The state of one WoW combat-log parse: the player's identity and unit tables, the
// zone, map, encounter and combatant records, the kill and death bookkeeping and the
// event list. One context per call; nothing is shared between calls but the spell table.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "game_parsers/common/highlight_event.h"
#include "game_parsers/wow/teamplay.h"

namespace velkaro::game_parsers::wow {

using TextSet = std::unordered_set<std::string, TextHash, TextEq>;

// Unit flag masks of the game's layout.
namespace unit_flag {
inline constexpr std::uint32_t kMine = 0x1;
inline constexpr std::uint32_t kGroup = 0x7;
inline constexpr std::uint32_t kFriendly = 0x10;
inline constexpr std::uint32_t kHostile = 0x40;
inline constexpr std::uint32_t kPlayerControlled = 0x100;
inline constexpr std::uint32_t kPlayer = 0x400;
}  // namespace unit_flag

enum class GuidKind { Player, Creature, Pet, Vehicle, GameObject, Other };
GuidKind guid_kind(std::string_view guid);

inline bool is_player_guid(std::string_view g) { return g.starts_with("Player-"); }
inline bool is_vehicle_guid(std::string_view g) { return g.starts_with("Vehicle-"); }
// Reaction bits of unit flags: hostile and not friendly.
inline bool is_hostile_flags(std::uint32_t flags) { return (flags & 0x50) == 0x40; }

// Hexadecimal unit flags ("0x" prefixes removed); 0 for anything unreadable.
std::uint32_t parse_unit_flags(std::string_view text);

// Saturating difference a - b (0 when b > a).
inline std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Lower-cased short names (up to the first "-"), kept once per distinct name.
class NameKeys {
public:
    std::string_view key(std::string_view name);
    // The whole name lower-cased (spell names), kept once per distinct name.
    std::string_view lower(std::string_view name);

private:
    TextMap<std::string> cache_;      // short name -> lowered
    TextMap<std::string_view> full_;  // whole name -> its entry of cache_
    TextMap<std::string> lower_;
    // Recent answers in direct-mapped slots (views into the maps' keys and values): most
    // lines repeat the names of the lines before them, and the steps of one line ask for
    // its spell name again and again.
    struct Slot {
        std::uint64_t tag = 0;
        std::string_view name, value;
    };
    static constexpr unsigned kKeyBits = 6, kLowerBits = 7;
    Slot key_slots_[1u << kKeyBits];
    Slot lower_slots_[1u << kLowerBits];
};
std::string name_key_of(std::string_view name);  // the same, as a copy

struct PlayerUnit {
    std::uint64_t last_seen_ms = 0;
    double x = std::numeric_limits<double>::quiet_NaN();
    double y = std::numeric_limits<double>::quiet_NaN();
    std::uint32_t flags = 0;
};

struct Position {
    std::uint64_t t_ms = 0;
    double x = 0, y = 0;
    std::uint32_t map = 0;
};

struct MapBounds {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

struct Landmark {
    std::string_view name;
    double u, v, radius;
};
struct BattlegroundLandmarks {
    std::vector<std::string_view> names;
    std::vector<Landmark> landmarks;
};
const std::vector<BattlegroundLandmarks>& battleground_landmarks();

struct OpenEncounter {
    std::string name;
    std::uint64_t start = 0;
};
enum class EncounterOutcome { Won, Lost, Unfinished };
struct EncounterRecord {
    std::string name;
    std::uint64_t start = 0, end = 0;
    EncounterOutcome outcome = EncounterOutcome::Lost;
};

struct CombatantInfo {
    std::string guid;
    std::uint64_t time = 0;  // abs
    std::uint8_t faction = 2;
    std::uint32_t spec_id = 0;
};

struct FlagCarrierAtStart {
    std::string carrier, aura;
    std::uint32_t flags = 0;
};

struct CooldownUse {
    std::string caster_guid;
    std::string zh_name;
    std::uint64_t time = 0;  // abs
    float cd_base_s = 0, cd_min_s = 0;
};

// Keys of per-unit tables on the pass. Their views point into the log text (GUIDs) or
// into the spell table (categories), both of which outlive the parse context, so a line
// looks its keys up without copying them.
using GuidSpellKey = std::pair<std::string_view, std::uint32_t>;
using GuidWordKey = std::pair<std::string_view, std::string_view>;
// Not noexcept, as TextHash: the nodes keep their hashes.
struct UnitKeyHash {
    std::size_t operator()(const GuidSpellKey& k) const {
        return std::hash<std::string_view>{}(k.first) ^ (std::size_t{k.second} * 0x9E3779B97F4A7C15ull);
    }
    std::size_t operator()(const GuidWordKey& k) const {
        return std::hash<std::string_view>{}(k.first) ^ (std::hash<std::string_view>{}(k.second) * 31);
    }
};
template <class V>
using GuidSpellMap = std::unordered_map<GuidSpellKey, V, UnitKeyHash>;
template <class V>
using GuidViewMap = std::unordered_map<std::string_view, V>;

// Diminishing returns of one crowd-control category on one target.
struct DrCounter {
    bool removal_seen = false;
    std::uint64_t removal_time = 0;
    std::uint64_t last_time = 0;
    std::uint32_t stage = 0;
    std::uint32_t active = 0;
};
using DrCounters = std::unordered_map<GuidWordKey, DrCounter, UnitKeyHash>;
struct DrStep {
    std::uint32_t stage = 1;
    bool uncertain = false;
};
// The stage of an application (`applied`) or refresh of `category` on `target` at `t`.
DrStep dr_stage(DrCounters& counters, std::string_view target, std::string_view category, std::uint64_t t,
                bool applied);
// An aura of `category` ended on `target`; a missing counter is not created.
void dr_removed(DrCounters& counters, std::string_view target, std::string_view category, std::uint64_t t);

struct DebuffRemoval {
    std::optional<std::uint64_t> duration;
    std::string_view target_guid;
    std::string_view spell;  // case kept
    std::uint64_t t = 0;
    bool by_player = false;
    bool is_cc = false;
};
struct BreakerBuffSpan {
    std::string_view guid;
    std::uint64_t start = 0;
    std::uint32_t spell_id = 0;
    std::uint64_t duration = 0;
};
struct CcBreakUse {
    std::string_view caster_guid;
    std::uint64_t t = 0;
    std::uint32_t spell_id = 0;
    std::string_view caster_name;  // realm kept
};
struct PlayerAction {
    std::uint64_t t = 0;
    std::string_view label;
};

struct BuildingHit {
    std::string_view building;
    std::uint64_t t = 0;
    std::uint32_t source_flags = 0;
    bool by_my_vehicle = false;
};
struct VehicleAction {
    std::string_view vehicle, event, spell;
    std::uint64_t t = 0;
    bool hit_enemy_vehicle = false;
    bool hit_enemy_player = false;
};
// A moment the cooldown ledger is written for: a finished duel, a death of the player.
struct LedgerMoment {
    std::string label;
    std::uint64_t t = 0;
    std::vector<std::string> guids;
};

struct FlagOpeningAttempt {
    std::string_view guid, name;
    std::uint64_t t = 0;
    std::string_view spell;
};

struct PressureRecord {
    std::string target;  // the team-mate's name before its first "-", case kept
    std::uint64_t t = 0;
    bool crowd_control = false;
};

struct HitOnMe {
    std::uint64_t t = 0;
    std::string attacker;
};

struct ReliefRecord {
    std::string text;
    std::string opponent_key;
    std::string mate;
    std::string opponent_display;
    std::uint64_t t_ms = 0;
    std::string spell;
    std::size_t event_index = 0;  // the event it wrote
};

struct PlayerDeath {
    std::uint64_t t = 0;
    bool friendly = false;
};
struct EnemyPlayerDeath {
    std::uint64_t t = 0;
    std::string short_name;
};

// One accepted line inside the recording, with its units read.
struct LineView {
    std::uint64_t abs_ms = 0;
    std::uint64_t rel_ms = 0;
    std::string_view event;
    const std::vector<std::string_view>* fields = nullptr;
    std::string_view text;  // the text the fields were cut from (a repaired field may lie elsewhere)
    std::string_view field(std::size_t i) const { return i < fields->size() ? (*fields)[i] : std::string_view{}; }
    std::size_t size() const { return fields->size(); }

    std::string_view src_guid, src_name, src_key;
    std::uint32_t src_flags = 0;
    std::string_view dst_guid, dst_name, dst_key;
    std::uint32_t dst_flags = 0;
    bool src_is_player = false;  // the protagonist (by GUID once known)
    bool dst_is_player = false;
};

struct WowParseContext {
    std::uint64_t base_ms = 0;
    std::uint64_t duration_ms = 0;
    std::string player_short_name;
    std::string player_name;  // as passed in, realm included when given
    std::optional<std::string> player_guid;
    bool legacy_log = false;
    NameKeys keys;

    std::vector<GameHighlightEvent> events;

    // Units (names, GUIDs, positions).
    TextMap<std::string> names_by_guid;
    TextMap<std::string> guid_by_short_name;
    TextMap<PlayerUnit> player_units;
    // Player units noted lately, in direct-mapped slots by GUID (keys and entries of
    // player_units, which keeps its nodes in place): most lines name the same few units.
    // `named` when names_by_guid holds the GUID.
    struct RecentUnit {
        std::uint64_t tag = 0;  // field_tag of the GUID
        std::string_view guid;
        PlayerUnit* unit = nullptr;
        bool named = false;
    };
    static constexpr unsigned kRecentUnitBits = 6;
    RecentUnit recent_units[1u << kRecentUnitBits];
    bool advanced_seen = false;
    std::vector<Position> own_track;
    std::vector<Position> combat_positions;
    std::uint64_t hostile_player_damage_count = 0;
    std::uint64_t combat_event_count = 0;
    std::vector<std::uint64_t> player_engaged_times;

    // Zones, maps, encounters, combatants.
    std::uint32_t current_instance_id = 0;
    bool in_arena = false;  // is_arena_instance(current_instance_id), kept with it
    std::optional<std::pair<std::uint32_t, bool>> open_world_instance;  // an instance and whether it is no PvP one
    std::uint32_t current_difficulty = 0;
    std::optional<std::string> zone_at_start;
    std::optional<std::string> current_zone;
    std::vector<std::string> zones_entered;
    std::optional<std::uint64_t> arena_open;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> arena_spans;
    bool encounter_seen = false;
    std::optional<OpenEncounter> open_encounter;
    std::uint32_t last_group_size = 0;
    std::vector<EncounterRecord> encounters;
    std::optional<std::string> encounter_zone;
    std::vector<CombatantInfo> combatants;
    std::map<std::uint32_t, MapBounds> map_bounds;
    const BattlegroundLandmarks* current_battleground = nullptr;
    std::vector<std::pair<std::uint64_t, std::string>> creature_emotes;
    std::vector<std::uint8_t> faction_votes;  // battleground flag sides: 1 Alliance, 0 Horde
    std::vector<std::pair<std::uint64_t, std::string>> our_flag_drops;    // (t, carrier name)
    std::vector<std::pair<std::uint64_t, std::string>> mate_flag_pickups;  // (t, team-mate name)
    std::vector<FlagOpeningAttempt> flag_opening_attempts;
    std::vector<std::pair<std::string_view, std::uint64_t>> opening_successes;  // (caster GUID, t)
    std::vector<FlagCarrierAtStart> flag_carriers_at_start;
    std::vector<CooldownUse> cooldown_uses;
    std::map<std::pair<std::string, std::string>, std::uint64_t> last_cooldown_cast;
    std::map<std::pair<std::string, std::string>, std::string> cooldown_reset_notes;

    // Crowd control, debuffs and breaker buffs (aura lines), casts, actions and hits.
    DrCounters dr_counters;
    GuidSpellMap<std::vector<std::size_t>> open_cc_events;  // positions in `events`
    GuidSpellMap<std::uint64_t> debuff_started;
    std::vector<DebuffRemoval> debuff_removals;
    GuidSpellMap<std::uint64_t> breaker_buff_started;
    std::vector<BreakerBuffSpan> breaker_buff_spans;
    std::vector<CcBreakUse> cc_break_uses;
    std::vector<PlayerAction> player_actions;
    std::unordered_set<std::string_view> hostile_vehicles_hit;
    GuidViewMap<std::vector<std::uint64_t>> hits_on_enemy_players;
    GuidViewMap<std::vector<std::uint64_t>> enemy_action_times;

    // Kills and deaths.
    TextSet damaged_by_me;
    TextSet my_kills;
    TextMap<bool> last_hit_by_group;
    std::vector<std::uint64_t> recent_kill_times;
    std::vector<PlayerDeath> player_deaths;
    std::vector<EnemyPlayerDeath> enemy_player_deaths;

    // Pressure on the player and team-mates.
    TextMap<std::uint64_t> engaged_enemies;
    TextMap<std::uint64_t> attackers_of_me;
    std::vector<HitOnMe> hits_last_3s, hits_last_4s;
    std::optional<std::uint64_t> focus_fire_alert;
    TextMap<std::uint64_t> single_attacker_alerts;
    TextMap<std::vector<PressureRecord>> pressure_records;

    // The arena team-play tracker.
    TeamplayTracker teamplay;

    // Buildings, the own vehicle, the open world and duels.
    std::vector<BuildingHit> building_hits;
    std::vector<VehicleAction> vehicle_actions;
    GuidViewMap<std::pair<std::uint64_t, bool>> world_pvp_last_exchange;  // t, the player dealt it
    GuidViewMap<std::uint64_t> mind_controlled_at;
    // Per player unit: its last friendly and hostile lines, the first hostile one of a run.
    struct DuelWatch {
        std::optional<std::uint64_t> last_friendly, last_hostile, first_hostile;
    };
    GuidViewMap<DuelWatch> duel_watch;
    std::size_t duel_hostile_units = 0;  // units with a last hostile line
    std::vector<std::pair<std::string, std::uint64_t>> duel_opponents;  // (name, start)
    std::vector<LedgerMoment> ledger_moments;

    // Heals received and the duel opponents they may come from.
    TextMap<std::pair<std::uint64_t, std::int64_t>> heal_tallies;  // healer key -> window start, total
    TextMap<std::uint64_t> last_heal_line;
    TextSet past_duel_opponents;

    // Cast lines.
    std::vector<ReliefRecord> reliefs;
    std::map<std::pair<std::string, std::string>, std::uint64_t> ally_repeats;

    // Class evidence: votes per unit (class name -> count, in the order first voted), the
    // (unit, spell) pairs that voted, the spec map (filled by the roster pass) and the
    // voted classes.
    TextMap<std::vector<std::pair<std::string, std::uint32_t>>> class_votes;
    TextSet voted_spell_keys;
    std::string vote_scratch;
    TextMap<std::string> spec_map;
    TextMap<std::string> class_map;
    TextMap<std::int64_t> heal_totals;
    TextMap<std::uint32_t> feral_counts, balance_counts, shadow_counts;
    // What a lowered spell name tells of its caster, worked out once per name.
    struct SpellEvidence {
        bool feral = false, balance = false, shadow = false;
        std::string_view first, second;  // the classes it votes for (static texts)
    };
    TextMap<SpellEvidence> spell_evidence;
    // The last few answers, by where the lowered name lies (the name cache keeps one copy
    // of each name for the whole parse).
    static constexpr unsigned kRecentEvidence = 8;
    std::pair<const char*, const SpellEvidence*> recent_evidence[kRecentEvidence] = {};
    unsigned recent_evidence_next = 0;

    // Whether a unit is the protagonist: by GUID once the player's GUID is known, by
    // short name before (and for units without a GUID).
    bool is_protagonist(std::string_view guid, std::string_view key) const;

    void emit(std::uint64_t t_ms, std::string_view type, std::string description, std::uint32_t score) {
        events.push_back(make_game_event(t_ms, std::string(type), std::move(description), score));
    }
};

// ---- Steps of the pass and the closing (one file each) ---------------------------------

// Unit identity, tables, combat counts and advanced parameters of an in-window line.
void read_line_units(WowParseContext& ctx, LineView& line);
void learn_units(WowParseContext& ctx, const LineView& line);

// Zone, map, encounter, combatant and emote lines; pre-recording flags and cooldowns.
bool is_arena_instance(std::uint32_t instance_id);
void handle_zone_change(WowParseContext& ctx, const std::vector<std::string_view>& f, int when, std::uint64_t rel);
void handle_map_change(WowParseContext& ctx, const std::vector<std::string_view>& f);
void handle_encounter(WowParseContext& ctx, const std::vector<std::string_view>& f, bool start, int when,
                      std::uint64_t rel);
void handle_combatant_info(WowParseContext& ctx, const std::vector<std::string_view>& f, std::uint64_t abs_ms);
void handle_emote(WowParseContext& ctx, const std::vector<std::string_view>& f, std::uint64_t rel);
void handle_pre_flag_aura(WowParseContext& ctx, const std::vector<std::string_view>& f, bool applied);
void handle_pre_unit_died(WowParseContext& ctx, const std::vector<std::string_view>& f);
void handle_pre_cast(WowParseContext& ctx, const std::vector<std::string_view>& f, std::uint64_t abs_ms);
std::optional<std::string_view> landmark_near(const WowParseContext& ctx, double x, double y, std::uint32_t map);

// Faction and flag words.
enum class Side { Horde, Alliance };
std::optional<Side> flag_aura_side(std::string_view aura);
bool is_flag_aura(std::string_view lowered_aura);
bool is_middle_flag_aura(std::string_view aura);
std::optional<Side> city_faction(std::string_view zone);

// Kills, deaths and multi-kills.
void track_damage_for_kills(WowParseContext& ctx, const LineView& line);
void handle_unit_died(WowParseContext& ctx, const LineView& line);
void handle_party_kill(WowParseContext& ctx, const LineView& line);
bool is_av_boss(const LineView& line);

// Crowd control, cast tables, help spells, pressure and cast lines.
std::string_view unquote_spell(const LineView& line);  // field 10 without its quotes
// An unsigned decimal, trimmed, one leading "+" allowed; none for anything else.
std::optional<std::uint32_t> read_u32(std::string_view text);
// A decimal, trimmed, one leading "+" allowed, read as std::from_chars reads it; false
// for anything else.
bool read_f64(std::string_view text, double& v);
// Field 9 read so; 0 for anything else.
std::uint32_t spell_id_of(const LineView& line);
// The same, none when the field is no number ("0" when the line lacks it).
std::optional<std::uint32_t> event_spell_id(const LineView& line);
bool is_crowd_control_spell(std::uint32_t spell_id, std::string_view lowered_name);
bool is_crowd_control_spell_id(std::uint32_t spell_id);
bool is_ignored_cast(std::string_view lower);
bool is_skipped_own_cast(std::string_view lower);
bool is_consumable_cast(std::string_view lower);
bool is_big_cooldown(std::string_view lower);
bool is_notable_opponent_cast(std::string_view lower);
bool is_team_help_spell(std::string_view lower);
bool is_support_spell_name(std::string_view lower);
std::optional<std::string> pick_pressed_target(const std::vector<PressureRecord>& records, std::uint64_t now);
void track_mate_crowd_control(WowParseContext& ctx, const LineView& line);
void track_player_damage(WowParseContext& ctx, const LineView& line);
void handle_cast_lines(WowParseContext& ctx, const LineView& line);
std::int64_t heal_amount_field(const std::vector<std::string_view>& fields);
std::optional<std::string> unit_name_by_guid(const TextMap<std::string>& names_by_guid, std::string_view guid);
// Defensives, heals received, dispels and own interrupts; true when the line is finished.
bool handle_defensives_and_heals(WowParseContext& ctx, const LineView& line);
// Crowd control and cover on the player from an applied aura; true when it wrote an event.
bool on_aura_on_player(WowParseContext& ctx, const LineView& line);
void check_rescues(WowParseContext& ctx);

// Aura lines: crowd control and diminishing returns, debuffs on players, breaker buffs.
enum class AuraEvent { Applied, Refresh, Removed };
void track_auras(WowParseContext& ctx, const LineView& line, AuraEvent kind);
void write_cheat_death(WowParseContext& ctx, const LineView& line);
// Casts of table spells (cooldowns, breakers, resets), the player's actions, hits on
// hostile players and vehicles, and hostile players' action times.
void track_table_casts(WowParseContext& ctx, const LineView& line);
void track_player_actions(WowParseContext& ctx, const LineView& line);
void track_hits_and_actions(WowParseContext& ctx, const LineView& line);

// Buildings, the own vehicle, world PvP, mind control and duels; true when the line is
// finished (building damage).
bool track_world_bookkeeping(WowParseContext& ctx, const LineView& line);
void write_duel_lines(WowParseContext& ctx);

// The cooldown ledger, PvP trinket notes and crowd-control breaks.
std::string format_seconds(float seconds);
std::vector<std::string> cooldown_ledger_lines(std::string_view guid, std::uint64_t at,
                                               const std::vector<CooldownUse>& uses,
                                               const std::vector<CcBreakUse>& breaks, std::uint64_t base_ms);
void write_cooldown_ledger(WowParseContext& ctx);
void write_trinket_notes(WowParseContext& ctx);
void write_cc_breaks(WowParseContext& ctx);

// Battleground flags and orbs. The two handlers return true when the line is finished.
bool on_flag_cast(WowParseContext& ctx, const LineView& line);
bool on_flag_aura(WowParseContext& ctx, const LineView& line, bool applied);
void note_flag_openings(WowParseContext& ctx, const LineView& line);
void resolve_enemy_flag_losses(WowParseContext& ctx);
void resolve_own_flag_drops(WowParseContext& ctx);
void write_flags_at_start(WowParseContext& ctx);
void write_interrupted_openings(WowParseContext& ctx);

// Class evidence from spells and heals.
using ClassVotes = std::vector<std::pair<std::string, std::uint32_t>>;
void collect_class_evidence(WowParseContext& ctx, const LineView& line);

// Closing.
void close_open_encounter(WowParseContext& ctx);
void write_boss_lines(WowParseContext& ctx);
void write_engagement_spans(WowParseContext& ctx);
void write_start_location(WowParseContext& ctx);
void write_cast_cadence(WowParseContext& ctx);
void write_faction_line(WowParseContext& ctx);
void write_advanced_logging_hint(WowParseContext& ctx);
void write_minute_situation(WowParseContext& ctx);
std::string_view direction_word(double bearing_deg);
void write_idle_periods(WowParseContext& ctx);
void write_vehicle_rides(WowParseContext& ctx);
void write_siege_lines(WowParseContext& ctx);
void write_opening_rosters(WowParseContext& ctx);
void write_own_class_line(WowParseContext& ctx);
void label_bracketed_names(WowParseContext& ctx);
void sort_and_thin(std::vector<GameHighlightEvent>& events);

// Class and spec names.
struct SpecRow {
    std::uint32_t id;
    std::string_view class_name, nickname;
};
std::optional<SpecRow> spec_class_and_nickname(std::uint32_t spec_id);
std::string_view spec_nickname(std::uint32_t spec_id);
TextMap<std::string> vote_unit_classes(const TextMap<std::vector<std::pair<std::string, std::uint32_t>>>& votes);
std::optional<std::string> unit_class_label(const WowParseContext& ctx, std::string_view unit_name);
void emit_roster_lines(WowParseContext& ctx, const CombatantInfo* first, std::size_t count, std::uint64_t t_ms);

}  // namespace velkaro::game_parsers::wow
