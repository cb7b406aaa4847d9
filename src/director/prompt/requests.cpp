// Reading the prompt commands' request records from their payloads.
#include "director/prompt/requests.h"

#include "util/record_reader.h"

namespace velkaro::director {

using namespace records;

namespace {

// Any JSON value, held as it came. A number too large for a double (read as infinity) is
// refused wherever it sits, so that no builder meets a non-finite number.
Result<Json> read_json_value(const Json& v) {
    if (json_has_non_finite(v)) return std::unexpected(invalid_value(v, "finite numbers only"));
    return v;
}

Result<std::vector<DirSeg>> read_segments(const Json& v) { return read_list_of<DirSeg>(v, &read_dir_seg); }

Result<OwnCast> read_own_cast(const Json& v) { return read_pair<double, std::string>(v, &read_number, &read_text); }
Result<std::vector<OwnCast>> read_own_casts(const Json& v) { return read_list_of<OwnCast>(v, &read_own_cast); }

}  // namespace

Result<BudgetOverride> read_budget_override(const Json& v) {
    static const std::vector<Field<BudgetOverride>> fields = {
        required("segMin", &BudgetOverride::seg_min, &read_number),
        required("segMax", &BudgetOverride::seg_max, &read_number),
    };
    return read_record<BudgetOverride>(v, "BudgetOverride", fields);
}

Result<StoryPlanReq> read_story_plan_req(const Json& v) {
    using R = StoryPlanReq;
    static const std::vector<Field<R>> fields = {
        required("projected", &R::projected, &read_json_value),
        required("lang", &R::lang, &read_text),
        required("style", &R::style, &read_text),
        with_default("brief", &R::brief, &read_text),
        required("outDur", &R::out_dur, &read_number),
    };
    return read_record<R>(v, "StoryPlanReq", fields);
}

Result<PlanReq> read_plan_req(const Json& v) {
    using R = PlanReq;
    static const std::vector<Field<R>> fields = {
        required("outDur", &R::out_dur, &read_number),
        with_default("compressed", &R::compressed, &read_json_value),
        with_default("cutscenes", &R::cutscenes, &read_json_value),
        required("style", &R::style, &read_text),
        with_default("forceSparse", &R::force_sparse, &read_flag),
        optional("budgetOverride", &R::budget_override, &read_budget_override),
    };
    return read_record<R>(v, "PlanReq", fields);
}

Result<StoryWindowsReq> read_story_windows_req(const Json& v) {
    using R = StoryWindowsReq;
    static const std::vector<Field<R>> fields = {
        required("plan", &R::plan, &read_text),
        required("outDur", &R::out_dur, &read_number),
        with_default("maxLen", &R::max_len, &read_number),
    };
    return read_record<R>(v, "StoryWindowsReq", fields);
}

Result<WindowReq> read_window_req(const Json& v) {
    using R = WindowReq;
    static const std::vector<Field<R>> fields = {
        required("projected", &R::projected, &read_json_value),
        required("w0", &R::w0, &read_number),
        required("w1", &R::w1, &read_number),
        required("k", &R::k, &read_u64),
        required("n", &R::n, &read_u64),
        with_default("prevTail", &R::prev_tail, &read_text),
        required("lang", &R::lang, &read_text),
        required("outDur", &R::out_dur, &read_number),
        required("style", &R::style, &read_text),
        with_default("brief", &R::brief, &read_text),
        with_default("audience", &R::audience, &read_text),
        with_default("feel", &R::feel, &read_text),
        required("cps", &R::cps, &read_number),
        with_default("forceSparse", &R::force_sparse, &read_flag),
        optional("budgetOverride", &R::budget_override, &read_budget_override),
        with_default("counterTicks", &R::counter_ticks, &parse_counter_tick_list),
        with_default("turnInCues", &R::turn_in_cues, &parse_turn_in_cue_list),
        with_default("prevNarrations", &R::prev_narrations, &read_text_list),
        with_default("storyPlan", &R::story_plan, &read_text),
        with_default("opener", &R::opener, &read_text),
        with_default("openerKind", &R::opener_kind, &read_text),
        optional("hookAt", &R::hook_at, &read_number),
        with_default("ownCasts", &R::own_casts, &read_own_casts),
    };
    return read_record<R>(v, "WindowReq", fields);
}

Result<BuildReq> read_build_req(const Json& v) {
    using R = BuildReq;
    static const std::vector<Field<R>> fields = {
        required("timeline", &R::timeline, &read_json_value),
        required("lang", &R::lang, &read_text),
        required("outDur", &R::out_dur, &read_number),
        required("style", &R::style, &read_text),
        with_default("brief", &R::brief, &read_text),
        with_default("audience", &R::audience, &read_text),
        with_default("feel", &R::feel, &read_text),
        required("cps", &R::cps, &read_number),
        with_default("forceSparse", &R::force_sparse, &read_flag),
        optional("budgetOverride", &R::budget_override, &read_budget_override),
        with_default("agentPacing", &R::agent_pacing, &read_flag),
        with_default("storyPlan", &R::story_plan, &read_text),
        with_default("opener", &R::opener, &read_text),
        with_default("openerKind", &R::opener_kind, &read_text),
        optional("hookAt", &R::hook_at, &read_number),
    };
    return read_record<R>(v, "BuildReq", fields);
}

Result<MonologueReq> read_monologue_req(const Json& v) {
    using R = MonologueReq;
    static const std::vector<Field<R>> fields = {
        required("projected", &R::projected, &read_json_value),
        required("lang", &R::lang, &read_text),
        required("outDur", &R::out_dur, &read_number),
        required("style", &R::style, &read_text),
        with_default("brief", &R::brief, &read_text),
        with_default("audience", &R::audience, &read_text),
        required("cps", &R::cps, &read_number),
        with_default("feel", &R::feel, &read_text),
        with_default("storyPlan", &R::story_plan, &read_text),
        with_default("opener", &R::opener, &read_text),
        with_default("openerKind", &R::opener_kind, &read_text),
        optional("hookAt", &R::hook_at, &read_number),
        with_default("ownCasts", &R::own_casts, &read_own_casts),
    };
    return read_record<R>(v, "MonologueReq", fields);
}

Result<MonoRepairReq> read_mono_repair_req(const Json& v) {
    using R = MonoRepairReq;
    static const std::vector<Field<R>> fields = {
        required("segments", &R::segments, &read_segments),
        required("projected", &R::projected, &read_json_value),
        with_default("lang", &R::lang, &read_text),
        required("outDur", &R::out_dur, &read_number),
        with_default("style", &R::style, &read_text),
        with_default("brief", &R::brief, &read_text),
        with_default("cps", &R::cps, &read_number),
        with_default("ownCasts", &R::own_casts, &read_own_casts),
        with_default("storyPlan", &R::story_plan, &read_text),
    };
    return read_record<R>(v, "MonoRepairReq", fields);
}

Result<HookReq> read_hook_req(const Json& v) {
    using R = HookReq;
    static const std::vector<Field<R>> fields = {
        required("projected", &R::projected, &read_json_value),
        required("lang", &R::lang, &read_text),
        required("style", &R::style, &read_text),
        with_default("brief", &R::brief, &read_text),
        with_default("audience", &R::audience, &read_text),
        with_default("cps", &R::cps, &read_number),
        required("outDur", &R::out_dur, &read_number),
        with_default("recentKinds", &R::recent_kinds, &read_text_list),
    };
    return read_record<R>(v, "HookReq", fields);
}

Result<OpenerReq> read_opener_req(const Json& v) {
    using R = OpenerReq;
    static const std::vector<Field<R>> fields = {
        required("projected", &R::projected, &read_json_value),
        required("lang", &R::lang, &read_text),
        with_default("brief", &R::brief, &read_text),
        with_default("persona", &R::persona, &read_text),
        with_default("avoid", &R::avoid, &read_text_list),
    };
    return read_record<R>(v, "OpenerReq", fields);
}

Result<ReviewReq> read_review_req(const Json& v) {
    using R = ReviewReq;
    static const std::vector<Field<R>> fields = {
        required("segments", &R::segments, &read_segments),
        required("projected", &R::projected, &read_json_value),
        required("lang", &R::lang, &read_text),
        required("style", &R::style, &read_text),
        with_default("persona", &R::persona, &read_text),
        with_default("plan", &R::plan, &read_text),
        required("outDur", &R::out_dur, &read_number),
    };
    return read_record<R>(v, "ReviewReq", fields);
}

Result<LessonReq> read_lesson_req(const Json& v) {
    using R = LessonReq;
    static const std::vector<Field<R>> fields = {
        required("segments", &R::segments, &read_segments),
        with_default("lang", &R::lang, &read_text),
        with_default("plan", &R::plan, &read_text),
        required("outDur", &R::out_dur, &read_number),
    };
    return read_record<R>(v, "LessonReq", fields);
}

Result<PersonaRefReq> read_persona_ref_req(const Json& v) {
    using R = PersonaRefReq;
    static const std::vector<Field<R>> fields = {
        required("transcript", &R::transcript, &read_text),
        required("lang", &R::lang, &read_text),
        with_default("hant", &R::hant, &read_flag),
    };
    return read_record<R>(v, "PersonaRefReq", fields);
}

Result<StateNoteReq> read_state_note_req(const Json& v) {
    using R = StateNoteReq;
    static const std::vector<Field<R>> fields = {
        required("projected", &R::projected, &read_json_value),
        required("t0", &R::t0, &read_number),
        required("t1", &R::t1, &read_number),
        with_default("ownCasts", &R::own_casts, &read_own_casts),
        required("outDur", &R::out_dur, &read_number),
        with_default("style", &R::style, &read_text),
    };
    return read_record<R>(v, "StateNoteReq", fields);
}

Result<DraftMetaReq> read_draft_meta_req(const Json& v) {
    using R = DraftMetaReq;
    static const std::vector<Field<R>> fields = {
        required("projected", &R::projected, &read_json_value),
        required("style", &R::style, &read_text),
        with_default("outDur", &R::out_dur, &read_number),
    };
    return read_record<R>(v, "DraftMetaReq", fields);
}

Result<RetryReq> read_retry_req(const Json& v) {
    using R = RetryReq;
    static const std::vector<Field<R>> fields = {
        required("spoken", &R::spoken, &read_i64),
        required("segs", &R::segs, &read_i64),
        required("segMin", &R::seg_min, &read_i64),
        required("segMax", &R::seg_max, &read_i64),
        required("w0", &R::w0, &read_number),
        required("w1", &R::w1, &read_number),
        required("needSpoken", &R::need_spoken, &read_i64),
    };
    return read_record<R>(v, "RetryReq", fields);
}

}  // namespace velkaro::director
