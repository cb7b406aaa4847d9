// The home window's Effects tab against what a recording takes: the tab's values, one of
// them changed with the keyboard, are those the recording's effect snapshot
// (<stem>_mouse.effects.json) holds.
#include "page_program.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class HomeEffects : public test::PageProgram {};

TEST_F(HomeEffects, TheTabShowsAndSavesWhatRecordingsUse) {
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-tab=\"effects\"]')", 60s));
    click("settings", "[data-tab=\"effects\"]");
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector('[data-ui-id=\"fx.size\"]')", 20s));
    // The size, one step up with the keyboard (the slider's own control).
    ASSERT_TRUE(eval("settings", "document.querySelector('[data-ui-id=\"fx.size\"]').focus(); 1"));
    xdotool({"key", "Right"});
    ASSERT_TRUE(wait_page("settings", "Number(document.querySelector('[data-ui-id=\"fx.size\"]').value) > 32", 10s));
    const std::string read_tab =
        "(() => { const q = (s) => document.querySelector(s); return {"
        "colour: q('#fx-colour').value, size: Number(q('[data-ui-id=\"fx.size\"]').value),"
        "click: q('#fx-click').value, trail: q('#fx-trail').checked,"
        "style: q('[data-ui-id=\"fx.trail.style\"]').value, length: Number(q('[data-ui-id=\"fx.trail.length\"]').value),"
        "particle: Number(q('[data-ui-id=\"fx.trail.particle\"]').value) }; })()";
    auto shown = eval("settings", read_tab);
    ASSERT_TRUE(shown && shown->is_object()) << shown.error().message;
    // Saved, as the next recording reads the settings.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until &&
           call("settings", "get_saved_settings").value_or(Json::object()).value("cursorSize", 0.0) != (*shown)["size"].get<double>())
        std::this_thread::sleep_for(100ms);

    // A short recording from the Recording tab.
    click("settings", "[data-tab=\"recording\"]");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('record').disabled", 30s));
    click("settings", "#record");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s));
    std::this_thread::sleep_for(2s);
    click("settings", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s));
    auto video = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(video && video->is_string());
    const fs::path v = video->get<std::string>();
    const fs::path effects = v.parent_path() / (v.stem().string() + "_mouse.effects.json");
    ASSERT_TRUE(fs::exists(effects)) << effects;
    auto snap = parse_json(test::slurp(effects));
    ASSERT_TRUE(snap && snap->is_object());

    EXPECT_EQ((*snap)["highlight"]["color"], (*shown)["colour"]);
    EXPECT_EQ((*snap)["cursor"]["color"], (*shown)["colour"]);
    EXPECT_DOUBLE_EQ((*snap)["cursor"]["size"].get<double>(), (*shown)["size"].get<double>());
    EXPECT_DOUBLE_EQ((*snap)["highlight"]["radius"].get<double>(), (*shown)["size"].get<double>() * 0.9);
    EXPECT_EQ((*snap)["click"]["style"], (*shown)["click"]);
    EXPECT_EQ((*snap)["trail"]["enabled"], (*shown)["trail"]);
    EXPECT_EQ((*snap)["trail"]["style"], (*shown)["style"]);
    EXPECT_EQ((*snap)["trail"]["length"].get<double>(), (*shown)["length"].get<double>());
    EXPECT_DOUBLE_EQ((*snap)["trail"]["particle_size"].get<double>(), (*shown)["particle"].get<double>());
}

}  // namespace
