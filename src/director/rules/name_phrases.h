// Multi-word names in the narration brought into line with the way the screen writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"

namespace velkaro::director {

// Words: runs of ASCII letters, digits and the apostrophe U+0027.
std::vector<std::string_view> split_ascii_words(std::string_view text);
// Starts with an ASCII capital and holds at least two ASCII letters.
bool is_name_word(std::string_view word);
// Levenshtein distance over characters (Unicode scalar values).
std::size_t char_edit_distance(std::u32string_view a, std::u32string_view b);
// The same over the characters of two UTF-8 texts.
std::size_t edit_distance(std::string_view a, std::string_view b);

struct PhraseTally {
    std::string text;
    std::size_t scene_count = 0;
};
// Every 2-4-word capitalised phrase (connector words allowed inside) and the number of
// scenes that show it, in order of first appearance.
std::vector<PhraseTally> tally_scene_name_phrases(const std::vector<VisibleScene>& scenes);

// Capitalised multi-word phrases of the narrations that the screen does not confirm
// (two scenes or more) are replaced by a same-length phrase shown in three scenes or
// more within two edits (most scenes, later first appearance on ties). One log line.
void repair_name_phrases(const std::vector<VisibleScene>& scenes, std::vector<DirSeg>& segs,
                         std::vector<std::string>& log);

}  // namespace velkaro::director
