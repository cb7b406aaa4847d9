#include "director_rules/style_stages.h"

#include <algorithm>

#include "director_rules/requests.h"
#include "director_rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Hype words a generated narration leans on too often.
VK_PROTECTED_WORDS(kOveruseWords, "史诗级", "神操作", "教科书级", "不可思议", "令人窒息", "燃爆", "炸裂", "逆天",
                   "绝杀", "丝滑", "极限操作", "名场面", "高光时刻", "无解", "拉满", "天秀", "惊天逆转",
                   "epic", "insane", "legendary", "clutch", "incredible", "unbelievable", "godlike", "masterclass");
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
        if (!s.keep || trim_unicode_white(s.narration).empty()) continue;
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
        if (!s.keep || trim_unicode_white(s.narration).empty()) continue;
        for (std::string_view w : kOveruseView.get()) {
            // A segment muted for one word is out of the plan: it counts for no later word.
            if (!s.keep) break;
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
