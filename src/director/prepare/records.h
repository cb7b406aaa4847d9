// The records of the director's preparation and slot-fitting commands: the requests with
// their readers (object or array form, the shared record reader's texts) and the result
// records with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// A text read on screen at a time; `src` "tracker" marks a quest-tracker reading.
struct Scene {
    double t = 0;
    std::optional<std::string> text;
    std::optional<std::string> src;
};
Result<Scene> read_scene(const Json& v);
Result<std::vector<Scene>> parse_scene_list(const Json& v);

// A quest panel seen in the recording; `kind` "turnin" marks a turn-in panel.
struct QuestPanelIn {
    double t = 0;
    std::string kind;
    std::string text;
};
Result<QuestPanelIn> read_quest_panel_in(const Json& v);
Result<std::vector<QuestPanelIn>> parse_quest_panel_list(const Json& v);

// A game event as the game-log parsers wrote it; keys other than the five named ones are
// kept in `extra`, in their order.
struct RawGameEvent {
    double t = 0;
    std::string type;
    std::string desc;
    std::uint8_t self = 0;
    std::optional<double> score;
    std::vector<std::pair<std::string, Json>> extra;
};
Result<RawGameEvent> read_raw_game_event(const Json& v);
Result<std::vector<RawGameEvent>> read_raw_game_events(const Json& v);

struct PrepareReq {
    std::vector<Scene> tracker_samples;
    std::vector<Scene> scenes;
    std::vector<Scene> click_counter_samples;
    std::vector<RawGameEvent> game_events_raw;
    std::vector<VisibleScene> zone_scenes;
    double beat_sec = 0;
    double out_duration = 0;
    std::vector<QuestPanelIn> quest_panels;
};
Result<PrepareReq> read_prepare_req(const Json& v);

// One reading of a quest counter.
struct CounterTick {
    std::string key;
    std::string label;
    std::uint32_t cur = 0;
    std::uint32_t total = 0;
    double t = 0;
    bool from_tracker = false;
};
Result<CounterTick> read_counter_tick(const Json& v);
Result<std::vector<CounterTick>> parse_counter_tick_list(const Json& v);
Json write_counter_tick(const CounterTick& tick);

// A moment a quest turn-in was read on screen.
struct TurnInCue {
    double t = 0;
    std::string near;
};
Result<TurnInCue> read_turn_in_cue(const Json& v);
Result<std::vector<TurnInCue>> parse_turn_in_cue_list(const Json& v);
Json write_turn_in_cue(const TurnInCue& cue);

// A JSON array of numbers.
Result<std::vector<double>> parse_f64_list(const Json& v);

struct FitReq {
    std::vector<DirSeg> segments;
    double out_dur = 0;
    double cps_cjk = 0;
    double cps_latin = 0;
    bool only_overlong = false;
    std::vector<double> seams;
};
Result<FitReq> read_fit_req(const Json& v);

struct OverlongReq {
    std::vector<DirSeg> segments;
    std::vector<std::uint64_t> idxs;
    double out_dur = 0;
    double cps_cjk = 0;
    double cps_latin = 0;
    std::string unit;
    std::vector<std::string> keep_words;
};
Result<OverlongReq> read_overlong_req(const Json& v);

// A list of narration segments (each an object).
Result<std::vector<DirSeg>> parse_dir_seg_list(const Json& v);

// A number as these replies write it: null when not finite.
Json number_or_null(double x);
// The shortest decimal form that reads back as the same number, without exponent and
// without ".0" for a whole number (12, 12.5, 0.0001).
std::string plain_number(double x);

}  // namespace velkaro::director
