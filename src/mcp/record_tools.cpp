// record_start and record_stop: the recording toggle paced and watched, and the clicks of
// the new recording's input log.
#include "input/input_log_reader.h"
#include "input/input_log_files.h"
#include "mcp/record_tools.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "kernel/app.h"
#include "kernel/shell_services.h"
#include "media/clip_probe.h"
#include "media_io/ffmpeg_child.h"
#include "mcp/recordings.h"
#include "recording/recording_session.h"
#include "settings/shell_commands.h"
#include "util/log.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Stamp {
    std::int64_t unix_secs = 0;
    Clock::time_point at;
};

std::mutex g_stamp_mutex;
std::optional<Stamp> g_stamp;
std::mutex g_toggle_mutex;
std::optional<Clock::time_point> g_last_toggle;

spdlog::logger& shoot_log() {
    static const auto logger = log_for("mcp_shoot");
    return *logger;
}

// Toggle requests of these tools stay at least 1.25 s apart.
void pace_record_toggle(const RecordServices& s) {
    std::optional<Clock::time_point> last;
    {
        std::lock_guard lock(g_toggle_mutex);
        last = g_last_toggle;
    }
    if (last) {
        const auto since = Clock::now() - *last;
        if (since < 1250ms) s.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(1250ms - since));
    }
    std::lock_guard lock(g_toggle_mutex);
    g_last_toggle = Clock::now();
}

std::int64_t non_negative(const Json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return 0;
    const Json& v = obj.at(key);
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
    return 0;
}

}  // namespace

RecordServices default_record_services() {
    RecordServices s;
    s.recording_active = [] { return recording::is_recording_active(); };
    s.recorder_ready = [] { return settings::recorder_page_ready_ms.load() != 0; };
    s.request_toggle = [] {
        const auto services = app::shell_services();
        if (services.request_record_toggle) services.request_record_toggle(app::current_app());
    };
    s.newest_recording = [] {
        const Json list = list_recent_recordings(get_recordings_dir(), 1);
        return list.empty() ? Json(nullptr) : list.at(0);
    };
    s.file_duration = [](const fs::path& video) -> std::optional<double> {
        const auto ffmpeg = media_io::find_ffmpeg();
        if (!ffmpeg) return std::nullopt;
        auto info = media::probe_clip(*ffmpeg, video.string());
        if (!info || !std::isfinite(info->duration) || info->duration <= 0) return std::nullopt;
        return info->duration;
    };
    s.now_unix = [] {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        return static_cast<std::int64_t>(secs > 0 ? secs : 0);
    };
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return s;
}

void reset_record_state() {
    {
        std::lock_guard lock(g_stamp_mutex);
        g_stamp.reset();
    }
    std::lock_guard lock(g_toggle_mutex);
    g_last_toggle.reset();
}

Result<Json> record_start(const RecordServices& s) {
    if (s.recording_active())
        return fail_text("A recording is already in progress. Call record_stop first — record_start never toggles.");
    // The toggle is an event to the recorder page: sent before the page listens, nobody
    // hears it.
    if (s.recorder_ready && !s.recorder_ready()) {
        shoot_log().info("[MCP] record_start waits for the recorder page to load");
        const auto asked = Clock::now();
        bool ready = false;
        while (!(ready = s.recorder_ready()) && Clock::now() - asked < s.ready_wait) s.sleep(100ms);
        if (!ready)
            return fail_text(fmt::format("The recorder is not ready: Velkaro is still starting and its recorder page "
                                         "has not loaded after {} s. Nothing was started; call record_start again in "
                                         "a few seconds.",
                                         std::chrono::duration_cast<std::chrono::seconds>(s.ready_wait).count()));
        if (s.recording_active())
            return fail_text("A recording is already in progress. Call record_stop first — record_start never toggles.");
    }
    Stamp stamp{s.now_unix(), Clock::now()};
    {
        // Tested and stored in one hold, so two starts arriving together send one toggle.
        std::lock_guard lock(g_stamp_mutex);
        if (g_stamp && Clock::now() - g_stamp->at < 15s)
            return fail_text("A start was requested a moment ago and the recorder is still counting down. Wait a few "
                             "seconds, or call record_stop.");
        g_stamp = stamp;
    }
    pace_record_toggle(s);
    s.request_toggle();
    const auto started = Clock::now();
    bool running = s.recording_active();
    while (!running && Clock::now() - started < s.start_wait) {
        s.sleep(100ms);
        running = s.recording_active();
    }
    if (!running) {
        std::lock_guard lock(g_stamp_mutex);
        g_stamp.reset();
        return fail_text("The recorder did not start within 15 s (no recording is running). Check the Velkaro window "
                         "for a region selector or an error toast; nothing was left running by this call.");
    }
    shoot_log().info("[MCP] record_start → recording");
    return Json{{"recording", true},
                {"startedUnix", stamp.unix_secs},
                {"note", "Recording. Do the demo, then call record_stop — it returns the file, the telemetry path and "
                         "the click timetable. Heavy jobs (AI drafting / voicing) should be finished BEFORE "
                         "record_start, not during."}};
}

Result<Json> record_stop(const RecordServices& s) {
    if (!s.recording_active())
        return fail_text("Nothing is recording, so there is nothing to stop. (record_stop never toggles.)");
    std::optional<Stamp> stamp;
    {
        std::lock_guard lock(g_stamp_mutex);
        stamp = g_stamp;
    }
    // The file must be newer than the start, or, for a recording started some other way,
    // than this stop request: never an older recording still newest in the folder.
    const std::int64_t lower = stamp ? stamp->unix_secs : s.now_unix();
    pace_record_toggle(s);
    s.request_toggle();
    const auto stopping = Clock::now();
    while (s.recording_active()) {
        if (Clock::now() - stopping >= s.stop_wait)
            return fail_text("The stop request was sent but the recorder is still finalising after 90 s. Call "
                             "record_stop again later (it will only act if a recording is still running), or check "
                             "the Velkaro window.");
        s.sleep(100ms);
    }
    {
        std::lock_guard lock(g_stamp_mutex);
        g_stamp.reset();
    }
    const auto looking = Clock::now();
    Json entry;
    while (true) {
        entry = s.newest_recording();
        if (entry.is_object() && non_negative(entry, "modifiedUnix") + 2 >= lower) break;
        if (Clock::now() - looking >= s.file_wait) {
            return Json{{"recording", false},
                        {"path", nullptr},
                        {"note", "The recorder stopped but no new recording file appeared in the recordings folder "
                                 "within 20 s. Call get_recent_recordings in a moment."}};
        }
        s.sleep(300ms);
    }
    const std::string path = entry.contains("path") && entry.at("path").is_string() ? entry.at("path").get<std::string>() : "";
    const fs::path video(path);
    const fs::path telemetry =
        input::input_log_path(video.parent_path(), media::clip_stem(video).value_or(""), input::InputLogKind::ScreenInput);
    std::error_code ec;
    const bool has_log = fs::exists(telemetry, ec);
    Json clicks = Json::array();
    if (has_log) {
        if (auto events = input::read_input_log_records(telemetry))
            clicks = click_timetable(*events);
    }
    // The file's own length when it can be read: the time since the start request also holds
    // the countdown and the finishing of the file, seconds the film does not have.
    Json duration = nullptr;
    std::optional<double> file_secs = path.empty() || !s.file_duration ? std::nullopt : s.file_duration(video);
    if (file_secs)
        duration = std::round(*file_secs * 10.0) / 10.0;
    else if (stamp)
        duration = std::round(std::chrono::duration<double>(Clock::now() - stamp->at).count() * 10.0) / 10.0;
    return Json{{"recording", false},
                {"path", path},
                {"durationHintSec", duration},
                {"project", entry.contains("project") ? entry.at("project") : Json(nullptr)},
                {"telemetryPath", has_log ? Json(telemetry.string()) : Json(nullptr)},
                {"clicks", std::move(clicks)},
                {"clicksNote", "t = seconds from the start of the recording file; x/y = screen physical pixels at the "
                               "moment of the click."}};
}

Json click_timetable(const Json& events) {
    Json out = Json::array();
    if (!events.is_array()) return out;
    std::optional<std::pair<std::string, std::int64_t>> last;
    for (const auto& e : events) {
        if (!e.is_object() || !e.contains("type") || !e.at("type").is_string()) continue;
        const std::string type = e.at("type").get<std::string>();
        if (type != "click" && type != "rclick") continue;
        if (!e.contains("t") || !(e.at("t").is_number_unsigned() || (e.at("t").is_number_integer() && e.at("t").get<std::int64_t>() >= 0)))
            continue;
        const std::int64_t t = e.at("t").get<std::int64_t>();
        if (last && last->first == type && std::llabs(t - last->second) < 80) continue;
        last = {type, t};
        out.push_back(Json{{"t", std::round(static_cast<double>(t) / 100.0) / 10.0},
                           {"button", type == "rclick" ? "right" : "left"},
                           {"x", e.contains("x") ? e.at("x") : Json(nullptr)},
                           {"y", e.contains("y") ? e.at("y") : Json(nullptr)}});
    }
    return out;
}

}  // namespace velkaro::mcp
