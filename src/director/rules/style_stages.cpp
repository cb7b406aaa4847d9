// The style stages of the post-processing pass and the mention cap they share.
#include "director/rules/utf8_step.h"
#include "director/rules/style_stages.h"

#include <algorithm>

#include "director/rules/requests.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Hype words a generated narration leans on too often, in simplified and traditional Chinese
// and in English (capitalised too, as a sentence opens with them). Words that also name a plain
// thing (无敌 the game's invulnerability, 绝了 inside 拒绝了) are left out.
VK_PROTECTED_WORDS(kOveruseWords,
                   "史诗级", "神操作", "教科书级", "不可思议", "令人窒息", "燃爆", "炸裂", "逆天", "绝杀", "丝滑",
                   "极限操作", "名场面", "高光时刻", "无解", "拉满", "天秀", "惊天逆转", "秀翻", "神级", "封神",
                   "太秀了", "帅炸", "离谱", "恐怖如斯", "碾压", "神仙操作", "史无前例", "震撼", "惊艳", "教科书般",
                   "绝境翻盘", "力挽狂澜", "大杀四方", "无人能挡", "满分操作", "顶级操作", "王者风范", "杀疯了",
                   "超神", "神来之笔", "精彩绝伦", "叹为观止", "行云流水", "荡气回肠", "热血沸腾", "惊心动魄",
                   "史詩級", "教科書級", "絕殺", "絲滑", "極限操作", "名場面", "高光時刻", "無解", "拉滿", "驚天逆轉",
                   "離譜", "碾壓", "驚艷", "力挽狂瀾", "無人能擋", "殺瘋了", "精彩絕倫", "嘆為觀止", "行雲流水",
                   "蕩氣迴腸", "熱血沸騰", "驚心動魄", "epic", "insane", "legendary", "clutch", "incredible",
                   "unbelievable", "godlike", "masterclass", "Epic", "Insane", "Legendary", "Incredible",
                   "Unbelievable", "mind-blowing", "jaw-dropping", "breathtaking", "outrageous", "flawless",
                   "phenomenal", "spectacular", "sensational", "next-level", "unstoppable");
VK_WORD_LIST_VIEW(kOveruseView, kOveruseWords);
VK_PROTECTED_TEXT(kOveruseDrop, " (muted)");
VK_PROTECTED_TEXT(kOveruseTrim, " (cut)");
VK_PROTECTED_TEXT(kOveruseItem, "「");
VK_PROTECTED_TEXT(kOveruseCount, "」 use #");
VK_PROTECTED_TEXT(kOveruseHead, "[overuse] trimmed overused words: ");
VK_PROTECTED_TEXT(kOveruseMid, " cut(s) ");
// Filler phrases a narration may use a few times in all.
VK_PROTECTED_WORDS(kMentionCap, "这一波", "不得不说", "毫无疑问", "值得一提的是", "可以看到");
VK_WORD_LIST_VIEW(kMentionCapView, kMentionCap);
VK_PROTECTED_TEXT(kCapHead, "[mention cap] filler phrases cut from ");
VK_PROTECTED_TEXT(kCapTail, " line(s) past the third");
VK_PROTECTED_TEXT(kBigNumHead, "[big numbers] evidence note dropped from ");
VK_PROTECTED_TEXT(kBigNumTail, " line(s) quoting a 4-digit number");

// Grand words of the epic style: each group may be spoken once in a plan.
VK_PROTECTED_WORDS(kEpicGroup1, "宿命之战", "a fated duel", "宿命般的对决", "it was destined to");
VK_PROTECTED_WORDS(kEpicGroup2, "无上荣耀", "glory awaits");
VK_PROTECTED_WORDS(kEpicGroup3, "不朽的传奇", "永恒的传说", "immortal legend", "an eternal hero");
VK_PROTECTED_WORDS(kEpicGroup4, "战神降临", "a god of war", "天命所归之人", "主宰全场的人", "一代霸主", "the overlord");
VK_WORD_LIST_VIEW(kEpicGroup1View, kEpicGroup1);
VK_WORD_LIST_VIEW(kEpicGroup2View, kEpicGroup2);
VK_WORD_LIST_VIEW(kEpicGroup3View, kEpicGroup3);
VK_WORD_LIST_VIEW(kEpicGroup4View, kEpicGroup4);
// Chatty words that break the epic tone.
VK_PROTECTED_WORDS(kEpicStrike, "笑死我了", "太秀了吧", "真的绝绝子", "这也太牛了", "哈哈", "so hilarious", "omg so cool!");
VK_WORD_LIST_VIEW(kEpicStrikeView, kEpicStrike);
VK_PROTECTED_TEXT(kEpicGroupHead, "[epic] grand word used once only, group of「");
VK_PROTECTED_TEXT(kEpicGroupMid, "」 lines ");
VK_PROTECTED_TEXT(kEpicLines, " cut");
VK_PROTECTED_TEXT(kEpicStrikeHead, "[epic] chatty words cut from the lines: ");
// Teaching lines: words that make a status line worth keeping, and status endings.
VK_PROTECTED_WORDS(kTeachExempt, "注意", "记得", "技巧", "步骤", "第一步", "下一步", "然后", "为什么", "因为", "remember",
                   "because", "next", "step", "小心", "别忘了", "建议", "窍门", "careful", "make sure", "if");
VK_PROTECTED_WORDS(kTeachEndings, "完成了", "已完成", "满了", "已满", "在说话", "在对话", "结束了", "搞定了", "好了", "完成",
                   "打完了", "通关了", "升级了", "已装满", "已结束", "加载中", "已接受", "已提交");
VK_WORD_LIST_VIEW(kTeachExemptView, kTeachExempt);
VK_WORD_LIST_VIEW(kTeachEndingView, kTeachEndings);
VK_PROTECTED_TEXT(kTeachHead, "[teach] lines that only read a status: ");
VK_PROTECTED_TEXT(kTeachMid, " — ");

constexpr std::string_view kEnglishEndings[] = {"complete",   "completed",   "done",       "is full",
                                                "is talking", "is speaking", "are talking"};

std::vector<std::string_view> words_of(std::span<const std::string_view> view) { return {view.begin(), view.end()}; }

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

std::string join_trimmed(const std::vector<std::string_view>& pieces) {
    std::string out;
    for (auto p : pieces) out.append(p);
    return std::string(trim_unicode_white(out));
}

bool quotes_big_number(std::string_view text) {
    std::size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits >= 4) return true;
        } else if (c != ',') {
            digits = 0;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string_view> phrases_without_word(const std::vector<std::string_view>& phrases, std::string_view word) {
    std::vector<std::string_view> out;
    for (auto p : phrases)
        if (!contains(p, word)) out.push_back(p);
    return out;
}

std::size_t limit_word_mentions(std::vector<DirSeg>& segs, const std::vector<std::string_view>& words,
                                std::size_t allowed) {
    std::size_t mentions = 0, edited = 0;
    for (auto& s : segs) {
        if (!s.keep || is_unicode_blank(s.narration)) continue;
        bool mentions_any = false;
        for (auto w : words)
            if (!w.empty() && contains(s.narration, w)) {
                mentions_any = true;
                break;
            }
        if (!mentions_any || ++mentions <= allowed) continue;
        std::vector<std::string_view> kept;
        for (auto p : split_phrases(s.narration)) {
            bool has = false;
            for (auto w : words)
                if (!w.empty() && contains(p, w)) {
                    has = true;
                    break;
                }
            if (!has) kept.push_back(p);
        }
        std::string rebuilt = join_trimmed(kept);
        // Only a real change is counted: a mention that straddles a mark leaves every phrase
        // as it was, and reporting it as an edit would put a line in the log for nothing.
        // (An empty entry, above, matches nothing; as a substring it would match every line.)
        if (char_count(rebuilt) < 4) {
            s.keep = false;
            ++edited;
        } else if (rebuilt != s.narration) {
            s.narration = std::move(rebuilt);
            ++edited;
        }
    }
    return edited;
}

void strip_big_number_evidence(std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    std::size_t count = 0;
    for (auto& s : segs) {
        if (!s.keep || !quotes_big_number(s.narration)) continue;
        if (s.ev && !trim_unicode_white(*s.ev).empty()) {
            s.ev.reset();
            ++count;
        }
    }
    if (count) log.push_back(std::string(kBigNumHead.get()) + std::to_string(count) + std::string(kBigNumTail.get()));
}

void limit_word_overuse(std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    std::vector<std::pair<std::string_view, std::size_t>> counters;
    std::vector<std::string> notes;
    for (auto& s : segs) {
        if (!s.keep || is_unicode_blank(s.narration)) continue;
        for (std::string_view w : kOveruseView.get()) {
            // A segment muted for an earlier word is still tested, and counted, for the later ones.
            if (w.empty() || !contains(s.narration, w)) continue;
            auto it = std::find_if(counters.begin(), counters.end(), [&](const auto& c) { return c.first == w; });
            if (it == counters.end()) it = counters.insert(counters.end(), {w, 0});
            if (++it->second < 3) continue;
            std::string rebuilt = join_trimmed(phrases_without_word(split_phrases(s.narration), w));
            const bool drop = char_count(rebuilt) <= 3;
            notes.push_back(std::string(kOveruseItem.get()) + std::string(w) + std::string(kOveruseCount.get()) +
                            std::to_string(it->second) +
                            std::string(drop ? kOveruseDrop.get() : kOveruseTrim.get()));
            if (drop) s.keep = false;
            else s.narration = std::move(rebuilt);
        }
    }
    if (notes.empty()) return;
    std::string line = std::string(kOveruseHead.get()) + std::to_string(notes.size()) + std::string(kOveruseMid.get());
    for (std::size_t i = 0; i < notes.size() && i < 6; ++i) line += (i ? " | " : "") + notes[i];
    log.push_back(std::move(line));
}

void thin_epic_mentions(std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    for (const auto* group : {&kEpicGroup1View, &kEpicGroup2View, &kEpicGroup3View, &kEpicGroup4View}) {
        const auto words = words_of(group->get());
        if (auto n = limit_word_mentions(segs, words, 1))
            log.push_back(std::string(kEpicGroupHead.get()) + std::string(words.front()) + std::string(kEpicGroupMid.get()) +
                          std::to_string(n) + std::string(kEpicLines.get()));
    }
    if (auto n = limit_word_mentions(segs, words_of(kEpicStrikeView.get()), 0))
        log.push_back(std::string(kEpicStrikeHead.get()) + std::to_string(n) + std::string(kEpicLines.get()));
}

void drop_teach_status_lines(std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    static constexpr std::string_view kClauseMarks[] = {"，", ",", "、", "；", ";", "：", ":", "—"};
    static constexpr std::string_view kSentenceEnds[] = {"。", ".", "!", "！", "?", "？"};
    std::vector<std::string> dropped;
    for (auto& seg : segs) {
        if (!seg.keep) continue;
        std::string_view t = trim_unicode_white(seg.narration);
        for (bool cut = true; cut;) {
            cut = false;
            for (auto m : kSentenceEnds)
                if (t.ends_with(m)) {
                    t.remove_suffix(m.size());
                    cut = true;
                }
        }
        t = trim_unicode_white(t);
        if (t.empty()) continue;
        bool multi = false;
        for (auto m : kClauseMarks) multi = multi || contains(t, m);
        if (multi) continue;
        bool exempt = false;
        for (std::string_view w : kTeachExemptView.get()) exempt = exempt || (!w.empty() && contains(t, w));
        if (exempt) continue;
        bool status = false;
        for (std::string_view w : kTeachEndingView.get()) status = status || (!w.empty() && t.ends_with(w));
        if (!status) {
            const std::string lower = lower_full(t);
            // A plain suffix test: a readout that ends in "undone" is as much a status line.
            for (auto e : kEnglishEndings) status = status || std::string_view(lower).ends_with(e);
        }
        if (!status) continue;
        seg.keep = false;
        dropped.push_back(note_excerpt(seg.narration));
    }
    if (dropped.empty()) return;
    std::string line = std::string(kTeachHead.get()) + std::to_string(dropped.size()) + std::string(kTeachMid.get());
    const auto shown = format_first_items(dropped, 6);
    for (std::size_t i = 0; i < shown.size(); ++i) line += (i ? " " : "") + shown[i];
    log.push_back(std::move(line));
}

void apply_style_rules(std::string_view style, std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    if (style == "game_epic") thin_epic_mentions(segs, log);
    if (style == "game_teach") drop_teach_status_lines(segs, log);
}

void apply_style_limits(std::string_view style, std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    const bool epic = style == "game_epic";
    if (!epic && style != "game_fun") return;
    if (epic) strip_big_number_evidence(segs, log);
    limit_word_overuse(segs, log);
    const auto& cap = kMentionCapView.get();
    const std::vector<std::string_view> words(cap.begin(), cap.end());
    if (auto n = limit_word_mentions(segs, words, 3))
        log.push_back(std::string(kCapHead.get()) + std::to_string(n) + std::string(kCapTail.get()));
}

}  // namespace velkaro::director

namespace velkaro::director {

namespace {
VK_PROTECTED_TEXT(kTitleCountHead, "[title] progress counters reworded in the title「");
VK_PROTECTED_TEXT(kTitleCountTail, "」");
VK_PROTECTED_TEXT(kSegCountHead, "[counts] progress counters reworded: ");
VK_PROTECTED_TEXT(kSegCountTail, " rewrite(s) in the lines' narration");

bool marked_opener(const DirSeg& s) {
    const Json* v = s.extra_value("opener");
    return v && v->is_boolean() && v->get<bool>();
}
}  // namespace

std::string apply_title_count_rules(std::string_view title, std::string_view lang, std::vector<std::string>& log) {
    auto r = apply_count_rules(title, lang);
    if (r.count == 0) return std::string(title);
    std::string line(kTitleCountHead.get());
    line += r.text;
    line += kTitleCountTail.get();
    log.push_back(std::move(line));
    return std::move(r.text);
}

void apply_segment_count_rules(std::vector<DirSeg>& segs, std::string_view lang, std::vector<std::string>& log) {
    std::size_t total = 0;
    for (auto& s : segs) {
        if (marked_opener(s)) continue;
        auto r = apply_count_rules(s.narration, lang);
        if (r.count == 0) continue;
        s.narration = std::move(r.text);
        total += r.count;
    }
    if (total == 0) return;
    std::string line(kSegCountHead.get());
    line += std::to_string(total);
    line += kSegCountTail.get();
    log.push_back(std::move(line));
}

}  // namespace velkaro::director
