#include <string>
#include <string_view>
#include <vector>

#include "director_rules/building_blocks.h"
#include "director_rules/text_forms.h"
#include "director_rules/text_stages.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Words that tie a clause to the one after it: kept alone they would dangle.
VK_PROTECTED_WORDS(kConnectives, "但是", "可是", "然而", "不过", "而且", "并且", "所以", "因此", "因为", "于是", "然后",
                   "but", "and", "so", "because", "then", "while");
VK_WORD_LIST_VIEW(kConnectiveView, kConnectives);
// Openers that carry no content of their own.
VK_PROTECTED_WORDS(kFillers, "嗯", "啊", "哎", "那么", "好的", "其实", "Well", "well", "Um", "um", "So", "so", "Okay", "okay");
VK_WORD_LIST_VIEW(kFillerView, kFillers);

constexpr std::string_view kClauseMarks[] = {"，", ",", "。", ".", "；", ";", "！", "!", "？", "?"};
constexpr std::string_view kSentenceMarks[] = {"。", ".", "！", "!", "？", "?"};
constexpr std::string_view kDash = "—";

bool ends_sentence(std::string_view clause) {
    for (auto m : kSentenceMarks)
        if (clause.ends_with(m)) return true;
    return false;
}

std::string_view strip_trailing_marks(std::string_view s) {
    for (bool cut = true; cut;) {
        cut = false;
        s = trim_unicode_white(s);
        for (auto m : kClauseMarks)
            if (s.ends_with(m)) {
                s.remove_suffix(m.size());
                cut = true;
            }
        if (s.ends_with(kDash)) {
            s.remove_suffix(kDash.size());
            cut = true;
        }
    }
    return s;
}

bool ends_with_connective(std::string_view clause) {
    const std::string_view low = strip_trailing_marks(clause);
    for (auto c : kConnectiveView.get())
        if (!c.empty() && low.ends_with(c)) return true;
    return false;
}

}  // namespace

std::vector<std::string_view> split_clauses(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, kDash.size()) == kDash) {
            while (text.substr(i, kDash.size()) == kDash) i += kDash.size();
            out.push_back(text.substr(start, i - start));
            start = i;
            continue;
        }
        std::size_t len = 0;
        for (auto m : kClauseMarks)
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

std::vector<std::string_view> drop_flagged_clauses(const std::vector<std::string_view>& clauses,
                                                   const std::vector<bool>& flags) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < clauses.size()) {
        std::size_t end = i;  // one past the sentence's last clause
        while (end < clauses.size() && !ends_sentence(clauses[end])) ++end;
        if (end < clauses.size()) ++end;
        std::size_t flagged = end;
        for (std::size_t k = i; k < end; ++k)
            if (k < flags.size() && flags[k]) {
                flagged = k;
                break;
            }
        const bool drop_lead = flagged < end && flagged > i && ends_with_connective(clauses[flagged - 1]);
        if (!drop_lead)
            for (std::size_t k = i; k < flagged; ++k) out.push_back(clauses[k]);
        i = end;
    }
    return out;
}

std::string rejoin_clauses(const std::vector<std::string_view>& clauses) {
    std::string joined;
    for (auto c : clauses) joined.append(c);
    std::string text(trim_unicode_white(joined));
    static constexpr std::string_view kTrailing[] = {"，", ",", "；", ";", "—"};
    for (bool cut = true; cut && !text.empty();) {
        cut = false;
        for (auto m : kTrailing)
            if (std::string_view(text).ends_with(m)) {
                text.resize(text.size() - m.size());
                cut = true;
            }
    }
    if (text.empty() || ends_sentence(text)) return text;
    text += sentence_end_for(text);
    return text;
}

bool narration_still_meaningful(const DirSeg& seg, std::string_view candidate) {
    const std::size_t n = count_alphanumeric(candidate);
    if (n > 6) return true;
    const std::string_view trimmed = trim_unicode_white(candidate);
    for (auto f : kFillerView.get())
        if (!f.empty() && trimmed.starts_with(f)) return false;
    if (n > 3) return true;
    if (n <= 1) return false;
    if (trimmed.ends_with("！") || trimmed.ends_with("!")) return true;
    const Json* kw = seg.extra_value("keyWord");
    return kw && kw->is_string() && candidate.find(kw->get_ref<const std::string&>()) != std::string_view::npos;
}

}  // namespace velkaro::director
