// Monologue mode: the model's monologue turned into timed narration segments, and the
// model's repair texts written into the gaps of such a plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct MonologuePassage {
    std::string text;
    double at = 0;
    std::string ev;
};

struct Monologue {
    std::string title;
    std::string intent;
    std::vector<DirSeg> segments;
};

// The monologue object of a model reply: the strict reading from the first "{" to the
// last "}", else up to 40 readings cut at an earlier "}" and closed with "]}".
std::optional<Json> read_monologue_reply(std::string_view raw);
std::optional<MonologuePassage> read_monologue_passage(const Json& element, double out_dur);
std::vector<MonologuePassage> collect_monologue_passages(const Json& passages, double out_dur);
// Sorted by start; passages less than 0.3 s apart joined into the earlier one (Latin texts
// with one space between them, CJK texts glued).
std::vector<MonologuePassage> merge_monologue_passages(std::vector<MonologuePassage> passages);
std::size_t count_passage_alphanumerics(const std::vector<MonologuePassage>& passages);
std::vector<std::string> split_passage_sentences(std::string_view text);
std::vector<double> estimate_sentence_durations(const std::vector<std::string>& sentences, double rate);
// None when the reply yields no usable monologue.
std::optional<Monologue> split_monologue_passages(std::string_view raw, double out_dur, double cps);
// {"title", "intent", "segments"}, or "director_monologue_segments: outDur" / the
// no-monologue text quoting the start of the reply.
Result<Json> director_monologue_segments(const Json& payload);

// One gap of a plan: [segment index, start, end].
struct MonologueGap {
    std::uint64_t seg = 0;
    double start = 0;
    double end = 0;
};
Result<MonologueGap> read_gap_entry(const Json& v);
Result<std::vector<MonologueGap>> read_gap_list(const Json& v);
// The text without 「」“”" at either end.
std::string_view trim_fill_quotes(std::string_view text);

struct FillOutcome {
    std::uint64_t filled = 0;
    std::vector<std::string> log;  // ascending gap order
};
// Writes each fill of the reply into its gap's segment, the segments furthest down the
// plan first, so that the segments a fill pushes out never shift another fill's target.
FillOutcome apply_monologue_fills(std::vector<DirSeg>& segs, std::string_view raw, const std::vector<MonologueGap>& gaps);
// {"segments", "filled", "log"}, or "director_monologue_repair_apply: {}".
Result<Json> director_monologue_repair_apply(const Json& payload);

}  // namespace velkaro::director
