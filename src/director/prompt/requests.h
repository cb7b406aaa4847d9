// The request records of the director's prompt commands, each read from the call's
// "payload" by the one record reader (object or array form, exact keys, defaults for absent
// keys only, null refused for text fields). A read error is the reader's message; the
// command puts its own name in front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "director/prepare/records.h"
#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

// The page's own segment counts for a stretch: an object or exactly [segMin, segMax].
struct BudgetOverride {
    double seg_min = 0;
    double seg_max = 0;
};
Result<BudgetOverride> read_budget_override(const Json& v);

// The player's own casts as [time in seconds, spell text].
using OwnCast = std::pair<double, std::string>;

struct StoryPlanReq {
    Json projected;
    std::string lang, style, brief;
    double out_dur = 0;
};
struct PlanReq {
    double out_dur = 0;
    Json compressed, cutscenes;  // raw; null when absent
    std::string style;
    bool force_sparse = false;
    std::optional<BudgetOverride> budget_override;
};
struct StoryWindowsReq {
    std::string plan;
    double out_dur = 0;
    double max_len = 240.0;
};
struct WindowReq {
    Json projected;
    double w0 = 0, w1 = 0;
    std::uint64_t k = 0, n = 0;
    std::string prev_tail, lang;
    double out_dur = 0;
    std::string style, brief, audience, feel;
    double cps = 0;
    bool force_sparse = false;
    std::optional<BudgetOverride> budget_override;
    std::vector<CounterTick> counter_ticks;
    std::vector<TurnInCue> turn_in_cues;
    std::vector<std::string> prev_narrations;
    std::string story_plan, opener, opener_kind;
    std::optional<double> hook_at;
    std::vector<OwnCast> own_casts;
};
struct BuildReq {
    Json timeline;
    std::string lang;
    double out_dur = 0;
    std::string style, brief, audience, feel;
    double cps = 0;
    bool force_sparse = false;
    std::optional<BudgetOverride> budget_override;
    bool agent_pacing = false;
    std::string story_plan, opener, opener_kind;
    std::optional<double> hook_at;
};
struct MonologueReq {
    Json projected;
    std::string lang;
    double out_dur = 0;
    std::string style, brief, audience;
    double cps = 0;
    std::string feel, story_plan, opener, opener_kind;
    std::optional<double> hook_at;
    std::vector<OwnCast> own_casts;
};
struct MonoRepairReq {
    std::vector<DirSeg> segments;
    Json projected;
    std::string lang;
    double out_dur = 0;
    std::string style, brief;
    double cps = 0;
    std::vector<OwnCast> own_casts;
    std::string story_plan;
};
struct HookReq {
    Json projected;
    std::string lang, style, brief, audience;
    double cps = 0;
    double out_dur = 0;
    std::vector<std::string> recent_kinds;
};
struct OpenerReq {
    Json projected;
    std::string lang, brief, persona;
    std::vector<std::string> avoid;
};
struct ReviewReq {
    std::vector<DirSeg> segments;
    Json projected;
    std::string lang, style, persona, plan;
    double out_dur = 0;
};
struct LessonReq {
    std::vector<DirSeg> segments;
    std::string lang, plan;
    double out_dur = 0;
};
struct PersonaRefReq {
    std::string transcript, lang;
    bool hant = false;
};
struct StateNoteReq {
    Json projected;
    double t0 = 0, t1 = 0;
    std::vector<OwnCast> own_casts;
    double out_dur = 0;
    std::string style;
};
struct DraftMetaReq {
    Json projected;
    std::string style;
    double out_dur = 0;
};
struct RetryReq {
    std::int64_t spoken = 0, segs = 0, seg_min = 0, seg_max = 0;
    double w0 = 0, w1 = 0;
    std::int64_t need_spoken = 0;
};

Result<StoryPlanReq> read_story_plan_req(const Json& v);
Result<PlanReq> read_plan_req(const Json& v);
Result<StoryWindowsReq> read_story_windows_req(const Json& v);
Result<WindowReq> read_window_req(const Json& v);
Result<BuildReq> read_build_req(const Json& v);
Result<MonologueReq> read_monologue_req(const Json& v);
Result<MonoRepairReq> read_mono_repair_req(const Json& v);
Result<HookReq> read_hook_req(const Json& v);
Result<OpenerReq> read_opener_req(const Json& v);
Result<ReviewReq> read_review_req(const Json& v);
Result<LessonReq> read_lesson_req(const Json& v);
Result<PersonaRefReq> read_persona_ref_req(const Json& v);
Result<StateNoteReq> read_state_note_req(const Json& v);
Result<DraftMetaReq> read_draft_meta_req(const Json& v);
Result<RetryReq> read_retry_req(const Json& v);

}  // namespace velkaro::director
