// The director's prompt parts that every prompt builder shares: filling a template of the
// prompt pack, the table of narration languages, the one-decimal number form and the
// battleground map named in a recording's game events.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// (placeholder name, value) pairs, filled in list order.
using TemplateValues = std::vector<std::pair<std::string_view, std::string>>;

// The pack's text under `key` with every "{{name}}" of each pair replaced by its value, one
// pair after the other over the whole text (a value holding a later pair's placeholder is
// filled by that pair; an earlier one's is not). Placeholders without a pair stay as they
// are. A key that is absent or not a string fails with a fixed message followed by the key.
Result<std::string> fill_prompt_template(const Json& pack, std::string_view key, const TemplateValues& values);

struct NarrationLanguage {
    std::string_view code;
    std::string_view name;        // the English name ("langName")
    bool counts_characters;       // lengths in characters (else in words)
};
// The row of a language code: "zh-hant" exactly or one of the two-letter codes; any other
// code gives the English row.
const NarrationLanguage& lookup_narration_language(std::string_view code);
// "characters" or "words".
std::string_view length_unit_word(const NarrationLanguage& lang);

// One digit after the point, a tie going up (12.25 -> "12.3", -0.25 -> "-0.2"); a
// non-finite number as "inf", "-inf" or "NaN".
std::string format_tenths(double x);

// The name of the first battleground or arena map that one of the events' descriptions
// names (a description that starts with a map-event prefix and ":" or "："), or none.
// Each element is an object with a "desc" key; other elements are skipped.
std::optional<std::string> localize_bg_map_name(const std::vector<Json>& events);

}  // namespace velkaro::director
