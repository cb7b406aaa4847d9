// The narrative plan of a film and the checks against it: the focus items that the game
// events say a narration must tell (total time, the costly stage, the route, the number of
// bosses, the loot), whether a narration tells them, and the one-line fix of an untold
// route.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// One thing the narration has to say; each need is a list of alternative phrases.
struct FocusItem {
    std::string id;  // "total", "costly", "route", "overview", "loot"
    std::string label;
    std::vector<std::vector<std::string>> needs;
    std::string fact;               // the whole route, for "route" only
    std::vector<std::string> keep;  // the route's stop names, for "route" only
};

struct PlanCard {
    std::uint64_t id = 0;
    std::string kind;
    double t = 0;
    std::string fact;
};
struct PlanPromise {
    std::string hook;
    double at = 0;
    std::string kind;
    std::optional<std::uint64_t> card;
};
struct NarrativePlan {
    std::vector<PlanCard> cards;
    std::optional<PlanPromise> promise;
    std::string throughline;
    std::string stance;
    std::vector<std::string> creed;
    std::vector<FocusItem> focus;
};
struct FocusTold {
    std::string id;
    std::string label;
    bool told = false;
};
struct NarrativeReport {
    bool has_hook = false;
    std::optional<bool> payoff;
    std::optional<bool> ending;
    std::vector<std::uint64_t> cards_told;
    std::uint64_t cards_total = 0;
    std::uint64_t ui_reads = 0;
    std::uint64_t voiced = 0;
    std::vector<FocusTold> focus;
    std::string line;
};

Json write_focus_item(const FocusItem& item);
Json write_narrative_plan(const NarrativePlan& plan);
Json write_narrative_report(const NarrativeReport& report);

// The text without any Unicode white space.
std::string strip_whitespace(std::string_view text);
// Whether every need has a phrase in the text (white space ignored on both sides). A
// phrase that begins with a number is not found inside a longer number ("5分" is not in
// "15分").
bool focus_needs_met(const std::vector<std::vector<std::string>>& needs, std::string_view text);
// The narration of every kept segment, in order, as stored.
std::vector<std::string> kept_narrations(const std::vector<DirSeg>& segs);

// 0 to 999 in Chinese numerals (二十三, 一百零五, 一百一十); larger numbers in digits.
std::string chinese_numeral(std::uint64_t n);
// "{n}分" in digits and in Chinese numerals.
std::vector<std::string> minute_phrases(std::uint64_t n);

// The focus items of the projected timeline's game events, in the order total, costly,
// route, overview, loot.
std::vector<FocusItem> build_focus_items(const Json& projected);

// Whether a focus fix may rewrite the segment: kept, spoken, and neither the hook line, an
// opener nor a callback.
bool is_focus_eligible(const DirSeg& seg);

// Kept, spoken, and neither the hook line nor an opener.
bool is_voiced_line(const DirSeg& seg);
// The persona's own rules: the pieces of its wanted sections, parentheses dropped.
std::vector<std::string> extract_persona_creed(std::string_view persona);
// Whether one of the voiced lines (by start time) tells the card.
bool card_told_by(const PlanCard& card, const std::vector<const DirSeg*>& voiced);

// The plan: story-moment cards (game styles), the hook's promise, the chosen story plan's
// throughline and stance, the persona's creed, the focus items.
NarrativePlan build_narrative_plan(const Json& projected, const std::vector<DirSeg>& segs, std::string_view style,
                                   std::string_view story_plan, std::string_view persona);
NarrativeReport build_narrative_report(const NarrativePlan& plan, const std::vector<DirSeg>& segs);

Result<Json> director_narrative_report(const Json& payload);
Result<Json> director_focus_fix(const Json& payload, const Json& pack);
Result<Json> director_focus_lands(const Json& payload);

Result<void> register_narrative_commands();

}  // namespace velkaro::director
