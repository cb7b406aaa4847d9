// Live marks and agent milestones, and the editor's questions about a recording's input
// log: marks, milestones, markers, interaction times, away spans, the telemetry log.
#include "recording/recording_log_queries.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "camera/agent_focus.h"
#include "input/input_log.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "media_io/ffmpeg_child.h"
#include "platform/screen_capture.h"
#include "recording/recording_session.h"
#include "util/log.h"
#include "util/steady_unix.h"
#include "util/text.h"

namespace velkaro::recording {

using media_io::recorder_log;

namespace fs = std::filesystem;

namespace {

// Marks are read on the recording clock, as its frames and events are.
std::optional<std::uint64_t> now_unix_ms() {
    const std::uint64_t ms = steady_unix_ms_whole();
    if (ms == 0) return std::nullopt;
    return ms;
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The video's stem as these queries name its files by (empty when not valid UTF-8).
std::string stem_text(std::string_view video_path) {
    std::string stem = fs::path(video_path).stem().string();
    if (!is_valid_utf8(stem)) stem.clear();
    return stem;
}

fs::path sibling(std::string_view video_path, std::string_view suffix) {
    return fs::path(video_path).parent_path() / (stem_text(video_path) + std::string(suffix));
}

fs::path log_beside(std::string_view video_path, input::InputLogKind kind) {
    return input::input_log_path(fs::path(video_path).parent_path(), stem_text(video_path), kind);
}

// Creation time in 100 ns units (birth time, else modification time).
std::optional<std::int64_t> creation_100ns(const fs::path& p) {
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

}  // namespace

std::optional<std::string> trimmed_prefix(std::optional<std::string> text, std::size_t max_chars) {
    if (!text) return std::nullopt;
    std::string t = trim(*text);
    if (t.empty()) return std::nullopt;
    // Cut at a code-point boundary.
    std::size_t count = 0, i = 0;
    while (i < t.size() && count < max_chars) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    return t.substr(0, std::min(i, t.size()));
}

std::optional<double> add_live_mark() {
    if (!is_recording_active()) return std::nullopt;
    auto now = now_unix_ms();
    if (!now) return std::nullopt;
    const std::uint64_t epoch = *now >= 2000 ? *now - 2000 : 0;
    input::push_live_mark(input::LiveMark{std::nullopt, std::nullopt, std::nullopt, epoch, std::nullopt});
    recorder_log()->info("[LiveMark] Mark (epoch {} ms, set back {} ms)", epoch, 2000);
    return static_cast<double>(epoch) / 1000.0;
}

std::optional<double> add_live_milestone(std::string label, std::optional<std::string> source,
                                         std::optional<std::string> session) {
    if (!is_recording_active()) return std::nullopt;
    auto now = now_unix_ms();
    if (!now) return std::nullopt;
    std::optional<std::array<std::int32_t, 4>> focus;
    if (auto win = platform::foreground_window()) {
        if (auto f = platform::window_frame(win); f && f->width > 199 && f->height > 149) {
            focus = std::array<std::int32_t, 4>{f->x + static_cast<std::int32_t>(f->width / 2),
                                                f->y + static_cast<std::int32_t>(f->height / 2),
                                                static_cast<std::int32_t>(f->width), static_cast<std::int32_t>(f->height)};
        }
    }
    input::push_live_mark(input::LiveMark{label, trimmed_prefix(std::move(source), 40), trimmed_prefix(std::move(session), 64),
                                          *now, focus});
    recorder_log()->info("[LiveMark] Milestone \"{}\" (epoch {} ms)", label, *now);
    return static_cast<double>(*now) / 1000.0;
}

Result<std::vector<Json>> read_mouse_log_lite(std::string_view video_path) {
    auto records = velkaro::read_mouse_log_lite(log_beside(video_path, input::InputLogKind::ScreenInput));
    if (!records) return fail("invalid input log: {}", records.error().message);
    std::vector<Json> out;
    out.reserve(records->size());
    for (auto& r : *records) {
        Json lite = Json::object();
        const std::pair<const char*, std::optional<Json>*> members[] = {{"type", &r.type},     {"t", &r.t},
                                                                        {"d", &r.d},           {"label", &r.label},
                                                                        {"source", &r.source}, {"session", &r.session}};
        for (const auto& [key, value] : members) lite[key] = *value ? std::move(**value) : Json(nullptr);
        out.push_back(std::move(lite));
    }
    return out;
}

Result<Json> get_live_marks(std::string_view video_path) {
    auto records = read_mouse_log_lite(video_path);
    if (!records) return std::unexpected(records.error());
    std::vector<double> times;
    for (const auto& r : *records) {
        if (r["type"] == "mark" && r["t"].is_number()) times.push_back(r["t"].get<double>() / 1000.0);
    }
    std::stable_sort(times.begin(), times.end());
    return Json(times);
}

Result<Json> get_agent_milestones(std::string_view video_path, std::optional<std::string> source,
                                  std::optional<std::string> session) {
    std::string src = source ? lower(trim(*source)) : "";
    std::string ses = session ? trim(*session) : "";
    auto records = read_mouse_log_lite(video_path);
    if (!records) return std::unexpected(records.error());
    if (records->empty()) return Json::array();
    auto focus = collect_milestone_focus(std::string(video_path));
    struct Milestone {
        std::uint64_t t;
        std::string label;
        Json focus, span;
    };
    std::vector<Milestone> out;
    for (const auto& r : *records) {
        if (r["type"] != "mark") continue;
        if (!src.empty() && r["source"].is_string() && lower(trim(r["source"].get<std::string>())) != src) continue;
        if (!ses.empty() && r["session"].is_string() && trim(r["session"].get<std::string>()) != ses) continue;
        if (!r["label"].is_string() || trim(r["label"].get<std::string>()).empty()) continue;
        if (!r["t"].is_number_unsigned() && !(r["t"].is_number_integer() && r["t"].get<std::int64_t>() >= 0)) continue;
        const std::uint64_t t = r["t"].get<std::uint64_t>();
        Milestone m{t, trim(r["label"].get<std::string>()), nullptr, nullptr};
        for (const auto& f : focus) {
            const std::int64_t diff = static_cast<std::int64_t>(f.mark_t) - static_cast<std::int64_t>(t);
            if (diff < -5 || diff > 5) continue;
            if (f.rect) m.focus = Json::array({(*f.rect)[0], (*f.rect)[1], (*f.rect)[2], (*f.rect)[3]});
            if (f.swap_found) m.span = Json::array({f.swap_from / 1000.0, f.swap_to / 1000.0});
            break;
        }
        out.push_back(std::move(m));
    }
    std::stable_sort(out.begin(), out.end(), [](const Milestone& a, const Milestone& b) { return a.t < b.t; });
    Json reply = Json::array();
    for (auto& m : out) reply.push_back(Json::array({m.t / 1000.0, m.label, m.focus, m.span}));
    return reply;
}

Result<Json> get_log_markers(std::string_view video_path) {
    const fs::path log = log_beside(video_path, input::InputLogKind::GameTelemetry);
    std::error_code ec;
    Json reply = Json::object();
    reply["markers"] = Json::array();
    reply["duration_ms"] = 0;
    if (!fs::exists(log, ec)) return reply;
    auto events = input::load_input_log(log.string());
    if (!events) return std::unexpected(events.error());
    for (const auto& e : *events)
        if (e.type == "highlight") reply["markers"].push_back(e.t);
    reply["duration_ms"] = events->empty() ? 0 : events->back().t;
    return reply;
}

Result<Json> get_interaction_times(std::string_view video_path) {
    // The moments of a person's input: the screen recording's own log answers before a
    // telemetry log matched to the video.
    auto log = input::locate_input_log(fs::path(video_path), input::InputLogKind::ScreenInput);
    if (!log) log = input::locate_input_log(fs::path(video_path), input::InputLogKind::GameTelemetry);
    if (!log) return Json::array();
    auto events = input::load_input_log(log.path.string());
    if (!events) return std::unexpected(events.error());
    std::vector<std::uint64_t> times;
    for (const auto& e : *events)
        if (e.type == "click" || e.type == "rclick" || e.type == "keydown" || e.type == "mousedown") times.push_back(e.t);
    auto spans = collect_mark_spans(*events, std::string(video_path));
    for (auto t : sample_span_times(spans, 2000)) times.push_back(t);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return Json(times);
}

Result<Json> get_away_spans(std::string_view video_path) {
    auto records = read_mouse_log_lite(video_path);
    if (!records) return std::unexpected(records.error());
    Json out = Json::array();
    for (const auto& r : *records) {
        if (r["type"] == "away" && r["t"].is_number() && r["d"].is_number())
            out.push_back(Json::array({r["t"].get<double>() / 1000.0, r["d"].get<double>() / 1000.0}));
    }
    return out;
}

Result<Json> sniff_telemetry(std::string_view video_path) {
    fs::path video(video_path);
    auto video_time = creation_100ns(video);
    if (!video_time) return fail_text("Video file does not exist");
    if (!video.has_parent_path()) return fail_text("Cannot get parent folder");
    const fs::path dir = video.parent_path();
    std::optional<std::pair<fs::path, std::int64_t>> found;
    for (const fs::path& cand : {sibling(video_path, ".json"), log_beside(video_path, input::InputLogKind::GameTelemetry),
                                 sibling(video_path, ".mp4.json")}) {
        auto t = creation_100ns(cand);
        if (!t) continue;
        // A named candidate must at least be an input log (a JSON array).
        if (!input::read_input_log_records(cand)) continue;
        found = std::make_pair(cand, *t);
        break;
    }
    if (!found) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path p = it->path();
            const std::string name = p.filename().string();
            auto dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
            if (input::input_log_kind(p) != input::InputLogKind::GameTelemetry) continue;
            auto t = creation_100ns(p);
            if (!t) continue;
            if (std::llabs(*t - *video_time) > 1209999999LL) continue;
            found = std::make_pair(p, *t);
            break;
        }
    }
    if (!found) return fail_text("No matching telemetry found");
    Json j = Json::object();
    j["video_path"] = std::string(video_path);
    j["telemetry_path"] = found->first.string();
    j["offset_ms"] = (found->second - *video_time) / 10000;
    return j;
}

}  // namespace velkaro::recording
