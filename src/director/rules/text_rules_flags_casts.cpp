// The flag, enemy-cast, duel, timed-keyword, early-mention, race, heal, carrier and
// own-cast rules of the text-rules pass: each holds what the narration claims against one
// kind of game evidence, and either ties a segment to the event it names (`at`,
// "keyWord") or removes the claim the evidence does not back.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "director/rules/utf8_step.h"
#include "director/rules/checks.h"
#include "director/rules/classifiers.h"
#include "director/rules/clauses.h"
#include "director/rules/evidence_checks.h"
#include "director/rules/filters.h"
#include "director/rules/list_ops.h"
#include "director/rules/loot_duel.h"
#include "director/rules/pattern_cells.h"
#include "director/rules/run_word_sets.h"
#include "director/rules/scene_evidence.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_flags_casts.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/time_index.h"
#include "director/rules/timing.h"
#include "director/rules/word_record.h"
#include "director/rules/word_set.h"
#include "director/rules/word_utils.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// --- note texts shared by the rules of this group ---
VK_PROTECTED_TEXT(kCutTag, "[-]");
VK_PROTECTED_TEXT(kMutedTag, "[x]");
VK_PROTECTED_TEXT(kCutText, " -> trimmed.");
VK_PROTECTED_TEXT(kMutedText, " -> dropped.");
VK_PROTECTED_TEXT(kCutForText, " -> trimmed '");
VK_PROTECTED_TEXT(kMutedForText, " -> dropped '");
VK_PROTECTED_TEXT(kDetailCloser, "'");
VK_PROTECTED_TEXT(kOpeningCloser, "' first");
VK_PROTECTED_TEXT(kSegsTail, " seg:");
VK_PROTECTED_TEXT(kSegTail, " seg");

// --- flag events ---
// Words that put a flag count on the flag itself.
VK_PROTECTED_WORDS(kFlagCountTopics, "夺", "拿", "抢", "占", "扛", "面旗", "杆旗", "次夺旗", "奪", "搶", "佔", "偷", "桿旗",
                   "次奪旗");
VK_PROTECTED_TEXT(kFlagAnchorLead, "[flag anchors] flag claims no flag event backs: ");
VK_PROTECTED_TEXT(kFlagCountLead, "[flag count] counts corrected: ");
VK_PROTECTED_TEXT(kCountFixTag, "[#]");
VK_PROTECTED_TEXT(kCountFixText, " → flag count set to ");
VK_PROTECTED_TEXT(kCountFixTail, " now");

VK_PROTECTED_TEXT(kAfterCaptureLead, "[captures] claims that an earlier flag capture contradicts: ");
VK_PROTECTED_TEXT(kReturnLead, "[flag returns] flag return claims with no flag return near the segment: ");
VK_PROTECTED_TEXT(kOwnFlagLead, "[own flag] own flag claims which no flag event backs: ");

// --- enemy casts ---
VK_PROTECTED_WORDS(kForeignSpellSkipA, "如果", "要是", "假如", "万一", "if they");
VK_PROTECTED_WORDS(kForeignSpellSkipB, "上次", "以前", "之前那把", "记得", "last time");
VK_PROTECTED_WORDS(kTeachCastTriggers, "刚刚", "刚才", "正在", "马上", "立刻", "开了");
VK_PROTECTED_TEXT(kForeignSpellLead, "[enemy casts] enemy spells named out of their cast time: ");
VK_PROTECTED_TEXT(kRecentSpellLead, "[enemy casts] recent enemy spells told with listed phrases: ");
VK_PROTECTED_TEXT(kSightingLead, "[enemy casts] listed claims against enemy casts seen near the lines: ");

// --- duels ---
VK_PROTECTED_TEXT(kDuelEarlyLead, "[duels] duel results claimed before the duel ends: ");
VK_PROTECTED_TEXT(kDuelAnchorLead, "[duels] duel words anchored to the end of their duel: ");

// --- timed keywords ---
VK_PROTECTED_TEXT(kOwnCastKeywordLabel, "cast not yet");
VK_PROTECTED_TEXT(kEndTalkLabel, "end talk");
VK_PROTECTED_TEXT(kOwnCastKeywordLead, "[keywords] claims announced before their casts: ");
VK_PROTECTED_TEXT(kEndTalkLead, "[keywords] end-of-film talk heard too early: ");

// --- early mentions ---
VK_PROTECTED_TEXT(kDuelFoeLead, "[early] duel foes named long before their duel happened: ");
VK_PROTECTED_TEXT(kTypedEarlyLead, "[early] typed texts quoted before someone typed them: ");
VK_PROTECTED_TEXT(kRedNameLead, "[red names] listed claims though no red names were seen: ");

// --- race, heal, carrier, first scene ---
VK_PROTECTED_TEXT(kRaceLead, "[race] races the recording does not show: ");
VK_PROTECTED_TEXT(kHealLead, "[heals] heals claimed before they hit: ");
VK_PROTECTED_TEXT(kCarrierLead, "[flag carrier] flag talk while the player carries the enemy flag: ");
VK_PROTECTED_TEXT(kFirstSceneLead, "[first scene] claims made before a scene: ");
VK_PROTECTED_TEXT(kFirstSceneMiddle, " segs, scene at ");
VK_PROTECTED_TEXT(kFirstSceneTail, "s: ");

// --- own casts ---
VK_PROTECTED_TEXT(kCastAnchorLead, "[casts] segments whose anchor moved onto the own cast or fight mechanic that they name: ");
VK_PROTECTED_TEXT(kDeniedCastLead, "[casts] denied casts that the log showed: ");
// Casts that never make a group of their own: the automatic swings and shots.
VK_PROTECTED_WORDS(kUngroupedCasts, "自动攻击", "自动射击", "攻击", "射击", "Auto Attack", "Auto Shot");
VK_PROTECTED_TEXT(kCastNamedLead, "[casts] own spells named without a cast near the line: ");
VK_PROTECTED_TEXT(kOpeningLead, "[casts] opening casts named that the fight did not open with, removed: ");

// The fight mechanics a clause may name and the cast texts that show them.
struct MechanicRow {
    std::vector<std::string_view> words;
    std::vector<std::string> phrases;
};
const std::vector<MechanicRow>& mechanic_table() {
    static const std::vector<MechanicRow> rows = {
        {{"解控", "解出来", "交饰品", "交了饰品", "trinket", "broke free", "breaks free"}, {"【解控"}},
        {{"敲晕", "打晕", "晕住", "晕了", "暈", "stun"}, {"昏迷"}},
        {{"吓跑", "吓得", "吓到", "嚇", "恐惧", "恐懼", "fear"}, {"恐惧", "恐懼", "惊骇", "驚駭"}},
        {{"冻住", "凍住", "冰住", "frozen", "freeze"}, {"冰冻", "冰凍", "冰霜新星", "寒冰锁链", "减速95"}},
        {{"拽过去", "拽了过去", "拉过去", "拉了过去", "拽我", "grip", "yank", "pulled me"}, {"死亡之握", "拉到面前"}},
        {{"斩杀", "斬殺", "execute"}, {"斩杀", "斬殺"}},
    };
    return rows;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

bool has_part(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool any_flag(const std::vector<bool>& flags) { return std::find(flags.begin(), flags.end(), true) != flags.end(); }
bool in_time_window(double t, double lo, double hi) { return t >= lo && t <= hi; }
bool any_in_time_window(const std::vector<double>& times, double lo, double hi) {
    return std::any_of(times.begin(), times.end(), [&](double t) { return in_time_window(t, lo, hi); });
}
// The later of tStart and tEnd (tStart when tEnd is not a number).
double segment_reach(const DirSeg& seg) { return std::isnan(seg.t_end) ? seg.t_start : std::max(seg.t_start, seg.t_end); }
bool blank(const DirSeg& seg) { return is_unicode_blank(seg.narration); }
// The extra key "pre" holds a finite number.
bool has_finite_pre(const DirSeg& seg) {
    const Json* v = seg.extra_value("pre");
    return v && v->is_number() && std::isfinite(v->get<double>());
}

enum class Accept { StillMeaningful, TwoAlphanumeric };

// Drops the flagged clauses with their sentence, rejoins and tests the result; the
// narration is replaced, or the segment dropped with its narration left as it was.
// Returns the note, or nothing when no clause is flagged (unless `even_unflagged`).
std::optional<std::string> remove_flagged(DirSeg& seg, const std::vector<std::string_view>& clauses,
                                          const std::vector<bool>& flags, std::string_view before,
                                          std::optional<std::string_view> detail, Accept accept = Accept::StillMeaningful,
                                          std::string_view closer = {}, bool even_unflagged = false) {
    if (!even_unflagged && !any_flag(flags)) return std::nullopt;
    std::string text = rejoin_clauses(drop_flagged_clauses(clauses, flags));
    const bool accepted = accept == Accept::StillMeaningful ? narration_still_meaningful(seg, text)
                                                            : count_alphanumeric(text) >= 2;
    // the tag, the narration's first 16 characters, then the text (with the detail and its closer)
    std::string note(accepted ? kCutTag.get() : kMutedTag.get());
    note += first_chars(before, 16);
    if (detail) {
        note += accepted ? kCutForText.get() : kMutedForText.get();
        note += *detail;
        note += closer.empty() ? kDetailCloser.get() : closer;
    } else {
        note += accepted ? kCutText.get() : kMutedText.get();
    }
    if (accepted)
        seg.narration = std::move(text);
    else
        seg.keep = false;
    return note;
}

// The common loop of the plain clause rules here: kept segments (not blank unless
// `blank_ok`), one flag list per segment, the usual drop and fallback. A segment whose
// narration fails `gate` flags nothing, and is passed over before its clauses are asked.
template <typename Gate, typename Classify>
std::vector<std::string> gated_clause_rule(TextRulesRun& run, Gate gate, Classify classify, bool blank_ok = false) {
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || (!blank_ok && blank(seg)) || !gate(seg)) continue;
        const auto& clauses = run.clauses_of(seg);
        std::optional<std::string> detail;
        const std::vector<bool> flags = classify(seg, clauses, detail);
        // the note quotes the narration before the change
        if (auto note = remove_flagged(seg, clauses, flags, seg.narration, detail)) notes.push_back(std::move(*note));
    }
    return notes;
}

template <typename Classify>
std::vector<std::string> clause_rule(TextRulesRun& run, Classify classify, bool blank_ok = false) {
    return gated_clause_rule(run, [](const DirSeg&) { return true; }, classify, blank_ok);
}

// --- flags ---

void anchor_flag_claims(TextRulesRun& run) {
    const auto& times = *run.evidence.flag_times;
    const Regex& claim = cell_re(Cell::CLAIM_WITHIN_10S_RE);
    std::vector<double> used;
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || blank(seg) || !claim.is_match(seg.narration)) continue;
        const double lo = seg.t_start - 10, hi = segment_reach(seg) + 3;
        const auto hit = std::find_if(times.begin(), times.end(), [&](double t) { return in_time_window(t, lo, hi); });
        const std::string before = seg.narration;
        const auto clauses = split_clauses(before);
        const auto flags = flag_clauses_regex_unless_exempt_b(clauses, claim);
        if (hit != times.end()) {
            const double t = *hit;
            if (std::find(used.begin(), used.end(), t) != used.end()) continue;
            if (has_finite_pre(seg)) continue;
            if (seg.at && !(t > *seg.at)) continue;
            if (any_flag(flags)) {
                seg.at = t;
                used.push_back(t);
            }
            continue;
        }
        if (auto note = remove_flagged(seg, clauses, flags, before, std::nullopt)) notes.push_back(std::move(*note));
    }
    append_rule_summary(run.log, kFlagAnchorLead.get(), notes, kSegsTail.get(), notes.size());
}

void correct_flag_counts(TextRulesRun& run) {
    const auto& times = *run.evidence.flag_times;
    const Regex& count_re = capture_claim_pattern();
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || blank(seg) || !has_part(seg.narration, "旗") || !word_set_of<kFlagCountTopics>().any_in(seg.narration))
            continue;
        const double reach = segment_reach(seg) + 3;
        const auto count = static_cast<std::uint64_t>(
            std::count_if(times.begin(), times.end(), [&](double t) { return t <= reach; }));
        const std::string before = seg.narration;
        const auto clauses = split_clauses(before);
        std::vector<bool> flags;
        for (auto c : clauses) flags.push_back(flag_capture_claim_check(c, count_re, count));
        if (!any_flag(flags)) continue;
        if (count >= 1 && count <= 10) {
            std::string text;
            for (std::size_t i = 0; i < clauses.size(); ++i)
                text += flags[i] ? rewrite_capture_claim(clauses[i], count_re, count) : std::string(clauses[i]);
            seg.narration = std::move(text);
            notes.push_back(fmt::format("{}{}{}{}{}", kCountFixTag.get(), first_chars(before, 16), kCountFixText.get(),
                                        count, kCountFixTail.get()));
            continue;
        }
        if (auto note = remove_flagged(seg, clauses, flags, before, std::nullopt)) notes.push_back(std::move(*note));
    }
    append_rule_summary(run.log, kFlagCountLead.get(), notes, kSegsTail.get(), 6);
}

void drop_claims_after_capture(TextRulesRun& run) {
    const auto& captures = *run.evidence.captures_any;
    const Regex& re = cell_re(Cell::CLAIM_AFTER_EVENT_RE);
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || !re.is_match(seg.narration)) continue;
        if (std::none_of(captures.begin(), captures.end(), [&](double t) { return t <= seg.t_start; })) continue;
        const std::string before = seg.narration;
        const auto clauses = split_clauses(before);
        std::vector<bool> flags;
        for (auto c : clauses) flags.push_back(re.is_match(c));
        // A match that spans clauses flags none; the narration is rebuilt and noted all the same.
        if (auto note = remove_flagged(seg, clauses, flags, before, std::nullopt, Accept::StillMeaningful, {}, true))
            notes.push_back(std::move(*note));
    }
    append_rule_summary(run.log, kAfterCaptureLead.get(), notes, kSegsTail.get(), notes.size());
}

// Claims of the pattern in segments with no event in [tStart − before, reach + after].
template <typename Classifier>
void drop_unbacked_window_claims(TextRulesRun& run, const std::vector<double>& times, const Regex& re, double before_s,
                                 double after_s, Classifier classify, std::string_view lead) {
    // a narration without a claim, or with an event in its window, flags nothing
    const auto unbacked = [&](const DirSeg& seg) {
        return re.is_match(seg.narration) && !any_in_time_window(times, seg.t_start - before_s, segment_reach(seg) + after_s);
    };
    auto notes = gated_clause_rule(run, unbacked, [&](const DirSeg&, const std::vector<std::string_view>& clauses,
                                                      std::optional<std::string>&) { return classify(clauses, re); });
    append_rule_summary(run.log, lead, notes, kSegsTail.get(), notes.size());
}

// --- enemy casts ---

struct SpellTimes {
    std::string name;
    std::vector<double> times;
};
// One entry per distinct spell name of at least `min_chars` characters, in first-seen order;
// `excluded` is sorted. `text_ids`, when given, numbers the casts' texts; the casts of the
// action `without_action` names are passed over.
std::vector<SpellTimes> spell_table(const std::vector<TimedText>& casts, std::size_t min_chars,
                                    const std::vector<std::string>& excluded = {},
                                    const TextRulesRun::TextIds* text_ids = nullptr,
                                    std::optional<std::string_view> without_action = std::nullopt) {
    std::vector<SpellTimes> out;
    // a cast text met before goes to the same entry (or is passed over again) without being cut
    constexpr std::size_t kSkipped = static_cast<std::size_t>(-1);
    std::unordered_map<std::string_view, std::size_t> entry_of_text, entry_of_name;
    const auto entry_for = [&](std::string_view text) {
        if (without_action && is_cast_of_action(text, *without_action)) return kSkipped;
        const std::string_view name = name_cut(text);
        if (char_count(name) < min_chars || std::binary_search(excluded.begin(), excluded.end(), name)) return kSkipped;
        const auto [named, added] = entry_of_name.try_emplace(name, out.size());
        if (added) out.push_back(SpellTimes{std::string(name), {}});
        return named->second;
    };
    if (text_ids && text_ids->of_cast.size() == casts.size()) {
        // the texts numbered once for the run: an entry per number, without a look-up by text
        constexpr std::size_t kUnseen = static_cast<std::size_t>(-2);
        std::vector<std::size_t> entry_of_id(text_ids->distinct, kUnseen);
        for (std::size_t i = 0; i < casts.size(); ++i) {
            std::size_t& entry = entry_of_id[text_ids->of_cast[i]];
            if (entry == kUnseen) entry = entry_for(casts[i].second);
            if (entry != kSkipped) out[entry].times.push_back(casts[i].first);
        }
        return out;
    }
    for (const auto& [t, text] : casts) {
        auto known = entry_of_text.find(text);
        if (known == entry_of_text.end()) known = entry_of_text.emplace(text, entry_for(text)).first;
        if (known->second != kSkipped) out[known->second].times.push_back(t);
    }
    return out;
}

// The names the cast texts give (name_cut of each), sorted, each once; a text met before
// (by its number) is not cut again.
std::vector<std::string> sorted_cast_names(const std::vector<TimedText>& casts, const TextRulesRun::TextIds& numbers) {
    std::vector<char> seen(numbers.distinct, 0);
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < casts.size(); ++i)
        if (char& s = seen[numbers.of_cast[i]]; !s) {
            s = 1;
            names.push_back(name_cut(casts[i].second));
        }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return std::vector<std::string>(names.begin(), names.end());
}

// Every name and second name of the actors: a text holding none of them names no actor.
template <class Actors>
std::vector<std::string> actor_names(const Actors& actors) {
    std::vector<std::string> out;
    for (const auto& a : actors) {
        out.push_back(a.name);
        if (a.second_name) out.push_back(*a.second_name);
    }
    return out;
}

// The short form of a four-character name whose third character is not 之: its last two
// characters. Only names written in ideographs have one: the last two letters of a Latin
// name ("sh" of "Dash") would be found inside any word.
std::optional<std::string> short_form(std::string_view name) {
    const auto cps = utf8_code_points(name);
    if (cps.size() != 4 || cps[2] == U'之') return std::nullopt;
    if (std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c < 0x2E80; })) return std::nullopt;
    std::string out;
    append_utf8(out, cps[2]);
    append_utf8(out, cps[3]);
    return out;
}

// The names of a spell table, in its order.
std::vector<std::string> names_of_table(const std::vector<SpellTimes>& table) {
    std::vector<std::string> out;
    for (const auto& e : table) out.push_back(e.name);
    return out;
}

// `table`: spell_table of the enemy casts, names of 3 characters or more; `name_set`, its
// names in `names`.
void drop_foreign_spells_out_of_time(TextRulesRun& run, const std::vector<SpellTimes>& table, RunWordSets& names,
                                     std::size_t name_set) {
    if (table.empty()) return;
    const bool teaching = run.style == "game_teach";
    // The entry of each name (the names are distinct and not empty): the names a clause holds
    // are found in the run's reading of its narration, or else in one pass of a union of them
    // (word i of the union is entry i).
    std::unordered_map<std::string_view, std::size_t> entry_of_name;
    for (std::size_t k = 0; k < table.size(); ++k) entry_of_name.emplace(table[k].name, k);
    std::optional<WordUnion> name_union;
    std::vector<WordUnion::Hit> hits;
    std::vector<RunWordSets::Place> places;
    std::vector<std::size_t> first_at(table.size(), std::string_view::npos);
    // Each entry's times, indexed when first asked.
    std::vector<std::optional<TimeIndex>> ordered(table.size());
    const auto cast_near = [&](std::size_t k, double lo, double hi) {
        std::optional<TimeIndex>& times = ordered[k];
        if (!times) times.emplace(table[k].times);
        return times->any_in(lo, hi);
    };
    // A narration naming no spell of the table flags nothing. The places of the names in the
    // narration the gate passed come from one look at the run's reading (`whole_placed`);
    // each of its clauses, a view of the narration, which is unchanged until they are
    // flagged, takes its own from them.
    std::vector<RunWordSets::Place> whole;
    bool whole_placed = false;
    const auto named = [&](const DirSeg& seg) {
        whole.clear();
        whole_placed = names.places_in_span(name_set, run.segs, seg, seg.narration, whole);
        return whole_placed ? !whole.empty() : names.in_narration(name_set, run.segs, seg);
    };
    auto notes = gated_clause_rule(run, named, [&](const DirSeg& seg, const std::vector<std::string_view>& clauses,
                                                   std::optional<std::string>& detail) {
        const double anchor = estimate_voice_start(seg);
        const auto base = reinterpret_cast<std::uintptr_t>(seg.narration.data());
        // the letters and digits of the clauses before the one examined, counted only when
        // a clause is examined
        std::size_t seen = 0, counted = 0;
        std::vector<bool> flags;
        for (std::size_t ci = 0; ci < clauses.size(); ++ci) {
            const std::string_view c = clauses[ci];
            bool flag = false;
            // the names the clause holds, where the reading tells them; a clause naming no
            // spell of the table is not examined further
            places.clear();
            const auto at = reinterpret_cast<std::uintptr_t>(c.data());
            const bool placed = whole_placed && at >= base && at + c.size() <= base + seg.narration.size();
            if (placed) {
                const auto from = static_cast<std::uint32_t>(at - base);
                RunWordSets::places_within(whole, from, static_cast<std::uint32_t>(from + c.size()), places);
            }
            const bool named = placed ? !places.empty() : names.in_span(name_set, run.segs, seg, c);
            const bool skipped =
                !named || word_set_of<kForeignSpellSkipA>().any_in(c) || word_set_of<kForeignSpellSkipB>().any_in(c);
            const bool examined = !skipped && (!teaching || has_part(c, "了") || word_set_of<kTeachCastTriggers>().any_in(c));
            if (examined) {
                for (; counted < ci; ++counted) seen += count_alphanumeric(clauses[counted]);
                // the entries the clause names, in the table's order, each where it first occurs
                std::vector<std::size_t> named_entries;
                const auto first_place = [&](std::size_t k, std::size_t at) {
                    if (first_at[k] == std::string_view::npos) {
                        first_at[k] = at;
                        named_entries.push_back(k);
                    }
                };
                if (placed) {
                    for (const auto& p : places) first_place(entry_of_name.at(p.word), p.begin);
                } else {
                    if (!name_union) name_union.emplace(std::vector<std::vector<std::string>>{names_of_table(table)});
                    hits.clear();
                    name_union->find_all(c, hits);
                    for (const auto& h : hits) first_place(h.word, h.begin);
                }
                std::sort(named_entries.begin(), named_entries.end());
                for (const std::size_t k : named_entries) {
                    const auto& e = table[k];
                    const std::size_t at = first_at[k];
                    const double tn = anchor + static_cast<double>(seen + count_alphanumeric(c.substr(0, at))) * 0.25;
                    if (cast_near(k, tn - 30, tn + 2)) continue;
                    flag = true;
                    detail = e.name;
                    break;
                }
                for (const std::size_t k : named_entries) first_at[k] = std::string_view::npos;
            }
            flags.push_back(flag);
        }
        return flags;
    });
    append_rule_summary(run.log, kForeignSpellLead.get(), notes, kSegsTail.get(), notes.size());
}

// The enemy spells of 2 characters or more that are not own spells too, each with its short
// form; `foe_table` is spell_table of the enemy casts, names of 2 characters or more.
std::vector<ActorRecord> recent_spell_actors(TextRulesRun& run, const std::vector<SpellTimes>& foe_table) {
    const std::vector<std::string> own_names =
        run.evidence.own_casts ? sorted_cast_names(*run.evidence.own_casts, run.own_text_ids()) : std::vector<std::string>{};
    std::vector<ActorRecord> actors;
    for (const auto& e : foe_table)
        if (!std::binary_search(own_names.begin(), own_names.end(), e.name))
            actors.push_back(ActorRecord{e.name, short_form(e.name), e.times});
    return actors;
}

// `name_set`: actor_names(actors) in `names`.
void drop_recent_foreign_spell_claims(TextRulesRun& run, const std::vector<ActorRecord>& actors, RunWordSets& names,
                                      std::size_t name_set) {
    if (actors.empty()) return;
    const auto named = [&](const DirSeg& seg) { return names.in_narration(name_set, run.segs, seg); };
    auto notes = gated_clause_rule(run, named, [&](const DirSeg& seg, const std::vector<std::string_view>& clauses,
                                                   std::optional<std::string>& detail) {
        std::string actor;
        auto flags = flag_named_actor_clauses(clauses, actors, seg.t_start, actor);
        if (any_flag(flags)) detail = actor;
        return flags;
    });
    append_rule_summary(run.log, kRecentSpellLead.get(), notes, kSegsTail.get(), notes.size());
}

// collect_list_matches_b of the casts, each distinct text (by its number) read once.
std::vector<TimedAliases> sightings_of(const std::vector<TimedText>& casts, const TextRulesRun::TextIds& numbers) {
    if (numbers.of_cast.size() != casts.size()) return collect_list_matches_b(casts);
    struct Text {
        bool read = false;
        std::optional<TimedAliases> hit;  // the text's aliases, at the time of the cast that read it
    };
    std::vector<Text> texts(numbers.distinct);
    std::vector<TimedAliases> out;
    for (std::size_t i = 0; i < casts.size(); ++i) {
        Text& x = texts[numbers.of_cast[i]];
        if (!x.read) {
            x.read = true;
            x.hit = alias_hit(casts[i]);
        }
        if (x.hit) out.push_back(TimedAliases{casts[i].first, x.hit->aliases});
    }
    return out;
}

void drop_claims_near_sightings(TextRulesRun& run) {
    const auto sightings = sightings_of(*run.evidence.foe_casts, run.foe_text_ids());
    if (sightings.empty()) return;
    std::vector<std::pair<double, std::vector<std::string>>> sets;
    for (const auto& s : sightings) sets.emplace_back(s.t, s.aliases);
    auto notes = clause_rule(run, [&](const DirSeg& seg, const std::vector<std::string_view>& clauses,
                                           std::optional<std::string>&) {
        const std::string lower = lower_full(seg.narration);
        if (!holds_listed_trigger(lower)) return std::vector<bool>(clauses.size(), false);
        const bool near = std::any_of(sightings.begin(), sightings.end(), [&](const TimedAliases& s) {
            return in_time_window(s.t, seg.t_start - 10, seg.t_end + 10);
        });
        return flag_clauses_listed_unless_keyword(clauses, lower, seg, near, sets);
    });
    append_rule_summary(run.log, kSightingLead.get(), notes, kSegsTail.get(), notes.size());
}

// --- duels ---

void drop_early_duel_results(TextRulesRun& run) {
    const auto& ends = *run.evidence.duel_ends;
    auto notes = clause_rule(run, [&](const DirSeg& seg, const std::vector<std::string_view>& clauses,
                                           std::optional<std::string>& detail) {
        DuelClaimContext ctx;
        ctx.speech_start = estimate_voice_start(seg);
        ctx.span = seg.t_end - seg.t_start;
        if (!(ctx.span >= 0.5)) ctx.span = 0.5;
        ctx.seg = &seg;
        ctx.duel_ends = ends;
        auto flags = flag_duel_claim_clauses(clauses, ctx);
        if (any_flag(flags)) detail = ctx.phrase;
        return flags;
    });
    append_rule_summary(run.log, kDuelEarlyLead.get(), notes, kSegsTail.get(), notes.size());
}

void anchor_duel_words(TextRulesRun& run) {
    std::size_t count = 0;
    for (double t : sorted_times(*run.evidence.duel_ends)) {
        std::optional<DuelPhraseHit> best;
        for (std::size_t i = 0; i < run.segs.size(); ++i) {
            auto hit = locate_duel_result_phrase(run.segs, t, i);
            if (hit && (!best || hit->distance < best->distance)) best = std::move(hit);
        }
        if (!best) continue;
        DirSeg& seg = run.segs[best->segment];
        seg.at = t;
        seg.set_extra("keyWord", Json(best->phrase));
        ++count;
    }
    if (count > 0) run.log.push_back(fmt::format("{}{}{}", kDuelAnchorLead.get(), count, kSegTail.get()));
}

// --- timed keywords ---

void drop_casts_announced_early(TextRulesRun& run) {
    const auto times = collect_prefixed_times(*run.evidence.own_casts);
    auto notes = apply_premature_claim_rule(run.segs, times, PrematureWindows{8, 90}, mentions_listed_phrase,
                                            kOwnCastKeywordLabel.get());
    append_rule_summary(run.log, kOwnCastKeywordLead.get(), notes, kSegsTail.get(), notes.size());
}

void drop_end_talk_said_early(TextRulesRun& run) {
    const std::vector<double> times{end_talk_evidence_time(run.segs)};
    auto notes = apply_premature_claim_rule(run.segs, times, PrematureWindows{kInf, kInf},
                                            keyword_with_pattern_or_word, kEndTalkLabel.get());
    append_rule_summary(run.log, kEndTalkLead.get(), notes, kSegsTail.get(), notes.size());
}

// --- early mentions ---

void drop_duel_foes_named_early(TextRulesRun& run) {
    std::vector<TimedPhraseSet> duels;
    for (const auto& [t, names] : *run.evidence.duel_foes) duels.push_back(TimedPhraseSet{t, names});
    const auto names_a_foe = [&](std::string_view text) {
        return std::any_of(duels.begin(), duels.end(), [&](const TimedPhraseSet& d) {
            return std::any_of(d.phrases.begin(), d.phrases.end(),
                               [&](const std::string& n) { return char_count(n) >= 2 && has_part(text, n); });
        });
    };
    // a narration naming no duel foe flags nothing
    const auto named = [&](const DirSeg& seg) { return names_a_foe(seg.narration); };
    auto notes = gated_clause_rule(
        run, named,
        [&](const DirSeg& seg, const std::vector<std::string_view>& clauses, std::optional<std::string>& detail) {
            auto timing = ClauseTiming::for_segment(seg);
            std::string name;
            auto flags = flag_early_name_clauses(clauses, timing, duels, name);
            if (any_flag(flags)) detail = name;
            return flags;
        },
        true);
    append_rule_summary(run.log, kDuelFoeLead.get(), notes, kSegsTail.get(), notes.size());
}

void drop_typed_texts_quoted_early(TextRulesRun& run) {
    // The typed texts lower-cased as they stand (more than 2 bytes), matched in the
    // lower-cased clauses.
    std::vector<TimedSceneChars> typed;
    for (const auto& [t, text] : *run.evidence.typed_at) {
        std::string lower = lower_full(text);
        if (lower.size() > 2) typed.push_back(TimedSceneChars{t, u32_chars(lower)});
    }
    if (typed.empty()) return;
    auto notes = clause_rule(
        run,
        [&](const DirSeg& seg, const std::vector<std::string_view>& clauses, std::optional<std::string>&) {
            std::vector<std::string> lower;
            for (auto c : clauses) lower.push_back(lower_full(c));
            auto timing = ClauseTiming::for_segment(seg);
            return flag_early_scene_text_mentions(lower, 0, timing, typed);
        },
        true);
    append_rule_summary(run.log, kTypedEarlyLead.get(), notes, kSegsTail.get(), notes.size());
}

void drop_claims_without_red_names(TextRulesRun& run) {
    auto notes = clause_rule(
        run,
        [](const DirSeg&, const std::vector<std::string_view>& clauses, std::optional<std::string>&) {
            return flag_clauses_listed_c(clauses);
        },
        true);
    append_rule_summary(run.log, kRedNameLead.get(), notes, kSegsTail.get(), notes.size());
}

// --- race, heal, carrier, first scene ---

void drop_unseen_races(TextRulesRun& run) {
    const auto& races = *run.evidence.race_evidence;
    auto notes = clause_rule(run, [&](const DirSeg&, const std::vector<std::string_view>& clauses,
                                           std::optional<std::string>&) { return flag_unseen_race_mentions(clauses, races); });
    append_rule_summary(run.log, kRaceLead.get(), notes, kSegsTail.get(), notes.size());
}

void drop_early_heal_claims(TextRulesRun& run) {
    const auto& heals = *run.evidence.heal_times;
    const std::vector<std::string> no_words;
    const auto& words = run.evidence.heal_words ? *run.evidence.heal_words : no_words;
    // a narration that cannot hold a heal claim flags nothing
    const auto may_claim = [&](const DirSeg& seg) { return may_hold_heal_claim(seg.narration, words, heal_claim_pattern()); };
    auto notes = gated_clause_rule(
        run, may_claim,
        [&](const DirSeg& seg, const std::vector<std::string_view>& clauses, std::optional<std::string>& detail) {
            std::string claim;
            auto flags = flag_heal_claim_clauses(clauses, ClauseTiming::for_segment(seg), heals, words,
                                                 heal_claim_pattern(), seg, claim);
            if (any_flag(flags)) detail = claim;
            return flags;
        },
        true);
    append_rule_summary(run.log, kHealLead.get(), notes, kSegsTail.get(), notes.size());
}

void drop_flag_talk_while_carrying(TextRulesRun& run) {
    const auto& spans = *run.evidence.flag_held;
    // a line said while the player does not carry the flag flags nothing
    const auto carrying = [&](const DirSeg& seg) {
        return std::any_of(spans.begin(), spans.end(),
                           [&](const TimeSpan& s) { return s.first + 1 <= seg.t_start && seg.t_start < s.second; });
    };
    auto notes = gated_clause_rule(run, carrying, [](const DirSeg&, const std::vector<std::string_view>& clauses,
                                                     std::optional<std::string>&) { return flag_flag_claim_clauses(clauses); });
    append_rule_summary(run.log, kCarrierLead.get(), notes, kSegsTail.get(), notes.size());
}

void drop_claims_before_first_scene(TextRulesRun& run) {
    const double t = *run.evidence.marker_time;
    const auto notes = apply_clause_rule_b(run.segs, t, false);
    if (notes.empty()) return;
    std::string line = fmt::format("{}{}{}{:.1f}{}", kFirstSceneLead.get(), notes.size(), kFirstSceneMiddle.get(), t,
                                   kFirstSceneTail.get());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) line += " | ";
        line += notes[i];
    }
    run.log.push_back(std::move(line));
}

// --- own casts ---

// The row time of a mechanic: the latest candidate at or before tStart, else the earliest.
std::optional<double> mechanic_time(const std::vector<double>& candidates, double t_start) {
    std::optional<double> before, after;
    for (double t : candidates) {
        if (t <= t_start) {
            if (!before || t > *before) before = t;
        } else if (!after || t < *after) {
            after = t;
        }
    }
    return before ? before : after;
}

// The own and enemy casts that name a spell, each list by time, with the spells' names
// lower-cased and numbered; read by the cast anchors, whose answers do not depend on the
// order of the hits of a window, so the two lists are not merged.
struct CastHits {
    struct Hit {
        double t;
        std::size_t name, short_name;
        const std::string* text;
    };
    static constexpr std::size_t kNoName = static_cast<std::size_t>(-1);
    std::vector<std::string> names;
    std::array<std::vector<Hit>, 2> lists;  // own casts, enemy casts
};

CastHits cast_hits(TextRulesRun& run) {
    CastHits out;
    auto& names = out.names;
    using Hit = CastHits::Hit;
    constexpr std::size_t kNoName = CastHits::kNoName;
    const std::vector<TimedText> none;
    // Many distinct names, each lower-cased once and given a number, so a segment seeks
    // each name of its window at most once; a cast text seen before reuses its names.
    std::unordered_map<std::string, std::size_t> name_ids;
    const auto intern = [&](std::string low) {
        const auto [it, added] = name_ids.try_emplace(std::move(low), names.size());
        if (added) names.push_back(it->first);
        return it->second;
    };
    // a text's names depend on the text alone: each numbered text of the run is read once
    constexpr std::size_t kUnseen = static_cast<std::size_t>(-2);
    const std::pair<const std::vector<TimedText>*, const TextRulesRun::TextIds*> lists[] = {
        {&*run.evidence.own_casts, &run.own_text_ids()},
        {run.evidence.foe_casts ? &*run.evidence.foe_casts : &none, &run.foe_text_ids()}};
    for (std::size_t l = 0; l < 2; ++l) {
        const auto& [list, numbers] = lists[l];
        auto& hits = out.lists[l];
        hits.reserve(list->size());
        std::vector<std::pair<std::size_t, std::size_t>> names_of(numbers->distinct, {kUnseen, kUnseen});
        for (std::size_t i = 0; i < list->size(); ++i) {
            const auto& item = (*list)[i];
            if (std::isnan(item.first)) continue;  // NaN never falls in a window
            auto& ids = names_of[numbers->of_cast[i]];
            if (ids.first == kUnseen) {
                ids = {kNoName, kNoName};
                if (const auto r = named_text_record(item)) {
                    ids.first = intern(lower_full(r->name));
                    if (r->short_name) ids.second = intern(lower_full(*r->short_name));
                }
            }
            if (ids.first != kNoName) hits.push_back(Hit{item.first, ids.first, ids.second, &item.second});
        }
        // by time, so each segment visits only its window; a log is most often in time order
        const auto by_time = [](const Hit& a, const Hit& b) { return a.t < b.t; };
        if (!std::is_sorted(hits.begin(), hits.end(), by_time)) std::stable_sort(hits.begin(), hits.end(), by_time);
    }
    return out;
}

// Whether LowerCaseWords seeks `word` in a text as it stands, its lower case being the same:
// a word of ideographs only, or of ASCII bytes without a letter.
bool caseless_word(std::string_view w) {
    const bool ascii_only = std::all_of(w.begin(), w.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    const bool letterless = std::none_of(w.begin(), w.end(), [](char ch) { return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z'; });
    bool ideographs = true;
    for (std::size_t i = 0; i < w.size() && ideographs;) {
        char32_t c;
        i += utf8_step(w, i, c);
        ideographs = c >= 0x3400 && c <= 0x9FFF;
    }
    return ideographs || (ascii_only && letterless);
}

// The names of `hits` LowerCaseWords would seek in a text as it stands (see caseless_word).
std::vector<std::string> caseless_names(const CastHits& hits) {
    std::vector<std::string> out;
    for (const auto& n : hits.names)
        if (!n.empty() && caseless_word(n)) out.push_back(n);
    return out;
}

// The words anchor_named_casts seeks in a narration's lower case itself (neither the names
// of the run's reading nor the row words of the narration records): the row words and the
// names of `hits` that are not caseless_word.
std::vector<std::string_view> cased_anchor_words(const CastHits& hits) {
    static const std::vector<std::string_view> kCasedRowWords = [] {
        std::vector<std::string_view> out;
        for (const auto& row : mechanic_table())
            for (auto w : row.words)
                if (!w.empty() && !caseless_word(w)) out.push_back(w);
        return out;
    }();
    std::vector<std::string_view> cased(kCasedRowWords.begin(), kCasedRowWords.end());
    for (const auto& n : hits.names)
        if (!n.empty() && !caseless_word(n)) cased.push_back(n);
    return cased;
}

// `caseless_set`: caseless_names(cast) in `names`.
void anchor_named_casts(TextRulesRun& run, const CastHits& cast, RunWordSets& names_read, std::size_t caseless_set) {
    const auto& names = cast.names;
    using Hit = CastHits::Hit;
    constexpr std::size_t kNoName = CastHits::kNoName;
    // The names and the row words found in a segment's candidates in one pass over each:
    // set 0 holds the names, set 1 + r the words of row r.
    const auto& rows = mechanic_table();
    std::vector<std::vector<std::string>> sought{names};
    for (const auto& row : rows) sought.emplace_back(row.words.begin(), row.words.end());
    const WordUnion words(sought);
    // the name each word of the union is, if any; an empty name is held by every candidate.
    // The names are distinct and come first in the union: the k-th non-empty one is word k.
    std::vector<std::size_t> name_of_word(words.words().size(), kNoName);
    std::vector<std::size_t> empty_names;
    for (std::size_t id = 0, word = 0; id < names.size(); ++id) {
        if (names[id].empty())
            empty_names.push_back(id);
        else
            name_of_word[word++] = id;
    }
    std::vector<std::uint32_t> rows_of_word(words.words().size(), 0);
    for (std::uint32_t w = 0; w < rows_of_word.size(); ++w)
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (words.word_in_set(w, r + 1)) rows_of_word[w] |= 1u << r;
    std::vector<char> found(names.size(), 0);
    std::vector<std::size_t> found_ids;
    std::vector<WordUnion::Hit> word_hits;
    // calls f with each hit of both lists in [lo, hi]
    const auto each_in_window = [&](double lo, double hi, auto f) {
        for (const auto& hits : cast.lists)
            for (auto k = std::lower_bound(hits.begin(), hits.end(), lo, [](const Hit& h, double t) { return h.t < t; });
                 k != hits.end() && k->t <= hi; ++k)
                f(*k);
    };
    // A narration whose lower case holds no cast name and no row word anchors nowhere. The
    // words a text holds as they are lower-cased are asked as the text stands: the names of
    // the run's reading, the row words of the narration records. The others, names and row
    // words together, are sought in one lower case of the text.
    static const LowerCaseWords kCaselessRowWord = [] {
        std::vector<std::string_view> out;
        for (const auto& row : mechanic_table())
            for (auto w : row.words)
                if (!w.empty() && caseless_word(w)) out.push_back(w);
        return fixed_lower_case_words(out);
    }();
    const std::vector<std::string_view> cased = cased_anchor_words(cast);
    const LowerCaseWords cased_word(cased);
    const auto any_word = [&](const DirSeg& seg) {
        return names_read.in_narration(caseless_set, run.segs, seg) ||
               kCaselessRowWord.any_in_lower_of(seg.narration) ||
               (!cased.empty() && cased_word.any_in_lower_of(seg.narration));
    };
    std::size_t count = 0;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || blank(seg) || has_finite_pre(seg) || extra_flag_true(seg, "thought") ||
            seg.extra_value("keyWord"))
            continue;
        if (!any_word(seg)) continue;
        const auto candidates = collect_unlisted_clauses(run.clauses_of(seg));
        // the names and the rows some candidate holds
        for (const std::size_t id : found_ids) found[id] = 0;
        found_ids.clear();
        std::uint32_t rows_named = 0;
        for (const std::string& c : candidates) {
            word_hits.clear();
            words.find_all(c, word_hits);
            for (const auto& h : word_hits) {
                rows_named |= rows_of_word[h.word];
                if (const std::size_t id = name_of_word[h.word]; id != kNoName && !found[id]) {
                    found[id] = 1;
                    found_ids.push_back(id);
                }
            }
        }
        if (!candidates.empty())
            for (const std::size_t id : empty_names) {
                found[id] = 1;
                found_ids.push_back(id);
            }
        const auto named_id = [&](std::size_t id) { return found[id] != 0; };
        // The candidates are lower-cased; so are the names they are searched for, so that a
        // cast name logged with capitals still anchors.
        std::optional<double> earliest;
        const double lo = seg.t_start - 15, hi = seg.t_start + 8;
        each_in_window(lo, hi, [&](const Hit& h) {
            const bool mentioned = named_id(h.name) || (h.short_name != kNoName && named_id(h.short_name));
            if (mentioned && (!earliest || h.t < *earliest)) earliest = h.t;
        });
        std::optional<double> mechanic;
        for (std::size_t r = 0; rows_named && r < rows.size(); ++r) {
            const auto& row = rows[r];
            if (!(rows_named >> r & 1)) continue;
            // the hits of the window whose text holds a phrase of the row (the row time does
            // not depend on their order)
            std::vector<double> times;
            each_in_window(lo, hi, [&](const Hit& h) {
                if (std::any_of(row.phrases.begin(), row.phrases.end(), [&](const std::string& p) { return has_part(*h.text, p); }))
                    times.push_back(h.t);
            });
            if (auto t = mechanic_time(times, seg.t_start); t && (!mechanic || *t > *mechanic)) mechanic = t;
        }
        if (seg.at) {
            if (mechanic && *mechanic > *seg.at + 0.5) {
                seg.at = mechanic;
                ++count;
            }
        } else if (earliest || mechanic) {
            seg.at = earliest ? earliest : mechanic;
            ++count;
        }
    }
    if (count > 0) run.log.push_back(fmt::format("{}{}{}", kCastAnchorLead.get(), count, kSegTail.get()));
}

void drop_denied_casts(TextRulesRun& run) {
    const auto& casts = *run.evidence.own_casts;
    const bool ascending = times_ascend(casts);
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || !holds_name_trigger(seg.narration)) continue;
        const double lo = seg.t_start - 30, hi = segment_reach(seg) + 1;
        const auto names = collect_colon_tails(time_stretch(casts, ascending, lo, hi), lo, hi);
        if (names.empty()) continue;
        const std::string_view before = seg.narration;  // quoted by the note before any change
        const auto& clauses = run.clauses_of(seg);
        const auto flags = flag_clauses_listed_zhi_b(clauses, names);
        if (auto note = remove_flagged(seg, clauses, flags, before, std::nullopt, Accept::TwoAlphanumeric))
            notes.push_back(std::move(*note));
    }
    append_rule_summary(run.log, kDeniedCastLead.get(), notes, kSegsTail.get(), notes.size());
}

// The own spells of 2 characters or more that make a group (not the automatic swings and
// shots, nor, in the musing style, the repeated action), each with its short form.
std::vector<ActorTimes> own_cast_groups(TextRulesRun& run) {
    const auto& own = *run.evidence.own_casts;
    // The repeated action counts only in the musing style. The run seeks it when the output
    // length is known; without one it is sought here over the whole recording.
    std::optional<std::string> activity;
    if (run.style == "game_musing") {
        auto span = run.activity;
        if (!span && !run.evidence.out_dur) span = analysis::find_activity_span(own, kInf);
        if (span) activity = span->spell;
    }
    // the casts of the action are passed over by their text, without a copy of the others
    const auto ungrouped = kUngroupedCasts.get();
    std::vector<ActorTimes> groups;
    for (auto& e : spell_table(own, 2, {}, &run.own_text_ids(),
                               activity ? std::optional<std::string_view>(*activity) : std::nullopt)) {
        if (std::find(ungrouped.begin(), ungrouped.end(), std::string_view(e.name)) != ungrouped.end()) continue;
        groups.push_back(ActorTimes{e.name, short_form(e.name), std::move(e.times)});
    }
    return groups;
}

// `name_set`: actor_names(groups) in `names`.
void drop_casts_named_without_cast(TextRulesRun& run, const std::vector<ActorTimes>& groups, RunWordSets& names,
                                   std::size_t name_set) {
    if (groups.empty()) return;
    // A clause is judged by the groups it names alone, in their order, and names only groups
    // the narration names: a narration naming one group is judged with that group alone.
    std::unordered_map<std::string_view, std::vector<std::size_t>> groups_of_name;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        groups_of_name[groups[g].name].push_back(g);
        if (groups[g].second_name) groups_of_name[*groups[g].second_name].push_back(g);
    }
    std::vector<RunWordSets::Place> places;
    // the one group the places of the names in a narration name, or groups.size() when they
    // name more
    const auto only_group = [&] {
        std::size_t only = groups.size();
        for (const auto& p : places) {
            const auto it = groups_of_name.find(p.word);
            if (it == groups_of_name.end()) return groups.size();
            for (const std::size_t g : it->second) {
                if (only != groups.size() && only != g) return groups.size();
                only = g;
            }
        }
        return only;
    };
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || blank(seg) || extra_flag_true(seg, "callback")) continue;
        // the places of the names from the reading, else whether the narration names any
        places.clear();
        const bool placed = names.places_in_span(name_set, run.segs, seg, seg.narration, places);
        if (placed ? places.empty() : !names.in_narration(name_set, run.segs, seg)) continue;  // no clause names a group
        const std::string_view before = seg.narration;  // quoted by the note before any change
        const auto& clauses = run.clauses_of(seg);
        const std::size_t g = placed ? only_group() : groups.size();
        const std::span<const ActorTimes> judged = g < groups.size() ? std::span(&groups[g], 1) : std::span(groups);
        std::string name;
        const auto flags =
            flag_absent_actor_mentions(clauses, judged, seg.t_start - 15, segment_reach(seg) + 5, name);
        if (auto note = remove_flagged(seg, clauses, flags, before, name)) notes.push_back(std::move(*note));
    }
    append_rule_summary(run.log, kCastNamedLead.get(), notes, kSegsTail.get(), notes.size());
}

// The casts that open a fight (and the one after each) and the names of the casts the
// lists keep, sorted, each once.
struct OpeningCasts {
    std::vector<std::pair<std::string, double>> openers;
    std::vector<std::string> names;
};

OpeningCasts opening_casts(TextRulesRun& run) {
    // A long log repeats a few cast texts many times: what a text gives (its name, and
    // whether the lists leave that name out) is read once per distinct text.
    const auto& own = *run.evidence.own_casts;
    const auto& ids = run.own_text_ids();
    struct Text {
        bool read = false, named = false, ignored = false;
        std::string name;
    };
    std::vector<Text> texts(ids.distinct);
    struct Cast {
        double t = 0;
        std::uint32_t text = 0;
    };
    std::vector<Cast> casts;
    for (std::size_t i = 0; i < own.size(); ++i) {
        Text& x = texts[ids.of_cast[i]];
        if (!x.read) {
            x.read = true;
            if (auto n = timed_text_name(own[i])) {
                x.named = true;
                x.name = std::move(n->name);
                x.ignored = collect_unlisted_texts({TimedText{0, x.name}}).empty();
            }
        }
        if (x.named) casts.push_back({own[i].first, ids.of_cast[i]});
    }
    OpeningCasts out;
    if (casts.empty()) return out;
    sort_by_time(casts);
    const auto ignored = [&](const Cast& c) { return texts[c.text].ignored; };
    auto& openers = out.openers;
    for (std::size_t i = 0; i < casts.size(); ++i) {
        const bool starts = i == 0 || casts[i].t - casts[i - 1].t >= 15 || ignored(casts[i - 1]);
        if (!starts || ignored(casts[i])) continue;
        openers.emplace_back(texts[casts[i].text].name, casts[i].t);
        if (i + 1 < casts.size() && !ignored(casts[i + 1])) openers.emplace_back(texts[casts[i + 1].text].name, casts[i + 1].t);
    }
    auto& names = out.names;
    for (const Text& x : texts)
        if (x.named && !x.ignored) names.push_back(x.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return out;
}

// What a clause holds when it names one of `names` as the opening-cast test finds a name:
// each name, and of a four-character name whose third character is not 之, its last two.
std::vector<std::string> opening_name_words(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        out.push_back(n);
        const auto cps = utf8_code_points(n);
        if (cps.size() == 4 && cps[2] != U'之') out.push_back(utf8_from_code_points(std::span(cps).subspan(2)));
    }
    return out;
}

// `name_set`: opening_name_words(cast.names) in `names_read`. A clause naming none of the
// names is never flagged, so a narration naming none is passed over.
void drop_wrong_opening_casts(TextRulesRun& run, const OpeningCasts& cast, RunWordSets& names_read,
                              std::size_t name_set) {
    if (cast.openers.empty() && cast.names.empty()) return;
    const auto& openers = cast.openers;
    const auto& names = cast.names;
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || !names_read.in_narration(name_set, run.segs, seg)) continue;
        const std::string_view before = seg.narration;  // quoted by the note before any change
        const auto& clauses = run.clauses_of(seg);
        std::string name;
        const auto flags = flag_clauses_listed_zhi(clauses, names, openers, seg.t_start, seg.t_end, name);
        if (auto note = remove_flagged(seg, clauses, flags, before, name, Accept::StillMeaningful, kOpeningCloser.get()))
            notes.push_back(std::move(*note));
    }
    append_rule_summary(run.log, kOpeningLead.get(), notes, kSegsTail.get(), notes.size());
}

}  // namespace

std::size_t build_flag_and_cast_literals() {
    return build_cells(kCutTag, kMutedTag, kCutText, kMutedText, kCutForText, kMutedForText, kDetailCloser,
                       kOpeningCloser, kSegsTail, kSegTail, kFlagCountTopics, kFlagAnchorLead, kFlagCountLead,
                       kCountFixTag, kCountFixText, kCountFixTail, kAfterCaptureLead, kReturnLead, kOwnFlagLead,
                       kForeignSpellSkipA, kForeignSpellSkipB, kTeachCastTriggers, kForeignSpellLead, kRecentSpellLead,
                       kSightingLead, kDuelEarlyLead, kDuelAnchorLead, kOwnCastKeywordLabel, kEndTalkLabel,
                       kOwnCastKeywordLead, kEndTalkLead, kDuelFoeLead, kTypedEarlyLead, kRedNameLead, kRaceLead,
                       kHealLead, kCarrierLead, kFirstSceneLead, kFirstSceneMiddle, kFirstSceneTail, kCastAnchorLead,
                       kDeniedCastLead, kUngroupedCasts, kCastNamedLead, kOpeningLead);
}

void run_flag_and_cast_rules(TextRulesRun& run) {
    const TextRulesEvidence& ev = run.evidence;
    if (ev.flag_times) {
        anchor_flag_claims(run);
        correct_flag_counts(run);
    }
    if (ev.captures_any) drop_claims_after_capture(run);
    if (ev.flag_returns)
        drop_unbacked_window_claims(run, *ev.flag_returns, cell_re(Cell::CLAIM_WITHIN_15S_RE), 15, 3,
                                    flag_clauses_regex_unless_exempt, kReturnLead.get());
    if (ev.own_flag_times)
        drop_unbacked_window_claims(run, *ev.own_flag_times, cell_re(Cell::CLAIM_WITHIN_30S_RE), 30, 5,
                                    flag_clauses_regex_with_lists, kOwnFlagLead.get());
    // The names the cast rules seek, every narration read once for all of them.
    RunWordSets names;
    std::vector<SpellTimes> foreign_table;
    std::vector<ActorRecord> recent_actors;
    CastHits cast;
    std::vector<ActorTimes> own_groups;
    std::size_t foreign_set = 0, recent_set = 0, caseless_set = 0, group_set = 0;
    if (ev.foe_casts) {
        // one table of the names of 2 characters or more, in first-seen order, gives both
        auto foe_table = spell_table(*ev.foe_casts, 2, {}, &run.foe_text_ids());
        recent_actors = recent_spell_actors(run, foe_table);
        for (auto& e : foe_table)
            if (char_count(e.name) >= 3) foreign_table.push_back(std::move(e));
        foreign_set = names.add(names_of_table(foreign_table));
        recent_set = names.add(actor_names(recent_actors));
    }
    const bool own_names = ev.own_casts.has_value();
    const bool own_groups_named = own_names && run.style != "game_teach";
    if (own_names) {
        cast = cast_hits(run);
        caseless_set = names.add(caseless_names(cast));
    }
    OpeningCasts opening;
    std::size_t opening_set = 0;
    if (own_groups_named) {
        own_groups = own_cast_groups(run);
        group_set = names.add(actor_names(own_groups));
        opening = opening_casts(run);
        opening_set = names.add(opening_name_words(opening.names));
    }
    if (ev.foe_casts || own_names) names.read(run.segs);
    if (ev.foe_casts) {
        drop_foreign_spells_out_of_time(run, foreign_table, names, foreign_set);
        drop_recent_foreign_spell_claims(run, recent_actors, names, recent_set);
        drop_claims_near_sightings(run);
    }
    if (ev.duel_ends) {
        drop_early_duel_results(run);
        anchor_duel_words(run);
    }
    if (ev.own_casts) drop_casts_announced_early(run);
    if (ev.kill_times) drop_end_talk_said_early(run);
    if (ev.duel_foes) drop_duel_foes_named_early(run);
    if (ev.typed_at) drop_typed_texts_quoted_early(run);
    if (ev.no_red_names.value_or(false)) drop_claims_without_red_names(run);
    if (ev.race_evidence) drop_unseen_races(run);
    if (ev.heal_times && !ev.heal_times->empty()) drop_early_heal_claims(run);
    if (ev.flag_held) drop_flag_talk_while_carrying(run);
    if (ev.marker_time) drop_claims_before_first_scene(run);
    if (own_names) {
        anchor_named_casts(run, cast, names, caseless_set);
        drop_denied_casts(run);
        if (own_groups_named) {
            drop_casts_named_without_cast(run, own_groups, names, group_set);
            drop_wrong_opening_casts(run, opening, names, opening_set);
        }
    }
}

}  // namespace velkaro::director
