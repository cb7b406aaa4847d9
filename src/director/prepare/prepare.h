// The director's preparation pass: game events weighed per time window, quest counters,
// stalls, turn-in cues, quest lines and progress events turned into the facts the prompt
// builders use; the objective state at a time and narration lines that still speak of
// objectives already done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/prepare/counters.h"
#include "director/prepare/records.h"
#include "director/rules/quest_lines.h"

namespace velkaro::director {

// ---- Game events -----------------------------------------------------------------------

// Kills, flags, deaths and situations with one of the listed description prefixes.
bool is_key_game_event(const RawGameEvent& e);
// death 100; kill max(score, 90); other types their score or 0.
double window_weight(const RawGameEvent& e);

struct ArbitratedEvent {
    RawGameEvent event;
    double w = 0;
    std::string role;  // "primary" or "secondary"
};

struct Arbitration {
    std::vector<ArbitratedEvent> kept;  // by t, then w descending
    std::size_t zone_moved = 0;
    std::size_t zone_unseen = 0;
};
// Re-times the zone-entry events against the zone names seen on screen (the events' t and
// desc change in place), then keeps per window of max(beatSec, 1) seconds every key event
// and, with fewer than two, the heaviest other events of weight 15 or more up to two.
Arbitration arbitrate_game_events(std::vector<RawGameEvent>& events, const std::vector<VisibleScene>& zone_scenes,
                                  double beat_sec);
Json write_arbitrated_event(const ArbitratedEvent& e);

// ---- Quest progress ----------------------------------------------------------------------

struct CounterStall {
    std::string label;
    double t = 0;
    double until = 0;
    std::uint32_t cur = 0;
    std::uint32_t total = 0;
};
std::vector<CounterStall> find_counter_stalls(const std::vector<CounterTick>& ticks, double out_duration);

// Lower-cased text to a to z and CJK ideographs, "0" read as "o" and "1" as "l".
std::string fold_for_phrase_match(std::string_view lower);
std::vector<TurnInCue> find_turn_in_cues(const std::vector<Scene>& samples);

std::vector<QuestDialogLine> collect_quest_dialogs(const std::vector<Scene>& tracker_samples,
                                                   const std::vector<QuestPanelIn>& panels);

struct ProgressEvent {
    std::string type;  // "progress" or "objective_done"
    std::string desc;
    double t = 0;
};
std::vector<ProgressEvent> build_progress_events(const std::vector<CounterTick>& ticks,
                                                 const std::vector<TurnInCue>& cues);

// ---- Text blocks -------------------------------------------------------------------------

std::vector<std::string> format_counter_line(const std::vector<CounterTick>& ticks, std::size_t limit);
std::vector<std::string> format_turn_in_line(const std::vector<TurnInCue>& cues, std::size_t limit);
std::vector<std::string> format_stall_line(const std::vector<CounterStall>& stalls, std::size_t limit);

// ---- The pass ----------------------------------------------------------------------------

struct PrepareResult {
    std::vector<CounterTick> counter_ticks;
    std::string counters;
    std::string stalls;
    std::string turnins;
    std::vector<TurnInCue> turn_in_cues;
    std::uint64_t stall_count = 0;
    std::vector<QuestDialogLine> quest_dialogs;
    std::uint64_t zone_moved = 0;
    std::uint64_t zone_unseen = 0;
    std::uint64_t arbitrated_count = 0;
    std::uint64_t progress_events = 0;
    std::uint64_t progress_done = 0;
    std::vector<Json> game_events;
};
PrepareResult prepare_director_facts(PrepareReq req);
Json write_prepare_result(const PrepareResult& r);

// ---- Objective state and stale claims -------------------------------------------------------

struct CounterState {
    std::string key;
    std::string label;
    double t = 0;
    std::uint32_t cur = 0;
    std::uint32_t total = 0;
    bool done = false;
};
std::vector<CounterState> compute_objective_state(const std::vector<CounterTick>& ticks, double at,
                                                  const std::vector<TurnInCue>& cues);
std::string format_objectives_block(const std::vector<CounterState>& states);

struct StaleClaim {
    std::uint64_t idx = 0;
    double t = 0;
    double done_at = 0;
    std::string text;
};
std::vector<StaleClaim> find_stale_claims(const std::vector<DirSeg>& segments, const std::vector<double>& done_at,
                                          double margin);
Json write_stale_claim(const StaleClaim& c);

}  // namespace velkaro::director
