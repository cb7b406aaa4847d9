// The cast texts of a log numbered by their text, as the text-rules run keeps them
// (TextRulesRun::TextIds): a long log repeats a few texts many times, so the rules read
// each distinct text once.
#pragma once

#include <vector>

#include "director/rules/text_rules_pass.h"

namespace velkaro::director {

// The casts' texts numbered 0, 1, ... in order of first appearance, equal texts sharing a
// number. A text is told from the others by a hash of its length and three 8-byte windows
// and then by its bytes: a new text costs a few instructions whatever its length, and a
// repeat of one costs one comparison of its bytes with the first.
TextRulesRun::TextIds number_cast_texts(const std::vector<TimedText>& casts);

}  // namespace velkaro::director
