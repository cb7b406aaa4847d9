// Quest counters read from on-screen tracker texts: counter candidates of one text, and the
// time series of counter readings over a recording's samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "director/prepare/records.h"

namespace velkaro::director {

// One counter found in a text: a label (1 to 16 characters), count and target (1 to 20).
struct CounterCandidate {
    std::string label;
    std::uint32_t cur = 0;
    std::uint32_t total = 0;
    bool checklist = false;
};

// An ASCII letter or a CJK ideograph U+4E00 to U+9FFF.
bool is_counter_letter(char32_t c);
// The text lower-cased, every character that is not a letter removed.
std::string letter_key(std::string_view text);
// Length in characters of the longest run that both texts hold (0 when either is empty).
std::size_t longest_common_run(std::string_view a, std::string_view b);
// The digits of `value` are fewer than those of `n` and appear among them in order.
bool is_digit_dropout(std::uint32_t value, std::uint32_t n);
// The words of a text split at runs of Unicode white space, empty words dropped.
std::vector<std::string_view> split_words(std::string_view text);

// The counters of one tracker text, in text order, after repairing look-alike characters
// beside a slash. Never fails.
std::vector<CounterCandidate> read_counter_candidates(std::string_view text);

// The accepted counter readings of the samples (checklists merged, keys with generations,
// lost digits, noise and repeats dropped), in acceptance order.
std::vector<CounterTick> read_tracker_counters(const std::vector<Scene>& samples);

}  // namespace velkaro::director
