// Trimming a narration script that runs longer than its film: the prompt that asks the
// text model which lines to drop, the program's own rules for applying its answer, and
// the second model's review of each trim with its repair.
//
// Line numbers are 0-based positions in the segment list (lines that are not spoken
// count too). A line is spoken when it is kept and its narration is not blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/prepare/fit.h"
#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

using LineRange = std::pair<std::uint64_t, std::uint64_t>;  // first and last line, inclusive

// The payload of `director_trim_prompt`.
struct TrimReq {
    std::vector<DirSeg> segments;
    std::vector<double> secs;  // spoken seconds by position; missing positions count 0
    double need_sec = 0;
    double over_sec = 0;
    double out_dur = 0;
    std::string lang;
    std::vector<std::uint64_t> avoid;
    std::vector<std::string> feedback;
    std::optional<LineRange> range;
    double late_sec = 0;
};

struct Rewrite {
    std::uint64_t i = 0;
    std::string text;
};

// The model's reply to the trim prompt.
struct TrimResp {
    std::vector<std::uint64_t> del;
    std::vector<Rewrite> rewrite;
    std::string why;
};

// The payload of `director_apply_trim`.
struct ApplyTrimReq {
    std::vector<DirSeg> segments;
    std::vector<double> secs;
    double need_sec = 0;
    TrimResp resp;
    std::vector<std::uint64_t> avoid;
    std::optional<LineRange> range;
};

Result<TrimReq> read_trim_req(const Json& v);
Result<ApplyTrimReq> read_apply_trim_req(const Json& v);
Result<TrimResp> read_trim_resp(const Json& v);
Result<Rewrite> read_rewrite(const Json& v);

// Whether line n may be neither deleted nor reworded: the first line, the hook flag, an
// opener, a key word, or a pre-roll number.
bool is_trim_protected(const DirSeg& seg, std::size_t n);

// One decimal, an exact half always going up (1.25 -> "1.3", -1.25 -> "-1.2").
std::string format_trim_seconds(double x);

// "#n [KEEP] text", or timed "#n [t0–t1s] (1.2s) [KEEP] text"; the mark when the line is
// protected or in `keep_too`.
enum class ScriptLineForm { Plain, Timed };
std::string format_script_line(const DirSeg& seg, std::size_t n, ScriptLineForm form, double spoken_sec,
                               const std::vector<std::uint64_t>& keep_too);

// The trim prompt from the pack's "narrationTrim", or the pack's error text.
Result<std::string> build_trim_prompt(const Json& pack, const TrimReq& req);

// Letters and digits of a text (Unicode): counted, and kept in order.
std::size_t count_alnum(std::string_view text);
std::string alnum_only(std::string_view text);

// Whether line i may take the new wording; the seconds it adds when it may.
std::optional<double> check_trim_rewrite(const std::vector<DirSeg>& segs, const std::vector<double>& secs,
                                         std::size_t i, std::string_view text);

struct TrimApplied {
    std::vector<std::uint64_t> deleted;
    std::vector<std::uint64_t> rewritten;
    double freed = 0;
    double grown = 0;
    std::vector<std::string> log;
};
// Deletes and rewords under the limits, changing `segs` in place.
TrimApplied apply_trim_reply(std::vector<DirSeg>& segs, const std::vector<double>& secs, double need_sec,
                             const TrimResp& resp, const std::vector<std::uint64_t>& avoid,
                             const std::optional<LineRange>& range);

// {segments, deleted, rewritten, freed, grown, growBudget, log}.
Json write_trim_apply_reply(const std::vector<DirSeg>& segs, const TrimApplied& applied);

// The payload of `director_trim_review_prompt`.
struct TrimReviewReq {
    std::vector<DirSeg> before;
    std::vector<DirSeg> after;
    std::string lang;
};
Result<TrimReviewReq> read_trim_review_req(const Json& v);

// The trim review prompt from the pack's "trimReview": the script before (deleted lines
// with a scissors mark) and after the trim.
Result<std::string> build_trim_review_prompt(const Json& pack, const TrimReviewReq& req);

struct TrimReviewResp {
    std::vector<Json> problems;
    std::vector<Rewrite> rewrite;
    std::vector<std::uint64_t> restore;
};
// The payload of `director_apply_trim_review`.
struct ApplyTrimReviewReq {
    std::vector<DirSeg> before;
    std::vector<DirSeg> after;
    std::vector<double> secs;
    double grow_left = 0;
    TrimReviewResp resp;
};
Result<TrimReviewResp> read_trim_review_resp(const Json& v);
Result<ApplyTrimReviewReq> read_apply_trim_review_req(const Json& v);

struct TrimReviewProblem {
    std::optional<std::uint64_t> deleted;
    std::optional<std::uint64_t> line;
    std::string issue;
    bool minor = false;
};
// A line position from one key: a non-negative integer, or a text "#5", " 5 ", "+5".
std::optional<std::uint64_t> parse_line_index(const Json& obj, std::string_view key);
TrimReviewProblem read_review_problem(const Json& v);
Json write_review_problem(const TrimReviewProblem& p);

// Positions spoken before and not after, ascending.
std::vector<std::uint64_t> deleted_line_indices(const std::vector<DirSeg>& before, const std::vector<DirSeg>& after);

struct ReviewProblemSplit {
    std::vector<TrimReviewProblem> blocking;
    std::vector<TrimReviewProblem> ignored;
};
ReviewProblemSplit split_review_problems(const std::vector<DirSeg>& before, const std::vector<DirSeg>& after,
                                         const std::vector<Json>& problems);

struct TrimReviewApplied {
    std::vector<std::uint64_t> restored;
    std::vector<std::uint64_t> rewritten;
    double grown = 0;
    std::vector<std::string> log;
};
// Restores at most one deleted line and accepts at most (deleted + 2) rewrites within
// `grow_left` seconds, changing `after` in place.
TrimReviewApplied apply_trim_review(std::vector<DirSeg>& after, const std::vector<DirSeg>& before,
                                    const std::vector<double>& secs, double grow_left, const TrimReviewResp& resp);

// The whole reply of `director_apply_trim_review`.
Json review_trim(ApplyTrimReviewReq req);

// The four commands: the payload in, the reply or the error text out.
Result<Json> director_trim_prompt(const Json& payload, const Json& pack);
Result<Json> director_apply_trim(const Json& payload);
Result<Json> director_trim_review_prompt(const Json& payload, const Json& pack);
Result<Json> director_apply_trim_review(const Json& payload);

Result<void> register_trim_commands();

}  // namespace velkaro::director
