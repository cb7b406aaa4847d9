// Stages of the post-processing pass that edit or report narration text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/requests.h"

namespace velkaro::director {

// The six character names written in one script: Traditional for "zh-hant" (ASCII case
// folded), Simplified for every other Chinese `lang`; nothing for other languages.
class ChineseNameForms {
public:
    explicit ChineseNameForms(std::string_view lang);
    bool active() const { return chinese_; }
    // Replaces every other listed form in the narration; returns the occurrences replaced.
    std::size_t unify(DirSeg& seg) const;
    // The log line for `total` replacements (empty when none).
    std::string log_line(std::size_t total) const;

private:
    bool chinese_ = false;
    bool traditional_ = false;
};

// unify over every segment, then its log line.
void unify_chinese_name_spellings(std::string_view lang, std::vector<DirSeg>& segs, std::vector<std::string>& log);

// One line naming the voiced, unpinned segments whose narration holds a listed phrase.
void notice_listed_phrases(const std::vector<DirSeg>& segs, std::vector<std::string>& log);

}  // namespace velkaro::director

namespace velkaro::director {

// Removes a greeting or self-introduction first sentence from the earliest voiced segment
// (not the opener, not a held one); mutes it when fewer than 4 letters or digits remain.
void strip_greeting_sentence(std::vector<DirSeg>& segs, std::vector<std::string>& log);

}  // namespace velkaro::director

namespace velkaro::director {

// The phrase a narration quotes or names: text in 「」, “”, 『』 (2+ characters), else the
// longest Latin run (4+ letters, the last among equals), else a 2-8 ideograph first clause
// without the trigger words.
std::optional<std::string> repeat_phrase_key(std::string_view narration);
// Pieces between characters other than ASCII letters, digits, space and apostrophe,
// trimmed, with at least 4 ASCII letters.
std::vector<std::string_view> collect_latin_runs(std::string_view text);

// Mutes a kept segment with a trigger word whose key repeats that of a kept segment
// within 40 s (either side). One log line describing up to four drops.
void drop_repeated_phrases(std::vector<DirSeg>& segs, std::vector<std::string>& log);

}  // namespace velkaro::director

namespace velkaro::director {

// game_epic: a gold, silver or copper character right after an amount becomes the coin
// unit, written in the script of its narration.
void localize_coin_units(std::string_view style, std::vector<DirSeg>& segs, std::vector<std::string>& log);

}  // namespace velkaro::director

namespace velkaro::director {

// True when the phrase claims something (subject term + claim word) that no on-screen text
// within 10 s of `t_start` backs (same term + a confirming phrase).
bool is_unsupported_scene_claim(const std::vector<VisibleScene>& scenes, double t_start, std::string_view phrase);
// Unsupported claim phrases cut from kept narrations; too little left mutes the line.
void drop_unsupported_scene_claims(const std::vector<VisibleScene>& scenes, std::vector<DirSeg>& segs,
                                   std::vector<std::string>& log);
// "。" for a text with CJK, kana or hangul characters, "." otherwise.
std::string_view sentence_end_for(std::string_view text);

}  // namespace velkaro::director

namespace velkaro::director {

// Trimmed, trailing ，,：:、 removed, ended with the full stop of its script unless it ends
// a sentence already; none when 3 or fewer characters remain.
std::optional<std::string> finish_rebuilt_text(std::string_view joined);
// Cut after each of ，,。.；;！!？?：: (each clause keeps its mark; no empty clause).
std::vector<std::string_view> split_at_clause_marks(std::string_view text);
// False for a clause with a cutscene word and a digit or numeral character.
bool keeps_cutscene_clause(std::string_view clause);
// game_fun / game_epic: kept segments starting inside a cutscene lose their number claims.
void trim_cutscene_claims(std::string_view style, const std::vector<TimeSpan>& cutscenes, std::vector<DirSeg>& segs,
                          std::vector<std::string>& log);

}  // namespace velkaro::director
