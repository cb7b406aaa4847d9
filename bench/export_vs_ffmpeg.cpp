// Our export of a 60-second 1920x1080 30 fps recording (input log, default effects, 60 fps
// output) against plain FFmpeg decoding the same file and encoding it with the same
// encoder settings at the same output rate. Prints ours_s, ffmpeg_s and, last, ratio.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "auto_zoom/export/pipeline_args.h"
#include "auto_zoom/export/segment.h"
#include "platform/process.h"
#include "recording/ffmpeg_child.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using namespace velkaro;

static bool run(const std::string& prog, std::vector<std::string> args) {
    platform::WaitOptions o;
    o.timeout = std::chrono::minutes(10);
    platform::Command c(prog, std::move(args));
    c.stdout_mode = platform::Stdio::Null;
    auto r = platform::run_to_completion(c, o);
    if (!r || !r->status.success()) {
        std::fprintf(stderr, "%s failed: %s\n", prog.c_str(), r ? r->stderr_text().c_str() : r.error().message.c_str());
        return false;
    }
    return true;
}

int main() {
    auto ffmpeg = recording::find_ffmpeg();
    if (!ffmpeg) {
        std::fprintf(stderr, "FFmpeg not found\n");
        return 1;
    }
    auto dir = fs::temp_directory_path() / temp_file_name("bench_export");
    fs::create_directories(dir);
    auto video = dir / "rec.mp4";
    std::fprintf(stderr, "generating the recording in %s ...\n", dir.c_str());
    if (!run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-f",
                       "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset",
                       "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()}))
        return 1;
    {
        std::ofstream log(dir / "rec_mouse.json");
        log << "[";
        for (int i = 0; i <= 600; ++i) {
            int t = i * 100;
            int x = 200 + (i * 37) % 1500, y = 150 + (i * 23) % 800;
            const char* type = i % 25 == 0 ? "click" : "move";
            log << (i ? "," : "") << fmt::format(R"({{"t":{},"x":{},"y":{},"type":"{}"}})", t, x, y, type);
        }
        log << "]";
    }

    exporting::SegmentParams sp;
    sp.video_path = video.string();
    sp.mouse_log_path = (dir / "rec_mouse.json").string();
    sp.aspect = "16:9";
    sp.smart_zoom = true;
    sp.composite_cursor = true;
    sp.emit_progress = false;
    auto t0 = std::chrono::steady_clock::now();
    auto r = exporting::export_segment(sp);
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.success) {
        std::fprintf(stderr, "export failed: %s\n", r.error.value_or("?").c_str());
        return 1;
    }

    auto enc = exporting::encoder_args("libx264", 1920, 1080, 60, (dir / "plain.mp4").string());
    // Same encoder settings, but reading the file directly instead of raw frames.
    std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-i", video.string(), "-vf", "fps=60"};
    bool after_input = false;
    for (std::size_t i = 0; i < enc.size(); ++i) {
        if (enc[i] == "pipe:0") {
            after_input = true;
            continue;
        }
        if (after_input) args.push_back(enc[i]);
    }
    t0 = std::chrono::steady_clock::now();
    if (!run(*ffmpeg, args)) return 1;
    double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("ours_s: %.2f\n", ours);
    std::printf("ffmpeg_s: %.2f\n", plain);
    std::printf("ratio: %.3f\n", ours / plain);
    fs::remove_all(dir);
    return 0;
}
