// Style-dependent stages of the post-processing pass and the mention cap they share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"

namespace velkaro::director {

// The first `allowed` kept, voiced segments that mention a word (the first contained one,
// list order) stay; later ones lose the phrases with a word, or are muted when fewer than
// 4 characters would remain. Empty words are ignored. Returns the segments changed.
std::size_t limit_word_mentions(std::vector<DirSeg>& segs, const std::vector<std::string_view>& words,
                                std::size_t allowed);

// The phrases that do not contain `word`.
std::vector<std::string_view> phrases_without_word(const std::vector<std::string_view>& phrases, std::string_view word);

// game_epic: `ev` removed from kept segments whose narration quotes a 4+ digit number.
void strip_big_number_evidence(std::vector<DirSeg>& segs, std::vector<std::string>& log);
// game_fun / game_epic: each overused word in at most two kept segments.
void limit_word_overuse(std::vector<DirSeg>& segs, std::vector<std::string>& log);
// The three stages for the style (nothing for other styles).
void apply_style_limits(std::string_view style, std::vector<DirSeg>& segs, std::vector<std::string>& log);

}  // namespace velkaro::director

namespace velkaro::director {

// game_epic: each word group mentioned by one segment only, then the strike words cut
// from every segment.
void thin_epic_mentions(std::vector<DirSeg>& segs, std::vector<std::string>& log);
// game_teach: single-clause lines that only report a status are muted (unless exempt).
void drop_teach_status_lines(std::vector<DirSeg>& segs, std::vector<std::string>& log);
// Both, by style.
void apply_style_rules(std::string_view style, std::vector<DirSeg>& segs, std::vector<std::string>& log);

}  // namespace velkaro::director

namespace velkaro::director {

// The title through the count rules; one log line with the new title when it changed.
std::string apply_title_count_rules(std::string_view title, std::string_view lang, std::vector<std::string>& log);
// The count rules over every narration but the opener's, kept or not; one log line with
// the total of rewrites.
void apply_segment_count_rules(std::vector<DirSeg>& segs, std::string_view lang, std::vector<std::string>& log);

}  // namespace velkaro::director
