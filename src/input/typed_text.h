// Typed-text events: text-field snapshots taken while the user types, turned into one
// event per piece of text actually entered, with clicks as the points where a text
// counts as entered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/mouse_event.h"

namespace velkaro::input {

struct TextSnapshot {
    std::uint64_t t = 0;
    std::string text;
    std::optional<std::string> win;
    std::optional<std::string> app;
    std::optional<std::pair<std::int32_t, std::int32_t>> pos;
    bool commit = false;
};

struct TypedEvent {
    std::string text;
    std::optional<std::string> win;
    std::optional<std::string> app;
    std::uint64_t t = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> pos;
    bool operator==(const TypedEvent&) const = default;
};

// A field that grows straight on from a text entered with Enter (a terminal) keeps each
// Enter as a line break in the text.
std::vector<TypedEvent> build_typed_events(const std::vector<TextSnapshot>& snapshots,
                                           const std::vector<std::uint64_t>& commit_times);

// Adds one entered text: continues the last event (within 60 s, by substring or a common
// subsequence of at least 75 % of the shorter text, never shortening it) or appends.
void commit_typed_text(std::vector<TypedEvent>& events, const TextSnapshot& source, std::string_view text,
                       std::uint64_t t);

// The text typed, read back from the keys of a log that holds no typed events (a system
// whose text fields cannot be read): one event per run of typing, at its first key, with a
// US keyboard's characters. A run ends at Enter, Tab, Escape, a click, a password field or
// a pause of over 4 s; Backspace takes back a character; keys with Ctrl, Alt or the
// Windows key are shortcuts, not text.
std::vector<TypedEvent> typed_runs_from_keys(const MouseLog& log);

// Helpers on Unicode scalar values (invalid UTF-8 bytes count as one value each).
std::u32string utf8_to_u32(std::string_view s);
std::string trim_unicode_space(std::string_view s);
bool is_blank_unicode(std::string_view s);

}  // namespace velkaro::input
