// The post-processing stages that edit or report narration text: name spellings,
// greetings, Latin runs.
#include "director/rules/utf8_step.h"
#include "director/rules/text_stages.h"

#include <algorithm>
#include <cmath>

#include "director/rules/requests.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"
#include "util/zh_t2s.h"

namespace velkaro::director {

namespace {

struct NameRow {
    std::string_view simplified;
    std::string_view traditional;
    std::vector<std::string_view> variants;
};

// The game's own renderings of six character names in its two Chinese localisations.
const std::vector<NameRow>& chinese_name_forms() {
    static const std::vector<NameRow> rows = {
        {"吉安娜", "珍娜", {}},
        {"普罗德摩尔", "普勞德摩爾", {"普羅德摩爾", "普勞德莫爾", "普罗德莫尔", "普劳德摩尔"}},
        {"萨尔", "索爾", {"薩爾"}},
        {"希尔瓦娜斯", "希瓦娜斯", {"希爾瓦娜斯"}},
        {"阿尔萨斯", "阿薩斯", {"阿爾薩斯"}},
        {"加尔鲁什", "卡爾洛斯", {"加爾魯什"}},
    };
    return rows;
}

VK_PROTECTED_TEXT(kNamesHead, "[names] unified name forms: ");
VK_PROTECTED_TEXT(kNamesMid, " to ");
VK_PROTECTED_TEXT(kNamesTraditional, "Traditional");
VK_PROTECTED_TEXT(kNamesSimplified, "Simplified");
VK_PROTECTED_TEXT(kNamesClose, ".");

// Phrases that point at a moment: a line holding one wants to start at that moment.
VK_PROTECTED_WORDS(kMomentPhrases, "就在这时", "就在此时", "这一刻", "此时此刻", "与此同时", "right now", "at this moment",
                   "just then", "this very moment");
VK_WORD_LIST_VIEW(kMomentPhraseView, kMomentPhrases);
VK_PROTECTED_TEXT(kNoticeHead, "[moment words] ");
VK_PROTECTED_TEXT(kNoticeMid, " unpinned line(s) speak of a moment; first ones: ");

// Sentences a narration opens with to greet the audience.
VK_PROTECTED_WORDS(kGreetings,
                   "大家好", "各位好", "哈喽", "嗨，大家", "嗨大家", "hello大家", "欢迎来到", "欢迎回到", "欢迎回来",
                   "各位观众", "朋友们好", "小伙伴们好", "观众朋友们", "歡迎來到", "歡迎回來", "各位觀眾",
                   "觀眾朋友們", "good morning", "hello there", "hey there");
VK_PROTECTED_TEXT(kGreetingOne, "欢迎收看");
VK_PROTECTED_TEXT(kGreetingTwo, "感谢收看");
// Introductions: a lead-in that talks about the video itself.
VK_PROTECTED_WORDS(kLeadIns,
                   "今天", "这次", "本期", "这期", "这一期", "本集", "这一集", "本视频", "这个视频", "这段视频",
                   "這次", "這期", "這一期", "本視頻", "這個視頻", "本影片");
VK_PROTECTED_WORDS(kLeadInWords,
                   "视频", "录像", "录屏", "对局", "比赛", "教程", "战场", "竞技场", "这局", "一局", "副本", "回放",
                   "解说", "影片", "視頻", "錄像", "錄屏", "對局", "比賽", "戰場", "競技場", "這局", "解說");
VK_WORD_LIST_VIEW(kGreetingView, kGreetings);
VK_WORD_LIST_VIEW(kLeadInView, kLeadIns);
VK_WORD_LIST_VIEW(kLeadInWordView, kLeadInWords);
VK_PROTECTED_TEXT(kGreetHead, "[greeting] removed the opening greeting: ");
VK_PROTECTED_TEXT(kGreetOpen, "「");
VK_PROTECTED_TEXT(kGreetMuted, "」 left too little, the line is muted");
VK_PROTECTED_TEXT(kGreetCut, "」 loses its first sentence, the rest stays");

constexpr std::string_view kGreetingPrefixes[] = {"in this video", "in today's video", "hi everyone", "hello everyone",
                                                  "hey everyone",  "hey guys",         "hi guys",     "welcome to",
                                                  "welcome back"};
constexpr std::string_view kIntroPrefixes[] = {"this is a ", "this is the ", "this is my ", "here's a ",
                                               "here is a ", "today i ",     "today we "};
constexpr std::string_view kVideoWords[] = {"recording", "video", "clip",    "match",   "duel",
                                            "battleground", "arena", "tutorial", "session", "game"};

template <typename List>
bool starts_with_any(std::string_view text, const List& list) {
    for (std::string_view w : list)
        if (!w.empty() && text.starts_with(w)) return true;
    return false;
}

// The text up to and including the first of 。！？!.? (all of it without one).
std::string_view first_sentence(std::string_view text) {
    static constexpr std::string_view kEnds[] = {"。", "！", "？", "!", ".", "?"};
    for (std::size_t i = 0; i < text.size(); ++i)
        for (auto m : kEnds)
            if (text.substr(i, m.size()) == m) return text.substr(0, i + m.size());
    return text;
}

bool flag_true(const DirSeg& s, std::string_view key) {
    const Json* v = s.extra_value(key);
    return v && v->is_boolean() && v->get<bool>();
}

// Words with which a narration reports a text it saw or heard.
VK_PROTECTED_WORDS(kRepeatTriggers, "显示", "提示", "写着", "弹出", "喊道", "says", "reads", "shows");
VK_WORD_LIST_VIEW(kRepeatTriggerView, kRepeatTriggers);
VK_PROTECTED_TEXT(kRepeatHead, "[repeats] muted lines repeating a phrase: ");
VK_PROTECTED_TEXT(kRepeatMid, " (same quoted phrase within 40 s of an earlier line) ");

// The characters before the first of ，,。.；;：:！!？?.
std::string first_clause(std::string_view text) {
    static constexpr std::string_view kMarks[] = {"，", ",", "。", ".", "；", ";", "：", ":", "！", "!", "？", "?"};
    std::size_t cut = text.size();
    for (auto m : kMarks) cut = std::min(cut, text.find(m));
    return std::string(text.substr(0, cut));
}

// Characters of an amount besides ASCII digits, and characters that make a metal
// character part of another word.
VK_PROTECTED_TEXT(kCoinAmountChars, "零一二两三四五六七八九十百千万几半");
VK_PROTECTED_TEXT(kCoinFollowers, "色属屬矿礦牌币幣子锭錠条條光");
VK_PROTECTED_TEXT(kGoldT, "金幣");
VK_PROTECTED_TEXT(kGoldS, "金币");
VK_PROTECTED_TEXT(kSilverT, "銀幣");
VK_PROTECTED_TEXT(kSilverS, "银币");
VK_PROTECTED_TEXT(kCopperT, "銅幣");
VK_PROTECTED_TEXT(kCopperS, "铜币");
VK_PROTECTED_TEXT(kCoinHead, "[coins] wrote coin units for ");
VK_PROTECTED_TEXT(kCoinTail, " amount(s) of gold, silver or copper");

bool holds_char(std::string_view set, char32_t c) {
    std::string one;
    append_utf8(one, c);
    return set.find(one) != std::string_view::npos;
}

// Claims only an on-screen text can back: what was gained, and the words that claim it.
VK_PROTECTED_WORDS(kClaimSubjects,
                   "成就", "头衔", "称号", "声望", "等级", "坐骑", "頭銜", "稱號", "聲望", "等級", "坐騎",
                   "achievement", "title", "reputation", "level", "mount");
VK_PROTECTED_WORDS(kStageClaimWords,
                   "获得", "拿到", "得到", "解锁", "达成", "升到", "提升到", "升级到", "崇拜", "入手", "到手", "刷到",
                   "獲得", "解鎖", "達成", "升級到", "earned", "unlocked", "reached", "got the", "gained", "achieved",
                   "obtained", "picked up", "hit level", "Earned", "Unlocked");
VK_PROTECTED_WORDS(kClaimConfirm, "获得", "达成", "解锁", "提升", "升级");
VK_WORD_LIST_VIEW(kClaimSubjectView, kClaimSubjects);
VK_WORD_LIST_VIEW(kClaimWordView, kStageClaimWords);
VK_WORD_LIST_VIEW(kClaimConfirmView, kClaimConfirm);
VK_PROTECTED_TEXT(kClaimHead, "[screen claims] cut claims no on-screen text shows from ");
VK_PROTECTED_TEXT(kClaimTail, " line(s) (nothing within 10 s names them)");

// Numbers a narration claims during a cutscene, where the game shows none.
VK_PROTECTED_WORDS(kCutsceneWords, "伤害", "击杀", "血量", "暴击", "治疗量", "damage", "kills", "crit");
VK_WORD_LIST_VIEW(kCutsceneWordView, kCutsceneWords);
VK_PROTECTED_TEXT(kCutsceneChars, "一二三四五六七八九十百千万两几%％");
VK_PROTECTED_TEXT(kCutHead, "[cutscenes] cut number claims made during a cutscene from ");
VK_PROTECTED_TEXT(kCutTail, " line(s)");

std::size_t replace_counting(std::string& text, std::string_view from, std::string_view to) {
    std::size_t n = 0;
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
        ++n;
    }
    if (n == 0) return 0;
    out.append(text, pos);
    text = std::move(out);
    return n;
}

}  // namespace

ChineseNameForms::ChineseNameForms(std::string_view lang) {
    const std::string lower = unicode_lower(lang);
    chinese_ = lower.size() >= 2 && lower.starts_with("zh");
    traditional_ = chinese_ && ascii_lower(lang) == "zh-hant";
}

std::size_t ChineseNameForms::unify(DirSeg& seg) const {
    if (!chinese_) return 0;
    std::string text = seg.narration;
    std::size_t count = 0;
    for (const auto& row : chinese_name_forms()) {
        const std::string_view chosen = traditional_ ? row.traditional : row.simplified;
        const std::string_view other = traditional_ ? row.simplified : row.traditional;
        auto visit = [&](std::string_view variant) {
            if (variant != chosen) count += replace_counting(text, variant, chosen);
        };
        for (auto v : row.variants) visit(v);
        visit(other);
    }
    if (count > 0) seg.narration = std::move(text);
    return count;
}

std::string ChineseNameForms::log_line(std::size_t total) const {
    if (total == 0) return {};
    return std::string(kNamesHead.get()) + std::to_string(total) + std::string(kNamesMid.get()) +
           std::string(traditional_ ? kNamesTraditional.get() : kNamesSimplified.get()) + std::string(kNamesClose.get());
}

void unify_chinese_name_spellings(std::string_view lang, std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    const ChineseNameForms forms(lang);
    std::size_t total = 0;
    for (auto& s : segs) total += forms.unify(s);
    if (auto line = forms.log_line(total); !line.empty()) log.push_back(std::move(line));
}

void strip_greeting_sentence(std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    DirSeg* seg = nullptr;
    for (auto& s : segs)
        if (s.keep && !is_unicode_blank(s.narration) && (!seg || s.t_start < seg->t_start)) seg = &s;
    if (!seg || flag_true(*seg, hold_key()) || flag_true(*seg, "opener")) return;
    const std::string_view text = trim_unicode_white(seg->narration);
    const std::string_view first = first_sentence(text);
    const std::string lowered = lower_full(skip_to_alphanumeric(first));
    const bool removable = starts_with_any(lowered, kGreetingView.get()) || starts_with_any(lowered, kGreetingPrefixes) ||
                           first.find(kGreetingOne.get()) != std::string_view::npos ||
                           first.find(kGreetingTwo.get()) != std::string_view::npos ||
                           (starts_with_any(lowered, kLeadInView.get()) && contains_any_word(first, kLeadInWordView.get())) ||
                           (starts_with_any(lowered, kIntroPrefixes) && contains_any_word(lowered, kVideoWords));
    if (!removable) return;
    const std::string_view rest = trim_unicode_white(text.substr(first.size()));
    const std::string preview = note_excerpt(text);
    std::string note = std::string(kGreetOpen.get()) + preview;
    if (count_alphanumeric(rest) < 4) {
        seg->keep = false;
        note += kGreetMuted.get();
    } else {
        seg->narration = std::string(rest);
        note += kGreetCut.get();
    }
    log.push_back(std::string(kGreetHead.get()) + note);
}

std::vector<std::string_view> collect_latin_runs(std::string_view text) {
    std::vector<std::string_view> runs;
    auto take = [&](std::size_t from, std::size_t to) {
        std::string_view piece = trim_unicode_white(text.substr(from, to - from));
        const auto letters = std::count_if(piece.begin(), piece.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        if (letters >= 4) runs.push_back(piece);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool in_run = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\'';
        if (!in_run) {
            take(start, i);
            start = i + 1;
        }
    }
    take(start, text.size());
    return runs;
}

std::optional<std::string> repeat_phrase_key(std::string_view narration) {
    static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"「", "」"}, {"\u201c", "\u201d"}, {"『", "』"}};
    for (auto [open, close] : kPairs) {
        const auto o = narration.find(open);
        const auto c = narration.find(close);
        if (o == std::string_view::npos || c == std::string_view::npos || c < o + open.size()) continue;
        const std::string_view inner = trim_unicode_white(narration.substr(o + open.size(), c - o - open.size()));
        if (char_count(inner) >= 2) return std::string(inner);
    }
    const auto runs = collect_latin_runs(narration);
    if (!runs.empty()) {
        std::string_view best = runs.front();
        for (auto r : runs)
            if (r.size() >= best.size()) best = r;
        return std::string(best);
    }
    std::string clause = first_clause(narration);
    for (std::string_view w : kRepeatTriggerView.get())
        if (!w.empty()) replace_counting(clause, w, "");
    const std::string_view key = trim_unicode_white(clause);
    const auto cps = utf8_code_points(key);
    if (cps.size() < 2 || cps.size() > 8) return std::nullopt;
    for (char32_t c : cps)
        if (c < 0x4E00 || c > 0x9FFF) return std::nullopt;
    return std::string(key);
}

void drop_repeated_phrases(std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    struct Seen {
        std::size_t index;
        double t_start;
        std::string key;
    };
    std::vector<Seen> seen;
    std::vector<std::pair<std::size_t, std::size_t>> drops;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        DirSeg& s = segs[i];
        if (!s.keep || !contains_any_word(s.narration, kRepeatTriggerView.get())) continue;
        auto key = repeat_phrase_key(s.narration);
        if (!key) continue;
        // Within 40 s either side: a plan need not come in time order.
        auto hit = std::find_if(seen.begin(), seen.end(), [&](const Seen& e) {
            return e.key == *key && std::fabs(s.t_start - e.t_start) <= 40.0;
        });
        if (hit != seen.end()) {
            s.keep = false;
            drops.emplace_back(hit->index, i);
        } else {
            seen.push_back({i, s.t_start, std::move(*key)});
        }
    }
    if (drops.empty()) return;
    std::string line = std::string(kRepeatHead.get()) + std::to_string(drops.size()) + std::string(kRepeatMid.get());
    for (std::size_t k = 0; k < drops.size() && k < 4; ++k) {
        if (k) line += " | ";
        line += "#" + std::to_string(drops[k].second) + "「" + note_excerpt(segs[drops[k].second].narration) + "」≈#" +
                std::to_string(drops[k].first);
    }
    log.push_back(std::move(line));
}

void localize_coin_units(std::string_view style, std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    if (style != "game_epic") return;
    std::size_t total = 0;
    for (auto& s : segs) {
        const auto cps = utf8_code_points(s.narration);
        const bool traditional = has_traditional_chinese(s.narration);
        std::string out;
        std::size_t count = 0;
        for (std::size_t i = 0; i < cps.size(); ++i) {
            const char32_t c = cps[i];
            const bool after_amount =
                i > 0 && ((cps[i - 1] >= U'0' && cps[i - 1] <= U'9') || holds_char(kCoinAmountChars.get(), cps[i - 1]));
            const bool before_follower = i + 1 < cps.size() && holds_char(kCoinFollowers.get(), cps[i + 1]);
            std::string_view unit;
            if (c == U'金') unit = traditional ? kGoldT.get() : kGoldS.get();
            else if (c == U'銀' || c == U'银') unit = traditional ? kSilverT.get() : kSilverS.get();
            else if (c == U'銅' || c == U'铜') unit = traditional ? kCopperT.get() : kCopperS.get();
            if (after_amount && !before_follower && !unit.empty()) {
                out += unit;
                ++count;
            } else {
                append_utf8(out, c);
            }
        }
        if (count) {
            s.narration = std::move(out);
            total += count;
        }
    }
    if (total) log.push_back(std::string(kCoinHead.get()) + std::to_string(total) + std::string(kCoinTail.get()));
}

std::string_view sentence_end_for(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += utf8_step(text, i, c);
        if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF) ||
            (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF))
            return "。";
    }
    return ".";
}

std::optional<std::string> finish_rebuilt_text(std::string_view joined) {
    static constexpr std::string_view kTrailing[] = {"，", ",", "：", ":", "、"};
    static constexpr std::string_view kEnds[] = {"。", ".", "！", "!", "？", "?"};
    std::string text(trim_unicode_white(joined));
    for (bool cut = true; cut && !text.empty();) {
        cut = false;
        for (auto m : kTrailing)
            if (text.ends_with(m)) {
                text.resize(text.size() - m.size());
                cut = true;
                break;
            }
    }
    if (char_count(text) <= 3) return std::nullopt;
    bool ended = false;
    for (auto m : kEnds) ended = ended || text.ends_with(m);
    // The full stop of the narration's own script: "。" would end an English line oddly.
    if (!ended) text += sentence_end_for(text);
    return text;
}

std::vector<std::string_view> split_at_clause_marks(std::string_view text) {
    static constexpr std::string_view kMarks[] = {"，", ",", "。", ".", "；", ";", "！", "!", "？", "?", "：", ":"};
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 0;
        for (auto m : kMarks)
            if (text.substr(i, m.size()) == m) {
                len = m.size();
                break;
            }
        if (!len) {
            ++i;
            continue;
        }
        i += len;
        out.push_back(text.substr(start, i - start));
        start = i;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

bool keeps_cutscene_clause(std::string_view clause) {
    if (!contains_any_word(clause, kCutsceneWordView.get())) return true;
    const std::string_view chars = kCutsceneChars.get();
    for (std::size_t i = 0; i < clause.size();) {
        char32_t c;
        const std::size_t len = utf8_step(clause, i, c);
        if ((c >= '0' && c <= '9') || chars.find(clause.substr(i, len)) != std::string_view::npos)
            return false;
        i += len;
    }
    return true;
}

void trim_cutscene_claims(std::string_view style, const std::vector<TimeSpan>& cutscenes, std::vector<DirSeg>& segs,
                          std::vector<std::string>& log) {
    if ((style != "game_fun" && style != "game_epic") || cutscenes.empty()) return;
    std::size_t changed = 0;
    for (auto& s : segs) {
        if (!s.keep) continue;
        const bool inside = std::any_of(cutscenes.begin(), cutscenes.end(), [&](const TimeSpan& c) {
            return c.first - 0.5 <= s.t_start && s.t_start < c.second;
        });
        if (!inside) continue;
        std::string kept;
        bool cut = false;
        for (auto clause : split_at_clause_marks(s.narration)) {
            if (keeps_cutscene_clause(clause)) kept.append(clause);
            else cut = true;
        }
        if (!cut) continue;
        ++changed;
        if (auto text = finish_rebuilt_text(kept)) s.narration = std::move(*text);
        else s.keep = false;
    }
    if (changed) log.push_back(std::string(kCutHead.get()) + std::to_string(changed) + std::string(kCutTail.get()));
}

bool is_unsupported_scene_claim(const std::vector<VisibleScene>& scenes, double t_start, std::string_view phrase) {
    for (std::string_view term : kClaimSubjectView.get()) {
        if (term.empty() || phrase.find(term) == std::string_view::npos) continue;
        if (!contains_any_word(phrase, kClaimWordView.get())) continue;
        if (scenes.empty()) return true;
        const bool supported = std::any_of(scenes.begin(), scenes.end(), [&](const VisibleScene& sc) {
            return sc.text && std::fabs(sc.t - t_start) <= 10.0 && sc.text->find(term) != std::string::npos &&
                   contains_any_word(*sc.text, kClaimConfirmView.get());
        });
        if (!supported) return true;
    }
    return false;
}

void drop_unsupported_scene_claims(const std::vector<VisibleScene>& scenes, std::vector<DirSeg>& segs,
                                   std::vector<std::string>& log) {
    std::size_t changed = 0;
    for (auto& s : segs) {
        if (!s.keep) continue;
        const auto phrases = split_phrases(s.narration);
        std::string kept;
        bool any = false;
        for (auto p : phrases) {
            if (is_unsupported_scene_claim(scenes, s.t_start, p)) any = true;
            else kept.append(p);
        }
        if (!any) continue;
        ++changed;
        if (auto text = finish_rebuilt_text(kept)) s.narration = std::move(*text);
        else s.keep = false;
    }
    if (changed) log.push_back(std::string(kClaimHead.get()) + std::to_string(changed) + std::string(kClaimTail.get()));
}

void notice_listed_phrases(const std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    std::size_t matches = 0;
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const DirSeg& s = segs[i];
        const std::string_view text = trim_unicode_white(s.narration);
        if (!s.keep || text.empty()) continue;
        if (s.at && std::isfinite(*s.at)) continue;
        for (std::string_view phrase : kMomentPhraseView.get()) {
            if (phrase.empty() || text.find(phrase) == std::string_view::npos) continue;
            ++matches;
            if (shown.size() < 5) shown.push_back("#" + std::to_string(i) + format_first_items({std::string(phrase)}, 1)[0]);
            break;
        }
    }
    if (matches == 0) return;
    std::string joined;
    for (std::size_t k = 0; k < shown.size(); ++k) joined += (k ? "、" : "") + shown[k];
    log.push_back(std::string(kNoticeHead.get()) + std::to_string(matches) + std::string(kNoticeMid.get()) + joined);
}

}  // namespace velkaro::director
