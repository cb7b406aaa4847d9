// The content filter: a fixed table of phrases that name prohibited content, looked up in
// a text after both are normalised (white space and a few punctuation marks dropped,
// full lower-casing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velkaro::film_check {

std::string normalize_for_filter(std::string_view text);

// The first table entry (in table order, as stored) that the text holds; nothing for an
// empty text or when none occurs.
std::optional<std::string> find_banned_phrase(std::string_view text);

// The reply of `content_filter_check` for its `payload` (one {"payload": ...} level
// unwrapped; the text is its string member "text"): the phrase, or null.
Json content_filter_reply(const Json& payload);

}  // namespace velkaro::film_check
