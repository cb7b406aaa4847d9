// The export's quality as a viewer meets it, on a session recorded for real: a private
// X display (Xvfb) and sound server (PulseAudio with a null sink), a plain desktop, the
// session player (a window that flashes a red bar and beeps at the same instants, saying
// when it did) at the top right, an xterm below it, a panel like the record HUD kept out
// of the recording, and a scripted user (xdotool): pointer glides and rests, clicks,
// typing (the first line with the pointer still over the player), a long fast glide while
// zoomed, and two idle spells. The recording (with its input log, system sound from the
// sink's monitor, the system cursor in the picture) is exported with the editor's defaults
// (16:9, automatic zoom 0.7, cursor, click effects, cursor smoothing, 30 fps) and with the
// vertical preset (9:16 at 1920), and measured. A second short take of the same desktop,
// with the program's own cursor in place of the system one, carries the drawn cursor's
// figures:
//
//   av_raw_ms               the largest distance of a beep from its flash in the recording,
//                           against their distance as played (goal <= 20)
//   recording_av_offset_ms  beep minus flash in the recording itself (median), for reference
//   av_offset_ms            beep minus flash in the export, less the recording's (median;
//                           goal |x| <= 40): how far the export moves the sound
//   av_offset_max_ms        the largest such distance over the flashes (goal <= 80)
//   ring_lead_px_p95        distance between the logged pointer (the ring the export draws
//                           from the log, at each frame's own grab) and the arrow in the
//                           recording's frames, in motion (goal <= 20)
//   cursor_err_px_p50/p95   distance in source pixels between the drawn arrow (found in the
//                           pixels: an export of the second take without the cursor
//                           subtracted from one with it, both at a fixed full view) and the
//                           logged pointer, over the frames where the pointer rests or
//                           clicks (goal p95 <= 2, p50 <= 1.5)
//   cursor_err_unsmoothed_px_p95  the same with cursor smoothing off: the measure's own
//                           floor, for reference
//   idle_zoom_max           the planned camera's largest zoom from 4 s after the last input
//                           to the end of each idle spell of 8 s or more (goal <= 1.05)
//   typing_in_frame_pct     keydowns typed more than 300 px from the pointer whose text
//                           cell of the xterm lies inside the export's view (goal >= 90)
//   pan_start_jerk          the planned camera's largest rise of speed from one output
//                           frame to the next, in output pixels per frame (goal <= 12)
//   max_pan_from_rest_px    the largest move of the view from one output frame to the next
//                           after a frame at rest, output pixels (goal <= 60)
//   vertical_size           the vertical preset's film size (goal 1080x1920)
//   hud_pixels              pixels of the kept-out panel's place that differ from the desktop
//                           under it, over all the recording's frames (goal 0)
//   hud_ghost_frames        the recording's frames in which the panel's place shows anything
//                           but the desktop under it (goal 0)
//   log_lead_ms             how far the input log runs ahead of the recorded arrow in motion,
//                           the frames placed where the file's clock puts them: the shift of
//                           the log that brings it nearest the arrow (goal |x| <= 15)
//   first_second_kept       1 when the recording's first frame comes within 0.1 s of the
//                           record HUD's appearance, so what is done as it says "recording"
//                           is in the file (goal 1)
//   dropped_frames          frames the recorder's pump dropped (goal 0)
//   vertical_typing_in_frame_pct  keydowns whose text cell of the xterm lies inside the
//                           vertical film's view (goal >= 90)
//   max_pan_px              the largest move of the view from one output frame to the next
//                           at any frame and zoom, in either film, output pixels (goal <= 60)
//   goals_met               how many of the goals above hold, the headline
//
// Standard output carries only the figure lines; logs go to standard error. Needs Xvfb,
// pulseaudio, xterm, xdotool and FFmpeg, and the session player built beside this bench.
// Argument: a folder to keep the files in (default: a temporary folder, removed at the end).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "camera/export_inputs.h"
#include "config/path_rule.h"
#include "export/records/export_context.h"
#include "export/render/camera_choice.h"
#include "export/segment/segment.h"
#include "export/workflow/workflow.h"
#include "config/path_rule.h"
#include "export_quality_camera.h"
#include "export_quality_measure.h"
#include "input/frame_times.h"
#include "input/input_log_reader.h"
#include "media_io/cursor_codec.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/headless_shell.h"
#include "platform/process.h"
#include "platform/screen_capture.h"
#include "recording/audio_devices.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_options.h"
#include "util/log.h"
#include "util/temp_name.h"

// Last: X11's macros.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace velkaro;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
// The xterm: "fixed" font cells of 6x13 pixels, 2 pixels of inner border, no window
// manager (the window sits exactly where asked).
constexpr int kTermX = 100, kTermY = 640, kCellW = 6, kCellH = 13, kTermPad = 2;
// The session player and its first button; the plain desktop under everything.
constexpr int kPlayerX = 1380, kPlayerY = 100, kButtonX = kPlayerX + 60, kButtonY = kPlayerY + 160;
constexpr std::uint32_t kBackdrop = 0x305070;
// The panel kept out of the recording, where the record HUD sits.
constexpr int kPanelX = 40, kPanelY = 40, kPanelW = 260, kPanelH = 40;
// The open desktop: no window over it, so the recorded arrow is easy to find there.
constexpr int kOpenX0 = 0, kOpenX1 = 1300, kOpenY0 = 150, kOpenY1 = 600;
// A flash and a beep farther apart than this are not one event.
constexpr double kMatchWithin = 0.5;

void note(const std::string& s) { std::fprintf(stderr, "[export_quality] %s\n", s.c_str()); }

void pause(double secs) { std::this_thread::sleep_for(std::chrono::duration<double>(secs)); }

struct Children {
    std::vector<platform::Child> list;
    ~Children() {
        for (auto& c : list) c.kill_group();
    }
};

std::optional<platform::Child> start(const std::string& prog, std::vector<std::string> args) {
    platform::Command c(prog, std::move(args));
    c.stdin_mode = platform::Stdio::Null;
    c.stdout_mode = platform::Stdio::Null;
    c.stderr_mode = platform::Stdio::Null;
    auto ch = platform::spawn(c);
    if (!ch) {
        note(fmt::format("{} did not start: {}", prog, ch.error().message));
        return std::nullopt;
    }
    return std::move(*ch);
}

// A free display: the first number from 150 on with no lock file whose server comes up.
std::optional<int> start_display(Children& kids) {
    for (int n = 150; n < 250; ++n) {
        std::error_code ec;
        if (fs::exists(fmt::format("/tmp/.X{}-lock", n), ec)) continue;
        auto x = start("Xvfb", {fmt::format(":{}", n), "-screen", "0", fmt::format("{}x{}x24", kScreenW, kScreenH), "-nolisten", "tcp", "-noreset"});
        if (!x) return std::nullopt;
        for (int i = 0; i < 50; ++i) {
            if (fs::exists(fmt::format("/tmp/.X11-unix/X{}", n), ec)) {
                kids.list.push_back(std::move(*x));
                pause(0.3);
                return n;
            }
            if (auto w = x->wait_for(100ms); w && *w) break;  // it ended: the number was taken
        }
        x->kill_group();
    }
    return std::nullopt;
}

// A private sound server whose default sink is a null sink (its monitor is the system
// sound the recorder takes).
bool start_sound(Children& kids, const fs::path& dir) {
    const fs::path run = dir / "pulse";
    fs::create_directories(run);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
    const std::string socket = (run / "native").string();
    auto p = start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no", "-L",
                                  "module-null-sink sink_name=velkaro_null", "-L",
                                  "module-native-protocol-unix socket=" + socket});
    if (!p) return false;
    kids.list.push_back(std::move(*p));
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    for (int i = 0; i < 50; ++i) {
        platform::Command c("pactl", {"info"});
        c.stdout_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Null;
        platform::WaitOptions o;
        o.timeout = 5s;
        if (auto r = platform::run_to_completion(c, o); r && r->status.success()) return true;
        std::this_thread::sleep_for(100ms);
    }
    note("the sound server did not come up");
    return false;
}

// One xdotool run of chained commands.
void xdo(std::vector<std::string> args) {
    platform::Command c("xdotool", std::move(args));
    c.stdout_mode = platform::Stdio::Null;
    c.stderr_mode = platform::Stdio::Null;
    platform::WaitOptions o;
    o.timeout = 2min;
    (void)platform::run_to_completion(c, o);
}

// A glide from (x0, y0) to (x1, y1) over `secs`, eased, in 60 Hz steps.
void glide(int x0, int y0, int x1, int y1, double secs) {
    std::vector<std::string> a;
    const int steps = std::max(1, static_cast<int>(secs * 60));
    for (int i = 1; i <= steps; ++i) {
        const double u = static_cast<double>(i) / steps, e = u * u * (3 - 2 * u);
        a.insert(a.end(), {"mousemove", std::to_string(static_cast<int>(std::lround(x0 + (x1 - x0) * e))),
                           std::to_string(static_cast<int>(std::lround(y0 + (y1 - y0) * e))), "sleep", "0.016"});
    }
    xdo(std::move(a));
}

// The scripted user. Returns the xterm text cells typed into, in order (column, row).
std::vector<std::pair<int, int>> act() {
    std::vector<std::pair<int, int>> cells;
    // The player takes the keyboard when it maps: the xterm gets it back explicitly.
    auto focus_term = [] { xdo({"search", "--limit", "1", "--class", "XTerm", "windowfocus", "--sync"}); };
    // `cat` echoes each line after Return: the typed lines are every other row.
    auto type_line = [&](const std::string& text, int line) {
        focus_term();
        for (std::size_t i = 0; i < text.size(); ++i) {
            cells.emplace_back(static_cast<int>(i), 2 * line);
            xdo({"type", "--delay", "0", std::string(1, text[i])});
            pause(0.09);
        }
        cells.emplace_back(static_cast<int>(text.size()), 2 * line);
        xdo({"key", "Return"});
    };
    xdo({"mousemove", "300", "200"});
    pause(1.0);
    glide(300, 200, kButtonX, kButtonY, 0.6);  // onto the player
    pause(2.5);
    xdo({"click", "1"});
    pause(1.0);
    // Typing into the xterm with the pointer still over the player (no click in the
    // xterm yet): the text appears on the xterm's top line.
    type_line("echo velkaro export check", 0);
    pause(0.5);
    glide(kButtonX, kButtonY, kTermX + 150, kTermY + 30, 0.7);  // onto the xterm
    pause(0.4);
    xdo({"click", "1"});
    pause(0.3);
    type_line("ls", 1);
    pause(10.7);  // idle
    glide(kTermX + 150, kTermY + 30, 1100, 300, 0.8);
    pause(0.3);
    xdo({"click", "1"});
    pause(2.0);
    glide(1100, 300, kButtonX + 120, kButtonY, 0.4);
    xdo({"click", "1"});
    pause(1.0);
    glide(kButtonX + 120, kButtonY, kTermX + 60, kTermY + 40, 0.8);
    pause(0.3);
    xdo({"click", "1"});
    type_line("echo second line", 2);
    // From rest on a button, zoomed in, a long fast glide to the other corner.
    glide(kTermX + 60, kTermY + 40, kButtonX, kButtonY, 0.6);
    xdo({"click", "1"});
    pause(1.2);
    glide(kButtonX, kButtonY, 300, 1000, 0.3);
    xdo({"click", "1"});
    pause(12.0);  // idle
    return cells;
}

struct Figures {
    std::optional<double> rec_av, av_raw, av, av_max, ring_lead_p95, cursor_p50, cursor_p95, raw_cursor_p95, idle_zoom, typing_pct,
        jerk, pan_from_rest, hud_pixels, dropped, hud_ghost_frames, log_lead, first_second_kept, vertical_typing_pct, max_pan;
    std::string vertical_size = "none";
};

std::optional<double> median_ms(const std::vector<double>& v) {
    if (v.empty()) return std::nullopt;
    return export_quality::quantile(v, 0.5) * 1000.0;
}

// The logged pointer at time t (ms): the last position logged at or before t.
std::optional<std::pair<double, double>> pointer_at(const std::vector<MouseEvent>& ev, double t) {
    std::optional<std::pair<double, double>> at;
    for (const auto& e : ev) {
        if (static_cast<double>(e.t) > t) break;
        if (e.type == "move" || e.type == "click" || e.type == "mousedown" || e.type == "mouseup" || e.type == "rclick")
            at = std::pair<double, double>(e.x, e.y);
    }
    return at;
}

// Whether the pointer is at rest at t (no move within 150 ms either side) or clicks
// within 50 ms.
bool resting_or_clicking(const std::vector<MouseEvent>& ev, double t) {
    for (const auto& e : ev) {
        const double d = static_cast<double>(e.t) - t;
        if (e.type == "move" && std::abs(d) < 150) return false;
    }
    return true;
}

// A decoder of a film's frames as full-size grey pictures at a constant rate.
struct FrameReader {
    std::optional<platform::Child> child;
    platform::UniqueFd out;
    std::size_t size = 0;
    FrameReader(const std::string& ffmpeg, const fs::path& film, double fps) : size(static_cast<std::size_t>(kScreenW) * kScreenH) {
        platform::Command c(ffmpeg, {"-nostdin", "-v", "error", "-i", film.string(), "-map", "0:v:0", "-vf",
                                     fmt::format("scale={}:{}", kScreenW, kScreenH), "-fps_mode", "cfr", "-r", fmt::format("{:.3f}", fps),
                                     "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"});
        c.stdin_mode = platform::Stdio::Null;
        c.stdout_mode = platform::Stdio::Pipe;
        c.stderr_mode = platform::Stdio::Null;
        if (auto ch = platform::spawn(c)) {
            out = ch->take_stdout();
            child = std::move(*ch);
        }
    }
    ~FrameReader() {
        if (child) child->kill_group();
    }
    bool next(std::vector<std::uint8_t>& frame) {
        if (!child) return false;
        frame.resize(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(out.get(), frame.data() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// The cursor scheme the export draws: a real cursor file as the normal cursor, in a data
// folder of the bench's own. Returns its first picture.
struct Sprite {
    std::uint32_t w = 0, h = 0;
    int hot_x = 0, hot_y = 0;
    std::vector<std::uint8_t> pixels;  // 4 bytes a pixel, alpha last

    // Where the pixels the measure sees start relative to the hotspot, over a background of
    // grey level `bg`: those that stand out from it by what the measure asks of a drawn
    // pixel (a grey difference above 40).
    std::pair<int, int> seen_from(double bg) const {
        int minx = static_cast<int>(w), miny = static_cast<int>(h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                if (p[3] / 255.0 * std::abs((p[0] + p[1] + p[2]) / 3.0 - bg) > 40) {
                    minx = std::min(minx, static_cast<int>(x));
                    miny = std::min(miny, static_cast<int>(y));
                }
            }
        return {minx - hot_x, miny - hot_y};
    }
};

std::optional<Sprite> install_scheme(const fs::path& dir) {
    const char* env = std::getenv("VELKARO_TESTDATA");
    const fs::path cur = fs::path(env ? env : "/work/shared/testdata") / "cursors" / "pillow_deerstalker.cur";
    auto frames = media_io::load_cursor_frames(cur);
    if (!frames || frames->empty()) {
        note("no cursor file at " + cur.string());
        return std::nullopt;
    }
    const fs::path data = dir / "data";
    fs::create_directories(data / "Velkaro" / "cursors" / "demo");
    std::ofstream(data / "Velkaro" / "settings.json") << R"({"activeSchemeId":"demo"})";
    std::error_code ec;
    fs::copy_file(cur, data / "Velkaro" / "cursors" / "demo" / "Normal.cur", fs::copy_options::overwrite_existing, ec);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const auto& f = frames->front();
    return Sprite{f.width, f.height, static_cast<int>(f.hotspot_x), static_cast<int>(f.hotspot_y), f.pixels};
}

// Cursor error: the arrow's tip found as the top-left of the pixels that differ between
// an export with the cursor and one without, at a fixed full view (output = source size),
// searched within 200 px of the logged pointer.
void measure_cursor(const std::string& ffmpeg, const fs::path& with, const fs::path& without, const std::vector<MouseEvent>& ev,
                    const Sprite& sprite, Figures& fig) {
    const double fps = export_quality::frame_rate(ffmpeg, with.string());
    if (!(fps > 0)) return;
    FrameReader a(ffmpeg, with, fps), b(ffmpeg, without, fps);
    std::vector<std::uint8_t> fa, fb;
    std::vector<double> errs, dxs, dys;
    constexpr int kReach = 200;
    for (std::size_t f = 0; a.next(fa) && b.next(fb); ++f) {
        const double t = f / fps * 1000.0;
        if (!resting_or_clicking(ev, t)) continue;
        auto p = pointer_at(ev, t);
        if (!p) continue;
        const int px = static_cast<int>(p->first), py = static_cast<int>(p->second);
        int minx = kScreenW, miny = kScreenH;
        std::size_t count = 0;
        for (int y = std::max(0, py - kReach); y < std::min(kScreenH, py + kReach); ++y)
            for (int x = std::max(0, px - kReach); x < std::min(kScreenW, px + kReach); ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kScreenW + x;
                if (std::abs(int(fa[i]) - int(fb[i])) > 40) {
                    ++count;
                    minx = std::min(minx, x);
                    miny = std::min(miny, y);
                }
            }
        if (count < 8) continue;
        // The background the sprite lies on: the picture without it, around the pointer.
        std::vector<double> ring;
        for (int d : {-36, 36})
            for (int e : {-36, 0, 36}) {
                const int x = std::clamp(px + d, 0, kScreenW - 1), y = std::clamp(py + e, 0, kScreenH - 1);
                ring.push_back(fb[static_cast<std::size_t>(y) * kScreenW + x]);
            }
        const auto seen = sprite.seen_from(export_quality::quantile(ring, 0.5));
        errs.push_back(std::hypot(minx - seen.first - p->first, miny - seen.second - p->second));
        dxs.push_back(minx - seen.first - p->first);
        dys.push_back(miny - seen.second - p->second);
    }
    note(fmt::format("cursor: {} frames at rest measured, median offset ({}, {})", errs.size(),
                     dxs.empty() ? 0.0 : export_quality::quantile(dxs, 0.5), dys.empty() ? 0.0 : export_quality::quantile(dys, 0.5)));
    if (errs.empty()) return;
    fig.cursor_p50 = export_quality::quantile(errs, 0.5);
    fig.cursor_p95 = export_quality::quantile(errs, 0.95);
}

// The camera the default export plans, read as the export reads it, at the output rate.
void measure_camera(const std::string& ffmpeg, const std::string& video, const std::string& log, const std::vector<MouseEvent>& ev,
                    const std::vector<std::pair<int, int>>& cells, Figures& fig) {
    const auto cam = export_quality::plan_export_camera(ffmpeg, video, log, "16:9", 0);
    auto dur = media_io::duration_seconds(media_io::media_facts(ffmpeg, video));
    if (!cam || !dur) return;
    std::uint64_t duration_ms = static_cast<std::uint64_t>(std::llround(*dur * 1000));
    if (!ev.empty()) duration_ms = std::max<std::uint64_t>(duration_ms, ev.back().t);
    const double out_fps = 30;

    // Idle: from 4 s after an input to the next input, for gaps of 8 s or more.
    std::vector<std::uint64_t> inputs;
    for (const auto& e : ev)
        if (e.type != "keyup") inputs.push_back(e.t);
    inputs.push_back(duration_ms);
    double idle_max = 0;
    bool any_idle = false;
    for (std::size_t i = 0; i + 1 < inputs.size(); ++i) {
        if (inputs[i + 1] - inputs[i] < 8000) continue;
        any_idle = true;
        for (double t = inputs[i] / 1000.0 + 4.0; t < inputs[i + 1] / 1000.0; t += 1 / out_fps) idle_max = std::max(idle_max, cam->zoom_at(t));
    }
    if (any_idle) fig.idle_zoom = idle_max;

    // Typing away from the pointer: keydown k puts its character at the k-th typed cell.
    std::size_t k = 0, inside = 0, typed = 0;
    for (const auto& e : ev) {
        if (e.type != "keydown" || k >= cells.size()) continue;
        const auto [col, row] = cells[k++];
        const double x = kTermX + kTermPad + col * kCellW + kCellW / 2.0, y = kTermY + kTermPad + row * kCellH + kCellH / 2.0;
        const auto p = export_quality::pointer_at(ev, static_cast<double>(e.t));
        if (p && std::hypot(p->first - x, p->second - y) < 300) continue;
        const auto v = cam->view_at(e.t / 1000.0 + 0.2);
        ++typed;
        inside += x >= v[0] && x <= v[0] + v[2] && y >= v[1] && y <= v[1] + v[3];
    }
    if (typed) fig.typing_pct = 100.0 * inside / typed;

    // Pan starts: the largest rise of the planned view's motion between output frames; and
    // the largest move from rest as the export draws it.
    auto path_view = [&](std::uint64_t k) {
        const auto j = static_cast<std::size_t>(std::llround(k * cam->path_fps / out_fps));
        const auto& f = cam->path[std::min(cam->path.size() - 1, j)];
        const double w = cam->src_w / std::max(f.zoom, 1e-3), h = cam->src_h / std::max(f.zoom, 1e-3);
        const double cx = std::clamp(f.center_x, w / 2, cam->src_w - w / 2), cy = std::clamp(f.center_y, h / 2, cam->src_h - h / 2);
        return std::array<double, 3>{cx, cy, w};
    };
    double jerk = 0, prev_speed = 0;
    std::uint64_t jerk_at = 0;
    std::optional<std::array<double, 3>> prev;
    for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(duration_ms / 1000.0 * out_fps); ++k) {
        const auto v = path_view(k);
        if (prev) {
            const double speed = std::hypot(v[0] - (*prev)[0], v[1] - (*prev)[1]) * cam->out_w / v[2];
            if (speed - prev_speed > jerk) {
                jerk = speed - prev_speed;
                jerk_at = k;
            }
            prev_speed = speed;
        }
        prev = v;
    }
    note(fmt::format("largest rise of the view's speed at {:.2f} s (zoom {:.2f})", jerk_at / out_fps, cam->zoom_at(jerk_at / out_fps)));
    fig.jerk = jerk;
    fig.pan_from_rest = cam->max_pan_from_rest();
    fig.max_pan = cam->max_pan();

    // The vertical film: every keydown's text cell in its view.
    if (const auto vertical = export_quality::plan_export_camera(ffmpeg, video, log, "9:16", 1920)) {
        std::size_t key = 0, framed = 0, keys = 0;
        for (const auto& e : ev) {
            if (e.type != "keydown" || key >= cells.size()) continue;
            const auto [col, row] = cells[key++];
            const double x = kTermX + kTermPad + col * kCellW + kCellW / 2.0, y = kTermY + kTermPad + row * kCellH + kCellH / 2.0;
            const auto v = vertical->view_at(e.t / 1000.0 + 0.2);
            ++keys;
            framed += x >= v[0] && x <= v[0] + v[2] && y >= v[1] && y <= v[1] + v[3];
        }
        if (keys) fig.vertical_typing_pct = 100.0 * framed / keys;
        fig.max_pan = std::max(fig.max_pan.value_or(0), vertical->max_pan());
    }
}

// The raw recording's frames: the kept-out panel's place against the desktop under it,
// and the recorded arrow against the logged pointer in motion over the open desktop (its
// drawn top-left against the pointer taken at the first rest there), the pointer taken
// where the export takes it for the frame's ring.
void measure_raw(const std::string& ffmpeg, const std::string& video, const std::vector<MouseEvent>& ev, Figures& fig) {
    const double fps = export_quality::frame_rate(ffmpeg, video);
    if (!(fps > 0)) return;
    auto near_backdrop = [](const std::uint8_t* p, int within) {
        return std::abs(p[0] - int(kBackdrop >> 16 & 0xff)) + std::abs(p[1] - int(kBackdrop >> 8 & 0xff)) +
                   std::abs(p[2] - int(kBackdrop & 0xff)) <=
               within;
    };
    double panel = 0, ghost_frames = 0;
    std::optional<std::pair<double, double>> tip;
    std::vector<double> lead;
    // The arrow in motion where the file's clock puts its frame (ms), for the log's lead.
    struct Seen {
        double t, x, y;
    };
    std::vector<Seen> seen;
    const auto start = export_quality::run_output(media_io::ffprobe_path_for(ffmpeg), {"-v", "error", "-select_streams", "v:0",
                                                                                        "-show_entries", "stream=start_time", "-of",
                                                                                        "csv=p=0", video});
    const double v0 = start ? std::atof(start->c_str()) : 0.0;
    // The export draws a frame's ring from the log at the frame's own grab.
    const auto grabs = input::read_frame_times(video);
    export_quality::for_each_frame(ffmpeg, video, kScreenW, kScreenH, [&](std::size_t i, const std::vector<std::uint8_t>& px) {
        auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * kScreenW + x) * 3]; };
        const double t = i / fps * 1000.0;
        const auto p = export_quality::pointer_at(ev, grabs.grab_ms(t));
        const bool arrow_on_panel =
            p && p->first > kPanelX - 40 && p->first < kPanelX + kPanelW + 10 && p->second > kPanelY - 40 && p->second < kPanelY + kPanelH + 10;
        if (!arrow_on_panel) {
            const double before = panel;
            for (int y = kPanelY; y < kPanelY + kPanelH; ++y)
                for (int x = kPanelX; x < kPanelX + kPanelW; ++x) panel += !near_backdrop(at(x, y), 60);
            ghost_frames += panel > before;
        }
        if (!p || p->first < kOpenX0 + 40 || p->first > kOpenX1 - 60 || p->second < kOpenY0 + 40 || p->second > kOpenY1 - 60) return true;
        int minx = kScreenW, miny = kScreenH;
        for (int y = std::max(kOpenY0, int(p->second) - 60); y < std::min(kOpenY1, int(p->second) + 60); ++y)
            for (int x = std::max(kOpenX0, int(p->first) - 120); x < std::min(kOpenX1, int(p->first) + 120); ++x)
                if (!near_backdrop(at(x, y), 90)) {
                    minx = std::min(minx, x);
                    miny = std::min(miny, y);
                }
        if (minx == kScreenW) return true;
        const bool resting = !tip && resting_or_clicking(ev, t);
        if (resting) tip = std::pair{minx - p->first, miny - p->second};
        else if (tip && !resting_or_clicking(ev, t)) {
            lead.push_back(std::hypot(minx - tip->first - p->first, miny - tip->second - p->second));
            seen.push_back({(v0 + i / fps) * 1000.0, minx - tip->first, miny - tip->second});
        }
        return true;
    });
    fig.hud_pixels = panel;
    fig.hud_ghost_frames = ghost_frames;
    // The shift of the log's times that brings the logged pointer nearest the arrow.
    if (seen.size() >= 10) {
        std::optional<std::pair<double, int>> best;
        for (int shift = -120; shift <= 120; shift += 2) {
            std::vector<double> err;
            for (const Seen& s : seen)
                if (const auto q = export_quality::pointer_at(ev, s.t + shift)) err.push_back(std::hypot(s.x - q->first, s.y - q->second));
            if (err.empty()) continue;
            const double m = export_quality::quantile(err, 0.5);
            if (!best || m < best->first) best = std::pair{m, shift};
        }
        if (best) fig.log_lead = -best->second;
    }
    note(fmt::format("ring lead: {} frames in motion measured", lead.size()));
    if (!lead.empty()) fig.ring_lead_p95 = export_quality::quantile(lead, 0.95);
}

// A recording and its input log.
struct Take {
    std::string video, log;
};

// The take the drawn cursor is measured on: the same desktop recorded with the program's
// own cursor in place of the system one (so the picture shows no arrow and the export
// draws its sprite), the pointer gliding over the open desktop to five places, resting
// and clicking at each.
std::optional<Take> record_cursor_take(const fs::path& dir) {
    const fs::path folder = dir / "rec_cursor";
    fs::create_directories(folder);
    config::remember_chosen_folder(folder);
    auto options =
        recording::read_recording_options({{"output_path", folder.string()}, {"fps", 30}, {"replace_cursor", true}});
    if (!options) {
        note(options.error().message);
        return std::nullopt;
    }
    xdo({"mousemove", "200", "250"});
    auto started = recording::start_ffmpeg_recording(nullptr, *options);
    if (!started.success) {
        note("the cursor take did not start: " + started.to_json().dump());
        return std::nullopt;
    }
    pause(1.0);
    std::pair<int, int> from{200, 250};
    for (const auto to : {std::pair{450, 300}, std::pair{800, 480}, std::pair{1100, 260}, std::pair{300, 520}, std::pair{1150, 420}}) {
        glide(from.first, from.second, to.first, to.second, 0.4);
        pause(0.6);
        xdo({"click", "1"});
        pause(0.6);
        from = to;
    }
    auto stopped = recording::stop_ffmpeg_recording(nullptr);
    if (!stopped.success || !stopped.path || !stopped.mouse_log) {
        note("the cursor take did not stop cleanly: " + stopped.to_json().dump());
        return std::nullopt;
    }
    note("cursor take recorded " + *stopped.path);
    return Take{*stopped.path, *stopped.mouse_log};
}

std::optional<std::string> export_once(exporting::ExportJob job, const std::string& name) {
    std::string end_event, end_payload;
    exporting::WorkflowSink sink;
    sink.progress = [](const std::string&, double, std::optional<double>) {};
    sink.warning = [](const std::string& w) { note("export warning: " + w); };
    sink.end = [&](const std::string& e, const Json& p) {
        end_event = e;
        end_payload = p.is_string() ? p.get<std::string>() : p.dump();
    };
    job.file_name = name;
    exporting::run_export_workflow(job, exporting::call_context(), sink);
    if (end_event != "export-completed") {
        note(fmt::format("export {} failed: {}", name, end_payload));
        return std::nullopt;
    }
    return end_payload;
}

std::string figure(const std::optional<double>& v, int decimals) {
    return v ? fmt::format("{:.{}f}", *v, decimals) : std::string("nan");
}

}  // namespace

int main(int argc, char** argv) {
    set_log_console(LogConsole::Stderr);
    auto ffmpeg_found = media_io::find_ffmpeg();
    if (!ffmpeg_found) {
        note("FFmpeg not found");
        return 1;
    }
    const std::string ffmpeg = *ffmpeg_found;
    const fs::path player_program = fs::canonical("/proc/self/exe").parent_path() / "session_player";
    const bool keep = argc > 1;
    const fs::path dir = keep ? fs::absolute(argv[1]) : fs::temp_directory_path() / temp_file_name("export_quality");
    fs::create_directories(dir);
    // The working folder goes however the run ends (unless it was named).
    struct Cleanup {
        fs::path dir;
        bool keep;
        ~Cleanup() {
            std::error_code ec;
            if (!keep) fs::remove_all(dir, ec);
        }
    } cleanup{dir, keep};
    note("working in " + dir.string());
    // The folder the recording and the films go to, as a person picks it in a dialog.
    config::remember_chosen_folder(dir);

    Figures fig;
    const auto sprite = install_scheme(dir);
    std::vector<MouseEvent> events;
    std::string video, log_path, told;
    std::vector<std::pair<int, int>> cells;
    std::optional<Take> cursor_take;
    {
        Children kids;
        auto display = start_display(kids);
        if (!display) {
            note("Xvfb did not start");
            return 1;
        }
        ::setenv("DISPLAY", fmt::format(":{}", *display).c_str(), 1);
        if (!start_sound(kids, dir)) return 1;
        // The player (with the plain desktop) first, so the xterm lies above the desktop.
        platform::Command play(player_program.string(), {"--geometry", fmt::format("480x200+{}+{}", kPlayerX, kPlayerY), "--at",
                                                         "5,8,11,14,17,20,23,26,29,32,35,38,41,44", "--end", "120", "--backdrop",
                                                         fmt::format("{:06x}", kBackdrop)});
        play.stdin_mode = platform::Stdio::Null;
        play.stdout_mode = platform::Stdio::Pipe;
        play.stderr_mode = platform::Stdio::Null;
        auto player = platform::spawn(play);
        if (!player) {
            note("the session player did not start: " + player.error().message);
            return 1;
        }
        auto told_pipe = player->take_stdout();
        pause(0.5);
        if (auto t = start("xterm", {"-geometry", fmt::format("120x24+{}+{}", kTermX, kTermY), "-fn", "fixed", "-e", "cat"}))
            kids.list.push_back(std::move(*t));
        pause(1.0);

        Json opts = {{"output_path", (dir / "rec").string()}, {"fps", 30}, {"system_audio", std::string(recording::kLoopbackDevice)}};
        fs::create_directories(dir / "rec");
        config::remember_chosen_folder(dir / "rec");  // as a folder the person chose
        auto options = recording::read_recording_options(opts);
        if (!options) {
            note(options.error().message);
            return 1;
        }
        // The record HUD's appearance, as a shell of the program's windows sees it.
        platform::HeadlessShell hud_shell;
        std::atomic<double> hud_at{0};
        std::atomic<bool> hud_watch{true};
        std::thread hud_watcher([&] {
            while (hud_watch && hud_at == 0) {
                if (hud_shell.window("record-hud"))
                    hud_at = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
                std::this_thread::sleep_for(2ms);
            }
        });
        struct JoinWatch {
            std::atomic<bool>& run;
            std::thread& t;
            ~JoinWatch() {
                run = false;
                if (t.joinable()) t.join();
            }
        } join_watch{hud_watch, hud_watcher};
        auto started = recording::start_ffmpeg_recording(&hud_shell, *options);
        if (!started.success) {
            note("recording did not start: " + started.to_json().dump());
            return 1;
        }
        // A panel like the record HUD, kept out of the recording from before it shows.
        Display* panel_dpy = XOpenDisplay(nullptr);
        if (panel_dpy) {
            XSetWindowAttributes at{};
            at.override_redirect = True;
            at.background_pixel = 0xff00ff;
            const Window panel = XCreateWindow(panel_dpy, DefaultRootWindow(panel_dpy), kPanelX, kPanelY, kPanelW, kPanelH, 0,
                                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &at);
            platform::keep_out_of_recordings(panel, true);
            XMapRaised(panel_dpy, panel);
            XSync(panel_dpy, False);
        }
        cells = act();
        auto stopped = recording::stop_ffmpeg_recording(&hud_shell);
        if (panel_dpy) XCloseDisplay(panel_dpy);
        if (auto a = recording::last_capture_accounting()) fig.dropped = static_cast<double>(a->dropped);
        // Over the same plain desktop, which the player draws.
        cursor_take = record_cursor_take(dir);
        player->signal_group(SIGTERM);
        (void)player->wait_for(10s);
        told = platform::read_to_end(std::move(told_pipe));
        if (!stopped.success || !stopped.path) {
            note("recording did not stop cleanly: " + stopped.to_json().dump());
            return 1;
        }
        video = *stopped.path;
        log_path = stopped.mouse_log.value_or("");
        note("recorded " + video);
        {
            const fs::path v(video);
            std::ifstream base_in(v.parent_path() / (v.stem().string() + "_mouse.basetime"));
            double first_frame = 0;
            base_in >> first_frame;
            if (first_frame > 0 && hud_at > 0) {
                note(fmt::format("the first frame came {:.0f} ms after the HUD appeared", first_frame - hud_at));
                fig.first_second_kept = first_frame - hud_at <= 100 ? 1 : 0;
            }
        }
    }
    if (auto loaded = input::load_input_log(log_path)) events = std::move(*loaded);
    note(fmt::format("input log: {} events", events.size()));

    // Sound on the picture in the recording, against the player's own distances.
    const auto played = export_quality::played_gaps(told);
    const double played_gap = played.empty() ? 0 : export_quality::quantile(played, 0.5);
    const auto raw_offsets = export_quality::beep_offsets(export_quality::red_bar_onsets(ffmpeg, video),
                                                          export_quality::tone_onsets(ffmpeg, video), kMatchWithin);
    fig.rec_av = median_ms(raw_offsets);
    if (!raw_offsets.empty()) {
        double worst = 0;
        for (double o : raw_offsets) worst = std::max(worst, std::abs(o - played_gap));
        fig.av_raw = worst * 1000.0;
    }
    measure_raw(ffmpeg, video, events, fig);

    exporting::SegmentParams sp;
    sp.video_path = video;
    sp.mouse_log_path = log_path;
    sp.aspect = "16:9";
    sp.strength = 0.7;
    sp.smart_zoom = true;
    sp.composite_cursor = true;
    sp.cursor_effects = true;
    sp.smooth_cursor = true;
    sp.target_fps = 30;
    sp.emit_progress = false;
    exporting::ExportJob job;
    job.base = sp;
    job.save_dir = dir.string();
    if (auto film = export_once(job, "default.mp4")) {
        const auto offsets = export_quality::beep_offsets(export_quality::red_bar_onsets(ffmpeg, *film),
                                                          export_quality::tone_onsets(ffmpeg, *film), kMatchWithin);
        // Against the session's own sync: where the recording has each beep.
        if (auto m = median_ms(offsets)) fig.av = *m - fig.rec_av.value_or(0);
        if (!offsets.empty()) {
            double worst = 0;
            for (double o : offsets) worst = std::max(worst, std::abs(o - fig.rec_av.value_or(0) / 1000.0));
            fig.av_max = worst * 1000.0;
        }
    }
    // The vertical preset.
    {
        auto vertical = job;
        vertical.base.aspect = "9:16";
        vertical.base.max_height = 1920;
        if (auto film = export_once(vertical, "vertical.mp4")) {
            auto [w, h] = export_quality::frame_size(ffmpeg, *film);
            fig.vertical_size = fmt::format("{}x{}", w, h);
        }
    }
    // The cursor at a fixed full view, with and without it (no effects: the arrow alone),
    // over the take without the system cursor in its picture.
    if (cursor_take) {
        std::vector<MouseEvent> cursor_events;
        if (auto loaded = input::load_input_log(cursor_take->log)) cursor_events = std::move(*loaded);
        auto fixed = job;
        fixed.base.video_path = cursor_take->video;
        fixed.base.mouse_log_path = cursor_take->log;
        fixed.base.smart_zoom = false;
        fixed.base.static_zoom = 1.0;
        fixed.base.cursor_effects = false;
        fixed.loudness_norm = false;
        auto with = export_once(fixed, "cursor_on.mp4");
        auto raw_job = fixed;
        raw_job.base.smooth_cursor = false;
        auto raw = export_once(raw_job, "cursor_raw.mp4");
        fixed.base.composite_cursor = false;
        auto without = export_once(fixed, "cursor_off.mp4");
        if (with && without && sprite) measure_cursor(ffmpeg, *with, *without, cursor_events, *sprite, fig);
        if (raw && without && sprite) {
            Figures unsmoothed;
            measure_cursor(ffmpeg, *raw, *without, cursor_events, *sprite, unsmoothed);
            fig.raw_cursor_p95 = unsmoothed.cursor_p95;
        }
    }
    measure_camera(ffmpeg, video, log_path, events, cells, fig);

    int met = 0, goals = 0;
    auto goal = [&](bool ok) {
        ++goals;
        met += ok;
    };
    goal(fig.av_raw && *fig.av_raw <= 20);
    goal(fig.av && std::abs(*fig.av) <= 40 && fig.av_max && *fig.av_max <= 80);
    goal(fig.ring_lead_p95 && *fig.ring_lead_p95 <= 20);
    goal(fig.cursor_p95 && *fig.cursor_p95 <= 2);
    goal(fig.cursor_p50 && *fig.cursor_p50 <= 1.5);
    goal(fig.idle_zoom && *fig.idle_zoom <= 1.05);
    goal(fig.typing_pct && *fig.typing_pct >= 90);
    goal(fig.jerk && *fig.jerk <= 12);
    goal(fig.pan_from_rest && *fig.pan_from_rest <= 60);
    goal(fig.vertical_size == "1080x1920");
    goal(fig.vertical_typing_pct && *fig.vertical_typing_pct >= 90);
    goal(fig.max_pan && *fig.max_pan <= 60);
    goal(fig.hud_pixels && *fig.hud_pixels == 0);
    goal(fig.dropped && *fig.dropped == 0);
    goal(fig.hud_ghost_frames && *fig.hud_ghost_frames == 0);
    goal(fig.log_lead && std::abs(*fig.log_lead) <= 15);
    goal(fig.first_second_kept && *fig.first_second_kept == 1);
    std::printf("av_raw_ms: %s\n", figure(fig.av_raw, 0).c_str());
    std::printf("recording_av_offset_ms: %s\n", figure(fig.rec_av, 0).c_str());
    std::printf("av_offset_ms: %s\n", figure(fig.av, 0).c_str());
    std::printf("av_offset_max_ms: %s\n", figure(fig.av_max, 0).c_str());
    std::printf("ring_lead_px_p95: %s\n", figure(fig.ring_lead_p95, 1).c_str());
    std::printf("cursor_err_unsmoothed_px_p95: %s\n", figure(fig.raw_cursor_p95, 1).c_str());
    std::printf("cursor_err_px_p50: %s\n", figure(fig.cursor_p50, 1).c_str());
    std::printf("cursor_err_px_p95: %s\n", figure(fig.cursor_p95, 1).c_str());
    std::printf("idle_zoom_max: %s\n", figure(fig.idle_zoom, 2).c_str());
    std::printf("typing_in_frame_pct: %s\n", figure(fig.typing_pct, 0).c_str());
    std::printf("pan_start_jerk: %s\n", figure(fig.jerk, 1).c_str());
    std::printf("max_pan_from_rest_px: %s\n", figure(fig.pan_from_rest, 1).c_str());
    std::printf("vertical_size: %s\n", fig.vertical_size.c_str());
    std::printf("hud_pixels: %s\n", figure(fig.hud_pixels, 0).c_str());
    std::printf("dropped_frames: %s\n", figure(fig.dropped, 0).c_str());
    std::printf("hud_ghost_frames: %s\n", figure(fig.hud_ghost_frames, 0).c_str());
    std::printf("log_lead_ms: %s\n", figure(fig.log_lead, 0).c_str());
    std::printf("first_second_kept: %s\n", figure(fig.first_second_kept, 0).c_str());
    std::printf("vertical_typing_in_frame_pct: %s\n", figure(fig.vertical_typing_pct, 0).c_str());
    std::printf("max_pan_px: %s\n", figure(fig.max_pan, 1).c_str());
    std::printf("goals_met: %d/%d\n", met, goals);
    return 0;
}
