// The records the story-beat commands exchange with the pages: the beat sheet with its
// beats and stretches, the lines a model wrote for it, the issues found in them and where
// each line lands. Every record reads from a JSON object by key or from a JSON array by
// position (the director's record reader, with its failure texts) and is written as an
// object whose keys stand in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/activity_span.h"
#include "director/rules/building_blocks.h"
#include "director/rules/requests.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The pairs of the sheet, each written and read as a two-element array in this order.
using SkillMark = std::pair<std::uint32_t, double>;  // [level, time]
using TimedLabel = std::pair<std::string, double>;   // [name or text, time]
using TimedNote = std::pair<double, std::string>;    // [time, text]
// TimeSpan ([start, end]) is the director's pair of director/rules/requests.h.

// The repeated activity of a recording: spell, first, last, stop, gapMin, gapMax.
using ActivitySpan = analysis::ActivitySpan;

struct Beat {
    std::uint64_t id = 0;
    double t = 0;
    std::vector<std::string> kinds;
    std::vector<std::string> facts;
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> items;
    bool operator==(const Beat&) const = default;
};

struct Stretch {
    std::uint64_t id = 0;
    double t0 = 0;
    double t1 = 0;
    std::string state;
    std::uint64_t lines_min = 0;
    std::uint64_t lines_max = 0;
    bool operator==(const Stretch&) const = default;
};

struct Sheet {
    double out_dur = 0;
    std::vector<Beat> beats;
    std::vector<Stretch> stretches;  // one per beat, same order
    std::vector<std::string> visible;
    std::string skill_name;
    std::vector<SkillMark> skill;
    std::vector<TimedLabel> catches;
    std::vector<TimedLabel> achievements;
    std::optional<ActivitySpan> activity;
    std::vector<TimeSpan> moving;
    std::optional<double> ride_from;
    std::uint64_t ride_max = 0;
    bool fishing = false;
    bool applicable = false;
    std::string why;
    std::vector<TimedNote> visual_notes;
};
bool operator==(const Sheet& a, const Sheet& b);

// One line of narration written for a beat or a stretch (positions from 0).
struct Line {
    std::optional<std::uint64_t> beat;
    std::optional<std::uint64_t> stretch;
    std::string text;
    bool operator==(const Line&) const = default;
};

// One problem found in the written lines: kind "fact", "invented", "style" or "coverage".
struct Issue {
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> stretch;
    std::string kind;
    std::string msg;
    bool operator==(const Issue&) const = default;
};

// Where a written line lands on the output timeline (written only).
struct PlacedLine {
    std::uint64_t idx = 0;
    double t0 = 0;
    double t1 = 0;
    std::string text;
    std::optional<std::uint64_t> beat;
    std::uint64_t stretch = 0;
    bool dropped = false;
    bool opener = false;
};

// Readers: the record, or the reader's failure text.
Result<Sheet> read_sheet(const Json& v);
Result<Beat> read_beat(const Json& v);
Result<Stretch> read_stretch(const Json& v);
Result<ActivitySpan> read_activity_span(const Json& v);
Result<Line> read_line(const Json& v);
Result<Issue> read_issue(const Json& v);
Result<std::vector<Beat>> read_beat_list(const Json& v);
Result<std::vector<Stretch>> read_stretch_list(const Json& v);
Result<std::vector<Line>> read_line_list(const Json& v);
Result<std::vector<Issue>> read_issue_list(const Json& v);
Result<std::vector<SkillMark>> read_skill_mark_list(const Json& v);
Result<std::vector<TimedLabel>> read_timed_label_list(const Json& v);
Result<std::vector<TimeSpan>> read_time_span_list(const Json& v);
Result<std::vector<TimedNote>> read_timed_note_list(const Json& v);
Result<std::vector<std::uint32_t>> read_u32_list(const Json& v);
// A position (beat, stretch, line): a non-negative JSON integer.
Result<std::uint64_t> read_index_value(const Json& v);

// The payload's "sheet" read as a Sheet; a payload without it reads null. The failure
// text is "sheet: " and the reader's text. `payload` is the unwrapped payload
// (unwrap_payload of director/rules/requests.h).
Result<Sheet> parse_sheet_payload(const Json& payload);

// Writers: objects with the keys in declaration order; a non-finite number is null.
Json write_sheet(const Sheet& s);
Json write_beat(const Beat& b);
Json write_stretch(const Stretch& s);
Json write_activity_span(const ActivitySpan& a);
Json write_line(const Line& l);
Json write_issue(const Issue& i);
Json write_placed_line(const PlacedLine& p);

}  // namespace velkaro::director
