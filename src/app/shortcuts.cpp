// Global shortcuts: the action table with its chords and settings overrides, registration
// and the one handler.
#include "app/shortcuts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "app/record_toggle.h"
#include "kernel/app_state.h"
#include "kernel/cursor_lane.h"
#include "kernel/events.h"
#include "util/log.h"

namespace velkaro::app {
namespace {

auto shortcut_log() { return log_for("shortcuts"); }

struct DefaultRow {
    std::string_view action;
    std::string_view chord;
};

constexpr std::array<DefaultRow, 21> kTable = {{
    {"toggleDailyMode", "Ctrl+Shift+D"},
    {"toggleDrawingMode", "Ctrl+`"},
    {"toggleWheelMenu", "Alt+Q"},
    {"toggleScreenRecord", "Ctrl+Shift+F9"},
    {"startSnip", "Ctrl+Shift+S"},
    {"toggleDrag", "Alt+D"},
    {"toggleCursor", "Alt+C"},
    {"toggleTrail", "Alt+T"},
    {"toggleSpotlight", "Alt+1"},
    {"toggleReadingGuide", "Alt+2"},
    {"toggleLaser", "Alt+3"},
    {"toggleHighlighter", "Alt+4"},
    {"toggleArrow", "Alt+5"},
    {"toggleRoad", "Alt+6"},
    {"toggleGradient", "Alt+7"},
    {"togglePixel", "Alt+8"},
    {"toggleLiveZoom", "Alt+M"},
    {"toggleLiveZoomFull", "Alt+Shift+M"},
    {"magnifierZoom", ""},
    {"restoreCursor", "Ctrl+Shift+F5"},
    {"markMoment", "Super+Alt+Z"},
}};

constexpr std::string_view kLayoutChord = "ctrl+alt+d";

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::vector<std::string> split_plus(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find('+', start);
        parts.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

std::optional<unsigned> modifier_bit(std::string_view word) {
    if (word == "ctrl" || word == "control") return platform::kModCtrl;
    if (word == "shift") return platform::kModShift;
    if (word == "alt" || word == "option") return platform::kModAlt;
    if (word == "super" || word == "meta" || word == "win" || word == "cmd" || word == "command") {
        return platform::kModSuper;
    }
    return std::nullopt;
}

bool same_chord(const platform::KeyChord& a, const platform::KeyChord& b) {
    return a.modifiers == b.modifiers && platform::chord_id(a) == platform::chord_id(b) && platform::chord_id(a) != 0;
}

std::mutex g_services_mutex;
ShortcutServices g_services;

ShortcutServices services() {
    std::lock_guard lock(g_services_mutex);
    return g_services;
}

std::atomic<bool> g_layout_mode{false};

void not_available(std::string_view action) {
    shortcut_log()->warn("[Shortcut] {}: not available in this build", action);
}

double number_setting(const Json& settings, std::string_view key, double fallback) {
    if (!settings.is_object()) return fallback;
    auto it = settings.find(key);
    return it != settings.end() && it->is_number() ? it->get<double>() : fallback;
}

// Emits "toggle-magnifier" after stopping a running magnifier.
void stop_magnifier_if_running(const ShortcutServices& s) {
    if (s.magnifier_running && s.stop_magnifier && s.magnifier_running()) {
        s.stop_magnifier();
        (void)emit_all("toggle-magnifier");
    }
}

class FacilityRegistrar final : public ShortcutRegistrar {
public:
    explicit FacilityRegistrar(platform::GlobalShortcuts& facility) : facility_(facility) {}
    Result<void> register_chord(const platform::KeyChord& chord) override { return facility_.register_chord(chord); }
    void unregister_all() override { facility_.unregister_all(); }

private:
    platform::GlobalShortcuts& facility_;
};

std::mutex g_facility_mutex;
std::unique_ptr<platform::GlobalShortcuts> g_facility;

}  // namespace

void set_shortcut_services(ShortcutServices s) {
    std::lock_guard lock(g_services_mutex);
    g_services = std::move(s);
}

bool layout_mode() { return g_layout_mode.load(); }

std::vector<ShortcutRow> effective_shortcuts(const Json& settings) {
    const Json* overrides = nullptr;
    if (settings.is_object()) {
        auto it = settings.find("shortcuts");
        if (it != settings.end() && it->is_object()) overrides = &*it;
    }
    std::vector<ShortcutRow> rows;
    rows.reserve(kTable.size());
    for (const auto& row : kTable) {
        std::string chord(row.chord);
        if (overrides) {
            auto it = overrides->find(row.action);
            if (it != overrides->end() && it->is_string() && !it->get<std::string>().empty()) chord = it->get<std::string>();
        }
        if (row.action == "toggleLiveZoom" && lower(chord) == "alt+z") chord = "Alt+M";
        rows.push_back({std::string(row.action), std::move(chord)});
    }
    return rows;
}

std::vector<ShortcutRow> resumed_shortcuts(const Json& settings) {
    auto rows = effective_shortcuts(settings);
    rows.push_back({"layout", std::string(kLayoutChord)});
    return rows;
}

bool is_modifier_only_chord(std::string_view text) {
    for (const auto& part : split_plus(lower(text))) {
        if (part != "alt" && part != "shift" && part != "super" && part != "ctrl" && part != "meta") return false;
    }
    return true;
}

Result<platform::KeyChord> parse_chord(std::string_view text) {
    platform::KeyChord chord;
    std::optional<std::string> key;
    for (const auto& part : split_plus(lower(text))) {
        if (part.empty()) return fail("empty part in shortcut \"{}\"", text);
        if (auto bit = modifier_bit(part)) {
            chord.modifiers |= *bit;
            continue;
        }
        if (key) return fail("more than one key in shortcut \"{}\"", text);
        auto name = platform::keysym_name_for_word(part);
        if (!name) return fail("unknown key \"{}\" in shortcut \"{}\"", part, text);
        key = *name;
    }
    if (!key) return fail("no key in shortcut \"{}\"", text);
    chord.key = *key;
    if (platform::chord_id(chord) == 0) return fail("unknown key \"{}\" in shortcut \"{}\"", chord.key, text);
    return chord;
}

int register_global_shortcuts(AppHandle app, ShortcutRegistrar& registrar, bool include_layout) {
    const Json settings = app.state ? app.state->settings_snapshot() : Json::object();
    std::vector<std::pair<std::string, platform::KeyChord>> list;
    for (const auto& row : effective_shortcuts(settings)) {
        if (row.chord.empty()) continue;
        if (is_modifier_only_chord(row.chord)) {
            shortcut_log()->info("[Shortcut] Skipping modifier-only combo for '{}': '{}' (handled by mouse hook)",
                                 row.action, row.chord);
            continue;
        }
        auto chord = parse_chord(row.chord);
        if (!chord) {
            shortcut_log()->warn("[Shortcut] Invalid shortcut string for '{}': '{}'", row.action, row.chord);
            continue;
        }
        list.emplace_back(row.action, std::move(*chord));
    }
    if (include_layout) list.emplace_back("layout", *parse_chord(kLayoutChord));

    std::set<std::uint32_t> registered;
    int count = 0;
    for (const auto& [action, chord] : list) {
        const auto id = platform::chord_id(chord);
        if (registered.contains(id)) {
            shortcut_log()->warn("[Shortcut] Skipping duplicate hotkey {} for '{}' (already registered by another action)",
                                 id, action);
            continue;
        }
        if (auto ok = registrar.register_chord(chord); !ok) {
            shortcut_log()->info("[Shortcut] Could not register '{}' for {} (may conflict with another app): {}", id,
                                 action, ok.error().message);
            if (action == "markMoment") {
                (void)emit_all("hotkey-register-failed", Json{{"action", "markMoment"}, {"key", id}});
            }
            continue;
        }
        registered.insert(id);
        ++count;
    }
    shortcut_log()->info("[Shortcut] Registered {} global shortcuts from settings", count);
    return count;
}

std::optional<std::string> shortcut_action_for(AppHandle app, const platform::KeyChord& pressed) {
    const Json settings = app.state ? app.state->settings_snapshot() : Json::object();
    for (const auto& row : effective_shortcuts(settings)) {
        if (row.chord.empty()) continue;
        auto chord = parse_chord(row.chord);
        if (chord && same_chord(*chord, pressed)) return row.action;
    }
    if (same_chord(*parse_chord(kLayoutChord), pressed)) return std::string("layout");
    shortcut_log()->warn("[Shortcut] Unknown shortcut pressed: id={}", platform::chord_id(pressed));
    return std::nullopt;
}

void on_global_shortcut(AppHandle app, const platform::ShortcutPress& press) {
    if (!press.pressed) return;
    auto action = shortcut_action_for(app, press.chord);
    if (!action) return;
    shortcut_log()->info("[Shortcut] {} triggered", *action);
    const ShortcutServices s = services();
    const std::string& a = *action;

    static const std::vector<std::pair<std::string_view, std::string_view>> kStyles = {
        {"toggleReadingGuide", "reading-guide"}, {"toggleLaser", "laser"},   {"toggleHighlighter", "highlighter"},
        {"toggleArrow", "arrow"},                {"toggleRoad", "road"},     {"toggleGradient", "gradient"},
        {"togglePixel", "pixel"},
    };

    if (a == "layout") {
        const bool on = !g_layout_mode.load();
        g_layout_mode.store(on);
        shortcut_log()->info("[Shortcut] layout mode: {}", on);
        (void)emit_all("force-interactive", on);
    } else if (a == "toggleDailyMode") {
        if (!s.toggle_daily_window) return not_available(a);
        std::thread([app, toggle = s.toggle_daily_window] { toggle(app); }).detach();
    } else if (a == "toggleDrawingMode") {
        (void)emit_all("toggle-drawing-mode");
    } else if (a == "toggleWheelMenu") {
        const auto [x, y] = s.last_cursor_position ? s.last_cursor_position() : std::pair{0, 0};
        (void)emit_all("toggle-radial-menu", Json{{"x", x}, {"y", y}});
    } else if (a == "toggleScreenRecord") {
        std::string labels;
        if (app.shell) {
            for (const auto& l : app.shell->window_labels()) labels += (labels.empty() ? "\"" : ", \"") + l + "\"";
        }
        shortcut_log()->info("[Shortcut] Active windows when toggling record: [{}]", labels);
        route_record_toggle(app);
    } else if (a == "startSnip") {
        if (app.shell && app.shell->window("daily")) {
            (void)app.shell->show_window("daily");
            (void)app.shell->focus_window("daily");
        }
        (void)emit_all("start-snip");
    } else if (a == "toggleDrag") {
        (void)emit_all("toggle-drag-effect");
    } else if (a == "toggleCursor") {
        (void)emit_all("toggle-cursor");
    } else if (a == "toggleTrail") {
        (void)emit_all("toggle-trail");
    } else if (a == "toggleSpotlight") {
        (void)emit_all("toggle-drag-style", "spotlight");
        if (!s.magnifier_running || !s.start_magnifier || !s.stop_magnifier) return not_available("magnifier");
        if (s.magnifier_running()) {
            s.stop_magnifier();
        } else {
            const Json settings = app.state ? app.state->settings_snapshot() : Json::object();
            const Json shape = settings.is_object() && settings.contains("magnifierShape") ? settings["magnifierShape"]
                                                                                             : Json();
            s.start_magnifier(number_setting(settings, "magnifierSize", 800), number_setting(settings, "magnifierZoom", 2),
                              shape.is_string() ? shape.get<std::string>() : std::string("rect"));
        }
        (void)emit_all("toggle-magnifier");
    } else if (auto style = std::find_if(kStyles.begin(), kStyles.end(), [&](const auto& p) { return p.first == a; });
               style != kStyles.end()) {
        stop_magnifier_if_running(s);
        (void)emit_all("toggle-drag-style", std::string(style->second));
    } else if (a == "toggleLiveZoom") {
        if (!s.toggle_live_zoom_lens) return not_available(a);
        (void)emit_all("live-zoom-changed", s.toggle_live_zoom_lens());
    } else if (a == "toggleLiveZoomFull") {
        if (!s.toggle_fullscreen_zoom) return not_available(a);
        (void)emit_all("live-zoom-full-changed", s.toggle_fullscreen_zoom());
    } else if (a == "restoreCursor") {
        shortcut_log()->info("[Shortcut] Restoring system default cursors");
        if (!s.reset_system_cursors) return not_available(a);
        (void)run_on_cursor_lane([reset = s.reset_system_cursors] { reset(); }, std::chrono::seconds(30));
    } else if (a == "markMoment") {
        std::optional<double> mark = s.add_live_mark ? s.add_live_mark() : std::nullopt;
        if (!mark) {
            shortcut_log()->debug("[Shortcut] markMoment pressed while nothing is recorded; ignored");
            return;
        }
        (void)emit_all("live-mark", *mark);
    }
    // magnifierZoom: the "triggered" line only.
}

Result<void> install_global_shortcuts(AppHandle app) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        shortcut_log()->warn("[Shortcut] no X display: global shortcuts are off for this session");
        return {};
    }
    auto facility = platform::GlobalShortcuts::open(
        [app](const platform::ShortcutPress& press) { on_global_shortcut(app, press); });
    if (!facility) return fail("global shortcuts: {}", facility.error().message);
    FacilityRegistrar registrar(**facility);
    register_global_shortcuts(app, registrar, true);
    std::lock_guard lock(g_facility_mutex);
    g_facility = std::move(*facility);
    return {};
}

std::pair<ChordRegistration, std::string> register_chord_text(const std::string& text) {
    auto chord = parse_chord(text);
    if (!chord) return {ChordRegistration::Unparsable, chord.error().message};
    std::lock_guard lock(g_facility_mutex);
    if (!g_facility) return {ChordRegistration::Failed, "global shortcuts are off (no X display)"};
    if (auto ok = g_facility->register_chord(*chord); !ok) return {ChordRegistration::Failed, ok.error().message};
    return {ChordRegistration::Registered, {}};
}

void pause_global_shortcuts() {
    std::lock_guard lock(g_facility_mutex);
    if (g_facility) g_facility->unregister_all();
}

void resume_global_shortcuts(AppHandle app) {
    std::lock_guard lock(g_facility_mutex);
    if (!g_facility) return;
    FacilityRegistrar registrar(*g_facility);
    registrar.unregister_all();
    register_global_shortcuts(app, registrar, true);
}

}  // namespace velkaro::app
