// What a recording shows, as the director's claim check reads it: every text of the
// projected timeline (screen text, typing, clicks, speech, notes, game events) and the
// person's brief, with the dates, numbers and sizes in it read in every form they are
// written ("Sun Jan 3 2027", "2027-01-03", "1月3日", "14M", "3.12.1"). A narration line's
// names, numbers, weekdays and months are its claims; the ones none of these facts
// supports are the ones the writer made up.
#pragma once

#include <bitset>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace velkaro::director {

struct ShownFacts {
    std::string text;                       // every text, lower-cased, one per line
    std::vector<std::string> numbers;       // every number as written, separators of thousands dropped
    std::vector<double> byte_sizes;         // sizes with a byte unit, in bytes (both 1000- and 1024-based)
    std::bitset<7> weekdays;                // 0 = Sunday
    std::bitset<12> months;                 // 0 = January
    std::vector<std::pair<int, int>> days;  // (month 0-11, day of the month)
};

// The facts of `projected` (its string values, at any depth) and of the extra texts.
ShownFacts read_shown_facts(const Json& projected, std::span<const std::string_view> extra = {});
// The facts of plain texts.
ShownFacts shown_facts_of(std::span<const std::string> texts);

// The claims of a narration line nothing of `facts` supports, as the line writes them, in
// its order: capitalised names (not an ordinary word, not a unit after a number), numbers
// of two digits or with a decimal point (with the unit that follows them), weekdays and
// months (English and Chinese, a month with its day).
std::vector<std::string> unsupported_claims(std::string_view line, const ShownFacts& facts);

// "What the recording shows": its screen text, what was typed and clicked, and what its
// own voice says, one block of lines for a reviewer ("" when it shows none of these).
std::string shown_text_block(const Json& projected);

}  // namespace velkaro::director
