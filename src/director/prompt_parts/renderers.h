// Small line renderers and settled orderings that several prompt parts share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/timeline_lines.h"
#include "util/json.h"
#include "util/regex.h"

namespace velkaro::director {

// Each of the first `limit` items as compact JSON cut to 100 characters.
std::vector<std::string> render_fact_items(const Json& items, std::size_t limit);
// (m, time) for every ten m above the first count and up to the last one, at the first
// sample reaching it.
std::vector<std::pair<std::uint32_t, double>> counter_milestones(const std::vector<std::pair<std::uint32_t, double>>& samples);
// "{m} at t={time}" for each of the counter_milestones.
std::vector<std::string> render_counter_milestones(const std::vector<std::pair<std::uint32_t, double>>& samples);
// The thoughts of the riffs that ended at or before `w0`, in plan order.
std::vector<std::string> collect_said_riff_thoughts(const Json& riffs, double w0);

// Pattern cells shared by the review prompt and the beat line checks, compiled once.
// Stock musing phrases (a line that sounds like a diary cliché rather than the footage).
const Regex& review_musing_pattern();
// General truths: a line that states how life or the world always is.
const Regex& shared_marker_pattern();

// Stable orderings.
void order_event_lines_by_time(std::vector<EventLine>& lines);
void order_event_lines_by_weight(std::vector<EventLine>& lines);  // weight descending, then time
void order_tallies_by_count(std::vector<std::pair<std::string, std::size_t>>& tallies);
void order_chapters(std::vector<StoryChapter>& chapters);
void order_times(std::vector<double>& times);

}  // namespace velkaro::director
