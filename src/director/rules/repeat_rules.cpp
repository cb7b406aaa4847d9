// Repetition across a plan: phrases in more than two segments, and clauses that repeat an
// earlier segment.
#include "director/rules/utf8_step.h"
#include "director/rules/repeat_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "director/rules/clauses.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kPhraseTrimOpen, "♻「");
VK_PROTECTED_TEXT(kPhraseTrimOutcome, "」用滥的词句删去");
VK_PROTECTED_TEXT(kPhraseDropOpen, "♻✗「");
VK_PROTECTED_TEXT(kPhraseDropOutcome, "」用滥的词句整段删");
VK_PROTECTED_TEXT(kRepeatTrimOpen, "「");
VK_PROTECTED_TEXT(kRepeatTrimOutcome, "」重复删");
VK_PROTECTED_TEXT(kRepeatDropOpen, "『");
VK_PROTECTED_TEXT(kRepeatDropOutcome, "』整段删");
// A clause beginning with one of these leans on the one before it.
VK_PROTECTED_WORDS(kNextClauseOpeners, "而且", "但是", "所以", "然后", "也", "还", "and", "but", "so", "then");

bool counts(const DirSeg& s) { return s.keep && !is_unicode_blank(s.narration); }

bool exempt_by_key_word(const DirSeg& seg, std::string_view clause) {
    const auto kw = key_word_of(seg);
    return kw && clause.find(*kw) != std::string_view::npos;
}

// Applies the clause result to the segment and gives the note. `before` may view the
// segment's own narration: its excerpt is taken before the narration is replaced.
std::string finish(DirSeg& seg, std::string_view before, std::string rebuilt, std::string_view trim_open,
                   std::string_view trim_outcome, std::string_view drop_open, std::string_view drop_outcome) {
    const std::string excerpt = first_chars(before, 16);
    if (rewrite_or_drop(seg, std::move(rebuilt))) return std::string(trim_open) + excerpt + std::string(trim_outcome);
    return std::string(drop_open) + excerpt + std::string(drop_outcome);
}

}  // namespace

std::optional<double> repeat_rules_lookback(std::string_view style) {
    if (style == "game" || style == "game_fun" || style == "game_musing") return std::numeric_limits<double>::infinity();
    if (style == "game_epic") return 120.0;
    return std::nullopt;
}

namespace {

// The windows of collect_phrase_windows as stretches of the comparable form `form` (of
// `units` units), each once, appended to `out`: a Latin form is " w1 w2 … " with one
// space between words, so a window of words " wi … wj " is the stretch from the space
// before wi to the one after wj; an East-Asian form is valid UTF-8, so a window of n
// characters is the stretch of its bytes between their starts.
void append_phrase_windows(std::string_view form, std::size_t units, std::size_t n, std::vector<std::string_view>& out) {
    const std::size_t from = out.size();
    std::vector<std::size_t> cuts;  // the spaces of a Latin form, or the character starts and the end
    if (!form.empty() && form.front() == ' ') {
        const std::size_t w = std::max<std::size_t>(2 * n / 3, 3);
        if (units < w) return;
        for (std::size_t i = 0; i < form.size(); ++i)
            if (form[i] == ' ') cuts.push_back(i);
        for (std::size_t i = 0; i + w < cuts.size(); ++i) out.push_back(form.substr(cuts[i], cuts[i + w] - cuts[i] + 1));
    } else {
        cuts.reserve(form.size() / 3 + 2);
        for (std::size_t i = 0; i < form.size();) {
            cuts.push_back(i);
            char32_t c;
            i += utf8_step(form, i, c);
        }
        cuts.push_back(form.size());
        const std::size_t count = cuts.size() - 1;
        if (n == 0 || count < n) return;
        out.reserve(out.size() + count - n + 1);
        for (std::size_t i = 0; i + n <= count; ++i) out.push_back(form.substr(cuts[i], cuts[i + n] - cuts[i]));
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(from), out.end()), out.end());
}

}  // namespace

ShingleSet collect_phrase_windows(std::string_view text, std::size_t n) {
    const auto form = comparable_form(text);
    std::vector<std::string_view> windows;
    append_phrase_windows(form.text, form.units, n, windows);
    ShingleSet out;
    for (std::string_view w : windows) out.emplace(w);
    return out;
}

std::vector<bool> flag_clauses_with_overused_windows(const std::vector<std::string_view>& clauses, const DirSeg& seg,
                                                     const std::vector<std::string>& overused) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        if (exempt_by_key_word(seg, c)) {
            flags.push_back(false);
            continue;
        }
        const std::string form = comparable_form(c).text;
        flags.push_back(std::any_of(overused.begin(), overused.end(),
                                    [&](const std::string& w) { return form.find(w) != std::string::npos; }));
    }
    return flags;
}

std::vector<std::string> apply_repeated_phrase_rule(std::vector<DirSeg>& segs) {
    constexpr std::size_t kWindow = 6, kLimit = 2;
    std::vector<std::string> notes;
    // Each counted segment's comparable form and its windows, stretches of that form, read
    // again below: a segment changes only once its own windows have been read, and the
    // forms stay where they are, so the windows stay those of its narration.
    std::vector<std::string> forms(segs.size());
    std::vector<std::vector<std::string_view>> windows(segs.size());
    std::unordered_map<std::string_view, std::size_t> seg_counts;
    bool any_overused = false;
    for (std::size_t k = 0; k < segs.size(); ++k)
        if (counts(segs[k])) {
            ComparableForm form = comparable_form(segs[k].narration);
            forms[k] = std::move(form.text);
            append_phrase_windows(forms[k], form.units, kWindow, windows[k]);
            for (std::string_view w : windows[k]) any_overused = ++seg_counts[w] > kLimit || any_overused;
        }
    if (!any_overused) return notes;
    std::unordered_map<std::string_view, std::size_t> running;
    for (std::size_t k = 0; k < segs.size(); ++k) {
        auto& s = segs[k];
        if (!counts(s)) continue;
        std::vector<std::string> overused;
        for (std::string_view w : windows[k])
            if (seg_counts.find(w)->second > kLimit && ++running[w] > kLimit) overused.emplace_back(w);
        if (overused.empty()) continue;
        const std::string before = s.narration;
        const auto clauses = split_clauses(before);
        const auto flags = flag_clauses_with_overused_windows(clauses, s, overused);
        if (std::find(flags.begin(), flags.end(), true) == flags.end()) continue;
        notes.push_back(finish(s, before, rejoin_clauses(drop_flagged_clauses(clauses, flags)), kPhraseTrimOpen.get(),
                               kPhraseTrimOutcome.get(), kPhraseDropOpen.get(), kPhraseDropOutcome.get()));
    }
    return notes;
}

std::vector<bool> flag_repeat_clauses(const std::vector<std::string_view>& clauses, const DirSeg& seg,
                                      const std::vector<RememberedClause>& memory, double lookback) {
    std::vector<bool> flags;
    for (auto c : clauses) {
        bool repeat = false;
        if (!exempt_by_key_word(seg, c)) {
            const auto form = comparable_form(c);
            if (form.units >= 5)
                for (const auto& m : memory) {
                    if (!(lookback >= seg.t_start - m.start)) continue;
                    const bool compared =
                        form.units > 8 || !seg.at || !m.moment || std::abs(*seg.at - *m.moment) <= 3;
                    if (!compared) continue;
                    if (m.form.find(form.text) != std::string::npos || form.text.find(m.form) != std::string::npos) {
                        repeat = true;
                        break;
                    }
                }
        }
        flags.push_back(repeat);
    }
    return flags;
}

std::vector<bool> flag_cuttable_repeats(const std::vector<std::string_view>& clauses, const std::vector<bool>& repeats) {
    const std::size_t n = clauses.size();
    std::vector<bool> cut(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (!repeats[i] || closes_sentence(clauses[i]) || comparable_form(clauses[i]).units > 6) continue;
        if (i == 0 || repeats[i - 1] || closes_sentence(clauses[i - 1])) continue;
        if (i + 1 >= n || repeats[i + 1]) continue;
        if (count_alphanumeric(clauses[i + 1]) <= 5) continue;
        const std::string_view next = skip_leading_white(clauses[i + 1]);
        const auto openers = kNextClauseOpeners.get();
        if (std::any_of(openers.begin(), openers.end(), [&](std::string_view o) { return !o.empty() && next.starts_with(o); }))
            continue;
        cut[i] = true;
    }
    return cut;
}

void remember_clauses(std::vector<RememberedClause>& memory, const std::vector<std::string_view>& clauses,
                      const DirSeg& seg) {
    for (auto c : clauses)
        if (auto form = long_clause_form_of(c, 5)) memory.push_back({seg.at, std::move(*form), seg.t_start});
}

std::vector<std::string> apply_cross_segment_repeat_rule(std::vector<DirSeg>& segs, double lookback) {
    std::vector<std::string> notes;
    std::vector<RememberedClause> memory;
    std::vector<std::string_view> clauses;  // the segment's, viewing its narration until finish replaces it
    for (auto& s : segs) {
        if (!counts(s)) continue;
        split_clauses_into(s.narration, clauses);
        const auto repeats = flag_repeat_clauses(clauses, s, memory, lookback);
        const auto cut = flag_cuttable_repeats(clauses, repeats);
        std::vector<bool> drop(clauses.size());
        for (std::size_t i = 0; i < clauses.size(); ++i) drop[i] = repeats[i] && !cut[i];
        auto survivors = drop_flagged_clauses(clauses, drop);
        std::erase_if(survivors, [&](std::string_view v) {
            for (std::size_t i = 0; i < clauses.size(); ++i)
                if (cut[i] && clauses[i].data() == v.data()) return true;
            return false;
        });
        remember_clauses(memory, survivors, s);
        if (std::find(repeats.begin(), repeats.end(), true) == repeats.end()) continue;
        // s.narration is read by finish for its excerpt before it is replaced
        notes.push_back(finish(s, s.narration, rejoin_clauses(survivors), kRepeatTrimOpen.get(), kRepeatTrimOutcome.get(),
                               kRepeatDropOpen.get(), kRepeatDropOutcome.get()));
    }
    return notes;
}

}  // namespace velkaro::director
