// The native tools' services (milestones reach the recording or the all-day record) and
// mark_milestone.
#include "mcp/native_tools.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "director/rules/text_forms.h"
#include "mcp/endpoint.h"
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

}  // namespace velkaro::mcp
