// The editor's preview against the film and the person's work against loss, in the real
// program under a private X server with openbox: playback after a reopen runs across a
// cut and a speed range (time and picture), the preview's frames match the export's at
// the same film times for an edit holding every layer, a close with unsaved work asks and
// "Don't save" leaves the project as it was, and work killed before a save is offered at
// the next start.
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

namespace {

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

// After the project is saved and opened again, Play runs the film three times out of three:
// the playhead passes the cut and the 2x stretch, and the picture on the screen changes.
// The playhead is put by a click on the ruler and Play is the transport's button, as a
// person does it.
TEST_F(FilmEditor, PlaybackAfterAReopenRunsAcrossACutAndASpeedRange) {
    const auto video = make_recording("play", 20);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 6}, {"end", 8}}, {{"op", "set_speed"}, {"start", 9}, {"end", 12}, {"speed", 2}}})));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath !== null && !window.__editor.model().dirty", 20s));
    // Reopened from the empty editor's list of recent work.
    ASSERT_TRUE(eval("window.__editor.store.actions.setModel(null); window.__editor.store.state.phase.value = 'empty'; 1"));
    ASSERT_NO_FATAL_FAILURE(press("empty.recent.play.velkaro"));
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());

    for (const double from : {4.2, 9.5, 5.1}) {
        SCOPED_TRACE(from);
        click_at(lane_at(from, ".tl-ruler"));
        ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.playhead.value - " + std::to_string(from) + ") < 0.2", 10s));
        const Rect frame = screen_rect(".ed-frame");
        ASSERT_GT(frame.w, 100);
        // The playhead as the page sees it, five times a second.
        ASSERT_TRUE(eval("window.__times = []; clearInterval(window.__sampler); window.__sampler = setInterval(() => "
                         "window.__times.push(window.__editor.store.state.playhead.value), 200); 1"));
        // The clicks the play button got and what the playing flag went through, told when
        // a press does not take.
        ASSERT_TRUE(eval(R"JS((() => {
          if (window.__unsubPlaying) window.__unsubPlaying();
          window.__clicks = 0;
          window.__playing = [];
          if (!window.__countClicks) {
            window.__countClicks = (e) => { if (e.target.closest && e.target.closest('[data-ui-id="player.play"]')) window.__clicks++; };
            document.addEventListener('click', window.__countClicks, true);
          }
          window.__unsubPlaying = window.__editor.store.state.playing.subscribe((v) => window.__playing.push(v));
          return 1;
        })())JS"));
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        std::vector<std::string> pictures;
        const std::string reached = "window.__times.length > 0 && window.__times[window.__times.length - 1] > " + std::to_string(from + 3.5);
        const auto began = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - began < 8s) {
            std::this_thread::sleep_for(250ms);
            pictures.push_back(grab_gray(frame));
            if (eval(reached).value_or(Json(false)) == true) break;
        }
        EXPECT_TRUE(eval("window.__editor.store.state.playing.value").value_or(Json(false)) == true)
            << "playback stopped by itself; the playhead, five times a second: "
            << eval("JSON.stringify(window.__times)").value_or(Json("?")).dump()
            << "; the playing flag: " << eval("JSON.stringify(window.__playing)").value_or(Json("?")).dump();
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        ASSERT_TRUE(wait_page("!window.__editor.store.state.playing.value", 5s))
            << eval("JSON.stringify({clicks: window.__clicks, playing: window.__playing})").value_or(Json("?"));
        ASSERT_TRUE(eval("clearInterval(window.__sampler); 1"));
        std::vector<double> times;
        for (const auto& v : eval("window.__times").value_or(Json::array())) times.push_back(v.get<double>());
        ASSERT_FALSE(times.empty());
        // Time: it went on past the cut (and for the middle start past the 2x stretch)
        // within 8 s.
        EXPECT_GT(times.back(), from + 3.5) << Json(times).dump();
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1] - 1e-6) << Json(times).dump();
        EXPECT_FALSE(std::any_of(times.begin(), times.end(), [](double t) { return t > 6.05 && t < 7.95; })) << "played inside the cut: " << Json(times).dump();
        // Picture: consecutive grabs differ (the test picture moves every frame) all along.
        const Motion moved = motion(pictures);
        EXPECT_TRUE(moved.kept_moving(pictures.size() - 1)) << "the picture stood still in " << moved.still << " of " << pictures.size() - 1
                                                            << " intervals: " << moved.diffs << "at " << Json(times).dump();
    }
}

// Playback crossing a cut goes on at once: the video plays on after the cut within a few
// frames of the last one before it, on the smooth preview copy (a key frame each second).
// The picture plays a copy without a sound track (the page plays the sound), which the
// engine never leaves standing where a seek landed it: over ten crossings each is a seek
// and a frame, and none has the element loaded anew.
TEST_F(FilmEditor, PlaybackCrossesACutWithoutAStall) {
    const auto video = make_recording("cutplay", 20);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_NO_FATAL_FAILURE(wait_for_preview_tracks(false));
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 6}, {"end", 8}}, {{"op", "del_range"}, {"start", 10.5}, {"end", 12.5}}})));
    // Every load of the picture element from here on: a crossing it had to be loaded anew for.
    ASSERT_TRUE(eval("window.__loads = 0; document.getElementById('preview').addEventListener('loadstart', () => window.__loads++); 1"));
    std::vector<double> gaps;
    std::string told;
    // Five runs give ten crossings; a crossing the video did not play up to (a loaded machine
    // now and then) is not one to measure, and a further run stands in for it.
    std::string unmeasured;
    for (int run = 0; run < 8 && gaps.size() < 10; ++run) {
        SCOPED_TRACE(run);
        click_at(lane_at(4.5, ".tl-ruler"));
        ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.playhead.value - 4.5) < 0.2 && window.__editor.settled()", 10s));
        // At each animation frame: [wall ms, the preview video's time, whether it is seeking].
        ASSERT_TRUE(eval(R"JS((() => {
          window.__frames = [];
          window.__sampling = true;
          const on = (now) => {
            if (!window.__sampling) return;
            const v = document.getElementById('preview');
            if (v) window.__frames.push([now, v.currentTime, v.seeking]);
            requestAnimationFrame(on);
          };
          requestAnimationFrame(on);
          return 1;
        })())JS"));
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        ASSERT_TRUE(wait_page("window.__editor.store.state.playhead.value > 14", 20s)) << playhead();
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        ASSERT_TRUE(eval("window.__sampling = false; 1"));
        const Json frames = eval("window.__frames").value_or(Json::array());
        ASSERT_GT(frames.size(), 20u);
        // Across each cut: the wall time from the last frame before it to the first at which
        // the video has moved on from where it landed after it.
        for (const auto [before, after] : {std::pair{6.0, 8.0}, std::pair{10.5, 12.5}}) {
            double last_before = -1, landed = -1, first_after = -1;
            for (const auto& f : frames) {
                const double at = f[0].get<double>(), t = f[1].get<double>();
                const bool seeking = f[2].get<bool>();
                if (!seeking && t < before && t > before - 1) last_before = at;
                if (last_before < 0 || seeking || t < after - 0.01 || t > after + 3 || first_after >= 0) continue;
                if (landed < 0) landed = t;
                else if (t > landed + 0.02) first_after = at;
            }
            if (last_before < 0) {
                std::printf("cut at %.1f s: the video stood before it (not a crossing to measure)\n", before);
                unmeasured += "run " + std::to_string(run) + ", cut at " + std::to_string(before).substr(0, 4) + " s, every third frame (ms:time, s = seeking):";
                for (std::size_t k = 0; k < frames.size(); k += 3)
                    unmeasured += " " + std::to_string(static_cast<int>(frames[k][0].get<double>() - frames[0][0].get<double>())) + ":" +
                                  std::to_string(frames[k][1].get<double>()).substr(0, 6) + (frames[k][2].get<bool>() ? "s" : "");
                unmeasured += "\n";
                continue;
            }
            if (first_after < 0) first_after = frames.back()[0].get<double>(); // never played on: as long as it was watched
            gaps.push_back(first_after - last_before);
            std::printf("cut at %.1f s: %.0f ms from the last frame before it to the video playing on after it\n", before, gaps.back());
            for (const auto& f : frames)
                if (f[0].get<double>() >= last_before - 50 && f[0].get<double>() <= first_after)
                    told += std::to_string(static_cast<int>(f[0].get<double>() - last_before)) + ":" + std::to_string(f[1].get<double>()).substr(0, 6) +
                            (f[2].get<bool>() ? "s " : " ");
            told += "| ";
        }
    }
    ASSERT_GE(gaps.size(), 10u) << told << "\nloads of the picture: " << eval("window.__loads").value_or(Json(-1)).dump() << "\n" << unmeasured;
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    // A crossing is a seek and its first decoded frame (130-220 ms at 24 painted frames a
    // second on a loaded machine). An element playing a file with a sound track was left
    // standing by the engine now and then, until it was loaded anew (700-980 ms); the
    // picture without one is never left standing.
    EXPECT_EQ(eval("window.__loads").value_or(Json(-1)), Json(0)) << "the picture was loaded anew; " << Json(gaps).dump() << " ms " << told << "\n" << unmeasured;
    EXPECT_LT(sorted[sorted.size() / 2], 300) << Json(gaps).dump() << " ms:time (s = seeking) " << told;
    EXPECT_LT(sorted.back(), 450) << Json(gaps).dump() << " ms:time (s = seeking) " << told;
}

// The preview's sound is heard where the film has it: on a still desktop with a short
// beep a quarter of a second into every second, played across a cut in the real program,
// the speakers (the sound server's monitor) give the beeps at the film's own gaps, across
// the cut too (the beeps after it come in on time, not after the picture's seek), and none
// of the range cut away. The picture element plays a copy without a sound track.
TEST_F(FilmEditor, TheSoundIsHeardWhereTheFilmHasIt) {
    const auto video = box.root / "beeps.mp4";
    auto made = box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=0x2e3f52:s=1280x720:r=30:d=19", "-f", "lavfi", "-i",
                                   "aevalsrc=exprs='0.5*sin(2*PI*1000*t)*between(mod(t,1),0.25,0.33)':s=48000:d=19", "-vf",
                                   "drawbox=x=90:y=70:w=620:h=520:color=0xf4f4f4:t=fill", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()},
                        60s);
    ASSERT_EQ(made.status.code, 0) << made.stderr_text();
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_NO_FATAL_FAILURE(wait_for_preview_tracks(true));
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 6.5}, {"end", 8}}})));
    click_at(lane_at(4, ".tl-ruler"));
    ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.playhead.value - 4) < 0.2 && window.__editor.settled()", 10s));

    // What the speakers play, from before Play until after the pause.
    const auto heard = box.root / "heard.wav";
    platform::Command rec{"ffmpeg", {"-v", "error", "-y", "-f", "pulse", "-fragment_size", "1920", "-i", "velkaro_speakers.monitor", "-t", "11", "-ac", "1",
                                     "-ar", "48000", "-c:a", "pcm_s16le", heard.string()}};
    rec.env = {{"PULSE_SERVER", sound.server()}};
    rec.stdout_mode = platform::Stdio::Null;
    rec.stderr_mode = platform::Stdio::Null;
    auto recorder = platform::spawn(rec);
    ASSERT_TRUE(recorder.has_value());
    // Play once the recorder hears the speakers (its file holds a tenth of a second).
    for (int i = 0; i < 100 && !(fs::exists(heard) && fs::file_size(heard) > 44 + 9600); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(heard) && fs::file_size(heard) > 44 + 9600) << "the speakers' monitor gives no sound";
    // At each move of the playhead (where the sound is), as the play clock makes it:
    // [the playhead, the picture's time, whether it seeks]. Read at the move itself, not in
    // an animation frame of the test's own, which can run before the clock's in the same
    // frame and so read the playhead a frame late (a whole stall late after the page stood).
    ASSERT_TRUE(eval("window.__frames = []; window.__unsubHead = window.__editor.store.state.playhead.subscribe((h) => { "
                     "const v = document.getElementById('preview'); window.__frames.push([h, v.currentTime, v.seeking]); }); 1"));
    ASSERT_NO_FATAL_FAILURE(press("player.play"));
    ASSERT_TRUE(wait_page("window.__editor.store.state.playhead.value > 12", 20s)) << playhead();
    ASSERT_NO_FATAL_FAILURE(press("player.play"));
    ASSERT_TRUE(eval("window.__unsubHead(); 1"));
    if (auto done = recorder->wait_for(15000ms); !done || !*done) recorder->kill_group();
    auto pcm = box.run("ffmpeg", {"-v", "error", "-i", heard.string(), "-f", "s16le", "-ac", "1", "-ar", "48000", "pipe:1"}, 30s);
    ASSERT_EQ(pcm.status.code, 0) << pcm.stderr_text();
    // Onsets: a 2 ms window louder than a tenth of the beep after 0.3 s of quiet.
    std::vector<double> onsets;
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.stdout_bytes.data());
    const std::size_t n = pcm.stdout_bytes.size() / 2, win = 96;
    double quiet_since = -1;
    for (std::size_t i = 0; i + win <= n; i += win) {
        double e = 0;
        for (std::size_t j = i; j < i + win; ++j) e += double(samples[j]) * samples[j];
        const bool loud = std::sqrt(e / win) > 1200;
        const double at = double(i) / 48000;
        if (loud && quiet_since >= 0 && at - quiet_since >= 0.3) onsets.push_back(at);
        if (loud) quiet_since = -1;
        else if (quiet_since < 0) quiet_since = at;
    }
    // The film's beeps from the playhead on: 4.25, 5.25, 6.25, then (after the cut) the
    // recording's 8.25 at film 6.75, and on a second apart.
    const std::vector<double> film = {4.25, 5.25, 6.25, 6.75, 7.75, 8.75, 9.75, 10.75};
    ASSERT_GE(onsets.size(), 5u) << Json(onsets).dump();
    // The first beep heard may be the playhead's first or (playback starting late) its second.
    auto misfit = [&](std::size_t first) {
        double worst = 0;
        for (std::size_t i = 1; i < onsets.size() && first + i < film.size(); ++i)
            worst = std::max(worst, std::abs((onsets[i] - onsets[i - 1]) - (film[first + i] - film[first + i - 1])));
        return worst;
    };
    const std::size_t first = misfit(1) < misfit(0) ? 1 : 0;
    std::string told = "heard at " + Json(onsets).dump();
    std::printf("beeps %s s\n", told.c_str());
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        ASSERT_LT(first + i, film.size()) << "more beeps than the film has: " << told;
        EXPECT_NEAR(onsets[i] - onsets[i - 1], film[first + i] - film[first + i - 1], 0.03) << "beep " << i << ", " << told;
    }
    EXPECT_GE(first + onsets.size(), 7u) << "the beeps after the cut were not heard: " << told;

    // The picture keeps with the sound: half a second after the start and after the cut
    // (its seek done), the picture's time is the playhead's within a few frames.
    const Json frames = eval("window.__frames").value_or(Json::array());
    ASSERT_GT(frames.size(), 50u);
    double worst = 0;
    for (const auto& f : frames) {
        const double head = f[0].get<double>(), pic = f[1].get<double>();
        if (f[2].get<bool>() || head < 4.5 || (head > 6.2 && head < 8.5) || head > 11.8) continue;
        worst = std::max(worst, std::abs(pic - head));
    }
    std::printf("the picture at most %.0f ms from the sound\n", worst * 1000);
    EXPECT_LT(worst, 0.1) << "the picture this far from the sound: " << frames.dump();

    // The picture plays a copy without a sound track.
    const std::string src = eval("(() => { const s = document.getElementById('preview').src; return decodeURIComponent(s.slice(s.indexOf('%2F'))); })()")
                                .value_or(Json(""))
                                .get<std::string>();
    ASSERT_FALSE(src.empty());
    auto streams = box.run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", src}, 30s);
    EXPECT_NE(streams.stdout_text().find("video"), std::string::npos) << src;
    EXPECT_EQ(streams.stdout_text().find("audio"), std::string::npos) << src << " has a sound track";
}

// The preview shows the film's frame: for an edit with a title and an end card, a cut, a
// caption on its backing, an arrow, a box, a mosaic redaction, a 2x zoom and the drawn
// cursor, the preview's picture at film times that hold each of them matches the export's
// frame at the same time (structural similarity at 640x360), the caption and the box are
// in both, and the picture outside the redaction is as sharp as the film's.
TEST_F(FilmEditor, ThePreviewShowsTheFilmsFrameForEveryLayer) {
    fs::path video, card;
    ASSERT_NO_FATAL_FAILURE(open_a_recording_and_a_card("layers", video, card));
    ASSERT_TRUE(apply(Json::array({
        {{"op", "set_export"}, {"resolution", 720}},
        {{"op", "del_range"}, {"start", 3}, {"end", 4}},
        {{"op", "add_insert"}, {"t", 0}, {"path", card.string()}, {"duration", 2}},
        {{"op", "add_insert"}, {"t", 12}, {"path", card.string()}, {"duration", 2}, {"fit", "cover"}},
        {{"op", "add_text"}, {"t", 0.4}, {"dur", 2.4}, {"en", "Hello preview"}, {"size", 56}, {"bg", true}},
        {{"op", "add_arrow"}, {"start", 0.4}, {"end", 2.8}, {"x", 0.25}, {"y", 0.7}, {"tx", 0.42}, {"ty", 0.45}, {"stroke", 0.01}},
        {{"op", "add_box"}, {"start", 5}, {"end", 7.5}, {"x", 0.52}, {"y", 0.3}, {"w", 0.16}, {"h", 0.18}, {"stroke", 0.008}},
        {{"op", "add_redact"}, {"start", 5}, {"end", 7.5}, {"x", 0.3}, {"y", 0.52}, {"w", 0.14}, {"h", 0.12}, {"fill", "mosaic"}},
        {{"op", "zoom_adopt"}, {"segments", Json::array()}},
        {{"op", "zoom_add"}, {"start", 5}, {"end", 8.5}, {"zoom", 2}, {"x", 0.5}, {"y", 0.45}, {"ease", 0.4}},
    })));
    const std::string film = export_from_dialog();
    ASSERT_TRUE(fs::exists(film)) << film;
    const Rect frame = screen_rect(".ed-frame");
    ASSERT_GT(frame.w, 300);

    struct Case {
        const char* what;
        double t;  // film seconds
    };
    const fs::path dir = shots();
    fs::create_directories(dir);
    for (const Case c : {Case{"title card", 1.0}, Case{"caption arrow cursor", 3.0}, Case{"zoom box redaction", 7.6}, Case{"cursor", 9.5},
                         Case{"end card", 14.2}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(show_film(c.t));
        const auto p = dir / (std::string("preview-") + std::to_string(int(c.t * 10)) + ".png");
        const auto f = dir / (std::string("export-") + std::to_string(int(c.t * 10)) + ".png");
        ASSERT_TRUE(grab_png(frame, p));
        ASSERT_TRUE(film_png(film, c.t, f));
        EXPECT_GE(ssim(p, f), 0.85) << p << " against " << f;
    }
    // The caption's plate and letters (the lower band) and the arrow, in both.
    ASSERT_NO_FATAL_FAILURE(show_film(3.0));
    const auto p = dir / "preview-30.png";
    const auto f = dir / "export-30.png";
    ASSERT_TRUE(grab_png(frame, p));
    auto white = [](int r, int g, int b) { return r > 220 && g > 220 && b > 220; };
    auto red = [](int r, int g, int b) { return r > 180 && g < 90 && b < 90; };
    for (const auto& pic : {p, f}) {
        EXPECT_GT(share(pic, 200, 290, 240, 50, white), 0.03) << "caption letters in " << pic;
        EXPECT_GT(share(pic, 150, 170, 130, 90, red), 0.01) << "arrow in " << pic;
    }
    EXPECT_GE(ssim(p, f, "260:60:190:285"), 0.7) << "caption band";
    // At 2x the box's outline shows in both; outside the mosaic the picture is the film's.
    ASSERT_NO_FATAL_FAILURE(show_film(7.6));
    const auto pz = dir / "preview-76.png";
    const auto fz = dir / "export-76.png";
    ASSERT_TRUE(grab_png(frame, pz));
    for (const auto& pic : {pz, fz}) EXPECT_GT(share(pic, 330, 0, 260, 190, red), 0.005) << "box in " << pic;
    EXPECT_GE(ssim(pz, fz, "320:150:300:200"), 0.85) << "beside the redaction";
    EXPECT_GE(ssim(pz, fz, "640:100:0:0"), 0.85) << "above the redaction";
}

// A spotlight that follows the pointer: the preview's circle stands where the film's does,
// over the pointer as it moves, and the frame around it is darkened in both.
TEST_F(FilmEditor, ThePreviewsSpotlightFollowsThePointerLikeTheFilms) {
    const auto video = make_recording("spot", 12);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(apply(Json::array({
        {{"op", "set_export"}, {"resolution", 720}},
        {{"op", "zoom_adopt"}, {"segments", Json::array()}},
        {{"op", "add_spotlight"}, {"start", 2}, {"end", 10}, {"mode", "follow"}, {"radius", 0.15}, {"dim", 0.85}},
    })));
    std::string film;
    Rect frame;
    ASSERT_NO_FATAL_FAILURE(export_and_find_the_preview(film, frame));
    const fs::path dir = shots();
    auto dark = [](int r, int g, int b) { return r < 60 && g < 60 && b < 60; };
    struct Case {
        double t;      // film seconds
        int px, py;    // the pointer at 640x360 (the recording's log: x 300 + ms/10 mod 700, y 200 + ms/25 mod 300)
        int fx, fy;    // a corner far from it
    };
    for (const Case c : {Case{4.0, 350, 180, 10, 10}, Case{8.0, 200, 110, 570, 290}}) {
        SCOPED_TRACE(c.t);
        ASSERT_NO_FATAL_FAILURE(show_film(c.t));
        ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.cursorLog != null", 10s));
        std::this_thread::sleep_for(500ms);  // the tracks asked of the back end, painted
        ASSERT_NO_FATAL_FAILURE(show_film(c.t));
        const auto p = dir / ("spot-preview-" + std::to_string(int(c.t * 10)) + ".png");
        const auto f = dir / ("spot-export-" + std::to_string(int(c.t * 10)) + ".png");
        ASSERT_TRUE(grab_png(frame, p));
        ASSERT_TRUE(film_png(film, c.t, f));
        for (const auto& pic : {p, f}) {
            EXPECT_GT(share(pic, c.fx, c.fy, 60, 60, dark), 0.9) << "darkened far from the pointer in " << pic;
            EXPECT_LT(share(pic, c.px - 15, c.py - 15, 30, 30, dark), 0.5) << "lit around the pointer in " << pic;
        }
        EXPECT_GE(ssim(p, f), 0.85) << p << " against " << f;
    }
}

// What an agent sees of an edit made over MCP: the preview photographed by
// get_preview_frame is the film's frame before, inside and two seconds after a zoom block
// (the camera back on the whole picture), with a caption, a blur, a red box and an arrow,
// the picture in the same place and the box's outline as thick as the film's.
TEST_F(FilmEditor, AnAgentsPreviewFrameIsTheFilmsAcrossAZoomBlockAndItsAnnotations) {
    ASSERT_TRUE(test::mcp_port_free());
    const auto video = make_recording("agent", 18);
    ASSERT_NO_FATAL_FAILURE(start_with({{"mcpServer", true}}));
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    auto timeline = test::mcp_tool("get_timeline", Json::object(), 60);
    ASSERT_TRUE(timeline["data"].is_object()) << timeline.dump();
    const std::string token = timeline["data"]["projectToken"];
    auto edited = test::mcp_tool("apply_ops", {{"expectProject", token}, {"ops", Json::array({
        {{"op", "set_export"}, {"resolution", 720}},
        {{"op", "add_text"}, {"t", 1}, {"dur", 4}, {"en", "Agent caption"}, {"size", 56}, {"bg", true}},
        {{"op", "add_redact"}, {"start", 2}, {"end", 6}, {"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.15}, {"fill", "blur"}},
        {{"op", "add_box"}, {"start", 6}, {"end", 9}, {"x", 0.55}, {"y", 0.3}, {"w", 0.25}, {"h", 0.25}},
        {{"op", "add_arrow"}, {"start", 6}, {"end", 9}, {"x", 0.2}, {"y", 0.75}, {"tx", 0.4}, {"ty", 0.5}},
        {{"op", "zoom_add"}, {"start", 10}, {"end", 13}, {"zoom", 2}, {"x", 0.5}, {"y", 0.5}},
    })}}, 60);
    ASSERT_FALSE(edited["isError"].get<bool>()) << edited["text"];
    auto started = test::mcp_tool("export", {{"action", "start"}, {"expectProject", token}}, 60);
    ASSERT_FALSE(started["isError"].get<bool>()) << started["text"];
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << model("window.__editor.store.state.exportJob.value").dump() << box.log();
    const std::string film = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
    ASSERT_TRUE(fs::exists(film)) << film;

    // The preview frame at source time t as the agent receives it, as a 640x360 PNG.
    auto preview_png = [&](double t, const fs::path& png) {
        httplib::Client c("127.0.0.1", 19827);
        c.set_read_timeout(60, 0);
        const Json call = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"},
                           {"params", {{"name", "get_preview_frame"}, {"arguments", {{"t", t}, {"maxWidth", 1280}}}}}};
        auto r = c.Post("/mcp", call.dump(), "application/json");
        if (!r || r->status != 200) return false;
        auto j = parse_json(r->body);
        if (!j || !j->contains("result") || j->at("result").value("isError", false)) {
            ADD_FAILURE() << r->body.substr(0, 400);
            return false;
        }
        auto jpeg = base64_decode(j->at("result").at("content").at(0).value("data", ""));
        if (!jpeg) return false;
        const auto raw = png.parent_path() / (png.stem().string() + ".jpg");
        std::ofstream(raw, std::ios::binary) << *jpeg;
        auto out = box.run("ffmpeg", {"-v", "error", "-y", "-i", raw.string(), "-vf", "scale=640:360", png.string()}, 20s);
        return out.status.code == 0;
    };
    const fs::path dir = shots();
    fs::create_directories(dir);
    struct Case {
        const char* what;
        double t;
    };
    for (const Case c : {Case{"caption and blur", 3.0}, Case{"box and arrow", 7.5}, Case{"before the zoom", 9.0}, Case{"inside the zoom", 11.5},
                         Case{"two seconds after the zoom", 15.0}}) {
        SCOPED_TRACE(c.what);
        const auto p = dir / ("agent-preview-" + std::to_string(int(c.t * 10)) + ".png");
        const auto f = dir / ("agent-export-" + std::to_string(int(c.t * 10)) + ".png");
        ASSERT_TRUE(preview_png(c.t, p));
        ASSERT_TRUE(film_png(film, c.t, f));
        EXPECT_GE(ssim(p, f), 0.85) << p << " against " << f;
    }
    // The box's outline is as thick in the preview as in the film: its left side, upright on
    // the blue bar below the top of the picture under the camera (the arrow off to its left).
    const auto pb = dir / "agent-preview-75.png", fb = dir / "agent-export-75.png";
    const double in_preview = red_line_width(pb, 430, 20, 90, 70), in_film = red_line_width(fb, 430, 20, 90, 70);
    EXPECT_GT(in_film, 1.0) << "the box's side in " << fb;
    EXPECT_NEAR(in_preview, in_film, 0.25 * in_film) << "the box's side in the preview is " << in_preview << " pixels wide, in the film " << in_film;
}

// A person's recording of a still desktop has key frames far apart, so the editor plays a
// smooth-playback copy of it; at a fraction of a megabit a second the copy must still show
// the recording's picture (it came out flat grey), so the preview's frames are the film's.
TEST_F(FilmEditor, ThePreviewOfAStillDesktopRecordingShowsItsPicture) {
    const auto video = make_still_desktop("desktop", 12);
    ASSERT_LT(static_cast<double>(fs::file_size(video)) * 8 / 12, 300e3) << "a low-bitrate recording";
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.proxy.state === 'ready' && "
                          "(() => { const v = document.getElementById('preview'); return !!v && v.readyState >= 2 && "
                          "decodeURIComponent(v.currentSrc).includes('.proxy.mp4'); })()",
                          120s))
        << model("window.__editor.store.state.media.value.proxy").dump() << box.log();
    ASSERT_TRUE(apply(Json::array({{{"op", "set_export"}, {"resolution", 720}}, {{"op", "zoom_adopt"}, {"segments", Json::array()}}})));
    std::string film;
    Rect frame;
    ASSERT_NO_FATAL_FAILURE(export_and_find_the_preview(film, frame));
    const fs::path dir = shots();
    for (double t : {1.0, 3.5, 6.0, 8.5, 11.0}) {
        SCOPED_TRACE(t);
        ASSERT_NO_FATAL_FAILURE(show_film(t));
        const auto p = dir / ("desktop-preview-" + std::to_string(int(t * 10)) + ".png");
        const auto f = dir / ("desktop-export-" + std::to_string(int(t * 10)) + ".png");
        ASSERT_TRUE(grab_png(frame, p));
        ASSERT_TRUE(film_png(film, t, f));
        EXPECT_GE(ssim(p, f), 0.85) << p << " against " << f;
        EXPECT_GE(ssim(p, f, "300:240:50:50"), 0.85) << "the notes window's text, " << p << " against " << f;
    }
}

// Nothing is lost and nothing is written unasked: the window's close with unsaved work
// asks (cancel keeps it, don't save closes it); the unsaved work is kept in a recovery file
// beside the project while the project file stays byte for byte as it was saved, also after
// "Don't save"; opening another recording over unsaved work asks too; Save in the question
// saves and the recovery file goes.
TEST_F(FilmEditor, UnsavedWorkIsAskedAboutAndTheProjectChangesOnlyWhenSaved) {
    const auto video = make_recording("keep", 10);
    const auto other = make_recording("other", 6);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    // Before the first save the recording's recovery file keeps the work.
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 2}, {"end", 3}}})));
    const auto recovery = box.root / "keep_recovery.velkaro";
    ASSERT_TRUE(wait_page("window.__editor.store.state.autosavedPath.value !== ''", 20s));
    ASSERT_TRUE(fs::exists(recovery));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    const auto project = box.root / "keep.velkaro";
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath === " + Json(project.string()).dump() + " && !window.__editor.model().dirty", 20s));
    ASSERT_TRUE(wait_page("window.__editor.store.state.autosavedPath.value === ''", 10s));
    EXPECT_FALSE(fs::exists(recovery)) << "the recovery file outlived the save";
    const std::string saved_bytes = test::slurp(project);

    // A split: the recovery file beside the project has it, the project does not.
    ASSERT_TRUE(apply(Json::array({{{"op", "set_speed"}, {"start", 5}, {"end", 6}, {"speed", 2}}})));
    ASSERT_TRUE(wait_page("window.__editor.store.state.autosavedPath.value === " + Json(recovery.string()).dump(), 10s));
    auto kept = parse_json(test::slurp(recovery));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->at("speedRanges").size(), 1u);
    std::this_thread::sleep_for(5s);  // longer than any save delay
    EXPECT_EQ(test::slurp(project), saved_bytes) << "the project was written unasked";
    EXPECT_TRUE(eval("window.__editor.model().dirty").value_or(Json(false)) == true);
    EXPECT_TRUE(wait_page("/recovery file/.test(document.querySelector('.ed-dirty').title)", 5s))
        << eval("document.querySelector('.ed-dirty').title").value_or(Json());

    close_editor_window();
    ASSERT_TRUE(asked()) << "closed without asking";
    shot("unsaved-asked");
    ASSERT_NO_FATAL_FAILURE(press("close.cancel"));
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"close.cancel\"]')", 5s));
    EXPECT_FALSE(editor_xid().empty());
    close_editor_window();
    ASSERT_TRUE(asked()) << "the second close did not ask";
    ASSERT_NO_FATAL_FAILURE(press("close.discard"));
    ASSERT_TRUE(editor_gone()) << "don't save did not close the window";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(test::slurp(project), saved_bytes) << "don't save saved";
    EXPECT_FALSE(fs::exists(recovery)) << "the work let go is still kept";

    // Opened again: the project as it was saved, nothing offered.
    ASSERT_TRUE(call("settings", "open_project_file", Json{{"path", project.string()}}));
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    EXPECT_EQ(model("m.doc.speedRanges.length"), 0);
    EXPECT_EQ(model("JSON.stringify(m.doc.kept)"), "[[0,2],[3,10]]");
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(eval("!!document.querySelector('[data-ui-id=\"recovery.restore\"]')").value_or(Json(true)) == true) << "offered work that was let go";

    // Another recording opened over unsaved work: asked; cancel stays, don't save opens it
    // in the same window.
    ASSERT_TRUE(apply(Json::array({{{"op", "add_chapter"}, {"t", 1}, {"label", "Intro"}}})));
    ASSERT_TRUE(hand_to_editor(other));
    ASSERT_TRUE(asked()) << "the open editor was replaced without asking";
    ASSERT_NO_FATAL_FAILURE(press("close.cancel"));
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"close.cancel\"]')", 5s));
    EXPECT_EQ(model("m.doc.sourcePath").get<std::string>(), video.string());
    // Save in the question: the chapter is in the project, then the other recording opens.
    ASSERT_TRUE(hand_to_editor(other));
    ASSERT_TRUE(asked());
    ASSERT_NO_FATAL_FAILURE(press("close.save"));
    ASSERT_TRUE(wait_page("window.__editor.model() && window.__editor.model().doc.sourcePath === " + Json(other.string()).dump(), 30s));
    auto saved = parse_json(test::slurp(project));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->at("chapters").size(), 1u);
    EXPECT_FALSE(fs::exists(recovery));
}

// A program killed (SIGKILL) 1.2 s after a caption was added keeps it: the next start
// opens the editor with the recovery offered, and taking it up brings the caption back,
// unsaved, on the project; the project file is untouched until the person saves. Opening
// the project by hand offers the same recovery file.
TEST_F(FilmEditor, AKillAfterAnEditIsOfferedAndRestoredAtTheNextStart) {
    const auto video = make_recording("crash", 10);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 2}, {"end", 3}}})));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    const auto project = box.root / "crash.velkaro";
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath === " + Json(project.string()).dump() + " && !window.__editor.model().dirty", 20s));
    const std::string saved_bytes = test::slurp(project);

    // A caption added with the panel's button, as a person adds one; killed 1.2 s later.
    click_at(lane_at(1, ".tl-ruler"));
    ASSERT_NO_FATAL_FAILURE(press("captions.add"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles.length === 1", 10s));
    const std::string cue = model("m.doc.subtitles[0].id").get<std::string>();
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(program.kill_group().has_value());
    EXPECT_EQ(test::slurp(project), saved_bytes);

    // The next start: the editor comes back with the work offered.
    start_program();
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"recovery.restore\"]')", 20s)) << "the unsaved caption was not offered\n" << box.log();
    EXPECT_EQ(model("m.doc.subtitles.length"), 0) << "the project opens as it was saved";
    shot("crash-offered-en");
    set_language("zh-CN");
    shot("crash-offered-zh");
    set_language("en");
    ASSERT_NO_FATAL_FAILURE(press("recovery.restore"));
    ASSERT_TRUE(wait_page("(() => { const m = window.__editor.model(); return m.dirty && m.doc.subtitles.length === 1 && m.doc.subtitles[0].id === " +
                          Json(cue).dump() + " && m.projectPath === " + Json(project.string()).dump() + "; })()", 10s))
        << model("m.doc.subtitles").dump();
    EXPECT_EQ(model("JSON.stringify(m.doc.kept)"), "[[0,2],[3,10]]");
    EXPECT_EQ(test::slurp(project), saved_bytes);

    // Killed again before a save: opening the project by hand offers the recovery too.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(program.kill_group().has_value());
    start_program();
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    close_editor_window();
    ASSERT_TRUE(editor_gone()) << "the editor with nothing changed asked before it closed";
    ASSERT_TRUE(call("settings", "open_project_file", Json{{"path", project.string()}}));
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"recovery.restore\"]')", 20s)) << "opening the project offered nothing";
    ASSERT_NO_FATAL_FAILURE(press("recovery.restore"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles.length === 1", 10s));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    ASSERT_TRUE(wait_page("!window.__editor.model().dirty", 20s));
    auto saved = parse_json(test::slurp(project));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->at("subtitles").size(), 1u);
    ASSERT_TRUE(wait_page("window.__editor.store.state.autosavedPath.value === ''", 10s));
    EXPECT_FALSE(fs::exists(box.root / "crash_recovery.velkaro"));
}

// The timeline, the inspector and the preview answer the pointer: the whole film fits at
// first and clicks at the ruler's edges land at its start and end; a 2x stretch carries
// its label; a caption block selects its cue; a box is drawn, moved and resized on the
// preview and nudged with the arrow keys (one undo step); the vertical preset is undone
// with its zoom plan; a reopened editor keeps its size and shows every track.
TEST_F(FilmEditor, TheTimelineInspectorAndPreviewAnswerThePointer) {
    const auto video = make_recording("tools", 20);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    // Fitted: the film's end is the lanes' right edge.
    const std::string end_x = "(() => { const v = window.__editor.store.state.view.value; const r = document.querySelector('.tl-lanes').getBoundingClientRect();"
                              " return Math.abs((v.duration - v.scroll) * v.pxPerSec - r.width); })()";
    EXPECT_LT(eval(end_x).value_or(Json(99.0)).get<double>(), 2.0) << model("window.__editor.store.state.view.value");
    const Rect ruler = screen_rect(".tl-ruler");
    click_at({ruler.x + 2, ruler.y + ruler.h / 2});
    EXPECT_TRUE(wait_page("window.__editor.store.state.playhead.value === 0", 5s)) << playhead();
    click_at({ruler.x + ruler.w / 2, ruler.y + ruler.h / 2});
    ASSERT_TRUE(wait_page("window.__editor.store.state.playhead.value > 5", 5s)) << playhead();
    click_at({ruler.x + 2, ruler.y + ruler.h / 2});
    EXPECT_TRUE(wait_page("window.__editor.store.state.playhead.value === 0", 5s)) << playhead();
    click_at({ruler.x + ruler.w - 2, ruler.y + ruler.h / 2});
    EXPECT_TRUE(wait_page("window.__editor.store.state.playhead.value === window.__editor.model().doc.duration", 5s)) << playhead();

    // End shows the film's last frame, not one from the start.
    ASSERT_NO_FATAL_FAILURE(key("End"));
    EXPECT_TRUE(wait_page("(() => { const v = document.getElementById('preview'); return window.__editor.settled() && v.currentTime > 19.5; })()", 10s))
        << eval("document.getElementById('preview').currentTime").value_or(Json());
    ASSERT_NO_FATAL_FAILURE(key("Home"));

    // A stretch selected by a drag on the video track and set to 2x in the inspector.
    drag_on_screen(lane_at(8, ".tl-video"), lane_at(11, ".tl-video"));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'range'", 10s));
    ASSERT_TRUE(choose("inspector.speed", "2"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.speedRanges.length === 1", 10s));
    EXPECT_TRUE(wait_page("[...document.querySelectorAll('.tl-speed')].some((e) => e.textContent.trim() === '2×')", 5s));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));

    // A caption's block on its track selects it: the inspector shows its text, wide.
    ASSERT_TRUE(apply(Json::array({{{"op", "add_text"}, {"t", 2}, {"dur", 3}, {"en", "A caption to pick"}}})));
    const std::string cue = model("m.doc.subtitles[0].id").get<std::string>();
    ASSERT_NO_FATAL_FAILURE(press("timeline.caption." + cue));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).id === " + Json(cue).dump(), 5s));
    EXPECT_TRUE(wait_page("document.querySelector('[data-ui-id=\"inspector.caption.text\"]').value === 'A caption to pick'", 5s));
    EXPECT_GE(eval("document.querySelector('[data-ui-id=\"inspector.caption.text\"]').getBoundingClientRect().width").value_or(Json(0)).get<double>(), 200);
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    ASSERT_NO_FATAL_FAILURE(press("inspector.tab.captions"));
    EXPECT_GE(eval("document.querySelector('[data-ui-id=\"captions.text." + cue + "\"]').getBoundingClientRect().width").value_or(Json(0)).get<double>(), 200)
        << "the cue's text field in the captions panel";

    // A box drawn on the preview (no camera: the frame is the recording), moved by its
    // body, resized by a corner, nudged by the arrow keys.
    ASSERT_TRUE(apply(Json::array({{{"op", "camera_set"}, {"mode", "off"}}})));
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(3); 1"));
    ASSERT_NO_FATAL_FAILURE(press("preview.tool.box"));
    drag_on_screen(frame_at(0.3, 0.3), frame_at(0.5, 0.5));
    ASSERT_TRUE(wait_page("(window.__editor.model().doc.stickers || []).length === 1", 10s));
    const std::string box_js = "window.__editor.model().doc.stickers[0]";
    auto near = [&](const char* k, double want) { return std::abs(eval(box_js + "." + k).value_or(Json(-9.0)).get<double>() - want) < 0.015; };
    EXPECT_TRUE(near("x", 0.3) && near("y", 0.3) && near("w", 0.2) && near("h", 0.2)) << model("m.doc.stickers[0]");
    EXPECT_EQ(model("window.__editor.store.state.selection.value.kind"), "annotation");
    drag_on_screen(frame_at(0.4, 0.4), frame_at(0.5, 0.4));
    ASSERT_TRUE(wait_page("Math.abs(" + box_js + ".x - 0.4) < 0.015", 5s)) << model("m.doc.stickers[0]");
    drag_on_screen(centre_of("[data-ui-id=\"preview.handle.se\"]"), frame_at(0.65, 0.55));
    ASSERT_TRUE(wait_page("Math.abs(" + box_js + ".w - 0.25) < 0.015 && Math.abs(" + box_js + ".h - 0.25) < 0.015", 5s)) << model("m.doc.stickers[0]");
    const double x0 = eval(box_js + ".x")->get<double>();
    xdotool({"key", "--repeat", "5", "--delay", "60", "Right"});
    ASSERT_TRUE(wait_page("Math.abs(" + box_js + ".x - " + std::to_string(x0 + 0.01) + ") < 0.002", 5s)) << model("m.doc.stickers[0]");
    ASSERT_NO_FATAL_FAILURE(key("ctrl+z"));
    EXPECT_TRUE(wait_page("Math.abs(" + box_js + ".x - " + std::to_string(x0) + ") < 1e-5", 5s)) << "the nudges are one step: " << model("m.doc.stickers[0]");

    // The aspect set to 9:16 in the export's Advanced part is that export's own: the
    // project keeps its aspect and its zoom plan, with nothing to undo.
    ASSERT_TRUE(apply(Json::array({{{"op", "camera_set"}, {"mode", "auto"}}})));
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.plan.state === 'ready'", 60s));
    ASSERT_TRUE(eval("window.__plan0 = JSON.stringify(window.__editor.store.state.media.value.plan.segments); 1"));
    ASSERT_NO_FATAL_FAILURE(press("export.start"));
    ASSERT_TRUE(choose("export.aspect", "9:16"));
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.aspect\"]').value === '9:16'", 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(model("m.doc.exportOptions.aspect"), "16:9");
    EXPECT_FALSE(model("window.__editor.store.state.media.value.plan.key").get<std::string>().find("9:16") != std::string::npos);
    EXPECT_TRUE(eval("JSON.stringify(window.__editor.store.state.media.value.plan.segments) === window.__plan0").value_or(Json(false)) == true)
        << model("window.__editor.store.state.media.value.plan.segments") << " against " << eval("window.__plan0").value_or(Json());
    ASSERT_NO_FATAL_FAILURE(press("export.close"));

    // Resized by the person, closed, reopened: the same size, every track in view.
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    ASSERT_TRUE(wait_page("!window.__editor.model().dirty", 20s));
    xdotool({"windowsize", editor_xid(), "1380", "960"});
    ASSERT_TRUE(wait_page("window.innerWidth === 1380 && window.innerHeight === 960", 10s)) << eval("[innerWidth, innerHeight]").value_or(Json());
    close_editor_window();
    ASSERT_TRUE(editor_gone());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    EXPECT_TRUE(wait_page("window.innerWidth === 1380 && window.innerHeight === 960", 10s)) << eval("[innerWidth, innerHeight]").value_or(Json());
    EXPECT_TRUE(wait_page("(() => { const b = document.querySelector('.tl-body'); return b.scrollHeight <= b.clientHeight + 1; })()", 10s))
        << eval("(() => { const b = document.querySelector('.tl-body'); return [b.scrollHeight, b.clientHeight]; })()").value_or(Json());
}

// A picture card placed in the film is moved by dragging its block on the cards track:
// its place in the film follows, a drag is one undo step, and it snaps to the playhead
// like the other blocks.
TEST_F(FilmEditor, ACardIsMovedByDraggingItsBlock) {
    fs::path video, card;
    ASSERT_NO_FATAL_FAILURE(open_a_recording_and_a_card("cardmove", video, card));
    ASSERT_TRUE(apply(Json::array({{{"op", "add_insert"}, {"t", 2}, {"path", card.string()}, {"duration", 3}}})));
    const std::string id = model("m.doc.inserts[0].id").get<std::string>();
    const std::string bar = "[data-ui-id=\"timeline.card." + id + "\"]";
    ASSERT_TRUE(wait_page("!!document.querySelector(" + Json(bar).dump() + ")", 10s));
    const std::string t_js = "window.__editor.model().doc.inserts[0].t";
    const std::string film_js = "window.__editor.model().map().pieces.find((p) => p.kind === 'hold').outStart";

    // Dragged 4 s later by the pointer.
    const double px = model("window.__editor.store.state.view.value.pxPerSec").get<double>();
    auto from = centre_of(bar);
    ASSERT_GE(from.first, 0);
    drag_on_screen(from, {from.first + static_cast<int>(std::lround(4 * px)), from.second});
    ASSERT_TRUE(wait_page("Math.abs(" + t_js + " - 6) < 0.25", 10s)) << model("m.doc.inserts[0]");
    EXPECT_NEAR(eval(film_js)->get<double>(), eval(t_js)->get<double>(), 1e-6) << "the card holds the film where it now stands";
    shot("card-moved");

    // One undo puts it back.
    ASSERT_NO_FATAL_FAILURE(key("ctrl+z"));
    ASSERT_TRUE(wait_page("Math.abs(" + t_js + " - 2) < 1e-6", 5s)) << model("m.doc.inserts[0]");

    // Near the playhead, it lands on it.
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(7.5); 1"));
    ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.playhead.value - 7.5) < 1e-6", 5s));
    from = centre_of(bar);
    drag_on_screen(from, {from.first + static_cast<int>(std::lround(5.45 * px)), from.second});
    ASSERT_TRUE(wait_page("Math.abs(" + t_js + " - 7.5) < 1e-6", 10s)) << model("m.doc.inserts[0]") << " px/s " << px;
}

// A voice-over plays on the film's clock from where it starts: when a cut or a slowed
// stretch follows its start, its block on the timeline ends where the film reaches the
// voice's end (past the cut; sooner in a slowed stretch), not its length after its start on
// the recording's clock.
TEST_F(FilmEditor, AVoiceOverBlockEndsWhereTheFilmReachesItsEndAcrossACutOrASlowedStretch) {
    const auto video = make_recording("voiceblock", 12);
    const auto voice = box.root / "voiceblock_vo.wav";
    ASSERT_EQ(box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=700:duration=4", voice.string()}, 60s).status.code, 0);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    struct Case {
        const char* label;
        const char* edits;  // besides the voice-over of 4 s at 2 s of the recording
        double end;         // where the block ends, on the recording's clock
    };
    const Case cases[] = {
        // The film plays 2-4 s, then 8-10 s: the voice ends at 10 s of the recording.
        {"a cut of 4-8 s", R"([{"op": "del_range", "start": 4, "end": 8}])", 10},
        // 2-4 s at 1x, then 8-9 s at 0.5x fills the other 2 s of the voice.
        {"a cut and 8-10 s at half speed", R"([{"op": "del_range", "start": 4, "end": 8}, {"op": "set_speed", "start": 8, "end": 10, "speed": 0.5}])", 9},
    };
    const std::string bar = "[data-ui-id=\"timeline.sound.vo1\"]";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json ops = Json::parse(c.edits);
        ops.push_back({{"op", "add_voice_clip"}, {"id", "vo1"}, {"path", voice.string()}, {"t", 2}, {"dur", 4}});
        ASSERT_TRUE(apply(ops));
        ASSERT_TRUE(wait_page("!!document.querySelector(" + Json(bar).dump() + ")", 10s));
        const Json ends = model("(() => { const v = window.__editor.store.state.view.value; const b = document.querySelector(" + Json(bar).dump() +
                                "); return [parseFloat(b.style.left) / v.pxPerSec + v.scroll, (parseFloat(b.style.left) + parseFloat(b.style.width)) / v.pxPerSec + v.scroll]; })()");
        ASSERT_TRUE(ends.is_array()) << ends;
        EXPECT_NEAR(ends[0].get<double>(), 2, 0.05) << ends;
        EXPECT_NEAR(ends[1].get<double>(), c.end, 0.05) << ends;
        shot(std::string("voice-block-") + (c.end == 10 ? "cut" : "slow"));
        ASSERT_TRUE(eval("(() => { const a = window.__editor.store.actions; while (a.model().canUndo) a.undo(); return true; })()"));
        ASSERT_TRUE(wait_page("window.__editor.model().doc.voiceover.clips.length === 0 && window.__editor.model().map().outputDuration > 11.9", 10s))
            << model("[window.__editor.model().doc.voiceover.clips, window.__editor.model().doc.kept, window.__editor.model().canUndo]");
    }
}

// The marks lane draws the recording's clicks where the video shows them, also when the
// log's first event comes seconds after the video starts; the narration list gives each
// line's time on the film after a cut; a card picked by a click goes with Delete.
TEST_F(FilmEditor, TheMarksStandOnTheVideosClockAndDeleteRemovesAPickedCard) {
    const auto video = make_recording("late", 12);
    // The log begins 3.4 s into the video: the clicks at 4.5, 7.0 and 9.5 s of the video.
    Json log = Json::array();
    for (int ms = 3400; ms <= 12000; ms += 100) log.push_back({{"t", ms}, {"x", 300 + (ms / 10) % 700}, {"y", 200 + (ms / 25) % 300}, {"type", "move"}});
    for (int ms : {4500, 7000, 9500}) log.push_back({{"t", ms}, {"x", 300 + (ms / 10) % 700}, {"y", 200 + (ms / 25) % 300}, {"type", "click"}});
    std::stable_sort(log.begin(), log.end(), [](const Json& a, const Json& b) { return a["t"].get<int>() < b["t"].get<int>(); });
    std::ofstream(box.root / "late_mouse.json") << log.dump();
    const auto card = make_title_card();
    ASSERT_FALSE(card.empty());
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(wait_page("document.querySelectorAll('.tl-click').length === 3", 20s)) << model("window.__editor.store.state.media.value.clicks");
    // Each tick where the lane shows 4.5, 7.0 and 9.5 s of the video.
    const Json ticks = model("(() => { const v = window.__editor.store.state.view.value; return [...document.querySelectorAll('.tl-click')]"
                             ".map((e) => Math.round((parseFloat(e.style.left) / v.pxPerSec + v.scroll) * 100) / 100); })()");
    EXPECT_EQ(ticks, Json::parse("[4.5, 7, 9.5]"));
    shot("marks-en");

    // A cut of 2-6 s and a line at 8 s of the recording: on the film it plays at 4 s.
    ASSERT_TRUE(apply(Json::parse(R"([{"op": "del_range", "start": 2, "end": 6},
                                      {"op": "set_narration", "lines": [{"id": "n1", "tStart": 8, "tEnd": 10, "text": "After the cut", "take": null}]}])")));
    ASSERT_NO_FATAL_FAILURE(reveal("director.line.n1.time", [this](const std::string& s) { click_at(centre_of(s)); }));
    EXPECT_TRUE(wait_page("document.querySelector('[data-ui-id=\"director.line.n1.time\"]').textContent === '00:04'", 5s))
        << eval("document.querySelector('[data-ui-id=\"director.line.n1.time\"]').textContent").value_or(Json());
    ASSERT_TRUE(eval("document.querySelector('[data-ui-id=\"director.line.n1.time\"]').scrollIntoView({block: 'center'}); 1"));
    shot("narration-en");
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    shot("narration-zh");
    ASSERT_NO_FATAL_FAILURE(set_language("en"));

    // A card picked on its track by a click, then Delete: gone, in one undo step.
    ASSERT_TRUE(apply(Json::array({{{"op", "add_insert"}, {"t", 1}, {"path", card.string()}, {"duration", 1}}})));
    const std::string id = model("m.doc.inserts[0].id").get<std::string>();
    const std::string bar = "[data-ui-id=\"timeline.card." + id + "\"]";
    ASSERT_TRUE(wait_page("!!document.querySelector(" + Json(bar).dump() + ")", 10s));
    click_at(centre_of(bar));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'card'", 5s))
        << model("window.__editor.store.state.selection.value");
    ASSERT_NO_FATAL_FAILURE(key("Delete"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.inserts.length === 0", 5s)) << model("m.doc.inserts");
    EXPECT_EQ(model("window.__editor.store.state.selection.value"), Json());
    EXPECT_EQ(model("m.doc.narration.lines.length"), 1) << "the line stays";
    ASSERT_NO_FATAL_FAILURE(key("ctrl+z"));
    EXPECT_TRUE(wait_page("window.__editor.model().doc.inserts.length === 1", 5s));
}

// A choice in the export's Advanced part is the film's alone: "no zoom" leaves the project
// as it was (nothing to save, the zoom blocks still on the timeline), still holds after a
// preset is chosen, and the film shows the whole picture where the project zooms in.
TEST_F(FilmEditor, AnExportChoiceChangesOnlyTheFilmAndHoldsThroughAPreset) {
    const auto video = make_recording("choice", 6);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(apply(Json::array({{{"op", "zoom_add"}, {"start", 1}, {"end", 4.5}, {"zoom", 2.5}, {"x", 0.3}, {"y", 0.3}}})));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath !== null && !window.__editor.model().dirty", 20s));
    const std::string saved = model("JSON.stringify(m.doc)").get<std::string>();
    const std::string blocks = "document.querySelectorAll('.tl-zoom .tl-block').length";
    const int shown = eval(blocks).value_or(Json(0)).get<int>();
    ASSERT_GE(shown, 1);

    ASSERT_NO_FATAL_FAILURE(press("export.start"));
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
    ASSERT_TRUE(eval("document.querySelector('[data-ui-id=\"export.advanced\"]').open = true; 1"));
    ASSERT_TRUE(choose("export.cameraMode", "off"));
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.cameraMode\"]').value === 'off'", 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(model("JSON.stringify(m.doc)").get<std::string>(), saved) << "the choice changed the project";
    EXPECT_EQ(model("m.dirty"), false);
    EXPECT_EQ(eval(blocks).value_or(Json(0)).get<int>(), shown) << "the zoom track lost its blocks";
    // A preset after it: its own sizes, the camera still left out.
    ASSERT_TRUE(choose("export.preset", "720p"));
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.preset\"]').value === '720p'", 5s));
    EXPECT_EQ(eval("document.querySelector('[data-ui-id=\"export.cameraMode\"]').value").value_or(Json()), "off");
    shot("export-choice-en");
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    shot("export-choice-zh");
    ASSERT_NO_FATAL_FAILURE(set_language("en"));

    ASSERT_NO_FATAL_FAILURE(press("export.go"));
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << model("window.__editor.store.state.exportJob.value").dump() << box.log();
    const std::string film = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
    EXPECT_EQ(model("JSON.stringify(m.doc)").get<std::string>(), saved);
    EXPECT_EQ(model("m.dirty"), false);
    EXPECT_TRUE(box.wait_for_log("Auto-zoom strictly disabled by user")) << box.log();
    // In the project's zoom block the film shows the whole recording, at the preset's size.
    auto size = box.run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", film}, 30s);
    EXPECT_EQ(size.stdout_text().substr(0, size.stdout_text().find_first_of("\r\n")), "1280,720");
    ASSERT_TRUE(film_png(film, 2.75, box.root / "film.png"));
    ASSERT_TRUE(film_png(video.string(), 2.75, box.root / "rec.png"));
    EXPECT_GT(ssim(box.root / "film.png", box.root / "rec.png"), 0.85) << "the film zoomed in";
}

// The export dialog: the name typed is the name written even when Export follows the last
// key at once; a preset sets this export's options and leaves the project as it was; the
// name offered is one no film has yet; another project's dialog shows none of this one's
// exports.
TEST_F(FilmEditor, TheExportDialogWritesTheTypedNameAndAPresetChangesOnlyTheExport) {
    const auto video = make_recording("demo", 6);
    const auto other = make_recording("other", 6);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    const std::string first = export_from_dialog();
    EXPECT_EQ(fs::path(first).filename(), "demo_edit.mp4");
    const std::string saved = model("JSON.stringify(m.doc)").get<std::string>();
    const Json dirty = model("m.dirty");

    ASSERT_NO_FATAL_FAILURE(press("export.start"));
    const std::string name_field = "document.querySelector('[data-ui-id=\"export.name\"]').value";
    EXPECT_TRUE(wait_page(name_field + " === 'demo_edit_1'", 10s)) << "a free name: " << eval(name_field).value_or(Json());
    ASSERT_TRUE(choose("export.preset", "vertical"));
    EXPECT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.preset\"]').value === 'vertical'", 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(model("JSON.stringify(m.doc)").get<std::string>(), saved) << "the preset changed the project";
    EXPECT_EQ(model("m.dirty"), dirty);
    EXPECT_EQ(model("m.doc.exportOptions.aspect"), "16:9");

    // Typed as a person types, Export pressed at once.
    const Json started = model("window.__editor.store.state.exportJob.value.startedAt");
    ASSERT_NO_FATAL_FAILURE(press("export.name"));
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "10", "Recording for the team"});
    ASSERT_NO_FATAL_FAILURE(press("export.go"));
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.startedAt !== " + started.dump() +
                          " && window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << model("window.__editor.store.state.exportJob.value").dump() << box.log();
    const std::string tall = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
    EXPECT_EQ(fs::path(tall).filename(), "Recording for the team.mp4");
    auto size = box.run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", tall}, 30s);
    EXPECT_EQ(size.stdout_text().substr(0, size.stdout_text().find_first_of("\r\n")), "1080,1920") << "the vertical preset's film";
    EXPECT_TRUE(fs::exists(first)) << "the first film is still there";
    EXPECT_EQ(model("m.doc.exportOptions.aspect"), "16:9");
    ASSERT_NO_FATAL_FAILURE(press("export.close"));

    // Another project, after this one's window is closed: its dialog starts afresh.
    close_editor_window();
    if (asked()) ASSERT_NO_FATAL_FAILURE(press("close.discard"));
    ASSERT_TRUE(editor_gone());
    ASSERT_NO_FATAL_FAILURE(open_recording(other));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.sourcePath.endsWith('other.mp4')", 60s));
    ASSERT_NO_FATAL_FAILURE(press("export.start"));
    EXPECT_TRUE(wait_page(name_field + " === 'other_edit'", 10s)) << eval(name_field).value_or(Json());
    EXPECT_FALSE(eval("!!document.querySelector('[data-ui-id=\"export.result\"]')").value_or(Json(true)) == true)
        << "the first project's film is shown in the second project's dialog";
    EXPECT_EQ(model("window.__editor.store.state.exportJob.value.state"), "idle");
}

// The export dialog's time left while a minute of recording is exported, as the dialog
// shows it, sampled from the page five times a second, in English and in Chinese: hidden
// at first, then shown; it never rises by more than a second, never stands still for more
// than five seconds, and the last value shown points at the real end within a third of
// the run. The pictures and the samples go to the build's test-screens/export-eta.
TEST_F(FilmEditor, TheExportDialogsTimeLeftCountsDownToTheRealEnd) {
    const auto video = make_recording("minute", 60);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    // The camera moves all through the film and the film is made at 4K, so every frame is
    // drawn and the export runs long enough for a time left to be told.
    Json zooms = Json::array();
    for (int s = 0; s < 56; s += 8) zooms.push_back({{"op", "zoom_add"}, {"start", s + 1}, {"end", s + 6}, {"zoom", 2.0}, {"x", 0.3 + (s % 3) * 0.2}, {"y", 0.4}});
    ASSERT_TRUE(apply(zooms));
    // Each sample: seconds since the start, the job's state, the percent bar and the time
    // left the dialog's line shows (null while it shows the percent instead).
    const std::string sampler = R"((() => {
        const t0 = performance.now();
        const unit = { h: 3600, '小时': 3600, min: 60, '分': 60, s: 1, '秒': 1 };
        const left = (text) => {
            if (!text || /%\s*$/.test(text)) return null;
            let v = null;
            for (const [, n, u] of text.matchAll(/(\d+)\s*(h|min|s|小时|分|秒)/g)) v = (v ?? 0) + Number(n) * unit[u];
            return v;
        };
        window.__etaSamples = [];
        clearInterval(window.__etaTimer);
        window.__etaTimer = setInterval(() => {
            const e = document.querySelector('.ex-dialog .progress-eta');
            const bar = document.querySelector('.ex-dialog .progress progress');
            const text = e ? e.innerText.trim() : null;
            window.__etaSamples.push({ t: (performance.now() - t0) / 1000, state: window.__editor.store.state.exportJob.value.state,
                                       pct: bar ? Number(bar.value) : null, text, left: left(text) });
        }, 200);
        return 1;
    })())";
    fs::create_directories(fs::path(VELKARO_BINARY_DIR) / "test-screens" / "export-eta");
    for (const std::string lang : {"en", "zh-CN"}) {
        SCOPED_TRACE(lang);
        ASSERT_NO_FATAL_FAILURE(set_language(lang));
        ASSERT_NO_FATAL_FAILURE(press("export.start"));
        ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
        ASSERT_TRUE(choose("export.preset", "4k"));
        ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.preset\"]').value === '4k'", 5s));
        const Json started = model("window.__editor.store.state.exportJob.value.startedAt");
        ASSERT_TRUE(eval(sampler));
        ASSERT_NO_FATAL_FAILURE(press("export.go"));
        // A look at the dialog once it tells the time left.
        if (wait_page("window.__etaSamples.some((s) => s.left !== null) || window.__etaSamples.some((s) => s.state !== 'running' && s.state !== 'idle')", 120s) &&
            eval("window.__editor.store.state.exportJob.value.state === 'running'").value_or(Json(false)) == true)
            EXPECT_TRUE(screenshot(fs::path(VELKARO_BINARY_DIR) / "test-screens" / "export-eta" / ("export-eta-" + lang + ".png")));
        ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.startedAt !== " + started.dump() +
                              " && window.__editor.store.state.exportJob.value.state === 'done'", 300s))
            << model("window.__editor.store.state.exportJob.value").dump() << box.log();
        std::this_thread::sleep_for(400ms);
        const Json samples = eval("(() => { clearInterval(window.__etaTimer); return window.__etaSamples; })()").value_or(Json::array());
        ASSERT_TRUE(samples.is_array());
        std::ofstream(fs::path(VELKARO_BINARY_DIR) / "test-screens" / "export-eta" / ("samples-" + lang + ".json")) << samples.dump();
        std::vector<Json> run;
        double end = -1;
        for (const auto& s : samples) {
            if (s["state"] == "running" && s["text"].is_string()) run.push_back(s);
            if (s["state"] == "done" && end < 0) end = s["t"].get<double>();
        }
        ASSERT_GE(run.size(), 10u) << samples.dump();
        ASSERT_GT(end, 0) << samples.dump();
        const double begin = run.front()["t"].get<double>();
        const double took = end - begin;
        ASSERT_GE(took, 8.0) << "the export was over too soon to tell a time left: " << samples.dump();
        EXPECT_TRUE(run.front()["left"].is_null()) << "the time left is shown before anything is measured: " << run.front().dump();
        std::vector<Json> shown;
        for (const auto& s : run)
            if (s["left"].is_number()) shown.push_back(s);
        ASSERT_FALSE(shown.empty()) << "no time left shown in a run of " << took << " s: " << samples.dump();
        double still_since = shown.front()["t"].get<double>();
        for (size_t i = 1; i < shown.size(); ++i) {
            const double before = shown[i - 1]["left"].get<double>(), now = shown[i]["left"].get<double>();
            EXPECT_LE(now - before, 1.0) << "the time left rose: " << shown[i - 1].dump() << " -> " << shown[i].dump();
            if (now != before) still_since = shown[i]["t"].get<double>();
            EXPECT_LE(shown[i]["t"].get<double>() - still_since, 5.0) << "the time left stood still at " << shown[i].dump();
        }
        const auto& last = shown.back();
        const double told_end = last["t"].get<double>() + last["left"].get<double>();
        EXPECT_LE(std::abs(told_end - end), took / 3) << "the last time left " << last.dump() << " points at " << told_end << " s, the export ended at "
                                                       << end << " s, after " << took << " s";
        ASSERT_NO_FATAL_FAILURE(press("export.close"));
        ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
    }
    ASSERT_NO_FATAL_FAILURE(set_language("en"));
}

// Small things met on the way: a redaction stays in the preview when a card before it is
// deleted; a redaction added from the panel lands in the zoomed view; "Cut this" says what
// it does in its tooltip; a right-click opens no web-view menu.
TEST_F(FilmEditor, SmallThingsAPersonMeetsOnTheWay) {
    const auto video = make_recording("small", 12);
    auto pic = box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=orange:s=320x180", "-frames:v", "1", (box.root / "card.png").string()}, 30s);
    ASSERT_EQ(pic.status.code, 0) << pic.stderr_text();
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));

    // A card at 2 s, a redaction over 5-8 s, the playhead at 6 s; the card deleted.
    ASSERT_TRUE(apply(Json::array({{{"op", "add_insert"}, {"t", 2}, {"path", (box.root / "card.png").string()}, {"duration", 2}},
                                   {{"op", "add_redact"}, {"start", 5}, {"end", 8}, {"x", 0.3}, {"y", 0.3}, {"w", 0.3}, {"h", 0.3}}})));
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(6); 1"));
    ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.filmTime.value - 8) < 1e-3", 5s)) << model("window.__editor.store.state.filmTime.value");
    const std::string card = model("m.doc.inserts[0].id").get<std::string>();
    ASSERT_TRUE(apply(Json::array({{{"op", "del_insert"}, {"id", card}}})));
    EXPECT_TRUE(wait_page("Math.abs(window.__editor.store.state.filmTime.value - 6) < 1e-3", 5s))
        << "the preview shows film time " << model("window.__editor.store.state.filmTime.value") << " for the recording's 6 s";
    EXPECT_NEAR(playhead(), 6, 1e-6);

    // Zoomed 2x onto the lower right from 0 to 12 s: a redaction from the panel lands there.
    ASSERT_TRUE(apply(Json::array({{{"op", "zoom_add"}, {"start", 0.5}, {"end", 11.5}, {"zoom", 2}, {"x", 0.8}, {"y", 0.8}, {"ease", 0.1}}})));
    ASSERT_TRUE(eval("window.__editor.store.actions.select(null); window.__editor.store.actions.seek(4); 1"));
    ASSERT_TRUE(choose("annotations.kind", "redact"));
    ASSERT_NO_FATAL_FAILURE(press("annotations.add"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.stickers.filter((s) => s.kind === 'redact').length === 2", 10s));
    const Json added = model("m.doc.stickers.find((s) => s.kind === 'redact' && Math.abs(s.start - 4) < 0.01) || null");
    ASSERT_TRUE(added.is_object()) << model("m.doc.stickers");
    const double cx = added["x"].get<double>() + added["w"].get<double>() / 2, cy = added["y"].get<double>() + added["h"].get<double>() / 2;
    EXPECT_GT(cx, 0.5) << added;
    EXPECT_GT(cy, 0.5) << added;

    // "Cut this" says so before its key.
    ASSERT_TRUE(eval("window.__editor.store.actions.select({kind: 'range', start: 1, end: 2}); 1"));
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"inspector.cut\"]')", 10s));
    EXPECT_EQ(eval("document.querySelector('[data-ui-id=\"inspector.cut\"]').title").value_or(Json()), "Cut this (Delete)");

    // A right-click on the timeline maps no menu window.
    auto menus = [&] {
        Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
        unsigned int n = 0, shown = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return -1;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.override_redirect) ++shown;
        }
        if (children) XFree(children);
        return static_cast<int>(shown);
    };
    const int before = menus();
    const auto at = lane_at(3, ".tl-video");
    xdotool({"mousemove", "--sync", std::to_string(at.first), std::to_string(at.second), "click", "3"});
    std::this_thread::sleep_for(800ms);
    EXPECT_LE(menus(), before) << "a menu opened on a right-click";
    xdotool({"key", "Escape"});
}

// A person's whole journey: a recording opened from the library, a cut, a 2x stretch, a
// zoom block, a caption, a title card and a redaction, each seen in the preview; the
// window closed (asked, saved), the project opened again from the library with all of it;
// played across the edits; exported; the last look in both languages.
TEST_F(FilmEditor, AJourneyFromTheLibraryToTheExport) {
    const auto video = make_recording("tutorial", 20);
    ASSERT_NO_FATAL_FAILURE(start_with());
    // The recording as the recorder lists it when it ends (the recordings' shared list).
    ASSERT_TRUE(PageProgram::wait_page("settings", "!!document.querySelector('[data-ui-id=\"tab.library\"]')", 30s));
    auto seeded = PageProgram::eval("settings", "localStorage.setItem('velkaro.recordings', JSON.stringify([{path: " + Json(video.string()).dump() +
                                                    ", at: new Date().toISOString(), mouseLog: ''}])); 1");
    ASSERT_TRUE(seeded) << seeded.error().message;
    press_home("[data-ui-id=\"tab.library\"]");
    press_home("section .section-actions button[aria-label=\"Refresh\"]");
    const std::string item = "li.library-item[data-path=" + Json(video.string()).dump() + "] .library-actions button";
    press_home(item);
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    shot("1-opened");

    drag_on_screen(lane_at(3, ".tl-video"), lane_at(5, ".tl-video"));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'range'", 10s));
    ASSERT_NO_FATAL_FAILURE(key("Delete"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.kept !== null", 10s));
    shot("2-cut");

    drag_on_screen(lane_at(8, ".tl-video"), lane_at(11, ".tl-video"));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'range'", 10s));
    ASSERT_TRUE(choose("inspector.speed", "2"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.speedRanges.length === 1", 10s));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    shot("3-stretch");

    // A zoom: the automatic block picked on the zoom track and its level set in the
    // inspector (that block becomes the person's own, the others stay the plan's); with no
    // automatic block, one added by a double-click.
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.plan.state === 'ready'", 60s));
    const Json blocks = model("window.__editor.store.state.media.value.plan.segments");
    if (!blocks.empty()) {
        const std::string id = blocks[0]["id"];
        ASSERT_NO_FATAL_FAILURE(press("timeline.zoom." + id));
        ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'zoom'", 5s));
        ASSERT_NO_FATAL_FAILURE(press("inspector.zoom.level"));
    } else {
        const auto zoom_at = lane_at(14.5, ".tl-zoom");
        xdotool({"mousemove", std::to_string(zoom_at.first), std::to_string(zoom_at.second)});
        xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    }
    ASSERT_TRUE(wait_page("window.__editor.model().doc.camera.mode === 'auto' && window.__editor.model().doc.camera.segments.length === 1", 10s))
        << model("m.doc.camera");
    EXPECT_EQ(model("document.querySelectorAll('.tl-zoom .tl-block.auto').length").get<int>(), std::max<int>(0, static_cast<int>(blocks.size()) - 1));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    click_at(lane_at(model("m.doc.camera.segments[0].start + 1").get<double>(), ".tl-ruler"));
    shot("4-zoom");

    click_at(lane_at(1, ".tl-ruler"));
    ASSERT_NO_FATAL_FAILURE(press("captions.add"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles.length === 1", 10s));
    const std::string cue = model("m.doc.subtitles[0].id").get<std::string>();
    ASSERT_NO_FATAL_FAILURE(type_into("captions.text." + cue, "Welcome to this tutorial"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles[0].text === 'Welcome to this tutorial'", 10s));
    click_at(lane_at(1.5, ".tl-ruler"));
    shot("5-caption");

    ASSERT_NO_FATAL_FAILURE(key("Home"));
    ASSERT_NO_FATAL_FAILURE(type_into("cards.motion.title", "Chapter one"));
    ASSERT_NO_FATAL_FAILURE(press("cards.motion.add"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.inserts.length === 1", 120s)) << box.log();
    ASSERT_TRUE(eval("window.__editor.store.actions.seekFilm(1.5); 1"));
    shot("6-card");

    click_at(lane_at(16, ".tl-ruler"));
    ASSERT_NO_FATAL_FAILURE(press("preview.tool.redact"));
    drag_on_screen(frame_at(0.55, 0.6), frame_at(0.75, 0.75));
    ASSERT_TRUE(wait_page("(window.__editor.model().doc.stickers || []).some((s) => s.kind === 'redact')", 10s));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    shot("7-redaction");

    // Closed: asked, saved.
    close_editor_window();
    ASSERT_TRUE(asked());
    ASSERT_NO_FATAL_FAILURE(press("close.save"));
    ASSERT_TRUE(editor_gone());
    const auto project = box.root / "tutorial.velkaro";
    ASSERT_TRUE(fs::exists(project));

    // Opened again from the library: everything there.
    press_home("[data-ui-id=\"tab.library\"]");
    press_home("section .section-actions button[aria-label=\"Refresh\"]");
    press_home("li.library-item[data-path=" + Json(project.string()).dump() + "] .library-actions button");
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    EXPECT_EQ(model("JSON.stringify(m.doc.kept.map((r) => r.map((v) => Math.round(v))))"), "[[0,3],[5,20]]");
    EXPECT_EQ(model("m.doc.speedRanges.length"), 1);
    EXPECT_EQ(model("m.doc.camera.mode"), "auto");
    EXPECT_EQ(model("m.doc.camera.segments.length"), 1);
    EXPECT_EQ(model("m.doc.subtitles[0].text"), "Welcome to this tutorial");
    EXPECT_EQ(model("m.doc.inserts.length"), 1);
    EXPECT_EQ(model("m.doc.stickers.filter((s) => s.kind === 'redact').length"), 1);
    click_at(lane_at(1.5, ".tl-ruler"));
    shot("8-reopened");

    // Played across the cut and the stretch: time and picture go on.
    click_at(lane_at(2, ".tl-ruler"));
    const Rect frame = screen_rect(".ed-frame");
    ASSERT_TRUE(eval("window.__times = []; window.__sampler = setInterval(() => window.__times.push(window.__editor.store.state.playhead.value), 200); 1"));
    ASSERT_NO_FATAL_FAILURE(press("player.play"));
    std::vector<std::string> pictures;
    std::vector<double> grabbed_at;  // the playhead after each grab
    const auto began = std::chrono::steady_clock::now();
    // (under 8 s of film; a busy machine takes its time over the seeks at the cut and the stretch)
    while (std::chrono::steady_clock::now() - began < 12s && eval("window.__editor.store.state.playhead.value < 11.5").value_or(Json(false)) == true) {
        std::this_thread::sleep_for(250ms);
        pictures.push_back(grab_gray(frame));
        grabbed_at.push_back(playhead());
    }
    shot("9-playing");
    // Paused, unless the film reached its end (half a second after 11.5 s) since the last
    // look, when the button would play it again.
    for (int i = 0; i < 3 && eval("window.__editor.store.state.playing.value").value_or(Json(false)) == true; ++i) {
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        (void)wait_page("!window.__editor.store.state.playing.value", 3s);
    }
    ASSERT_TRUE(wait_page("!window.__editor.store.state.playing.value", 5s));
    ASSERT_TRUE(eval("clearInterval(window.__sampler); 1"));
    const double reached = eval("Math.max(...window.__times)").value_or(Json(0.0)).get<double>();
    EXPECT_GT(reached, 11.5) << eval("JSON.stringify(window.__times)").value_or(Json());
    EXPECT_FALSE(eval("window.__times.some((t) => t > 3.05 && t < 4.95)").value_or(Json(true)) == true) << "played inside the cut";
    // From 5.5 s the film is zoomed 3.5x onto a part of the picture where little moves, so
    // there the picture may look the same from one grab to the next while it plays; a stalled
    // preview holds it far longer than a second.
    const Motion moved = motion(pictures);
    EXPECT_TRUE(moved.kept_moving(pictures.size() - 1, 2)) << "the picture stood still: " << moved.diffs << "at " << Json(grabbed_at).dump();

    // Exported: the film is as long as the edit.
    const double film_len = model("m.map().outputDuration").get<double>();
    const std::string film = export_from_dialog();
    ASSERT_TRUE(fs::exists(film)) << film;
    auto probed = box.run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", film}, 60s);
    EXPECT_NEAR(std::stod(probed.stdout_text().empty() ? "0" : probed.stdout_text()), film_len, 0.5);
    ASSERT_TRUE(eval("window.__editor.store.actions.seekFilm(5); 1"));
    shot("10-exported-en");
    set_language("zh-CN");
    ASSERT_TRUE(wait_page("document.documentElement.lang === 'zh-CN'", 10s));
    std::this_thread::sleep_for(500ms);
    shot("10-exported-zh");
    EXPECT_EQ(eval("window.__editor.missing()").value_or(Json()), Json::array());
}

}  // namespace

