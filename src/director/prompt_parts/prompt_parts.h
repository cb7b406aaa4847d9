// The director's prompt parts that every prompt builder shares: filling a template of the
// prompt pack, the table of narration languages, the one-decimal number form and the
// battleground map named in a recording's game events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/activity_span.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// (placeholder name, value) pairs, filled in list order.
using TemplateValues = std::vector<std::pair<std::string_view, std::string>>;

// The pack's text under `key` with every "{{name}}" of each pair replaced by its value, one
// pair after the other over the whole text (a value holding a later pair's placeholder is
// filled by that pair; an earlier one's is not). Placeholders without a pair stay as they
// are. A key that is absent or not a string fails with a fixed message followed by the key.
Result<std::string> fill_prompt_template(const Json& pack, std::string_view key, const TemplateValues& values);

struct NarrationLanguage {
    std::string_view code;
    std::string_view name;        // the English name ("langName")
    bool counts_characters;       // lengths in characters (else in words)
};
// The row of a language code: "zh-hant" exactly or one of the two-letter codes; any other
// code gives the English row.
const NarrationLanguage& lookup_narration_language(std::string_view code);
// "characters" or "words".
std::string_view length_unit_word(const NarrationLanguage& lang);

// The parts with `sep` between each two ("" for none).
std::string join_texts(const std::vector<std::string>& parts, std::string_view sep);
std::string join_texts(const std::vector<std::string_view>& parts, std::string_view sep);

// One digit after the point, a tie going up (12.25 -> "12.3", -0.25 -> "-0.2"); a
// non-finite number as "inf", "-inf" or "NaN".
std::string format_tenths(double x);

// The name of the first battleground or arena map that one of the events' descriptions
// names (a description that starts with a map-event prefix and ":" or "："), or none.
// Each element is an object with a "desc" key; other elements are skipped.
std::optional<std::string> localize_bg_map_name(const std::vector<Json>& events);

// The game events as a prompt shows them. When one of them shows a battleground (a "flag"
// event; another party's event naming the battleground's flag or orb; a battleground boss
// line) the list is returned whole; otherwise the lines that only a battleground gives (its
// fight-centre and announcer lines) are removed, the order kept. Non-objects are kept.
Json drop_battleground_only_events(Json events);

// A number as a signed 64-bit whole number, truncated: NaN gives 0, overlarge values the
// nearest end of the range.
std::int64_t saturating_int(double x);

// (first, second) of every element of a JSON array that is an array whose first two items
// are numbers; nothing for any other value.
std::vector<std::pair<double, double>> collect_number_pairs(const Json& list);

// (t, desc) of the player's own casts among game events: "type" "spell_cast", "self" the
// JSON integer 1, a numeric "t" and a string "desc".
std::vector<std::pair<double, std::string>> collect_own_casts(const Json& events);

// A number rounded to one decimal, halves away from zero (25.05 -> 25.1).
double round_to_tenth(double x);

// The lines joined by "\n".
std::string join_lines(const std::vector<std::string>& lines);

// A director style: seconds of film per narration segment and whether it narrates the
// whole film continuously.
struct StyleProfile {
    std::string_view name;
    double pace;
    bool continuous;
};
// The profile of a style word compared exactly; any other word gives "talkthrough".
const StyleProfile& lookup_style_profile(std::string_view style);

struct SegmentBudget {
    std::int64_t seg_min = 0;
    std::int64_t seg_max = 0;
    double pace_secs = 0;
    double speakable = 0;
    double comp_secs = 0;
};
struct SegmentOverride {
    double seg_min = 0;
    double seg_max = 0;
};
using TimeRanges = std::vector<std::pair<double, double>>;
// How many narration segments a stretch of `duration` seconds should get, with its
// compressed and cutscene ranges (reversed ranges count 0), the style, the sparse flag and
// the page's override (ignored when its segMax is below 1).
SegmentBudget compute_segment_budget(const TimeRanges& compressed, double duration, std::string_view style,
                                     bool force_sparse, std::optional<SegmentOverride> override_counts,
                                     const TimeRanges& cutscenes);

// One chapter of the chosen story plan: finite t0 < t1, texts trimmed (empty when absent).
struct StoryChapter {
    double t0 = 0;
    double t1 = 0;
    std::string title, question, ends_with, next_goes_to;
};
std::optional<StoryChapter> parse_story_chapter(const Json& v);
// The chapters of the plan's "chosen" object ordered by t0 (equal starts keep their order);
// none when the text is not one JSON object with such chapters.
std::vector<StoryChapter> read_chosen_chapters(std::string_view plan_text);

// The nearest whole number, a tie going to the even neighbour ("2" for 2.5, "4" for 3.5).
std::string format_whole(double x);

// Where the player's repeated activity stands in the stretch [w0, w1] (not begun, going on,
// over) and which moving ranges overlap it, under "stateHead"; empty when nothing applies.
Result<std::string> build_state_lines(const Json& pack, const std::optional<analysis::ActivitySpan>& span,
                                      const TimeRanges& moving, double w0, double w1);

}  // namespace velkaro::director
