// Wording checks of the clause classifier family: time frames, address, over-used phrases
// and terms, reference-text reuse; the clause rewriter, pair notes and the body-clause driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director_rules/building_blocks.h"
#include "director_rules/compare_forms.h"

namespace velkaro {
class Regex;
}

namespace velkaro::director {

class WordSet;

// A frame word not followed by a time marker (时, 的时候, 前, 之前 ...) and not excused before it.
std::vector<bool> flag_mentions_missing_time_frame(const std::vector<std::string_view>& phrases);
// The four further class words of a druid.
std::vector<std::string> druid_class_words();
std::vector<bool> flag_second_person_clauses(const std::vector<std::string_view>& clauses, const Regex& pattern,
                                             const std::vector<std::string>& class_words);
std::vector<bool> flag_repeated_clauses(const std::vector<std::string_view>& clauses, bool word_mode,
                                        const std::vector<std::string>& overused);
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

// The rule of the body-clause driver: (clause, previous clause of the sentence) → goes.
using BodyClauseRule = std::function<bool(std::string_view, std::optional<std::string_view>)>;
struct BodyDropResult {
    std::vector<std::string> excerpts;
    std::size_t dropped = 0;
};
// The pieces of each segment's narration and their normalized texts, kept from one
// body-clause rule to the next of a pass; an entry counts only while its narration is
// the segment's narration. A piece's normalized text is made when a rule first needs it.
struct BodyPieceMemo {
    // A piece of a valid narration: its text and then its marks, each a stretch of it.
    struct Span {
        std::size_t text_at = 0, text_size = 0, punct_size = 0;
    };
    struct Entry {
        bool filled = false;
        std::string narration;
        std::vector<Span> spans;            // the pieces of a valid narration
        std::vector<SentencePiece> pieces;  // the pieces of a broken one, decoded
        std::vector<std::string> normalized;
        std::vector<char> made;  // whether normalized[i] is made
        std::vector<char> ends;  // whether piece i's marks end a sentence
        std::size_t size() const { return spans.empty() ? pieces.size() : spans.size(); }
        std::string_view text(std::size_t i) const;
        std::string_view punct(std::size_t i) const;
    };
    std::vector<Entry> entries;
};
// Removes the flagged pieces of every body segment; a segment without letters or digits left goes.
// When `needs` is given, the rule flags no piece that holds none of its words, and a
// segment whose narration holds none is passed over uncut.
BodyDropResult drop_flagged_body_clauses(std::vector<DirSeg>& segs, const BodyClauseRule& rule,
                                         BodyPieceMemo* memo = nullptr, const WordSet* needs = nullptr);

}  // namespace velkaro::director
