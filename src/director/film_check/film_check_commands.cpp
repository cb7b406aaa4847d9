// The film_check and film_precheck commands: the film measured or the plan read, the
// engine run, the report replied.
#include "director/film_check/film_check_commands.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "director/film_check/content_filter.h"
#include "director/film_check/film_engine.h"
#include "director/film_check/film_measure.h"
#include "director/film_check/film_visual.h"
#include "director/prompt_parts/shown_facts.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "util/log.h"

namespace velkaro::film_check {

namespace fs = std::filesystem;

namespace {

auto flog() { return log_for("film_check"); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string kinds_of(const FilmReport& r) {
    std::string out;
    for (const auto& i : r.issues) out += (out.empty() ? "" : ",") + i.kind;
    return out;
}

void fill_voice_cuts(FilmInput& input) {
    for (auto& line : input.lines) {
        line.lost = measure_voice_cut(line);
        line.lufs = measure_take_lufs(line);
    }
}

// The director's lines against what the recording shows: the facts the run read (the
// projected timeline its draft trace keeps) and the person's brief. Without a trace
// there is nothing to hold the lines against.
void fill_claims(FilmInput& input) {
    if (!input.tracePath || !input.tracePath->ends_with("_draft_trace.json")) return;
    // not an input log: the director run's draft trace beside the recording
    auto trace = read_json_file(*input.tracePath, {.what = "draft trace", .max_bytes = 64u << 20});
    if (!trace || !trace->is_object()) return;
    const auto projected = trace->find("projected");
    if (projected == trace->end() || !projected->is_object()) return;
    std::string brief = input.brief;
    if (const auto in = trace->find("input"); brief.empty() && in != trace->end() && in->is_object())
        if (const auto b = in->find("brief"); b != in->end() && b->is_string()) brief = b->get<std::string>();
    const std::string_view extra[] = {brief};
    const auto facts = director::read_shown_facts(*projected, extra);
    for (auto& line : input.lines)
        if (line.director) line.unsupported = director::unsupported_claims(line.text, facts);
}

Result<Json> report_json(const FilmReport& r) {
    Json j = to_json(r);
    auto text = dump_json(j);  // refuses what JSON cannot carry
    if (!text) return std::unexpected(text.error());
    return j;
}

}  // namespace

std::vector<Json> read_input_log_events(const std::optional<std::string>& path) {
    if (!path || input::input_log_kind(*path) == input::InputLogKind::None) return {};
    auto records = input::read_input_log_records(*path, true);
    if (!records) return {};
    return std::vector<Json>(records->begin(), records->end());
}

Result<Json> run_film_check(FilmInput input) {
    std::error_code ec;
    if (input.outPath.empty()) return fail_text("film_check: output file not found");
    const auto st = fs::status(input.outPath, ec);
    if (ec || !fs::exists(st)) return fail_text("film_check: output file not found");

    std::vector<double> times;
    for (const auto& l : input.lines) times.push_back((l.start + l.end) * 0.5);
    double E = 0;
    if (input.duration && *input.duration > 0) {
        E = *input.duration;
    } else {
        for (const auto* list : {&input.lines, &input.captions})
            for (const auto& s : *list) E = std::max(E, s.end);
    }
    for (double t = 2.0; t < std::max(E, 4.0); t += 4.0) times.push_back(t);
    std::sort(times.begin(), times.end());

    const auto t0 = std::chrono::steady_clock::now();
    fill_voice_cuts(input);
    fill_claims(input);

    double c = std::max(input.coverSec, 0.0);
    if (c > 0) {
        const auto P = file_seconds(input.outPath);
        if (input.duration && input.outroSec && P && *input.duration > 0 &&
            std::abs(*P - (c + *input.duration + *input.outroSec)) > 0.5 &&
            std::abs(*P - (*input.duration + *input.outroSec)) <= 0.5) {
            flog()->warn("[FilmCheck] the film lasts {:.2f} s ≈ main part + outro: the cover is not in it, measured without one", *P);
            c = 0;
        }
    }
    for (double& t : times) t += c;

    auto measured = measure_film(input.outPath, times);
    if (!measured) return std::unexpected(measured.error());
    const double M = measured->duration;

    double B = 0;
    if (input.duration && *input.duration > 0) {
        B = *input.duration;
        if (input.outroSec && M > 0 && std::abs(M - (*input.duration + c + *input.outroSec)) > 0.5)
            flog()->warn("[FilmCheck] the film lasts {:.2f} s where the plan makes {:.2f} s (cover {:.2f} + main part {:.2f} + outro {:.2f}): "
                         "the render and the plan differ; look at the card limits and the outro first",
                         M, c + *input.duration + *input.outroSec, c, *input.duration, *input.outroSec);
    } else {
        B = std::max(M - c - input.outroSec.value_or(0.0), 0.0);
    }
    const FilmMeasures rebased = rebase_measures(std::move(*measured), c, B);

    OnScreenFindings on_screen;
    const auto probes = build_visual_probes(input, read_input_log_events(input.telemetryPath));
    if (!probes.empty()) {
        if (const auto reader = image_text_reader()) {
            const auto t1 = std::chrono::steady_clock::now();
            const auto frames = read_probe_frames(input.outPath, plan_probe_times(probes, B), c, reader);
            flog()->info("[FilmCheck] picture check: {} places / {} frames read, {:.1f} s", probes.size(), frames.size(), seconds_since(t1));
            on_screen = check_film_visuals(probes, frames, !report_in_english(input.lang));
        } else {
            flog()->warn("[FilmCheck] no text recognition: the picture check is left out");
        }
    }

    const FilmReport report = check_film_file(input, rebased, on_screen);
    flog()->info("[FilmCheck] {}: {:.0f} s, {} issues ({}), checked in {:.1f} s", input.outPath, std::round(M),
                 report.issues.size(), kinds_of(report), seconds_since(t0));
    return report_json(report);
}

Result<Json> run_film_precheck(FilmInput input) {
    const auto t0 = std::chrono::steady_clock::now();
    fill_voice_cuts(input);
    fill_claims(input);
    const FilmReport report = check_film_file(input, FilmMeasures{}, OnScreenFindings{});
    flog()->info("[FilmCheck] before the export: main part {:.0f} s, {} issues ({}), checked in {:.1f} s", input.duration.value_or(0.0),
                 report.issues.size(), kinds_of(report), seconds_since(t0));
    return report_json(report);
}

Result<FilmInput> read_film_payload(const Json& payload, std::string_view command) {
    const Json* value = &payload;
    if (payload.is_object()) {
        auto it = payload.find("payload");
        if (it != payload.end()) value = &*it;
    }
    auto input = read_film_input(*value);
    if (!input) return fail("{}: {}", command, input.error().message);
    return input;
}

Result<void> register_film_check_commands() {
    for (const char* name : {cmd::film_check, cmd::film_precheck}) {
        const bool after_export = std::string_view(name) == cmd::film_check;
        auto r = app::register_command(
            {name, app::CommandKind::Blocking, [after_export](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                 auto payload = app::arg_value(ctx, args, "payload");
                 if (!payload) return std::unexpected(payload.error());
                 auto input = read_film_payload(*payload, ctx.command);
                 if (!input) return std::unexpected(input.error());
                 return after_export ? run_film_check(std::move(*input)) : run_film_precheck(std::move(*input));
             }});
        if (!r) return r;
    }
    return app::register_command(app::payload_command(cmd::content_filter_check, app::CommandKind::Sync,
                                                      [](const Json& payload) { return content_filter_reply(payload); }));
}

}  // namespace velkaro::film_check
