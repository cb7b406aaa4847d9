// The post-processing pass run over a plan, its holes put back, and the command's result.
#include "director/rules/postprocess.h"

#include <cmath>

#include <fmt/format.h>

#include "director/rules/evidence_shift.h"
#include "director/rules/name_phrases.h"
#include "director/rules/opener.h"
#include "director/rules/scene_evidence.h"
#include "director/rules/style_stages.h"
#include "director/rules/text_stages.h"
#include "director/rules/time_stages.h"
#include "util/obf.h"
#include "util/text.h"

namespace velkaro::director {

namespace {


// Hole times: quest-dialogue times after which no voiced segment starts within the window.
std::vector<double> hole_times(const std::vector<DirSeg>& segs, const std::vector<double>& times, double win) {
    std::vector<double> holes;
    for (double t : times) {
        bool covered = false;
        for (const auto& s : segs)
            if (is_spoken(s) && s.t_start >= t && s.t_start <= t + win) {
                covered = true;
                break;
            }
        if (!covered) holes.push_back(t);
    }
    return holes;
}

}  // namespace

TextRulesResult put_back_and_split_holes(PassState& st) {
    restore_held_segments(st.segs, std::move(st.held), std::nullopt);
    st.held.clear();
    const double min_slot = st.req.min_slot;
    for (double t : hole_times(st.segs, st.req.quest_dialog_times, st.req.hole_win)) {
        const double x = std::round((t + 0.8) * 10.0) / 10.0;
        std::size_t i = 0;
        while (i < st.segs.size() && !(st.segs[i].t_start <= x && x < st.segs[i].t_end)) ++i;
        if (i == st.segs.size() || x - st.segs[i].t_start < min_slot || st.segs[i].t_end - x < min_slot) {
            st.unsplittable.push_back(t);
            continue;
        }
        DirSeg hole = new_dir_seg(x, st.segs[i].t_end, std::string());
        st.segs[i].t_end = x;
        const std::size_t at = i + 1;
        st.segs.insert(st.segs.begin() + static_cast<std::ptrdiff_t>(at), std::move(hole));
        // Dialogue times need not come in order: an insertion in front of an earlier
        // fill's segment moves that segment one place on, and its index with it.
        for (auto& f : st.fills)
            if (f.idx >= at) ++f.idx;
        st.fills.push_back({at, t});
    }
    TextRulesResult r;
    r.segments = std::move(st.segs);
    r.fills = std::move(st.fills);
    r.unsplittable = std::move(st.unsplittable);
    r.log = std::move(st.log);
    r.title = std::move(st.title);
    return r;
}

TextRulesResult run_postprocess(PostprocessReq req) {
    PassState st;
    st.segs = std::move(req.segments);
    st.req = std::move(req);
    st.title = apply_title_count_rules(st.req.title, st.req.lang, st.log);
    place_opener(st.req, st.segs, st.log);
    st.held = take_held_segments(st.segs);
    strip_greeting_sentence(st.segs, st.log);
    run_text_rules_stage(st.req, st.segs, st.log);
    drop_repeated_phrases(st.segs, st.log);
    apply_style_limits(st.req.style, st.segs, st.log);
    drop_unsupported_scene_claims(st.req.scenes_raw, st.segs, st.log);
    unify_chinese_name_spellings(st.req.lang, st.segs, st.log);
    repair_name_phrases(st.req.scenes_raw, st.segs, st.log);
    localize_coin_units(st.req.style, st.segs, st.log);
    trim_cutscene_claims(st.req.style, st.req.cutscenes, st.segs, st.log);
    apply_style_rules(st.req.style, st.segs, st.log);
    apply_segment_count_rules(st.segs, st.req.lang, st.log);
    drop_pre_fields(st.segs, st.req.style);
    align_at_to_evidence_marks(st.segs, st.req.ev_index, st.log);
    shift_starts_after_result_clicks(st.segs, st.req.result_clicks, st.req.min_slot, st.log);
    const EvidenceShiftOutcome shifted = shift_starts_to_evidence(st.req, st.segs);
    write_evidence_digest(st.req, st.segs, shifted.shifts, st.log);
    settle_evidence_lags(st.req, shifted.lags, st.segs, st.log);
    end_segments_at_pre_times(st.req.style, st.req.min_slot, st.segs, st.log);
    notice_listed_phrases(st.segs, st.log);
    return put_back_and_split_holes(st);
}

Json write_text_rules_result(const TextRulesResult& r) {
    Json out = Json::object();
    out["segments"] = write_dir_segs(r.segments);
    Json fills = Json::array();
    for (const auto& f : r.fills) fills.push_back(write_fill_point(f));
    out["fills"] = std::move(fills);
    Json un = Json::array();
    for (double t : r.unsplittable) un.push_back(finite_or_null(t));
    out["unsplittable"] = std::move(un);
    out["log"] = r.log;
    out["title"] = r.title;
    return out;
}

Result<Json> director_postprocess(const Json& payload) {
    auto req = read_postprocess_req_seq(payload);
    if (!req) return fail("director_postprocess: bad payload: {}", req.error().message);
    try {
        return write_text_rules_result(run_postprocess(std::move(*req)));
    } catch (const InternalStop& stop) {
        return std::unexpected(Error{stop.what()});
    }
}

}  // namespace velkaro::director
