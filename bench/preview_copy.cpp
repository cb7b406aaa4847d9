// The editor's smooth-playback copy of a recording, built as the editor asks for it
// (`proxy_build`) from a copy of the recording in a scratch folder: its size against the
// recording's, the build's time, the processor time and the largest resident
// memory of its FFmpeg children. Usage: preview_copy <recording>. Standard output carries
// only `name: value` lines, `copy_vs_recording` last; logs go to standard error.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "media/proxy.h"
#include "recording/video_encoder.h"
#include "util/log.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace velkaro;

int main(int argc, char** argv) {
    set_log_console(LogConsole::Stderr);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <recording>\n", argv[0]);
        return 2;
    }
    auto ffmpeg = bench::ffmpeg_or_say();
    if (!ffmpeg) return 1;
    const auto dir = bench::scratch_dir("bench_preview_copy");
    const auto video = dir / fs::path(argv[1]).filename();
    std::error_code ec;
    fs::copy_file(argv[1], video, ec);
    if (ec) {
        std::fprintf(stderr, "cannot copy %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    (void)recording::detect_video_encoder(*ffmpeg);  // its probes are not the build's
    media::ProxyHooks hooks;
    hooks.emit = [](const Json&) {};
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = std::chrono::steady_clock::now();
    auto built = media::proxy_build(video.string(), hooks);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    if (!built) {
        std::fprintf(stderr, "the copy was not built: %s\n", built.error().message.c_str());
        fs::remove_all(dir, ec);
        return 1;
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    const double recording_mb = static_cast<double>(fs::file_size(video)) / 1e6, copy_mb = static_cast<double>(fs::file_size(*built)) / 1e6;
    std::printf("recording_mb: %.1f\n", recording_mb);
    std::printf("copy_mb: %.1f\n", copy_mb);
    std::printf("build_s: %.1f\n", secs);
    std::printf("build_cpu_s: %.1f\n", cpu);
    std::printf("largest_child_mb: %.0f\n", static_cast<double>(after.ru_maxrss) / 1024.0);
    std::printf("copy_vs_recording: %.2f\n", copy_mb / recording_mb);
    fs::remove_all(dir, ec);
    return 0;
}
