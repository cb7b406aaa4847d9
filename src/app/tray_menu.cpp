#include "app/tray_menu.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/app_state.h"
#include "app/record_toggle.h"
#include "app/settings_window.h"
#include "app/shutdown.h"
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

}  // namespace velkaro::app
