// The closing rules of the text-rules pass: in musing narration, the stray fragments left
// right after a dropped segment; in every style, a "keyWord" the narration no longer says.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "director/rules/clauses.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/utf8_step.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

// A fragment holding one of these stands on its own however short it is.
VK_PROTECTED_WORDS(kFragmentKeepWords, "！", "!", "？", "?", "哈哈", "好", "对", "终于", "稳了");
// A fragment opening with one of these starts a new thought and is left alone.
VK_PROTECTED_WORDS(kFragmentExemptPrefixes, "说起来", "话说", "对了", "另外", "接下来", "现在", "这时");
// Connectives that point back at the dropped text, cut from the start of a fragment.
VK_PROTECTED_WORDS(kFragmentConnectives, "所以说", "所以", "因此", "然后", "而且", "不过", "但是", "可是", "于是",
                   "并且", "而", "但", "也就是说", "So ", "And ", "But ", "Then ");

VK_PROTECTED_TEXT(kTailTag, "删：「");
VK_PROTECTED_TEXT(kTailText, "」紧跟在被删段落后面，太短，单独念出来不成话，整段删除");
VK_PROTECTED_TEXT(kCutTag, "改：「");
VK_PROTECTED_TEXT(kCutText, "」去掉承接被删内容的开头「");
VK_PROTECTED_TEXT(kCutCloser, "」");
VK_PROTECTED_TEXT(kCutDroppedTag, "删：「");
VK_PROTECTED_TEXT(kCutDroppedText, "」去掉连接词后无话");
VK_PROTECTED_TEXT(kFragmentLeadIn, "闲聊风格：处理被删段落之后剩下的半句与悬空连接词，共 ");
VK_PROTECTED_TEXT(kFragmentMiddle, " 段：");
VK_PROTECTED_TEXT(kKeyWordLeadIn, "旁白里已不再出现关键词的段落，去掉关键词与锚定时间，共 ");
VK_PROTECTED_TEXT(kKeyWordTail, " 段");

// 79. Musing: a short tail or a dangling connective right after a dropped segment.
void repair_fragments_after_drops(TextRulesRun& run) {
    auto& segs = run.segs;
    std::vector<std::string> notes;
    for (std::size_t i = 1; i < segs.size(); ++i) {
        DirSeg& seg = segs[i];
        const DirSeg& prev = segs[i - 1];
        if (prev.keep || !seg.keep || !(std::abs(seg.t_start - prev.t_end) <= 1.0)) continue;
        if (extra_flag_true(seg, "opener")) continue;
        const std::string_view fragment = skip_leading_white(seg.narration);
        const std::string first14 = first_chars(fragment, 14);
        if (!contains_any_word(fragment, kFragmentKeepWords.get()) && !seg.ev && !seg.at &&
            count_alphanumeric(fragment) < 7) {
            seg.keep = false;
            notes.push_back(fmt::format("{}{}{}", kTailTag.get(), first14, kTailText.get()));
            continue;
        }
        const auto exempt = kFragmentExemptPrefixes.get();
        if (std::any_of(exempt.begin(), exempt.end(),
                        [&](std::string_view p) { return !p.empty() && fragment.starts_with(p); }))
            continue;
        const auto connectives = kFragmentConnectives.get();
        const auto c = std::find_if(connectives.begin(), connectives.end(),
                                    [&](std::string_view w) { return !w.empty() && fragment.starts_with(w); });
        if (c == connectives.end()) continue;
        std::string_view rest = fragment.substr(c->size());
        while (true) {
            if (rest.starts_with("，")) rest.remove_prefix(std::string_view("，").size());
            else if (rest.starts_with(",")) rest.remove_prefix(1);
            else break;
        }
        if (count_alphanumeric(rest) >= 4) {
            notes.push_back(fmt::format("{}{}{}{}{}", kCutTag.get(), first14, kCutText.get(), *c, kCutCloser.get()));
            seg.narration = std::string(rest);
        } else {
            seg.keep = false;
            notes.push_back(fmt::format("{}{}{}", kCutDroppedTag.get(), first14, kCutDroppedText.get()));
        }
    }
    append_rule_summary(run.log, kFragmentLeadIn.get(), notes, kFragmentMiddle.get(), notes.size());
}

// 80. A "keyWord" the narration no longer contains goes, and `at` with it. The last extra
// field takes its place, as in every removal of an extra field.
void clear_unsaid_key_words(TextRulesRun& run) {
    std::size_t cleared = 0;
    for (DirSeg& seg : run.segs) {
        const auto key = key_word_of(seg);
        if (!key || seg.narration.find(*key) != std::string::npos) continue;
        seg.remove_extra("keyWord");
        seg.at.reset();
        ++cleared;
    }
    if (cleared > 0) run.log.push_back(fmt::format("{}{}{}", kKeyWordLeadIn.get(), cleared, kKeyWordTail.get()));
}

}  // namespace

void run_closing_rules(TextRulesRun& run) {
    if (run.style == "game_musing") repair_fragments_after_drops(run);
    clear_unsaid_key_words(run);
}

// Decodes every protected text of the group and compiles its patterns.
std::size_t build_closing_literals() {
    return build_cells(kFragmentKeepWords, kFragmentExemptPrefixes, kFragmentConnectives, kTailTag, kTailText, kCutTag,
                       kCutText, kCutCloser, kCutDroppedTag, kCutDroppedText, kFragmentLeadIn, kFragmentMiddle,
                       kKeyWordLeadIn, kKeyWordTail);
}

}  // namespace velkaro::director
