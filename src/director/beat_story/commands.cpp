// The story-beat commands: each payload read, the sheet, prompts, checks and finish run,
// the reply written.
#include "director/beat_story/commands.h"

#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "director/beat_story/beat_check.h"
#include "director/beat_story/beat_sheet.h"
#include "director/beat_story/compare.h"
#include "director/beat_story/finalize.h"
#include "director/rules/requests.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "settings/prompt_pack.h"
#include "util/obf.h"

namespace velkaro::director {

namespace {

const Json& payload_member(const Json& payload, std::string_view key) {
    static const Json kNull;
    if (!payload.is_object()) return kNull;
    const auto it = payload.find(key);
    return it == payload.end() ? kNull : *it;
}

std::string string_or_empty(const Json& payload, std::string_view key) {
    const Json& v = payload_member(payload, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A failing protected literal ends only the command that met it, with its text.
template <typename F>
Result<Json> guarded(F&& body) {
    try {
        return body();
    } catch (const InternalStop& stop) {
        return std::unexpected(Error{stop.what()});
    }
}

enum class PromptKind { Writer, Critic, Revise };

Result<Json> beat_prompt(const Json& argument, const Json& pack, PromptKind kind) {
    return guarded([&]() -> Result<Json> {
        const Json& payload = unwrap_payload(argument);
        auto sheet = parse_sheet_payload(payload);
        if (!sheet) return std::unexpected(sheet.error());
        const std::vector<Issue> issues = kind == PromptKind::Revise ? read_payload_issues(payload) : std::vector<Issue>{};
        const BeatPromptInput in = read_beat_prompt_input(payload, std::move(*sheet));
        Result<std::string> prompt;
        if (kind == PromptKind::Writer) {
            prompt = build_beat_writer_prompt(pack, in);
        } else {
            auto lines = read_payload_lines(payload);
            if (!lines) return std::unexpected(lines.error());
            prompt = kind == PromptKind::Critic ? build_beat_critic_prompt(pack, in, *lines)
                                                : build_beat_revise_prompt(pack, in, *lines, issues);
        }
        if (!prompt) return std::unexpected(prompt.error());
        return Json(std::move(*prompt));
    });
}

}  // namespace

Result<std::vector<Line>> read_payload_lines(const Json& payload) {
    auto lines = read_line_list(payload_member(payload, "lines"));
    if (!lines) return std::unexpected(Error{"lines: " + lines.error().message});
    return lines;
}

std::vector<Issue> read_payload_issues(const Json& payload) {
    auto issues = read_issue_list(payload_member(payload, "issues"));
    return issues ? std::move(*issues) : std::vector<Issue>{};
}

double read_payload_cps(const Json& payload) {
    const Json& cps = payload_member(payload, "cps");
    if (cps.is_number() && cps.get<double>() > 0.5) return cps.get<double>();
    return 4;
}

BeatPromptInput read_beat_prompt_input(const Json& payload, Sheet sheet) {
    BeatPromptInput in;
    in.sheet = std::move(sheet);
    in.brief = string_or_empty(payload, "brief");
    in.opener = string_or_empty(payload, "opener");
    in.story_plan = string_or_empty(payload, "storyPlan");
    in.lang = string_or_empty(payload, "lang");
    in.cps = read_payload_cps(payload);
    return in;
}

std::vector<VisibleScene> read_visible_scenes(const Json& payload) {
    if (auto raw = parse_visible_scene_list(payload_member(payload, "scenesRaw")); raw && !raw->empty()) return std::move(*raw);
    const Json& projected = payload_member(payload, "projected");
    if (projected.is_object())
        if (auto scenes = parse_visible_scene_list(payload_member(projected, "scenes"))) return std::move(*scenes);
    return {};
}

Result<Json> director_beat_sheet(const Json& argument) {
    return guarded([&]() -> Result<Json> {
        const Json& payload = unwrap_payload(argument);
        const Json& out_dur = payload_member(payload, "outDur");
        if (!out_dur.is_number()) return std::unexpected(Error{"director_beat_sheet: outDur"});
        auto casts = read_timed_note_list(payload_member(payload, "ownCasts"));
        const Sheet sheet = build_beat_sheet(payload_member(payload, "projected"), read_visible_scenes(payload),
                                             casts ? *casts : std::vector<TimedNote>{}, out_dur.get<double>());
        return write_sheet(sheet);
    });
}

Result<Json> director_beat_writer_prompt(const Json& payload, const Json& pack) {
    return beat_prompt(payload, pack, PromptKind::Writer);
}
Result<Json> director_beat_critic_prompt(const Json& payload, const Json& pack) {
    return beat_prompt(payload, pack, PromptKind::Critic);
}
Result<Json> director_beat_revise_prompt(const Json& payload, const Json& pack) {
    return beat_prompt(payload, pack, PromptKind::Revise);
}

Result<Json> director_beat_compare(const Json& argument) {
    return guarded([&]() -> Result<Json> { return compare_beat_versions(unwrap_payload(argument)); });
}

Result<Json> director_beat_finalize(const Json& argument) {
    return guarded([&]() -> Result<Json> {
        const Json& payload = unwrap_payload(argument);
        auto sheet = parse_sheet_payload(payload);
        if (!sheet) return std::unexpected(sheet.error());
        const std::vector<Issue> issues = read_payload_issues(payload);
        auto lines = read_payload_lines(payload);
        if (!lines) return std::unexpected(lines.error());
        const std::string opener = string_or_empty(payload, "opener");
        const std::string context = string_or_empty(payload, "context");
        FinalizedLines done = finalize_beat_lines(*sheet, *lines, issues, read_payload_cps(payload), opener, context);
        std::string title = string_or_empty(payload, "title");
        if (title_duration_issue(title, sheet->out_dur)) title.clear();
        Json out = Json::object();
        out["segments"] = write_dir_segs(done.segments);
        out["log"] = done.log;
        out["title"] = std::move(title);
        return out;
    });
}

Result<Json> director_beat_check(const Json& argument) {
    return guarded([&]() -> Result<Json> { return run_beat_check(argument); });
}

Result<void> register_beat_story_commands() {
    return app::register_payload_commands(app::CommandKind::Async, {
        {cmd::director_beat_sheet, [](const Json& p) { return director_beat_sheet(p); }},
        {cmd::director_beat_writer_prompt, [](const Json& p) { return director_beat_writer_prompt(p, settings::director_pack()); }},
        {cmd::director_beat_critic_prompt, [](const Json& p) { return director_beat_critic_prompt(p, settings::director_pack()); }},
        {cmd::director_beat_revise_prompt, [](const Json& p) { return director_beat_revise_prompt(p, settings::director_pack()); }},
        {cmd::director_beat_compare, [](const Json& p) { return director_beat_compare(p); }},
        {cmd::director_beat_finalize, [](const Json& p) { return director_beat_finalize(p); }},
        {cmd::director_beat_check, [](const Json& p) { return director_beat_check(p); }},
    });
}

}  // namespace velkaro::director
