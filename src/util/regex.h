// The program's regular-expression dialect, on RE2 (linear time, safe on model output).
//
// Dialect: Perl-style syntax, leftmost-first matching (the first written alternative
// wins), case-sensitive unless the pattern turns folding on with "(?i)", no look-around
// and no back-references. Unlike plain RE2 the shorthand classes are Unicode-aware:
//   \d  any decimal digit (\p{Nd}, full-width digits included)
//   \s  the Unicode White_Space set (NBSP, U+3000 ideographic space, ...)
//   \w  letters, marks, decimal digits and connector punctuation
// and \D, \S, \W are their complements. \W cannot stand inside a bracketed class (write
// the complement as [^...] instead). \b and \B are refused: the engine only knows ASCII
// word boundaries, which split words at every non-ASCII letter. POSIX classes such as
// [[:digit:]] keep their ASCII meaning.
//
// Replacement texts of replace_all: "$1" or "${1}" inserts capture group 1, "$name" or
// "${name}" a named group, "$$" one "$". A number takes every digit that follows, so
// "$1a" is group 1 followed by "a" and "$12" is group 12; "${1}2" is group 1 then "2". A
// group that did not take part in the match, or that the pattern does not have, inserts
// nothing. A "$" followed by anything else stays as it is.
//
// A compiled Regex is immutable: any number of threads may match with it at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace re2 {
class RE2;
}

namespace velkaro {

struct RegexMatch {
    std::size_t start = 0;  // byte offsets of the whole match in the searched text
    std::size_t end = 0;
    // groups[0] is the whole match; a group that did not take part is std::nullopt.
    std::vector<std::optional<std::string_view>> groups;

    std::string_view text() const { return *groups[0]; }
    std::optional<std::string_view> group(std::size_t i) const {
        return i < groups.size() ? groups[i] : std::nullopt;
    }
};

class Regex {
public:
    // Compiles a pattern of the dialect; the error names what the engine refused.
    static Result<Regex> compile(std::string_view pattern);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // Whether the pattern matches anywhere in `text`.
    bool is_match(std::string_view text) const;
    // The leftmost match starting at or after byte `from` (anchors and context still
    // see the whole text).
    std::optional<RegexMatch> find(std::string_view text, std::size_t from = 0) const;
    // Every non-overlapping match from left to right. An empty match right where the
    // previous match ended is skipped.
    std::vector<RegexMatch> find_all(std::string_view text) const;
    // Replaces every match of find_all by the expanded replacement text.
    std::string replace_all(std::string_view text, std::string_view replacement) const;
    // replace_all into `out`, returning the number of matches: with none, `out` is left as
    // it was (no copy of the text is made).
    std::size_t replace_all_into(std::string_view text, std::string_view replacement, std::string& out) const;

    // Number of capture groups, not counting the whole match.
    int group_count() const;
    // Index of a named group.
    std::optional<int> group_index(std::string_view name) const;

private:
    explicit Regex(std::unique_ptr<re2::RE2> re);
    std::unique_ptr<re2::RE2> re_;
};

// Rewrites a pattern of the dialect into RE2's syntax (the Unicode shorthand classes);
// refuses what the dialect does not allow.
Result<std::string> translate_regex(std::string_view pattern);

}  // namespace velkaro
