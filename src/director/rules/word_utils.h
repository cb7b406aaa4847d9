// The word and numeral helpers of the rule passes under the names the text-rules core pass
// calls them by; each is the one implementation of this module (comparison forms, n-gram
// sets, name cuts, clause rebuilding), plus the few operations that only that pass needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/claims.h"
#include "director/rules/clauses.h"
#include "director/rules/compare_forms.h"
#include "director/rules/list_ops.h"

namespace velkaro::director {

// One comparison record per segment: its unit pair set and its letters-and-digits count.
struct ComparisonRecord {
    BigramSet pairs;
    std::size_t alnum_count = 0;
};
std::vector<ComparisonRecord> collect_normalized_tokens(const std::vector<DirSeg>& segs);
// start + the pairs of `a` that `b` holds.
std::size_t count_shared_pairs(const BigramSet& a, const BigramSet& b, std::size_t start);
// The comparison forms with at least `min_units` units.
std::vector<std::string> collect_token_forms(const std::vector<std::string>& texts, std::size_t min_units);
// Rule A of every line (empty results kept).
std::vector<std::string> collect_evidence_names_c(const std::vector<TimedText>& lines);
// trim_end_punct, then white space, of the clauses at the indices.
std::vector<std::string> trim_end_punct_each(const std::vector<std::string_view>& clauses,
                                             const std::vector<std::size_t>& indices);
// The stretch holds the word's first two characters (a word of one character never).
bool contains_word_head(std::u32string_view stretch, std::string_view word);

inline BigramSet normalize_for_compare(std::string_view text) { return bigram_set_of(text); }
inline ComparableForm tokenize_mixed_script(std::string_view text) { return comparable_form(text); }
inline void insert_char_ngrams(ShingleSet& set, const std::u32string& chars, std::size_t n, std::size_t first,
                               std::size_t last) {
    if (last < first) return;
    insert_char_windows(chars, n, set, first, last);
}
inline void insert_word_ngrams(ShingleSet& set, const std::vector<std::string>& words, std::size_t n, std::size_t start) {
    insert_word_window(words, start, n, set);
}
inline void insert_content_word_bigrams(ShingleSet& set, const std::vector<std::string>& words) {
    insert_content_word_pairs(words, set);
}
inline void collect_keys_over_count(ShingleSet& set, std::unordered_map<std::string, std::size_t> counts,
                                    std::size_t threshold) {
    set.merge(keep_counts_above(std::move(counts), threshold));
}
inline std::vector<std::string> collect_evidence_names(const std::vector<TimedText>& lines, double lo, double hi) {
    return collect_colon_tails(lines, lo, hi);
}
inline std::vector<std::string> collect_evidence_names_b(const std::vector<TimedText>& lines, double t) {
    return collect_colon_fields(lines, t);
}
inline std::vector<std::string> clause_text_with_edits(const std::vector<std::string_view>& clauses,
                                                       std::string_view text, const std::vector<TextRewrite>& edits) {
    return rebuild_clauses_with_rewrites(clauses, text, edits);
}
inline std::vector<std::string> collect_normalized_numbers(const std::vector<std::string>& texts) {
    return collect_numeral_normalized_texts(texts);
}
inline void window_has_function_word(ShingleSet& set, const std::u32string& chars, std::size_t i) {
    insert_char_window(chars, i, set);
}
inline bool ends_with_sentence_punct(std::string_view text) { return ends_sentence(text); }

}  // namespace velkaro::director
