// The clause classifiers of the text-rules pass and the goal and duration finders they
// use.
#include "director/rules/utf8_step.h"
#include "director/rules/classifiers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "director/rules/clauses.h"
#include "director/rules/filters.h"
#include "director/rules/list_ops.h"
#include "director/rules/numerals.h"
#include "director/rules/text_forms.h"
#include "director/rules/word_set.h"
#include "director/rules/pattern_cells.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kListedA, "重要的事情说三遍", "不得不说", "let me tell you", "as you can see");
// Claims that need hostile players on screen (a rumour of them, one showing up, being
// jumped by one), in both Chinese scripts and English; dropped when no red name was seen.
VK_PROTECTED_WORDS(kListedCTriggers,
                   "据说", "听说", "传说中", "據說", "聽說", "傳說中", "红名来了", "来了个红名", "遇到红名",
                   "碰到红名", "被红名", "紅名來了", "來了個紅名", "遇到紅名", "碰到紅名", "被紅名", "有人偷袭",
                   "被人偷袭", "被玩家偷袭", "敌对玩家来了", "被敌对玩家", "有人來偷襲", "被人偷襲", "被玩家偷襲",
                   "敵對玩家來了", "被敵對玩家", "got ganked", "ganked us", "ganked me");
VK_PROTECTED_WORDS(kListedCExemptions, "任务", "描述", "文本");
VK_PROTECTED_TEXT(kListedD1, "第一视角");
VK_PROTECTED_TEXT(kListedD2, "上帝视角");
// A flag-return claim that is only a hope, a plan or a near miss: no return to back.
VK_PROTECTED_WORDS(kRegexExemptions,
                   "如果", "假如", "要是", "万一", "准备", "争取", "差点", "没能", "快去", "if ");
// A flag-capture claim that is a guess, a condition, a plan, a question or a near miss.
VK_PROTECTED_WORDS(kRegexExemptionsB,
                   "也许", "可能", "如果", "假如", "要是", "万一", "的话", "打算", "准备", "想要", "试图", "争取",
                   "快去", "差点", "险些", "还没", "没能", "未能", "能不能", "会不会", "是否", "吗", "maybe", "might",
                   "could", "if ", "try to", "trying to", "going to", "almost", "nearly", "failed to");
// The player's own flag play denied or missed, and ...
VK_PROTECTED_WORDS(kRegexListA,
                   "不是", "没有", "没法", "没能", "未能", "并非", "不算", "差点", "险些", "not me", "didn't",
                   "never", "nobody", "wasn't", "almost");
// ... told of another game or an earlier time.
VK_PROTECTED_WORDS(kRegexListB,
                   "以前", "上次", "上一局", "上把", "之前", "曾经", "当年", "那次", "last time", "last game",
                   "used to");
VK_PROTECTED_TEXT(kExcludedWordA, "我");
VK_PROTECTED_TEXT(kExcludedWordB, "我们");
VK_PROTECTED_WORDS(kGroupExemptions, "好像", "似乎");

VK_PROTECTED_WORDS(kGoalRemovals, "目标点", "目标血量", "目标身上", "goalpost", "goalkeeper", "goal line");
VK_PROTECTED_WORDS(kGoalList, "没有目标", "定个目标", "定了个目标");
VK_PROTECTED_WORDS(kGoalPhraseList, "计划是", "本来打算", "原计划");
VK_PROTECTED_WORDS(kWorkTopicList, "产品", "用户反馈", "上线", "迭代", "需求评审");
constexpr std::string_view kGoalPhrases[] = {"no goal", "set a goal", "set no goal", "any goal",
                                             "without a goal", "my goal", "goal was", "goal is"};
constexpr std::string_view kPlanPhrases[] = {"no goal",  "set a goal",  "set no goal", "my goal",    "goal was",
                                             "planned to", "no plan", "didn't plan", "aiming for", "the point was"};
constexpr std::string_view kWorkWords[] = {"product", "feedback", "release",  "shipping", "iteration",
                                           "users",   "codebase", "roadmap", "deadline"};

VK_PLAIN_PATTERN(kNumberRun, R"([0-9]+|[零一二两兩三四五六七八九十百千]+)");

VK_PROTECTED_WORDS(kSharedStopList, "我们", "这个", "一个", "然后", "就是", "时候", "没有", "什么", "自己", "已经");

VK_PROTECTED_WORDS(kEarlyEventExemptions, "之前", "上次", "刚才", "待会", "稍后");
// A clause that names the spell a fight opened with, and the clauses that only muse about it.
VK_PROTECTED_TEXT(kAbsentNameTrigger, "起手");
VK_PROTECTED_WORDS(kAbsentNameExemptions, "如果", "下次", "应该", "要是", "假如", "本来", "打算", "也许", "可能", "最好", "建议",
                   "通常", "一般", "比如", "例如", "if ", "next time", "should", "usually", "maybe", "would", "perhaps");
// A flag the player lost or never got: no claim to check.
VK_PROTECTED_WORDS(kFlagClaimFalse, "没拿到旗", "掉了旗", "丢了旗", "没抢到旗", "旗子丢了");
// Claims that the player took, carried or brought home a flag.
VK_PROTECTED_WORDS(kFlagClaimTrue, "夺旗成功", "拿下旗子", "扛着旗", "扛旗跑", "抢到旗", "拿到了旗", "夺下旗", "把旗带回",
                   "旗子到手", "送旗回家", "交旗", "拔旗", "插旗", "运旗", "护旗成功", "旗帜到手", "奪旗成功");
VK_PROTECTED_WORDS(kFlagVerbs, "拿", "夺", "抢", "扛");
// The characters after a flag verb that turn it from a claim into a denial, a loss or a
// trip back (unless the trip is home, 家).
VK_PROTECTED_TEXT(kFlagGuards, "不没回去住丢掉被失差");
// Words that deny a cast: "didn't use it", "never popped it".
VK_PROTECTED_WORDS(kNameTriggers, "没放", "没交", "没开", "没用", "没按", "没有放", "没有交", "没有开", "没有用", "没有按",
                   "忘了放", "忘了交", "忘了开", "没敢开", "没舍得交", "沒放", "沒交", "沒開", "didn't use", "never used",
                   "forgot to use");
// Suppositions, plans and hopes: the thing need not be on screen now.
VK_PROTECTED_WORDS(kActorExemptA, "如果", "假如", "假设", "要是", "万一", "倘若", "下次", "下回", "以后", "将来", "待会", "等会",
                   "准备", "打算", "计划", "希望", "想要", "也许", "可能", "说不定", "估计", "假設", "萬一", "準備", "計劃",
                   "但愿", "假使", "有朝一日", "if ", "maybe", "might", "next time", "later", "plan to", "hope",
                   "would", "could", "someday", "planning", "suppose", "imagine");
// Hearsay and guides.
VK_PROTECTED_WORDS(kActorExemptB, "听说", "据说", "传说", "有人说", "网上说", "攻略", "据传", "听人说", "论坛", "聽說", "據說",
                   "傳說", "传闻", "大佬说", "听别人讲", "视频里", "heard", "rumor", "they say", "guide", "supposedly",
                   "wiki", "reportedly", "legend says");
// Looking back at an earlier time.
VK_PROTECTED_WORDS(kActorExemptC, "上次", "以前", "之前", "刚才", "早先", "last time", "earlier");
VK_PROTECTED_WORDS(kPayoffGroup1, "boss", "首领");
VK_PROTECTED_WORDS(kPayoffGroup2, "宝箱", "chest");
VK_PROTECTED_WORDS(kPayoffGroup3, "坐骑", "mount");
VK_PROTECTED_WORDS(kPayoffGroup4, "传说", "legendary");
VK_PROTECTED_WORDS(kPayoffGuards, "没有", "不是", "no ");
VK_PROTECTED_WORDS(kPayoffTriggers, "结果", "果然", "turns out");
// What rules a clause out as a statement about the player: someone else, a denial, a near
// thing or a supposition. The kill statement test does not look for 他 nor for the ignored
// entries.
VK_PROTECTED_WORDS(kStatementExceptions, "他", "她", "它", "对面", "敌人", "没", "差点", "险些", "如果", "要是",
                   "almost", "队友", "奶妈", "坦克", "别人", "大家", "他们", "对方", "宠物", "差一点", "几乎", "万一",
                   "没能", "要不是", "隊友", "對面", "朋友", "路人", "nearly", "if ", "teammate", "didn't", "never");
VK_PROTECTED_WORDS(kIgnoredExceptions, "她", "它", "对面", "敌人");
// Statements that a kill happened.
VK_PROTECTED_WORDS(kKillStatements, "带走了", "干掉了", "击杀了", "秒掉了", "拿下人头", "killed", "took him out", "送走了",
                   "打死了", "放倒了", "took down", "slew");
// Showy kill wording a narration may pin on a kill the player did not make. Kept apart from
// the kill statements that anchor a segment to its kill.
VK_PROTECTED_WORDS(kFirstPersonTriggersB, "秒杀", "收割", "补刀", "抢人头", "收人头", "绝杀", "one-shot", "finished off", "斩杀",
                   "单杀");
VK_PROTECTED_WORDS(kBeatTriggers, "大概", "差不多", "about");
VK_PROTECTED_WORDS(kBeatRangeNote, "说的是", "，该在", "到", "之间");
VK_PROTECTED_WORDS(kCooldownCues, "冷却", "转好", "cd好", "cooldown");
VK_PROTECTED_WORDS(kCooldownNote, ": 说", "秒，表里是", "到", " 秒");
VK_PROTECTED_WORDS(kGatherLeadIns, "没有", "不会", "不能", "没去", "没学", "不想", "懒得", "didn't ", "never ", "no ");
VK_PROTECTED_WORDS(kTimedClaims, "刚好", "正好赶上", "就在这时", "right then", "恰好", "正当", "说时迟那时快", "就在那一刻",
                   "just in time", "at that moment");

// Talk about races in general (picking one, an alt, a disguise), not a race on screen.
VK_PROTECTED_WORDS(kRaceExemptions, "种族", "阵营", "捏人", "建号", "小号", "幻化", "变形");
// Set phrases that hold a race name without naming anyone present.
VK_PROTECTED_WORDS(kRaceFillers, "人类历史", "兽人必须死", "兽人永不为奴", "人类的本质");

bool has(std::string_view text, std::string_view p) { return text.find(p) != std::string_view::npos; }

template <typename Test>
std::vector<bool> each(const std::vector<std::string_view>& clauses, Test test) {
    std::vector<bool> flags;
    flags.reserve(clauses.size());
    for (auto c : clauses) flags.push_back(test(c));
    return flags;
}

std::string remove_all(std::string text, std::string_view phrase) {
    if (phrase.empty()) return text;
    for (auto at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at)) text.erase(at, phrase.size());
    return text;
}

std::vector<std::string_view> ascii_words(std::string_view lower) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < lower.size();) {
        if (!std::isalpha(static_cast<unsigned char>(lower[i]))) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < lower.size() && std::isalpha(static_cast<unsigned char>(lower[j]))) ++j;
        out.push_back(lower.substr(i, j - i));
        i = j;
    }
    return out;
}

// A name counts as mentioned whole, or for a four-character name whose third character is
// not 之 by its last two characters.
bool names_in(std::string_view clause, std::string_view name) {
    if (has(clause, name)) return true;
    const auto cps = utf8_code_points(name);
    if (cps.size() != 4 || cps[2] == U'之') return false;
    return has(clause, utf8_from_code_points(std::span(cps).subspan(2)));
}

std::optional<double> read_amount(std::string_view text) {
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos) {
        char* end = nullptr;
        const std::string s(text);
        const double v = std::strtod(s.c_str(), &end);
        if (end == s.c_str() + s.size()) return v;
    }
    if (auto n = parse_chinese_number(text)) return static_cast<double>(*n);
    return std::nullopt;
}

}  // namespace

namespace {

// A text without a start of any word is passed over without being lowered. Built with the
// program, so that its starts are in the union before the first narration record is made.
const GatedLowerCaseWords kListedAWords(kListedA.get());
const GatedLowerCaseWords& listed_a_words() { return kListedAWords; }

}  // namespace

std::vector<bool> flag_clauses_listed_a(const std::vector<std::string_view>& phrases) {
    return each(phrases, [](std::string_view c) { return listed_a_words().any_in_lower_of(c); });
}

bool may_flag_listed_a_in(std::string_view narration) { return listed_a_words().may_be_in_part_of(narration); }

std::vector<bool> flag_clauses_listed_c(const std::vector<std::string_view>& clauses) {
    return each(clauses, [](std::string_view c) {
        return word_set_of<kListedCTriggers>().any_in(c) && !word_set_of<kListedCExemptions>().any_in(c);
    });
}

std::vector<bool> flag_clauses_listed_d(const std::vector<std::string_view>& clauses) {
    return each(clauses, [](std::string_view c) { return has(c, kListedD1.get()) || has(c, kListedD2.get()); });
}

std::vector<bool> flag_clauses_regex_unless_exempt(const std::vector<std::string_view>& clauses, const Regex& pattern) {
    return each(clauses, [&](std::string_view c) { return pattern.is_match(c) && !word_set_of<kRegexExemptions>().any_in(c); });
}

std::vector<bool> flag_clauses_regex_unless_exempt_b(const std::vector<std::string_view>& clauses, const Regex& pattern) {
    return each(clauses, [&](std::string_view c) { return pattern.is_match(c) && !word_set_of<kRegexExemptionsB>().any_in(c); });
}

std::vector<bool> flag_clauses_regex_with_lists(const std::vector<std::string_view>& clauses, const Regex& pattern) {
    return each(clauses, [&](std::string_view c) {
        return pattern.is_match(c) && !word_set_of<kRegexListA>().any_in(c) && !word_set_of<kRegexListB>().any_in(c);
    });
}

std::vector<bool> flag_clauses_regex_group_unless_exempt(const std::vector<std::string_view>& clauses,
                                                         const Regex& pattern, bool musing) {
    return each(clauses, [&](std::string_view c) {
        for (const auto& m : pattern.find_all(c)) {
            if (musing) {
                const auto g = m.group(1);
                if (g && (*g == kExcludedWordA.get() || *g == kExcludedWordB.get())) continue;
            }
            return !word_set_of<kGroupExemptions>().any_in(c);
        }
        return false;
    });
}

std::vector<bool> flag_unbacked_pattern_matches(const std::vector<std::string_view>& clauses, const Regex& pattern,
                                                std::string_view reference) {
    return each(clauses, [&](std::string_view c) {
        const auto m = pattern.find(c);
        return m && !has(reference, m->text());
    });
}

namespace {

// Whether the text holds "goal" in any ASCII case (no other letter lowers to these four).
bool holds_goal_letters(std::string_view text) {
    // (byte | 0x20) is 'g' for g and G alone, and so for the other three letters
    for (std::size_t at = 0; at + 4 <= text.size(); ++at)
        if ((text[at] | 0x20) == 'g' && (text[at + 1] | 0x20) == 'o' && (text[at + 2] | 0x20) == 'a' &&
            (text[at + 3] | 0x20) == 'l')
            return true;
    return false;
}

}  // namespace

namespace {

// Every removal, listed phrase and pattern of goal talk holds 目标 or "goal": a text with
// neither mentions no goal, and nothing is removed from it. (The set's answer comes from the
// narration record, where there is one: the exact tests then run only on the texts it passes.
// It is built with the program, so that it is in the union before the first record.)
const WordSet kGoalMarks = joined_word_set(WordSet(std::array<std::string_view, 5>{"目标", "go", "gO", "Go", "GO"}));

}  // namespace

bool mentions_goal(std::string_view text) {
    if (!kGoalMarks.any_in(text)) return false;
    if (text.find("目标") == std::string_view::npos && !holds_goal_letters(text)) return false;
    std::string rest(text);
    for (auto r : kGoalRemovals.get()) rest = remove_all(std::move(rest), r);
    if (cell_re(Cell::GOAL_MENTION_RE).is_match(rest) || word_set_of<kGoalList>().any_in(rest)) return true;
    if (!lower_may_hold_ascii_letters(rest)) return false;  // the phrases are ASCII words
    const std::string lower = lower_full(rest);
    return std::any_of(std::begin(kGoalPhrases), std::end(kGoalPhrases), [&](std::string_view p) { return has(lower, p); });
}

bool mentions_goal_phrase(std::string_view text) {
    if (word_set_of<kGoalPhraseList>().any_in(text) || mentions_goal(text)) return true;
    if (!lower_may_hold_ascii_letters(text)) return false;  // the phrases are ASCII words
    const std::string lower = lower_full(text);
    return std::any_of(std::begin(kPlanPhrases), std::end(kPlanPhrases), [&](std::string_view p) { return has(lower, p); });
}

bool mentions_work_topic(std::string_view text) {
    if (word_set_of<kWorkTopicList>().any_in(text)) return true;
    const std::string lower = ascii_lower(text);
    for (auto w : ascii_words(lower))
        if (std::find(std::begin(kWorkWords), std::end(kWorkWords), w) != std::end(kWorkWords)) return true;
    return false;
}

std::vector<DurationMention> find_duration_mentions(std::string_view text) {
    std::vector<DurationMention> out;
    const Regex& re = cell_re(Cell::DURATION_RE);
    const auto gi = [&](std::string_view name) { return static_cast<std::size_t>(re.group_index(name).value_or(0)); };
    const std::size_t ga = gi("a"), gs = gi("s"), gme = gi("me"), gm = gi("m"), ghalf = gi("half"), gb = gi("b");
    for (const auto& m : re.find_all(text)) {
        const auto amount = read_amount(m.group(ga).value_or(""));
        if (!amount) continue;
        double seconds = 0;
        if (m.group(gs)) {
            seconds = *amount;
        } else if (m.group(gme)) {
            seconds = *amount * 60;
        } else if (const auto unit = m.group(gm)) {
            const double half = m.group(ghalf) ? 30 : 0;
            std::optional<double> extra;
            if (auto b = m.group(gb)) extra = read_amount(*b);
            if (*unit == "分" && !m.group(ghalf) && !extra && m.end < text.size()) {
                char32_t next;
                utf8_step(text, m.end, next);
                if (next >= 0x4E00 && next <= 0x9FFF && next != U'钟' && next != U'鐘') continue;
            }
            seconds = *amount * 60 + half + extra.value_or(0);
        } else {
            continue;
        }
        out.push_back({m.start, static_cast<float>(seconds), m.end});
    }
    for (const auto& m : cell_re(Cell::HALF_MINUTE_RE).find_all(text)) out.push_back({m.start, 30.0f, m.end});
    return out;
}

std::vector<NarrationHole> find_narration_holes(const std::vector<DirSeg>& segs,
                                                const std::vector<std::pair<double, double>>& windows) {
    const auto speaking = [&](std::size_t k) { return segs[k].keep && !is_unicode_blank(segs[k].narration); };
    std::vector<NarrationHole> out;
    for (std::size_t i = 0; i < segs.size();) {
        if (speaking(i)) {
            ++i;
            continue;
        }
        const double a = segs[i].t_start;
        double b = segs[i].t_end;
        std::size_t j = i + 1;
        while (j < segs.size() && !speaking(j) && std::abs(segs[j].t_start - b) < 0.3) {
            b = std::isnan(b) ? segs[j].t_end : std::max(b, segs[j].t_end);
            ++j;
        }
        const bool hidden = std::any_of(windows.begin(), windows.end(),
                                        [&](const auto& w) { return w.first - 0.5 <= a && a < w.second; });
        if (b - a >= 2.5 && !hidden) out.push_back({i, a, b});
        i = j;
    }
    return out;
}

std::vector<std::string> shared_phrases(std::string_view text, const std::vector<std::string>& notes) {
    std::string reference;
    for (std::size_t k = 0; k < notes.size(); ++k) {
        if (k) reference += '\n';
        reference += notes[k];
    }
    std::vector<std::string> out;
    const auto add = [&](std::string p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    };
    for (const auto& m : cell_re(Cell::PERCENT_RE).find_all(text)) {
        const std::string c(m.group(1).value_or(""));
        if (has(reference, c + "%") || has(reference, c + " %")) add(c + "%");
    }
    const auto cps = utf8_code_points(text);
    const auto stop = kSharedStopList.get();
    for (std::size_t i = 0; i < cps.size();) {
        if (!(cps[i] >= 0x4E00 && cps[i] <= 0x9FFF)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < cps.size() && cps[j] >= 0x4E00 && cps[j] <= 0x9FFF) ++j;
        const std::size_t n = j - i;
        for (std::size_t len = std::min<std::size_t>(n, 4); n >= 2 && len >= 2; --len)
            for (std::size_t k = 0; k + len <= n; ++k) {
                const std::string w = utf8_from_code_points(std::span(cps).subspan(i + k, len));
                if (std::find(stop.begin(), stop.end(), w) != stop.end()) continue;
                if (has(reference, w)) add(w);
            }
        i = j;
    }
    return out;
}

bool ending_mentions_phrase(const std::vector<DirSeg>& segs, const std::vector<std::size_t>& sorted_body,
                            const std::vector<std::string>& phrases) {
    const std::size_t n = sorted_body.size();
    for (std::size_t k = 0; k < 2 && k < n; ++k) {
        const auto& narration = segs[sorted_body[n - 1 - k]].narration;
        for (const auto& p : phrases) {
            if (std::any_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            if (has(narration, p)) return true;
        }
    }
    return false;
}

std::optional<CallbackSeed> collect_ending_callbacks(const std::vector<DirSeg>& segs,
                                                     const std::vector<std::string>& notes) {
    const auto seed = std::find_if(segs.begin(), segs.end(), [](const DirSeg& s) {
        return s.keep && extra_flag_true(s, hold_key()) && !is_unicode_blank(s.narration);
    });
    if (seed == segs.end()) return std::nullopt;
    auto phrases = shared_phrases(seed->narration, notes);
    std::vector<std::size_t> body;
    for (std::size_t i = 0; i < segs.size(); ++i)
        if (is_body_segment(segs, i)) body.push_back(i);
    sort_indices_by_start(body, segs);
    if (phrases.empty() || body.size() <= 2 || ending_mentions_phrase(segs, body, phrases)) return std::nullopt;
    return CallbackSeed{std::move(phrases), body.back(), seed->narration};
}

// The set phrases, and the phrases the reference does not use itself: a clause holding any
// of them preaches.
WordSet preaching_words(const std::vector<std::string>& s_list, const std::vector<std::string>& p_list,
                        std::string_view reference) {
    std::vector<std::string_view> words(s_list.begin(), s_list.end());
    for (const auto& p : p_list)
        if (!has(reference, p)) words.push_back(p);
    return WordSet(words);
}

namespace {

constexpr std::array<std::string_view, 5> kEnglishPreaching{"sum it up", "sum up", "moral of the story", "big lesson",
                                                             "preach"};

}  // namespace

const WordSet& english_preaching_starts() {
    static const WordSet starts = joined_word_set(lower_case_word_starts(kEnglishPreaching));
    return starts;
}

namespace {

template <class HoldsPhrase>
bool preaches(std::string_view clause, bool goal_talk_allowed, const HoldsPhrase& holds_phrase, const Regex& pattern,
              const WordSet* pattern_needs, const WordSet* clause_needs = nullptr) {
    if (clause_needs && !clause_needs->any_in(clause)) return false;
    if (!goal_talk_allowed && mentions_goal(clause)) return true;
    if (holds_phrase(clause)) return true;
    if ((!pattern_needs || pattern_needs->any_in(clause)) && pattern.is_match(clause)) return true;
    // The phrases are lower-case ASCII words: a clause without the start of one in some
    // case is not lowered.
    if (!english_preaching_starts().any_in(clause)) return false;
    const std::string lower = lower_full(clause);
    for (std::string_view m : kEnglishPreaching)
        if (has(lower, m)) return true;
    return false;
}

}  // namespace

bool preachy_clause_test(std::string_view clause, bool goal_talk_allowed, const std::vector<std::string>& s_list,
                         const Regex& pattern, const std::vector<std::string>& p_list, std::string_view reference) {
    const WordSet words = preaching_words(s_list, p_list, reference);
    return preaches(clause, goal_talk_allowed, [&](std::string_view c) { return words.any_in(c); }, pattern, nullptr);
}

std::vector<bool> early_event_mention_test(const std::vector<std::string_view>& clauses, ClauseTiming& timing,
                                           const std::vector<TimedPhraseSet>& sets, std::string& out) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        const double t = timing.next(c);
        bool flag = false;
        if (!word_set_of<kEarlyEventExemptions>().any_in(c)) {
            for (const auto& set : sets) {
                for (const auto& p : set.phrases) {
                    if (char_count(p) < 2 || !has(c, p)) continue;
                    if (t < set.t - 20) {
                        out = p;
                        flag = true;
                    }
                    break;
                }
                if (flag) break;
            }
        }
        flags.push_back(flag);
    }
    return flags;
}

bool absent_name_test(std::string_view clause, const std::vector<std::string>& names,
                      const std::vector<std::pair<std::string, double>>& entries, double s, double e, std::string& out) {
    if (!has(clause, kAbsentNameTrigger.get()) || word_set_of<kAbsentNameExemptions>().any_in(clause)) return false;
    const double end = std::max(s, std::isnan(e) ? s : e);
    const auto in_window = [&](double t) { return t >= s - 25 && t <= end + 25; };
    for (const auto& name : names) {
        if (!names_in(clause, name)) continue;
        if (std::any_of(entries.begin(), entries.end(), [&](auto& en) { return en.first == name && in_window(en.second); }))
            continue;
        if (std::any_of(entries.begin(), entries.end(), [&](auto& en) { return in_window(en.second); })) {
            out = name;
            return true;
        }
    }
    return false;
}

bool flag_claim_test(std::string_view clause) {
    if (!has(clause, "旗") || word_set_of<kFlagClaimFalse>().any_in(clause)) return false;
    if (word_set_of<kFlagClaimTrue>().any_in(clause)) return true;
    for (auto verb : kFlagVerbs.get()) {
        const auto at = clause.find(verb);
        if (verb.empty() || at == std::string_view::npos) continue;
        const auto after = utf8_code_points(clause.substr(at + verb.size()));
        const std::size_t n = std::min<std::size_t>(after.size(), 4);
        if (n == 0) return true;
        bool guarded = false, home = false;
        for (std::size_t k = 0; k < n; ++k) {
            std::string one;
            append_utf8(one, after[k]);
            if (has(kFlagGuards.get(), one)) guarded = true;
            if (after[k] == U'家') home = true;
        }
        if (!guarded || home) return true;
    }
    return false;
}

bool holds_name_trigger(std::string_view text) { return word_set_of<kNameTriggers>().any_in(text); }

bool trigger_with_name_test(std::string_view clause, const std::vector<std::string>& names) {
    if (!word_set_of<kNameTriggers>().any_in(clause)) return false;
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return names_in(clause, n); });
}

namespace {

// The three lists of words that exempt a clause from the absent actor test, as one set built
// with the program (so that it is in the union before the first narration record is made).
const WordSet kActorExemptions = joined_word_set(WordSet([] {
    std::vector<std::string_view> words;
    for (const ProtectedWordList* list : {&kActorExemptA, &kActorExemptB, &kActorExemptC})
        for (auto w : list->get())
            if (!w.empty()) words.push_back(w);
    return words;
}()));

}  // namespace

bool absent_actor_test(std::string_view clause, std::span<const ActorTimes> actors, double start, double end,
                       std::string& out) {
    if (kActorExemptions.any_in(clause)) return false;
    for (const auto& a : actors) {
        const bool named = has(clause, a.name) || (a.second_name && has(clause, *a.second_name));
        if (named && std::none_of(a.times.begin(), a.times.end(), [&](double t) { return t >= start && t <= end; })) {
            out = a.name;
            return true;
        }
    }
    return false;
}

bool opener_payoff_test(std::string_view clause, const std::vector<std::string>& evidence_texts,
                        const std::vector<double>& evidence_times, double s, double e) {
    const std::string lower = lower_full(clause);
    const ProtectedWordList* groups[] = {&kPayoffGroup1, &kPayoffGroup2, &kPayoffGroup3, &kPayoffGroup4};
    for (const auto* g : groups) {
        std::optional<std::size_t> first;
        for (auto w : g->get()) {
            if (w.empty()) continue;
            const auto at = lower.find(lower_full(w));
            if (at != std::string::npos && (!first || at < *first)) first = at;
        }
        if (!first) continue;
        if (word_set_of<kPayoffGuards>().any_in(std::string_view(lower).substr(0, *first))) continue;
        const bool backed = std::any_of(evidence_texts.begin(), evidence_texts.end(),
                                        [&](const std::string& t) { return contains_any_word(t, g->get()); });
        if (backed) continue;
        return true;
    }
    for (auto p : kPayoffTriggers.get()) {
        if (p.empty() || !has(lower, lower_full(p))) continue;
        return std::any_of(evidence_times.begin(), evidence_times.end(),
                           [&](double t) { return t >= s - 3 && t <= e + 3; });
    }
    return false;
}

std::span<const std::string_view> statement_exception_words() { return kStatementExceptions.get(); }

namespace {

// The kill statements, and the statement exceptions the kill statement test looks for (all
// but 他 and the ignored entries), as sets built with the program, so that they are in the
// union of fixed sets before the first narration record is made.
const WordSet kKillStatementSet = joined_word_set(WordSet([] {
    std::vector<std::string_view> words;
    for (auto w : kKillStatements.get())
        if (!w.empty()) words.push_back(w);
    return words;
}()));
const WordSet kKillExceptionSet = joined_word_set(WordSet([] {
    const auto ignored = kIgnoredExceptions.get();
    std::vector<std::string_view> words;
    for (auto e : kStatementExceptions.get())
        if (!e.empty() && e != "他" && std::find(ignored.begin(), ignored.end(), e) == ignored.end()) words.push_back(e);
    return words;
}()));

}  // namespace

std::optional<std::string_view> missing_first_person_test(std::string_view clause) {
    // most clauses hold no kill statement, and are answered first
    if (!kKillStatementSet.any_in(clause) || has(clause, "我") || kKillExceptionSet.any_in(clause)) return std::nullopt;
    for (auto w : kKillStatements.get())
        if (!w.empty() && has(clause, w)) return w;
    return std::nullopt;
}

bool missing_first_person_test_b(std::string_view clause) {
    return word_set_of<kFirstPersonTriggersB>().any_in(clause) && !has(clause, "我");
}

bool beat_word_number_test(std::string_view clause, const Regex& pattern,
                           const std::unordered_map<std::string, std::pair<float, float>>& vocabulary, std::string& out) {
    const std::string lower = lower_full(clause);
    if (!word_set_of<kBeatTriggers>().any_in(lower) && !pattern.is_match(lower)) return false;
    auto terms = find_entries_named_in(vocabulary, lower);
    std::vector<std::string_view> names;
    for (const auto* t : terms) names.push_back(t->first);
    drop_contained_names(terms, names);
    if (terms.size() != 1) return false;
    const auto durations = find_duration_mentions(lower);
    std::vector<FoundNumber> found;
    for (const auto& m : kNumberRun.get().find_all(lower)) {
        const bool in_duration = std::any_of(durations.begin(), durations.end(),
                                             [&](const DurationMention& d) { return m.start < d.end && m.end > d.start; });
        if (in_duration) continue;
        if (auto v = parse_chinese_number(m.text())) found.push_back({m.start, *v, m.end});
    }
    const auto numbers = numbers_outside_time_phrases(lower, found);
    if (numbers.size() != 1) return false;
    const auto [lo, hi] = terms.front()->second;
    const double v = numbers.front();
    if (!(v < lo - 1 || v > hi + 1)) return false;
    const auto note = kBeatRangeNote.get();
    char range[64];
    std::snprintf(range, sizeof range, "%g", static_cast<double>(lo));
    std::string text = std::string(note[0]) + std::to_string(numbers.front()) + std::string(note[1]) + range;
    std::snprintf(range, sizeof range, "%g", static_cast<double>(hi));
    text += std::string(note[2]) + range + std::string(note[3]);
    out = std::move(text);
    return true;
}

bool unseen_race_test(std::string_view clause, const std::vector<std::string>& seen_keys) {
    if (word_set_of<kRaceExemptions>().any_in(clause)) return false;
    std::string rest(clause);
    for (auto f : kRaceFillers.get()) rest = remove_all(std::move(rest), f);
    static constexpr std::pair<std::string_view, std::string_view> kRaces[] = {
        {"亡灵", "亡灵"}, {"被遗忘者", "亡灵"}, {"人类", "人类"},   {"矮人", "矮人"},     {"侏儒", "侏儒"},
        {"暗夜精灵", "暗夜精灵"}, {"夜精灵", "暗夜精灵"}, {"德莱尼", "德莱尼"}, {"兽人", "兽人"},
        {"牛头人", "牛头人"}, {"巨魔", "巨魔"}, {"血精灵", "血精灵"}};
    for (const auto& [word, key] : kRaces) {
        if (!has(rest, word)) continue;
        if (seen_keys.empty()) return true;
        if (std::find(seen_keys.begin(), seen_keys.end(), key) == seen_keys.end()) return true;
    }
    return false;
}

namespace {

std::string shortest_float(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

struct GatherGroup {
    std::vector<std::string_view> claims;
    std::vector<std::string_view> evidence;
};

const std::vector<GatherGroup>& gathering_table() {
    static const std::vector<GatherGroup> table = {
        {{"剥皮", "剝皮", "剥了皮", "剝了皮", "剥个皮", "剝個皮", "剥张皮", "剝張皮", "剥下皮", "剝下皮", "剥一下皮",
          "剝一下皮", "skin it", "skinned", "skinning"},
         {"剥皮", "剝皮", "Skinning"}},
        {{"采矿", "採礦", "挖矿", "挖礦", "mined", "mining"}, {"采矿", "採礦", "Mining"}},
        {{"采药", "採藥", "采草", "採草", "picked the herb", "herbalism"}, {"草药", "草藥", "采集", "採集", "Herb"}},
        {{"开锁", "開鎖", "撬锁", "撬鎖", "picked the lock"}, {"开锁", "開鎖", "Pick Lock"}}};
    return table;
}

}  // namespace

std::vector<bool> flag_cooldown_claim_clauses(const std::vector<std::string_view>& clauses, const Regex& cue,
                                              const SpellCooldownByName& table,
                                              std::string& note) {
    // The table keeps names as stored ("Ice Block"); they are searched lower-cased like the
    // clause, or an English name with a capital could never match.
    std::unordered_map<std::string, const SpellCooldownByName::value_type*> lowered;
    for (const auto& e : table) lowered.emplace(lower_full(e.first), &e);
    std::vector<bool> flags;
    for (auto c : clauses) {
        const std::string lower = lower_full(c);
        bool flag = false;
        if (word_set_of<kCooldownCues>().any_in(lower) || cue.is_match(lower)) {
            auto found = find_entries_named_in(lowered, lower);
            std::vector<std::string_view> names;
            for (const auto* f : found) names.push_back(f->first);
            drop_contained_names(found, names);
            if (found.size() == 1) {
                std::vector<float> durations;
                for (const auto& d : find_duration_mentions(lower))
                    if (outside_time_phrase(lower, {d.start, 0, d.end})) durations.push_back(d.seconds);
                if (durations.size() == 1) {
                    const auto& [name, range] = *found.front()->second;
                    const float d = durations.front();
                    if (d < range.min_cd - 1 || d > range.max_cd + 1) {
                        const auto n = kCooldownNote.get();
                        note = name + std::string(n[0]) + shortest_float(d) + std::string(n[1]) +
                               shortest_float(range.min_cd) + std::string(n[2]) + shortest_float(range.max_cd) +
                               std::string(n[3]);
                        flag = true;
                    }
                }
            }
        }
        flags.push_back(flag);
    }
    return flags;
}

std::vector<bool> flag_gathering_claim_clauses(const std::vector<std::string_view>& clauses,
                                               const std::vector<std::string>& evidence_lines,
                                               const std::vector<double>& event_times, double t_start, double t_end) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        const std::string lower = lower_full(c);
        bool a = false;
        for (const auto& g : gathering_table()) {
            std::optional<std::size_t> p;
            for (auto w : g.claims) {
                const auto at = lower.find(lower_full(w));
                if (at != std::string::npos && (!p || at < *p)) p = at;
            }
            if (!p || word_set_of<kGatherLeadIns>().any_in(std::string_view(lower).substr(0, *p))) continue;
            const bool backed = std::any_of(evidence_lines.begin(), evidence_lines.end(), [&](const std::string& l) {
                return std::any_of(g.evidence.begin(), g.evidence.end(), [&](std::string_view w) { return has(l, w); });
            });
            if (backed) continue;
            a = true;
            break;
        }
        bool b = false;
        for (auto p : kTimedClaims.get())
            if (!p.empty() && has(lower, lower_full(p))) {
                b = std::any_of(event_times.begin(), event_times.end(),
                                [&](double v) { return v >= t_start - 3 && v <= t_end + 3; });
                break;
            }
        flags.push_back(a || b);
    }
    return flags;
}

std::vector<bool> flag_preachy_clauses(const std::vector<std::string_view>& clauses, bool goal_talk_allowed,
                                       const std::vector<std::string>& l1, const Regex& pattern,
                                       const std::vector<std::string>& l2, std::string_view reference) {
    return flag_preachy_clauses(clauses, goal_talk_allowed, preaching_words(l1, l2, reference), pattern);
}

std::vector<bool> flag_preachy_clauses(const std::vector<std::string_view>& clauses, bool goal_talk_allowed,
                                       const WordSet& words, const Regex& pattern, const WordSet* pattern_needs,
                                       const WordSet* clause_needs) {
    const auto holds = [&](std::string_view c) { return words.any_in(c); };
    return each(clauses, [&](std::string_view c) {
        return preaches(c, goal_talk_allowed, holds, pattern, pattern_needs, clause_needs);
    });
}

std::vector<bool> flag_preachy_clauses(const std::vector<std::string_view>& clauses, bool goal_talk_allowed,
                                       const std::function<bool(std::string_view)>& holds_phrase,
                                       const Regex& pattern, const WordSet* pattern_needs, const WordSet* clause_needs) {
    return each(clauses, [&](std::string_view c) {
        return preaches(c, goal_talk_allowed, holds_phrase, pattern, pattern_needs, clause_needs);
    });
}

std::vector<bool> flag_clauses_listed_zhi(const std::vector<std::string_view>& clauses,
                                          const std::vector<std::string>& names,
                                          const std::vector<std::pair<std::string, double>>& events, double start,
                                          double end, std::string& note) {
    return each(clauses, [&](std::string_view c) { return absent_name_test(c, names, events, start, end, note); });
}

std::vector<bool> flag_clauses_listed_zhi_b(const std::vector<std::string_view>& clauses,
                                            const std::vector<std::string>& names) {
    return each(clauses, [&](std::string_view c) { return trigger_with_name_test(c, names); });
}

std::vector<bool> flag_absent_actor_mentions(const std::vector<std::string_view>& clauses,
                                             std::span<const ActorTimes> actors, double start, double end,
                                             std::string& note) {
    return each(clauses, [&](std::string_view c) { return absent_actor_test(c, actors, start, end, note); });
}

std::vector<bool> flag_flag_claim_clauses(const std::vector<std::string_view>& clauses) {
    return each(clauses, [](std::string_view c) { return flag_claim_test(c); });
}

std::vector<bool> flag_clauses_missing_first_person(const std::vector<std::string_view>& clauses) {
    return each(clauses, [](std::string_view c) { return missing_first_person_test(c).has_value(); });
}

std::vector<bool> flag_clauses_missing_first_person_b(const std::vector<std::string_view>& clauses) {
    return each(clauses, [](std::string_view c) { return missing_first_person_test_b(c); });
}

std::vector<bool> flag_unseen_race_mentions(const std::vector<std::string_view>& clauses,
                                            const std::vector<std::string>& seen_keys) {
    return each(clauses, [&](std::string_view c) { return unseen_race_test(c, seen_keys); });
}

}  // namespace velkaro::director
