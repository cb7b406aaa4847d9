// Wording checks of the clause classifier family: time frames, address, over-used phrases
// and terms, reference-text reuse; the clause rewriter and pair notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/compare_forms.h"

namespace velkaro {
class Regex;
}

namespace velkaro::director {

// A frame word not followed by a time marker (时, 的时候, 前, 之前 ...) and not excused before it.
std::vector<bool> flag_mentions_missing_time_frame(const std::vector<std::string_view>& phrases);
// The four further class words of a druid.
std::vector<std::string> druid_class_words();
std::vector<bool> flag_second_person_clauses(const std::vector<std::string_view>& clauses, const Regex& pattern,
                                             const std::vector<std::string>& class_words);
std::vector<bool> flag_repeated_clauses(const std::vector<std::string_view>& clauses, bool word_mode,
                                        const std::vector<std::string>& overused);
// The runs of ASCII letters of `lower`, a lower-cased text, as views of it: the words a
// term of ASCII letters alone (ascii_letters_term) is one of.
void ascii_letter_words(std::string_view lower, std::vector<std::string_view>& out);
bool ascii_letters_term(std::string_view term);
std::vector<bool> flag_clauses_listed_lower(const std::vector<std::string_view>& clauses,
                                            const std::vector<std::string>& terms);
std::vector<bool> flag_clauses_reusing_reference_text(const std::vector<std::string_view>& clauses, std::size_t n,
                                                      const ShingleSet& reference, const ShingleSet& used);
void record_reused_reference_windows(ShingleSet windows, const ShingleSet& reference, ShingleSet& used);
std::vector<std::string> rewrite_clauses_by_pattern(const std::vector<std::string_view>& clauses, const Regex& pattern);
// "#i「excerpt」≈#j" per pair (at most `limit`); the _b form writes "⊂".
std::vector<std::string> format_collapsed_narrations(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                                                     const std::vector<DirSeg>& segs, std::size_t limit);
std::vector<std::string> format_collapsed_narrations_b(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                                                       const std::vector<DirSeg>& segs, std::size_t limit);

// What a sentence filter did: the excerpt of each narration it changed or dropped, and
// how many segments it dropped.
struct BodyDropResult {
    std::vector<std::string> excerpts;
    std::size_t dropped = 0;
};

}  // namespace velkaro::director
