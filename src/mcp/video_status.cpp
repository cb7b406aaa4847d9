// get_video_status: a job's stage from its own record or from the editor page.
#include "mcp/video_status.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "kernel/app.h"
#include "kernel/shell_services.h"
#include "media/clip_probe.h"
#include "media/stitch.h"
#include "mcp/dispatch.h"
#include "mcp/exchange.h"
#include "mcp/tool_names.h"
#include "mcp/video_job.h"
#include "mcp/video_request.h"

namespace velkaro::mcp {
namespace {

std::optional<std::uint64_t> count_of(const Json& progress, const char* key) {
    if (!progress.contains(key)) return std::nullopt;
    const Json& v = progress.at(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

Json failed_answer(const VideoJob& job) {
    return Json{{"running", false},
                {"stage", "failed"},
                {"error", job.error ? Json(*job.error) : Json(nullptr)},
                {"stitched", job.stitched ? Json(*job.stitched) : Json(nullptr)},
                {"sources", job.sources}};
}

bool shows(const VideoStatusServices& s, const std::string& path) {
    const auto source = s.editor_source ? s.editor_source() : std::nullopt;
    return source && media::path_key(*source) == media::path_key(path);
}

}  // namespace

VideoStatusServices default_video_status_services() {
    VideoStatusServices s;
    s.editor_open = default_dispatch_services().editor_open;
    s.ask_page = [](const std::string& tool, const Json& args, int secs) {
        return call_editor(tool, args, std::chrono::seconds(secs));
    };
    s.reveal_hidden_editor = [] {
        const auto services = app::shell_services();
        if (services.reveal_hidden_editor) (void)services.reveal_hidden_editor(app::current_app());
    };
    s.hidden_editor_active = [] {
        const auto services = app::shell_services();
        return services.hidden_editor_active && services.hidden_editor_active();
    };
    s.editor_source = default_video_request_services().editor_source;
    s.stitch_progress = [] { return media::latest_stitch_progress(); };
    return s;
}

std::string stitch_stage_detail(const std::optional<Json>& progress) {
    if (!progress || !progress->is_object()) return "reading the recordings";
    const Json& p = *progress;
    if (p.contains("phase") && p.at("phase") == "concat") return "joining the clips";
    const auto done = count_of(p, "done");
    const std::uint64_t total = count_of(p, "total").value_or(0);
    const std::uint64_t clip = std::min(done ? *done + 1 : 1, std::max<std::uint64_t>(total, 1));
    const std::string name = p.contains("name") && p.at("name").is_string() ? p.at("name").get<std::string>() : "";
    std::string pct;
    if (p.contains("pct") && p.at("pct").is_number()) pct = fmt::format(", {:.0f}%", p.at("pct").get<double>());
    return fmt::format("preparing clip {} of {} ({}){}", clip, total, name, pct);
}

Result<Json> report_video_status(const VideoStatusServices& s, const Json& args) {
    if (const auto job = video_job_snapshot(); job && job->stage != "handed_off") {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - job->started).count();
        if (job->stage == "stitching") {
            return Json{{"running", true},
                        {"stage", "stitching"},
                        {"elapsedSec", elapsed},
                        {"sources", job->sources.size()},
                        {"stageDetail", stitch_stage_detail(s.stitch_progress ? s.stitch_progress() : std::nullopt)},
                        {"note", "The recordings are being joined into one source; the cut starts by itself when this "
                                 "is done. Keep polling."}};
        }
        if (job->stage == "opening") {
            return Json{{"running", true},
                        {"stage", "opening"},
                        {"elapsedSec", elapsed},
                        {"sources", job->sources.size()},
                        {"stageDetail", "joined; opening it in the editor"},
                        {"stitched", job->stitched ? Json(*job->stitched) : Json(nullptr)}};
        }
        // Failed: unless the page went on to cut the joined film anyway.
        const Json failed = failed_answer(*job);
        if (!job->stitched || !s.editor_open || !s.editor_open()) return failed;
        std::lock_guard lock(ui_editor_lock());
        if (!shows(s, *job->stitched)) return failed;
        auto page = s.ask_page(tool_name::get_video_status, args, 10);
        if (!page || !page->is_object() || !page->contains("running") || page->at("running") != true) return failed;
        mark_video_job_handed_off();
        return page;
    }
    if (!s.editor_open || !s.editor_open())
        return Json{{"running", false}, {"note", "No editor is open, so no create_video job is running."}};
    std::lock_guard lock(ui_editor_lock());
    if (args.is_object() && args.contains("reveal") && args.at("reveal") == true && s.reveal_hidden_editor)
        s.reveal_hidden_editor();
    auto answer = s.ask_page(tool_name::get_video_status, args, 10);
    if (!answer) return answer;
    if (answer->is_object()) (*answer)["window"] = s.hidden_editor_active && s.hidden_editor_active() ? "hidden" : "visible";
    return answer;
}

}  // namespace velkaro::mcp
