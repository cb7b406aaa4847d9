// The rule phrases of the topic clause classifier, asked of a whole text.
#pragma once

#include <string_view>

namespace velkaro::director {

// Whether the text holds one of the rule phrases that flag a clause of
// flag_clauses_by_topic_b when no topic is sought (s7 set, s0 set or s1 and s3 unset): for a
// one-clause list that is the classifier's whole answer.
bool holds_topic_rule_phrase(std::string_view text);

}  // namespace velkaro::director
