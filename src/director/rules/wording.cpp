// Wording checks of the clause classifiers: time frames, address, over-used phrases,
// reference reuse, and the clause rewriter.
#include "director/rules/wording.h"
#include "director/rules/utf8_step.h"

#include <algorithm>

#include "director/rules/clauses.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_WORDS(kFrameWords, "开团", "团灭", "开打", "决战", "the pull", "wipe");
VK_PROTECTED_WORDS(kFrameExemptions, "每次", "每当", "every ");
VK_PROTECTED_TEXT(kAfterMatchGuards, "们的");
VK_PROTECTED_WORDS(kPrefixExemptions1, "对队友说", "告诉", "问");
VK_PROTECTED_WORDS(kClauseExemptions, "你们", "迷你", "你好");
VK_PROTECTED_WORDS(kPrefixExemptions2, "如果", "当");
VK_PROTECTED_WORDS(kDruidWords, "变熊", "猎豹形态", "枭兽形态", "树人形态");
VK_PROTECTED_WORDS(kRewriteTriggers, "大家", "各位", "观众");
VK_PROTECTED_TEXT(kRewriteReplacement, "我");

constexpr std::string_view kTimeMarkers[] = {"时", "時", "的时候", "的時候", "前", "之前"};

bool has_piece(std::string_view text, std::string_view p) { return text.find(p) != std::string_view::npos; }

std::string alnum_text(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(text))
        if (is_alphanumeric(c)) append_utf8(out, c);
    return out;
}

std::vector<std::string> format_pairs(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                                      const std::vector<DirSeg>& segs, std::size_t limit, std::string_view link) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < pairs.size() && k < limit; ++k) {
        const auto [j, i] = pairs[k];
        const std::string_view narration = i < segs.size() ? std::string_view(segs[i].narration) : std::string_view();
        out.push_back("#" + std::to_string(i) + "「" + note_excerpt(narration) + std::string(link) + std::to_string(j));
    }
    return out;
}

}  // namespace

std::vector<bool> flag_mentions_missing_time_frame(const std::vector<std::string_view>& phrases) {
    std::vector<bool> flags;
    for (auto phrase : phrases) {
        const std::string lower = lower_full(phrase);
        std::optional<std::pair<std::size_t, std::size_t>> best;  // position, length
        for (auto w : kFrameWords.get()) {
            if (w.empty()) continue;
            const std::string lw = lower_full(w);
            const auto at = lower.find(lw);
            if (at == std::string::npos) continue;
            if (!best || at < best->first || (at == best->first && lw.size() < best->second)) best = {at, lw.size()};
        }
        bool flag = false;
        if (best && !contains_any_word(std::string_view(lower).substr(0, best->first), kFrameExemptions.get())) {
            const std::string_view after = std::string_view(lower).substr(best->first + best->second);
            flag = std::none_of(std::begin(kTimeMarkers), std::end(kTimeMarkers),
                                [&](std::string_view m) { return after.starts_with(m); });
        }
        flags.push_back(flag);
    }
    return flags;
}

std::vector<std::string> druid_class_words() {
    std::vector<std::string> out;
    for (auto w : kDruidWords.get()) out.emplace_back(w);
    return out;
}

std::vector<bool> flag_second_person_clauses(const std::vector<std::string_view>& clauses, const Regex& pattern,
                                             const std::vector<std::string>& class_words) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        bool flag = false;
        if (const auto m = pattern.find(c)) {
            const std::string_view after = c.substr(m->end);
            const std::string_view prefix = c.substr(0, m->start);
            bool guarded = false;
            if (!after.empty()) {
                char32_t next;
                utf8_step(after, 0, next);
                std::string one;
                append_utf8(one, next);
                guarded = has_piece(kAfterMatchGuards.get(), one);
            }
            flag = !guarded && !contains_any_word(prefix, kPrefixExemptions1.get()) && !contains_any_word(c, kClauseExemptions.get()) &&
                   !after.starts_with("你") &&
                   std::none_of(class_words.begin(), class_words.end(), [&](const std::string& w) { return has_piece(prefix, w); }) &&
                   !contains_any_word(prefix, kPrefixExemptions2.get());
        }
        flags.push_back(flag);
    }
    return flags;
}

std::vector<bool> flag_repeated_clauses(const std::vector<std::string_view>& clauses, bool word_mode,
                                        const std::vector<std::string>& overused) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        std::string form;
        if (word_mode) {
            for (const auto& w : lower_words(c)) {
                if (!form.empty()) form += ' ';
                form += w;
            }
        } else {
            form = alnum_text(c);
        }
        flags.push_back(std::any_of(overused.begin(), overused.end(), [&](const std::string& p) { return has_piece(form, p); }));
    }
    return flags;
}

void ascii_letter_words(std::string_view lower, std::vector<std::string_view>& out) {
    const auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
    for (std::size_t i = 0; i < lower.size();) {
        if (!letter(lower[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < lower.size() && letter(lower[j])) ++j;
        out.push_back(lower.substr(i, j - i));
        i = j;
    }
}

bool ascii_letters_term(std::string_view term) {
    return !term.empty() && std::all_of(term.begin(), term.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    });
}

std::vector<bool> flag_clauses_listed_lower(const std::vector<std::string_view>& clauses,
                                            const std::vector<std::string>& terms) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        const std::string lower = lower_full(c);
        std::vector<std::string_view> words;
        ascii_letter_words(lower, words);
        bool flag = false;
        for (const auto& t : terms) {
            if (ascii_letters_term(t) ? std::find(words.begin(), words.end(), std::string_view(t)) != words.end() : has_piece(c, t)) {
                flag = true;
                break;
            }
        }
        flags.push_back(flag);
    }
    return flags;
}

std::vector<bool> flag_clauses_reusing_reference_text(const std::vector<std::string_view>& clauses, std::size_t n,
                                                      const ShingleSet& reference, const ShingleSet& used) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        const auto cps = utf8_code_points(alnum_text(c));
        bool flag = false;
        if (cps.size() >= n && !used.empty()) {
            ShingleSet windows;
            insert_char_windows(std::u32string(cps.begin(), cps.end()), n, windows);
            flag = std::any_of(windows.begin(), windows.end(),
                               [&](const std::string& w) { return reference.contains(w) && used.contains(w); });
        }
        flags.push_back(flag);
    }
    return flags;
}

void record_reused_reference_windows(ShingleSet windows, const ShingleSet& reference, ShingleSet& used) {
    for (auto& w : windows)
        if (reference.contains(w)) used.insert(w);
}

std::vector<std::string> rewrite_clauses_by_pattern(const std::vector<std::string_view>& clauses, const Regex& pattern) {
    std::vector<std::string> out;
    for (auto c : clauses)
        out.push_back(contains_any_word(c, kRewriteTriggers.get()) ? pattern.replace_all(c, kRewriteReplacement.get())
                                                         : std::string(c));
    return out;
}

std::vector<std::string> format_collapsed_narrations(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                                                     const std::vector<DirSeg>& segs, std::size_t limit) {
    return format_pairs(pairs, segs, limit, "」≈#");
}

std::vector<std::string> format_collapsed_narrations_b(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                                                       const std::vector<DirSeg>& segs, std::size_t limit) {
    return format_pairs(pairs, segs, limit, "」⊂#");
}

}  // namespace velkaro::director
