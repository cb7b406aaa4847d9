#include "mcp/ui_tools.h"

#include <algorithm>
#include <thread>

#include <unistd.h>

#include "mcp/dispatch.h"
#include "mcp/exchange.h"
#include "mcp/ui_input.h"
#include "platform/screen_capture.h"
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
    s.foreground_is_ours = [] {
        const auto window = platform::foreground_window();
        return window != 0 && platform::window_process(window) == static_cast<std::uint32_t>(::getpid());
    };
    return s;
}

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

Result<Json> ui_type(const UiServices& s, const Json& args) {
    std::string text;
    if (args.is_object() && args.contains("text") && args.at("text").is_string()) text = args.at("text").get<std::string>();
    if (utf8_code_points(text).size() > 2000) return fail_text("text is limited to 2000 characters per call.");
    const bool clear = flag(args, "clear"), enter = flag(args, "pressEnter");
    if (text.empty() && !clear && !enter) return fail_text("\"text\" is required (or pass clear / pressEnter).");
    if (text_arg(args, "id")) {
        // Clicking an input first needs the window's control list from the pages.
        return fail_text("ui_type with \"id\" is not available in this version of Velkaro: focus the input first, "
                         "then call ui_type without id.");
    }
    if (!s.foreground_is_ours())
        return fail_text("The foreground window is not Velkaro — typing refused so keystrokes never land in someone "
                         "else's window. Pass \"id\" to click an input first.");
    if (clear) {
        select_all();
        std::this_thread::sleep_for(80ms);
        if (!s.foreground_is_ours()) return fail(fmt::runtime(kFocusLeft), "typing");
        press_key(8);
        std::this_thread::sleep_for(120ms);
    }
    double delay = 55;
    if (args.is_object() && args.contains("delayMs") && args.at("delayMs").is_number())
        delay = std::clamp(args.at("delayMs").get<double>(), 5.0, 500.0);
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
    return Json{{"typed", typed}, {"into", nullptr}};
}

Result<std::string> resolve_ui_window(const Json& args) {
    const auto window = text_arg(args, "window");
    if (!window) return std::string("zoom-export");
    if (*window == "zoom-export" || *window == "settings") return *window;
    return fail("Unknown window \"{}\". Operable windows: zoom-export, settings (\"zoom-export\" = the editor, "
                "\"settings\" = the home window with Recording / Cursor / Effects tabs).",
                *window);
}

Result<Json> ui_wait(const UiServices& s, const Json& args) {
    constexpr std::string_view kNeeds = "ui_wait needs one of: ms, id (+ busy:false / enabled:true), or text.";
    const auto timeout_sec = std::clamp<std::uint64_t>(count_arg(args, "timeoutSec").value_or(60), 1, 7200);
    const auto start = std::chrono::steady_clock::now();
    if (!args.is_object()) return fail_text(std::string(kNeeds));
    if (const auto ms = count_arg(args, "ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 600000)));
        return Json{{"waited", "ms"}, {"ms", args.at("ms")}};
    }
    const auto id = text_arg(args, "id");
    const auto text = text_arg(args, "text");
    if (!id && !text) return fail_text(std::string(kNeeds));
    auto window = resolve_ui_window(args);
    if (!window) return std::unexpected(window.error());
    const bool want_idle = args.contains("busy") && args.at("busy") == false;
    const bool want_enabled = args.contains("enabled") && args.at("enabled") == true;
    const auto limit = std::chrono::seconds(timeout_sec);
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    auto after_ms = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count(); };
    while (true) {
        const auto left = std::max<std::chrono::steady_clock::duration>(limit - elapsed(), std::chrono::seconds(0));
        if (!s.wait_heavy_job_idle(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
            return fail("Timed out after {} s — the heavy job (AI drafting / voicing) is still running.", timeout_sec);
        if (text) {
            auto found = s.ask_page("find_text", Json{{"text", *text}, {"window", *window}}, 10);
            if (!found) return std::unexpected(found.error());
            if (found->is_object() && found->contains("found") && found->at("found") == true)
                return Json{{"waited", "text"}, {"found", *text}, {"afterMs", after_ms()}};
        } else {
            auto listed = s.ask_page("list_ui_targets", Json{{"window", *window}, {"onlyVisible", false}}, 10);
            if (!listed) return std::unexpected(listed.error());
            const Json targets = listed->is_object() && listed->contains("targets") ? listed->at("targets") : Json();
            for (const auto& t : targets.is_array() ? targets : Json::array()) {
                if (!t.is_object() || !t.contains("id") || t.at("id") != *id) continue;
                const bool busy = t.contains("busy") && t.at("busy").is_boolean() && t.at("busy").get<bool>();
                const bool enabled = !(t.contains("enabled") && t.at("enabled").is_boolean()) || t.at("enabled").get<bool>();
                if (!(want_idle && busy) && (enabled || !want_enabled))
                    return Json{{"waited", "id"}, {"id", *id}, {"busy", busy}, {"enabled", enabled}, {"afterMs", after_ms()}};
                break;
            }
        }
        if (elapsed() >= limit) return fail("Timed out after {} s waiting for the condition.", timeout_sec);
        std::this_thread::sleep_for(s.poll);
    }
}

}  // namespace velkaro::mcp
