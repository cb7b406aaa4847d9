// Building blocks of the director's rule passes: the narration segment record `DirSeg`
// and the on-screen text record `VisibleScene` with their JSON forms, and the held
// segments that the passes set aside and put back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// One narration segment. The named fields are read and written by name; every other
// key of the object is an extra field, kept in the order read.
struct DirSeg {
    double t_start = 0;
    double t_end = 0;
    std::string narration;
    bool keep = true;
    std::optional<double> at;
    std::optional<std::string> ev;
    std::optional<std::string> what_happened;
    std::optional<std::string> c;
    std::vector<std::pair<std::string, Json>> extra;

    // Inline: the rules ask each segment for its flags many times, mostly of a short list.
    const Json* extra_value(std::string_view key) const {
        for (const auto& [k, v] : extra)
            if (k == key) return &v;
        return nullptr;
    }
    // A new key goes after the existing ones; an existing key keeps its place.
    void set_extra(std::string_view key, Json value);
    // The last extra field moves into the removed one's place. False when absent.
    bool remove_extra(std::string_view key);
};

// "tStart" and "tEnd" required; "narration" "" and "keep" true when absent; "at", "ev",
// "whatHappened", "c" not given when absent or null. Not an object: "expected struct DirSeg".
Result<DirSeg> read_dir_seg(const Json& v);
// Keys "tStart", "tEnd", "whatHappened"?, "narration", "keep", "c"?, "ev"?, "at"?, then the
// extra fields in their order; a non-finite number is written as null.
Json write_dir_seg(const DirSeg& seg);
// A JSON array of the segments in list order.
Json write_dir_segs(const std::vector<DirSeg>& segs);

DirSeg new_dir_seg(double t_start, double t_end, std::string narration);

// `keep` true and a narration that is not all white space.
bool is_spoken(const DirSeg& seg);

// One text seen on screen: {"t": number, "text": optional string}.
struct VisibleScene {
    double t = 0;
    std::optional<std::string> text;
};
Result<VisibleScene> read_visible_scene(const Json& v);
Result<std::vector<VisibleScene>> parse_visible_scene_list(const Json& v);
// The achievements the screen announces: per scene with a text, in list order, group 1 of
// each match of the achievement pattern trimmed; an empty name, or one already listed, is
// skipped (the first sighting keeps its time).
std::vector<std::pair<std::string, double>> collect_regex_captures_per_segment(const std::vector<VisibleScene>& scenes);

// A number as the director writes it: null when not finite.
Json finite_or_null(double x);

// The extra key that marks a segment the rule passes leave alone (also the opener kind
// of a hook opener). Decoded once per process.
std::string_view hold_key();

struct HeldSegment {
    std::size_t former_position = 0;
    DirSeg seg;
};
// Removes every segment whose hold key maps to JSON true; ascending former position.
std::vector<HeldSegment> take_held_segments(std::vector<DirSeg>& segs);
// Puts every held segment back in ascending former position. When `expected` equals the
// number of working segments at the call, each goes to min(former position, count);
// otherwise before the first segment whose tStart is strictly greater than its own, or
// at the end.
void restore_held_segments(std::vector<DirSeg>& segs, std::vector<HeldSegment> held,
                           std::optional<std::size_t> expected);

}  // namespace velkaro::director

namespace velkaro {
class Regex;
struct RegexMatch;
}  // namespace velkaro

namespace velkaro::director {

// One piece of a narration as the sentence-dropping routine cuts it: the words, then the
// run of punctuation marks after them (may be empty).
struct SentencePiece {
    std::string text;
    std::string punct;
};

// One flag per clause: clause_quotes_unlisted_number with the two patterns and the list.
std::vector<bool> flag_unknown_number_mentions(const std::vector<std::string_view>& clauses, const Regex& a,
                                           const Regex& b, const std::vector<std::int32_t>& allowed);

}  // namespace velkaro::director

namespace velkaro::director {

struct CountRewriteResult {
    std::string text;
    std::size_t count = 0;
};
// Rewrites progress counters (三杠五, 十二比十五, 五分之三, 3/5) into how many are still to go,
// or a completion word when full; English texts get "done" / "2 to go". The text is
// unchanged when the count is 0.
CountRewriteResult apply_count_rules(std::string_view text, std::string_view lang);
// Whether the text may hold a count form: one of the separators every form has between its
// numbers. apply_count_rules leaves a text without any unchanged.
bool may_hold_count_form(std::string_view text);

}  // namespace velkaro::director

namespace velkaro::director {

// Cut after each of ，,。.；;！!？?— together with the em dashes that follow it directly;
// each clause keeps its mark, a rest without a mark is the last clause.
std::vector<std::string_view> split_clauses(std::string_view text);
// The clauses to keep: a flagged clause goes with the rest of its sentence, and the
// clauses before it in that sentence too when the last of them ends with a dangling word.
std::vector<std::string_view> drop_flagged_clauses(const std::vector<std::string_view>& clauses,
                                                   const std::vector<bool>& flags);
// Joined, trailing commas, semicolons and dashes stripped, ended with the full stop of
// its script unless it ends a sentence already.
std::string rejoin_clauses(const std::vector<std::string_view>& clauses);
// Whether a rebuilt narration still says something (letters and digits, fillers, a
// closing exclamation or the segment's "keyWord").
bool narration_still_meaningful(const DirSeg& seg, std::string_view candidate);
// Puts `rebuilt` in place of the segment's narration when it still says something;
// otherwise drops the segment and leaves its narration as it was. True when rewritten.
bool rewrite_or_drop(DirSeg& seg, std::string rebuilt);

}  // namespace velkaro::director

namespace velkaro::director {

// The pieces of `text` that the references (joined by "\n") share, distinct, in the order
// found: percentages ("30%" when the references hold "30%" or "30 %"), then the 4-, 3- and
// 2-character pieces of each run of CJK ideographs, longest first, that are not common
// function words.
std::vector<std::string> extract_regex_spans(std::string_view text, const std::vector<std::string>& references);

}  // namespace velkaro::director
