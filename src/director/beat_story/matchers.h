// The patterns of the story beats: the on-screen texts the sheet builder reads (catches,
// the numbers of an achievement) and the wordings the line checks look for. Each is
// compiled once per process at its first use and shared read-only afterwards.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/regex.h"

namespace velkaro::director {

// Group 1: the name of a thing caught or looted, in a game message as OCR reads it.
const Regex& catch_pattern();
// A run of one to four decimal digits.
const Regex& number_run_pattern();
// Group 1 a count word (digits or Chinese numerals), group 2 its unit word.
const Regex& skill_level_pattern();
// Group 1 ASCII digits with an optional "+", group 2 the word after them.
const Regex& achievement_count_pattern();
const Regex& unsupported_fact_pattern();
const Regex& context_fact_pattern();
const Regex& sit_fact_pattern();
const Regex& negatable_fact_pattern();
// The five labelled claims, in their fixed order, and each one's label.
inline constexpr std::size_t kContextNotePairs = 5;
const Regex& context_note_pattern(std::size_t i);
std::string_view context_note_label(std::size_t i);
const Regex& style_pattern_a();
const Regex& style_pattern_b();
const Regex& style_pattern_c();
const Regex& fact_pattern_b();
const Regex& catch_claim_pattern();
const Regex& fixed_style_pattern();
const Regex& once_only_pattern();
const Regex& achievement_mention_pattern();
const Regex& counted_pattern();

}  // namespace velkaro::director
