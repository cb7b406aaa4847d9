// A recording made and published as a person does it, in the real program on openbox: a
// window that flashes and beeps at known moments, a terminal typed into away from where
// the pointer rests, a glide at a known speed and a long fast one while zoomed, system
// sound on. Record from the home page with its own options, stop on the HUD, open the
// recording from the library, export it with the default preset and with "Vertical
// 1080x1920". The raw recording and both films are measured from the outside.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "export_quality_camera.h"
#include "director/scan/scan.h"
#include "export_quality_measure.h"
#include "input/input_log_reader.h"
#include "media_io/ffmpeg_child.h"
#include "page_program.h"
#include "support/regex.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Where the session's windows are on the 1920x1080 screen (the home window sits in the
// middle, 780x800).
constexpr int kPlayerX = 1380, kPlayerY = 100;
constexpr int kTermX = 20, kTermY = 600;
constexpr std::uint32_t kBackdrop = 0x305070;
// The terminal's colours: its text is easy to tell from everything else.
constexpr const char* kTermBg = "#103010";
constexpr const char* kTermFg = "#ffff40";

class PublishJourney : public test::PageProgram {
protected:
    PublishJourney() : PageProgram("1920x1080x24") {}

    std::optional<platform::Child> pulse;
    ~PublishJourney() override {
        if (pulse) pulse->kill_group();
    }

    // A private sound server whose default sink is a null sink: what the player plays is
    // what the recording's system sound hears.
    bool start_sound() {
        const fs::path dir = box.root / "pulse";
        fs::create_directories(dir);
        const std::string socket = (dir / "native").string();
        auto cmd = box.command("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                                              "module-null-sink sink_name=velkaro_speakers", "-L",
                                              "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
        cmd.env.push_back({"PULSE_RUNTIME_PATH", dir.string()});
        cmd.env.push_back({"PULSE_STATE_PATH", dir.string()});
        cmd.stdout_mode = cmd.stderr_mode = platform::Stdio::Null;
        auto child = platform::spawn(cmd);
        if (!child) return false;
        pulse = std::move(*child);
        box.extra_env.push_back({"PULSE_SERVER", "unix:" + socket});
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
        return fs::exists(socket);
    }

    // xdotool with time for the long glides and the typing.
    void xdo(std::vector<std::string> args) { xdotool(std::move(args), 60s); }
    // A window by its title, with its place on the screen (a window manager's frames hide
    // the titles from a look at the root's children).
    std::optional<test::NativeWindow> window_named(const std::string& title, std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            // The title at the end: alone, or after what the window shows ("demo.mp4 — Velkaro Editor").
            auto cmd = box.command("xdotool", {"search", "--onlyvisible", "--name", "(" + title + ")$", "getwindowgeometry", "--shell"});
            cmd.stdout_mode = platform::Stdio::Pipe;
            cmd.stderr_mode = platform::Stdio::Null;
            platform::WaitOptions w;
            w.timeout = 10s;
            if (auto out = platform::run_to_completion(cmd, w); out && out->status.code == 0) {
                test::NativeWindow win;
                long id = 0;
                const std::string text = out->stdout_text();
                if (std::sscanf(text.c_str(), "WINDOW=%ld X=%d Y=%d WIDTH=%d HEIGHT=%d", &id, &win.x, &win.y, &win.width, &win.height) == 5) {
                    // Where its content really is (xdotool counts the frame's offsets again).
                    win.id = static_cast<Window>(id);
                    Window child = 0;
                    XTranslateCoordinates(dpy, win.id, DefaultRootWindow(dpy), 0, 0, &win.x, &win.y, &child);
                    return win;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    }
    // A real click on an element of a window's page, placed by the window's content area
    // on the screen (the page's own screenX counts the window manager's frame).
    void click_on(const std::string& label, const std::string& title, const std::string& selector) {
        ASSERT_TRUE(wait_page(label, "!!document.querySelector(" + Json(selector).dump() + ")", 30s)) << "no " << selector;
        auto win = window_named(title);
        ASSERT_TRUE(win) << "no window " << title;
        auto r = eval(label, "(() => { const r = document.querySelector(" + Json(selector).dump() +
                                 ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        ASSERT_TRUE(r && r->is_array()) << (r ? r->dump() : r.error().message);
        const int x = win->x + static_cast<int>((*r)[0].get<double>()), y = win->y + static_cast<int>((*r)[1].get<double>());
        if (std::getenv("VELKARO_CLICK_DEBUG"))
            std::fprintf(stderr, "click %s in %s at %d,%d (window %d,%d %dx%d; page %s)\n", selector.c_str(), title.c_str(), x, y, win->x,
                         win->y, win->width, win->height,
                         eval(label, "[window.screenX, window.screenY, window.innerWidth, window.innerHeight, window.outerHeight]")
                             .value_or(Json())
                             .dump()
                             .c_str());
        xdo({"mousemove", std::to_string(x + 1), std::to_string(y)});
        if (std::getenv("VELKARO_CLICK_DEBUG")) {
            auto shot = box.command("import", {"-display", this->x.display, "-window", "root", "/tmp/pubexp/shots/click_" + std::to_string(x) + ".png"});
            platform::WaitOptions w;
            w.timeout = 30s;
            (void)platform::run_to_completion(shot, w);
        }
        xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    }
    // A glide in 60 Hz steps at `px_per_s` (straight, constant speed), one xdotool run.
    void glide(int x0, int y0, int x1, int y1, double px_per_s) {
        std::vector<std::string> a;
        const double secs = std::hypot(x1 - x0, y1 - y0) / px_per_s;
        const int steps = std::max(1, static_cast<int>(secs * 60));
        for (int i = 1; i <= steps; ++i)
            a.insert(a.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * i / steps), std::to_string(y0 + (y1 - y0) * i / steps),
                               "sleep", "0.0166"});
        xdo(std::move(a));
    }
};

bool near_colour(const std::uint8_t* p, std::uint32_t rgb, int within) {
    return std::abs(p[0] - int(rgb >> 16 & 0xff)) + std::abs(p[1] - int(rgb >> 8 & 0xff)) + std::abs(p[2] - int(rgb & 0xff)) <= within;
}

// Where each typed character appears on the screen, in time order of its key: the
// terminal's cells ("fixed": 6x13 pixels, 2 pixels of border) from its content's corner;
// `cat` echoes each line after Return, so the typed lines are every other row.
struct TypedKey {
    double t_s;
    double x, y;
};
std::vector<TypedKey> typed_keys(const std::vector<MouseEvent>& log, int term_x, int term_y) {
    std::vector<TypedKey> out;
    int row = 0, col = 0;
    for (const auto& e : log) {
        if (e.type != "keydown") continue;
        const auto key = e.key.value_or(0);
        if (key == 42 || key == 54) continue;  // shift
        if (key == 28) {                      // Return
            row += 2;
            col = 0;
            continue;
        }
        out.push_back({e.t / 1000.0, term_x + 2 + col * 6 + 3.0, term_y + 2 + row * 13 + 6.0});
        ++col;
    }
    return out;
}

// The keys whose character lies inside the film's view while it appears.
double typed_in_view_pct(const export_quality::PlannedCamera& cam, const std::vector<TypedKey>& keys) {
    if (keys.empty()) return 0;
    std::size_t inside = 0;
    std::string missed;
    for (const auto& k : keys) {
        const auto v = cam.view_at(k.t_s + 0.2);
        if (k.x >= v[0] && k.x <= v[0] + v[2] && k.y >= v[1] && k.y <= v[1] + v[3]) ++inside;
        else missed += fmt::format(" {:.2f}", k.t_s);
    }
    if (!missed.empty()) std::fprintf(stderr, "text out of view at%s\n", missed.c_str());
    return 100.0 * inside / keys.size();
}

TEST_F(PublishJourney, RecordFromHomeStopOnTheHudAndPublishWideAndVertical) {
    ASSERT_TRUE(start_sound()) << "no pulseaudio";
    ASSERT_TRUE(start_window_manager());
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled"));
    if (std::getenv("VELKARO_SCREENSHOT_DIR")) {
        for (const char* language : {"en", "zh-CN"}) {
            set_language(language);
            ASSERT_TRUE(eval("settings", "document.getElementById('record-system-cursor').scrollIntoView({block: 'center'}); 1"));
            std::this_thread::sleep_for(500ms);
            (void)screenshot("settings", shots() / fmt::format("publish_home_cursor_{}.png", language));
        }
        set_language("en");
        ASSERT_TRUE(eval("settings", "document.getElementById('record').scrollIntoView({block: 'center'}); 1"));
    }
    // The person picks the automatic system sound on the home page.
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"systemAudioDevice", "__auto__"}}}}));

    // The session's windows: the player (and the plain desktop under everything), the
    // terminal running cat.
    auto play = box.command(VELKARO_SESSION_PLAYER, {"--geometry", fmt::format("480x200+{}+{}", kPlayerX, kPlayerY), "--at",
                                                     "3,6,9,12,15,18,21", "--end", "60", "--backdrop",
                                                     fmt::format("{:06x}", kBackdrop)});
    play.stdout_mode = platform::Stdio::Pipe;
    play.stderr_mode = platform::Stdio::Null;
    auto player = platform::spawn(play);
    ASSERT_TRUE(player);
    auto told_pipe = player->take_stdout();
    auto xterm = box.command("xterm", {"-geometry", fmt::format("88x24+{}+{}", kTermX, kTermY), "-fn", "fixed", "-bg", kTermBg, "-fg",
                                      kTermFg, "-T", "session terminal", "-e", "cat"});
    xterm.stdout_mode = xterm.stderr_mode = platform::Stdio::Null;
    auto terminal = platform::spawn(xterm);
    ASSERT_TRUE(terminal);
    const auto term = window_named("session terminal");
    ASSERT_TRUE(term);
    ASSERT_TRUE(window_named("Velkaro session player"));

    // Record from the home page's button, with its own options.
    click_on("settings", "Velkaro Pro", "#record");
    ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop') && !document.getElementById('stop').disabled", 60s))
        << eval("settings", "document.getElementById('status').textContent").value_or(Json("?")) << "\n"
        << box.log().substr(box.log().size() > 6000 ? box.log().size() - 6000 : 0);
    auto hud = window_named("Velkaro Recording");
    ASSERT_TRUE(hud) << "no record HUD on the screen";

    // The session, about 30 s: a rest and click on the player, a glide at 600 px/s over
    // the desktop, a click into the terminal away from its first line, the pointer parked
    // on the player while three lines are typed, a long fast glide while zoomed, and an
    // idle spell at the end.
    const int button_x = kPlayerX + 60, button_y = kPlayerY + 160;
    xdo({"mousemove", std::to_string(button_x), std::to_string(button_y)});
    std::this_thread::sleep_for(1500ms);
    xdo({"click", "1"});
    std::this_thread::sleep_for(1500ms);
    glide(button_x, button_y, 1850, 1010, 900);
    std::this_thread::sleep_for(1000ms);  // at rest: where the arrow's tip is against the log
    glide(1850, 1010, 650, 1010, 600);     // the known speed
    std::this_thread::sleep_for(500ms);
    glide(650, 1010, kTermX + 480, kTermY + 300, 900);
    xdo({"click", "1"});
    glide(kTermX + 480, kTermY + 300, button_x + 120, button_y, 1200);
    std::this_thread::sleep_for(800ms);
    for (const char* line : {"echo the camera frames what I type", "ls -l /tmp", "echo away from the pointer"}) {
        xdo({"type", "--delay", "110", line});
        xdo({"key", "Return"});
        std::this_thread::sleep_for(400ms);
    }
    xdo({"mousemove", std::to_string(button_x), std::to_string(button_y), "click", "1"});
    std::this_thread::sleep_for(1200ms);
    glide(button_x, button_y, 200, 1000, 4000);  // 1500 px in under 0.4 s, from rest, zoomed
    xdo({"click", "1"});
    std::this_thread::sleep_for(6s);  // idle

    // Stop on the HUD.
    click_on("record-hud", "Velkaro Recording", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 90s))
        << eval("settings", "document.getElementById('status').textContent").value_or(Json("?"));
    auto path = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    const std::string raw = path->get<std::string>();
    player->signal_group(SIGTERM);  // it says what it played as it ends
    (void)player->wait_for(10s);
    const std::string told = platform::read_to_end(std::move(told_pipe));

    // Open it from the library; the editor says the cursor is in the picture (no scheme
    // applied: the home page recorded the system cursor).
    click_on("settings", "Velkaro Pro", "#recordings li.recording button.open");
    ASSERT_TRUE(wait_page("zoom-export", "!!document.getElementById('export') && !document.getElementById('export').disabled", 60s));
    EXPECT_TRUE(wait_page("zoom-export", "!!document.querySelector('[data-ui-id=\"inspector.cursor.baked\"]')", 30s));
    EXPECT_TRUE(wait_page("zoom-export", "document.querySelector('[data-ui-id=\"inspector.cursor.size\"] input, [data-ui-id=\"inspector.cursor.size\"]').disabled === true", 10s));
    if (std::getenv("VELKARO_SCREENSHOT_DIR")) {
        (void)screenshot("zoom-export", shots() / "publish_editor_en.png");
        set_language("zh-CN");
        std::this_thread::sleep_for(500ms);
        (void)screenshot("zoom-export", shots() / "publish_editor_zh.png");
        set_language("en");
    }

    // Both films from one export dialog: the default preset first, then the vertical one
    // under a name of its own.
    click_on("zoom-export", test::kEditorTitles, "#export");
    ASSERT_TRUE(wait_page("zoom-export", "!!document.getElementById('export-go')", 10s));
    auto set_field = [&](const char* id, const std::string& value, const char* event) {
        return eval("zoom-export", fmt::format("(() => {{ const el = document.querySelector('[data-ui-id=\"{}\"]'); el.value = {}; "
                                               "el.dispatchEvent(new Event('{}', {{bubbles: true}})); return el.value; }})()",
                                               id, Json(value).dump(), event));
    };
    auto export_now = [&]() -> std::string {
        click_on("zoom-export", test::kEditorTitles, "#export-go");
        EXPECT_TRUE(wait_page("zoom-export", "window.__editor.store.state.exportJob.value.state === 'running'", 30s));
        EXPECT_TRUE(wait_page("zoom-export", "window.__editor.store.state.exportJob.value.state === 'done'", 300s))
            << eval("zoom-export", "JSON.stringify(window.__editor.store.state.exportJob.value)").value_or(Json("?"));
        auto p = eval("zoom-export", "window.__editor.store.state.exportJob.value.path");
        return p && p->is_string() ? p->get<std::string>() : std::string();
    };
    const std::string wide = export_now();
    ASSERT_FALSE(wide.empty());
    ASSERT_TRUE(set_field("export.preset", "vertical", "change"));
    // The preset is this export's: the dialog takes it, the project's own options stay.
    ASSERT_TRUE(wait_page("zoom-export", "document.querySelector('[data-ui-id=\"export.preset\"]').value === 'vertical'", 10s));
    EXPECT_TRUE(wait_page("zoom-export", "window.__editor.model().doc.exportOptions.resolution !== 1920", 2s));
    ASSERT_TRUE(set_field("export.name", fs::path(raw).stem().string() + "_vertical", "input"));
    const std::string vertical = export_now();
    ASSERT_FALSE(vertical.empty());
    EXPECT_NE(vertical, wide);

    // What the editor's preview shows of this recording (a still desktop: a low bitrate,
    // key frames far apart, so it plays a smooth-preview copy): at each moment the
    // picture the wide film has there, never a grey or torn copy.
    click_on("zoom-export", test::kEditorTitles, "[data-ui-id=\"export.close\"]");
    ASSERT_TRUE(wait_page("zoom-export", "!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
    ASSERT_TRUE(wait_page("zoom-export", "['ready', 'failed', 'none'].includes(window.__editor.store.state.media.value.proxy.state)", 180s))
        << eval("zoom-export", "JSON.stringify(window.__editor.store.state.media.value.proxy)").value_or(Json("?"));
    {
        const auto editor = window_named(test::kEditorTitles);
        ASSERT_TRUE(editor);
        const fs::path dir = shots();
        fs::create_directories(dir);
        auto png_of = [&](std::vector<std::string> args, const fs::path& png) {
            args.insert(args.begin(), {"-v", "error", "-y"});
            args.insert(args.end(), {"-frames:v", "1", "-vf", "scale=640:360", png.string()});
            return box.run("ffmpeg", args, 30s).status.code == 0 && fs::exists(png);
        };
        auto ssim = [&](const fs::path& a, const fs::path& b) {
            auto out = box.run("ffmpeg", {"-v", "info", "-i", a.string(), "-i", b.string(), "-lavfi",
                                          "[0:v]format=gray[a];[1:v]format=gray[b];[a][b]ssim", "-f", "null", "-"},
                               30s);
            const std::string err = out.stderr_text();
            const auto at = err.find("All:");
            return at == std::string::npos ? -1.0 : std::stod(err.substr(at + 4));
        };
        const std::string plays = eval("zoom-export", "decodeURIComponent(document.getElementById('preview').currentSrc)").value_or(Json("?")).dump();
        for (double t : {2.0, 6.5, 11.0, 15.5, 20.0}) {
            SCOPED_TRACE(t);
            ASSERT_TRUE(eval("zoom-export", fmt::format("window.__shown = null; window.__editor.showFilm({}).then((r) => {{ window.__shown = r; }}); 1", t)));
            ASSERT_TRUE(wait_page("zoom-export", "!!window.__shown", 20s));
            std::this_thread::sleep_for(400ms);
            auto r = eval("zoom-export", "(() => { const b = document.querySelector('.ed-frame').getBoundingClientRect(); "
                                         "return [b.left, b.top, b.width, b.height].map(Math.round); })()");
            ASSERT_TRUE(r && r->is_array());
            const int w = (*r)[2].get<int>() & ~1, h = (*r)[3].get<int>() & ~1;
            ASSERT_GT(w, 300);
            const auto shown = dir / fmt::format("publish-preview-{}.png", int(t * 10));
            const auto frame = dir / fmt::format("publish-film-{}.png", int(t * 10));
            ASSERT_TRUE(png_of({"-f", "x11grab", "-video_size", fmt::format("{}x{}", w, h), "-i",
                                fmt::format("{}+{},{}", x.display, editor->x + (*r)[0].get<int>(), editor->y + (*r)[1].get<int>())},
                               shown));
            ASSERT_TRUE(png_of({"-ss", fmt::format("{:.3f}", t), "-i", wide}, frame));
            const double alike = ssim(shown, frame);
            std::fprintf(stderr, "preview against the film at %.1f s: SSIM %.3f\n", t, alike);
            EXPECT_GE(alike, 0.85) << "the preview (playing " << plays << ") against the film: " << shown;
        }
    }

    if (const char* keep = std::getenv("VELKARO_KEEP_FILMS"); keep && *keep) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        for (const auto& f : fs::directory_iterator(fs::path(raw).parent_path(), ec))
            fs::copy_file(f.path(), fs::path(keep) / f.path().filename(), fs::copy_options::overwrite_existing, ec);
        fs::copy_file(vertical, fs::path(keep) / "vertical.mp4", fs::copy_options::overwrite_existing, ec);
        fs::copy_file(wide, fs::path(keep) / "wide.mp4", fs::copy_options::overwrite_existing, ec);
        test::spit(fs::path(keep) / "velkaro.log", box.log());
    }

    // ---- The raw recording ----
    // No frame dropped.
    const std::string log = box.log();
    const auto m = velkaro::test::regex(R"(\[WGC\] Capture accounting: ([0-9]+) frames, ([0-9]+) dropped)").find(log);
    ASSERT_TRUE(m);
    const std::string frames(*m->group(1)), dropped(*m->group(2));
    EXPECT_GT(std::stoul(frames), 600u);
    EXPECT_EQ(dropped, "0") << "frames dropped in " << frames;
    // Sound on the picture: every beep within 20 ms of its flash, as the player played them.
    const auto played = export_quality::played_gaps(told);
    ASSERT_GE(played.size(), 6u) << told;
    const double played_gap = export_quality::quantile(played, 0.5);
    auto check_sync = [&](const std::string& film, const char* what, std::size_t at_least) {
        const auto offsets = export_quality::beep_offsets(export_quality::red_bar_onsets("ffmpeg", film),
                                                          export_quality::tone_onsets("ffmpeg", film), 0.5);
        EXPECT_GE(offsets.size(), at_least) << what;
        std::string all;
        for (double o : offsets) all += fmt::format(" {:.1f}", (o - played_gap) * 1000);
        std::fprintf(stderr, "%s: beep minus flash, ms:%s\n", what, all.c_str());
        for (double o : offsets) EXPECT_NEAR(o - played_gap, 0.0, 0.020) << what << ": a beep " << o * 1000 << " ms from its flash";
    };
    check_sync(raw, "raw", played.size());
    // No HUD pixel in any frame: the HUD's place shows the plain desktop under it.
    std::size_t hud_pixels = 0;
    const double fps = export_quality::frame_rate("ffmpeg", raw);
    const std::string mouse_log = (fs::path(raw).parent_path() / (fs::path(raw).stem().string() + "_mouse.json")).string();
    auto events = input::load_input_log(mouse_log);
    ASSERT_TRUE(events) << events.error().message;
    std::optional<std::pair<double, double>> tip;  // the arrow's drawn top-left against its hotspot
    std::vector<double> lead;
    export_quality::for_each_frame("ffmpeg", raw, 1920, 1080, [&](std::size_t i, const std::vector<std::uint8_t>& px) {
        auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * 1920 + x) * 3]; };
        const double t = i / fps * 1000.0;
        const auto p = export_quality::pointer_at(*events, t);
        // The HUD's place (but where the recorded arrow is, going to the HUD's Stop: the log
        // and the picture agree within a frame, checked below, so a frame either side counts).
        const auto at_hud = [&](double when) {
            const auto q = export_quality::pointer_at(*events, when);
            return q && q->first > hud->x - 40 && q->first < hud->x + hud->width + 10 && q->second > hud->y - 40 &&
                   q->second < hud->y + hud->height + 10;
        };
        const double frame_ms = 1000.0 / fps;
        const bool arrow_there = at_hud(t - frame_ms) || at_hud(t) || at_hud(t + frame_ms);
        if (!arrow_there)
            for (int y = hud->y; y < hud->y + hud->height; ++y)
                for (int x = hud->x; x < hud->x + hud->width; ++x) hud_pixels += !near_colour(at(x, y), kBackdrop, 60);
        // The arrow on the desktop's bottom strip: at rest (calibration) and in the glide.
        if (!p || p->second < 990 || p->second > 1030) return true;
        int minx = 1920, miny = 1080;
        for (int y = 985; y < 1075; ++y)  // below the home window
            for (int x = std::max(0, int(p->first) - 120); x < std::min(1920, int(p->first) + 120); ++x)
                if (!near_colour(at(x, y), kBackdrop, 90)) {
                    minx = std::min(minx, x);
                    miny = std::min(miny, y);
                }
        if (minx == 1920) return true;
        const bool resting = std::abs(p->first - 1850) < 1;
        if (resting) tip = std::pair{minx - p->first, miny - p->second};
        else if (tip && p->first < 1800 && p->first > 700)
            lead.push_back(std::hypot(minx - tip->first - p->first, miny - tip->second - p->second));
        return true;
    });
    EXPECT_EQ(hud_pixels, 0u) << "HUD pixels in the raw recording";
    ASSERT_TRUE(tip) << "the arrow was not found at rest";
    ASSERT_GT(lead.size(), 30u);
    EXPECT_LE(export_quality::quantile(lead, 0.95), 20.0) << "the logged pointer against the recorded arrow in motion, median "
                                                          << export_quality::quantile(lead, 0.5);

    // ---- The wide film ----
    EXPECT_EQ(ffprobe_stream(wide, "width,height"), "1920\n1080\n");
    check_sync(wide, "wide film", 2);
    double last_input = 0;
    for (const auto& e : *events) {
        // The stop on the HUD is the session's end, not its last input.
        const bool on_hud = e.x >= hud->x && e.x < hud->x + hud->width && e.y >= hud->y && e.y < hud->y + hud->height;
        if (e.type != "keyup" && e.type != "mark" && e.type != "away" && !on_hud) last_input = std::max(last_input, e.t / 1000.0);
    }
    const auto keys = typed_keys(*events, term->x, term->y);
    ASSERT_GE(keys.size(), 60u);
    // The camera the exports drew, planned by the export's code from the recording.
    auto wide_camera = export_quality::plan_export_camera("ffmpeg", raw, mouse_log, "16:9", 1080);
    ASSERT_TRUE(wide_camera);
    EXPECT_GE(typed_in_view_pct(*wide_camera, keys), 90.0) << "keys whose text was in the wide film's view";
    EXPECT_LE(wide_camera->max_pan_from_rest(), 60.0) << "output pixels of a start from rest, wide film";
    for (double t = last_input + 4.0; t < last_input + 5.5; t += 0.1)
        EXPECT_LE(wide_camera->zoom_at(t), 1.01) << "still zoomed " << t - last_input << " s after the last input";
    // And the film shows the whole picture then, as the raw recording does.
    std::vector<std::uint8_t> film_frame, raw_frame;
    const double idle_at = last_input + 4.5;
    export_quality::for_each_frame("ffmpeg", wide, 480, 270, [&](std::size_t i, const std::vector<std::uint8_t>& px) {
        if (i / fps < idle_at) return true;
        film_frame = px;
        return false;
    });
    export_quality::for_each_frame("ffmpeg", raw, 480, 270, [&](std::size_t i, const std::vector<std::uint8_t>& px) {
        if (i / fps < idle_at) return true;
        raw_frame = px;
        return false;
    });
    ASSERT_EQ(film_frame.size(), raw_frame.size());
    ASSERT_FALSE(film_frame.empty()) << "no frame " << idle_at << " s in";
    double diff = 0;
    for (std::size_t i = 0; i < film_frame.size(); ++i) diff += std::abs(int(film_frame[i]) - int(raw_frame[i]));
    EXPECT_LT(diff / film_frame.size(), 12.0) << "the wide film still zoomed " << idle_at - last_input << " s after the last input";

    // ---- The vertical film ----
    EXPECT_EQ(ffprobe_stream(vertical, "width,height"), "1080\n1920\n");
    auto vertical_camera = export_quality::plan_export_camera("ffmpeg", raw, mouse_log, "9:16", 1920);
    ASSERT_TRUE(vertical_camera);
    EXPECT_EQ(vertical_camera->out_w, 1080u);
    EXPECT_EQ(vertical_camera->out_h, 1920u);
    EXPECT_GE(typed_in_view_pct(*vertical_camera, keys), 90.0) << "keys whose text was in the vertical film's view";
    EXPECT_LE(vertical_camera->max_pan_from_rest(), 60.0) << "output pixels of a start from rest, vertical film";
}

// A recording made from the home page with the home window on the screen beside a
// terminal: the director's screen text of it holds the terminal's words, none of the home
// window's (the program's own window, not what was recorded for the film).
TEST_F(PublishJourney, TheScreenTextOfARecordingLeavesOutTheProgramsOwnWindows) {
    ASSERT_TRUE(start_sound()) << "no pulseaudio";
    ASSERT_TRUE(start_window_manager());
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled"));
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"systemAudioDevice", "__auto__"}}}}));
    auto xterm = box.command("xterm", {"-geometry", "40x6+20+700", "-fa", "DejaVu Sans Mono", "-fs", "22", "-bg", "white", "-fg",
                                      "black", "-T", "session terminal", "-e", "sh", "-c",
                                      "printf 'Quarterly figures ready\\nMarketing budget approved\\n'; exec cat"});
    xterm.stdout_mode = xterm.stderr_mode = platform::Stdio::Null;
    auto terminal = platform::spawn(xterm);
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(window_named("session terminal"));
    const auto home = window_named("Velkaro Pro");
    ASSERT_TRUE(home);
    // The home window's longer words as it shows them.
    auto shown = eval("settings", "document.body.innerText");
    ASSERT_TRUE(shown && shown->is_string());
    std::vector<std::string> home_words;
    {
        const std::string text = shown->get<std::string>();
        const Regex word = velkaro::test::regex("[A-Za-z]{7,}");
        for (const auto& w : velkaro::test::captures(word, text, 0))
            if (std::find(home_words.begin(), home_words.end(), w) == home_words.end()) home_words.push_back(w);
    }
    ASSERT_GE(home_words.size(), 5u);

    click_on("settings", "Velkaro Pro", "#record");
    ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop') && !document.getElementById('stop').disabled", 60s));
    xdo({"mousemove", "1700", "500"});
    std::this_thread::sleep_for(8s);
    click_on("record-hud", "Velkaro Recording", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 90s));
    auto path = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    const std::string raw = path->get<std::string>();

    auto ffmpeg = media_io::find_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    director::ScanRequest rq;
    rq.video_path = raw;
    auto reply = director::ai_director_run_with(*ffmpeg, rq, {});
    ASSERT_TRUE(reply) << reply.error().message;
    const Json& scenes = (*reply)["scenes"];
    ASSERT_FALSE(scenes.empty());
    std::string all;
    for (const auto& s : scenes) all += s["text"].get<std::string>() + "\n";
    EXPECT_NE(all.find("Quarterly"), std::string::npos) << "the terminal's words are not in the screen text:\n" << all;
    std::vector<std::string> leaked;
    for (const auto& w : home_words)
        if (all.find(w) != std::string::npos) leaked.push_back(w);
    EXPECT_TRUE(leaked.empty()) << "the home window's words in the screen text: " << fmt::format("{}", fmt::join(leaked, ", "))
                                << "\n" << all;
    // The only click of the recording is the HUD's Stop: the program's own, none of the
    // recording's inputs.
    for (const auto& e : (*reply)["events"]) EXPECT_NE(e.value("type", ""), "click") << e.dump();
}

// The day browser opened from the radial menu while a screen recording runs: the film holds
// none of it (the program's own control window), only the desktop behind it.
TEST_F(PublishJourney, TheDayBrowserOpenedWhileRecordingIsNotInTheFilm) {
    ASSERT_TRUE(start_sound()) << "no pulseaudio";
    ASSERT_TRUE(start_window_manager());
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled"));
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root')?.dataset.listening === '1'", 60s));
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"systemAudioDevice", "__auto__"}}}}));
    // The home window low on the screen, out of the browser's way: behind the browser
    // lies the plain desktop all along.
    auto home = window_named("Velkaro Pro");
    ASSERT_TRUE(home);
    xdo({"windowmove", "--sync", std::to_string(home->id), "1100", "660"});
    std::this_thread::sleep_for(500ms);
    home = window_named("Velkaro Pro");
    ASSERT_TRUE(home);
    click_on("settings", "Velkaro Pro", "#record");
    ASSERT_TRUE(wait_page("record-hud", "!!document.getElementById('stop') && !document.getElementById('stop').disabled", 60s));
    xdo({"mousemove", "--sync", "600", "600"});
    xdo({"key", "alt+q"});
    ASSERT_TRUE(wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.radial.browser\"]')", 10s));
    click_on("daily", "Velkaro DailyMode", "[data-ui-id=\"daily.radial.browser\"]");
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'browser' && "
                                   "document.querySelector('.dm-root').dataset.surface === 'whole'", 20s));
    auto r = eval("daily", "(() => { const b = document.querySelector('.dm-browser').getBoundingClientRect();"
                           "return [window.screenX + b.left, window.screenY + b.top, b.width, b.height]; })()");
    ASSERT_TRUE(r && r->is_array());
    const int px = static_cast<int>((*r)[0].get<double>()), py = static_cast<int>((*r)[1].get<double>());
    const int pw = static_cast<int>((*r)[2].get<double>()) & ~1, ph = static_cast<int>((*r)[3].get<double>()) & ~1;
    ASSERT_GT(pw, 100);
    ASSERT_TRUE(py + ph < home->y - 40 || px + pw < home->x - 40) << "the browser is over the home window";
    xdo({"mousemove", "--sync", "1910", "1070"});
    std::this_thread::sleep_for(4s);
    click_on("daily", "Velkaro DailyMode", "[data-ui-id=\"daily.browser.close\"]");
    ASSERT_TRUE(wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle'", 10s));
    xdo({"mousemove", "--sync", "1910", "1070"});
    std::this_thread::sleep_for(1500ms);
    // What lies behind the browser, as the screen shows it now.
    std::vector<std::uint8_t> behind;
    {
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), px, py, static_cast<unsigned>(pw), static_cast<unsigned>(ph),
                                AllPlanes, ZPixmap);
        ASSERT_NE(img, nullptr);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                behind.insert(behind.end(), {static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
                                             static_cast<std::uint8_t>(p & 0xff)});
            }
        XDestroyImage(img);
    }
    click_on("record-hud", "Velkaro Recording", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 90s));
    auto path = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    auto out = box.run("ffmpeg", {"-v", "error", "-i", path->get<std::string>(), "-vf",
                                  fmt::format("fps=2,crop={}:{}:{}:{}", pw, ph, px, py), "-f", "rawvideo", "-pix_fmt", "rgb24",
                                  "pipe:1"},
                       60s);
    ASSERT_EQ(out.status.code, 0) << out.stderr_text();
    const auto& bytes = out.stdout_bytes;
    std::size_t frames = 0, worst = 0;
    for (std::size_t at = 0; at + behind.size() <= bytes.size(); at += behind.size(), ++frames) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < behind.size(); i += 3) {
            bool d = false;
            for (int c = 0; c < 3; ++c) d = d || std::abs(int(static_cast<std::uint8_t>(bytes[at + i + c])) - int(behind[i + c])) > 48;
            n += d;
        }
        worst = std::max(worst, n);
    }
    EXPECT_GE(frames, 8u);
    const std::size_t pixels = behind.size() / 3;
    EXPECT_LT(worst, pixels / 100) << "pixels of the day browser in the film: " << worst << " of " << pixels;
}

}  // namespace
