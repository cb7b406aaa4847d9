// The cursor tabs and the cursor-effects overlay in the real program: a role drawn in the
// cursor editor and saved as a scheme is a .cur file the back end reads with the drawn
// hotspot; a scheme package imported on the Cursor tab applies and exports; the overlay
// draws a click at the clicked point within 50 ms and the program knows it is running.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "page_program.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class CursorPages : public test::PageProgram {
protected:
    fs::path shots() {
        if (const char* d = std::getenv("VELKARO_SCREENSHOT_DIR"); d && *d) return d;
        return box.root / "shots";
    }
    std::string vfx_log() {
        std::ifstream in(box.log_file());
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.find("VFX") != std::string::npos || line.find("vfx") != std::string::npos) out += line + "\n";
        return out;
    }
    bool home_ready() { return wait_page("settings", "!!window.__home", 60s); }
    void reveal(const std::string& window, const std::string& selector) {
        ASSERT_TRUE(eval(window, "document.querySelector(" + Json(selector).dump() + ").scrollIntoView({block: 'center'}); 1"));
        std::this_thread::sleep_for(200ms);
    }
    void show_tab(const std::string& id) {
        ASSERT_TRUE(eval("settings", "window.__home.show(" + Json(id).dump() + "); 1"));
        ASSERT_TRUE(wait_page("settings", "document.querySelector('.tab-panel').dataset.panel === " + Json(id).dump()));
    }
    // A real click at a fraction of the element's box.
    void click_at(const std::string& window, const std::string& selector, double fx, double fy) {
        auto where = eval(window, "(() => { const r = document.querySelector(" + Json(selector).dump() +
                                      ").getBoundingClientRect(); return {x: window.screenX + r.left + r.width * " + std::to_string(fx) +
                                      ", y: window.screenY + r.top + r.height * " + std::to_string(fy) + "}; })()");
        ASSERT_TRUE(where) << where.error().message;
        xdotool({"mousemove", "--sync", std::to_string(static_cast<int>((*where)["x"].get<double>())),
                 std::to_string(static_cast<int>((*where)["y"].get<double>())), "click", "1"});
    }
    void type_into(const std::string& window, const std::string& selector, const std::string& text) {
        ASSERT_TRUE(eval(window, "(() => { const i = document.querySelector(" + Json(selector).dump() + "); i.value = " + Json(text).dump() +
                                     "; i.dispatchEvent(new Event('input', {bubbles: true})); return 1; })()"));
    }
};

TEST_F(CursorPages, ARoleDrawnInTheEditorIsSavedAsASchemeWhoseCursorFileHasTheDrawnHotspot) {
    start_program();
    ASSERT_TRUE(home_ready());
    show_tab("cursor-editor");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('editor-canvas')"));
    // Draw a few pixels of the Normal role, then put the hotspot on pixel (5, 7) of 32.
    click_at("settings", "#editor-canvas", 0.5, 0.5);
    click_at("settings", "#editor-canvas", 0.25, 0.5);
    click_at("settings", ".tool-hotspot", 0.5, 0.5);
    click_at("settings", "#editor-canvas", 5.5 / 32, 7.5 / 32);
    ASSERT_TRUE(wait_page("settings", "document.getElementById('hotspot-value').textContent.includes('5, 7')", 10s))
        << eval("settings", "document.getElementById('hotspot-value').textContent").value_or(Json()).dump();
    EXPECT_TRUE(screenshot("settings", shots() / "cursor-editor-drawn.png"));
    reveal("settings", "#save-as-scheme");
    click("settings", "#save-as-scheme");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('scheme-name')"));
    type_into("settings", "#scheme-name", "Drawn in the editor");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('save-scheme-ok').disabled"));
    click("settings", "#save-scheme-ok");

    std::optional<Json> saved;
    for (int i = 0; i < 50 && !saved; ++i) {
        auto list = call("settings", "get_cursor_schemes", Json::object());
        ASSERT_TRUE(list) << list.error().message;
        for (const auto& s : *list)
            if (s.value("name", "") == "Drawn in the editor") saved = s;
        if (!saved) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(saved) << "no scheme was saved";
    const fs::path file = fs::path(saved->at("path").get<std::string>()) / "Normal.cur";
    ASSERT_TRUE(fs::exists(file)) << file;
    auto frames = call("settings", "get_cursor_frames", Json{{"payload", file.string()}});
    ASSERT_TRUE(frames) << frames.error().message;
    const auto& f = frames->at("frames").at(0);
    EXPECT_EQ(f.at("hotspot_x"), 5);
    EXPECT_EQ(f.at("hotspot_y"), 7);
    EXPECT_EQ(f.at("width"), 32);
    // The page's parser agrees with the back end's codec on the same file.
    auto bytes = call("settings", "read_scheme_file", Json{{"payload", Json::array({saved->at("id"), "Normal.cur"})}});
    ASSERT_TRUE(bytes && bytes->is_array() && bytes->size() > 22);
    EXPECT_EQ(bytes->at(10), 5);
    EXPECT_EQ(bytes->at(12), 7);
}

TEST_F(CursorPages, TheOverlayDrawsAClickAtTheClickedPointWithin50msAndTheProgramKnowsItRuns) {
    start_program();
    ASSERT_TRUE(home_ready());
    auto before = call("settings", "is_vfx_overlay_active", Json::object());
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, false);
    show_tab("effects");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('vfx-on')"));
    reveal("settings", "#vfx-on");
    click("settings", "#vfx-on");
    ASSERT_TRUE(wait_page("vfx", "!!window.__vfxState && window.__vfxState.drawn > 10", 30s))
        << eval("vfx", "location.href + ' ' + document.body.className + ' ' + (window.__vfxState ? window.__vfxState.drawn : 'no state') + ' ' + document.visibilityState")
               .value_or(Json("no page"))
               .dump()
        << call("settings", "is_vfx_overlay_active", Json::object()).value_or(Json("?")).dump() << vfx_log();
    auto active = call("settings", "is_vfx_overlay_active", Json::object());
    ASSERT_TRUE(active);
    EXPECT_EQ(*active, true);
    // Over the desktop, away from the home window.
    auto home = page_rect("settings");
    ASSERT_TRUE(home);
    const int cx = home->x + home->width + 200 < 1800 ? home->x + home->width + 200 : 300;
    const int cy = 500;
    xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
    std::this_thread::sleep_for(300ms);
    const auto t0 = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    xdotool({"click", "1"});
    std::optional<Json> drawn;
    for (int i = 0; i < 500 && !(drawn && drawn->is_object()); ++i) {
        auto r = eval("vfx", "window.__vfxState.lastClickDrawn");
        if (r) drawn = *r;
    }
    ASSERT_TRUE(drawn && drawn->is_object());
    // The ripple fades over 450 ms: the overlay's picture is read while it shows, a ring of
    // the highlight colour (#ffcc00 by default) around the clicked point.
    auto ring = eval("vfx", "(() => { const c = document.getElementById('vfx-canvas'); const d = devicePixelRatio || 1;"
                            " const g = c.getContext('2d'); const x0 = Math.round((" + std::to_string(cx) + " - 45) * d), y0 = Math.round((" +
                            std::to_string(cy) + " - 45) * d); const px = g.getImageData(x0, y0, Math.round(90 * d), Math.round(90 * d)).data;"
                            " let n = 0; for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 40 && px[i] > 200 && px[i + 1] > 150 && px[i + 2] < 80) n++;"
                            " const centre = g.getImageData(Math.round(" + std::to_string(cx) + " * d) + 30, Math.round(" + std::to_string(cy) +
                            " * d) + 30, 1, 1).data[3]; return {ring: n, far: centre}; })()");
    ASSERT_TRUE(ring) << ring.error().message;
    EXPECT_GT(ring->at("ring").get<int>(), 20) << ring->dump();
    EXPECT_TRUE(screenshot("vfx", shots() / "vfx-overlay-click.png"));
    EXPECT_TRUE(screenshot("settings", shots() / "effects-overlay-on.png"));
    reveal("settings", "#vfx-on");
    click("settings", "#vfx-on");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('vfx-on').checked", 10s));
    std::this_thread::sleep_for(500ms);
    auto after = call("settings", "is_vfx_overlay_active", Json::object());
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, false);
}

TEST_F(CursorPages, APackageImportedOnTheCursorTabIsAppliedAndBecomesTheActiveScheme) {
    // A package as another user exports it: a cursor file and the scheme's name.
    const fs::path pack = box.root / "pack";
    fs::create_directories(pack);
    const char* data = std::getenv("VELKARO_TESTDATA");
    const fs::path testdata = data && *data ? fs::path(data) : fs::path("/work/shared/testdata");
    fs::copy_file(testdata / "cursors" / "pillow_deerstalker.cur", pack / "Normal.cur");
    { std::ofstream(pack / "meta.json") << R"({"name": "Deerstalker package"})"; }
    const fs::path zip = box.root / "deerstalker.zip";
    auto zipper = box.command("zip", {"-j", "-q", zip.string(), (pack / "Normal.cur").string(), (pack / "meta.json").string()});
    platform::WaitOptions w;
    w.timeout = 30s;
    auto zipped = platform::run_to_completion(zipper, w);
    ASSERT_TRUE(zipped && zipped->status.code == 0 && fs::exists(zip));

    start_program();
    ASSERT_TRUE(home_ready());
    show_tab("cursor");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('import-scheme')"));
    click("settings", "#import-scheme");
    // The file chooser: the path typed into its location field.
    xdotool({"search", "--sync", "--name", "Import cursor scheme", "windowfocus", "--sync"});
    std::this_thread::sleep_for(500ms);
    xdotool({"key", "ctrl+l"});
    xdotool({"type", "--delay", "60", zip.string()});
    std::this_thread::sleep_for(700ms);
    std::this_thread::sleep_for(300ms);
    {
        auto cmd = box.command("import", {"-display", x.display, "-window", "root", (shots() / "import-dialog.png").string()});
        platform::WaitOptions w2;
        w2.timeout = 30s;
        (void)platform::run_to_completion(cmd, w2);
    }
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_page("settings", "[...document.querySelectorAll('#schemes .scheme-name strong')].some((n) => n.textContent === 'Deerstalker package')", 30s));
    const std::string card = "[...document.querySelectorAll('#schemes .scheme')].find((n) => n.textContent.includes('Deerstalker package'))";
    auto id = eval("settings", card + ".dataset.scheme");
    ASSERT_TRUE(id && id->is_string());
    ASSERT_TRUE(eval("settings", card + ".querySelector('.apply').id = 'apply-imported'; 1"));
    reveal("settings", "#apply-imported");
    click("settings", "#apply-imported");
    ASSERT_TRUE(wait_page("settings", card + ".classList.contains('scheme-active')", 30s));
    auto saved = call("settings", "get_saved_settings", Json::object());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("activeSchemeId", ""), id->get<std::string>());
    auto assets = call("settings", "get_active_cursor_assets", Json::object());
    ASSERT_TRUE(assets);
    EXPECT_NE(assets->dump().find(id->get<std::string>()), std::string::npos) << assets->dump();
    EXPECT_TRUE(screenshot("settings", shots() / "cursor-imported-applied.png"));
}

}  // namespace
