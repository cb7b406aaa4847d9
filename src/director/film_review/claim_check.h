// The evidence check of a "wrong" criticism of a narration line: the disputed words are
// compared with the log line the reviewer cited, by their numbers (Arabic and Chinese
// numerals, percentages, remaining counts against progress fractions), by a near-miss
// spelling test and by the content words the texts share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/name_phrases.h"

namespace velkaro::film_review {

// Letters and digits lower-cased (Unicode), the form every containment test compares.
std::string compact_key(std::string_view text);

// Levenshtein distance over characters (Unicode scalar values).
using director::char_edit_distance;

// A two-character CJK word of `text` (not a stop word) found in `other`, or an ASCII
// letter-and-digit run of three or more with a letter found in `other` (lower-cased).
bool shares_content_word(std::string_view text, std::string_view other);

struct ClaimNumber {
    double value = 0;
    bool percent = false;
    bool remaining = false;
};
// The numbers of the disputed words: Arabic and Chinese numerals that count something.
std::vector<ClaimNumber> extract_claim_numbers(std::string_view claim);

// The line of the facts (split at line feeds, " | " and "; ") holding the record, or the
// record itself.
std::string find_evidence_line(std::string_view facts, std::string_view record_key, std::string_view record);

enum class EvidenceVerdict { Conflict, NoNumbers, Agree, Unrelated };
std::string_view verdict_name(EvidenceVerdict v);

// Nothing when the claim and the record are written in different scripts (not checked).
std::optional<EvidenceVerdict> check_wrong_claim(std::string_view line, std::string_view claim, std::string_view record,
                                                 std::string_view facts);

}  // namespace velkaro::film_review
