// Clauses held against timed evidence: heal claims, texts named early, counts, actors,
// evidence phrases and run-on segments.
#include "director/rules/utf8_step.h"
#include "director/rules/evidence_checks.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "director/rules/clauses.h"
#include "director/rules/clauses_in_a_row.h"
#include "director/rules/numerals.h"
#include "director/rules/text_forms.h"
#include "director/rules/word_set.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kHealPhrases, "奶了我", "给我加血", "加了一口", "抬了一手", "奶满了", "治疗了我", "回了一口血");
VK_PROTECTED_WORDS(kHealExemptions, "没奶", "没有奶", "如果", "要是", "no heal", "didn't heal");
VK_PROTECTED_PATTERN(kHealPattern, R"((?:奶|治疗|加血)(?:了|到)?(?:我|一口|一下))");
constexpr std::string_view kPlainHealPhrases[] = {"heals me",       "healed me",  "heals you",
                                                  "healed you",     "heal on me", "tops me off",
                                                  "topping me off", "flash heal", "another heal"};

// A lower count that is no lagging claim: a goal, a total, what is still needed or left.
VK_PROTECTED_WORDS(kCountExemptions,
                   "目标是", "一共要", "总共", "需要", "还差", "还剩", "只剩", "剩下", "还要", "總共", "還差", "還剩",
                   "need");
VK_PROTECTED_WORDS(kActorTriggers, "出手", "来了", "冲上来", "偷袭", "开了");
VK_PROTECTED_WORDS(kActorExemptions, "如果", "可能", "好像");
VK_PROTECTED_WORDS(kListedTriggers, "埋伏", "蹲点", "ambush", "camping");
VK_PROTECTED_WORDS(kNarrationExemptions, "假设", "如果", "what if");
VK_PROTECTED_WORDS(kClauseExemptionsA, "没有", "不是", "not ");
VK_PROTECTED_WORDS(kClauseExemptionsB, "上次", "以前", "last time");
// Openers of a line that goes straight on from the one before it.
VK_PROTECTED_WORDS(kRunOnPhrases,
                   "接着", "紧接着", "随后", "然后", "之后", "紧跟着", "跟着", "与此同时", "同时", "这时", "此时",
                   "接下来", "下一秒", "转眼", "没过多久", "不一会儿", "接著", "緊接著", "隨後", "然後", "之後",
                   "與此同時", "這時", "接下來", "轉眼", "and then", "right after", "after that", "meanwhile",
                   "moments later", "soon after");

bool has(std::string_view text, std::string_view p) { return text.find(p) != std::string_view::npos; }


bool key_word_in(const DirSeg& seg, std::string_view clause) {
    const auto kw = key_word_of(seg);
    return kw && has(clause, *kw);
}

// Some run of 3 consecutive characters of the scene text occurs in the text.
bool holds_scene_run(std::u32string_view scene, std::string_view text) {
    for (std::size_t i = 0; i + 3 <= scene.size(); ++i)
        if (has(text, utf8_from_code_points(scene.substr(i, 3)))) return true;
    return false;
}

template <typename Visit>
void for_each_count(std::string_view clause, const Regex& re, Visit visit) {
    for (const auto& m : re.find_all(clause)) {
        const auto g = m.group(1);
        if (!g) continue;
        // The count rules of the text-rules pass read short count words (十五, 两十两) and digits.
        if (auto v = parse_count_word(*g))
            if (visit(*v)) return;
    }
}

}  // namespace

const Regex& heal_claim_pattern() { return kHealPattern.get(); }

namespace {

// Every match of kHealPattern begins with one of these: a clause without any is not
// searched with the pattern.
const WordSet kHealPatternWords = joined_word_set(WordSet(std::array<std::string_view, 3>{"奶", "治疗", "加血"}));

const GatedLowerCaseWords& plain_heal_phrases() {
    static const GatedLowerCaseWords kWords(kPlainHealPhrases);
    return kWords;
}

// The heal check's other fixed sets, built when the program starts as the one above is, so
// the first run's narration records answer them too.
[[maybe_unused]] const bool kHealSetsJoined = [] {
    plain_heal_phrases();
    word_set_of<kHealPhrases>();
    word_set_of<kHealExemptions>();
    return true;
}();

}  // namespace

std::vector<bool> flag_heal_claim_clauses(const std::vector<std::string_view>& clauses, ClauseTiming timing,
                                          const std::vector<double>& heal_times,
                                          const std::vector<std::string>& healer_names, const Regex& heal_pattern,
                                          const DirSeg& seg, std::string& claim) {
    std::vector<bool> flags;
    flags.reserve(clauses.size());
    // A clause's time is wanted only when it holds a claim, which few do: the clauses before
    // it are timed then, not each as it is read.
    std::size_t timed = 0;
    // Each fixed set asked once of the clauses together first: one the whole holds no word
    // of is not asked of each clause.
    const auto whole = clauses_in_a_row(clauses);
    const bool phrases_may = !whole || word_set_of<kHealPhrases>().any_in(*whole);
    const bool plain_may = !whole || plain_heal_phrases().may_be_in_part_of(*whole);
    const bool pattern_words_may = !whole || kHealPatternWords.any_in(*whole);
    for (std::size_t at = 0; at < clauses.size(); ++at) {
        const std::string_view clause = clauses[at];
        const auto time_of_clause = [&] {
            for (; timed < at; ++timed) timing.next(clauses[timed]);
            ++timed;
            return timing.next(clause);
        };
        // lowered only when an ASCII phrase can be in its lower case, or a claim was found
        std::optional<std::string> lowered;
        const auto lower_case = [&]() -> const std::string& {
            if (!lowered) lowered = lower_full(clause);
            return *lowered;
        };
        std::optional<std::string> found;
        if (phrases_may && word_set_of<kHealPhrases>().any_in(clause))  // then the first listed phrase the clause holds
            for (auto p : kHealPhrases.get())
                if (!p.empty() && has(clause, p)) {
                    found = std::string(p);
                    break;
                }
        // whether the lower case holds a phrase is known (mostly from the narration's record)
        // before the clause is lowered to find the first
        if (!found && plain_may && plain_heal_phrases().any_in_lower_of(clause))
            for (auto p : kPlainHealPhrases)
                if (has(lower_case(), p)) {
                    found = std::string(p);
                    break;
                }
        if (!found && (&heal_pattern != &kHealPattern.get() || (pattern_words_may && kHealPatternWords.any_in(clause))))
            if (auto m = heal_pattern.find(clause)) found = std::string(m->text());
        if (!found)
            for (const auto& n : healer_names)
                if (char_count(n) >= 2 && has(clause, n)) {
                    found = n;
                    break;
                }
        bool flag = false;
        if (found && !word_set_of<kHealExemptions>().any_in(lower_case()) && !key_word_in(seg, clause)) {
            const double t = time_of_clause();
            const bool repeat = has(clause, "又") || has(clause, "再") || has(lower_case(), "another");
            const auto in = [&](double lo, double hi) {
                return static_cast<std::size_t>(
                    std::count_if(heal_times.begin(), heal_times.end(), [&](double h) { return h >= lo && h <= hi; }));
            };
            const std::size_t counted = in(t - 30, t + 1);
            const bool now = in(t - 8, t + 1) > 0;
            const bool excused = now && (counted >= 2 || !repeat);
            const bool later =
                std::any_of(heal_times.begin(), heal_times.end(), [&](double h) { return h > t + 1 && h <= t + 25; });
            flag = later && !excused;
        }
        if (flag) claim = *found;
        flags.push_back(flag);
    }
    return flags;
}

bool may_hold_heal_claim(std::string_view narration, const std::vector<std::string>& healer_names,
                         const Regex& heal_pattern) {
    if (&heal_pattern != &kHealPattern.get()) return true;
    // the lower-case phrases by their keys, which a narration's record answers, rather than by
    // whether it holds any letter that can lower to ASCII
    return word_set_of<kHealPhrases>().any_in(narration) || plain_heal_phrases().may_hold(narration) ||
           kHealPatternWords.any_in(narration) ||
           std::any_of(healer_names.begin(), healer_names.end(),
                       [&](const std::string& n) { return char_count(n) >= 2 && has(narration, n); });
}

bool scene_text_holds_clause_start(std::u32string_view scene, std::string_view clause) {
    const auto cps = utf8_code_points(clause);
    if (cps.size() < 2) return false;
    const std::u32string start{cps[0], cps[1]};
    return scene.find(start) != std::u32string_view::npos;
}

std::vector<bool> flag_early_scene_text_mentions(const std::vector<std::string>& all, std::size_t first,
                                                 ClauseTiming& timing, const std::vector<TimedSceneChars>& scenes) {
    std::vector<bool> flags;
    for (std::size_t i = first; i < all.size(); ++i) {
        const std::string& c = all[i];
        const double t = timing.next(c);
        bool flag = false;
        for (const auto& s : scenes) {
            bool mentions = holds_scene_run(s.chars, c);
            // A quote running over a comma: joined with the next clause, else with the one before.
            if (!mentions && scene_text_holds_clause_start(s.chars, c)) {
                if (i + 1 < all.size()) mentions = holds_scene_run(s.chars, c + all[i + 1]);
                if (!mentions && i > 0) mentions = holds_scene_run(s.chars, all[i - 1] + c);
            }
            if (mentions && s.t > t + 6) {
                flag = true;
                break;
            }
        }
        flags.push_back(flag);
    }
    return flags;
}

std::vector<bool> flag_clauses_by_captured_number(const std::vector<std::string_view>& clauses, const Regex& count_re,
                                                  std::uint32_t lowest, std::uint32_t highest, std::uint32_t reached) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        bool flag = false;
        if (!word_set_of<kCountExemptions>().any_in(c))
            for_each_count(c, count_re, [&](std::uint32_t v) { return flag = lowest <= v && v <= highest && v < reached; });
        flags.push_back(flag);
    }
    return flags;
}

std::vector<bool> flag_clauses_by_captured_amount(const std::vector<std::string_view>& clauses, const Regex& count_re,
                                                  const std::vector<std::pair<std::uint32_t, double>>& timeline,
                                                  std::uint32_t highest, double end_time) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        bool flag = false;
        if (!timeline.empty())
            for_each_count(c, count_re, [&](std::uint32_t v) {
                if (v < timeline.front().first || v > highest) return false;
                double reach = INFINITY;
                for (const auto& [n, t] : timeline)
                    if (n >= v) {
                        reach = t;
                        break;
                    }
                return flag = reach > end_time + 0.5;
            });
        flags.push_back(flag);
    }
    return flags;
}

std::vector<bool> flag_clauses_naming_later_counts(const std::vector<std::string_view>& clauses,
                                                   const std::vector<std::pair<std::vector<std::string>, double>>& counts,
                                                   double seg_start) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        std::string compact;
        for (char32_t ch : utf8_code_points(c))
            if (!is_unicode_white_space(ch)) append_utf8(compact, ch);
        bool flag = false;
        for (const auto& [forms, t] : counts) {
            if (!(t - 0.5 > seg_start)) continue;
            if (std::any_of(forms.begin(), forms.end(), [&](const std::string& f) { return has(compact, f); })) {
                flag = true;
                break;
            }
        }
        flags.push_back(flag);
    }
    return flags;
}

std::vector<bool> flag_named_actor_clauses(const std::vector<std::string_view>& clauses,
                                           const std::vector<ActorRecord>& actors, double seg_start,
                                           std::string& actor) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        bool flag = false;
        if (word_set_of<kActorTriggers>().any_in(c) && !word_set_of<kActorExemptions>().any_in(c) && !has(c, "我")) {
            for (const auto& a : actors) {
                const bool named = has(c, a.name) || (a.second_name && has(c, *a.second_name));
                if (!named) continue;
                const bool seen = std::any_of(a.times.begin(), a.times.end(),
                                              [&](double t) { return t >= seg_start - 30 && t <= seg_start + 0.5; });
                if (seen) {
                    actor = a.name;
                    flag = true;
                    break;
                }
            }
        }
        flags.push_back(flag);
    }
    return flags;
}

bool holds_listed_trigger(std::string_view lower_text) { return word_set_of<kListedTriggers>().any_in(lower_text); }

std::vector<bool> flag_clauses_listed_unless_keyword(
    const std::vector<std::string_view>& clauses, std::string_view lower_narration, const DirSeg& seg, bool nearby,
    const std::vector<std::pair<double, std::vector<std::string>>>& phrase_sets) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        const std::string lower = lower_full(c);
        bool flag = false;
        if (holds_listed_trigger(lower) && !word_set_of<kNarrationExemptions>().any_in(lower_narration) &&
            !word_set_of<kClauseExemptionsA>().any_in(lower) && !word_set_of<kClauseExemptionsB>().any_in(lower) &&
            !key_word_in(seg, c)) {
            if (nearby) {
                flag = true;
            } else {
                for (const auto& [t, phrases] : phrase_sets) {
                    if (!(t <= seg.t_end + 10)) continue;
                    if (std::any_of(phrases.begin(), phrases.end(), [&](const std::string& p) { return has(lower, p); })) {
                        flag = true;
                        break;
                    }
                }
            }
        }
        flags.push_back(flag);
    }
    return flags;
}

std::vector<bool> flag_run_on_segments(const std::vector<DirSeg>& segs, std::size_t first, std::size_t end) {
    std::vector<bool> flags;
    end = std::min(end, segs.size());
    const auto passage = [](const DirSeg& s) -> std::optional<std::uint64_t> {
        const Json* v = s.extra_value("passage");
        if (!v) return std::nullopt;
        if (v->is_number_unsigned()) return v->get<std::uint64_t>();
        if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
        return std::nullopt;
    };
    for (std::size_t a = first; a < end; ++a) {
        bool flag = false;
        for (std::size_t b = a + 1; b < segs.size(); ++b) {
            const auto& next = segs[b];
            if (!next.keep || is_unicode_blank(next.narration)) continue;
            if (next.t_start - segs[a].t_end < 1.5) {
                if (word_set_of<kRunOnPhrases>().any_in(next.narration)) {
                    flag = true;
                } else {
                    const auto pa = passage(segs[a]), pb = passage(next);
                    flag = pa && pb && *pa == *pb;
                }
            }
            break;
        }
        flags.push_back(flag);
    }
    return flags;
}

}  // namespace velkaro::director
