// The daily window: opening, showing, hiding and destroying it, the daily-mode flag and
// its commands.
#include "kernel/command_names.h"
#include "settings/daily_window.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "input/mouse_hook.h"
#include "input/pen_log.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/run_state.h"
#include "platform/display_affinity.h"
#include "platform/screen_capture.h"
#include "settings/settings_commands.h"
#include "settings/x11_probe.h"
#include "util/log.h"
#include "util/task_runtime.h"

namespace velkaro::settings {
namespace {

auto daily_log() { return log_for("cmd_settings"); }

std::mutex g_services_mutex;
DailyServices g_services;

// The installed services, with the input hooks' own functions where none was installed.
DailyServices services() {
    DailyServices s;
    {
        std::lock_guard lock(g_services_mutex);
        s = g_services;
    }
    if (!s.start_mouse_hook) s.start_mouse_hook = [](app::AppHandle) { input::start_mouse_hook(); };
    if (!s.stop_mouse_hook) s.stop_mouse_hook = [] { input::stop_mouse_hook(); };
    if (!s.reset_pen_state) s.reset_pen_state = [] { input::reset_pen_state(); };
    if (!s.set_border_offset) s.set_border_offset = [](int x, int y) { input::set_border_offset(x, y); };
    return s;
}

void emit_daily_changed(app::AppHandle app, bool on) {
    if (app.shell) app::emit_event(*app.shell, "daily-mode-changed", on);
}

// Leaving the notes window out of a capture paints its place from the windows under it,
// as they drew themselves. Without a compositing manager the X server keeps a window's own
// pixels only from when a capture first asks for them, starting from what the screen shows
// then: with the notes window up, its chips over the windows, which a window under them
// does not draw again. So the windows' own pixels are kept from before the notes window
// first shows until it is gone.
// (The hold is not destroyed at exit, when the display services its closing goes through
// may be gone already: its connection ends with the process.)
std::mutex g_hold_mutex;
auto& g_contents_hold = *new std::unique_ptr<platform::WindowContentsHold>();

void hold_window_contents(bool on) {
    std::unique_ptr<platform::WindowContentsHold> gone;  // released after the lock
    std::lock_guard lock(g_hold_mutex);
    if (!on) {
        gone = std::move(g_contents_hold);
        return;
    }
    if (g_contents_hold) return;
    if (auto hold = platform::WindowContentsHold::take()) g_contents_hold = std::move(*hold);
    else daily_log()->warn("[DailyMode] the windows' own pixels are not kept: {}", hold.error().message);
}

// The notes windows over the daily window: the presenter's toasts and notices over the
// whole screen, the keystroke chips in a strip along its bottom, as tall as the chips and
// the space under them (the daily styles put the chips 64 px above the bottom). They tell
// the person presenting what happened and are never content: the windows are left out of
// every capture of the program (recordings, the day's frames, snips and stills), which
// keep the daily window for its drawings.
constexpr int kKeysStripHeight = 128;

struct NoteWindow {
    const char* label;
    const char* url;
    const char* title;
};
constexpr NoteWindow kNoteWindows[] = {{kDailyNotesLabel, "index.html#/daily-notes", kDailyNotesTitle},
                                       {kDailyKeysLabel, "index.html#/daily-keys", kDailyKeysTitle}};

// `show`: the window maps at once; else once its page has loaded (on_daily_window_event).
void open_note_window(platform::Shell& shell, const NoteWindow& n, int y, int w, int h, bool show = true) {
    if (shell.window(n.label)) (void)shell.destroy_window(n.label);
    auto options = platform::click_through_screen_options(n.label, n.url, n.title, w, h);
    options.y = y;
    // Left out of the captures before it first shows (by its title, as the program's
    // captures look the windows up).
    platform::standin_register_window(n.title, true);
    (void)platform::set_window_capture_excluded(n.title, true);
    if (auto r = shell.create_window(options); !r) {
        daily_log()->warn("[DailyMode] {} window not made: {}", n.label, r.error().message);
        platform::standin_register_window(n.title, false);
        return;
    }
    (void)shell.set_ignore_cursor_events(n.label, true);
    (void)shell.set_always_on_top(n.label, true);
    if (show) (void)shell.show_window(n.label);
}

// The keystroke chips' strip opens with the daily window. The toasts' and notices' window
// over the whole screen is there only while it shows something (its view's pixels are some
// MB, and it shows nothing nearly all the time): made when a notice or a toast comes
// (open_toasts_window), destroyed once it has shown nothing for a while (NotesCloser).
void open_notes_windows(platform::Shell& shell, int w, int h) {
    hold_window_contents(true);
    const int strip = std::min(h, kKeysStripHeight);
    open_note_window(shell, kNoteWindows[1], h - strip, w, strip);
    if (!shell.window(kDailyNotesLabel) && !shell.window(kDailyKeysLabel)) hold_window_contents(false);
}

void open_toasts_window(platform::Shell& shell) {
    if (shell.window(kDailyNotesLabel)) return;
    hold_window_contents(true);
    const auto [w, h] = primary_screen_logical_size();
    // It maps once its page has loaded: a web view drawn before its page has anything waits
    // for the page's first frame on the UI thread (half a second at most), while the page
    // waits on that thread for its files; the toast would come that much later.
    open_note_window(shell, kNoteWindows[0], 0, w, h, !shell.hosts_web_views());
    if (!shell.window(kDailyNotesLabel) && !shell.window(kDailyKeysLabel)) hold_window_contents(false);
}

void destroy_note_window(platform::Shell& shell, const NoteWindow& n) {
    if (!shell.window(n.label)) return;
    (void)shell.destroy_window(n.label);
    platform::standin_register_window(n.title, false);
    // The windows' own pixels are kept while either window is up.
    if (!shell.window(kDailyNotesLabel) && !shell.window(kDailyKeysLabel)) hold_window_contents(false);
}

void forget_idle_notes();

void destroy_notes(app::AppHandle app) {
    if (!app.shell) return;
    forget_idle_notes();
    for (const auto& n : kNoteWindows) destroy_note_window(*app.shell, n);
}

// The notes windows back above the daily window, which just came up over them.
void raise_notes(platform::Shell& shell) {
    for (const auto& n : kNoteWindows) {
        if (!shell.window(n.label)) continue;
        (void)shell.set_always_on_top(n.label, false);
        (void)shell.set_always_on_top(n.label, true);
    }
}

void destroy_daily(app::AppHandle app) {
    destroy_notes(app);
    if (!app.shell || !app.shell->window("daily")) return;
    (void)app.shell->set_always_on_top("daily", false);
    (void)app.shell->destroy_window("daily");
}

std::mutex g_notes_mutex;
Json g_notes = Json::object();  // what the notes window shows now
// Since when the toasts' window has shown nothing (none while it shows something).
std::optional<std::chrono::steady_clock::time_point> g_idle_since;
std::atomic<std::int64_t> g_idle_ms{std::chrono::milliseconds(kDailyNotesIdle).count()};

bool shows_something(const Json& notes) {
    return !notes.value("notice", Json()).is_null() || !notes.value("toasts", Json::array()).empty();
}

// Destroys the toasts' window once it has shown nothing for the idle time: one thread
// waits for that moment; the closing runs on the UI thread, where the windows are made,
// and looks again there (a toast may have come in between).
struct NotesCloser {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::optional<std::chrono::steady_clock::time_point> due;
    platform::Shell* shell = nullptr;
    std::thread thread;
};
std::mutex g_closer_mutex;
// A plain pointer, never a static owner: a process that ends without
// stop_daily_notes_closer must not destroy a joinable thread (which would abort it).
NotesCloser* g_closer = nullptr;

void close_idle_notes(platform::Shell& shell) {
    {
        std::lock_guard lock(g_notes_mutex);
        if (!g_idle_since || std::chrono::steady_clock::now() - *g_idle_since < std::chrono::milliseconds(g_idle_ms.load()))
            return;
    }
    if (!shell.window(kDailyNotesLabel)) return;
    destroy_note_window(shell, kNoteWindows[0]);
    daily_log()->info("[DailyMode] notes window closed: nothing to show");
}

void run_closer(NotesCloser& c) {
    std::unique_lock lock(c.m);
    while (!c.stop) {
        if (!c.due) {
            c.cv.wait(lock);
            continue;
        }
        if (c.cv.wait_until(lock, *c.due) == std::cv_status::no_timeout) continue;
        if (!c.due || std::chrono::steady_clock::now() < *c.due) continue;
        c.due.reset();
        // Under the lock: once stopped (or the windows gone), nothing more is posted.
        if (platform::Shell* shell = c.shell) shell->post_to_ui([shell] { close_idle_notes(*shell); });
    }
}

// The closing of the toasts' window at `due` (none: nothing to close).
void schedule_closing(platform::Shell* shell, std::optional<std::chrono::steady_clock::time_point> due) {
    std::lock_guard lock(g_closer_mutex);
    if (!g_closer) {
        if (!due) return;
        g_closer = new NotesCloser();
        g_closer->thread = std::thread([c = g_closer] { guard_thread("NotesCloser", [c] { run_closer(*c); }); });
    }
    {
        std::lock_guard c_lock(g_closer->m);
        g_closer->due = due;
        g_closer->shell = due ? shell : nullptr;
    }
    g_closer->cv.notify_all();
}

void forget_idle_notes() {
    {
        std::lock_guard lock(g_notes_mutex);
        g_idle_since.reset();
    }
    schedule_closing(nullptr, std::nullopt);
}

// What the notes now show asks of the toasts' window: made when something shows and the
// daily window is there (on the UI thread), its closing counted from when nothing shows.
void follow_notes(platform::Shell& shell, bool shows, bool showed) {
    if (!shows) {
        if (showed && shell.window(kDailyNotesLabel))
            schedule_closing(&shell, std::chrono::steady_clock::now() + std::chrono::milliseconds(g_idle_ms.load()));
        return;
    }
    if (!showed) schedule_closing(nullptr, std::nullopt);
    auto open = [&shell] {
        bool wanted = false;
        {
            std::lock_guard lock(g_notes_mutex);
            wanted = shows_something(g_notes);
        }
        if (wanted && shell.window("daily")) open_toasts_window(shell);
    };
    if (shell.window(kDailyNotesLabel)) return;
    if (shell.on_ui_thread()) open();
    else shell.post_to_ui(open);
}

}  // namespace

void set_daily_notes_idle(std::chrono::milliseconds idle) { g_idle_ms.store(idle.count()); }

void stop_daily_notes_closer() {
    std::unique_ptr<NotesCloser> c;
    {
        std::lock_guard lock(g_closer_mutex);
        c.reset(std::exchange(g_closer, nullptr));
    }
    if (!c) return;
    {
        std::lock_guard lock(c->m);
        c->stop = true;
        c->shell = nullptr;
    }
    c->cv.notify_all();
    if (c->thread.joinable()) c->thread.join();
}

Result<Json> daily_notes_from(const Json& payload) {
    if (!payload.is_object()) return fail_text("the presenter's notes are an object");
    constexpr std::size_t kMaxItems = 8, kMaxText = 600;
    auto text_of = [&](const Json& v, const char* what) -> Result<std::string> {
        if (!v.is_string()) return fail("{} is a text", what);
        std::string t = v.get<std::string>();
        if (t.size() > kMaxText) return fail("{} is longer than {} bytes", what, kMaxText);
        return t;
    };
    auto list_of = [&](const char* key) -> Result<Json> {
        Json out = Json::array();
        const auto it = payload.find(key);
        if (it == payload.end() || it->is_null()) return out;
        if (!it->is_array()) return fail("\"{}\" is a list", key);
        if (it->size() > kMaxItems) return fail("\"{}\" holds at most {} items", key, kMaxItems);
        for (const auto& item : *it) {
            if (!item.is_object() || !item.contains("id") || !item["id"].is_number_integer())
                return fail("each of \"{}\" is {{id, text}} with a whole-number id", key);
            auto text = text_of(item.value("text", Json()), "a note's text");
            if (!text) return std::unexpected(text.error());
            const std::string kind = item.value("kind", std::string("info"));
            if (kind != "info" && kind != "ok" && kind != "error") return fail("unknown toast kind \"{}\"", kind);
            out.push_back(Json{{"id", item["id"]}, {"text", *text}, {"kind", kind}});
        }
        return out;
    };
    auto toasts = list_of("toasts");
    if (!toasts) return std::unexpected(toasts.error());
    Json notice = nullptr;
    if (const auto it = payload.find("notice"); it != payload.end() && !it->is_null()) {
        auto t = text_of(*it, "the notice");
        if (!t) return std::unexpected(t.error());
        notice = *t;
    }
    bool quiet = false;
    if (const auto it = payload.find("quiet"); it != payload.end() && !it->is_null()) {
        if (!it->is_boolean()) return fail_text("\"quiet\" is true or false");
        quiet = it->get<bool>();
    }
    return Json{{"quiet", quiet}, {"notice", std::move(notice)}, {"toasts", std::move(*toasts)}};
}

void set_daily_services(DailyServices s) {
    std::lock_guard lock(g_services_mutex);
    g_services = std::move(s);
}

int display_scale() {
    // As the toolkit reads it: the leading whole number.
    const char* text = std::getenv("GDK_SCALE");
    if (text == nullptr) return 1;
    int scale = 0;
    const std::string_view v(text);
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), scale);
    (void)end;
    return ec == std::errc{} && scale >= 1 && scale <= 8 ? scale : 1;
}

std::pair<int, int> primary_screen_logical_size() {
    auto size = x11::screen_size();
    if (!size || size->first <= 0 || size->second <= 0) return {1920, 1080};
    // The X server counts device pixels; the toolkit's windows are sized in logical ones,
    // GDK_SCALE device pixels each (a window of the device size would be twice the screen
    // on a screen scaled twice).
    return {size->first / display_scale(), size->second / display_scale()};
}

void follow_key_display(app::AppHandle app) {
    input::set_key_display(app.state && app.state->setting("keyDisplayEnabled") == Json(true));
}

void open_daily_window(app::AppHandle app) {
    if (!app.shell) return;
    auto& shell = *app.shell;
    if (shell.window("daily")) (void)shell.request_close("daily");

    const auto [w, h] = primary_screen_logical_size();
    auto options = platform::overlay_window_options("daily", "index.html#/daily", "Velkaro DailyMode", w, h);
    options.x = 0;
    options.y = 0;
    options.visible = false;
    options.own_overlay = false;  // its drawings are a recording's content
    if (auto r = shell.create_window(options); !r) {
        daily_log()->error("[DailyMode] Failed to create window: {}", r.error().message);
        return;
    }
    // No Windows build to read here: the stand-in reports 0, the Windows 10 path, and
    // the window's own options already keep it out of the taskbar.
    daily_log()->info("[DailyMode] Windows build: {} (stand-in: not a Windows system)", 0);
    (void)shell.set_ignore_cursor_events("daily", true);
    (void)shell.set_always_on_top("daily", true);
    (void)shell.show_window("daily");
    open_notes_windows(shell, w, h);

    auto svc = services();
    int ox = 0, oy = 0;
    if (auto state = shell.window("daily")) {
        ox = state->x;
        oy = state->y;
    }
    daily_log()->info("[DailyMode] ClientToScreen offset: x={}, y={} (win11={}; here the window's position as the "
                      "shell reports it)",
                      ox, oy, false);
    if (svc.set_border_offset) svc.set_border_offset(ox, oy);
    follow_key_display(app);
    if (svc.start_mouse_hook) svc.start_mouse_hook(app);
    app::daily_mode_on.store(true);

    bool auto_arm = false;
    if (app.state) {
        auto lock = app.state->lock_settings();
        const Json& doc = app.state->settings();
        if (doc.is_object()) {
            auto it = doc.find("liveZoomAutoArm");
            auto_arm = it != doc.end() && it->is_boolean() && it->get<bool>();
        }
    }
    if (auto_arm && svc.arm_live_zoom_standby) svc.arm_live_zoom_standby(app);
    emit_daily_changed(app, true);
    daily_log()->info("[DailyMode] Created dynamically ({}x{}) always-on-top + click-through", w, h);
}

void hide_from_taskbar(platform::Shell& shell, const std::string& label) {
    auto state = shell.window(label);
    if (!state || state->skip_taskbar) return;
    if (!shell.set_skip_taskbar(label, true)) return;
    daily_log()->info("[DailyMode] Re-applied taskbar-hidden window style");
}

void present_daily_window(app::AppHandle app) {
    if (!app.shell || !app.shell->window("daily")) return;
    (void)app.shell->show_window("daily");
    hide_from_taskbar(*app.shell, "daily");
    // Shown again, the window comes up over the notes: they go back above it (it would
    // cover its own notices).
    raise_notes(*app.shell);
    // The page hears that it shows again (the home window's "Show overlay" among others).
    (void)app::emit_event(*app.shell, "daily-window-shown", nullptr, std::string("daily"));
}

void conceal_daily_window(app::AppHandle app) {
    if (!app.shell || !app.shell->window("daily")) return;
    // The notes window stays: it is in no capture, so the stills behind the tools need it
    // gone no more than the person does; while the overlay is hidden the daily page gives
    // it no keys or notices to show.
    (void)app.shell->hide_window("daily");
}

void toggle_daily_window(app::AppHandle app) {
    if (!app::daily_mode_on.load()) {
        std::thread([app] {
            try {
                open_daily_window(app);
            } catch (const std::exception& e) {
                daily_log()->error("[DailyMode] Failed to create window: {}", e.what());
            }
        }).detach();
        return;
    }
    destroy_daily(app);
    auto svc = services();
    if (svc.reset_pen_state) svc.reset_pen_state();
    if (svc.stop_mouse_hook) svc.stop_mouse_hook();
    app::daily_mode_on.store(false);
    if (svc.release_auto_armed_live_zoom && svc.release_auto_armed_live_zoom())
        log_for("live_zoom")->info("[LiveZoom] Auto-armed standby released (DailyMode off)");
    emit_daily_changed(app, false);
    daily_log()->info("[DailyMode] Destroyed (memory freed)");
}

bool on_daily_window_event(app::AppHandle app, const platform::WindowEvent& event) {
    if (event.label == kDailyNotesLabel && event.kind == platform::WindowEvent::Kind::PageLoaded && app.shell) {
        if (auto w = app.shell->window(kDailyNotesLabel); w && !w->visible) (void)app.shell->show_window(kDailyNotesLabel);
        return false;
    }
    if (event.label != "daily" || event.kind != platform::WindowEvent::Kind::CloseRequested) return false;
    app::daily_mode_on.store(false);
    auto svc = services();
    if (svc.stop_mouse_hook) svc.stop_mouse_hook();
    emit_daily_changed(app, false);
    destroy_daily(app);
    daily_log()->info("[DailyMode] CloseRequested intercepted — destroyed gracefully");
    return true;
}

void register_daily_window_commands() {
    using app::CommandContext;
    using app::CommandKind;
    must(app::register_command({cmd::toggle_daily_mode, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    toggle_daily_window(app::AppHandle{ctx.shell, ctx.state});
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::show_daily_window, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    present_daily_window(app::AppHandle{ctx.shell, ctx.state});
                                    return nullptr;
                                }}));
    // The daily page says what its notes windows show; their pages ask for it when they
    // start.
    must(app::register_command({cmd::set_daily_notes, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto payload = app::arg<Json>(ctx, args, "payload");
                                    if (!payload) return std::unexpected(payload.error());
                                    auto notes = daily_notes_from(*payload);
                                    if (!notes) return std::unexpected(notes.error());
                                    bool quiet = false, rest = false;
                                    const bool shows = shows_something(*notes);
                                    bool showed = false;
                                    {
                                        std::lock_guard lock(g_notes_mutex);
                                        quiet = g_notes.value("quiet", Json()) != (*notes)["quiet"];
                                        rest = g_notes.value("notice", Json()) != (*notes)["notice"] ||
                                               g_notes.value("toasts", Json()) != (*notes)["toasts"];
                                        showed = shows_something(g_notes);
                                        g_notes = *notes;
                                        if (shows) g_idle_since.reset();
                                        else if (showed || !g_idle_since) g_idle_since = std::chrono::steady_clock::now();
                                    }
                                    // The toasts' window comes with a notice or a toast; its page
                                    // reads what to show as it starts.
                                    if (ctx.shell) follow_notes(*ctx.shell, shows, showed);
                                    // Each window hears only of a change of what it shows.
                                    const std::pair<bool, const char*> windows[] = {{rest, kDailyNotesLabel}, {quiet, kDailyKeysLabel}};
                                    for (const auto& [changed, label] : windows)
                                        if (changed && ctx.shell && ctx.shell->window(label))
                                            (void)app::emit_event(*ctx.shell, "daily-notes-changed", *notes, std::string(label));
                                    return nullptr;
                                }}));
    must(app::register_command({cmd::get_daily_notes, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
                                    std::lock_guard lock(g_notes_mutex);
                                    return g_notes;
                                }}));
    must(app::register_command({cmd::reassert_topmost, CommandKind::Sync,
                                [](const CommandContext& ctx, const Json&) -> Result<Json> {
                                    if (ctx.shell && ctx.shell->window("daily")) {
                                        (void)ctx.shell->set_always_on_top("daily", false);
                                        (void)ctx.shell->set_always_on_top("daily", true);
                                        // The notes stay over the tools.
                                        raise_notes(*ctx.shell);
                                    }
                                    return nullptr;
                                }}));
}

}  // namespace velkaro::settings
