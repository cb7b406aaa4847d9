// Evidence lists condensed from the on-screen texts, the day part of a text, the clause
// rule for lines spoken before the marker scene, and the text-rules stage of the pass.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/rules/building_blocks.h"
#include "director/rules/requests.h"
#include "director/rules/text_rules.h"
#include "director/rules/word_set.h"

namespace velkaro::director {

// The texts of the scenes that have one (an empty text counts), in order.
std::vector<std::string_view> collect_present_texts(const std::vector<VisibleScene>& scenes);
// The cast name of a cast line ("施放: 寒冰箭 (等级 3)" → "寒冰箭"); none for other lines.
std::optional<std::string> cast_action_name(std::string_view line);
// Whether the cast name of the line is `name`.
bool is_cast_of_action(std::string_view line, std::string_view name);
// Distinct names the capture pattern finds in the scene texts, then the casts' names.
std::vector<std::string> collect_capture_texts(const std::vector<VisibleScene>& scenes,
                                               const std::optional<std::vector<TimedText>>& casts);
// Distinct names another capture pattern finds, each with the time of its first scene.
std::vector<std::pair<std::string, double>> collect_timed_captures(const std::vector<VisibleScene>& scenes);

// {"t": number or null, "text": text or ""} per scene.
std::vector<Json> visible_scenes_to_json(const std::vector<VisibleScene>& scenes);
// Every sighting of every on-screen counter (extract_scene_captures), group after group,
// then by time (stable).
std::vector<SceneReading> collect_scene_readings(const std::vector<VisibleScene>& scenes);

// Whether the phrase is mentioned outright (not in a comparison, not inside a longer word).
bool mentions_phrase_outright(std::string_view text, std::string_view phrase);
// One flag per clause: it mentions a phrase of the list outright. With `any`, a clause
// holding none of its words is passed over by that one question (so `any` must answer yes
// for every text that holds one of the phrases).
std::vector<bool> flag_clauses_mentioning_phrases(const std::vector<std::string_view>& clauses,
                                                  const std::vector<std::string_view>& phrases,
                                                  const WordSet* any = nullptr);
// A then B; an absent list gives nothing.
std::vector<std::string_view> concat_word_lists(std::optional<std::span<const std::string_view>> a,
                                                std::optional<std::span<const std::string_view>> b);
std::span<const std::string_view> night_phrases();
std::span<const std::string_view> day_phrases();
// "night" or "day" when the text names only that time of day; none otherwise.
std::optional<std::string> daypart_word_check(std::string_view text);

// One flag per clause: the clause claims something only the marker scene could back.
std::vector<bool> flag_cutoff_clauses(const std::vector<std::string_view>& clauses, const DirSeg& seg, bool near);
// Kept segments that start before `cutoff` lose such clauses (or their place in the plan).
// Notes "「first 16 chars」@12.3s", one per changed segment.
std::vector<std::string> apply_clause_rule_b(std::vector<DirSeg>& segs, double cutoff, bool post_processing);

// The evidence record the text rules read, built from the request.
// The post-processing pass leaves the marker-scene time out; the text-rules command sets it.
TextRulesEvidence build_text_rules_evidence(const PostprocessReq& req);
TextRulesEvidence build_text_rules_evidence(const TextRulesReq& req);
// The text rules, then the marker-scene clause rule with its log line.
void run_text_rules_stage(const PostprocessReq& req, std::vector<DirSeg>& segs, std::vector<std::string>& log);

}  // namespace velkaro::director
