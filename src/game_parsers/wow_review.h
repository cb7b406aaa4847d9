// World of Warcraft review, facts and coaching services used by the game-log commands:
// client folders, 3.3.5 log conversion, PvP notes, the crowd-control ledger, the log
// review, freeze-frame picking and the PvP coach add-on's records.
//
// Built so far: the client folders (`wow_clients.txt`, running clients), the add-on file
// lookup and the event collectors. The analyses themselves are not built yet; until
// then they change nothing and find nothing: `convert_legacy_wow_log` answers the text
// unchanged, `review_wow_log` no review, the PvP notes and the ledger note nothing, and
// the coach readers answer no records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "game_parsers/common/game_event.h"
#include "util/json.h"

namespace velkaro::game_parsers {

// ---- Client folders ------------------------------------------------------------------

// The folders listed in "wow_clients.txt" of the application data folder: one a line,
// trimmed, empty lines skipped; a missing or unreadable file gives none.
std::vector<std::filesystem::path> read_wow_client_dirs();
std::vector<std::filesystem::path> read_wow_client_dirs_from(const std::filesystem::path& list_file);

// True for the executable names of the WoW clients ("Wow.exe", "WowClassic.exe", ...),
// ASCII case ignored.
bool is_wow_client_exe_name(std::string_view name);

// The image paths of the running WoW clients, in process-list order. A client run under
// Wine keeps its Windows name: its path is read from its command line and, when it is
// a Windows path, mapped through the drive folders of `platform/windows_drives.h`.
std::vector<std::filesystem::path> find_running_exe_paths();
// The same over another process folder (tests).
std::vector<std::filesystem::path> find_running_exe_paths_in(const std::filesystem::path& proc_root);

// ---- Log conversion and facts -------------------------------------------------------

// A date-less clock stamp ("HH:MM:SS[.fff]") placed on the recording's time line: its
// offset from the local time of day of `base_ms` (taking the nearest day within half a
// day either way), when that lies within 0..duration; otherwise nothing.
std::optional<std::uint64_t> log_time_to_video_ms(std::string_view time_text, std::uint64_t base_ms,
                                                  std::uint64_t duration_ms, std::int32_t tz_minutes);

// A 3.3.5 client's log rewritten into the current format (with the year of each line
// worked out from `reference_ms`), and whether it was converted.
std::pair<std::string, bool> convert_legacy_wow_log(std::string text, std::uint64_t reference_ms,
                                                    std::int32_t tz_minutes);

// The class key ("mage", ...) of the text after "你的专精:" / "你的职业:".
std::optional<std::string> normalize_wow_class(std::string_view text);

// Appends PvP role notes to matching "spell_cast"/"heal" events; answers how many.
std::size_t annotate_pvp_spells(std::vector<GameHighlightEvent>& events, std::string_view version,
                                const std::optional<std::string>& class_key);

struct CcLedgerCounts {
    std::size_t dr_notes = 0, cooldown_notes = 0, break_notes = 0;
};
CcLedgerCounts build_cc_ledger_facts(std::vector<GameHighlightEvent>& events,
                                     const std::optional<std::string>& version);

// ---- Log review ------------------------------------------------------------------------

struct WowSkillLine {
    std::string name;
    std::uint64_t dmg = 0;
    double share = 0;
    std::uint32_t hits = 0;
    double crit_pct = 0;
    std::uint32_t casts = 0;
};
struct WowFinding {
    std::string title, detail;
    std::uint8_t severity = 0;
    std::string kind;
    Json args;
};
struct WowMoment {
    std::uint64_t t_ms = 0;
    std::string text;
    std::uint8_t score = 0;
};
struct WowDeathRecap {
    std::uint64_t t_ms = 0, ttd_ms = 0;
    double from_hp = 0;
    std::vector<std::pair<std::string, std::uint64_t>> by_source;
    std::optional<std::tuple<std::string, std::string, std::int64_t>> killer;
    std::uint64_t heals = 0;
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> cc;
    std::vector<std::string> my_casts;
};
struct WowLogReview {
    std::string player;
    std::optional<std::string> zone;
    std::uint64_t span_ms = 0, fight_ms = 0;
    std::uint32_t fights = 0, kills = 0, deaths = 0;
    std::uint64_t total_dmg = 0;
    double dps = 0;
    std::uint64_t dmg_taken = 0;
    std::uint32_t interrupts = 0, enemy_casts = 0, multi_pulls = 0, low_hp_fights = 0;
    std::optional<std::uint64_t> capped_ms;
    std::vector<std::pair<std::string, std::uint32_t>> openers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> finisher_cp;
    std::pair<std::uint32_t, std::uint32_t> evisc_kills{0, 0};
    std::vector<WowSkillLine> skills;
    std::vector<WowFinding> findings;
    std::vector<WowMoment> moments;  // the narration lines
    std::vector<WowDeathRecap> death_recaps;
};
Json wow_log_review_to_json(const WowLogReview& review);

// None when the span holds no fight of the protagonist.
std::optional<WowLogReview> review_wow_log(std::string_view text, std::uint64_t base_ms, std::uint64_t duration_ms,
                                           std::int32_t tz_minutes);

// ---- Freeze frames --------------------------------------------------------------------

struct CcFreezeFrame {
    std::uint64_t t_event_ms = 0, t_freeze_ms = 0;
    std::string spell, category;
    std::uint32_t dr_level = 0;
    std::uint64_t held_ms = 0;
    std::string foe, consequence;
    std::optional<std::uint64_t> consequence_ms;
    std::string line1, line2;
    std::vector<std::string> reasons;
};
Json cc_freeze_frame_to_json(const CcFreezeFrame& frame);

std::vector<CcFreezeFrame> pick_cc_freeze_frames(const std::vector<GameHighlightEvent>& events,
                                                 bool known_has_trinket);

// ---- PvP coach add-on ------------------------------------------------------------------

struct CoachDecisionRow {
    std::uint64_t t_ms = 0;
    std::string label, verdict;
    std::optional<std::string> result, outcome;
};
struct CoachDecisionEntry {
    std::optional<std::string> zone;
    std::vector<CoachDecisionRow> rows;
    std::uint64_t pressed = 0, late = 0, missed = 0;
    std::optional<std::uint64_t> key;
    std::uint64_t at_ms = 0;
};
Json coach_decision_entry_to_json(const CoachDecisionEntry& entry);

// `WTF/Account/*/SavedVariables/VelkaroPvPCoach.lua` below the client folder two levels
// above the log; the newest (the first found on a tie).
std::optional<std::filesystem::path> find_pvp_coach_file(const std::filesystem::path& combat_log);

// The player's own casts: "spell_cast" events with is_opponent false whose description
// begins with "施放: " or "开启大招: "; the name runs to the first "(" or "【".
std::vector<std::pair<std::uint64_t, std::string>> collect_own_casts(const std::vector<GameHighlightEvent>& events);

struct OutcomeTimes {
    std::vector<std::uint64_t> deaths;  // ascending
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> kills;  // kills and assists, ascending
    bool any = false;
};
OutcomeTimes collect_outcome_times(const std::vector<GameHighlightEvent>& events);

struct CoachReview {
    std::vector<GameHighlightEvent> events;
    std::vector<CoachDecisionEntry> entries;
};
std::optional<CoachReview> parse_pvp_coach_log(std::string_view text, std::uint64_t base_ms,
                                               std::uint64_t duration_ms, std::string_view player_name,
                                               const std::vector<std::pair<std::uint64_t, std::string>>& own_casts,
                                               const OutcomeTimes& outcomes);

// The add-on's events that fall in the recording, for the parse command.
std::vector<GameHighlightEvent> read_pvp_coach_log(const std::filesystem::path& source_log, std::uint64_t base_ms,
                                                   std::uint64_t duration_ms, std::string_view player_name,
                                                   const std::vector<GameHighlightEvent>& events);

}  // namespace velkaro::game_parsers
