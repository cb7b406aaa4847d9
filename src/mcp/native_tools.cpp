#include "mcp/native_tools.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "director_rules/text_forms.h"
#include "mcp/agent_context.h"
#include "mcp/endpoint.h"
#include "mcp/record_tools.h"
#include "mcp/recordings.h"
#include "mcp/script_runner.h"
#include "mcp/stage.h"
#include "mcp/ui_tools.h"
#include "mcp/video_job.h"
#include "mcp/video_status.h"
#include "recording/recording_log_queries.h"
#include "settings/asset_store.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

std::mutex g_sink_mutex;
std::function<bool(const std::string&)> g_daily_note_sink;

std::optional<std::string> optional_text(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_string()) return std::nullopt;
    return args.at(key).get<std::string>();
}

}  // namespace

void set_daily_note_sink(std::function<bool(const std::string&)> sink) {
    std::lock_guard lock(g_sink_mutex);
    g_daily_note_sink = std::move(sink);
}

NativeServices default_native_services() {
    NativeServices s;
    s.add_live_milestone = recording::add_live_milestone;
    s.push_daily_note = [](const std::string& label) {
        std::function<bool(const std::string&)> sink;
        {
            std::lock_guard lock(g_sink_mutex);
            sink = g_daily_note_sink;
        }
        return sink ? sink(label) : false;
    };
    s.data_dir = [] { return settings::get_data_dir(); };
    s.client = [] { return current_client(); };
    s.now_ms = [] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return static_cast<std::uint64_t>(ms > 0 ? ms : 0);
    };
    return s;
}

Result<Json> mark_milestone(const NativeServices& s, const Json& args) {
    const auto raw = optional_text(args, "label");
    const std::string label = raw ? first_chars(trim_unicode_white(*raw), 120) : std::string();
    if (label.empty()) return fail_text("label is required.");
    if (s.add_live_milestone) {
        if (auto at = s.add_live_milestone(label, optional_text(args, "source"), optional_text(args, "session"))) {
            const double sec = std::round(*at * 10.0) / 10.0;
            return Json{{"recorded", "recording"},
                        {"atSec", std::isfinite(sec) ? Json(sec) : Json(nullptr)},
                        {"note", "Marker added to the recording in progress (mark event with label)."}};
        }
    }
    if (s.push_daily_note && s.push_daily_note(label)) {
        return Json{{"recorded", "daily"}, {"note", "Marker added to today's all-day record."}};
    }
    return Json{{"recorded", nullptr},
                {"note", "Nothing is recording right now, so this milestone was dropped. Start a recording (or the "
                         "all-day record) before the work you want on video."}};
}

std::optional<Result<Json>> native_tool(const NativeServices& s, const std::string& name, const Json& args) {
    if (name == "get_recent_recordings") return get_recent_recordings(args);
    if (name == "mark_milestone") return mark_milestone(s, args);
    if (name == "list_ui_targets") return list_ui_targets(default_ui_services(), args);
    if (name == "ui_hover") return ui_hover(default_ui_services(), args);
    if (name == "ui_click") return ui_click(default_ui_services(), args);
    if (name == "ui_key") return ui_key(default_ui_services(), args);
    if (name == "ui_type") return ui_type(default_ui_services(), args);
    if (name == "ui_wait") return ui_wait(default_ui_services(), args);
    if (name == "create_video") return create_video(default_video_job_services(), args);
    if (name == "get_video_status") return report_video_status(default_video_status_services(), args);
    if (name == "record_start") return record_start(default_record_services());
    if (name == "record_stop") return record_stop(default_record_services());
    if (name == "shoot_script_run") return shoot_script_run(default_script_services(), args);
    if (name == "stage_begin") return stage_begin(default_stage_services(), args);
    if (name == "stage_end") return stage_end(default_stage_services());
    if (name == "attach_context") {
        return attach_agent_context(args, s.client ? s.client() : std::nullopt, s.data_dir(), s.now_ms());
    }
    return std::nullopt;
}

}  // namespace velkaro::mcp
