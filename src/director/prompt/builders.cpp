#include "director/prompt/builders.h"

#include <fmt/format.h>

#include "director/prompt/helpers.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director_rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kThroughlineKey, "throughline");

constexpr std::string_view kNone = "(none)";

// The through-line of the plan's chosen entry, its first 200 characters; "(none)" when the
// plan is not such an object or the text is blank.
std::string plan_throughline_note(std::string_view plan) {
    const auto parsed = parse_json_value(plan);
    if (!parsed || !parsed->is_object()) return std::string(kNone);
    const auto chosen = parsed->find("chosen");
    if (chosen == parsed->end() || !chosen->is_object()) return std::string(kNone);
    const auto it = chosen->find(std::string(throughline_key()));
    if (it == chosen->end() || !it->is_string()) return std::string(kNone);
    std::string head = first_chars(it->get_ref<const std::string&>(), 200);
    if (trim_unicode_white(head).empty()) return std::string(kNone);
    return head;
}

}  // namespace

std::string_view throughline_key() { return kThroughlineKey.get(); }

Result<std::string> build_retry_suffix(const Json& pack, const RetryReq& req) {
    return fill_prompt_template(pack, "retrySuffix",
                                {{"spoken", std::to_string(req.spoken)},
                                 {"segs", std::to_string(req.segs)},
                                 {"segMin", std::to_string(req.seg_min)},
                                 {"segMax", std::to_string(req.seg_max)},
                                 {"w0", format_tenths(req.w0)},
                                 {"w1", format_tenths(req.w1)},
                                 {"needSpoken", std::to_string(req.need_spoken)}});
}

Result<std::string> build_persona_ref_prompt(const Json& pack, const PersonaRefReq& req) {
    return fill_prompt_template(pack, "personaFromReference",
                                {{"transcript", first_chars(req.transcript, 7000)},
                                 {"lang", req.lang},
                                 {"hantNote", req.hant ? " (Traditional Chinese characters)" : ""}});
}

Result<std::string> build_lesson_prompt(const Json& pack, const LessonReq& req) {
    return fill_prompt_template(pack, "lessonEdit",
                                {{"outDur", format_tenths(req.out_dur)},
                                 {"langName", std::string(lookup_narration_language(req.lang).name)},
                                 {"plan", plan_throughline_note(req.plan)},
                                 {"script", join_lines(collect_script_lines(req.segments))}});
}

std::vector<std::pair<double, std::string>> own_casts_or_timeline(const std::vector<OwnCast>& own_casts,
                                                                  const Json& projected) {
    if (!own_casts.empty()) return own_casts;
    if (!projected.is_object()) return {};
    const auto it = projected.find("gameEvents");
    return it == projected.end() ? std::vector<std::pair<double, std::string>>{} : collect_own_casts(*it);
}

TimeRanges moving_ranges(const Json& projected) {
    if (!projected.is_object()) return {};
    const auto it = projected.find("moving");
    return it == projected.end() ? TimeRanges{} : collect_number_pairs(*it);
}

Result<std::string> build_state_note(const Json& pack, const StateNoteReq& req) {
    if (req.style != "game_musing") return std::string();
    const auto span = analysis::find_activity_span(own_casts_or_timeline(req.own_casts, req.projected), req.out_dur);
    return build_state_lines(pack, span, moving_ranges(req.projected), req.t0, req.t1);
}

}  // namespace velkaro::director
