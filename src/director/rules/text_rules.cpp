// The entry of the text-rules pass: held segments out and back around the pipeline, then,
// for narration in languages other than Chinese, the sentence breaks the rules turned into
// commas are put back and the leftovers that no longer say anything are dropped.
#include "director/rules/text_rules.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "director/rules/clauses.h"
#include "director/rules/compare_forms.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_flags_casts.h"
#include "director/rules/text_rules_pass.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

VK_PROTECTED_TEXT(kRepairLeadIn, "英文句读修复：逗号改回句号，共");
VK_PROTECTED_TEXT(kRepairMiddle, "段: ");
VK_PROTECTED_TEXT(kLeftoverLeadIn, "英文残句清理：删减后只剩片段不成句的段落: ");
VK_PROTECTED_TEXT(kLeftoverMiddle, "段: ");

bool holds_cjk_ideograph(std::string_view text) {
    for (char32_t c : u32_chars(text)) {
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    }
    return false;
}

// The narration trimmed of white space and of trailing sentence marks and spaces.
std::string_view leftover_core(std::string_view narration) {
    return trim_trailing_punctuation(trim_unicode_white(narration));
}

bool is_leftover(std::string_view narration, const std::vector<std::string>& starting) {
    const std::string_view core = leftover_core(narration);
    const std::size_t comma = core.find(", ");
    const std::string_view head = comma == std::string_view::npos ? core : core.substr(0, comma);
    return std::any_of(starting.begin(), starting.end(), [&](const std::string& s) {
        return s.size() > narration.size() && s.find(head) != std::string::npos;
    });
}

bool too_short_to_stand(std::string_view narration) {
    const std::vector<std::string_view> words = split_unicode_white(leftover_core(narration));
    if (words.size() <= 3) return true;
    if (words.size() > 5) return false;
    static constexpr std::string_view kWeakOpeners[] = {"so",  "or",   "and",   "but",
                                                        "yet", "then", "still", "meanwhile"};
    const std::string first = ascii_lower(words.front());
    return std::find(std::begin(kWeakOpeners), std::end(kWeakOpeners), first) != std::end(kWeakOpeners);
}

bool starting_text_breaks_here(const std::vector<std::string>& starting, const std::string& before,
                               const std::string& after) {
    const std::string closed = before + ".";
    const std::string full_stop = ". " + after;
    const std::string exclaimed = "! " + after;
    const std::string asked = "? " + after;
    return std::any_of(starting.begin(), starting.end(), [&](const std::string& s) {
        return s.find(closed) != std::string::npos || s.find(full_stop) != std::string::npos ||
               s.find(exclaimed) != std::string::npos || s.find(asked) != std::string::npos;
    });
}

bool is_upper_case(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

// ", " + a capitalised word becomes ". " where a starting text had the full stop there.
std::string repair_comma_breaks(std::string_view narration, const std::vector<std::string>& starting) {
    const std::u32string chars = u32_chars(narration);
    std::string out;
    out.reserve(narration.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (c == U',' && i + 2 < chars.size() && chars[i + 1] == U' ' && is_upper_case(chars[i + 2])) {
            std::string word;
            take_word_chars(std::u32string_view(chars).substr(i + 2), word);
            if (word != "I" && !word.starts_with("I'")) {
                const std::size_t from = i >= 12 ? i - 12 : 0;
                const std::string before = utf8_text(std::u32string_view(chars).substr(from, i - from));
                const std::string after = utf8_text(std::u32string_view(chars).substr(i + 2, 24));
                if (starting_text_breaks_here(starting, before, after)) {
                    out += '.';
                    continue;
                }
            }
        }
        append_utf8(out, c);
    }
    return out;
}

// Steps after the pipeline for narration outside Chinese: comma repair and leftover drop.
void mend_non_chinese_narration(std::vector<DirSeg>& segs, const std::vector<std::string>& starting,
                                std::vector<std::string>& log) {
    const std::unordered_set<std::string> unchanged(starting.begin(), starting.end());
    std::vector<std::string> repairs;
    std::vector<std::string> leftovers;
    for (DirSeg& seg : segs) {
        if (!seg.keep || extra_flag_true(seg, hold_key())) continue;
        if (holds_cjk_ideograph(seg.narration) || unchanged.contains(seg.narration)) continue;
        const bool leftover = is_leftover(seg.narration, starting);
        std::string repaired = repair_comma_breaks(seg.narration, starting);
        if (repaired != seg.narration) {
            repairs.push_back(fmt::format("「{}」→「{}」", seg.narration, repaired));
            seg.narration = std::move(repaired);
        }
        if (leftover && too_short_to_stand(seg.narration)) {
            seg.keep = false;
            leftovers.push_back(seg.narration);
        }
    }
    append_rule_summary(log, kRepairLeadIn.get(), repairs, kRepairMiddle.get(), 4);
    append_rule_summary(log, kLeftoverLeadIn.get(), leftovers, kLeftoverMiddle.get(), leftovers.size());
}

}  // namespace

void run_text_rules(std::vector<DirSeg>& segs, std::string_view style, std::string_view lang,
                    std::string_view persona, std::string_view my_class, std::string_view game_ver,
                    const TextRulesEvidence& evidence, std::vector<std::string>& log) {
    // the starting narrations are read only by the mending steps after the pipeline
    const bool chinese = is_chinese_lang(lang);
    const std::vector<std::string> starting = chinese ? std::vector<std::string>{} : snapshot_narrations(segs);
    std::vector<HeldSegment> held = take_held_segments(segs);
    const std::size_t working = segs.size();
    apply_text_rules(segs, style, lang, persona, my_class, game_ver, evidence, log);
    restore_held_segments(segs, std::move(held), working);
    if (chinese) return;
    mend_non_chinese_narration(segs, starting, log);
}

std::size_t build_text_rules_literals() {
    return build_cells(kRepairLeadIn, kRepairMiddle, kLeftoverLeadIn, kLeftoverMiddle) + build_opening_literals() +
           build_game_claim_literals() + build_musing_literals() + build_flag_and_cast_literals() +
           build_pattern_and_class_literals() + build_repeat_literals() + build_closing_literals();
}

}  // namespace velkaro::director
