// The rule passes' word and numeral helpers under the names the core pass calls.
#include "director/rules/word_utils.h"

#include "director/rules/text_forms.h"
#include "util/text.h"

namespace velkaro::director {

std::vector<ComparisonRecord> collect_normalized_tokens(const std::vector<DirSeg>& segs) {
    std::vector<ComparisonRecord> out;
    out.reserve(segs.size());
    for (const auto& s : segs) out.push_back({bigram_set_of(s.narration), count_alphanumeric(s.narration)});
    return out;
}

std::size_t count_shared_pairs(const BigramSet& a, const BigramSet& b, std::size_t start) {
    if (b.empty()) return start;
    for (const auto& p : a)
        if (b.contains(p)) ++start;
    return start;
}

std::vector<std::string> collect_token_forms(const std::vector<std::string>& texts, std::size_t min_units) {
    std::vector<std::string> out;
    for (const auto& t : texts)
        if (auto f = long_clause_form_of(t, min_units)) out.push_back(std::move(*f));
    return out;
}

std::vector<std::string> collect_evidence_names_c(const std::vector<TimedText>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.emplace_back(name_cut(l.second));
    return out;
}

std::vector<std::string> trim_end_punct_each(const std::vector<std::string_view>& clauses,
                                             const std::vector<std::size_t>& indices) {
    std::vector<std::string> out;
    for (auto i : indices)
        if (i < clauses.size()) out.emplace_back(trim_unicode_white(trim_end_punct(clauses[i])));
    return out;
}

bool contains_word_head(std::u32string_view stretch, std::string_view word) {
    const auto cps = utf8_code_points(word);
    if (cps.size() < 2) return false;
    return stretch.find(std::u32string{cps[0], cps[1]}) != std::u32string_view::npos;
}

}  // namespace velkaro::director
