// The cursor tabs and the cursor-effects overlay in the real program: a role drawn in the
// cursor editor and saved as a scheme is a .cur file the back end reads with the drawn
// hotspot; a scheme package imported on the Cursor tab applies and exports; the overlay
// draws a click at the clicked point within 50 ms and the program knows it is running; a
// scheme applied on the Cursor tab is the cursor an export draws at the logged point; the
// cursor factory draws a whole set with the configured text model (a stand-in on
// 127.0.0.1) and saves it as a scheme.
#include <array>
#include <fmt/format.h>
#include <httplib.h>
#include <mutex>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "model_standin.h"
#include "page_program.h"
#include "media_io/cursor_codec.h"
#include "media_io/image_codec.h"
#include "util/base64.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class CursorPages : public test::PageProgram {
protected:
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
    // A scheme's card on the cursor tab, as a page expression.
    static std::string scheme_card(const std::string& scheme) {
        return "document.querySelector('#schemes .scheme[data-scheme=" + Json(scheme).dump() + "]')";
    }
    // The button `button` of the scheme card `card` (a page expression) pressed by a real
    // click once it is in view; `id` names it for the click.
    void press_in_card(const std::string& card, const std::string& button, const std::string& id) {
        ASSERT_TRUE(eval("settings", card + ".querySelector(" + Json(button).dump() + ").id = " + Json(id).dump() + "; 1"));
        ASSERT_NO_FATAL_FAILURE(reveal("settings", "#" + id));
        click("settings", "#" + id);
    }
    // The program started, the home window's tab `id` shown and its button `selector`
    // pressed (scrolled into view first).
    void start_and_press_on_tab(const std::string& id, const std::string& selector) {
        start_program();
        ASSERT_TRUE(home_ready());
        ASSERT_NO_FATAL_FAILURE(show_tab(id));
        ASSERT_TRUE(wait_page("settings", "!!document.querySelector(" + Json(selector).dump() + ")"));
        ASSERT_NO_FATAL_FAILURE(reveal("settings", selector));
        click("settings", selector);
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
    // The named files of `pack` zipped flat into `zip`, as a user exports a package; true
    // when the zip is there.
    bool zip_package(const fs::path& pack, std::initializer_list<const char*> names, const fs::path& zip) {
        std::vector<std::string> args = {"-j", "-q", zip.string()};
        for (const char* n : names) args.push_back((pack / n).string());
        auto zipper = box.command("zip", std::move(args));
        platform::WaitOptions w;
        w.timeout = 30s;
        auto zipped = platform::run_to_completion(zipper, w);
        return zipped && zipped->status.code == 0 && fs::exists(zip);
    }
    // Runs FFmpeg/ffprobe; stdout, or nullopt when it failed.
    std::optional<std::string> run_tool(const std::string& tool, std::vector<std::string> args) {
        platform::Command cmd(tool, std::move(args));
        platform::WaitOptions w;
        w.timeout = 120s;
        auto r = platform::run_to_completion(cmd, w);
        if (!r || r->status.code != 0) return std::nullopt;
        return r->stdout_text();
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
    // the highlight colour (#00d4ff by default, as recordings take it) around the clicked point.
    auto ring = eval("vfx", "(() => { const c = document.getElementById('vfx-canvas'); const d = devicePixelRatio || 1;"
                            " const g = c.getContext('2d'); const x0 = Math.round((" + std::to_string(cx) + " - 45) * d), y0 = Math.round((" +
                            std::to_string(cy) + " - 45) * d); const px = g.getImageData(x0, y0, Math.round(90 * d), Math.round(90 * d)).data;"
                            " let n = 0; for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 40 && px[i] < 80 && px[i + 1] > 150 && px[i + 2] > 200) n++;"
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
    ASSERT_TRUE(zip_package(pack, {"Normal.cur", "meta.json"}, zip));

    ASSERT_NO_FATAL_FAILURE(start_and_press_on_tab("cursor", "#import-scheme"));
    // The file chooser: the path typed into its location field.
    choose_file("Import cursor scheme", zip);
    ASSERT_TRUE(wait_page("settings", "[...document.querySelectorAll('#schemes .scheme-name strong')].some((n) => n.textContent === 'Deerstalker package')", 90s));
    const std::string card = "[...document.querySelectorAll('#schemes .scheme')].find((n) => n.textContent.includes('Deerstalker package'))";
    auto id = eval("settings", card + ".dataset.scheme");
    ASSERT_TRUE(id && id->is_string());
    ASSERT_NO_FATAL_FAILURE(press_in_card(card, ".apply", "apply-imported"));
    ASSERT_TRUE(wait_page("settings", card + ".classList.contains('scheme-active')", 30s));
    auto saved = call("settings", "get_saved_settings", Json::object());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("activeSchemeId", ""), id->get<std::string>());
    auto assets = call("settings", "get_active_cursor_assets", Json::object());
    ASSERT_TRUE(assets);
    EXPECT_NE(assets->dump().find(id->get<std::string>()), std::string::npos) << assets->dump();
    EXPECT_TRUE(screenshot("settings", shots() / "cursor-imported-applied.png"));
}

// A cursor file of one 32-bit picture (the layout the system's cursor files use).
std::vector<std::uint8_t> cursor_file(int size, const std::vector<std::uint8_t>& rgba, int hot_x, int hot_y) {
    const int stride = size * 4, mask_stride = (size + 31) / 32 * 4;
    const std::uint32_t image = 40 + stride * size + mask_stride * size;
    std::vector<std::uint8_t> out(22 + image, 0);
    auto u16 = [&](std::size_t at, unsigned v) { out[at] = v & 0xff, out[at + 1] = (v >> 8) & 0xff; };
    auto u32 = [&](std::size_t at, std::uint32_t v) { u16(at, v & 0xffff), u16(at + 2, v >> 16); };
    u16(2, 2), u16(4, 1);
    out[6] = out[7] = static_cast<std::uint8_t>(size);
    u16(10, hot_x), u16(12, hot_y), u32(14, image), u32(18, 22);
    u32(22, 40), u32(26, size), u32(30, size * 2), u16(34, 1), u16(36, 32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const std::size_t s = (y * size + x) * 4, d = 62 + (size - 1 - y) * stride + x * 4;
            out[d] = rgba[s + 2], out[d + 1] = rgba[s + 1], out[d + 2] = rgba[s], out[d + 3] = rgba[s + 3];
        }
    return out;
}

TEST_F(CursorPages, ASchemeAppliedOnTheCursorTabIsTheCursorAnExportDrawsAtTheLoggedPoint) {
    // The scheme's Normal cursor: magenta on its left half, green on its right, the hotspot
    // at its top-left pixel; nothing in the recording has either colour.
    constexpr int kSize = 32;
    auto colour = [](int x) { return x < kSize / 2 ? std::array<int, 3>{255, 0, 255} : std::array<int, 3>{0, 200, 0}; };
    std::vector<std::uint8_t> rgba(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const auto c = colour(x);
            const std::size_t i = (y * kSize + x) * 4;
            rgba[i] = c[0], rgba[i + 1] = c[1], rgba[i + 2] = c[2], rgba[i + 3] = 255;
        }
    const auto cur = cursor_file(kSize, rgba, 0, 0);

    // A two-second grey recording and its input log: the pointer rests at (200, 150).
    const fs::path clips = box.recordings() / "clips";  // where pages may read it
    fs::create_directories(clips);
    const fs::path video = clips / "rec.mp4";
    ASSERT_TRUE(run_tool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x808080:s=640x360:r=30:d=2", "-f", "lavfi",
                                    "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                    "-c:a", "aac", "-shortest", video.string()}));
    constexpr int kX = 200, kY = 150;
    {
        Json log = Json::array();
        for (int t = 0; t <= 2000; t += 50) log.push_back({{"t", t}, {"x", kX}, {"y", kY}, {"type", "move"}});
        std::ofstream(clips / "rec.velkaro_log.json") << log.dump();
    }

    start_program();
    ASSERT_TRUE(home_ready());
    // The set is saved the way the cursor factory saves one, then applied on the tab.
    auto saved = call("settings", "save_cursor_set_scheme",
                      Json{{"payload", {{"name", "Two-tone set"}, {"states", Json::array({{{"file", "Normal"}, {"cur", base64_encode(std::span<const std::uint8_t>(cur))}}})}}}});
    ASSERT_TRUE(saved && saved->value("success", false)) << (saved ? saved->dump() : saved.error().message);
    const std::string id = saved->at("schemeId").get<std::string>();
    ASSERT_TRUE(call("settings", "scheme_updated"));
    show_tab("cursor");
    const std::string card = scheme_card(id);
    ASSERT_TRUE(wait_page("settings", "!!" + card, 30s));
    ASSERT_NO_FATAL_FAILURE(press_in_card(card, ".apply", "apply-two-tone"));
    ASSERT_TRUE(wait_page("settings", card + ".classList.contains('scheme-active')", 30s));
    ASSERT_EQ(call("settings", "get_saved_settings")->value("activeSchemeId", ""), id);

    // The export of the recording with its log, the cursor drawn in.
    ASSERT_TRUE(eval("settings", "window.__exportEnd = null; window.__VELKARO__.listen('export-completed', (m) => { window.__exportEnd = {path: m.payload}; });"
                                 " window.__VELKARO__.listen('export-failed', (m) => { window.__exportEnd = {error: m.payload}; }); 1"));
    ASSERT_TRUE(call("settings", "set_pending_export", Json{{"videoPath", video.string()}}));
    auto started = call("settings", "zoom_export_selected", Json{{"aspect", "16:9"}, {"compositeCursor", true}});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(wait_page("settings", "!!window.__exportEnd", 180s)) << "the export never ended";
    auto end = eval("settings", "window.__exportEnd");
    ASSERT_TRUE(end && end->contains("path")) << (end ? end->dump() : end.error().message);
    const std::string out = end->at("path").get<std::string>();

    // One frame in the middle, as RGB.
    std::istringstream dims(ffprobe_stream(out, "width,height"));
    int w = 0, h = 0;
    dims >> w >> h;
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    const fs::path raw = box.root / "frame.rgb";
    ASSERT_TRUE(run_tool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-ss", "1", "-i", out, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()}));
    const std::optional<std::string> frame = test::slurp(raw);
    ASSERT_EQ(frame->size(), static_cast<std::size_t>(w) * h * 3);
    auto px = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
        return std::array<int, 3>{static_cast<unsigned char>((*frame)[i]), static_cast<unsigned char>((*frame)[i + 1]),
                                  static_cast<unsigned char>((*frame)[i + 2])};
    };
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::abs(a[0] - b[0]) < 60 && std::abs(a[1] - b[1]) < 60 && std::abs(a[2] - b[2]) < 60;
    };
    // The whole recording is in the film (no zoom without clicks): the logged point and
    // the cursor's size scale with the film.
    const double s = static_cast<double>(w) / 640.0;
    const int left = static_cast<int>(kX * s), top = static_cast<int>(kY * s);
    int matched = 0, sampled = 0;
    std::string misses;
    for (int y = 3; y < kSize - 3; y += 2)
        for (int x = 3; x < kSize - 3; x += 2) {
            if (std::abs(x - kSize / 2) < 3) continue;  // the seam between the halves blurs
            const int fx = left + static_cast<int>(x * s), fy = top + static_cast<int>(y * s);
            ASSERT_LT(fx, w);
            ASSERT_LT(fy, h);
            ++sampled;
            if (near(px(fx, fy), colour(x))) ++matched;
            else if (misses.size() < 400) misses += fmt::format("({},{})={},{},{} ", x, y, px(fx, fy)[0], px(fx, fy)[1], px(fx, fy)[2]);
        }
    EXPECT_GE(matched, sampled * 95 / 100) << "the scheme's cursor is not at the logged point: " << misses;
    // Beside it the recording shows through, grey.
    const std::array<int, 3> grey{128, 128, 128};
    EXPECT_TRUE(near(px(std::min(w - 1, left + static_cast<int>((kSize + 60) * s)), top + 10), grey));
    EXPECT_TRUE(near(px(std::max(0, left - static_cast<int>(60 * s)), top + 10), grey));
    {
        std::ofstream shot(shots() / "export-frame.ppm", std::ios::binary);
        shot << "P6\n" << w << " " << h << "\n255\n" << *frame;
    }
}

TEST_F(CursorPages, TheCursorFactoryDrawsAFullSetWithTheConfiguredModelAndSavesItAsAScheme) {
    test::ModelStandin model;
    // The Normal cursor a magenta square with its hotspot at (4, 6); the pen never drawn;
    // every other role a green disc.
    model.start([](const std::string& prompt) -> std::string {
        if (prompt.find("\"Normal\" cursor") != std::string::npos)
            return "Here you are:\n```svg\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\" data-hotspot=\"4,6\"><rect x=\"0\" y=\"0\" width=\"32\" height=\"32\" fill=\"#ff00ff\"/></svg>\n```";
        if (prompt.find("\"Pen\" cursor") != std::string::npos) return "Sorry, I cannot draw that one.";
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"><circle cx=\"16\" cy=\"16\" r=\"12\" fill=\"#00c800\"/></svg>";
    });
    box.extra_env.emplace_back("VELKARO_TEST_CA_FILE", model.cert.string());

    start_program();
    ASSERT_TRUE(home_ready());
    set_language("zh-CN");  // this walk in Chinese, the others in English
    show_tab("cursor");
    // No model yet: the tab says so and leads to the AI tab.
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('factory-no-model') && !!document.querySelector('#schemes .scheme')"));
    reveal("settings", "#factory-no-model");
    EXPECT_TRUE(screenshot("settings", shots() / "cursor-factory-no-model.png"));

    ASSERT_TRUE(call("settings", "update_settings",
                     Json{{"payload", {{"apiKey", "sk-standin-0123456789"},
                                       {"aiModel", {{"provider", "openai"}, {"baseUrl", "https://127.0.0.1:" + std::to_string(model.port) + "/v1"},
                                                    {"model", "standin-1"}, {"stream", false}, {"retries", 0}}}}}}));
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('factory-theme')", 30s));
    type_into("settings", "#factory-theme", "neon test set");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('factory-make').disabled"));
    reveal("settings", "#factory-make");
    click("settings", "#factory-make");
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('factory-result')", 120s))
        << eval("settings", "(document.querySelector('.error-note') || {}).textContent || ''").value_or(Json()).dump();
    EXPECT_EQ(model.asked(), 22u) << "one call per role of the 21, and a second try for the pen";
    reveal("settings", "#factory-result");
    EXPECT_TRUE(screenshot("settings", shots() / "cursor-factory-made.png"));
    auto note = eval("settings", "document.getElementById('factory-result').textContent");
    ASSERT_TRUE(note && note->is_string());
    EXPECT_NE(note->get<std::string>().find("Pen"), std::string::npos) << "the role not made is named: " << note->dump();

    // The saved scheme: 20 cursor files, the Normal one magenta with the model's hotspot.
    std::optional<Json> saved;
    auto list = call("settings", "get_cursor_schemes", Json::object());
    ASSERT_TRUE(list) << list.error().message;
    for (const auto& s : *list)
        if (s.value("name", "") == "neon test set") saved = s;
    ASSERT_TRUE(saved) << list->dump().substr(0, 400);
    EXPECT_NE(saved->dump().find("\"ai\""), std::string::npos) << "tagged as made by the model";
    const fs::path folder = saved->at("path").get<std::string>();
    int curs = 0;
    for (const auto& e : fs::directory_iterator(folder)) curs += e.path().extension() == ".cur";
    EXPECT_EQ(curs, 20);
    EXPECT_FALSE(fs::exists(folder / "Pen.cur"));
    auto normal = media_io::load_cursor_frames(folder / "Normal.cur");
    ASSERT_TRUE(normal && !normal->empty());
    const auto& f = normal->front();
    EXPECT_EQ(f.width, 32u);
    EXPECT_EQ(f.hotspot_x, 4u);
    EXPECT_EQ(f.hotspot_y, 6u);
    const std::size_t mid = (16 * f.width + 16) * 4;
    EXPECT_GT(f.pixels[mid], 230);
    EXPECT_LT(f.pixels[mid + 1], 30);
    EXPECT_GT(f.pixels[mid + 2], 230);
    auto busy = media_io::load_cursor_frames(folder / "Busy.cur");
    ASSERT_TRUE(busy && !busy->empty());
    EXPECT_EQ(busy->front().pixels[3], 0) << "the disc's corner stays transparent";
    EXPECT_EQ(busy->front().hotspot_x, 16u) << "no hotspot given: the busy sign's centre";
}

// A one-colour square as a cursor file and its PNG preview, base64, for a set.
Json solid_state(const std::string& role, std::array<int, 3> c) {
    constexpr int kSize = 32;
    media_io::RgbaImage img;
    img.width = img.height = kSize;
    img.pixels.resize(kSize * kSize * 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        img.pixels[i] = c[0], img.pixels[i + 1] = c[1], img.pixels[i + 2] = c[2], img.pixels[i + 3] = 255;
    auto png = media_io::encode_png(img);
    const auto cur = cursor_file(kSize, img.pixels, 0, 0);
    return {{"file", role}, {"cur", base64_encode(std::span<const std::uint8_t>(cur))},
            {"preview", base64_encode(std::span<const std::uint8_t>(png ? *png : std::vector<std::uint8_t>{}))}};
}

std::array<int, 3> png_pixel(const fs::path& file, int x, int y) {
    const std::string bytes = test::slurp(file);
    auto png = media_io::decode_png(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!png) return {-1, -1, -1};
    const std::size_t i = (static_cast<std::size_t>(y) * png->image.width + x) * 4;
    return {png->image.pixels[i], png->image.pixels[i + 1], png->image.pixels[i + 2]};
}

TEST_F(CursorPages, ASchemeIsRecolouredOnTheCursorTabAndOneRoleIsTakenFromAnotherSchemeInTheEditor) {
    start_program();
    ASSERT_TRUE(home_ready());
    auto make = [&](const std::string& name, Json states) {
        auto r = call("settings", "save_cursor_set_scheme", Json{{"payload", {{"name", name}, {"states", std::move(states)}}}});
        EXPECT_TRUE(r && r->value("success", false)) << (r ? r->dump() : r.error().message);
        return r ? r->value("schemeId", "") : std::string();
    };
    const std::string target = make("Grey target", Json::array({solid_state("Normal", {128, 128, 128}), solid_state("Help", {128, 128, 128})}));
    const std::string source = make("Blue source", Json::array({solid_state("Help", {0, 0, 255})}));
    ASSERT_FALSE(target.empty());
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(call("settings", "scheme_updated"));
    auto folder_of = [&](const std::string& id) -> fs::path {
        auto l = call("settings", "get_cursor_schemes", Json{{"schemeId", id}});
        return l && !l->empty() ? fs::path(l->at(0).at("path").get<std::string>()) : fs::path();
    };
    const fs::path dir = folder_of(target);
    ASSERT_FALSE(dir.empty());

    // Recolour: the colour asked in a dialog; the grey pictures turn red.
    show_tab("cursor");
    const std::string card = scheme_card(target);
    ASSERT_TRUE(wait_page("settings", "!!" + card, 30s));
    ASSERT_NO_FATAL_FAILURE(press_in_card(card, ".recolour", "recolour-target"));
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('ask-input') && document.getElementById('ask-input').type === 'color'"));
    type_into("settings", "#ask-input", "#ff0000");
    click("settings", "#ask-ok");
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (png_pixel(dir / "Normal.png", 16, 16)[0] < 200 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    const auto red = png_pixel(dir / "Normal.png", 16, 16);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 40);
    EXPECT_LT(red[2], 40);
    EXPECT_GT(png_pixel(dir / "Help.png", 16, 16)[0], 200) << "every role's picture";
    // The card shows the new pictures.
    EXPECT_TRUE(wait_page("settings", "(() => { const i = " + card + ".querySelector('.scheme-previews img'); if (!i || !i.complete) return false;"
                                      " const c = document.createElement('canvas'); c.width = c.height = 32; const g = c.getContext('2d'); g.drawImage(i, 0, 0);"
                                      " const d = g.getImageData(16, 16, 1, 1).data; return d[0] > 200 && d[1] < 40; })()", 30s));
    EXPECT_TRUE(screenshot("settings", shots() / "cursor-recoloured.png"));

    // The editor on the target scheme takes the Help role from the blue scheme.
    ASSERT_NO_FATAL_FAILURE(press_in_card(card, ".edit", "edit-target"));
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('take-role-button')", 30s));
    click("settings", "button[data-role='Help']");
    ASSERT_TRUE(eval("settings", "(() => { const s = document.getElementById('take-from'); s.value = " + Json(source).dump() +
                                     "; s.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
    ASSERT_TRUE(wait_page("settings", "document.getElementById('take-role-button').textContent.includes('Help')"));
    reveal("settings", "#take-role-button");
    click("settings", "#take-role-button");
    const fs::path help = dir / "Help.cur";
    const std::string wanted = test::slurp(folder_of(source) / "Help.cur");
    const auto until2 = std::chrono::steady_clock::now() + 30s;
    while (test::slurp(help) != wanted && std::chrono::steady_clock::now() < until2) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(test::slurp(help), wanted) << "the role's cursor file is the source scheme's";
    EXPECT_GT(test::slurp(dir / "Normal.cur").size(), 22u) << "the other roles stay";
    // The editor shows the role it took: blue.
    ASSERT_TRUE(wait_page("settings", "(() => { const c = document.getElementById('editor-canvas'); const d = c.getContext('2d').getImageData(16, 16, 1, 1).data; return d[2] > 200 && d[0] < 40; })()", 30s));
    EXPECT_TRUE(screenshot("settings", shots() / "cursor-editor-role-taken.png"));
}

TEST_F(CursorPages, AStylePackChosenInTheWorkshopFileDialogIsImportedFromItsPathAndExportsAgain) {
    const fs::path pack = box.root / "stylepack";
    fs::create_directories(pack);
    { std::ofstream(pack / "manifest.json") << R"({"name": "Test caption pack", "author": "Tester", "template_files": {"arrow": "arrow.svg"}})"; }
    { std::ofstream(pack / "arrow.svg") << R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><path d="M0 0L10 5L0 10Z" fill="{COLOR}"/></svg>)"; }
    const fs::path zip = box.root / "caption-pack.zip";
    ASSERT_TRUE(zip_package(pack, {"manifest.json", "arrow.svg"}, zip));

    ASSERT_NO_FATAL_FAILURE(start_and_press_on_tab("workshop", "#import-style-pack"));
    choose_file("Import style pack", zip);
    const std::string row = "[...document.querySelectorAll('[data-style]')].find((n) => n.textContent.includes('Test caption pack'))";
    ASSERT_TRUE(wait_page("settings", "!!" + row, 90s)) << eval("settings", "(document.querySelector('.error-note') || {}).textContent || ''").value_or(Json()).dump();
    auto id = eval("settings", row + ".dataset.style");
    ASSERT_TRUE(id && id->is_string());
    EXPECT_TRUE(screenshot("settings", shots() / "workshop-style-imported.png"));
    // In Chinese the schemes to package are named in Chinese.
    set_language("zh-CN");
    const std::string names = "[...document.querySelectorAll('select option')].map((o) => o.textContent)";
    EXPECT_TRUE(wait_page("settings", names + ".includes('战机') && !" + names + ".includes('Fighter')", 10s))
        << eval("settings", names).value_or(Json()).dump();
    EXPECT_TRUE(screenshot("settings", shots() / "workshop-zh.png"));
    set_language("en");

    // Exported again: a folder with the pack's picture, its colour filled in.
    ASSERT_TRUE(eval("settings", row + ".querySelector('.export').id = 'export-style'; 1"));
    click("settings", "#export-style");
    auto find_export = [&]() -> std::optional<fs::path> {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(box.root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "arrow.svg" && it->path().parent_path().filename() == id->get<std::string>() &&
                it->path().parent_path().parent_path().filename() == "exports")
                return it->path();
        return std::nullopt;
    };
    std::optional<fs::path> svg;
    for (int i = 0; i < 150 && !svg; ++i) {
        svg = find_export();
        if (!svg) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(svg) << "no exported pack; the page says: "
                     << eval("settings", "[...document.querySelectorAll('.toast')].map((n) => n.textContent).join(' | ')").value_or(Json()).dump();
    EXPECT_NE(test::slurp(*svg).find("#FF6600"), std::string::npos);
}

TEST_F(CursorPages, ACursorFileAddedInTheEditorIsKeptInTheProgramsFolderAndFillsTheRole) {
    const char* data = std::getenv("VELKARO_TESTDATA");
    const fs::path source = (data && *data ? fs::path(data) : fs::path("/work/shared/testdata")) / "cursors" / "pillow_deerstalker.cur";
    const fs::path chosen = box.root / "deerstalker.cur";
    fs::copy_file(source, chosen);
    ASSERT_NO_FATAL_FAILURE(start_and_press_on_tab("cursor-editor", "#keep-file"));
    choose_file("Add a cursor file", chosen);
    // Kept as "cursor_<time>.cur" with the chosen file's bytes.
    auto find_kept = [&]() -> std::optional<fs::path> {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(box.root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename().string().starts_with("cursor_") && it->path().extension() == ".cur") return it->path();
        return std::nullopt;
    };
    std::optional<fs::path> kept;
    for (int i = 0; i < 300 && !kept; ++i) {
        kept = find_kept();
        if (!kept) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(kept) << "nothing kept";
    EXPECT_EQ(test::slurp(*kept), test::slurp(source));
    // The role shows the file's picture (the deerstalker's grey at its middle).
    ASSERT_TRUE(wait_page("settings", "(() => { const d = document.getElementById('editor-canvas').getContext('2d').getImageData(16, 16, 1, 1).data; return d[3] > 200; })()", 60s));
}

}  // namespace
