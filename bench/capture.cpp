// Captures the 1920x1080 screen at 30 fps for 60 s into an FFmpeg child (libx264) through
// the frame pacing thread, and reports frames, drops and CPU use.
//
//   build/bench/capture [seconds]       (DISPLAY must name a running X server)
//
// "dropped" counts frame slots that got a repeated picture because the capture thread
// was late (catch-up writes) plus frames missing at the stop; "cpu_per_second" is the
// capture process's own CPU seconds per captured second, "encoder_cpu_per_second" the
// FFmpeg child's.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "capture/wgc_capture.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"

using namespace velkaro;

namespace {
double cpu_seconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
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
    platform::Command cmd(*ff, {"-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                std::to_string(area.width) + "x" + std::to_string(area.height), "-framerate",
                                std::to_string(fps), "-i", "pipe:0", "-c:v", "libx264", "-preset", "ultrafast",
                                "-pix_fmt", "yuv420p", "-f", "null", "-"});
    cmd.stdin_mode = platform::Stdio::Pipe;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Inherit;
    auto child = platform::spawn(cmd);
    if (!child) {
        std::fprintf(stderr, "capture: %s\n", child.error().message.c_str());
        return 1;
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    double cpu0 = cpu_seconds(RUSAGE_SELF);
    auto t0 = std::chrono::steady_clock::now();
    std::thread stopper([stop, seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop->store(true);
    });
    capture::WgcCapture c = std::move(*cap);
    capture::PacingInput in;
    in.next_frame = [&c] { return capture::latest_frame_bgra(c); };
    in.stop = stop;
    in.fps = fps;
    auto stats = capture::wgc_pacing_writer(in, child->take_stdin(), area.width, area.height);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    stopper.join();
    child->wait_for(std::chrono::seconds(30));
    double enc = cpu_seconds(RUSAGE_CHILDREN);
    std::uint64_t missing = stats.expected > stats.written ? stats.expected - stats.written : 0;
    std::printf("size: %ux%u\n", area.width, area.height);
    std::printf("frames: %llu\n", static_cast<unsigned long long>(stats.written));
    std::printf("fresh_captures: %llu\n", static_cast<unsigned long long>(stats.new_frames));
    std::printf("dropped: %llu\n", static_cast<unsigned long long>(stats.repeated + missing));
    std::printf("encoder_cpu_per_second: %.3f\n", enc / wall);
    std::printf("cpu_per_second: %.3f\n", cpu / wall);
    return 0;
}
