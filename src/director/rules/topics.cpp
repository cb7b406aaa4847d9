// The topic classifier of texts and the two clause classifiers built on it.
#include "director/rules/topics.h"

#include <optional>
#include <string>

#include "director/rules/clauses_in_a_row.h"
#include "director/rules/text_forms.h"
#include "director/rules/word_set.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// 1 fishing casts, 2 the float, 3 travelling, 4 stopping, 5 climbing and swimming, 6 town errands.
VK_PROTECTED_WORDS(kTopic1, "抛", "甩", "抛竿", "甩竿", "下竿", "收竿", "起竿", "钓", "钓鱼", "垂钓", "咬钩", "上钩");
VK_PROTECTED_WORDS(kTopic1Compounds, "抛弃", "抛开", "抛下", "抛出", "甩开", "甩掉", "甩锅", "甩手", "钓鱼执法");
VK_PROTECTED_WORDS(kTopic2, "漂", "浮漂");
VK_PROTECTED_WORDS(kTopic2Compounds, "漂亮", "漂移", "漂白", "漂泊", "漂流");
VK_PROTECTED_WORDS(kTopic3, "赶路", "奔跑", "跑图", "冲刺", "疾跑", "飞奔", "狂奔", "一路跑", "骑马", "骑着", "坐骑",
                   "飞行", "上马", "跑过去");
VK_PROTECTED_WORDS(kTopic4, "下马", "停下", "停住", "站定", "落地", "下坐骑", "停了下来");
VK_PROTECTED_WORDS(kTopic5, "游泳", "潜水", "跳跃", "攀爬", "翻越", "跳下", "爬上", "游过");
VK_PROTECTED_WORDS(kTopic6, "交任务", "接任务", "对话", "买东西", "修装备", "学技能", "存银行", "拍卖行");
VK_PROTECTED_WORDS(kExemptionPhrases, "如果", "假如", "下次", "等会儿");
VK_PROTECTED_WORDS(kRewritePairs, "抛物线", "弧线", "漂漂亮亮", "好看", "甩甩手", "挥手");
VK_PROTECTED_TEXT(kNearLeftGuards, "别没");
VK_PROTECTED_TEXT(kAdjacentLeftGuards, "想要");
VK_PROTECTED_WORDS(kLeftGuardPhrases, "准备", "打算", "等下", "待会", "马上要", "一会儿", "不用", "不要", "没有");
VK_PROTECTED_TEXT(kAfterLeGuards, "吗么");
VK_PROTECTED_WORDS(kAfterLePhrases, "一下午", "半天", "很久", "好久", "一整天", "一晚上");
// Words that say nothing by themselves: a topic clause left with fewer than two letters
// after them is empty talk. Longer entries come first, since they are deleted in order.
VK_PROTECTED_WORDS(kFillerWords,
                   "我们", "咱们", "我們", "咱們", "他们", "他們", "我", "你", "他", "她", "一下", "开始", "開始",
                   "现在", "現在", "正在", "继续", "繼續", "接着", "接著", "然后", "然後", "马上", "馬上", "已经",
                   "已經", "慢慢", "准备", "準備", "这里", "那里", "這裡", "那裡", "又", "再", "还", "還", "也", "都",
                   "先", "就", "了", "在", "吧", "啊", "呢", "的");
VK_PROTECTED_WORDS(kRulePhrases, "正在赶路", "一路狂奔", "边走边", "还在路上", "骑着马", "在坐骑上", "马不停蹄");

bool in_guard_set(std::string_view set, char32_t c) {
    std::string one;
    append_utf8(one, c);
    return set.find(one) != std::string_view::npos;
}

std::string text_of(std::u32string_view chars) { return utf8_from_code_points(chars); }

}  // namespace

bool holds_topic_exemption(std::string_view text) { return word_set_of<kExemptionPhrases>().any_in(text); }

namespace {

// `text` is `chars` as UTF-8: a word whose bytes it lacks is passed over undecoded.
bool topic_words_occur_in(std::span<const std::string_view> words, std::string_view text, std::u32string_view chars,
                          std::span<const std::string_view> compounds) {
    const std::size_t n = chars.size();
    for (auto word : words) {
        if (text.find(word) == std::string_view::npos) continue;
        const auto wc = utf8_code_points(word);
        const std::size_t w = wc.size();
        if (w == 0 || w > n) continue;
        for (std::size_t h = 0; h + w <= n; ++h) {
            if (!std::equal(wc.begin(), wc.end(), chars.begin() + static_cast<std::ptrdiff_t>(h))) continue;
            const std::string compound = text_of(chars.substr(h, 4));
            bool vo = false;
            for (auto c : compounds)
                if (!c.empty() && std::string_view(compound).starts_with(c)) vo = true;
            for (std::size_t k = h >= 3 ? h - 3 : 0; k < h && !vo; ++k) vo = in_guard_set(kNearLeftGuards.get(), chars[k]);
            for (std::size_t k = h >= 2 ? h - 2 : 0; k < h && !vo; ++k) vo = in_guard_set(kAdjacentLeftGuards.get(), chars[k]);
            if (!vo) {
                const std::size_t from = h >= 4 ? h - 4 : 0;
                vo = contains_any_word(text_of(chars.substr(from, h - from)), kLeftGuardPhrases.get());
            }
            if (!vo) {
                const std::u32string_view after = chars.substr(h + w, 4);
                if (!after.empty() && after[0] == U'了') {
                    if (after.size() > 1 && in_guard_set(kAfterLeGuards.get(), after[1])) vo = true;
                    const std::string rest = text_of(after.substr(1));
                    for (auto p : kAfterLePhrases.get())
                        if (!p.empty() && std::string_view(rest).starts_with(p)) vo = true;
                }
            }
            if (!vo) return true;
        }
    }
    return false;
}

}  // namespace

bool topic_words_occur(std::span<const std::string_view> words, std::u32string_view chars,
                       std::span<const std::string_view> compounds) {
    return topic_words_occur_in(words, text_of(chars), chars, compounds);
}

std::uint64_t classify_text_topics(std::string_view text) {
    if (holds_topic_exemption(text)) return 0;
    std::string t(text);
    const auto pairs = kRewritePairs.get();
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) t = replace_every(t, pairs[i], pairs[i + 1]);
    const auto cps = utf8_code_points(t);
    const std::u32string chars(cps.begin(), cps.end());
    const std::span<const std::string_view> none;
    const bool topics[6] = {topic_words_occur_in(kTopic1.get(), t, chars, kTopic1Compounds.get()),
                            topic_words_occur_in(kTopic2.get(), t, chars, kTopic2Compounds.get()),
                            topic_words_occur_in(kTopic3.get(), t, chars, none),
                            topic_words_occur_in(kTopic4.get(), t, chars, none),
                            topic_words_occur_in(kTopic5.get(), t, chars, none),
                            topic_words_occur_in(kTopic6.get(), t, chars, none)};
    std::uint64_t flags = 0;
    for (int k = 0; k < 6; ++k)
        if (topics[k]) flags |= std::uint64_t{1} << (8 * k);
    return flags;
}

std::size_t letters_beyond_topic_filler(std::string_view text) {
    std::string residue;
    for (char32_t ch : utf8_code_points(text))
        if (is_alphanumeric(ch)) append_utf8(residue, ch);
    for (auto f : kFillerWords.get()) residue = replace_every(residue, f, "");
    return char_count(residue);
}

std::vector<bool> flag_clauses_by_topic(const std::vector<std::string_view>& clauses) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        const auto t = classify_text_topics(c);
        if (!has_topic(t, 1) && !has_topic(t, 3) && !has_topic(t, 4)) {
            flags.push_back(false);
            continue;
        }
        flags.push_back(letters_beyond_topic_filler(c) < 2);
    }
    return flags;
}

namespace {

// Built when the program starts, so the first run's narration records answer it too.
[[maybe_unused]] const WordSet& kRulePhraseSet = word_set_of<kRulePhrases>();

}  // namespace

bool holds_topic_rule_phrase(std::string_view text) { return word_set_of<kRulePhrases>().any_in(text); }

std::vector<bool> flag_clauses_by_topic_b(const std::vector<std::string_view>& clauses, const std::array<bool, 8>& s) {
    if (s[0] || !(s[1] || s[3])) {
        // No topic is sought: only a rule phrase flags a clause, and only with s[7]. The
        // narration's record answers for the clauses together first.
        if (!s[7]) return std::vector<bool>(clauses.size(), false);
        if (const auto whole = clauses_in_a_row(clauses); whole && !word_set_of<kRulePhrases>().any_in(*whole))
            return std::vector<bool>(clauses.size(), false);
    }
    std::vector<bool> flags;
    flags.reserve(clauses.size());
    for (auto c : clauses) {
        // The topics count only with s[1] or s[3]; otherwise they are not sought.
        const std::uint64_t t = s[0] || !(s[1] || s[3]) ? 0 : classify_text_topics(c);
        const auto f = [&](int k) { return has_topic(t, k); };
        const bool any1to5 = f(1) || f(2) || f(3) || f(4) || f(5);
        bool flag = s[1] && (((s[2] || s[3] || s[4]) && any1to5) || (f(1) && s[5]) || (s[6] && (f(2) || f(3) || f(5))));
        if (!flag) flag = s[3] && f(6);
        if (!flag && s[7]) flag = word_set_of<kRulePhrases>().any_in(c);
        flags.push_back(flag);
    }
    return flags;
}

}  // namespace velkaro::director
