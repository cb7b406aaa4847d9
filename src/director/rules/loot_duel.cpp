// Loot notes read, loot-roll claims checked, and the duel-result phrases of the narration.
#include "director/rules/utf8_step.h"
#include "director/rules/loot_duel.h"

#include <algorithm>
#include <cmath>

#include "director/rules/clauses.h"
#include "director/rules/filters.h"
#include "director/rules/numerals.h"
#include "director/rules/text_forms.h"
#include "director/rules/timing.h"
#include "director/rules/pattern_cells.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// --- loot note lines: "【item】 我的点数：87、45 队友点数：90 选择：需求 获得了物品" ---
VK_PROTECTED_TEXT(kWonEnding, "获得了物品");
VK_PROTECTED_TEXT(kDeclinedEnding, "放弃了物品");
VK_PROTECTED_TEXT(kNotWonEnding, "未获得物品");

// --- the claim check ---
VK_PROTECTED_TEXT(kLootEventPrefix, "拾取:");
VK_PROTECTED_WORDS(kFollowUpWords, "这件", "这个装备", "那件", "刚才那", "这把");
VK_PROTECTED_WORDS(kWinWords, "拿到了", "赢了", "归我", "到手", "抢到了");
VK_PROTECTED_WORDS(kNegationWords, "没", "不", "未", "别");
VK_PROTECTED_WORDS(kOtherPersonWords, "队友", "他", "她", "别人", "团长");
VK_PROTECTED_WORDS(kNotWonWords, "没拿到", "没赢", "输了", "没抢到", "没到手");
VK_PROTECTED_WORDS(kLostWords, "输了", "没抢到", "被抢", "点输");
VK_PROTECTED_TEXT(kGreedLabel, "贪婪");
VK_PROTECTED_TEXT(kFirstChoiceLabel, "需求");
VK_PROTECTED_TEXT(kSecondChoiceLabel, "需求");
VK_PROTECTED_WORDS(kRollStartWords, "roll", "Roll", "摇点", "掷骰", "开始摇");
VK_PROTECTED_WORDS(kRollTalkWords, "结果", "最后", "点数", "归");
VK_PROTECTED_TEXT(kNoteOpen, "[拾取]「");
VK_PROTECTED_TEXT(kNoteMiddle, "」");
VK_PROTECTED_TEXT(kNoteClose, "，整段删除");
VK_PROTECTED_TEXT(kNoteRewrite, " → ");
VK_PROTECTED_TEXT(kUnknownA, "点了");
VK_PROTECTED_TEXT(kUnknownB, "，结果还不知道。");
VK_PROTECTED_TEXT(kWonA, "点需求拿下了！");
VK_PROTECTED_TEXT(kWonB, "最后归我了！");
VK_PROTECTED_TEXT(kWonC, "摇出");
VK_PROTECTED_TEXT(kWonD, "点，拿下了！");
VK_PROTECTED_TEXT(kWonE, "到手了！");
VK_PROTECTED_TEXT(kNotWonA, "我放弃了，没要。");
VK_PROTECTED_TEXT(kNotWonB, "点了需求，可惜没拿到。");
VK_PROTECTED_TEXT(kNotWonC, "这次没拿到。");

// --- duels ---
VK_PROTECTED_WORDS(kDuelPhrases, "我赢了", "我输了", "决斗结束", "赢下决斗", "输掉决斗", "只剩一滴血", "残血赢");
VK_PROTECTED_WORDS(kDuelExemptions, "如果", "上次", "last time", "if i", "差点");

constexpr std::string_view kEnglishDuelPhrases[] = {
    "i lost",       "i won",           "still lost",     "still lose",    "duel's over", "duel is over",
    "duel over",    "duel's done",     "duel is done",   "that's the duel", "lost the duel", "won the duel",
    "at one hp",    "at 1 hp",         "one hp",         "1 hp",          "one hit point", "1 hit point"};

constexpr std::string_view kReasonWinClaim = "没赢说成赢了";
constexpr std::string_view kReasonNotWon = "赢了说成没赢";
constexpr std::string_view kReasonGreed = "点贪婪是不要,讲成了输";
constexpr std::string_view kReasonPoints = "点数不在记录里";
constexpr std::string_view kReasonMate = "把队友的点数说成自己的";

bool has(std::string_view text, std::string_view p) { return text.find(p) != std::string_view::npos; }

bool in(const std::vector<std::uint32_t>& v, std::uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string reading_order(std::vector<char32_t> reversed) {
    std::string out;
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) append_utf8(out, *it);
    return out;
}

bool makes_win_claim(std::string_view narration) {
    for (auto clause : split_clauses(narration))
        for (auto w : kWinWords.get()) {
            if (w.empty()) continue;
            for (auto at = clause.find(w); at != std::string_view::npos; at = clause.find(w, at + 1)) {
                const std::string_view before = clause.substr(0, at);
                const std::string last2 = reading_order(last_chars_reversed(before, 2));
                if (!contains_any_word(last2, kNegationWords.get()) && !contains_any_word(before, kOtherPersonWords.get())) return true;
            }
        }
    return false;
}

double span_end(const DirSeg& s) { return std::isfinite(s.t_end) ? std::max(s.t_start, s.t_end) : s.t_start; }

std::optional<std::string> corrected_sentence(const LootRollRecord& r, const std::string& mention) {
    switch (r.outcome) {
        case LootOutcome::Unknown:
            if (r.choice.empty()) return std::nullopt;
            return mention + std::string(kUnknownA.get()) + r.choice + std::string(kUnknownB.get());
        case LootOutcome::Won:
            if (r.choice == kFirstChoiceLabel.get()) return mention + std::string(kWonA.get());
            if (r.choice.empty()) return mention + std::string(kWonB.get());
            if (!r.own_values.empty())
                return mention + std::string(kWonC.get()) + chinese_number_text(r.own_values.front()) +
                       std::string(kWonD.get());
            return mention + std::string(kWonE.get());
        case LootOutcome::NotWon:
            if (r.declined) return mention + std::string(kNotWonA.get());
            if (r.choice == kSecondChoiceLabel.get()) return mention + std::string(kNotWonB.get());
            return mention + std::string(kNotWonC.get());
    }
    return std::nullopt;
}

}  // namespace

std::string_view loot_event_prefix() { return kLootEventPrefix.get(); }

std::vector<std::uint32_t> parse_roll_values(std::string_view text) {
    std::vector<std::uint32_t> out;
    constexpr std::string_view kSep = "、";
    for (std::size_t start = 0;;) {
        const auto at = text.find(kSep, start);
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (auto v = parse_decimal_u32(piece)) out.push_back(*v);
        if (at == std::string_view::npos) break;
        start = at + kSep.size();
    }
    return out;
}

std::optional<LootRollRecord> parse_loot_note(double time, std::string_view text) {
    const auto item = cell(Cell::EVIDENCE_LINE_PATTERNS)[0].find(text);
    if (!item || !item->group(1)) return std::nullopt;
    LootRollRecord r;
    r.item = std::string(*item->group(1));
    r.declined = text.ends_with(kDeclinedEnding.get());
    if (text.ends_with(kWonEnding.get())) r.outcome = LootOutcome::Won;
    else if (r.declined || text.ends_with(kNotWonEnding.get())) r.outcome = LootOutcome::NotWon;
    if (auto m = cell(Cell::EVIDENCE_LINE_PATTERNS)[1].find(text)) r.own_values = parse_roll_values(m->group(1).value_or(""));
    if (auto m = cell(Cell::EVIDENCE_LINE_PATTERNS)[2].find(text)) r.mate_values = parse_roll_values(m->group(1).value_or(""));
    if (auto m = cell(Cell::EVIDENCE_LINE_PATTERNS)[3].find(text)) r.choice = std::string(m->group(1).value_or(""));
    r.time = time;
    return r;
}

std::vector<LootRollRecord> parse_loot_notes(const std::vector<std::pair<double, std::string>>& notes) {
    std::vector<LootRollRecord> out;
    for (const auto& [t, text] : notes)
        if (auto r = parse_loot_note(t, text)) out.push_back(std::move(*r));
    return out;
}

ClaimedRollNumbers claimed_roll_numbers(std::string_view text) {
    ClaimedRollNumbers c;
    for (const auto& m : cell(Cell::ROLL_NUMBER_PATTERNS)[0].find_all(text))
        if (auto g = m.group(1))
            if (auto v = parse_chinese_number(*g); v && *v >= 2) c.primary.push_back(*v);
    c.secondary = collect_regex_chinese_numbers(cell(Cell::ROLL_NUMBER_PATTERNS)[1], text);
    return c;
}

bool any_claimed_in_roll(const ClaimedRollNumbers& claimed, const LootRollRecord& roll) {
    for (const auto* list : {&claimed.primary, &claimed.secondary})
        for (auto n : *list)
            if (in(roll.own_values, n) || in(roll.mate_values, n)) return true;
    return false;
}

std::vector<std::pair<std::size_t, std::size_t>> rank_item_mentions(const std::vector<LootRollRecord>& rolls,
                                                                    std::string_view narration) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < rolls.size(); ++i) {
        const auto [found, len] = longest_mentioned_suffix(rolls[i].item, narration);
        if (found) out.emplace_back(len, i);
    }
    return out;
}

std::optional<std::size_t> find_roll_talk_clause(const std::vector<std::string_view>& clauses,
                                                 const std::vector<LootRollRecord>& rolls) {
    std::size_t start = 0;
    while (start < clauses.size() && !contains_any_word(clauses[start], kRollStartWords.get())) ++start;
    if (start == clauses.size()) return std::nullopt;
    for (std::size_t i = start + 1; i < clauses.size(); ++i) {
        const auto c = clauses[i];
        const bool names_item = std::any_of(rolls.begin(), rolls.end(),
                                            [&](const LootRollRecord& r) { return longest_mentioned_suffix(r.item, c).first; });
        if (names_item || contains_any_word(c, kRollTalkWords.get()) || !claimed_roll_numbers(c).primary.empty()) return i;
    }
    return std::nullopt;
}

std::vector<std::string> check_loot_roll_claims(std::vector<DirSeg>& segs,
                                                const std::vector<std::pair<double, std::string>>& loot_notes) {
    std::vector<std::string> notes;
    const auto rolls = parse_loot_notes(loot_notes);
    if (rolls.empty()) return notes;
    std::optional<std::pair<std::size_t, double>> carried;
    for (auto& seg : segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        const std::string& narration = seg.narration;
        std::optional<std::size_t> roll;
        bool follow_up = false;
        auto mentions = rank_item_mentions(rolls, narration);
        sort_loot_mentions(mentions);
        if (mentions.size() == 1 || (mentions.size() >= 2 && mentions[0].first != mentions[1].first)) {
            roll = mentions[0].second;
        } else {
            const bool off_topic = cell_re(Cell::ROLL_EXEMPT_RE).is_match(narration);
            for (std::size_t i = 0; i < rolls.size() && !roll; ++i) {
                const auto& r = rolls[i];
                const bool by_ev = seg.ev && seg.ev->starts_with(kLootEventPrefix.get()) && has(*seg.ev, r.item);
                const bool by_time = r.time >= 0 && seg.at && std::abs(*seg.at - r.time) <= 1.5 && !off_topic;
                if (by_ev || by_time) roll = i;
            }
            if (!roll) {
                if (!carried) continue;
                const auto claimed = claimed_roll_numbers(narration);
                const auto [p, e] = *carried;
                if (seg.t_start - e <= 6.0 && !off_topic &&
                    (contains_any_word(narration, kFollowUpWords.get()) || any_claimed_in_roll(claimed, rolls[p]))) {
                    roll = p;
                    follow_up = true;
                } else {
                    carried.reset();
                    continue;
                }
            }
        }
        const auto& r = rolls[*roll];
        std::optional<std::string_view> reason;
        const bool win_claim = makes_win_claim(narration);
        bool mate_step = false;
        if (win_claim && r.outcome != LootOutcome::Won) {
            reason = kReasonWinClaim;
        } else if (r.outcome == LootOutcome::Won) {
            if (contains_any_word(narration, kNotWonWords.get())) reason = kReasonNotWon;
            mate_step = win_claim;
        } else if (r.outcome == LootOutcome::NotWon) {
            if (r.choice == kGreedLabel.get() && contains_any_word(narration, kLostWords.get())) reason = kReasonGreed;
        }
        if (!reason) {
            const auto claimed = claimed_roll_numbers(narration);
            if ((!r.own_values.empty() || !r.mate_values.empty()) && !claimed.primary.empty()) {
                for (auto n : claimed.primary)
                    if (!in(r.own_values, n) && !in(r.mate_values, n)) {
                        reason = kReasonPoints;
                        break;
                    }
            }
            if (!reason && mate_step && !(claimed.primary.empty() && claimed.secondary.empty())) {
                for (const auto* list : {&claimed.primary, &claimed.secondary}) {
                    for (auto n : *list)
                        if (in(r.mate_values, n) && !in(r.own_values, n)) {
                            if (!contains_any_word(narration, kOtherPersonWords.get())) reason = kReasonMate;
                            break;
                        }
                    if (reason || contains_any_word(narration, kOtherPersonWords.get())) break;
                }
            }
        }
        carried = std::pair{*roll, span_end(seg)};
        if (!reason) continue;
        const std::string excerpt = first_chars(narration, 16);
        const std::string head = std::string(kNoteOpen.get()) + excerpt + std::string(kNoteMiddle.get()) + std::string(*reason);
        std::optional<std::string> sentence;
        if (!follow_up) {
            const auto [found, len] = longest_mentioned_suffix(r.item, narration);
            std::string mention = r.item;
            if (found) {
                const auto cps = utf8_code_points(r.item);
                mention = utf8_from_code_points(std::span(cps).subspan(cps.size() - len));
            }
            sentence = corrected_sentence(r, mention);
        }
        if (!sentence) {
            notes.push_back(head + std::string(kNoteClose.get()));
            seg.keep = false;
            continue;
        }
        const std::string before = narration;
        const auto clauses = split_clauses(before);
        std::string rebuilt;
        if (auto i = find_roll_talk_clause(clauses, rolls))
            rebuilt = rejoin_clauses(std::vector<std::string_view>(clauses.begin(), clauses.begin() + static_cast<std::ptrdiff_t>(*i)));
        rebuilt += *sentence;
        notes.push_back(head + std::string(kNoteRewrite.get()) + rebuilt);
        seg.narration = std::move(rebuilt);
    }
    return notes;
}

double estimate_spoken_offset(std::string_view text, std::string_view phrase) {
    auto pos = text.find(phrase);
    if (pos == std::string_view::npos) pos = 0;
    const std::string_view head = text.substr(0, pos);
    bool cjk = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += utf8_step(text, i, c);
        if (c >= 0x4E00 && c <= 0x9FFF) cjk = true;
    }
    if (cjk) return static_cast<double>(count_alphanumeric(head)) / kCjkCharsPerSecond;
    return static_cast<double>(split_unicode_white(head).size()) / kWordsPerSecond;
}

namespace {

bool is_boundary(std::string_view s, std::size_t i) {
    return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// The duel-result phrase of a clause as it occurs there. The English table is ASCII, so it
// is searched with ASCII case folding, whose byte offsets are those of the clause itself.
std::optional<std::string> duel_phrase_in(std::string_view clause, bool as_written) {
    for (auto w : kDuelPhrases.get())
        if (!w.empty() && has(clause, w)) return std::string(w);
    const std::string folded = ascii_lower(clause);
    for (auto e : kEnglishDuelPhrases) {
        const auto at = folded.find(e);
        if (at == std::string::npos) continue;
        if (!as_written) return std::string(e);
        if (!is_boundary(clause, at) || !is_boundary(clause, at + e.size())) return std::nullopt;
        return std::string(clause.substr(at, e.size()));
    }
    return std::nullopt;
}

}  // namespace

std::optional<DuelPhraseHit> locate_duel_result_phrase(const std::vector<DirSeg>& segs, double duel_end,
                                                       std::size_t pos) {
    if (pos >= segs.size()) return std::nullopt;
    const auto& s = segs[pos];
    if (!s.keep || !(s.t_start >= duel_end - 8 && s.t_start <= duel_end + 20) || s.extra_value("keyWord"))
        return std::nullopt;
    for (auto clause : split_clauses(s.narration)) {
        if (contains_any_word(lower_full(clause), kDuelExemptions.get())) continue;
        const auto phrase = duel_phrase_in(clause, true);
        if (!phrase) continue;
        const double offset = estimate_spoken_offset(s.narration, *phrase);
        if (offset > 3.0) return std::nullopt;
        return DuelPhraseHit{*phrase, pos, std::abs(s.t_start + offset - duel_end)};
    }
    return std::nullopt;
}

std::vector<bool> flag_duel_claim_clauses(const std::vector<std::string_view>& clauses, DuelClaimContext& ctx) {
    std::vector<bool> flags;
    flags.reserve(clauses.size());
    const auto kw = ctx.seg ? key_word_of(*ctx.seg) : std::nullopt;
    for (auto clause : clauses) {
        const double m = ctx.clock;
        ctx.clock = m + spoken_clause_seconds(clause);
        bool flag = false;
        const std::string lower = lower_full(clause);
        std::optional<std::string> phrase;
        for (auto w : kDuelPhrases.get())
            if (!w.empty() && has(clause, w)) {
                phrase = std::string(w);
                break;
            }
        if (!phrase)
            for (auto e : kEnglishDuelPhrases)
                if (has(lower, e)) {
                    phrase = std::string(e);
                    break;
                }
        if (phrase && !contains_any_word(lower, kDuelExemptions.get()) && !(kw && has(clause, *kw))) {
            const double moment = ctx.speech_start + (std::isnan(m) ? ctx.span : std::min(m, ctx.span));
            const bool later = std::any_of(ctx.duel_ends.begin(), ctx.duel_ends.end(),
                                           [&](double f) { return f - 1 > moment && f - moment <= 60; });
            const bool before = std::any_of(ctx.duel_ends.begin(), ctx.duel_ends.end(),
                                            [&](double h) { return h <= moment + 1 && moment - h <= 90; });
            flag = later && !before;
        }
        if (flag) ctx.phrase = *phrase;
        flags.push_back(flag);
    }
    return flags;
}

}  // namespace velkaro::director
