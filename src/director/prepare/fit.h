// Fitting narration lines into their time slots by speaking rate, and the repair prompt
// for lines still too long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// ---- Speaking time -------------------------------------------------------------------------

bool has_cjk_ideograph(std::string_view text);
// Non-white characters in ideograph mode, else words.
std::size_t count_speech_units(std::string_view text, bool ideographs);
// Units per second: measured from a matching earlier voicing ("spoken"), else the default rate.
double line_speaking_rate(const DirSeg& line, double cps_cjk, double cps_latin);
// Seconds to say the line; 0 for a silent line.
double line_speaking_time(const DirSeg& line, double cps_cjk, double cps_latin);
// Seconds from the line's start to its key word; none without a string "keyWord".
std::optional<double> keyword_speaking_offset(const DirSeg& line, double cps_cjk, double cps_latin);
// The next line's start; for the last line the larger of `out_dur` and its own end.
double line_slot_end(const std::vector<DirSeg>& lines, std::size_t i, double out_dur);
// Spoken, not the opener, and needing more than 1.2 times its slot.
bool is_line_overlong(const std::vector<DirSeg>& lines, std::size_t i, double out_dur, double cps_cjk, double cps_latin);

// ---- Fitting -------------------------------------------------------------------------------

// Without trailing 。 . ! ！ ? ？ , ， ; ；.
std::string trim_end_punct(std::string_view text);
// Keeps the last line, spoken lines and lines whose slot is longer than 0.05 s.
void drop_silent_short_lines(std::vector<DirSeg>& lines);
void push_overlaps_later(std::vector<DirSeg>& lines, const std::vector<double>& snapshot, double out_dur, double cps_cjk,
                         double cps_latin);

struct FitSlotsResult {
    std::vector<DirSeg> segments;
    std::uint64_t merged = 0;
    std::vector<std::uint64_t> overlong;
};
// Moves line starts so each line is heard near its event and has room to be said, silences
// lines in the way of an answer line, merges lines whose slot is under a second and drops
// silent lines of 0.05 s or less.
FitSlotsResult fit_narration_slots(std::vector<DirSeg> lines, double out_dur, double cps_cjk, double cps_latin,
                                   const std::vector<double>& seams);
Json write_fit_slots_result(const FitSlotsResult& r);

// ---- Over-long repair prompt ---------------------------------------------------------------

struct OverlongItem {
    std::uint64_t i = 0;
    std::int64_t max = 0;
    std::string text;
    std::vector<std::string> keep;
    double start = 0, end = 0;  // the line's slot: its start and the next line's
    std::size_t units = 0;      // what the line says now, in the unit of `max`
};
std::optional<OverlongItem> build_overlong_item(const std::vector<DirSeg>& lines, std::uint64_t index,
                                                const std::vector<std::string>& keep_words, double out_dur,
                                                double cps_cjk, double cps_latin);
std::string format_overlong_item_line(const OverlongItem& item, std::string_view unit);
Result<std::string> build_overlong_repair_prompt(const Json& pack, const std::vector<OverlongItem>& items,
                                                 std::string_view unit);
Result<std::string> build_overlong_retry_suffix(const Json& pack, std::string_view unit);

struct OverlongPromptResult {
    std::string prompt;
    std::string retry_suffix;
    std::vector<OverlongItem> items;
};
Json write_overlong_item(const OverlongItem& item);
Json write_overlong_prompt_result(const OverlongPromptResult& r);

}  // namespace velkaro::director
