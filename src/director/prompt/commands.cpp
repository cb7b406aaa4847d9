// The director's prompt commands: each payload read, one prompt or decision built with the
// prompt pack, the reply written.
#include "director/prompt/commands.h"

#include <array>
#include <utility>

#include "director/prompt/builders.h"
#include "director/prompt/frame.h"
#include "director/prompt/hook_prompt.h"
#include "director/prompt/monologue_prompt.h"
#include "director/prompt/helpers.h"
#include "director/prompt/requests.h"
#include "director/prompt/review_prompt.h"
#include "director/prompt/trace.h"
#include "director/prompt/draft_meta.h"
#include "director/prompt/story_plan_prompt.h"
#include "director/prompt/window_prompt.h"
#include "director/prompt/windows.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "settings/prompt_pack.h"
#include "util/record_reader.h"

namespace velkaro::director {

namespace {

// The commands that read their request from an inner "payload" when there is one.
constexpr std::array<std::string_view, 4> kNestedCommands = {
    cmd::director_monologue_prompt, cmd::director_monologue_repair_prompt, cmd::director_lesson_prompt,
    cmd::director_state_note};

}  // namespace

bool takes_nested_payload(std::string_view command) {
    for (std::string_view c : kNestedCommands)
        if (c == command) return true;
    return false;
}

const Json& unwrap_nested_payload(const Json& payload) {
    if (!payload.is_object()) return payload;
    const auto it = payload.find("payload");
    return it == payload.end() ? payload : *it;
}

Result<Json> director_plan(const Json& payload, const Json&) {
    return run_frame(cmd::director_plan, payload, &read_plan_req, [](const PlanReq& req) -> Result<Json> {
        return plan_reply(req);
    });
}

Result<Json> director_story_windows(const Json& payload, const Json&) {
    return run_frame(cmd::director_story_windows, payload, &read_story_windows_req,
                     [](const StoryWindowsReq& req) -> Result<Json> {
                         // A window length that cannot bound the windows is a bad request.
                         auto windows = build_story_windows(req.plan, req.out_dur, req.max_len);
                         if (!windows) return fail("director_story_windows: {}", windows.error().message);
                         return windows_json(*windows);
                     });
}

Result<Json> director_ending_callback(const Json& payload, const Json& pack) {
    static const Json kAbsent;
    const auto member = [&](const char* key) -> const Json& {
        if (!payload.is_object()) return kAbsent;
        const auto it = payload.find(key);
        return it == payload.end() ? kAbsent : *it;
    };
    auto segs = records::read_list_of<DirSeg>(member("segments"), &read_dir_seg);
    if (!segs) return fail("director_ending_callback: {}", segs.error().message);
    const Json& lang = member("lang");
    const Json& cps = member("cps");
    return build_ending_callback(pack, *segs, collect_review_notes(member("reviewNotes")),
                                 lang.is_string() ? lang.get_ref<const std::string&>() : std::string_view("zh"),
                                 cps.is_number() ? cps.get<double>() : 4.4);
}

Result<Json> director_ending_lands(const Json& payload, const Json&) {
    std::string_view text;
    std::vector<std::string> anchors;
    if (payload.is_object()) {
        if (const auto it = payload.find("text"); it != payload.end() && it->is_string())
            text = it->get_ref<const std::string&>();
        if (const auto it = payload.find("anchors"); it != payload.end() && it->is_array())
            for (const auto& a : *it)
                if (a.is_string()) anchors.push_back(a.get<std::string>());
    }
    return Json(ending_lands(text, anchors));
}

Result<Json> director_state_note(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_state_note, payload, &read_state_note_req,
                     [&](const StateNoteReq& req) { return as_json(build_state_note(pack, req)); });
}

Result<Json> director_retry_suffix(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_retry_suffix, payload, &read_retry_req,
                     [&](const RetryReq& req) { return as_json(build_retry_suffix(pack, req)); });
}

Result<Json> director_persona_ref_prompt(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_persona_ref_prompt, payload, &read_persona_ref_req,
                     [&](const PersonaRefReq& req) { return as_json(build_persona_ref_prompt(pack, req)); });
}

Result<Json> director_lesson_prompt(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_lesson_prompt, payload, &read_lesson_req,
                     [&](const LessonReq& req) { return as_json(build_lesson_prompt(pack, req)); });
}

Result<Json> director_opener_prompt(const Json& payload, const Json& pack) {
    return run_frame(cmd::director_opener_prompt, payload, &read_opener_req,
                     [&](const OpenerReq& req) { return as_json(build_opener_prompt(pack, req)); });
}

namespace {

using Handler = Result<Json> (*)(const Json&, const Json&);
constexpr std::pair<std::string_view, Handler> kCommands[] = {
    {cmd::director_plan, &director_plan},
    {cmd::director_story_windows, &director_story_windows},
    {cmd::director_state_note, &director_state_note},
    {cmd::director_persona_ref_prompt, &director_persona_ref_prompt},
    {cmd::director_ending_callback, &director_ending_callback},
    {cmd::director_ending_lands, &director_ending_lands},
    {cmd::director_lesson_prompt, &director_lesson_prompt},
    {cmd::director_opener_prompt, &director_opener_prompt},
    {cmd::director_retry_suffix, &director_retry_suffix},
    {cmd::director_hook_prompt, &director_hook_prompt},
    {cmd::director_hook_kind, &director_hook_kind},
    {cmd::director_review_prompt, &director_review_prompt},
    {cmd::director_claim_check, &director_claim_check},
    {cmd::director_monologue_prompt, &director_monologue_prompt},
    {cmd::director_monologue_repair_prompt, &director_monologue_repair_prompt},
    {cmd::director_window_prompt, &director_window_prompt},
    {cmd::director_build_prompt, &director_build_prompt},
    {cmd::director_story_plan_prompt, &director_story_plan_prompt},
    {cmd::director_draft_meta, &director_draft_meta},
};

}  // namespace

Result<Json> run_prompt_command(std::string_view command, const Json& payload, const Json& pack) {
    for (const auto& [name, handler] : kCommands)
        if (name == command) return handler(payload, pack);
    return fail("unknown director prompt command {}", command);
}

Result<void> register_prompt_commands() {
    for (const auto& [name, handler] : kCommands) {
        auto r = app::register_command({std::string(name), app::CommandKind::Async,
                                        [handler](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                            auto payload = app::arg_value(ctx, args, "payload");
                                            if (!payload) return std::unexpected(payload.error());
                                            return handler(*payload, settings::director_pack());
                                        }});
        if (!r) return r;
    }
    // The one command with two plain arguments; its file work runs on the blocking pool.
    return app::register_command({cmd::director_save_trace, app::CommandKind::Blocking,
                                  [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                      auto path = app::arg<std::string>(ctx, args, "path");
                                      if (!path) return std::unexpected(path.error());
                                      auto text = app::arg<std::string>(ctx, args, "text");
                                      if (!text) return std::unexpected(text.error());
                                      return director_save_trace(*path, *text);
                                  }});
}

}  // namespace velkaro::director
