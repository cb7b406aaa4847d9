// The home window and its small windows in the real program: the recording has one
// owner that every window follows, and every window and tab renders in English and
// Chinese with no missing string (saved as screenshots for review when
// VELKARO_SCREENSHOT_DIR names a folder; scripts/screenshots does that).
#include <cstdlib>
#include <sstream>

#include "page_program.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class HomePages : public test::PageProgram {
protected:
    fs::path shots() {
        if (const char* d = std::getenv("VELKARO_SCREENSHOT_DIR"); d && *d) return d;
        return box.root / "shots";
    }
    bool home_ready() {
        return wait_page("settings", "!!window.__home && !!document.getElementById('settings-form')", 60s);
    }
    std::string status() { return eval("settings", "document.getElementById('status') ? document.getElementById('status').textContent : '?'").value_or(Json("?")).dump(); }
};

TEST_F(HomePages, RecordOnHomeStopOnTheHudAndHomeShowsItStoppedAndListed) {
    start_program();
    ASSERT_TRUE(home_ready());
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('record').disabled"));
    click("settings", "#record");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s)) << status();
    ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop')", 30s));
    std::this_thread::sleep_for(2s);
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.getElementById('stop').disabled && "
                                      "document.querySelectorAll('#recordings li.recording').length === 1", 60s))
        << status();
    EXPECT_EQ(*eval("settings", "document.getElementById('rec-time').hidden"), true);
    auto path = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    EXPECT_TRUE(fs::exists(path->get<std::string>()));
    // The home Stop is not left offering to stop what already ended; a second Record works.
    click("settings", "#record");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s)) << status();
    click("settings", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 2", 60s)) << status();
    EXPECT_EQ(status().find("failed"), std::string::npos) << status();
}

TEST_F(HomePages, EveryTabRendersInEnglishAndChineseWithNoMissingString) {
    start_program();
    ASSERT_TRUE(home_ready());
    auto tabs = eval("settings", "window.__home.tabs");
    ASSERT_TRUE(tabs && tabs->is_array() && tabs->size() >= 2) << tabs.value_or(Json());
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        for (const auto& tab : *tabs) {
            const std::string id = tab.get<std::string>();
            ASSERT_TRUE(eval("settings", "window.__home.show(" + Json(id).dump() + "); 1"));
            ASSERT_TRUE(wait_page("settings", "document.querySelector('.tab-panel').dataset.panel === " + Json(id).dump()));
            std::this_thread::sleep_for(700ms);  // the tab's lists arrive
            auto missing = eval("settings", "window.__home.missing()");
            ASSERT_TRUE(missing);
            EXPECT_EQ(*missing, Json::array()) << lang << " " << id;
            if (lang != "en") {
                // Chinese throughout: no English word of the page's own left in the panel's
                // labels (values such as paths and device names are not labels).
                auto english = eval("settings",
                                    "[...document.querySelectorAll('.tab-panel h3, .tab-panel .field-label, .tab-panel button, .tab-list .tab')]"
                                    ".map((n) => n.textContent.trim()).filter((s) => /[A-Za-z]{4,}/.test(s) && !/[\\u4e00-\\u9fff]/.test(s) "
                                    "&& !/^(FFmpeg|MCP|GPU|API|URL|Velkaro|MP4|GIF|MP3|WAV|ElevenLabs|Gemini|OpenAI|Anthropic)/.test(s))");
                ASSERT_TRUE(english);
                EXPECT_EQ(*english, Json::array()) << id;
            }
            EXPECT_TRUE(screenshot("settings", shots() / ("home-" + id + "-" + lang.substr(0, 2) + ".png")));
        }
    }
    // The small windows in both languages: the record HUD and the region selector.
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        ASSERT_TRUE(call("settings", "enter_region_select", Json::object()));
        ASSERT_TRUE(wait_page("region-selector", "!!document.getElementById('help')", 30s));
        auto missing = eval("region-selector", "document.getElementById('help').textContent");
        ASSERT_TRUE(missing && missing->is_string());
        EXPECT_EQ(missing->get<std::string>().find("region."), std::string::npos);
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(screenshot("region-selector", shots() / ("region-" + lang.substr(0, 2) + ".png")));
        ASSERT_TRUE(call("settings", "close_region_select", Json::object()));
        std::this_thread::sleep_for(500ms);
    }
    set_language("zh-CN");
    click("settings", ".tab-list [data-tab=recording]");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled"));
    click("settings", "#record");
    ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop')", 60s)) << status();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(*eval("record-hud", "document.getElementById('stop').textContent.trim()"), "停止");
    EXPECT_TRUE(screenshot("record-hud", shots() / "record-hud-zh.png"));
    click("record-hud", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s)) << status();
    EXPECT_TRUE(screenshot("settings", shots() / "home-after-recording-zh.png"));
}

}  // namespace
