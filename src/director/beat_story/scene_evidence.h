// What the game showed on screen, as evidence for the beat sheet: the main skill and its
// levels, the things caught and the achievements earned, each with the raw beats it adds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/beat_story/records.h"
#include "director/prompt_parts/facts.h"
#include "director/rules/building_blocks.h"

namespace velkaro::director {

// One unmerged beat of the sheet builder.
struct RawBeat {
    std::string fact;
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> items;
    std::string kind;
    double t = 0;
};

struct SceneEvidence {
    std::string skill_name;
    std::vector<SkillMark> skill;
    std::vector<TimedLabel> catches;
    std::vector<TimedLabel> achievements;
    std::vector<RawBeat> beats;  // skill beats, then catch beats, then achievement beats
};

// Reads the scenes (in the caller's order); `fishing` picks the wording of the catch facts.
// Never fails.
SceneEvidence collect_scene_evidence(const std::vector<VisibleScene>& scenes, bool fishing);

// The skill track (an on-screen counter of extract_scene_captures) with the most samples;
// among equals the last one; nothing for no tracks.
std::optional<SceneCaptureGroup> pick_main_skill_track(const std::vector<SceneCaptureGroup>& tracks);

// Every run of one to four digits, left to right, read as a decimal number; a run of
// digits other than ASCII ones is skipped.
std::vector<std::uint32_t> collect_number_runs(std::string_view text);

// The phrase that closes the "first" and "stop" facts of an activity and an achievement fact.
std::string_view fact_close_phrase();

}  // namespace velkaro::director
