// The create_video request for the editor page: the handled arguments removed, the work
// record matched, a joined film's clip spans.
#include "mcp/video_request.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "analysis/base_time.h"
#include "input/input_log_files.h"
#include "kernel/shell_services.h"
#include "media/clip_probe.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "mcp/exchange.h"
#include "mcp/tool_names.h"
#include "settings/asset_store.h"
#include "util/log.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

// The base time beside a video: the screen recorder's log's base-time side file, as an
// unsigned decimal.
std::optional<std::uint64_t> basetime_of(const fs::path& video) {
    auto v = analysis::read_basetime_sidecar(
        input::input_log_path(video.parent_path(), video.stem().string(), input::InputLogKind::ScreenInput));
    if (!v) return std::nullopt;
    return *v;
}

// start + seconds, negative as 0 and saturating.
std::uint64_t plus_seconds(std::uint64_t start, double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms > 0)) return start;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (ms >= static_cast<double>(kMax)) return kMax;
    const auto add = static_cast<std::uint64_t>(ms);
    return add > kMax - start ? kMax : start + add;
}

std::string text_or(const Json& obj, const char* key, std::string_view fallback) {
    if (obj.is_object() && obj.contains(key) && obj.at(key).is_string()) return obj.at(key).get<std::string>();
    return std::string(fallback);
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

VideoRequestServices default_video_request_services() {
    VideoRequestServices s;
    s.editor_source = []() -> std::optional<std::string> {
        const auto info = get_editor_project_info();
        if (!info || !info->is_object() || !info->contains("sourcePath") || !info->at("sourcePath").is_string())
            return std::nullopt;
        std::string path = info->at("sourcePath").get<std::string>();
        if (path.empty()) return std::nullopt;
        return path;
    };
    s.hidden_editor_active = [] {
        const auto shell = app::shell_services();
        return shell.hidden_editor_active && shell.hidden_editor_active();
    };
    s.clear_editor_job_done = [] {
        if (auto clear = app::shell_services().clear_editor_job_done) clear();
    };
    s.data_dir = [] { return settings::get_data_dir(); };
    s.now_ms = [] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return static_cast<std::uint64_t>(ms > 0 ? ms : 0);
    };
    s.probe_duration = [](const std::string& video) -> std::optional<double> {
        const auto ffmpeg = media_io::find_ffmpeg();
        if (!ffmpeg) return std::nullopt;
        return media_io::duration_seconds(media_io::media_facts(*ffmpeg, video));
    };
    s.call_editor = [](const std::string& tool, const Json& args, int secs) {
        return call_editor(tool, args, std::chrono::seconds(secs));
    };
    return s;
}

std::optional<RecordingSpan> recording_span(const VideoRequestServices& s, const fs::path& source) {
    if (const auto manifest = media::read_stitch_manifest(source)) {
        std::optional<RecordingSpan> span;
        for (const auto& part : manifest->parts) {
            const auto base = basetime_of(fs::path(part.src));
            if (!base) continue;
            const RecordingSpan one{*base, plus_seconds(*base, part.dur)};
            if (!span) span = one;
            span->start_ms = std::min(span->start_ms, one.start_ms);
            span->end_ms = std::max(span->end_ms, one.end_ms);
        }
        if (span) return span;
    }
    const std::uint64_t base = basetime_of(source).value_or(0);
    if (base > 0 && s.probe_duration) {
        if (const auto duration = s.probe_duration(source.string()); duration && *duration > 0)
            return RecordingSpan{base, plus_seconds(base, *duration)};
    }
    std::error_code ec;
    const auto written = fs::last_write_time(source, ec);
    if (ec) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::file_clock::to_sys(written).time_since_epoch())
                        .count();
    if (ms < 0) return std::nullopt;
    return RecordingSpan{base, static_cast<std::uint64_t>(ms)};
}

Result<Json> prepare_create_video(const VideoRequestServices& s, const Json& args,
                                  const std::optional<std::string>& client, int timeout_secs) {
    if (s.hidden_editor_active && s.hidden_editor_active() && s.clear_editor_job_done) s.clear_editor_job_done();
    const auto source = s.editor_source ? s.editor_source() : std::nullopt;
    if (!args.is_object()) return s.call_editor(tool_name::create_video, args, timeout_secs);
    Json request = args;
    for (const char* key : {"source", "sources", "clips", "window"}) request.erase(key);
    const std::uint64_t now = s.now_ms ? s.now_ms() : 0;
    std::optional<RecordingSpan> span;
    if (source) span = recording_span(s, fs::path(*source));
    const Json records = keep_matching_work_records(read_agent_context(s.data_dir()), now, span);
    const auto milestones = source ? read_recording_milestones(fs::path(*source)) : std::vector<RecordingMilestone>{};
    const auto chosen = choose_work_record(records, client, milestone_sessions(milestones));

    static const auto logger = log_for("mcp_server");
    const std::string caller = client ? fmt::format("\"{}\"", *client) : std::string("(none)");
    if (chosen) {
        logger->info("[MCP] create_video caller {}: the work record of {} is used (client {}, session {})", caller,
                     text_or(*chosen, "source", "?"), text_or(*chosen, "client", ""), text_or(*chosen, "sessionId", ""));
        request["agentContext"] = *chosen;
    } else {
        logger->info("[MCP] create_video caller {}: no work record used (it has none of its own)", caller);
        if (!milestones.empty()) request["agentContextUnused"] = describe_unused_milestones(milestones, client);
    }
    if (source) {
        const auto manifest = media::read_stitch_manifest(fs::path(*source));
        if (manifest && manifest->parts.size() >= 2) {
            Json clips = Json::array();
            double start = 0;
            for (const auto& part : manifest->parts) {
                clips.push_back(
                    Json{{"name", part.name}, {"start", finite_or_null(start)}, {"end", finite_or_null(start + part.dur)}});
                start += part.dur;
            }
            request["clips"] = std::move(clips);
        }
    }
    return s.call_editor(tool_name::create_video, request, timeout_secs);
}

}  // namespace velkaro::mcp
