// A small window that flashes and beeps together, for the sessions the recording and export
// are measured on. The window (dark grey, with four light buttons) shows, at each given
// moment, a red bar that grows across a box from nothing to full in 100 ms and stays full
// for another 100 ms; at the same moment a 1 kHz tone of 100 ms starts on the default sound
// device. The tone is written into a low-latency stream, its first sample placed where the
// sound server says it will be played at the flash's instant; the bar is drawn at that
// instant and every millisecond after it. What really happened is written to standard
// output, one line per flash: "flash <unix ms> beep <unix ms>" (the bar's first draw,
// confirmed by the server, and the tone's first sample as the server plays it).
//
//   session_player --geometry WxH+X+Y --at s1,s2,... [--end s] [--backdrop RRGGBB]
//
// --backdrop also puts a plain desktop of that colour under every window (a window of the
// desktop type, which a window manager keeps at the bottom), so a pointer over it is
// easy to find in a frame.
//
// The moments are seconds after the program started; it ends `--end` seconds after its
// start (default: half a second after the last flash), or on SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = kRate / 400;  // 2.5 ms
constexpr double kGrowMs = 100, kHoldMs = 100, kToneMs = 100;
// The box the bar grows in, inside the window.
constexpr int kBoxX = 20, kBoxY = 20, kBoxW = 200, kBoxH = 60;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_flashing{false};

double unix_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<double> parse_list(const char* s) {
    std::vector<double> out;
    std::string t(s);
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t j = t.find(',', i);
        if (j == std::string::npos) j = t.size();
        out.push_back(std::atof(t.substr(i, j - i).c_str()));
        i = j + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int w = 480, h = 200, x = 0, y = 0;
    std::vector<double> at;
    double end_s = -1;
    long backdrop = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--geometry") == 0) std::sscanf(argv[i + 1], "%dx%d+%d+%d", &w, &h, &x, &y);
        else if (std::strcmp(argv[i], "--backdrop") == 0) backdrop = std::strtol(argv[i + 1], nullptr, 16);
        else if (std::strcmp(argv[i], "--at") == 0) at = parse_list(argv[i + 1]);
        else if (std::strcmp(argv[i], "--end") == 0) end_s = std::atof(argv[i + 1]);
    }
    if (end_s < 0) end_s = (at.empty() ? 0 : at.back()) + 0.5;
    signal(SIGTERM, [](int) { g_stop = true; });
    signal(SIGINT, [](int) { g_stop = true; });

    XInitThreads();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "session_player: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    if (backdrop >= 0) {
        XSetWindowAttributes da{};
        da.background_pixel = static_cast<unsigned long>(backdrop);
        Window desk = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), 0,
                                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &da);
        Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        XChangeProperty(dpy, desk, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop), 1);
        XStoreName(dpy, desk, "Velkaro session desktop");
        XMapWindow(dpy, desk);
        XLowerWindow(dpy, desk);
    }
    XSetWindowAttributes attrs{};
    attrs.background_pixel = 0x404040;
    Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel, &attrs);
    XStoreName(dpy, win, "Velkaro session player");
    XSizeHints hints{};
    hints.flags = PPosition | USPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(dpy, win, &hints);
    XSelectInput(dpy, win, ExposureMask);
    XMapWindow(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    std::mutex draw_mutex;
    auto paint = [&](double bar_fraction) {
        std::lock_guard lk(draw_mutex);
        XSetForeground(dpy, gc, 0x404040);
        XFillRectangle(dpy, win, gc, 0, 0, w, h);
        XSetForeground(dpy, gc, 0xc8c8c8);
        for (int b = 0; b < 4; ++b) XFillRectangle(dpy, win, gc, 20 + b * 110, h - 60, 90, 36);  // the buttons
        XSetForeground(dpy, gc, 0x202020);
        XFillRectangle(dpy, win, gc, kBoxX, kBoxY, kBoxW, kBoxH);
        if (bar_fraction > 0) {
            XSetForeground(dpy, gc, 0xff0000);
            XFillRectangle(dpy, win, gc, kBoxX, kBoxY, std::max(1, static_cast<int>(kBoxW * std::min(1.0, bar_fraction))),
                           kBoxH);
        }
        XSync(dpy, False);
    };
    paint(0);
    const double start = unix_ms();

    // The sound: a stream that keeps playing (silence between the tones), so the server's
    // latency is known at every write.
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr ba{};
    ba.maxlength = static_cast<std::uint32_t>(-1);
    ba.tlength = kRate * 2 * 20 / 1000;
    ba.prebuf = static_cast<std::uint32_t>(-1);
    ba.minreq = static_cast<std::uint32_t>(-1);
    ba.fragsize = static_cast<std::uint32_t>(-1);
    int err = 0;
    pa_simple* sound = pa_simple_new(nullptr, "session player", PA_STREAM_PLAYBACK, nullptr, "beeps", &spec, nullptr, &ba, &err);
    if (!sound) std::fprintf(stderr, "session_player: no sound: %s\n", pa_strerror(err));

    std::vector<double> beep_at(at.size(), 0), flash_at(at.size(), 0);
    std::thread audio([&] {
        if (!sound) return;
        std::vector<std::int16_t> buf(kChunk);
        std::size_t next = 0;
        double tone_from = -1;  // unix ms the current tone's first sample plays at
        while (!g_stop && unix_ms() < start + end_s * 1000) {
            int e = 0;
            const double latency = static_cast<double>(pa_simple_get_latency(sound, &e)) / 1000.0;
            const double plays_at = unix_ms() + latency;  // the chunk's first sample
            for (int i = 0; i < kChunk; ++i) {
                const double t = plays_at + i * 1000.0 / kRate;
                if (next < at.size() && t >= start + at[next] * 1000) {
                    tone_from = t;
                    beep_at[next++] = t;
                }
                const double into = t - tone_from;
                buf[i] = tone_from >= 0 && into < kToneMs
                             ? static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 1000 * into / 1000.0))
                             : 0;
            }
            if (pa_simple_write(sound, buf.data(), buf.size() * 2, &e) < 0) break;
        }
    });
    std::thread flashes([&] {
        for (std::size_t k = 0; k < at.size() && !g_stop; ++k) {
            const double due = start + at[k] * 1000;
            while (!g_stop && unix_ms() < due - 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (!g_stop && unix_ms() < due) {
            }
            g_flashing = true;
            paint(0.0001);
            flash_at[k] = unix_ms();
            for (double now = unix_ms(); !g_stop && now < flash_at[k] + kGrowMs + kHoldMs; now = unix_ms()) {
                paint((now - flash_at[k]) / kGrowMs);
                std::this_thread::sleep_for(std::chrono::microseconds(700));
            }
            paint(0);
            g_flashing = false;
        }
    });
    // Repaints after exposure (a window manager mapping it, another window leaving it).
    while (!g_stop && unix_ms() < start + end_s * 1000) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == Expose && ev.xexpose.count == 0 && !g_flashing) paint(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_stop = true;
    flashes.join();
    audio.join();
    if (sound) pa_simple_free(sound);
    for (std::size_t k = 0; k < at.size(); ++k)
        if (flash_at[k] > 0 && beep_at[k] > 0) std::printf("flash %.3f beep %.3f\n", flash_at[k], beep_at[k]);
    std::fflush(stdout);
    XCloseDisplay(dpy);
    return 0;
}
