// Stitch benchmark: eight 45-second 1080p30 H.264 + AAC clips (6 minutes in all), made
// before timing, joined by the stitcher's path that `stitch_media_clips` runs, and by
// FFmpeg's concat demuxer with the picture copied and the sound re-encoded (the least
// work that keeps the sound in sync).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "media/stitch.h"
#include "platform/process.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace velkaro;

namespace {

bool run(const std::string& ffmpeg, std::vector<std::string> args) {
    platform::Command c{ffmpeg, std::move(args)};
    platform::WaitOptions w;
    w.timeout = std::chrono::minutes(30);
    auto out = platform::run_to_completion(c, w);
    if (!out || !out->status.success()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", out ? out->stderr_text().c_str() : out.error().message.c_str());
        return false;
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    auto ffmpeg = bench::ffmpeg_or_say("no ffmpeg");
    if (!ffmpeg) return 1;
    const fs::path dir = bench::scratch_dir("bench_stitch");
    std::vector<std::string> clips;
    for (int i = 0; i < 8; ++i) {
        const fs::path p = dir / fmt::format("clip{}.mp4", i);
        if (!run(*ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           fmt::format("testsrc2=s=1920x1080:r=30:d=45,drawtext=text='{}':fontsize=200:x=100:y=100", i), "-f",
                           "lavfi", "-i", fmt::format("sine=f={}:r=48000:d=45", 300 + 50 * i), "-ac", "2", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", p.string()}))
            return 1;
        clips.push_back(p.string());
    }
    std::fprintf(stderr, "clips ready in %s\n", dir.c_str());

    const fs::path list = dir / "peer_list.txt";
    {
        std::ofstream out(list);
        for (const auto& c : clips) out << "file '" << c << "'\n";
    }
    // Alternating rounds on a shared machine; the best round of each counts.
    double ours = 1e9, peer = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        media::StitchOptions o;
        o.emit = [](const Json&) {};
        auto r = media::stitch_clips(clips, "source", {}, o);
        ours = std::min(ours, seconds_since(t0));
        if (!r) {
            std::fprintf(stderr, "stitch failed: %s\n", r.error().message.c_str());
            return 1;
        }
        std::error_code ec;
        fs::remove(r->output, ec);
        fs::remove(r->output + ".manifest.json", ec);
        t0 = std::chrono::steady_clock::now();
        if (!run(*ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c:v",
                           "copy", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", (dir / "peer.mp4").string()}))
            return 1;
        peer = std::min(peer, seconds_since(t0));
    }
    std::printf("ours_s: %.3f\n", ours);
    std::printf("ffmpeg_concat_s: %.3f\n", peer);
    std::printf("stitch_ratio: %.3f\n", ours / peer);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
