// What the export benches share: a child run to its end (its failure told on standard
// error), the processor seconds of this process and its ended children, the generated
// 60-second 1920x1080 30 fps recording with sound and its input log (a click every 2.5 s
// among moves every 100 ms), and the export settings they render it with.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "export/segment/segment.h"
#include "platform/process.h"

namespace velkaro::bench {

inline bool run(const std::string& prog, std::vector<std::string> args) {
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

// Processor seconds used so far: this process's own and its ended children's.
inline std::pair<double, double> cpu_seconds() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto secs = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return {secs(self), secs(children)};
}

// The generated recording's length in seconds; the benches that take another length
// read it from VELKARO_BENCH_SECONDS (session_seconds()).
inline constexpr int kSessionSeconds = 60;
inline int session_seconds() {
    if (const char* s = std::getenv("VELKARO_BENCH_SECONDS")) return std::clamp(std::atoi(s), 10, 3600);
    return kSessionSeconds;
}

// Writes `dir`/rec.mp4 and `dir`/rec_mouse.json; false when FFmpeg failed.
inline bool generate_session(const std::string& ffmpeg, const std::filesystem::path& dir) {
    std::fprintf(stderr, "generating the recording in %s ...\n", dir.c_str());
    const int seconds = session_seconds();
    const std::string secs = std::to_string(seconds);
    if (!run(ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + secs,
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + secs, "-c:v", "libx264",
                      "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (dir / "rec.mp4").string()}))
        return false;
    std::ofstream log(dir / "rec_mouse.json");
    log << "[";
    for (int i = 0; i <= seconds * 10; ++i) {
        const int t = i * 100;
        const int x = 200 + (i * 37) % 1500, y = 150 + (i * 23) % 800;
        const char* type = i % 25 == 0 ? "click" : "move";
        log << (i ? "," : "") << fmt::format(R"({{"t":{},"x":{},"y":{},"type":"{}"}})", t, x, y, type);
    }
    log << "]";
    return static_cast<bool>(log);
}

// The generated recording in `dir` exported as the benches time it: 16:9, smart zoom,
// the cursor drawn into the frames, no progress lines.
inline exporting::SegmentParams session_export(const std::filesystem::path& dir) {
    exporting::SegmentParams sp;
    sp.video_path = (dir / "rec.mp4").string();
    sp.mouse_log_path = (dir / "rec_mouse.json").string();
    sp.aspect = "16:9";
    sp.smart_zoom = true;
    sp.composite_cursor = true;
    sp.emit_progress = false;
    return sp;
}

// The reference encode our exports are held to: the recording in `dir` as a person would
// encode it by hand (`ffmpeg -i rec.mp4 -c:v libx264 -preset medium -crf 21 -c:a aac`),
// into `dir`/reference.mp4; false when FFmpeg failed.
inline bool reference_encode(const std::string& ffmpeg, const std::filesystem::path& dir) {
    return run(ffmpeg, {"-nostdin", "-v", "error", "-y", "-i", (dir / "rec.mp4").string(), "-c:v", "libx264", "-preset",
                        "medium", "-crf", "21", "-c:a", "aac", (dir / "reference.mp4").string()});
}

}  // namespace velkaro::bench
