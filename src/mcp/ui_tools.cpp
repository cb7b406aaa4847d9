// The interface tools on the program's own windows: targets listed and found, hovers,
// clicks, keys and typing, each checked against the foreground window.
#include "mcp/ui_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "input/input_log.h"
#include "mcp/call_cancel.h"
#include "mcp/dispatch.h"
#include "mcp/exchange.h"
#include "mcp/tool_names.h"
#include "mcp/ui_input.h"
#include "kernel/events.h"
#include "kernel/shell_services.h"
#include "platform/screen_capture.h"
#include "platform/synthetic_input.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;

// A text argument: a string not blank after trimming, trimmed.
std::optional<std::string> text_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_string()) return std::nullopt;
    const auto t = trim_unicode_white(args.at(key).get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool flag(const Json& args, const char* key) {
    return args.is_object() && args.contains(key) && args.at(key).is_boolean() && args.at(key).get<bool>();
}

// A non-negative JSON integer, else nothing.
std::optional<std::uint64_t> count_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return std::nullopt;
    const Json& v = args.at(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

constexpr std::string_view kFocusLeft = "The foreground window stopped being Velkaro — {} stopped so nothing lands in "
                                        "another program.";

}  // namespace

UiServices default_ui_services() {
    UiServices s;
    s.ask_page = [](const std::string& tool, const Json& args, int secs) {
        std::lock_guard lock(ui_editor_lock());
        return call_editor(tool, args, std::chrono::seconds(secs));
    };
    s.wait_heavy_job_idle = [](std::chrono::milliseconds limit) { return wait_heavy_job_done(limit); };
    s.window = [](const std::string& label) -> std::optional<UiServices::Window> {
        auto* shell = app::event_shell();
        if (!shell) return std::nullopt;
        const auto state = shell->window(label);
        if (!state) return std::nullopt;
        return UiServices::Window{state->client_x, state->client_y, state->width, state->height, state->visible,
                                  state->minimized};
    };
    s.client_position = [](const std::string& label) -> Result<std::pair<int, int>> {
        auto* shell = app::event_shell();
        const auto state = shell ? shell->window(label) : std::nullopt;
        if (!state) return fail("the \"{}\" window is gone", label);
        return std::pair{state->client_x, state->client_y};
    };
    s.client_size = [](const std::string& label) -> Result<std::pair<int, int>> {
        auto* shell = app::event_shell();
        const auto state = shell ? shell->window(label) : std::nullopt;
        if (!state) return fail("the \"{}\" window is gone", label);
        return std::pair{state->width, state->height};
    };
    s.hidden_editor_active = [] {
        const auto services = app::shell_services();
        return services.hidden_editor_active && services.hidden_editor_active();
    };
    s.point_is_ours = [](int x, int y) {
        return platform::process_at_point(x, y) == static_cast<std::uint32_t>(::getpid());
    };
    s.point_owner = [](const std::string& label, int x, int y) {
        using Owner = UiServices::PointOwner;
        if (platform::process_at_point(x, y) != static_cast<std::uint32_t>(::getpid())) return Owner::Foreign;
        auto* shell = app::event_shell();
        const unsigned long want = shell ? shell->native_window_id(label) : 0;
        // A shell without native windows: the process is all that can be told.
        if (want == 0) return Owner::Named;
        return platform::window_at_point(x, y) == want ? Owner::Named : Owner::OtherOfOurs;
    };
    s.raise = [](const std::string& label) {
        if (auto* shell = app::event_shell()) (void)shell->focus_window(label);
    };
    s.glide = [](int x, int y, double speed) { glide_cursor_to(x, y, speed); };
    s.click = [](bool right) { click_at_cursor(right); };
    s.note_click = [](int left, int top, int right, int bottom) { input::push_agent_target(left, top, right, bottom); };
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    s.foreground_is_ours = [] {
        const auto window = platform::foreground_window();
        return window != 0 && platform::window_process(window) == static_cast<std::uint32_t>(::getpid());
    };
    return s;
}

namespace {

// Nearest integer, halves away from zero, saturated; NaN gives 0.
std::int64_t rounded(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(std::round(v), -9.2e18, 9.2e18));
}

double number_of(const Json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key) || !obj.at(key).is_number()) return 0;
    return obj.at(key).get<double>();
}

struct UiTarget {
    std::string id;
    int x = 0, y = 0, w = 0, h = 0;
    bool enabled = true, busy = false, visible = true;
    // Takes typed text (an input field, a text area, an editable area); the page's kind.
    bool editable = true;
    std::string kind;
};

int rect_member(const Json& rect, const char* key) {
    if (!rect.is_object() || !rect.contains(key) || !rect.at(key).is_number_integer()) return 0;
    return static_cast<int>(rect.at(key).get<std::int64_t>());
}

bool state_of(const Json& t, const char* key, bool fallback) {
    return t.contains(key) && t.at(key).is_boolean() ? t.at(key).get<bool>() : fallback;
}

Result<UiTarget> find_ui_target(const UiServices& s, const std::string& id, const std::string& label) {
    const bool untagged = id.size() > 4 && id.starts_with("auto.");
    auto listed = list_ui_targets(s, Json{{"window", label}, {"onlyVisible", false}, {"includeUntagged", untagged}});
    if (!listed) return std::unexpected(listed.error());
    const Json targets = listed->is_object() && listed->contains("targets") && listed->at("targets").is_array()
                             ? listed->at("targets")
                             : Json::array();
    std::string ids;
    for (const auto& t : targets) {
        if (!t.is_object() || !t.contains("id") || !t.at("id").is_string()) continue;
        if (t.at("id") == id) {
            const Json rect = t.contains("rect") ? t.at("rect") : Json();
            return UiTarget{id,
                            rect_member(rect, "x"),
                            rect_member(rect, "y"),
                            rect_member(rect, "w"),
                            rect_member(rect, "h"),
                            state_of(t, "enabled", true),
                            state_of(t, "busy", false),
                            state_of(t, "visible", true),
                            state_of(t, "editable", true),
                            t.contains("kind") && t.at("kind").is_string() ? t.at("kind").get<std::string>() : ""};
        }
        if (!ids.empty()) ids += ", ";
        ids += t.at("id").get<std::string>();
    }
    return fail("No visible control with id \"{}\". Visible ids right now: [{}]. (Panels that are collapsed or "
                "scrolled out of view have no on-screen control — open them first.)",
                id, ids);
}

std::chrono::milliseconds capped_ms(const Json& args, const char* key, std::uint64_t fallback) {
    return std::chrono::milliseconds(std::min<std::uint64_t>(count_arg(args, key).value_or(fallback), 10000));
}

double speed_of(const Json& args) {
    return args.is_object() && args.contains("speed") && args.at("speed").is_number() ? args.at("speed").get<double>()
                                                                                       : 1.0;
}

struct AimedTarget {
    UiTarget target;
    int x = 0, y = 0;
};

enum class Aim { Hover, Click, Type };

// Whether the pointer may act at (x, y) for the control `id` of the window `label`: the
// point must be that window's. Another of the program's windows in front is moved away by
// bringing the named one to the front (when `raise`), never clicked through.
Result<void> point_for(const UiServices& s, const std::string& label, const std::string& id, int x, int y, bool raise) {
    using Owner = UiServices::PointOwner;
    Owner owner = s.point_owner ? s.point_owner(label, x, y) : s.point_is_ours(x, y) ? Owner::Named : Owner::Foreign;
    if (owner == Owner::OtherOfOurs && raise && s.raise) {
        s.raise(label);
        for (int i = 0; i < 20 && owner == Owner::OtherOfOurs; ++i) {
            s.sleep(100ms);
            owner = s.point_owner(label, x, y);
        }
    }
    if (owner == Owner::Named) return {};
    if (owner == Owner::OtherOfOurs)
        return fail("\"{}\" is covered by another Velkaro window at ({},{}), which stayed in front when the \"{}\" "
                    "window was brought forward; refusing to act there.",
                    id, x, y, label);
    return fail("\"{}\" is covered by another window at ({},{}); refusing to act there. Bring the Velkaro {} to "
                "the front (stage_begin helps).",
                id, x, y, label == "settings" ? "home window" : "editor");
}

Result<AimedTarget> resolve_target_point(const UiServices& s, const Json& args, Aim aim) {
    const bool for_click = aim != Aim::Hover;
    const auto id = text_arg(args, "id");
    if (!id) return fail_text("\"id\" is required — an id from list_ui_targets.");
    auto label = resolve_ui_window(args);
    if (!label) return std::unexpected(label.error());
    auto target = find_ui_target(s, *id, *label);
    if (!target) return std::unexpected(target.error());
    // Text typed into a label or a picture would only reach the page's key shortcuts.
    if (aim == Aim::Type && !target->editable)
        return fail("\"{}\" does not take typed text (it is a {}, not an input field). Pass the id of an input, or "
                    "press keys with ui_key.",
                    *id, target->kind.empty() ? std::string("control") : target->kind);
    if (for_click && (target->busy || heavy_job_running()) && flag(args, "waitIdle")) {
        const auto secs = std::clamp<std::uint64_t>(count_arg(args, "timeoutSec").value_or(60), 0, 1800);
        if (!s.wait_heavy_job_idle(std::chrono::seconds(secs))) return fail("\"{}\" is still busy after {} s.", *id, secs);
        target = find_ui_target(s, *id, *label);
        if (!target) return std::unexpected(target.error());
    }
    if (!target->visible) {
        const bool scroll = !(args.contains("scroll") && args.at("scroll") == false);
        if (!scroll) return fail("\"{}\" is scrolled out of view (scroll:false was given).", *id);
        auto scrolled = s.ask_page(tool_name::scroll_to_target, Json{{"id", *id}, {"window", *label}}, 10);
        if (!scrolled) return std::unexpected(scrolled.error());
        const auto asked = std::chrono::steady_clock::now();
        while (true) {
            s.sleep(250ms);
            target = find_ui_target(s, *id, *label);
            if (!target) return std::unexpected(target.error());
            if (target->visible) {
                s.sleep(250ms);
                target = find_ui_target(s, *id, *label);
                if (!target) return std::unexpected(target.error());
                break;
            }
            if (std::chrono::steady_clock::now() - asked > 2500ms)
                return fail("\"{}\" is still not fully in view after scrolling (it may sit under a fixed panel or "
                            "outside every scrollable area).",
                            *id);
        }
    }
    if (for_click && !target->enabled) return fail("\"{}\" is disabled right now.", *id);
    if (for_click && target->busy)
        return fail("\"{}\" is busy (a job behind it is running). Pass waitIdle:true to wait for it, or use ui_wait.",
                    *id);
    auto rng = JitterRng::from_clock();
    const double r1 = rng.draw(), r2 = rng.draw();
    const int x = static_cast<int>(std::clamp<std::int64_t>(
        target->x + target->w / 2 + rounded(target->w * (r1 / 10000 - 0.5) * 0.4), INT32_MIN, INT32_MAX));
    const int y = static_cast<int>(std::clamp<std::int64_t>(
        target->y + target->h / 2 + rounded(target->h * (r2 / 10000 - 0.5) * 0.4), INT32_MIN, INT32_MAX));
    if (auto free = point_for(s, *label, *id, x, y, true); !free) return std::unexpected(free.error());
    return AimedTarget{*target, x, y};
}

}  // namespace

Result<Json> list_ui_targets(const UiServices& s, const Json& args_in) {
    auto label = resolve_ui_window(args_in);
    if (!label) return std::unexpected(label.error());
    Json args = args_in;
    if (args.is_object()) args["window"] = *label;
    const auto window = s.window ? s.window(*label) : std::nullopt;
    if (!window) {
        if (*label == "zoom-export")
            return fail_text("No editor is open. Ask the user to open a project in the Velkaro editor first.");
        return fail("The \"{}\" window does not exist right now. Open Velkaro's home window first.", *label);
    }
    if (window->minimized)
        return fail("The \"{}\" window is minimized — its controls have no on-screen position. Ask the user to "
                    "restore it.",
                    *label);
    if (!window->visible) {
        if (*label == "zoom-export" && s.hidden_editor_active && s.hidden_editor_active())
            return fail_text("The editor is running a create_video job in a hidden window, so its controls have no "
                             "on-screen position. Call get_video_status with {\"reveal\": true} to bring it in front of "
                             "the user first.");
        return fail("The \"{}\" window is hidden (closed to the tray?). Ask the user to open it.", *label);
    }
    // The corner is read before the page is asked and the size after it answers, each at
    // the time of the call: rectangles listed before the window moved no longer match.
    const auto corner = s.client_position ? s.client_position(*label)
                                          : Result<std::pair<int, int>>(std::pair{window->x, window->y});
    if (!corner) return fail("window position unavailable: {}", corner.error().message);
    const auto [cx, cy] = *corner;
    auto answer = s.ask_page(tool_name::list_ui_targets, args, 10);
    if (!answer) return std::unexpected(answer.error());
    const double dpr = answer->is_object() && answer->contains("dpr") && answer->at("dpr").is_number()
                           ? answer->at("dpr").get<double>()
                           : 1.0;
    const double f = std::max(dpr, 0.1);
    if (answer->is_object() && answer->contains("targets") && answer->at("targets").is_array()) {
        for (auto& t : answer->at("targets")) {
            if (!t.is_object() || !t.contains("rect")) continue;
            const Json r = t.at("rect");
            t["rect"] = Json{{"x", rounded(number_of(r, "x") * f + cx)},
                             {"y", rounded(number_of(r, "y") * f + cy)},
                             {"w", rounded(number_of(r, "w") * f)},
                             {"h", rounded(number_of(r, "h") * f)}};
        }
    }
    const auto size = s.client_size ? s.client_size(*label)
                                    : Result<std::pair<int, int>>(std::pair{window->w, window->h});
    if (size && answer->is_object()) {
        (*answer)["window"] = Json{{"x", cx}, {"y", cy}, {"w", size->first}, {"h", size->second}};
        (*answer)["rectUnit"] = "screen physical pixels";
        (*answer)["windowLabel"] = *label;
    }
    return answer;
}

Result<Json> ui_hover(const UiServices& s, const Json& args) {
    auto aimed = resolve_target_point(s, args, Aim::Hover);
    if (!aimed) return std::unexpected(aimed.error());
    s.glide(aimed->x, aimed->y, speed_of(args));
    s.sleep(capped_ms(args, "dwellMs", 400));
    return Json{{"hovered", aimed->target.id}, {"at", {{"x", aimed->x}, {"y", aimed->y}}}};
}

namespace {

Result<Json> click_control(const UiServices& s, const Json& args, Aim aim) {
    auto aimed = resolve_target_point(s, args, aim);
    if (!aimed) return std::unexpected(aimed.error());
    s.glide(aimed->x, aimed->y, speed_of(args));
    s.sleep(capped_ms(args, "dwellMs", 250));
    if (!point_for(s, *resolve_ui_window(args), aimed->target.id, aimed->x, aimed->y, false))
        return fail("\"{}\" got covered by another window while the cursor was travelling; click cancelled.",
                    aimed->target.id);
    const bool right = text_arg(args, "button") == std::optional<std::string>("right");
    const UiTarget& t = aimed->target;
    if (s.note_click) s.note_click(t.x, t.y, t.x + t.w, t.y + t.h);
    s.click(right);
    s.sleep(capped_ms(args, "afterMs", 300));
    return Json{{"clicked", aimed->target.id}, {"button", right ? "right" : "left"}, {"at", {{"x", aimed->x}, {"y", aimed->y}}}};
}

// Without an id the text goes where the keyboard focus is: only into something that takes
// text, in the window named (the editor by default), and only while that window has it.
// When no such window is open, the focus is another window's and is taken as it is.
Result<void> check_typing_focus(const UiServices& s, const Json& args) {
    auto label = resolve_ui_window(args);
    if (!label) return std::unexpected(label.error());
    if (!s.window || !s.window(*label)) return {};
    auto focus = s.ask_page(tool_name::focused_control, Json{{"window", *label}}, 10);
    if (!focus) return std::unexpected(focus.error());
    const bool has_focus = !(focus->is_object() && focus->contains("focused") && focus->at("focused") == false);
    if (!has_focus)
        return fail("The \"{}\" window does not have the keyboard focus. Pass \"id\" to click an input in it first.",
                    *label);
    if (focus->is_object() && focus->contains("editable") && focus->at("editable") == false) {
        const auto text = [&](const char* key) {
            return focus->contains(key) && focus->at(key).is_string() ? focus->at(key).get<std::string>() : "";
        };
        const std::string kind = text("kind"), id = text("id");
        const std::string where = kind.empty() || kind == "page"
                                      ? std::string("the page")
                                      : fmt::format("the {}{}", kind, id.empty() ? "" : fmt::format(" \"{}\"", id));
        return fail("Nothing that takes text has the keyboard focus in the \"{}\" window (the focus is on {}). Pass "
                    "\"id\" to click an input first.",
                    *label, where);
    }
    return {};
}

// A field takes typed text only when the focus leaves it (or Enter is pressed): the page
// applies it now, so what the answer says is typed is what the next tool reads. The
// answer says whether the field took it: committed only when the field then holds the text
// typed (or its own form of it), with the field's reason when it refused the entry.
void commit_typed(const UiServices& s, const Json& args, const std::string& text, bool clear, Json& answer) {
    const auto label = resolve_ui_window(args);
    if (!label) return;
    if (!s.ask_page || !s.window || !s.window(*label)) {
        answer["committed"] = false;
        answer["note"] = fmt::format("The \"{}\" window is not open, so nothing confirmed the text was applied.", *label);
        return;
    }
    // The last characters' key events reach the page before the request does.
    std::this_thread::sleep_for(150ms);
    auto done = s.ask_page(tool_name::commit_typing, Json{{"window", *label}, {"text", text}, {"clear", clear}}, 10);
    if (!done) {
        answer["committed"] = false;
        answer["note"] = fmt::format("The text is typed but the page did not confirm it was applied ({}); read the "
                                     "state back before relying on it.",
                                     done.error().message);
        return;
    }
    answer["committed"] = done->is_object() && done->contains("committed") && done->at("committed") == true;
    if (answer["committed"] == false)
        answer["note"] = done->is_object() && done->contains("note") && done->at("note").is_string()
                             ? done->at("note").get<std::string>()
                             : std::string("The page did not confirm the text was applied; read the state back before "
                                           "relying on it.");
}

}  // namespace

Result<Json> ui_click(const UiServices& s, const Json& args) { return click_control(s, args, Aim::Click); }

Result<Json> ui_key(const UiServices& s, const Json& args) {
    const auto key = text_arg(args, "key");
    if (!key) return fail_text("\"key\" is required.");
    auto chord = parse_key_chord(*key);
    if (!chord) return std::unexpected(chord.error());
    if (!s.foreground_is_ours()) return fail_text("The foreground window is not Velkaro — key press refused.");
    const auto times = std::clamp<std::uint64_t>(count_arg(args, "times").value_or(1), 1, 50);
    for (std::uint64_t i = 0; i < times; ++i) {
        if (i > 0 && !s.foreground_is_ours()) return fail(fmt::runtime(kFocusLeft), "the key presses");
        send_key_chord(*chord);
        std::this_thread::sleep_for(120ms);
    }
    return Json{{"pressed", *key}, {"times", times}};
}

double typing_delay_ms(const Json& args) {
    return static_cast<double>(std::clamp<std::uint64_t>(count_arg(args, "delayMs").value_or(55), 5, 500));
}

Result<Json> ui_type(const UiServices& s, const Json& args) {
    std::string text;
    if (args.is_object() && args.contains("text") && args.at("text").is_string()) text = args.at("text").get<std::string>();
    if (utf8_code_points(text).size() > 2000) return fail_text("text is limited to 2000 characters per call.");
    const bool clear = flag(args, "clear"), enter = flag(args, "pressEnter");
    if (text.empty() && !clear && !enter) return fail_text("\"text\" is required (or pass clear / pressEnter).");
    Json into = nullptr;
    if (text_arg(args, "id")) {
        Json click_args = args;
        click_args["afterMs"] = 150;
        auto clicked = click_control(s, click_args, text.empty() && !clear ? Aim::Click : Aim::Type);
        if (!clicked) return std::unexpected(clicked.error());
        into = clicked->at("clicked");
    }
    if (!s.foreground_is_ours())
        return fail_text("The foreground window is not Velkaro — typing refused so keystrokes never land in someone "
                         "else's window. Pass \"id\" to click an input first.");
    if (into.is_null() && (!text.empty() || clear) && s.ask_page) {
        if (auto focus = check_typing_focus(s, args); !focus) return std::unexpected(focus.error());
    }
    if (clear) {
        select_all();
        std::this_thread::sleep_for(80ms);
        if (!s.foreground_is_ours()) return fail(fmt::runtime(kFocusLeft), "typing");
        press_key(8);
        std::this_thread::sleep_for(120ms);
    }
    const double delay = typing_delay_ms(args);
    const std::size_t wanted = utf8_code_points(text).size();
    const std::size_t typed = type_text(text, delay, s.foreground_is_ours);
    if (typed < wanted) return fail("The foreground window stopped being Velkaro after {} of {} characters — typing "
                                    "stopped so nothing lands in another program.",
                                    typed, wanted);
    if (enter) {
        std::this_thread::sleep_for(200ms);
        if (!s.foreground_is_ours()) return fail(fmt::runtime(kFocusLeft), "typing");
        press_key(13);
    }
    Json answer = {{"typed", typed}, {"into", into}};
    commit_typed(s, args, text, clear, answer);
    return answer;
}

Result<std::string> resolve_ui_window(const Json& args) {
    const auto window = text_arg(args, "window");
    if (!window) return std::string("zoom-export");
    if (*window == "zoom-export" || *window == "settings") return *window;
    return fail("Unknown window \"{}\". Operable windows: zoom-export, settings (\"zoom-export\" = the editor, "
                "\"settings\" = the home window and its settings tabs).",
                *window);
}

namespace {

// A whole number of milliseconds from a non-negative JSON number (its fraction dropped,
// saturated), else nothing.
std::optional<std::uint64_t> ms_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args.at(key).is_number()) return std::nullopt;
    if (const auto whole = count_arg(args, key)) return whole;
    const double v = args.at(key).get<double>();
    if (!(v >= 0)) return std::nullopt;
    return v >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
}

std::string cancelled_text(std::chrono::steady_clock::duration after) {
    const auto* cancel = current_call_cancel();
    return fmt::format("ui_wait was cancelled after {} ms ({}).",
                       std::chrono::duration_cast<std::chrono::milliseconds>(after).count(),
                       cancel ? cancel->why() : std::string("cancelled"));
}

}  // namespace

Result<Json> ui_wait(const UiServices& s, const Json& args) {
    constexpr std::string_view kNeeds = "ui_wait needs one of: ms, id (+ busy:false / enabled:true), or text.";
    const auto timeout_sec = std::clamp<std::uint64_t>(ms_arg(args, "timeoutSec").value_or(60), 1, 7200);
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(timeout_sec);
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    auto after_ms = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count(); };
    if (!args.is_object()) return fail_text(std::string(kNeeds));
    // A pause ends by the smaller of its length and the time limit, or by the call's cancel.
    if (const auto ms = ms_arg(args, "ms")) {
        const auto pause = std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 7200000)), limit);
        if (!pause_call(pause)) return fail_text(cancelled_text(elapsed()));
        if (pause == std::chrono::milliseconds(*ms)) return Json{{"waited", "ms"}, {"ms", args.at("ms")}};
        return Json{{"waited", "ms"},
                    {"ms", pause.count()},
                    {"asked", args.at("ms")},
                    {"note", fmt::format("The pause ended at timeoutSec ({} s), before the {} ms asked; pass a larger "
                                         "timeoutSec (at most 7200) for a longer pause.",
                                         timeout_sec, args.at("ms").dump())}};
    }
    const auto id = text_arg(args, "id");
    const auto text = text_arg(args, "text");
    if (!id && !text) return fail_text(std::string(kNeeds));
    auto window = resolve_ui_window(args);
    if (!window) return std::unexpected(window.error());
    const bool want_idle = args.contains("busy") && args.at("busy") == false;
    const bool want_enabled = args.contains("enabled") && args.at("enabled") == true;
    // A control the window does not have is named as such, not waited for to the end: it
    // may still come (a list that fills in) within a short grace.
    const auto grace = std::min<std::chrono::steady_clock::duration>(limit, kUnknownIdGrace);
    auto absent_since = start;
    while (true) {
        // The heavy job is waited for in short steps, so that a cancel is heard.
        for (;;) {
            const auto left = std::max<std::chrono::steady_clock::duration>(limit - elapsed(), std::chrono::seconds(0));
            const auto step = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(250));
            const auto asked_at = std::chrono::steady_clock::now();
            if (s.wait_heavy_job_idle(std::chrono::duration_cast<std::chrono::milliseconds>(step))) break;
            const auto spent = std::chrono::steady_clock::now() - asked_at;
            if (spent < step && !pause_call(step - spent)) return fail_text(cancelled_text(elapsed()));
            if (call_cancelled()) return fail_text(cancelled_text(elapsed()));
            if (elapsed() >= limit)
                return fail("Timed out after {} s — the heavy job (AI drafting / voicing) is still running.", timeout_sec);
        }
        if (text) {
            auto found = s.ask_page(tool_name::find_text, Json{{"text", *text}, {"window", *window}}, 10);
            if (!found) return std::unexpected(found.error());
            if (found->is_object() && found->contains("found") && found->at("found") == true)
                return Json{{"waited", "text"}, {"found", *text}, {"afterMs", after_ms()}};
        } else {
            auto listed = s.ask_page(tool_name::list_ui_targets, Json{{"window", *window}, {"onlyVisible", false}}, 10);
            if (!listed) return std::unexpected(listed.error());
            const Json targets = listed->is_object() && listed->contains("targets") ? listed->at("targets") : Json();
            bool present = false;
            std::string ids;
            int named = 0;
            for (const auto& t : targets.is_array() ? targets : Json::array()) {
                if (!t.is_object() || !t.contains("id") || !t.at("id").is_string()) continue;
                if (t.at("id") != *id) {
                    if (named++ < 40) ids += (ids.empty() ? "" : ", ") + t.at("id").get<std::string>();
                    continue;
                }
                present = true;
                const bool busy = t.contains("busy") && t.at("busy").is_boolean() && t.at("busy").get<bool>();
                const bool enabled = !(t.contains("enabled") && t.at("enabled").is_boolean()) || t.at("enabled").get<bool>();
                if (!(want_idle && busy) && (enabled || !want_enabled))
                    return Json{{"waited", "id"}, {"id", *id}, {"busy", busy}, {"enabled", enabled}, {"afterMs", after_ms()}};
                break;
            }
            if (present) {
                absent_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - absent_since >= grace) {
                return fail("No control with id \"{}\" exists in the \"{}\" window (ids there now: [{}]{}). Take an id "
                            "from list_ui_targets; to wait for something to appear, wait for its text.",
                            *id, *window, ids, named > 40 ? ", …" : "");
            }
        }
        if (elapsed() >= limit) return fail("Timed out after {} s waiting for the condition.", timeout_sec);
        if (!pause_call(std::clamp<std::chrono::steady_clock::duration>(limit - elapsed(), std::chrono::seconds(0), s.poll)))
            return fail_text(cancelled_text(elapsed()));
    }
}

}  // namespace velkaro::mcp
