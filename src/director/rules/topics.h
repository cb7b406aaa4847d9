// The topic classifier: which of six movement and activity topics a text talks about, and
// the two clause classifiers built on it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velkaro::director {

// One byte per topic, byte k (least significant first) 1 when topic k + 1 is present.
std::uint64_t classify_text_topics(std::string_view text);
inline bool has_topic(std::uint64_t flags, int topic) { return (flags >> (8 * (topic - 1))) & 1; }
// Some word of the list occurs where no guard voids it.
bool topic_words_occur(std::span<const std::string_view> words, std::u32string_view chars,
                       std::span<const std::string_view> compounds);
// Whether the text holds a topic exemption phrase.
bool holds_topic_exemption(std::string_view text);
// Whether the text holds one of the rule phrases that flag a clause of
// flag_clauses_by_topic_b when no topic is sought (s7 set, and either s0 set or both s1 and
// s3 unset): for a one-clause list that is the classifier's whole answer.
bool holds_topic_rule_phrase(std::string_view text);
// A clause of topic 1, 3 or 4 that says nothing beyond the topic and filler words.
std::vector<bool> flag_clauses_by_topic(const std::vector<std::string_view>& clauses);
// The letters and digits of a text that are left once the topic filler words are taken out.
std::size_t letters_beyond_topic_filler(std::string_view text);
// The switches s0..s7 of the text-rules pass.
std::vector<bool> flag_clauses_by_topic_b(const std::vector<std::string_view>& clauses, const std::array<bool, 8>& s);

}  // namespace velkaro::director
