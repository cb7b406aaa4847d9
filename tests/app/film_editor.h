// The editor in the real program under a private X server with openbox, as the tests of
// its preview against the film and of the person's work drive it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "mcp_call.h"
#include "page_program.h"
#include "support/sound_server.h"
#include "util/base64.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A named namespace, not an unnamed one: GoogleTest wants one fixture class for all of a
// suite's tests, and the suite's tests are in more than one translation unit.
namespace film_editor {

using Rect = test::ScreenBox;

class FilmEditor : public test::EditorPageProgram {
protected:
    FilmEditor() : EditorPageProgram("1600x1000x24") {}

    void start_with(Json settings = Json::object()) {
        ASSERT_TRUE(start_window_manager());
        ASSERT_TRUE(sound.start(box.root / "pulse")) << "no sound server";
        box.extra_env.emplace_back("PULSE_SERVER", sound.server());
        fs::create_directories(box.app_dir());
        settings["recordingSavePath"] = box.root.string();
        std::ofstream(box.app_dir() / "settings.json") << settings.dump();
        start_program();
    }

    // The edit exported from the dialog (`film`), and where the preview's picture is on the
    // screen (`frame`); the folder of the case's pictures made.
    void export_and_find_the_preview(std::string& film, Rect& frame) {
        film = export_from_dialog();
        ASSERT_TRUE(fs::exists(film)) << film;
        frame = screen_rect(".ed-frame");
        ASSERT_GT(frame.w, 300);
        fs::create_directories(shots());
    }
    // A 12 s recording named `name` open in the editor, and a picture card to put in it.
    void open_a_recording_and_a_card(const std::string& name, fs::path& video, fs::path& card) {
        video = make_recording(name, 12);
        card = make_title_card();
        ASSERT_FALSE(card.empty());
        ASSERT_NO_FATAL_FAILURE(start_with());
        ASSERT_NO_FATAL_FAILURE(open_recording(video));
    }
    // A picture card (colour bars, 1280x720) in the test's folder; empty when FFmpeg failed.
    fs::path make_title_card() {
        const auto card = box.root / "title.png";
        const auto made = box.run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=1280x720", "-frames:v", "1", card.string()}, 60s);
        return made.status.code == 0 ? card : fs::path();
    }
    // A recording with a moving picture, a tone and an input log: the pointer glides about
    // and clicks now and then.
    fs::path make_recording(const std::string& name, int seconds = 12) {
        const auto video = box.root / (name + ".mp4");
        auto made = box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=" + std::to_string(seconds),
                                       "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-vf",
                                       "scale=out_color_matrix=bt709,format=yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                                       "-color_trc", "bt709", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", "-shortest", video.string()}, 60s);
        EXPECT_EQ(made.status.code, 0) << made.stderr_text();
        Json log = Json::array();
        for (int ms = 0; ms <= seconds * 1000; ms += 100)
            log.push_back({{"t", ms}, {"x", 300 + (ms / 10) % 700}, {"y", 200 + (ms / 25) % 300}, {"type", "move"}});
        for (int ms = 1500; ms < seconds * 1000; ms += 2500) log.push_back({{"t", ms}, {"x", 300 + (ms / 10) % 700}, {"y", 200 + (ms / 25) % 300}, {"type", "click"}});
        std::stable_sort(log.begin(), log.end(), [](const Json& a, const Json& b) { return a["t"].get<int>() < b["t"].get<int>(); });
        std::ofstream(box.root / (name + "_mouse.json")) << log.dump();
        return video;
    }

    // What a screen recorder makes of a desktop that changes little: a notes window and a
    // terminal of small text, a line typed after 5 s, the pointer gliding about (its input
    // log beside it), at the recorder's own settings (x264 "veryfast", quality 23, key
    // frames 8.3 s apart): a fraction of a megabit a second.
    fs::path make_still_desktop(const std::string& name, int seconds) {
        const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
        const char* words[] = {"meeting", "agenda", "budget", "report", "draft", "review", "commit", "build", "release", "notes"};
        std::string notes, term;
        for (int i = 0; i < 30; ++i) {
            for (int j = 0; j < 6 + i % 5; ++j) notes += std::string(words[(i * 3 + j * 7) % 10]) + " ";
            notes += "\n";
        }
        for (int i = 0; i < 18; ++i)
            term += "$ make " + std::string(words[i % 10]) + " --jobs " + std::to_string(i + 1) + " && ./run " + words[(i * 7) % 10] + "\n";
        std::ofstream(box.root / "notes.txt") << notes;
        std::ofstream(box.root / "term.txt") << term;
        const auto video = box.root / (name + ".mp4");
        const std::string d = std::to_string(seconds);
        auto made = box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=0x2e3f52:s=1280x720:r=30:d=" + d, "-f", "lavfi", "-i",
                                       "color=c=black:s=12x18:r=30:d=" + d, "-f", "lavfi", "-i", "sine=frequency=330:duration=" + d, "-filter_complex",
                                       "[0:v]drawbox=x=0:y=0:w=iw:h=28:color=0x202020:t=fill,drawbox=x=90:y=70:w=620:h=520:color=0xf4f4f4:t=fill,"
                                       "drawbox=x=90:y=70:w=620:h=26:color=0xc8c8c8:t=fill,"
                                       "drawtext=fontfile=" + font + ":textfile=" + (box.root / "notes.txt").string() +
                                           ":fontsize=13:fontcolor=0x222222:x=100:y=104:line_spacing=3,"
                                       "drawbox=x=760:y=140:w=460:h=400:color=0x101010:t=fill,"
                                       "drawtext=fontfile=" + mono + ":textfile=" + (box.root / "term.txt").string() +
                                           ":fontsize=12:fontcolor=0x30e030:x=770:y=150:line_spacing=6,"
                                       "drawtext=fontfile=" + font + ":text='typed line appears here':fontsize=13:fontcolor=black:x=100:y=560:enable='gte(t,5)'[bg];"
                                       "[bg][1:v]overlay=x='300+200*sin(t/3)':y='300+120*cos(t/4)'[v]",
                                       "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p",
                                       "-c:a", "aac", "-shortest", video.string()}, 60s);
        EXPECT_EQ(made.status.code, 0) << made.stderr_text();
        Json log = Json::array();
        for (int ms = 0; ms <= seconds * 1000; ms += 100)
            log.push_back({{"t", ms}, {"x", std::lround(300 + 200 * std::sin(ms / 3000.0))}, {"y", std::lround(300 + 120 * std::cos(ms / 4000.0))}, {"type", "move"}});
        std::ofstream(box.root / (name + "_mouse.json")) << log.dump();
        return video;
    }

    void open_recording(const fs::path& video) {
        ASSERT_TRUE(hand_to_editor(video));
        wait_editor_ready();
    }
    void wait_editor_ready() {
        ASSERT_TRUE(wait_page(editor_holds(5) + " && window.__editor.store.state.phase.value === 'ready' && "
                              "(() => { const v = document.getElementById('preview'); return !!v && v.readyState >= 2; })() && "
                              "window.__editor.store.state.media.value.plan.state !== 'loading'",
                              90s))
            << box.log();
    }
    // The smooth preview copy is ready and the picture element plays its copy without a
    // sound track, once the back end has made it (and, if `with_sound`, the sound's pieces).
    void wait_for_preview_tracks(bool with_sound) {
        ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.proxy.state === 'ready'", 120s))
            << model("window.__editor.store.state.media.value.proxy");
        (void)wait_page(std::string("(() => { const m = window.__editor.store.state.media.value; return !!m.tracks && m.tracks.for === m.previewPath && ") +
                            (with_sound ? "!!m.tracks.sound && " : "") +
                            "!!m.tracks.picture && document.getElementById('preview').src.endsWith(encodeURIComponent(m.tracks.picture)); })()",
                        120s);
    }
    bool apply(const Json& ops) {
        auto r = eval("window.__editor.store.actions.apply(" + ops.dump() + ").rejected.length === 0");
        return r && *r == true;
    }

    // Where an element of the editor's page is on the screen.
    Rect screen_rect(const std::string& selector) {
        auto r = eval("(() => { const b = document.querySelector(" + Json(selector).dump() +
                      ").getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()");
        if (!r || !r->is_array()) return {};
        const auto [ox, oy] = page_origin();
        return {ox + static_cast<int>(std::lround((*r)[0].get<double>())), oy + static_cast<int>(std::lround((*r)[1].get<double>())),
                static_cast<int>((*r)[2].get<double>()), static_cast<int>((*r)[3].get<double>())};
    }
    // The gray pixels the screen shows in `r`, scaled to `w` x `h`.
    std::string grab_gray(const Rect& r, int w = 320, int h = 180) {
        auto out = box.run("ffmpeg", {"-v", "error", "-f", "x11grab", "-video_size", std::to_string(r.w) + "x" + std::to_string(r.h), "-i",
                                      x.display + "+" + std::to_string(r.x) + "," + std::to_string(r.y), "-frames:v", "1", "-vf",
                                      "scale=" + std::to_string(w) + ":" + std::to_string(h) + ",format=gray", "-f", "rawvideo", "pipe:1"},
                          20s);
        return out.status.code == 0 ? out.stdout_bytes : std::string();
    }
    static double mean_abs_diff(const std::string& a, const std::string& b) {
        if (a.empty() || a.size() != b.size()) return -1;
        double s = 0;
        for (std::size_t i = 0; i < a.size(); ++i) s += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
        return s / static_cast<double>(a.size());
    }
    // The editor's X window (openbox frames it, so it is searched by its title).
    // The editor window by the titles its openers give it.
    std::string editor_xid() { return xid_of(test::kEditorTitles); }
    // A search can come back empty while another client's window comes or goes (a page's
    // web process, a tooltip), so it is made again for a few seconds before giving up.
    std::string xid_of(const std::string& title) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        do {
            auto cmd = box.command("xdotool", {"search", "--name", title});
            platform::WaitOptions w;
            w.timeout = 10s;
            auto out = platform::run_to_completion(cmd, w);
            if (out && out->status.code == 0) {
                std::string id = out->stdout_text();
                id = id.substr(0, id.find('\n'));
                if (!id.empty()) return id;
            }
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < until);
        return {};
    }
    // Where the editor's page starts on the screen: its X window's place (openbox frames it,
    // so the page's own screenX counts the frame).
    std::pair<int, int> page_origin(const std::string& title = test::kEditorTitles) {
        const std::string id = xid_of(title);
        if (id.empty()) {
            ADD_FAILURE() << "no window titled " << title;
            return {0, 0};
        }
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(dpy, static_cast<Window>(std::stoul(id)), DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
        return {rx, ry};
    }
    // The middle of an element of the editor's page on the screen, scrolled into view.
    std::pair<int, int> centre_of(const std::string& selector) {
        auto r = eval("(() => { const n = document.querySelector(" + Json(selector).dump() +
                      "); if (!n) return null; n.scrollIntoView({block: 'nearest'}); const b = n.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()");
        if (!r || !r->is_array()) return {-1, -1};
        const auto [ox, oy] = page_origin();
        return {ox + static_cast<int>(std::lround((*r)[0].get<double>())), oy + static_cast<int>(std::lround((*r)[1].get<double>()))};
    }
    void click_at(std::pair<int, int> p) {
        xdotool({"mousemove", std::to_string(p.first + 1), std::to_string(p.second)});
        xdotool({"mousemove", "--sync", std::to_string(p.first), std::to_string(p.second), "click", "1"});
    }
    // A real click on an element of the home window's page.
    void press_home(const std::string& selector) {
        ASSERT_TRUE(PageProgram::wait_page("settings", "!!document.querySelector(" + Json(selector).dump() + ")", 20s)) << "no " << selector;
        auto r = PageProgram::eval("settings", "(() => { const n = document.querySelector(" + Json(selector).dump() +
                                                   "); n.scrollIntoView({block: 'nearest'}); const b = n.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()");
        ASSERT_TRUE(r && r->is_array()) << selector;
        const auto [ox, oy] = page_origin("Velkaro Pro");
        click_at({ox + static_cast<int>(std::lround((*r)[0].get<double>())), oy + static_cast<int>(std::lround((*r)[1].get<double>()))});
    }
    // A real click on the editor's control `id` (its data-ui-id).
    void press(const std::string& id) {
        const std::string sel = "[data-ui-id=\"" + id + "\"]";
        ASSERT_TRUE(wait_page("!!document.querySelector(" + Json(sel).dump() + ")", 20s)) << "no " << id;
        reveal(id, [this](const std::string& s) { click_at(centre_of(s)); });
        const auto p = centre_of(sel);
        ASSERT_GE(p.first, 0) << id;
        click_at(p);
    }
    // Where source time t lies on a timeline lane, on the screen.
    std::pair<int, int> lane_at(double t, const std::string& lane) {
        auto r = eval("(() => { const v = window.__editor.store.state.view.value; const b = document.querySelector(" + Json(lane).dump() +
                      ").getBoundingClientRect(); return [b.left + (" + std::to_string(t) + " - v.scroll) * v.pxPerSec, b.top + b.height / 2]; })()");
        if (!r || !r->is_array()) return {-1, -1};
        const auto [ox, oy] = page_origin();
        return {ox + static_cast<int>(std::lround((*r)[0].get<double>())), oy + static_cast<int>(std::lround((*r)[1].get<double>()))};
    }
    // How the picture moved over a run of screen grabs: the diffs, and whether it kept
    // moving (a busy machine may hold a frame for a moment at a cut, a stalled preview
    // holds it).
    struct Motion {
        std::string diffs;
        int still = 0, longest = 0;
        // The picture may hold for a second at most where playback seeks (a cut: the engine
        // decodes from the key frame before it, and the start of play), and stands still in no
        // more than one in `per` of the `n` intervals.
        bool kept_moving(std::size_t n, int per = 3) const { return longest <= 4 && still * per <= static_cast<int>(n); }
    };
    static Motion motion(const std::vector<std::string>& pictures) {
        Motion m;
        int run = 0;
        for (std::size_t i = 1; i < pictures.size(); ++i) {
            const double d = mean_abs_diff(pictures[i], pictures[i - 1]);
            m.diffs += std::to_string(d).substr(0, 4) + " ";
            run = d < 0.5 ? run + 1 : 0;
            m.still += d < 0.5 ? 1 : 0;
            m.longest = std::max(m.longest, run);
        }
        return m;
    }
    // A key pressed in the editor window, as a person types it.
    void key(const std::string& k) {
        const std::string id = editor_xid();
        ASSERT_FALSE(id.empty()) << "no editor window";
        xdotool({"windowactivate", "--sync", id});
        xdotool({"key", "--clearmodifiers", k});
    }

    // A PNG of `w` x `h` of what the screen shows in `r`.
    bool grab_png(const Rect& r, const fs::path& png, int w = 640, int h = 360) {
        auto out = box.run("ffmpeg", {"-v", "error", "-y", "-f", "x11grab", "-video_size", std::to_string(r.w) + "x" + std::to_string(r.h), "-i",
                                      x.display + "+" + std::to_string(r.x) + "," + std::to_string(r.y), "-frames:v", "1", "-vf",
                                      "scale=" + std::to_string(w) + ":" + std::to_string(h), png.string()},
                          20s);
        return out.status.code == 0 && fs::exists(png);
    }
    // A PNG of the film's frame at `t` s, `w` x `h`.
    bool film_png(const std::string& film, double t, const fs::path& png, int w = 640, int h = 360) {
        auto out = box.run("ffmpeg", {"-v", "error", "-y", "-ss", std::to_string(t), "-i", film, "-frames:v", "1", "-vf",
                                      "scale=" + std::to_string(w) + ":" + std::to_string(h), png.string()},
                           30s);
        return out.status.code == 0 && fs::exists(png);
    }
    // The structural similarity of two pictures' brightness (FFmpeg's), over the crop
    // `w:h:x:y` (pixels) when one is given.
    double ssim(const fs::path& a, const fs::path& b, const std::string& crop = "") {
        const std::string cut = crop.empty() ? "" : "crop=" + crop + ",";
        const std::string graph = "[0:v]" + cut + "format=gray[a];[1:v]" + cut + "format=gray[b];[a][b]ssim";
        auto out = box.run("ffmpeg", {"-v", "info", "-i", a.string(), "-i", b.string(), "-lavfi", graph, "-f", "null", "-"}, 30s);
        const std::string err = out.stderr_text();
        const auto at = err.find("All:");
        return at == std::string::npos ? -1 : std::stod(err.substr(at + 4));
    }
    // The share of pixels of a crop (pixels) of a picture whose colour passes `test`.
    double share(const fs::path& png, int x, int y, int w, int h, bool (*test)(int, int, int)) {
        auto out = box.run("ffmpeg", {"-v", "error", "-i", png.string(), "-vf", "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" +
                                      std::to_string(x) + ":" + std::to_string(y) + ",format=rgb24", "-f", "rawvideo", "pipe:1"}, 20s);
        const std::string& px = out.stdout_bytes;
        if (px.size() < 3) return -1;
        std::size_t n = 0;
        for (std::size_t i = 0; i + 2 < px.size(); i += 3)
            n += test(static_cast<unsigned char>(px[i]), static_cast<unsigned char>(px[i + 1]), static_cast<unsigned char>(px[i + 2])) ? 1 : 0;
        return static_cast<double>(n) / static_cast<double>(px.size() / 3);
    }
    // How wide an upright red line is (pixels) in a crop of a picture where it stands on a
    // plain ground: along each row, the red above the row's ground summed and counted in
    // full pixels, the mean over the rows. The red plane of a blend is the blend of the red
    // planes, and a film's or a JPEG's colour planes smear it without changing its sum, so
    // the width is the line's however its edges fall on the pixels (a count of the pixels
    // past a threshold changes by a third from one encoding of the same film to the next).
    double red_line_width(const fs::path& png, int x, int y, int w, int h) {
        auto out = box.run("ffmpeg", {"-v", "error", "-i", png.string(), "-vf", "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" +
                                      std::to_string(x) + ":" + std::to_string(y) + ",format=rgb24", "-f", "rawvideo", "pipe:1"}, 20s);
        const std::string& px = out.stdout_bytes;
        if (w <= 0 || h <= 0 || px.size() < static_cast<std::size_t>(w) * h * 3) return -1;
        double sum = 0;
        for (int row = 0; row < h; ++row) {
            std::vector<int> red(static_cast<std::size_t>(w));
            for (int i = 0; i < w; ++i) red[i] = static_cast<unsigned char>(px[(static_cast<std::size_t>(row) * w + i) * 3]);
            std::vector<int> sorted = red;
            std::nth_element(sorted.begin(), sorted.begin() + w / 2, sorted.end());
            const int ground = sorted[w / 2];
            double above = 0;
            for (int r : red) above += std::max(0, r - ground);
            sum += above / std::max(1, 255 - ground);
        }
        return sum / h;
    }
    // The preview showing the film's frame at output time o, painted.
    void show_film(double o) {
        ASSERT_TRUE(eval("window.__shown = null; window.__editor.showFilm(" + std::to_string(o) + ").then((r) => { window.__shown = r; }); 1"));
        ASSERT_TRUE(wait_page("!!window.__shown", 20s)) << o;
        std::this_thread::sleep_for(300ms);  // the layers painted on the landed picture reach the screen
    }
    // Exported by the dialog's own buttons; the film's path.
    std::string export_from_dialog() {
        press("export.start");
        EXPECT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
        press("export.go");
        EXPECT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s))
            << model("window.__editor.store.state.exportJob.value").dump() << box.log();
        const std::string path = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
        press("export.close");
        EXPECT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
        return path;
    }

    // The window manager's close (Alt+F4 in openbox), as a person closes the window.
    void close_editor_window() {
        const std::string id = editor_xid();
        ASSERT_FALSE(id.empty()) << "no editor window";
        xdotool({"windowactivate", "--sync", id});
        xdotool({"key", "alt+F4"});
        xdotool({"keyup", "alt"});
    }
    bool editor_gone(std::chrono::seconds limit = 10s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (editor_xid().empty()) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
    bool asked() { return wait_page("!!document.querySelector('[data-ui-id=\"close.cancel\"]')", 10s); }

    // A drag with the real pointer from one screen point to another, in a few steps.
    void drag_on_screen(std::pair<int, int> from, std::pair<int, int> to) {
        xdotool({"mousemove", std::to_string(from.first), std::to_string(from.second)});
        xdotool({"mousedown", "1"});
        for (int i = 1; i <= 8; ++i)
            xdotool({"mousemove", std::to_string(from.first + (to.first - from.first) * i / 8), std::to_string(from.second + (to.second - from.second) * i / 8)});
        xdotool({"mouseup", "1"});
    }
    // A point of the preview's frame (shares of it) on the screen.
    std::pair<int, int> frame_at(double fx, double fy) {
        const Rect r = screen_rect(".ed-frame");
        return {r.x + static_cast<int>(std::lround(fx * r.w)), r.y + static_cast<int>(std::lround(fy * r.h))};
    }
    // A select control of the page set to `value` as a person's choice does it.
    bool choose(const std::string& id, const std::string& value) {
        auto r = eval("(() => { const e = document.querySelector('[data-ui-id=\"" + id + "\"]'); if (!e) return false; e.value = " + Json(value).dump() +
                      "; e.dispatchEvent(new Event('change', {bubbles: true})); return true; })()");
        return r && *r == true;
    }

    // What the screen shows of the editor's page, saved for a look.
    void shot(const std::string& name, bool settle = true) {
        if (settle) (void)wait_page("window.__editor.store.state.playing.value || window.__editor.settled()", 10s);
        std::this_thread::sleep_for(200ms);
        const auto [ox, oy] = page_origin();
        auto size = eval("[window.innerWidth, window.innerHeight]");
        if (!size || !size->is_array()) return;
        const fs::path png = shots() / ("journey-" + name + ".png");
        fs::create_directories(png.parent_path());
        const std::string geometry = std::to_string((*size)[0].get<int>()) + "x" + std::to_string((*size)[1].get<int>()) + "+" +
                                     std::to_string(ox) + "+" + std::to_string(oy);
        (void)box.run("import", {"-display", x.display, "-window", "root", "-crop", geometry, "+repage", png.string()}, 30s);
    }
    // A line typed into a text field of the editor, as a person types it.
    void type_into(const std::string& id, const std::string& text) {
        press(id);
        xdotool({"key", "ctrl+a"});
        xdotool({"type", "--delay", "15", text});
        xdotool({"key", "Tab"});
    }

    test::SoundServer sound;  // the preview's video plays its sound as on a person's desktop
    double playhead() { return eval("window.__editor.store.state.playhead.value").value_or(Json(-1.0)).get<double>(); }
};

}  // namespace film_editor

using film_editor::FilmEditor;
using film_editor::Rect;
