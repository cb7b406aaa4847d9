// Checking a beat sheet's placed lines: unsupported facts, unwanted wording, repeats,
// clashing clauses and durations.
#include "director/beat_story/line_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "director/beat_story/helpers.h"
#include "director/beat_story/matchers.h"
#include "director/prompt_parts/renderers.h"
#include "director/rules/building_blocks.h"
#include "director/rules/numerals.h"
#include "director/rules/text_forms.h"
#include "director/rules/topics.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Words that turn a level below the one already reached into a look back ("从" is tested
// on its own).
VK_PROTECTED_WORDS(kLevelExempt, "之前", "原来", "本来", "刚才", "早就", "一路", "以前", "当初", "起步", "开始");
VK_WORD_LIST_VIEW(kLevelExemptView, kLevelExempt);
// Saying the repeated activity is over.
VK_PROTECTED_WORDS(kActivityClaim, "收工", "不干了");
VK_WORD_LIST_VIEW(kActivityClaimView, kActivityClaim);
// Negations besides "没" that excuse a claim written right after them.
VK_PROTECTED_WORDS(kNegationSuffixes, "不", "别", "未");
VK_WORD_LIST_VIEW(kNegationView, kNegationSuffixes);
// Things only the user can know.
VK_PROTECTED_WORDS(kContextWords, "昨天", "上次", "前天", "上周", "周末", "今天早上");
VK_WORD_LIST_VIEW(kContextWordView, kContextWords);
// Internet slang the director does not want.
VK_PROTECTED_WORDS(kStyleWords, "绝绝子", "yyds", "破防", "拿捏", "芜湖");
VK_WORD_LIST_VIEW(kStyleWordView, kStyleWords);
// Lines that lecture the viewer about life.
VK_PROTECTED_WORDS(kMarkerWords, "人生", "这就是生活", "说到底");
VK_WORD_LIST_VIEW(kMarkerWordView, kMarkerWords);
// A line that cheers a success...
VK_PROTECTED_WORDS(kFollowTriggers, "终于", "总算");
VK_WORD_LIST_VIEW(kFollowTriggerView, kFollowTriggers);
// ...and a next line that turns it round at once ("但" is tested on its own).
VK_PROTECTED_WORDS(kFollowOpeners, "不过", "可惜", "结果", "然而", "可是");
VK_WORD_LIST_VIEW(kFollowOpenerView, kFollowOpeners);
VK_PROTECTED_WORDS(kFollowWords, "又空了", "白高兴");
VK_WORD_LIST_VIEW(kFollowWordView, kFollowWords);
// Figures of speech, not claims about the length.
VK_PROTECTED_WORDS(kDurationExempt, "感觉像", "仿佛", "好像过了", "像是过了");
VK_WORD_LIST_VIEW(kDurationExemptView, kDurationExempt);

struct DurationRow {
    std::string_view phrase;
    double minimum;
};
constexpr DurationRow kDurationPhrases[] = {
    {"几十分钟", 1200}, {"半小时", 1800},   {"半个小时", 1800}, {"半个钟头", 1800}, {"一个小时", 3600},
    {"一小时", 3600},   {"一个钟头", 3600}, {"几个小时", 7200}, {"几个钟头", 7200}, {"一晚上", 7200},
    {"一整晚", 7200},   {"一下午", 7200},   {"一上午", 7200},
};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

template <typename Words>
std::optional<std::string_view> first_word_in(std::string_view text, const Words& words) {
    for (std::string_view w : words)
        if (!w.empty() && contains(text, w)) return w;
    return std::nullopt;
}

std::string whole(double x) { return fmt::format("{:.0f}", x); }

std::string compact_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0, len; i < text.size(); i += len) {
        char32_t c;
        len = decode_utf8_scalar(text, i, c);
        if (!is_unicode_white_space(c)) out.append(text.substr(i, len));
    }
    return out;
}

// The last (up to) two characters of a text.
std::string_view last_two_chars(std::string_view text) {
    std::size_t start = text.size();
    for (int k = 0; k < 2 && start > 0; ++k) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    }
    return text.substr(start);
}

std::string_view trim_end_sentence_punct(std::string_view text) {
    static constexpr std::string_view kMarks[] = {"，", ",", "。", ".", "！", "!", "？", "?"};
    return trim_end_marks(text, kMarks);
}

std::string chinese_number(std::uint32_t n) {
    static constexpr std::string_view kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    if (n < 10) return std::string(kDigits[n]);
    if (n == 10) return "十";
    if (n < 20) return "十" + std::string(kDigits[n % 10]);
    if (n < 100) return std::string(kDigits[n / 10]) + "十" + (n % 10 ? std::string(kDigits[n % 10]) : std::string());
    return std::to_string(n);
}

struct AchievementForms {
    std::string digits;   // 25 and the unit word
    std::string numeral;  // 二十五 and the unit word
    double t = 0;
};

std::optional<AchievementForms> achievement_forms(std::string_view text, double t) {
    const auto m = achievement_count_pattern().find(text);
    if (!m || !m->group(1) || !m->group(2)) return std::nullopt;
    const auto n = parse_decimal_u32(*m->group(1));
    if (!n) return std::nullopt;
    const std::string unit(*m->group(2));
    return AchievementForms{std::to_string(*n) + unit, chinese_number(*n) + unit, t};
}

std::optional<std::size_t> find_repeated_line(const std::vector<const PlacedLine*>& kept, std::size_t cur,
                                              const BigramSet& a) {
    if (a.size() < 4) return std::nullopt;
    const double t0 = kept[cur]->t0;
    for (std::size_t j = cur; j-- > 0;) {
        if (kept[j]->t0 < t0 - 90) return std::nullopt;
        const BigramSet b = bigram_set(kept[j]->text);
        if (b.size() < 4) continue;
        std::size_t common = 0;
        for (const auto& p : a) common += b.count(p);
        if (2.0 * static_cast<double>(common) / static_cast<double>(a.size() + b.size()) >= 0.55) return j;
    }
    return std::nullopt;
}

// Whether a clause's topics clash with what the player is doing in the stretch.
bool clause_conflicts(std::string_view state, std::uint64_t flags, const std::vector<std::string>& kinds) {
    const auto has_kind = [&](std::string_view k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
    const bool f1 = has_topic(flags, 1), f2 = has_topic(flags, 2), f3 = has_topic(flags, 3), f4 = has_topic(flags, 4),
               f5 = has_topic(flags, 5);
    if (state == "stopped") return (f1 && !has_kind("last")) || f2 || f3 || f5;
    if (state == "arrived" || state == "idle") return f1 || f2 || f3 || f4 || f5;
    if (state == "riding" || state == "away") return f1 || f2 || f3 || f5 || (f4 && !has_kind("stop") && !has_kind("leave"));
    return false;
}

void add_line_issue(std::vector<Issue>& issues, const PlacedLine& l, const char* kind, std::string msg) {
    issues.push_back({l.idx, std::nullopt, kind, std::move(msg)});
}

// A skill level said before it is reached, or long after it was passed; one issue a line.
void check_skill_level(std::vector<Issue>& issues, const Sheet& sheet, const PlacedLine& l,
                       const std::vector<std::string_view>& clauses, const Beat* beat, const Regex& level_re,
                       std::uint32_t skill_lo, std::uint32_t skill_hi) {
    const double t0 = l.t0;
    bool done = false;
    for (std::string_view clause : clauses) {
        for (const RegexMatch& m : level_re.find_all(clause)) {
            if (!m.group(1) || !m.group(2) || *m.group(2) == "条") continue;
            const auto level = parse_count_word(*m.group(1));
            if (!level || *level < skill_lo || *level > skill_hi) continue;
            const std::uint32_t want = *level;
            double reached = 0;
            for (const SkillMark& s : sheet.skill)
                if (s.first >= want) {
                    reached = s.second;
                    break;
                }
            std::uint32_t had = 0;
            for (const SkillMark& s : sheet.skill)
                if (s.second <= t0 - 2) had = std::max(had, s.first);
            if (t0 < reached - 0.5) {
                add_line_issue(issues, l, "fact", VK_FORMAT("「{}级」说早了:{}秒时还没到,{}级要到{}秒才出现", want, whole(t0),
                                                want, whole(reached)));
                done = true;
            } else if (static_cast<std::uint64_t>(had) > static_cast<std::uint64_t>(want) + 1) {
                const bool exempt = contains(clause, "从") || first_word_in(clause, kLevelExemptView.get()) ||
                                    (beat && std::find(beat->numbers.begin(), beat->numbers.end(), want) !=
                                                 beat->numbers.end());
                if (!exempt) {
                    add_line_issue(issues, l, "fact", VK_FORMAT("「{}级」是旧数:{}秒时已经是{}级了", want, whole(t0), had));
                    done = true;
                }
            }
            if (done) break;
        }
        if (done) break;
    }
}

// A line that opens by turning round what came before it.
bool turns_round(std::string_view text) {
    std::string_view lead = text;
    while (!lead.empty()) {
        char32_t c;
        const std::size_t len = decode_utf8_scalar(lead, 0, c);
        if (!is_unicode_white_space(c)) break;
        lead.remove_prefix(len);
    }
    return lead.starts_with("但") ||
           std::any_of(kFollowOpenerView.get().begin(), kFollowOpenerView.get().end(),
                       [&](std::string_view w) { return !w.empty() && lead.starts_with(w); }) ||
           first_word_in(text, kFollowWordView.get());
}

// An achievement beat's lines: the number left to the achievement's own line, and the
// achievement taken up within the first two lines.
void check_achievement_beats(std::vector<Issue>& issues, const Sheet& sheet, const std::vector<const PlacedLine*>& kept,
                             const std::vector<AchievementForms>& forms) {
    const Regex& mention_re = achievement_mention_pattern();
    for (const Beat& b : sheet.beats) {
        if (std::find(b.kinds.begin(), b.kinds.end(), "achievement") == b.kinds.end()) continue;
        std::vector<const PlacedLine*> group;
        for (const PlacedLine* k : kept)
            if (k->stretch == b.id) group.push_back(k);
        sort_placed_by_start(group);
        for (const PlacedLine* g : group) {
            if (g->beat) continue;
            const std::string compact = compact_text(g->text);
            for (const AchievementForms& f : forms) {
                const std::string* hit = contains(compact, f.digits) ? &f.digits : contains(compact, f.numeral) ? &f.numeral : nullptr;
                if (hit) {
                    add_line_issue(issues, *g, "style", VK_FORMAT("「{}」该由成就那一句来说,这里别抢", *hit));
                    break;
                }
            }
        }
        if (group.empty()) continue;
        if (mention_re.is_match(group[0]->text) || (group.size() > 1 && mention_re.is_match(group[1]->text))) continue;
        bool late = false;
        for (std::size_t i = 2; i < group.size(); ++i)
            if (mention_re.is_match(group[i]->text)) {
                add_line_issue(issues, *group[i], "style", VK_FORMAT("成就出来{}秒后才有反应,挪到前两句", whole(group[i]->t0 - b.t)));
                late = true;
                break;
            }
        if (!late) add_line_issue(issues, *group[0], "style", VK_TEXT("成就弹出来了却没人接,第一句先接住它"));
    }
}

// The counts over the whole film: devices, lecturing lines, lines a stretch, lines riding.
void check_film_counts(std::vector<Issue>& issues, const Sheet& sheet, const std::vector<const PlacedLine*>& kept,
                       const std::vector<std::uint64_t>& marked) {
    // 25. A device allowed a few times per film.
    const Regex& counted_re = counted_pattern();
    double rounded = std::round(sheet.out_dur / 120);
    if (!(rounded > 0)) rounded = 0;
    const std::uint64_t allowance = rounded < 4 ? 3 : static_cast<std::uint64_t>(std::min(rounded, 1e18));
    std::uint64_t counted = 0;
    for (const PlacedLine* k : kept) {
        if (k->beat || !counted_re.is_match(k->text)) continue;
        if (counted >= allowance) add_line_issue(issues, *k, "style", VK_FORMAT("这种说法前面已经用了{}次,够了", counted));
        ++counted;
    }

    // 26. Too many lines that lecture.
    if (marked.size() >= 3) {
        std::string labels;
        for (std::uint64_t idx : marked) labels += (labels.empty() ? "L" : ", L") + std::to_string(idx);
        issues.push_back({std::nullopt, std::nullopt, "style",
                          std::to_string(marked.size()) + VK_FORMAT("句都在讲道理({}),留一句就够", labels)});
    }

    // 27. Line counts of the stretches.
    for (const Stretch& s : sheet.stretches) {
        std::uint64_t n = 0;
        for (const PlacedLine* k : kept)
            if (k->stretch == s.id) ++n;
        if (s.state != "riding" && n < s.lines_min)
            issues.push_back({std::nullopt, s.id, "coverage",
                              VK_FORMAT("S{}({}–{}s,{})只写了{}句,至少要{}句", s.id, whole(s.t0), whole(s.t1),
                                        describe_stretch_state(sheet, s.state), n, s.lines_min)});
        if (n > s.lines_max + 2)
            issues.push_back({std::nullopt, s.id, "style", VK_FORMAT("S{}写了{}句,最多{}句", s.id, n, s.lines_max)});
    }

    // 28. Lines while riding.
    if (sheet.ride_from) {
        std::uint64_t n = 0;
        for (const PlacedLine* k : kept)
            if (k->t0 >= *sheet.ride_from - 0.5) ++n;
        if (n > sheet.ride_max)
            issues.push_back({std::nullopt, std::nullopt, "style",
                              std::to_string(n) + VK_FORMAT("句落在{}秒以后的赶路上,最多{}句", whole(*sheet.ride_from), sheet.ride_max)});
    }
}

}  // namespace

std::optional<std::string> find_duration_claim(std::string_view text, double seconds) {
    if (first_word_in(text, kDurationExemptView.get())) return std::nullopt;
    const double x = seconds * 1.5;
    for (const DurationRow& row : kDurationPhrases)
        if (contains(text, row.phrase) && x < row.minimum) return std::string(row.phrase);
    return std::nullopt;
}

std::vector<Issue> check_beat_lines(const Sheet& sheet, const std::vector<PlacedLine>& placed, std::string_view context) {
    std::vector<Issue> issues;
    const auto line_issue = [&](const PlacedLine& l, const char* kind, std::string msg) {
        issues.push_back({l.idx, std::nullopt, kind, std::move(msg)});
    };

    std::vector<const PlacedLine*> kept;
    for (const PlacedLine& p : placed)
        if (!p.dropped && !p.opener) kept.push_back(&p);

    std::uint32_t skill_lo = 0, skill_hi = 0;
    if (!sheet.skill.empty()) {
        skill_lo = skill_hi = sheet.skill.front().first;
        for (const SkillMark& m : sheet.skill) skill_lo = std::min(skill_lo, m.first), skill_hi = std::max(skill_hi, m.first);
    }
    const std::vector<std::string> catch_names = collect_catch_names(sheet);
    std::vector<const TimedLabel*> unique_catches;
    for (const TimedLabel& c : sheet.catches)
        if (std::none_of(unique_catches.begin(), unique_catches.end(), [&](const TimedLabel* u) { return u->first == c.first; }))
            unique_catches.push_back(&c);
    std::vector<AchievementForms> forms;
    for (const TimedLabel& a : sheet.achievements)
        if (auto f = achievement_forms(a.first, a.second)) forms.push_back(std::move(*f));
    const double minutes = std::ceil(sheet.out_dur / 60);

    // Every per-line matcher is ready before the first line.
    const Regex& level_re = skill_level_pattern();
    const Regex& unsupported_re = unsupported_fact_pattern();
    const Regex& context_re = context_fact_pattern();
    const Regex& sit_re = sit_fact_pattern();
    const Regex& negatable_re = negatable_fact_pattern();
    const Regex& style_a = style_pattern_a();
    const Regex& style_b = style_pattern_b();
    const Regex& fact_b = fact_pattern_b();
    const Regex& catch_claim_re = catch_claim_pattern();
    const Regex& style_c = style_pattern_c();
    const Regex& fixed_style_re = fixed_style_pattern();
    const Regex& once_re = once_only_pattern();
    const Regex& marker_re = shared_marker_pattern();
    for (std::size_t i = 0; i < kContextNotePairs; ++i) (void)context_note_pattern(i);

    std::vector<std::uint64_t> marked;
    bool once_seen = false;

    for (std::size_t n = 0; n < kept.size(); ++n) {
        const PlacedLine& l = *kept[n];
        const std::string& text = l.text;
        const double t0 = l.t0;
        const std::string state = l.stretch < sheet.stretches.size() ? sheet.stretches[l.stretch].state : "idle";
        const Beat* beat = l.beat && *l.beat < sheet.beats.size() ? &sheet.beats[*l.beat] : nullptr;
        const std::vector<std::string_view> clauses = split_clauses(text);
        const std::string compact = compact_text(text);

        // 1. Skill level.
        if (!sheet.skill.empty()) check_skill_level(issues, sheet, l, clauses, beat, level_re, skill_lo, skill_hi);
        // 2. Achievement named before it happens.
        for (const AchievementForms& f : forms)
            if (t0 < f.t - 0.5 && (contains(compact, f.digits) || contains(compact, f.numeral)))
                line_issue(l, "fact", VK_FORMAT("「{}」到{}秒才出现,这句说早了", f.numeral, whole(f.t)));
        // 3. Catch named before it is caught.
        for (const TimedLabel* c : unique_catches)
            if (char_count(c->first) >= 2 && contains(text, c->first) && t0 < c->second - 0.5)
                line_issue(l, "fact", VK_FORMAT("「{}」到{}秒才钓上来,这句说早了", c->first, whole(c->second)));
        // 4. The activity said to be over too early.
        if (sheet.activity && first_word_in(text, kActivityClaimView.get()) && t0 < sheet.activity->last - 3)
            line_issue(l, "fact", VK_FORMAT("{}秒就说收手太早了,最后一次要到{}秒", whole(t0), whole(sheet.activity->last)));
        // 5. What the player is doing.
        if (sheet.fishing && !holds_topic_exemption(text)) {
            const std::vector<std::string> none;
            const std::vector<std::string>& kinds = beat ? beat->kinds : none;
            for (std::string_view clause : clauses)
                if (clause_conflicts(state, classify_text_topics(clause), kinds)) {
                    line_issue(l, "fact", fmt::format("「{}」 — at {:.0f}s the player is {}", trim_end_sentence_punct(clause), t0,
                                                      describe_stretch_state(sheet, state)));
                    break;
                }
        }
        // 6.
        if (auto m = unsupported_re.find(text)) line_issue(l, "fact", VK_FORMAT("「{}」画面和记录里都没有,别编", m->text()));
        // 7.
        if (auto m = context_re.find(text); m && !contains(context, m->text()))
            line_issue(l, "fact", VK_FORMAT("「{}」只有作者知道,资料里没写", m->text()));
        // 8.
        if (auto m = sit_re.find(text); m && !contains(context, "坐"))
            line_issue(l, "fact", VK_FORMAT("「{}」:资料里没说是坐着的", m->text()));
        // 9. A claim that a negation right before it excuses.
        for (const RegexMatch& m : negatable_re.find_all(text)) {
            const std::string_view before = last_two_chars(std::string_view(text).substr(0, m.start));
            if (before.ends_with("没") || std::any_of(kNegationView.get().begin(), kNegationView.get().end(),
                                                       [&](std::string_view w) { return !w.empty() && before.ends_with(w); }))
                continue;
            line_issue(l, "fact", VK_FORMAT("「{}」画面上看不出来", m.text()));
            break;
        }
        // 10. The labelled claims.
        for (std::size_t i = 0; i < kContextNotePairs; ++i)
            if (auto m = context_note_pattern(i).find(text); m && !contains(context, m->text()))
                line_issue(l, "fact", fmt::format("「{}」 — {}", m->text(), context_note_label(i)));
        // 11-13.
        if (auto m = style_a.find(text)) line_issue(l, "style", VK_FORMAT("「{}」太油腻,换个说法", m->text()));
        if (auto m = style_b.find(text)) line_issue(l, "style", VK_FORMAT("「{}」是口头禅,删掉", m->text()));
        if (auto m = fact_b.find(text)) line_issue(l, "fact", VK_FORMAT("「{}」是编出来的数字", m->text()));
        // 14. A claim about a named catch.
        for (const std::string& name : catch_names)
            if (contains(text, name)) {
                if (auto m = catch_claim_re.find(text))
                    line_issue(l, "fact", VK_FORMAT("「{}」:{}的大小轻重画面上看不出来", m->text(), name));
                break;
            }
        // 15.
        if (auto m = style_c.find(text)) line_issue(l, "style", VK_FORMAT("「{}」太吵了", m->text()));
        // 16. A duration the video cannot back.
        if (auto phrase = find_duration_claim(text, sheet.out_dur))
            line_issue(l, "fact", VK_FORMAT("「{}」对不上:整段视频只有{}分钟", *phrase, whole(minutes)));
        // 17.
        for (std::string_view w : kContextWordView.get())
            if (!w.empty() && contains(text, w) && !contains(context, w)) {
                line_issue(l, "fact", VK_FORMAT("「{}」的事只有作者知道", w));
                break;
            }
        // 18.
        if (auto w = first_word_in(text, kStyleWordView.get())) line_issue(l, "style", VK_FORMAT("「{}」太网络腔了", *w));
        // 19.
        if (fixed_style_re.is_match(text)) line_issue(l, "style", VK_TEXT("别做总结,让画面自己收尾"));
        // 20. Lines that lecture; counted below.
        if (marker_re.is_match(text) || first_word_in(text, kMarkerWordView.get())) marked.push_back(l.idx);
        // 21.
        if (once_re.is_match(text)) {
            if (once_seen) line_issue(l, "style", VK_TEXT("这种问观众的说法整段只能用一次"));
            once_seen = true;
        }
        // 22. A line that says again what a line shortly before said.
        if (auto j = find_repeated_line(kept, n, bigram_set(text)))
            line_issue(l, "style", fmt::format("repeats L{} 「{}」", kept[*j]->idx, first_chars(kept[*j]->text, 16)));
        // 23. A success turned round by the very next line.
        if (n > 0) {
            const PlacedLine& p = *kept[n - 1];
            const bool turns = turns_round(text);
            if (first_word_in(p.text, kFollowTriggerView.get()) && t0 - p.t0 <= 15 && turns)
                line_issue(l, "style", VK_FORMAT("紧跟L{}的高兴马上又泼冷水,留一口气", p.idx));
        }
    }

    // 24. Achievement beats.
    check_achievement_beats(issues, sheet, kept, forms);

    check_film_counts(issues, sheet, kept, marked);
    return issues;
}

}  // namespace velkaro::director
