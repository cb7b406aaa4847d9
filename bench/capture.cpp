// Captures the 1920x1080 screen at 30 fps for 60 s through the frame pacing thread into
// the FFmpeg child of a screen recording, as the recorder does: a panel like the record
// HUD over the screen is left out of every frame (its place composed from the windows
// below it; --no-panel grabs the plain screen), into the recorder's own encoder command (libx264 at
// the quality asked, default medium, into a Matroska file removed afterwards), fed what
// the recorder feeds it: yuv420p converted by the capture, or with --pipe bgra the BGRA
// frames of a build without that conversion (the encoder converts them with swscale).
// It reports frames, drops and CPU use. With --input-log the input-log collector of a
// screen recording runs beside it, fed with synthetic pointer events, keeping its events
// in memory only ("memory") or also in its journal ("journal"), so the cost of the
// journal shows as the difference of the two runs.
//
//   build/bench/capture [seconds] [--pipe auto|bgra] [--quality low|medium|high]
//                       [--input-log off|memory|journal] [--events-per-second N] [--no-panel]
//
// "dropped" counts frame slots that got a repeated picture because the capture thread
// was late (catch-up writes, "caught_up") plus frames missing at the stop
// ("missing_at_stop"). Where the lateness came from: "late_wakeups" (the pacing thread
// was not scheduled in time), "overruns" (a tick's own work ran past the next slot) and
// "encoder_waits" (every queue place was taken: the encoder fell behind). The encoder
// child gets the recorder's scheduling (nice -10 where allowed, said on stderr).
// "fresh_captures" counts slots that got a new picture (the rest repeat the last grab);
// "cpu_per_second" is the capture process's own CPU seconds per captured second
// (conversion, collector and journal writer included), "encoder_cpu_per_second" the
// FFmpeg child's, "collector_cpu_per_second" the collector thread's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "capture/wgc_capture.h"
#include "input/input_journal.h"
#include "input/input_log.h"
#include "input/mouse_hook.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "platform/thread_priority.h"
#include "recording/video_encoder.h"

// Last: X11's macros.
#include <X11/Xlib.h>

using namespace velkaro;

namespace {
double cpu_seconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of this process's thread named `name` (0 when there is none).
double named_thread_cpu_seconds(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string c;
        std::getline(comm, c);
        if (c != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// The collector of a screen recording, fed `rate` pointer events a second (a glide of
// moves with a click every second) until `stop` is set.
struct InputLogRun {
    std::thread feeder, collector;
    double collector_cpu = 0;
    double writer_cpu = 0;
    std::uintmax_t journal_bytes = 0;
    std::size_t events = 0;

    void start(bool journal, int rate, std::shared_ptr<std::atomic<bool>> stop, const std::filesystem::path& dir) {
        auto channel = std::make_shared<input::HookChannel>();
        feeder = std::thread([channel, stop, rate] {
            const auto t0 = std::chrono::steady_clock::now();
            for (std::uint64_t n = 0; !stop->load(); ++n) {
                const auto due = t0 + std::chrono::microseconds(n * 1'000'000 / static_cast<std::uint64_t>(rate));
                std::this_thread::sleep_until(due);
                input::HookEvent e;
                e.t = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - t0).count());
                e.x = static_cast<std::int32_t>(200 + (n * 7) % 1500);
                e.y = static_cast<std::int32_t>(150 + (n * 3) % 800);
                e.kind = n % static_cast<std::uint64_t>(rate) == 0 ? input::kHookLeftDown : input::kHookMove;
                (void)channel->try_send(e);
            }
        });
        collector = std::thread([this, channel, stop, journal, dir] {
            input::CollectorParams p;
            p.log_path = dir / "bench_mouse.json";
            p.stop = stop;
            p.hook = channel;
            p.base_time_ms = 1;
            p.journal = journal;
            p.settings_candidates = std::vector<std::filesystem::path>{};
            const double c0 = thread_cpu_seconds();
            auto journal_path = input::journal_path_for(p.log_path);
            std::thread size_probe([stop, journal_path, this] {
                while (!stop->load()) {
                    writer_cpu = std::max(writer_cpu, named_thread_cpu_seconds("input-journal"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                std::error_code ec;
                journal_bytes = std::filesystem::file_size(journal_path, ec);
            });
            auto n = input::save_input_log(std::move(p));
            collector_cpu = thread_cpu_seconds() - c0;
            events = n.value_or(0);
            size_probe.join();
        });
    }
    void join() {
        if (feeder.joinable()) feeder.join();
        if (collector.joinable()) collector.join();
    }
};
}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    std::string input_log = "off";
    std::string pipe = "auto";
    std::string quality = "medium";
    int rate = 1000;
    bool panel = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-panel") == 0) {
            panel = false;
            continue;
        }
        if (std::strcmp(argv[i], "--input-log") == 0 && i + 1 < argc) input_log = argv[++i];
        else if (std::strcmp(argv[i], "--pipe") == 0 && i + 1 < argc) pipe = argv[++i];
        else if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc) quality = argv[++i];
        else if (std::strcmp(argv[i], "--events-per-second") == 0 && i + 1 < argc) rate = std::max(1, std::atoi(argv[++i]));
        else seconds = std::atoi(argv[i]);
    }
    if (input_log != "off" && input_log != "memory" && input_log != "journal") {
        std::fprintf(stderr, "capture: --input-log takes off, memory or journal\n");
        return 2;
    }
    if (pipe != "auto" && pipe != "bgra") {
        std::fprintf(stderr, "capture: --pipe takes auto or bgra\n");
        return 2;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "capture: DISPLAY is not set\n");
        return 2;
    }
    auto ff = media_io::find_ffmpeg();
    if (!ff) {
        std::fprintf(stderr, "capture: ffmpeg not found\n");
        return 2;
    }
    auto cap = capture::create_capture_item_for_monitor(true);
    if (!cap) {
        std::fprintf(stderr, "capture: %s\n", cap.error().message.c_str());
        return 1;
    }
    const auto area = cap->grabber->area();
    const std::uint32_t fps = 30;
    const auto log_dir = std::filesystem::temp_directory_path() / ("velkaro_bench_capture_" + std::to_string(getpid()));
    std::filesystem::create_directories(log_dir);
    recording::VideoCommandSettings video;
    video.ffmpeg = *ff;
    video.path = recording::CapturePathKind::Pipe;
    video.encoder = "libx264";
    video.quality = quality;
    video.fps = fps;
    video.canvas_width = area.width;
    video.canvas_height = area.height;
    video.pipe_fps = fps;
    video.output = log_dir / "bench_video.mkv";
    // --pipe bgra: the command of a build without the capture's conversion (BGRA in,
    // the encoder's own conversion, the same colour tags).
    const capture::PipePixels pixels =
        pipe == "bgra" ? capture::PipePixels::Bgra : recording::pipe_pixels(video);
    platform::Command cmd = recording::build_video_command(video, pixels);
    cmd.args.insert(cmd.args.begin(), {"-hide_banner", "-loglevel", "error", "-nostats"});
    cmd.stderr_mode = platform::Stdio::Inherit;
    std::fprintf(stderr, "encoder command: %s\n", recording::command_line_text(cmd).c_str());
    auto child = platform::spawn(cmd);
    if (!child) {
        std::fprintf(stderr, "capture: %s\n", child.error().message.c_str());
        return 1;
    }
    // As the recorder does: the encoder keeps up with the capture on a busy machine.
    const auto encoder_priority = platform::raise_process_for_timing(child->pid());
    std::fprintf(stderr, "encoder scheduling: %s\n", encoder_priority.how.c_str());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    double cpu0 = cpu_seconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    std::thread stopper([stop, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop->store(true);
    });
    InputLogRun logging;
    if (input_log != "off") logging.start(input_log == "journal", rate, stop, log_dir);
    capture::WgcCapture c = std::move(*cap);
    // The panel: the windows' contents kept first, as the recorder does before its HUD
    // shows, then a 260x40 window at (40, 40) left out of every frame.
    std::unique_ptr<platform::WindowContentsHold> hold;
    Display* panel_dpy = nullptr;
    Window panel_win = 0;
    if (panel) {
        auto h = platform::WindowContentsHold::take();
        if (!h) {
            std::fprintf(stderr, "capture: %s\n", h.error().message.c_str());
            return 1;
        }
        hold = std::move(*h);
        panel_dpy = XOpenDisplay(nullptr);
        XSetWindowAttributes at{};
        at.override_redirect = True;
        at.background_pixel = 0xff00ff;
        panel_win = XCreateWindow(panel_dpy, DefaultRootWindow(panel_dpy), 40, 40, 260, 40, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel, &at);
        XMapRaised(panel_dpy, panel_win);
        XSync(panel_dpy, False);
        c.left_out = [panel_win] { return platform::LeftOut{{panel_win}, {}}; };
    }
    capture::PacingInput in;
    in.next_frame = [&c] { return capture::latest_frame_bgra(c); };
    in.stop = stop;
    in.fps = fps;
    auto stats = capture::wgc_pacing_writer(in, child->take_stdin(), area.width, area.height, pixels);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    stopper.join();
    logging.join();
    child->wait_for(std::chrono::seconds(30));
    std::filesystem::remove_all(log_dir);
    double enc = cpu_seconds(RUSAGE_CHILDREN);
    std::uint64_t missing = stats.expected > stats.written ? stats.expected - stats.written : 0;
    if (panel_dpy) XCloseDisplay(panel_dpy);
    std::printf("size: %ux%u\n", area.width, area.height);
    std::printf("panel: %s\n", panel ? "left out" : "none");
    std::printf("pipe: %s, quality %s\n", std::string(capture::pipe_pixel_format_name(pixels)).c_str(), quality.c_str());
    std::printf("frames: %llu\n", static_cast<unsigned long long>(stats.written));
    std::printf("fresh_captures: %llu\n", static_cast<unsigned long long>(stats.new_frames));
    std::printf("late_wakeups: %llu\n", static_cast<unsigned long long>(stats.late_wakeups));
    std::printf("overruns: %llu\n", static_cast<unsigned long long>(stats.overruns));
    std::printf("encoder_waits: %llu\n", static_cast<unsigned long long>(stats.encoder_waits));
    std::printf("caught_up: %llu\n", static_cast<unsigned long long>(stats.repeated));
    std::printf("missing_at_stop: %llu\n", static_cast<unsigned long long>(missing));
    std::printf("dropped: %llu\n", static_cast<unsigned long long>(stats.repeated + missing));
    std::printf("encoder_cpu_per_second: %.3f\n", enc / wall);
    std::printf("cpu_per_second: %.3f\n", cpu / wall);
    if (input_log != "off") {
        std::printf("input_log: %s, %d events/s, %zu events\n", input_log.c_str(), rate, logging.events);
        std::printf("collector_cpu_per_second: %.4f\n", logging.collector_cpu / wall);
        if (input_log == "journal") {
            std::printf("journal_writer_cpu_per_second: %.4f\n", logging.writer_cpu / wall);
            std::printf("journal_bytes: %ju\n", logging.journal_bytes);
        }
    }
    return 0;
}
