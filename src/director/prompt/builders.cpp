// The small prompt builders: retry suffix, persona reference, lesson, opener, ending
// verdict and state note.
#include "director/prompt/builders.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "director/prompt/helpers.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/rules/classifiers.h"
#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {


constexpr std::string_view kNone = "(none)";

// The first `n` characters of a text, or "(none)" when they are blank.
std::string cut_or_none(std::string_view text, std::size_t n) {
    std::string head = first_chars(text, n);
    if (trim_unicode_white(head).empty()) return std::string(kNone);
    return head;
}

const Json* member_of(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// The through-line of the plan's chosen entry, its first 200 characters; "(none)" when the
// plan is not such an object or the text is blank.
std::string plan_throughline_note(std::string_view plan) {
    const auto parsed = parse_json_value(plan);
    if (!parsed || !parsed->is_object()) return std::string(kNone);
    const auto chosen = parsed->find("chosen");
    if (chosen == parsed->end() || !chosen->is_object()) return std::string(kNone);
    const auto it = chosen->find(std::string(story_plan_headline_key()));
    if (it == chosen->end() || !it->is_string()) return std::string(kNone);
    return cut_or_none(it->get_ref<const std::string&>(), 200);
}

}  // namespace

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

namespace {

// What a recording without a game says and shows, for its opener: its own speech, the
// text typed (up to 200 and 100 of them) and a few screen texts, each a list of [second, text].
Json opener_evidence(const Json& projected) {
    Json out = Json::object();
    const auto pairs = [&](const char* key, std::size_t most, auto keep) {
        Json list = Json::array();
        const Json* items = member_of(projected, key);
        if (!items || !items->is_array()) return list;
        for (const auto& e : *items) {
            if (list.size() >= most || !e.is_object() || !keep(e)) continue;
            const Json* t = member_of(e, "t");
            const Json* text = member_of(e, "text");
            if (!t || !t->is_number() || !text || !text->is_string() || trim_unicode_white(text->get<std::string>()).empty())
                continue;
            Json item = Json::array({*t, first_chars(text->get<std::string>(), 200)});
            // A caption the recogniser was unsure of says so beside its words.
            if (const Json* rough = member_of(e, "rough"); rough && rough->is_boolean() && rough->get<bool>()) item.push_back("rough");
            list.push_back(std::move(item));
        }
        return list;
    };
    const auto any = [](const Json&) { return true; };
    // Every caption and every typing of an ordinary recording: a list cut at its first
    // dozen would pass off the first half of the film as all it says.
    if (auto speech = pairs("speech", 200, any); !speech.empty()) out["speech"] = std::move(speech);
    if (auto typed = pairs("events", 100, [](const Json& e) {
            const Json* type = member_of(e, "type");
            return type && type->is_string() && type->get<std::string>() == "typed";
        });
        !typed.empty())
        out["typed"] = std::move(typed);
    if (auto screen = pairs("scenes", 6, any); !screen.empty()) out["screen"] = std::move(screen);
    return out;
}

}  // namespace

Result<std::string> build_opener_prompt(const Json& pack, const OpenerReq& req) {
    const Json* video = member_of(req.projected, "video");
    const Json* duration = video ? member_of(*video, "duration") : nullptr;
    std::vector<std::string> avoid;
    for (const auto& a : req.avoid) avoid.push_back("- " + a);
    TemplateValues values = {
        {"dur", format_tenths(duration && duration->is_number() ? duration->get<double>() : 0.0)},
        {"langName", std::string(lookup_narration_language(req.lang).name)},
        {"persona", cut_or_none(req.persona, 800)},
        {"brief", cut_or_none(req.brief, 800)},
        {"avoid", avoid.empty() ? std::string(kNone) : join_lines(avoid)}};
    // A recording without a game's log is told by what it says and shows.
    const Json* events = member_of(req.projected, "gameEvents");
    if (!events) {
        values.emplace_back("evidence", opener_evidence(req.projected).dump());
        return fill_prompt_template(pack, "openerPrompt", values);
    }
    const Json shown = keep_opener_event_types(drop_battleground_only_events(events->is_array() ? *events : Json::array()));
    values.emplace_back("events", shown.dump());
    return fill_prompt_template(pack, "musingOpenerPrompt", values);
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

std::string ending_verdict(const std::vector<std::string>& notes) {
    if (notes.empty()) return {};
    // A review note begins with the review-note marker, which is also the verdict's prefix.
    const std::string_view prefix = review_note_marker();
    std::string_view rest = notes.back();
    while (!prefix.empty() && rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    for (;;) {
        if (rest.starts_with(":")) rest.remove_prefix(1);
        else if (rest.starts_with("\uFF1A")) rest.remove_prefix(std::string_view("\uFF1A").size());
        else break;
    }
    return first_chars(rest, 400);
}

Result<Json> build_ending_callback(const Json& pack, const std::vector<DirSeg>& segs,
                                   const std::vector<std::string>& notes, std::string_view lang, double cps) {
    const auto seed = collect_ending_callbacks(segs, notes);
    if (!seed) return Json{{"need", false}};
    const DirSeg& last = segs[seed->last_body];
    const NarrationLanguage& language = lookup_narration_language(lang);
    const double length = last.t_end - last.t_start;
    const double slot = length >= 2.0 ? length : 2.0;  // also for a length that is not a number
    const std::int64_t budget = std::max<std::int64_t>(saturating_int(std::floor(cps * slot)), 16);
    std::string life;
    if (lang.size() >= 2 && lang.starts_with("zh")) {
        auto note = fill_prompt_template(pack, "endingCallbackLifeZh", {});
        if (!note) return std::unexpected(std::move(note.error()));
        life = std::move(*note);
    }
    auto prompt = fill_prompt_template(pack, "endingCallback",
                                       {{"langName", std::string(language.name)},
                                        {"hook", seed->narration},
                                        {"verdict", ending_verdict(notes)},
                                        {"last", last.narration},
                                        {"life", std::move(life)},
                                        {"budget", std::to_string(budget)},
                                        {"unit", std::string(length_unit_word(language))},
                                        {"slot", format_tenths(slot)}});
    if (!prompt) return std::unexpected(std::move(prompt.error()));
    return Json{{"need", true},
                {"lastIdx", seed->last_body},
                {"anchors", seed->phrases},
                {"prompt", std::move(*prompt)},
                {"last", last.narration}};
}

Result<std::string> build_state_note(const Json& pack, const StateNoteReq& req) {
    if (req.style != "game_musing") return std::string();
    const auto span = analysis::find_activity_span(own_casts_or_timeline(req.own_casts, req.projected), req.out_dur);
    return build_state_lines(pack, span, moving_ranges(req.projected), req.t0, req.t1);
}

}  // namespace velkaro::director
