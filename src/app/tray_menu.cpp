// The tray icon and its menu in the system's language, and its recording state.
#include "app/tray_menu.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/all_day_sign.h"
#include "app/record_toggle.h"
#include "app/settings_window.h"
#include "app/shutdown.h"
#include "config/app_context.h"
#include "kernel/app_state.h"
#include "kernel/run_state.h"
#include "recording/recording_session.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::app {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The first UI language of the session, as a tag like "zh_tw" or "en_us".
std::string system_language_tag() {
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string_view value(v);
        value = value.substr(0, value.find(':'));  // LANGUAGE is a ranked list
        value = value.substr(0, value.find('.'));  // drop ".UTF-8"
        value = value.substr(0, value.find('@'));
        if (!value.empty()) return lower(value);
    }
    return {};
}

}  // namespace

MenuLanguage tray_language_for_tag(std::string_view tag) {
    if (tag == "zh-tw" || tag == "zh_tw" || tag == "zh-hk" || tag == "zh_hk" || tag == "zh-mo" ||
        tag.starts_with("zh-hant")) {
        return MenuLanguage::TraditionalChinese;
    }
    if (tag.empty() || tag.starts_with("zh")) return MenuLanguage::SimplifiedChinese;
    return MenuLanguage::English;
}

std::string tray_language_tag(AppHandle app) {
    std::string tag;
    if (app.state) {
        Json language = app.state->setting("language");
        if (language.is_string()) tag = lower(trim_ascii(language.get<std::string>()));
    }
    if (tag.empty()) tag = system_language_tag();
    return tag;
}

std::vector<TrayMenuItem> tray_menu_items(MenuLanguage language, bool recording) {
    struct Texts {
        const char* start;
        const char* stop;
        const char* show;
        const char* quit;
    };
    Texts t{};
    switch (language) {
        case MenuLanguage::English: t = {"Start recording", "Stop recording", "Open settings", "Quit"}; break;
        case MenuLanguage::SimplifiedChinese: t = {"开始录制", "停止录制", "打开设置", "退出"}; break;
        case MenuLanguage::TraditionalChinese: t = {"開始錄製", "停止錄製", "開啟設定", "結束"}; break;
    }
    const TrayMenuItem separator{"", "", true, true};
    return {
        {"toggle-record", recording ? t.stop : t.start, true, false},
        separator,
        {"show", t.show, true, false},
        separator,
        {"quit", t.quit, true, false},
        separator,
        {"spacer", " ", false, false},
        separator,
    };
}

std::vector<TrayMenuItem> build_tray_menu(AppHandle app, bool recording) {
    return tray_menu_items(tray_language_for_tag(tray_language_tag(app)), recording);
}

void on_tray_menu_event(AppHandle app, std::string_view item_id) {
    if (item_id == "show") {
        (void)show_settings_window(app);
    } else if (item_id == "quit") {
        quit_program(app);
    } else if (item_id == "toggle-record") {
        log_for("app")->info("[Tray] toggle-record");
        route_record_toggle(app);
    }
}

namespace {
std::mutex g_tray_mutex;
std::unique_ptr<platform::Tray> g_tray;

std::vector<platform::TrayMenuItem> to_platform(const std::vector<TrayMenuItem>& items) {
    std::vector<platform::TrayMenuItem> out;
    for (const auto& item : items) {
        platform::TrayMenuItem p;
        p.kind = item.separator ? platform::TrayMenuItem::Kind::Separator : platform::TrayMenuItem::Kind::Text;
        p.id = item.id;
        p.text = item.text;
        p.enabled = item.enabled;
        out.push_back(std::move(p));
    }
    return out;
}
}  // namespace

Result<void> install_tray(AppHandle app) {
    platform::TrayOptions options;
    options.id = std::string(TRAY_ID);
    options.tooltip = std::string(TRAY_TOOLTIP);
    const auto icon = config::default_window_icon();
    options.image.width = static_cast<int>(icon.width);
    options.image.height = static_cast<int>(icon.height);
    options.image.rgba.assign(icon.rgba.begin(), icon.rgba.end());
    options.menu = to_platform(build_tray_menu(app, false));
    auto tray = platform::Tray::create(
        std::move(options),
        [app](const std::string& id) {
            if (app.shell) app.shell->post_to_ui([app, id] { on_tray_menu_event(app, id); });
        },
        [](platform::TrayIconEvent) {});  // the shell opens the menu; a click has no action of its own
    if (!tray) return fail("tray icon: {}", tray.error().message);
    std::lock_guard lock(g_tray_mutex);
    g_tray = std::move(*tray);
    return {};
}

Result<void> set_tray_recording_state(AppHandle app, bool recording) {
    auto menu = to_platform(build_tray_menu(app, recording));
    std::lock_guard lock(g_tray_mutex);
    if (!g_tray) return fail("tray \"{}\" not found", TRAY_ID);
    return g_tray->set_menu(std::move(menu));
}

platform::Tray* current_tray() {
    std::lock_guard lock(g_tray_mutex);
    return g_tray.get();
}

std::string all_day_tooltip(MenuLanguage language) {
    switch (language) {
        case MenuLanguage::SimplifiedChinese: return std::string(TRAY_TOOLTIP) + " · 正在全天录制";
        case MenuLanguage::TraditionalChinese: return std::string(TRAY_TOOLTIP) + " · 正在全天錄製";
        case MenuLanguage::English: break;
    }
    return std::string(TRAY_TOOLTIP) + " · Recording all day";
}

void show_all_day_state(platform::Tray& tray, MenuLanguage language, bool screen_recording, bool all_day) {
    if (screen_recording) return;
    const std::string want = all_day ? all_day_tooltip(language) : std::string(TRAY_TOOLTIP);
    if (tray.tooltip() != want) tray.set_tooltip(want);
}

void start_all_day_tray_watch(AppHandle app, std::function<bool()> all_day_running) {
    std::thread([app, all_day_running = std::move(all_day_running)] {
        while (!QUIT_REQUESTED.load()) {
            const bool all_day = all_day_running();
            const bool screen = recording::recording_in_progress().load();
            bool tray_shown = false;
            {
                std::lock_guard lock(g_tray_mutex);
                if (g_tray) show_all_day_state(*g_tray, tray_language_for_tag(tray_language_tag(app)), screen, all_day);
                tray_shown = g_tray && g_tray->shown_natively();
            }
            // Without a tray on the screen, a sign of its own (made outside the tray's lock:
            // the window is made on the UI thread).
            follow_all_day_sign(app, all_day, tray_shown);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }).detach();
}

}  // namespace velkaro::app
