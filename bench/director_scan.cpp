// Director scan benchmark: a generated 10-minute 1920x1080 30 fps screen recording (text
// slides that change every 20 s, every third one dense with text) with an input log of
// 300 clicks and some typing, scanned with keyframes on all cores. Prints duration_s,
// ocr_jobs, scan_s and, last, scan_realtime_ratio (scan time over the recording's length).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "director/scan/scan.h"
#include "media_io/ffmpeg_child.h"
#include "util/json.h"
#include "util/log.h"
#include "scratch.h"

using namespace velkaro;
namespace fs = std::filesystem;

namespace {

constexpr int kSlides = 30;
constexpr int kSlideSeconds = 20;
constexpr const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

bool ffmpeg_run(const std::string& ffmpeg, std::vector<std::string> args) {
    platform::Command cmd(ffmpeg, std::move(args));
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(std::move(cmd), std::chrono::minutes(20), "bench");
    if (out && out->exit_code != 0) std::fprintf(stderr, "%s\n", out->stderr_text().c_str());
    return out && out->exit_code == 0;
}

void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// One slide per second in a 30-frame video, then each held for 20 s at 30 fps.
bool make_recording(const std::string& ffmpeg, const fs::path& dir, const fs::path& video) {
    static const char* kWords[] = {"项目", "设置", "导出", "报告", "Settings", "Export", "Timeline", "Review",
                                   "任务", "完成", "Project", "Budget", "Quarter", "用户", "Dashboard", "Preview"};
    std::string chain;
    for (int s = 0; s < kSlides; ++s) {
        const bool dense = s % 3 == 2;
        std::string body;
        const int lines = dense ? 22 : 5;
        for (int l = 0; l < lines; ++l) {
            for (int w = 0; w < (dense ? 9 : 4); ++w) body += std::string(kWords[(s * 7 + l * 3 + w) % 16]) + " ";
            body += fmt::format("{}\n", s * 100 + l);
        }
        write_file(dir / fmt::format("title{}.txt", s), fmt::format("第 {} 页 Slide {} 概览", s + 1, s + 1));
        write_file(dir / fmt::format("body{}.txt", s), body);
        chain += fmt::format(
            "{}drawtext=fontfile={}:textfile={}:fontsize=44:fontcolor=black:x=120:y=60:enable='eq(n,{})',"
            "drawtext=fontfile={}:textfile={}:fontsize={}:fontcolor=0x202020:x=120:y=160:line_spacing=12:enable='eq(n,{})'",
            chain.empty() ? "" : ",", kFont, (dir / fmt::format("title{}.txt", s)).string(), s, kFont,
            (dir / fmt::format("body{}.txt", s)).string(), dense ? 26 : 34, s);
    }
    const auto slides = dir / "slides.mp4";
    if (!ffmpeg_run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                             fmt::format("color=c=white:s=1920x1080:r=1:d={}", kSlides), "-vf", chain, "-c:v", "libx264",
                             "-preset", "ultrafast", "-qp", "0", slides.string()}))
        return false;
    return ffmpeg_run(ffmpeg, {"-v", "error", "-y", "-i", slides.string(), "-vf",
                               fmt::format("setpts={}*PTS", kSlideSeconds), "-r", "30", "-c:v", "libx264", "-preset",
                               "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", video.string()});
}

void write_log(const fs::path& log) {
    std::mt19937 rng(424242);
    std::uniform_int_distribution<int> x(100, 1800), y(80, 1000);
    Json events = Json::array();
    for (int i = 0; i < 300; ++i) {
        const double t = 1000.0 + i * 1990.0 + (i % 7) * 37;
        events.push_back({{"t", t}, {"type", "click"}, {"x", x(rng)}, {"y", y(rng)}, {"uin", fmt::format("Item {}", i)},
                          {"uir", "button"}, {"win", fmt::format("Slides - page {}", i / 10)}, {"proc", "viewer.exe"}});
        if (i % 10 == 5) {
            for (int k = 0; k < 8; ++k) events.push_back({{"t", t + 200 + k * 90}, {"type", "keydown"}, {"key", 30 + k}});
            events.push_back({{"t", t + 1000}, {"type", "typed"}, {"text", fmt::format("note {}", i)}, {"win", "Notes"}});
        }
    }
    write_file(log, events.dump());
}

}  // namespace

int main() {
    set_log_console(LogConsole::None);
    auto ffmpeg = bench::ffmpeg_or_say("ffmpeg not found");
    if (!ffmpeg) return 1;
    const fs::path dir = bench::scratch_dir("bench_director");
    const fs::path video = dir / "talk.mp4";
    if (!make_recording(*ffmpeg, dir, video)) {
        std::fprintf(stderr, "could not make the recording\n");
        return 1;
    }
    write_log(dir / "talk_mouse.json");

    std::uint64_t ocr_jobs = 0;
    const auto start = std::chrono::steady_clock::now();
    auto reply = director::ai_director_run_with(*ffmpeg, {video.string(), true, false, std::nullopt, false},
                                                [&](std::string_view phase, std::uint64_t, std::uint64_t total) {
                                                    if (phase == "ocr") ocr_jobs = total;
                                                });
    const double scan_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!reply) {
        std::fprintf(stderr, "scan failed: %s\n", reply.error().message.c_str());
        return 1;
    }
    const double duration = (*reply)["video"]["duration"].get<double>();
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("duration_s: %.1f\n", duration);
    std::printf("ocr_jobs: %llu\n", static_cast<unsigned long long>(ocr_jobs));
    std::printf("scan_s: %.2f\n", scan_s);
    std::printf("scan_realtime_ratio: %.4f\n", scan_s / duration);
    return 0;
}
