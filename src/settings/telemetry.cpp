// Usage telemetry (scrubbed payloads, the body, the post) and the cursor-wear tracker.
#include "kernel/command_names.h"
#include "settings/telemetry.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/paths.h"
#include "settings/app_update.h"
#include "settings/http_client.h"
#include "settings/x11_probe.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/text.h"

namespace velkaro::settings {
namespace fs = std::filesystem;

namespace {

auto tele_log() { return log_for("telemetry"); }

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool looks_like_path(std::string_view s) {
    if (s.starts_with("/") || s.starts_with("~/") || s.starts_with("\\\\") || s.starts_with("file:")) return true;
    if (s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':' &&
        (s[2] == '\\' || s[2] == '/'))
        return true;
    return false;
}

bool secret_name(std::string_view key) {
    std::string k(key);
    for (auto& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view w : {"key", "token", "secret", "password", "passwd", "auth", "cookie"})
        if (k.find(w) != std::string::npos) return true;
    return false;
}

std::optional<std::chrono::milliseconds> x_idle_time() {
    auto ms = x11::idle_ms();
    if (!ms) return std::nullopt;
    return std::chrono::milliseconds(*ms);
}

std::mutex g_probe_mutex;
WearProbes g_probes;

WearProbes wear_probes() {
    std::lock_guard lock(g_probe_mutex);
    WearProbes p = g_probes;
    if (!p.idle_time) p.idle_time = x_idle_time;
    if (!p.arrow_cursor_path) p.arrow_cursor_path = [] { return std::optional<std::string>(); };
    if (!p.vfx_running) p.vfx_running = [] { return false; };
    return p;
}

struct Tracker {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};
std::mutex g_tracker_mutex;
// A plain pointer, never a static owner: a process that ends without stop_wear_tracker
// (exit() from a library) must not destroy a joinable thread, which would abort it.
Tracker* g_tracker = nullptr;

void run_wear_tracker(app::AppHandle app, std::chrono::milliseconds period, Tracker* tracker) {
    const fs::path data_dir = app.state ? app.state->data_dir : platform::app_data_dir();
    const fs::path cursors = data_dir / "cursors";
    const fs::path file = wear_file_path(data_dir);
    Wear wear = load_wear(file);
    tele_log()->info("[Telemetry] wear tracker started (day={} min={} vfx={})", wear.day, wear.min, wear.vfx);
    bool first = true;
    std::optional<std::string> last_source;
    bool last_vfx = false;
    for (;;) {
        {
            std::unique_lock lock(tracker->m);
            if (tracker->cv.wait_for(lock, period, [&] { return tracker->stop; })) return;
        }
        try {
            auto p = wear_probes();
            const auto idle = p.idle_time();
            const bool active = idle && *idle < std::chrono::milliseconds(60'000);
            std::optional<std::string> source;
            if (auto arrow = p.arrow_cursor_path()) source = active_scheme_source(*arrow, cursors);
            const bool vfx = p.vfx_running();
            if (first || source != last_source || vfx != last_vfx) {
                tele_log()->info("[Telemetry] wear state: scheme={} vfx={} (today min={} vfx={})",
                                 source.value_or("none"), vfx, wear.min, wear.vfx);
            }
            first = false;
            last_source = source;
            last_vfx = vfx;
            const auto today = static_cast<std::uint64_t>(now_ms() / 86'400'000);
            const Wear before = wear;
            if (auto report = wear_tick(wear, today, source, vfx, active)) send_telemetry_event(app, *report);
            if (!(wear == before)) (void)save_wear(file, wear);
        } catch (const std::exception& e) {
            tele_log()->warn("[Telemetry] wear pass failed: {}", e.what());
        }
    }
}

}  // namespace

bool is_internal_install() {
    static const bool internal = [] {
        std::error_code ec;
        const fs::path home = platform::home_dir();
        return !home.empty() && fs::exists(home / ".velkaro" / "telemetry-internal", ec);
    }();
    return internal;
}

Json scrub_telemetry_payload(const Json& payload) {
    if (payload.is_object()) {
        Json out = Json::object();
        for (const auto& [k, v] : payload.items()) {
            if (secret_name(k)) continue;
            if (v.is_string() && looks_like_path(v.get_ref<const std::string&>())) continue;
            out[k] = scrub_telemetry_payload(v);
        }
        return out;
    }
    if (payload.is_array()) {
        Json out = Json::array();
        for (const auto& v : payload) {
            if (v.is_string() && looks_like_path(v.get_ref<const std::string&>())) continue;
            out.push_back(scrub_telemetry_payload(v));
        }
        return out;
    }
    if (payload.is_string() && looks_like_path(payload.get_ref<const std::string&>())) return nullptr;
    return payload;
}

Json telemetry_body(const std::string& install_id, const Json& payload, bool internal) {
    const auto t = now_ms();
    return Json{{"iid", install_id},
                {"v", kAppVersion},
                {"ch", kTelemetryChannel},
                {"int", internal},
                {"events", Json::array({Json{{"e", "cur"},
                                             {"t", static_cast<std::uint64_t>(t > 0 ? t : 0)},
                                             {"p", scrub_telemetry_payload(payload)}}})}};
}

Result<void> post_telemetry(const std::string& host, const Json& body, std::chrono::milliseconds timeout) {
    auto text = dump_json(body);
    if (!text) return std::unexpected(text.error());
    HttpRequest request;
    request.method = "POST";
    request.url = host + "/v1/t";
    request.body = std::move(*text);
    request.content_type = "application/json";
    request.timeout = timeout;
    request.connect_timeout = timeout;
    request.max_body = 64 * 1024;
    auto response = http_send(request);
    if (!response) return std::unexpected(response.error());
    if (response->status < 200 || response->status >= 300) return fail("status {}", response->status);
    return {};
}

bool send_telemetry_event(app::AppHandle app, const Json& payload) {
    if (!app.state) return false;
    std::string install_id;
    std::string host_setting;
    bool enabled = true;
    {
        auto lock = app.state->lock_settings();
        const Json& doc = app.state->settings();
        if (doc.is_object()) {
            if (auto it = doc.find("telemetryEnabled"); it != doc.end() && it->is_boolean()) enabled = it->get<bool>();
            if (auto it = doc.find("telemetryInstallId"); it != doc.end() && it->is_string())
                install_id = it->get<std::string>();
            if (auto it = doc.find("telemetryHost"); it != doc.end() && it->is_string())
                host_setting = it->get<std::string>();
        }
    }
    if (!enabled || install_id.empty()) return false;
    Json body = telemetry_body(install_id, payload, is_internal_install());
    const std::string host = web_host_from(host_setting);
    try {
        std::thread([host, body = std::move(body)] {
            try {
                (void)post_telemetry(host, body);  // fire and forget: nothing is logged or retried
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error&) {
        return false;  // no thread: the event is dropped
    }
    return true;
}

fs::path wear_file_path(const fs::path& app_data_dir) { return app_data_dir / "telemetry_cursor_wear.json"; }

Wear load_wear(const fs::path& file) {
    auto doc = read_json_file(file.string());
    if (!doc || !doc->is_object()) return {};
    const Json& d = *doc;
    auto whole = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
        auto it = d.find(key);
        if (it == d.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned()) {
            const auto v = it->get<std::uint64_t>();
            return v <= max ? std::optional(v) : std::nullopt;
        }
        const auto v = it->get<std::int64_t>();
        if (v < 0 || static_cast<std::uint64_t>(v) > max) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    };
    const auto day = whole("day", UINT64_MAX);
    const auto min = whole("min", UINT32_MAX);
    const auto vfx = whole("vfx", UINT32_MAX);
    auto src = d.find("src");
    if (!day || !min || !vfx || src == d.end() || !src->is_string()) return {};
    return Wear{*day, static_cast<std::uint32_t>(*min), static_cast<std::uint32_t>(*vfx), src->get<std::string>()};
}

Result<void> save_wear(const fs::path& file, const Wear& w) {
    const Json doc{{"day", w.day}, {"min", w.min}, {"vfx", w.vfx}, {"src", w.src}};
    auto text = dump_json(doc);
    if (!text) return std::unexpected(text.error());
    return write_text_atomic(file, *text);
}

std::optional<Json> wear_tick(Wear& w, std::uint64_t today, const std::optional<std::string>& source, bool vfx,
                              bool active) {
    std::optional<Json> report;
    if (today != w.day) {
        if (w.day != 0 && (w.min != 0 || w.vfx != 0))
            report = Json{{"step", "wear"}, {"src", w.src}, {"min", w.min}, {"vfx", w.vfx}};
        w = Wear{today, 0, 0, ""};
    }
    if (active) {
        if (source) {
            if (w.min < 1440) ++w.min;
            w.src = *source;
        }
        if (vfx && w.vfx < 1440) ++w.vfx;
    }
    return report;
}

std::string normalize_cursor_path(std::string_view path) {
    std::string s(trim_ascii(path));
    while (s.starts_with("\\\\?\\")) s.erase(0, 4);
    for (auto& c : s) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::optional<std::string> active_scheme_source(std::string_view arrow_path, const fs::path& cursors_dir) {
    const std::string arrow = normalize_cursor_path(arrow_path);
    const std::string base = normalize_cursor_path(cursors_dir.string());
    if (base.empty() || !arrow.starts_with(base) || arrow.size() <= base.size() || arrow[base.size()] != '\\')
        return std::nullopt;
    std::size_t at = base.size();
    while (at < arrow.size() && arrow[at] == '\\') ++at;
    const auto end = arrow.find('\\', at);
    const std::string name = arrow.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (name.size() <= 6) return std::nullopt;
    if (name.starts_with("scheme_")) return scheme_source_kind(name, cursors_dir / name);
    if (name.starts_with("custom_")) return "editor";
    return std::nullopt;
}

std::string scheme_source_kind(std::string_view name, const fs::path& folder) {
    if (name.starts_with("scheme_builtin_")) return "builtin";
    auto doc = read_json_file((folder / "meta.json").string());
    if (!doc || !doc->is_object()) return "mine";
    if (auto it = doc->find("source"); it != doc->end() && it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (s == "import" || s == "editor" || s == "workshop" || s == "ai") return s;
    }
    if (auto it = doc->find("designer"); it != doc->end() && it->is_string() &&
                                         !trim_unicode_white(it->get_ref<const std::string&>()).empty())
        return "creator";
    return "mine";
}

void set_wear_probes(WearProbes p) {
    std::lock_guard lock(g_probe_mutex);
    g_probes = std::move(p);
}

void start_wear_tracker(app::AppHandle app, std::chrono::milliseconds period) {
    std::lock_guard lock(g_tracker_mutex);
    if (g_tracker) return;
    auto* t = new Tracker();
    t->thread = std::thread([app, period, t] { guard_thread("Telemetry", [&] { run_wear_tracker(app, period, t); }); });
    g_tracker = t;
}

void stop_wear_tracker() {
    std::unique_ptr<Tracker> t;
    {
        std::lock_guard lock(g_tracker_mutex);
        t.reset(std::exchange(g_tracker, nullptr));
    }
    if (!t) return;
    {
        std::lock_guard lock(t->m);
        t->stop = true;
    }
    t->cv.notify_all();
    if (t->thread.joinable()) t->thread.join();
}

void register_telemetry_commands() {
    (void)app::register_command({cmd::telemetry_internal, app::CommandKind::Blocking,
                                 [](const app::CommandContext&, const Json&) -> Result<Json> {
                                     auto r = run_guarded([]() -> Result<bool> { return is_internal_install(); });
                                     return Json(r.value_or(false));
                                 }});
}

}  // namespace velkaro::settings
