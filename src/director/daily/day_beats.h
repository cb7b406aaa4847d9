// Summaries of a recorded day, computed afresh from its input logs on every call: the
// beats (stretches of work in one program), the story (the beats that stand out against
// the other recorded days), the statistics of the user's labels across days, and the steps
// of a stretch as sentences. Commands daily_beats, daily_story, daily_label_stats,
// daily_steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "director/daily/day_events.h"
#include "director/daily/day_tools.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::daily {

// ---- Beats -------------------------------------------------------------------------------------

struct DayBeat {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string app;
    std::vector<std::string> apps;
    std::vector<std::string> procs;
    std::vector<std::pair<std::string, std::string>> labels;  // [process, application name]
    std::vector<std::string> hosts;
    std::vector<std::string> names;
    std::uint64_t clicks = 0;
    std::uint64_t keys = 0;
    bool operator==(const DayBeat&) const = default;
};

struct BeatSettings {
    std::uint64_t split_gap_ms = 60000;
    std::uint64_t min_ms = 5000;
    std::uint64_t max_names = 8;
    std::uint64_t min_inputs = 3;
    std::uint64_t merge_gap_ms = 180000;
};

// The program part of a window title: the text after the last " - ", " — ", " | " or " – "
// (tried in this order, trimmed, when not empty), else the whole title trimmed.
std::string app_from_title(std::string_view title);
// A beat's program names: per process its application name (or the process), else the
// programs of its titles.
std::vector<std::string> beat_app_keys(const DayBeat& beat);
// A beat spent in this program's own windows that lasted at most a minute or only started
// and stopped recordings.
bool is_own_control_beat(const DayBeat& beat);
// Groups (pauses and program switches split), joins neighbours of one program or a short
// detour, and drops short idle beats and the program's own beats.
std::vector<DayBeat> build_daily_beats(const std::vector<DayEvent>& events, const BeatSettings& settings = {});
Result<std::vector<DayBeat>> load_day_beats(const std::filesystem::path& root, std::string_view date);

// The beat's one line: programs, hosts, duration, clicked names, keystrokes.
std::string describe_clicked_labels(const DayBeat& beat, bool chinese);
// The label overlapping the beat most (the later one on a tie); nothing when none overlaps.
std::optional<std::string> pick_beat_label(const DayBeat& beat, const std::vector<Label>& labels);
// The beat's ten keys.
Json beat_json(const DayBeat& beat);

// ---- Story -------------------------------------------------------------------------------------

struct ScoredBeat {
    std::vector<std::string> reasons;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    double score = 0;
};
// The day's beats of at least a minute and ten inputs that are new, longer than usual or
// switch between programs, best first, at most `max_items`.
std::vector<ScoredBeat> score_day_story(const std::vector<DayBeat>& day, const std::vector<DayBeat>& history,
                                        std::size_t max_items, bool chinese);

// ---- Label statistics --------------------------------------------------------------------------

struct LabelProfile {
    std::set<std::string> apps;
    std::set<std::string> names;
};
struct LabelSpan {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    double score = 0;
    bool operator==(const LabelSpan&) const = default;
};
struct LabelStat {
    std::string text;
    std::uint64_t count = 0;
    std::uint64_t total_ms = 0;
    std::uint64_t avg_ms = 0;
    std::uint64_t days = 0;
    std::vector<LabelSpan> recent;
    std::uint64_t evidence = 0;
};
LabelProfile beat_profile(const std::vector<const DayBeat*>& beats);
// The day's stretches of beats resembling the profile (score >= threshold), neighbours
// within `gap_ms` joined, by start.
std::vector<LabelSpan> find_similar_spans(const LabelProfile& profile, const std::vector<DayBeat>& beats,
                                          double threshold, std::uint64_t gap_ms);
struct RecordedDay {
    std::string date;
    std::vector<DayBeat> beats;
    std::vector<Label> labels;
};
// Statistics over the given days (newest first), by total time, longest first.
std::vector<LabelStat> label_statistics_over(const std::vector<RecordedDay>& days);
Result<std::vector<LabelStat>> label_statistics();
Json label_stat_json(const LabelStat& s);

// ---- Steps -------------------------------------------------------------------------------------

struct SwitchStep {
    std::string title;
    bool operator==(const SwitchStep&) const = default;
};
struct ClickStep {
    std::optional<std::string> label, role;
    std::uint64_t count = 1;
    bool approximate = false;
    bool operator==(const ClickStep&) const = default;
};
struct TypingStep {
    std::optional<std::string> field;
    std::uint64_t keys = 1;
    bool operator==(const TypingStep&) const = default;
};
struct ScrollStep {
    std::uint64_t count = 1;
    bool operator==(const ScrollStep&) const = default;
};
struct PasswordStep {
    bool operator==(const PasswordStep&) const = default;
};
struct CopyStep {
    std::optional<std::string> text, source;
    std::uint64_t chars = 0;
    bool operator==(const CopyStep&) const = default;
};
using ActionStep = std::variant<SwitchStep, ClickStep, TypingStep, ScrollStep, PasswordStep, CopyStep>;

std::vector<ActionStep> build_action_steps(const std::vector<DayEvent>& events);
std::string phrase_step(const ActionStep& step, bool chinese);

// ---- Commands ----------------------------------------------------------------------------------

// Chinese without a language, else exactly when it begins with "zh".
bool lang_is_chinese(const std::optional<std::string>& lang);

Result<void> register_day_summary_commands();

}  // namespace velkaro::daily
