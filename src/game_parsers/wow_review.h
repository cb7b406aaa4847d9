// World of Warcraft review, facts and coaching services used by the game-log commands:
// client folders, 3.3.5 log conversion, PvP notes, the crowd-control ledger, the log
// review, freeze-frame picking and the PvP coach add-on's records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "game_parsers/common/game_event.h"
#include "game_parsers/wow/combat_log.h"
#include "game_parsers/wow_pvp_table.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::game_parsers {

// ---- Client folders ------------------------------------------------------------------

// The folders listed in "wow_clients.txt" of the application data folder: one a line,
// "\r" dropped, trimmed, empty lines and lines that are not UTF-8 skipped; a missing or
// unreadable file gives none.
std::vector<std::filesystem::path> read_wow_client_dirs();
std::vector<std::filesystem::path> read_wow_client_dirs_from(const std::filesystem::path& list_file);

// True for the executable names of the WoW clients ("Wow.exe", "WowClassic.exe", ...):
// trimmed, ASCII case ignored, one of the seven names.
bool is_wow_exe_name(std::string_view name);

// One running game client.
struct RunningExe {
    std::filesystem::path exe_path;
    std::uint64_t start_ms = 0;  // process start, Unix ms
    std::uint32_t pid = 0;
};

// The running WoW clients, in process-id order; a process whose path or start time
// cannot be read is left out. A client run under Wine keeps its Windows name: its path is
// read from its command line and, when it is a Windows path, mapped through the drive
// folders of `platform/windows_drives.h`.
std::vector<RunningExe> find_running_exe_paths();
// The same over another process folder (tests).
std::vector<RunningExe> find_running_exe_paths_in(const std::filesystem::path& proc_root);

// ---- Log conversion and facts -------------------------------------------------------

// A date-less clock stamp ("HH:MM:SS[.fff]") placed on the recording's time line: its
// offset from the local time of day of `base_ms` (taking the nearest day within half a
// day either way), when that lies within 0..duration; otherwise nothing.
std::optional<std::uint64_t> log_time_to_video_ms(std::string_view time_text, std::uint64_t base_ms,
                                                  std::uint64_t duration_ms, std::int32_t tz_minutes);

// True when one of the first five non-blank lines has a year-less "M/D" date and a
// 3.3.5 hexadecimal source id ("0x" and 16 hex digits).
bool is_legacy_wow_log(std::string_view text);

// One 3.3.5 unit id in the current form: "0000000000000000", "Player-0-{:08X}" or
// "{Kind}-0-0-0-0-{n}-{:010X}"; a field that is not a hexadecimal number is answered as is.
std::string convert_legacy_unit_id(std::string_view field);

// A 3.3.5 client's log rewritten into the current format, and whether it was converted:
// each dated line gets its year (from the recording's local date, `reference_ms` shifted
// by `tz_minutes`, stepping back a year where the log crossed a new year), the raid-flag
// columns and current unit ids; a synthetic header line goes before the first of them.
std::pair<std::string, bool> convert_legacy_wow_log(std::string text, std::uint64_t reference_ms,
                                                    std::int32_t tz_minutes);

// The same conversion one line at a time, for a log read in pieces: every line goes
// through `learn` once in file order (the years depend on the months of the lines after
// it), then through `convert` in the same order. Lines past those learned (a log still
// growing) take the year of the line before them, stepping forward at a new year.
class LegacyLogConverter {
public:
    LegacyLogConverter(std::uint64_t reference_ms, std::int32_t tz_minutes);
    void learn(std::string_view line);
    // The line's current form, without its line end, in `line_out`; before the first
    // rewritten line the synthetic header line goes to `header_out` (else left empty).
    void convert(std::string_view line, std::string& line_out, std::string& header_out);

private:
    std::optional<std::int64_t> next_year(std::string_view line);

    std::int64_t base_year_ = 0;
    std::int32_t base_month_ = 0;
    std::optional<std::int32_t> last_learned_;
    std::int64_t crossings_ = 0;
    std::optional<std::int64_t> year_;
    std::optional<std::int32_t> prev_month_;
    bool header_written_ = false;
    std::vector<std::string_view> fields_;
};

// Appends PvP role notes ("【控制:...】") to the "heal", "spell_cast" and "ally_cast"
// events whose spell is in the version's PvP table, marks spells a source keeps recasting
// as its core spells and raises the score of notable casts; answers how many it tagged.
std::size_t annotate_pvp_spells(std::vector<GameHighlightEvent>& events, std::string_view version,
                                const std::optional<std::string>& class_key);

// The spell a cast's description names as the ledger reads it: before the first "【",
// after the last ": ", before the first "(", trimmed; may be empty.
std::string ledger_cast_spell_name(std::string_view description);

struct CcLedgerCounts {
    std::size_t dr_notes = 0, cooldown_notes = 0, break_notes = 0;
};
// Drops the parser's bookkeeping events ("note", "cc_dr", "cd_gap", "cc_break"); for
// the time-server client ("titan") first turns them into tags on the casts they belong
// to. Answers how many diminishing-returns texts, cooldown tags and break tags it added.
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
// The record as compact JSON text: every key in order, absent values null, floats in
// their shortest form with ".0" or an exponent ("1e-7"), non-finite floats null; "null"
// for no review.
std::string write_wow_log_review(const std::optional<WowLogReview>& review);

// The index of the first field from `start` (at most 30 looked at) that is a decimal with
// one point ("-?d+.d+"): the position field of the advanced block.
std::optional<std::size_t> advanced_block_end(const std::vector<std::string_view>& fields, std::size_t start);

// A unit name without quotes and without its realm (the part from the first "-").
std::string short_unit_name(std::string_view name);

// "{name} {damage}" of the first three attackers of a recap.
std::vector<std::string> top_source_labels(const std::vector<std::pair<std::string, std::uint64_t>>& by_source);
// The spells of a recap's controls that held at least 300 ms of the fall.
std::vector<std::string> recap_cc_spell_names(const std::vector<std::tuple<std::string, std::string, std::uint64_t>>& cc);
// The headline and the detail line of a death recap.
std::pair<std::string, std::string> death_recap_text(const WowDeathRecap& recap);
// The findings of a filled review, most urgent first.
std::vector<WowFinding> build_review_findings(const WowLogReview& review, std::uint32_t stealth_count);

// The review of the player's play in the window `base_ms` .. `base_ms + duration_ms` of a
// combat log (lines of the current format; dates without a year get the year nearest the
// window). None when no line names the logging player or the player neither dealt nor
// took damage on a line with the advanced block.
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

// One frame per crowd control on the player (a "spell_cast" saying "把你控住了" with a
// spell id), in list order: where to freeze, the two lines to show and, for the frames not
// shown, why. At most three are shown (no reasons), 20 s apart, one per foe and category.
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
// The add-on's records over the recording `base_ms` .. `base_ms + duration_ms`: review,
// match-up and enemy lines, prompts judged against the player's casts (pressed, late,
// missed), runs of like prompts with what followed them (deaths, kills), and one decision
// report per session with at least two checked runs. Sessions of other characters are
// left out when `player_name` is given. Fails only with the Lua reader's error text.
Result<CoachReview> parse_pvp_coach_log(std::string_view text, std::uint64_t base_ms, std::uint64_t duration_ms,
                                        std::string_view player_name,
                                        const std::vector<std::pair<std::uint64_t, std::string>>& own_casts,
                                        const OutcomeTimes& outcomes);

// A prompt's label: its title, else its spell, else "提示"; with the sub-title in
// parentheses when asked and present.
std::string coach_tip_label(const Json& prompt, bool with_sub);

// Saved-variables files larger than this are refused unread.
inline constexpr std::uintmax_t kMaxCoachFileBytes = 64u << 20;

// The saved-variables file decoded as UTF-8 (invalid sequences replaced); refuses what is
// not a regular file or is larger than `kMaxCoachFileBytes`.
Result<std::string> read_coach_saved_variables(const std::filesystem::path& file);

// The add-on's events that fall in the recording, for the game-log dispatch; a file that
// cannot be read or parsed costs a warning naming it and gives none.
std::vector<GameHighlightEvent> read_pvp_coach_log(const std::filesystem::path& source_log, std::uint64_t base_ms,
                                                   std::uint64_t duration_ms, std::string_view player_name,
                                                   const std::vector<GameHighlightEvent>& events);

// The sessions' decision reports, for the decision review command; every failure gives none.
std::vector<CoachDecisionEntry> read_coach_decision_review(const std::filesystem::path& source_log,
                                                           std::uint64_t base_ms, std::uint64_t duration_ms,
                                                           std::string_view player_name,
                                                           const std::vector<GameHighlightEvent>& events);

}  // namespace velkaro::game_parsers
