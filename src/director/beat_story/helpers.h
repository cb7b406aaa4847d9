// Small routines the story-beat operations share: the phrase of a stretch's state, the
// one-line forms of stretches and issues, visible scenes as JSON, neighbour-character
// pairs, and the sort orders of the beat lists.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "director/beat_story/records.h"
#include "director/rules/building_blocks.h"
#include "director/rules/scene_evidence.h"
#include "util/json.h"

namespace velkaro::director {

// What the player is doing in a stretch of the state `state` (compared exactly); any
// state the sheet does not name reads "nothing new happens". Never fails.
std::string describe_stretch_state(const Sheet& sheet, std::string_view state);

// One line per stretch of the sheet: "S{id} [{t0}–{t1}s, {t1 − t0} s] {state phrase} — {budget}".
std::vector<std::string> render_stretch_lines(const Sheet& sheet);
std::string render_stretch_line(const Stretch& stretch, const Sheet& sheet);

// One line per issue: "- L{line} ", "- S{stretch} " or "- ", then the kind's prefix and the
// message.
std::vector<std::string> render_issue_lines(const std::vector<Issue>& issues);
std::string render_issue_line(const Issue& issue);

// The text without any run of the given marks at its end (each mark taken off as often as
// it ends the text, in any order).
std::string_view trim_end_marks(std::string_view text, std::span<const std::string_view> marks);

// visible_scenes_to_json is the director's, in director/rules/scene_evidence.h.

// The letters and digits of the text in order (any script, case kept) and the set of each
// pair of neighbours in that sequence.
struct CharPairHash {
    std::size_t operator()(const std::pair<char32_t, char32_t>& p) const noexcept {
        return (static_cast<std::size_t>(p.first) << 21) ^ static_cast<std::size_t>(p.second);
    }
};
using BigramSet = std::unordered_set<std::pair<char32_t, char32_t>, CharPairHash>;
BigramSet bigram_set(std::string_view text);
// The pairs of neighbouring characters of a list of characters.
BigramSet collect_char_bigrams(std::u32string_view chars);

// Sort orders of the beat lists; every one is stable.

// Beat candidates: those whose time is negative, not finite or not before `out_dur` leave
// the list, the rest go by time (-0 counts as 0).
template <typename T, typename TimeOf>
void sort_raw_beats_by_time(std::vector<T>& candidates, double out_dur, TimeOf time_of) {
    std::erase_if(candidates, [&](const T& c) {
        const double t = time_of(c);
        return !std::isfinite(t) || t < 0 || !(t < out_dur);
    });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const T& a, const T& b) { return time_of(a) < time_of(b); });
}

// Scenes by time, scenes without text left out afterwards.
std::vector<const VisibleScene*> scenes_with_text_by_time(const std::vector<VisibleScene>& scenes);

// Skill samples by time; a sample with the level of the one just before it goes.
void sort_skill_marks(std::vector<SkillMark>& marks);

// Placed lines by start time under the IEEE total order.
void sort_placed_by_start(std::vector<const PlacedLine*>& lines);

// The catch names of two characters or more, in byte order, each once.
std::vector<std::string> collect_catch_names(const Sheet& sheet);

// Issues by line; those without a line last, in their order.
void sort_critic_issues(std::vector<Issue>& issues);

// (line, note) pairs by line, larger first.
void sort_notes_from_last_line(std::vector<std::pair<std::uint64_t, std::string>>& notes);

}  // namespace velkaro::director
