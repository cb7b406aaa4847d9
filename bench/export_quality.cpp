// The export's quality as a viewer meets it, on a session recorded for real: a private
// X display (Xvfb) and sound server (PulseAudio with a null sink), a player window in the
// top half that flashes white and beeps at the same instants, an xterm below it, and a
// scripted user (xdotool): pointer glides and rests, clicks, typing (the first line with
// the pointer still over the player), and two idle spells.
// The recording (with its input log, system sound from the sink's monitor) is exported
// with the editor's defaults (16:9, automatic zoom 0.7, cursor, click effects, cursor
// smoothing, 30 fps) and measured:
//
//   recording_av_offset_ms  beep minus flash in the recording itself (median): the
//                           session's own sync (the player and the sound server's
//                           latency), for reference
//   av_offset_ms            beep minus flash in the export, less the recording's (median;
//                           goal |x| <= 40): how far the export moves the sound
//   av_offset_max_ms        the largest such distance over the flashes
//   cursor_err_px_p50/p95   distance in source pixels between the drawn arrow (found in the
//                           pixels: an export without the cursor subtracted from one with
//                           it, both at a fixed full view) and the logged pointer, over the
//                           frames where the pointer rests or clicks (goal p95 <= 2)
//   cursor_err_unsmoothed_px_p95  the same with cursor smoothing off: the measure's own
//                           floor, for reference
//   idle_zoom_max           the planned camera's largest zoom from 4 s after the last input
//                           to the end of each idle spell of 8 s or more (goal <= 1.05)
//   typing_in_frame_pct     keydowns whose caret (the xterm's text cell) lies inside the
//                           planned view (goal >= 95)
//   pan_start_jerk          the planned camera's largest rise of speed from one output
//                           frame to the next, in output pixels per frame (goal <= 12)
//   goals_met               how many of the six goals above hold, the headline
//
// Standard output carries only the figure lines; logs go to standard error. Needs Xvfb,
// pulseaudio, xterm, xdotool, ffplay and FFmpeg. Argument: a folder to keep the files in
// (default: a temporary folder, removed at the end).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

#include "auto_zoom/camera/input_log.h"
#include "auto_zoom/camera/media_probe.h"
#include "auto_zoom/export/camera_choice.h"
#include "auto_zoom/export/segment.h"
#include "auto_zoom/export/workflow.h"
#include "export_quality_measure.h"
#include "media_io/cursor_codec.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "recording/audio_devices.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_options.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
// The xterm: "fixed" font cells of 6x13 pixels, 2 pixels of inner border, no window
// manager (the window sits exactly where asked).
constexpr int kTermX = 100, kTermY = 640, kCellW = 6, kCellH = 13, kTermPad = 2;
constexpr double kSessionSecs = 46.0;
// Flash and beep every 3 s from 1 s on (player clock).
constexpr double kFlashFirst = 1.0, kFlashEvery = 3.0;
// A flash and a beep farther apart than this are not one event (the camera's own
// brightness changes also look like flashes).
constexpr double kMatchWithin = 0.9;
// The player's window appearing and its first beep (the sound device opening) are no
// fair test: flashes before this (recording clock) are not counted.
constexpr double kSettleSecs = 4.0;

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

bool run_ok(const std::string& prog, std::vector<std::string> args) {
    platform::WaitOptions o;
    o.timeout = 10min;
    platform::Command c(prog, std::move(args));
    c.stdout_mode = platform::Stdio::Null;
    auto r = platform::run_to_completion(c, o);
    if (!r || !r->status.success()) {
        note(fmt::format("{} failed: {}", prog, r ? r->stderr_text().substr(0, 400) : r.error().message));
        return false;
    }
    return true;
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

// The player's film: dark grey with a white frame and a 1 kHz beep at the same instants.
bool make_schedule(const std::string& ffmpeg, const fs::path& out) {
    std::string flash, beep;
    for (double t = kFlashFirst; t < kSessionSecs; t += kFlashEvery) {
        flash += fmt::format("{}between(t,{:.3f},{:.3f})", flash.empty() ? "" : "+", t, t + 0.066);
        beep += fmt::format("{}between(t,{:.3f},{:.3f})", beep.empty() ? "" : "+", t, t + 0.1);
    }
    return run_ok(ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                           fmt::format("color=c=0x303030:s=480x135:r=30:d={}", kSessionSecs), "-f", "lavfi", "-i",
                           fmt::format("aevalsrc='if({},0.7*sin(2*PI*1000*t),0)':s=48000:c=stereo:d={}", beep, kSessionSecs),
                           "-vf", fmt::format("drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='{}'", flash), "-c:v",
                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", out.string()});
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
    auto type_line = [&](const std::string& text, int row) {
        focus_term();
        for (std::size_t i = 0; i < text.size(); ++i) {
            cells.emplace_back(static_cast<int>(i), row);
            xdo({"type", "--delay", "0", std::string(1, text[i])});
            pause(0.09);
        }
        cells.emplace_back(static_cast<int>(text.size()), row);
        xdo({"key", "Return"});
    };
    xdo({"mousemove", "300", "200"});
    pause(1.0);
    glide(300, 200, 960, 270, 0.6);  // onto the player
    pause(2.5);
    xdo({"click", "1"});
    pause(1.0);
    // Typing into the xterm with the pointer still over the player (no click in the
    // xterm yet): the text appears on the xterm's top line.
    type_line("echo velkaro export check", 0);
    pause(0.5);
    glide(960, 270, kTermX + 150, kTermY + 30, 0.7);  // onto the xterm
    pause(0.4);
    xdo({"click", "1"});
    pause(0.3);
    type_line("ls", 1);
    pause(10.7);  // idle
    glide(kTermX + 150, kTermY + 30, 1500, 300, 0.8);
    pause(0.3);
    xdo({"click", "1"});
    pause(2.0);
    glide(1500, 300, 1620, 420, 0.4);
    xdo({"click", "1"});
    pause(1.0);
    glide(1620, 420, kTermX + 60, kTermY + 40, 0.8);
    pause(0.3);
    xdo({"click", "1"});
    type_line("echo second line", 2);
    pause(12.0);  // idle
    return cells;
}

struct Figures {
    std::optional<double> rec_av, av, av_max, cursor_p50, cursor_p95, raw_cursor_p95, idle_zoom, typing_pct, jerk;
};

std::optional<double> median_ms(const std::vector<double>& v) {
    if (v.empty()) return std::nullopt;
    return export_quality::quantile(v, 0.5) * 1000.0;
}

// Frame times at which the picture brightens sharply: the flash seen anywhere in view.
std::vector<double> flash_onsets(const std::string& ffmpeg, const std::string& file) {
    std::vector<double> out;
    const double fps = export_quality::frame_rate(ffmpeg, file);
    // A recording may drop frames: a constant-rate decode repeats frames over the holes,
    // so that frame i is at i / fps from the first frame.
    auto bytes = export_quality::run_output(ffmpeg, {"-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-vf", "scale=32:18",
                                                     "-fps_mode", "cfr", "-r", fmt::format("{:.3f}", fps), "-f", "rawvideo",
                                                     "-pix_fmt", "gray", "pipe:1"});
    if (!bytes || !(fps > 0)) return out;
    constexpr std::size_t kPix = 32 * 18;
    double prev = -1, last = -1e9;
    for (std::size_t f = 0; (f + 1) * kPix <= bytes->size(); ++f) {
        double sum = 0;
        for (std::size_t i = 0; i < kPix; ++i) sum += static_cast<std::uint8_t>((*bytes)[f * kPix + i]);
        const double mean = sum / kPix, t = f / fps;
        if (prev >= 0 && mean - prev > 12 && t - last > 1.0 && t >= kSettleSecs) {
            out.push_back(t);
            last = t;
        }
        prev = mean;
    }
    return out;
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
// folder of the bench's own. Returns where the sprite's visible pixels start relative to
// its hotspot (the drawn tip is the found top-left minus this).
std::optional<std::pair<int, int>> install_scheme(const fs::path& dir) {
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
    int minx = static_cast<int>(f.width), miny = static_cast<int>(f.height);
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x)
            if (f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4 + 3] > 128) {
                minx = std::min(minx, static_cast<int>(x));
                miny = std::min(miny, static_cast<int>(y));
            }
    return std::pair{minx - static_cast<int>(f.hotspot_x), miny - static_cast<int>(f.hotspot_y)};
}

// Cursor error: the arrow's tip found as the top-left of the pixels that differ between
// an export with the cursor and one without, at a fixed full view (output = source size),
// searched within 200 px of the logged pointer.
void measure_cursor(const std::string& ffmpeg, const fs::path& with, const fs::path& without, const std::vector<MouseEvent>& ev,
                    std::pair<int, int> sprite_offset, Figures& fig) {
    const double fps = export_quality::frame_rate(ffmpeg, with.string());
    if (!(fps > 0)) return;
    FrameReader a(ffmpeg, with, fps), b(ffmpeg, without, fps);
    std::vector<std::uint8_t> fa, fb;
    std::vector<double> errs;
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
        errs.push_back(std::hypot(minx - sprite_offset.first - p->first, miny - sprite_offset.second - p->second));
    }
    note(fmt::format("cursor: {} frames at rest measured", errs.size()));
    if (errs.empty()) return;
    fig.cursor_p50 = export_quality::quantile(errs, 0.5);
    fig.cursor_p95 = export_quality::quantile(errs, 0.95);
}

// The camera the default export plans, sampled at the output rate.
void measure_camera(const std::string& ffmpeg, const exporting::SegmentParams& sp, const std::vector<MouseEvent>& ev,
                    const std::vector<std::pair<int, int>>& cells, Figures& fig) {
    auto info = probe_video_info(ffmpeg, sp.video_path);
    auto dur = probe_duration(ffmpeg, sp.video_path);
    if (!info || !dur) return;
    std::uint64_t duration_ms = static_cast<std::uint64_t>(std::llround(*dur * 1000));
    if (!ev.empty()) duration_ms = std::max<std::uint64_t>(duration_ms, ev.back().t);
    exporting::CameraChoiceInputs in;
    in.events = &ev;
    in.src_w = info->width;
    in.src_h = info->height;
    auto [ow, oh] = exporting::segment_output_size(info->width, info->height, "16:9", 0);
    in.out_w = ow;
    in.out_h = oh;
    in.duration_ms = duration_ms;
    in.src_fps = info->fps;
    in.strength = sp.strength.value_or(0.7);
    in.smart = true;
    in.log_event_count = ev.size();
    in.ffmpeg_path = ffmpeg;
    auto choice = exporting::choose_segment_camera(sp, in);
    const auto& path = choice.path;
    if (path.empty()) return;
    const double rate = choice.path_fps, out_fps = 30;
    auto sample = [&](double t_s) {
        const auto j = std::min<std::size_t>(path.size() - 1, static_cast<std::size_t>(std::max(0.0, t_s * rate)));
        return path[j];
    };
    // View rectangle of a frame (the source's shape at 1/zoom, kept inside the source).
    auto view = [&](const CameraFrame& f) {
        const double w = info->width / std::max(f.zoom, 1e-3), h = info->height / std::max(f.zoom, 1e-3);
        const double cx = std::clamp(f.center_x, w / 2, info->width - w / 2), cy = std::clamp(f.center_y, h / 2, info->height - h / 2);
        return std::array<double, 4>{cx - w / 2, cy - h / 2, w, h};
    };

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
        for (double t = inputs[i] / 1000.0 + 4.0; t < inputs[i + 1] / 1000.0; t += 1 / out_fps) idle_max = std::max(idle_max, sample(t).zoom);
    }
    if (any_idle) fig.idle_zoom = idle_max;

    // Typing: keydown k puts its character at the k-th typed cell.
    std::size_t k = 0, inside = 0, typed = 0;
    for (const auto& e : ev) {
        if (e.type != "keydown" || k >= cells.size()) continue;
        const auto [col, row] = cells[k++];
        const double x = kTermX + kTermPad + col * kCellW + kCellW / 2.0, y = kTermY + kTermPad + row * kCellH + kCellH / 2.0;
        const auto v = view(sample(e.t / 1000.0));
        ++typed;
        inside += x >= v[0] && x <= v[0] + v[2] && y >= v[1] && y <= v[1] + v[3];
    }
    if (typed) fig.typing_pct = 100.0 * inside / typed;

    // Pan starts: the largest rise of the view's motion in output pixels between frames.
    double jerk = 0, prev_speed = 0;
    std::optional<CameraFrame> prev;
    for (double t = 0; t < duration_ms / 1000.0; t += 1 / out_fps) {
        const auto f = sample(t);
        if (prev) {
            const auto v = view(f), pv = view(*prev);
            const double scale = ow / v[2];
            const double speed = std::hypot((v[0] + v[2] / 2) - (pv[0] + pv[2] / 2), (v[1] + v[3] / 2) - (pv[1] + pv[3] / 2)) * scale;
            jerk = std::max(jerk, speed - prev_speed);
            prev_speed = speed;
        }
        prev = f;
    }
    fig.jerk = jerk;
}

std::optional<std::string> export_once(exporting::ExportJob job, const std::string& name) {
    std::string end_event, end_payload;
    exporting::WorkflowSink sink;
    sink.progress = [](const std::string&, double) {};
    sink.warning = [](const std::string& w) { note("export warning: " + w); };
    sink.end = [&](const std::string& e, const Json& p) {
        end_event = e;
        end_payload = p.is_string() ? p.get<std::string>() : p.dump();
    };
    job.file_name = name;
    exporting::run_export_workflow(job, sink);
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

    Figures fig;
    const auto sprite = install_scheme(dir);
    std::vector<MouseEvent> events;
    std::string video, log_path;
    std::vector<std::pair<int, int>> cells;
    {
        Children kids;
        auto display = start_display(kids);
        if (!display) {
            note("Xvfb did not start");
            return 1;
        }
        ::setenv("DISPLAY", fmt::format(":{}", *display).c_str(), 1);
        if (!start_sound(kids, dir)) return 1;
        const fs::path schedule = dir / "schedule.mp4";
        if (!make_schedule(ffmpeg, schedule)) return 1;
        if (auto t = start("xterm", {"-geometry", fmt::format("120x24+{}+{}", kTermX, kTermY), "-fn", "fixed", "-e", "cat"}))
            kids.list.push_back(std::move(*t));
        pause(1.0);

        Json opts = {{"output_path", (dir / "rec").string()}, {"fps", 30}, {"system_audio", std::string(recording::kLoopbackDevice)}};
        fs::create_directories(dir / "rec");
        auto options = recording::read_recording_options(opts);
        if (!options) {
            note(options.error().message);
            return 1;
        }
        auto started = recording::start_ffmpeg_recording(nullptr, *options);
        if (!started.success) {
            note("recording did not start: " + started.to_json().dump());
            return 1;
        }
        pause(0.8);
        if (auto p = start("ffplay", {"-loglevel", "quiet", "-autoexit", "-noborder", "-left", "0", "-top", "0", "-x",
                                      std::to_string(kScreenW), "-y", std::to_string(kScreenH / 2), schedule.string()}))
            kids.list.push_back(std::move(*p));
        pause(0.5);
        cells = act();
        auto stopped = recording::stop_ffmpeg_recording(nullptr);
        if (!stopped.success || !stopped.path) {
            note("recording did not stop cleanly: " + stopped.to_json().dump());
            return 1;
        }
        video = *stopped.path;
        log_path = stopped.mouse_log.value_or("");
        note("recorded " + video);
    }
    if (auto loaded = load_input_log(log_path)) events = std::move(*loaded);
    note(fmt::format("input log: {} events", events.size()));

    fig.rec_av = median_ms(
        export_quality::beep_offsets(flash_onsets(ffmpeg, video), export_quality::beep_times(ffmpeg, video), kMatchWithin));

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
        const auto offsets =
            export_quality::beep_offsets(flash_onsets(ffmpeg, *film), export_quality::beep_times(ffmpeg, *film), kMatchWithin);
        // Against the session's own sync: where the recording has each beep.
        if (auto m = median_ms(offsets)) fig.av = *m - fig.rec_av.value_or(0);
        if (!offsets.empty()) {
            double worst = 0;
            for (double o : offsets) worst = std::max(worst, std::abs(o - fig.rec_av.value_or(0) / 1000.0));
            fig.av_max = worst * 1000.0;
        }
    }
    // The cursor at a fixed full view, with and without it (no effects: the arrow alone).
    {
        auto fixed = job;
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
        if (with && without && sprite) measure_cursor(ffmpeg, *with, *without, events, *sprite, fig);
        if (raw && without && sprite) {
            Figures unsmoothed;
            measure_cursor(ffmpeg, *raw, *without, events, *sprite, unsmoothed);
            fig.raw_cursor_p95 = unsmoothed.cursor_p95;
        }
    }
    measure_camera(ffmpeg, sp, events, cells, fig);

    int met = 0;
    met += fig.av && std::abs(*fig.av) <= 40 && fig.av_max && *fig.av_max <= 80;
    met += fig.cursor_p95 && *fig.cursor_p95 <= 2;
    met += fig.idle_zoom && *fig.idle_zoom <= 1.05;
    met += fig.typing_pct && *fig.typing_pct >= 95;
    met += fig.jerk && *fig.jerk <= 12;
    met += fig.cursor_p50 && *fig.cursor_p50 <= 1.5;
    std::printf("recording_av_offset_ms: %s\n", figure(fig.rec_av, 0).c_str());
    std::printf("av_offset_ms: %s\n", figure(fig.av, 0).c_str());
    std::printf("av_offset_max_ms: %s\n", figure(fig.av_max, 0).c_str());
    std::printf("cursor_err_unsmoothed_px_p95: %s\n", figure(fig.raw_cursor_p95, 1).c_str());
    std::printf("cursor_err_px_p50: %s\n", figure(fig.cursor_p50, 1).c_str());
    std::printf("cursor_err_px_p95: %s\n", figure(fig.cursor_p95, 1).c_str());
    std::printf("idle_zoom_max: %s\n", figure(fig.idle_zoom, 2).c_str());
    std::printf("typing_in_frame_pct: %s\n", figure(fig.typing_pct, 0).c_str());
    std::printf("pan_start_jerk: %s\n", figure(fig.jerk, 1).c_str());
    std::printf("goals_met: %d/6\n", met);
    return 0;
}
