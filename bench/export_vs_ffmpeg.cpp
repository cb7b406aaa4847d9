// Our export of a 60-second 1920x1080 30 fps recording (input log, default effects, 60 fps
// output) against plain FFmpeg decoding the same file and encoding it with the same
// encoder settings at the same output rate. Also times the encoder alone on our export's
// own frames, fed raw through a pipe with the pipeline's exact encoder arguments: the
// floor our pipeline can reach. The same recording is also exported as an edit of three
// trims ([0,20], [20,40], [40,60]) through the whole workflow. Each figure is the best of
// three runs, the runs alternating. The reference encode of the recording (`-c:v libx264
// -preset medium -crf 21 -c:a aac`) gives the processor time our export is held to.
// Standard output carries only the figure lines: encoder_only_s, ours_s, ffmpeg_s, ratio,
// edit_s, edit_ratio, realtime_x (the recording's length over our export's time),
// ours_cpu_s, reference_cpu_s, cpu_vs_reference, floor_ratio_paired_median (the middle
// round's export over the encoder alone run right after it) and, last, floor_ratio (the
// best export over the best encoder alone); logs go to standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "export/render/pipeline_args.h"
#include "export/segment/segment.h"
#include "export/workflow/workflow.h"
#include "platform/fd_io.h"
#include "platform/process.h"
#include "util/log.h"
#include "generated_session.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace velkaro;
using bench::cpu_seconds;
using bench::run;

// Seconds the encoder takes, run with the pipeline's exact arguments and fed through a
// pipe as the pipeline feeds it, to encode our export's own frames: a second FFmpeg
// decodes them to raw yuv420p and this process hands them across a frame at a time.
static std::optional<double> encoder_only(const std::string& ffmpeg, const fs::path& video, const fs::path& out) {
    platform::Command dec(ffmpeg, {"-nostdin", "-v", "error", "-i", video.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                   "pipe:1"});
    dec.stdin_mode = platform::Stdio::Null;
    dec.stdout_mode = platform::Stdio::Pipe;
    platform::Command enc(ffmpeg, exporting::encoder_args("libx264", 1920, 1080, 60, "file:" + out.string()));
    enc.stdin_mode = platform::Stdio::Pipe;
    enc.stdout_mode = platform::Stdio::Null;
    const auto t0 = std::chrono::steady_clock::now();
    auto d = platform::spawn(dec);
    if (!d) {
        std::fprintf(stderr, "encoder-only run: %s\n", d.error().message.c_str());
        return std::nullopt;
    }
    auto e = platform::spawn(enc);
    if (!e) {
        std::fprintf(stderr, "encoder-only run: %s\n", e.error().message.c_str());
        return std::nullopt;
    }
    auto from = d->take_stdout();
    auto to = e->take_stdin();
    ::fcntl(from.get(), F_SETPIPE_SZ, 1 << 20);  // as the pipeline's pipes
    ::fcntl(to.get(), F_SETPIPE_SZ, 1 << 20);
    // Whole frames, each lent to the encoder's pipe and refilled once it has been read,
    // as the pipeline's writer does.
    const std::size_t frame = std::size_t{1920} * 1080 * 3 / 2;
    std::vector<std::vector<std::uint8_t>> bufs(3, std::vector<std::uint8_t>(frame));
    std::vector<std::uint64_t> ends(bufs.size(), 0);
    platform::PipeLender lender(to.get());
    bool ok = true;
    for (std::size_t f = 0; ok; ++f) {
        const std::size_t k = f % bufs.size();
        while (ends[k] > lender.taken()) std::this_thread::yield();  // not reached: one frame fills the pipe
        if (!platform::read_exact(from.get(), bufs[k].data(), frame)) break;
        auto sent = lender.send(bufs[k].data(), frame);
        ok = sent.has_value();
        ends[k] = ok && *sent ? lender.sent() : 0;
    }
    lender.wait_taken();
    to.reset();
    auto ds = d->wait_for(std::chrono::minutes(10));
    auto es = e->wait_for(std::chrono::minutes(10));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok || !ds || !*ds || !(*ds)->success() || !es || !*es || !(*es)->success()) {
        std::fprintf(stderr, "encoder-only run failed\n");
        return std::nullopt;
    }
    return secs;
}

// The encoder's arguments after its raw-frame input: what it does to the frames.
static std::vector<std::string> encoder_output_args(const fs::path& out) {
    const auto enc = exporting::encoder_args("libx264", 1920, 1080, 60, out.string());
    auto at = std::find(enc.begin(), enc.end(), "pipe:0");
    return {at == enc.end() ? enc.end() : at + 1, enc.end()};
}

int main() {
    set_log_console(LogConsole::Stderr);
    auto ffmpeg = bench::ffmpeg_or_say();
    if (!ffmpeg) return 1;
    auto dir = bench::scratch_dir("bench_export");
    auto video = dir / "rec.mp4";
    if (!bench::generate_session(*ffmpeg, dir)) return 1;

    exporting::SegmentParams sp = bench::session_export(dir);
    exporting::ExportJob job;
    job.base = sp;
    job.trim_segments = {{0, 20}, {20, 40}, {40, 60}};
    job.loudness_norm = false;  // the edit's own cost: segments and their join

    double ours = 1e9, plain = 1e9, edit = 1e9, floor_s = 1e9, ours_cpu = 1e9, ref_cpu = 1e9;
    std::vector<double> paired;  // each round's export over the encoder alone right after it
    for (int round = 0; round < 3; ++round) {
        auto cpu0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        auto r = exporting::export_segment(sp);
        auto cpu1 = cpu_seconds();
        std::fprintf(stderr, "processor seconds, ours: %.1f in this process, %.1f in FFmpeg\n", cpu1.first - cpu0.first,
                     cpu1.second - cpu0.second);
        ours_cpu = std::min(ours_cpu, cpu1.first - cpu0.first + cpu1.second - cpu0.second);
        const double ours_now = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ours = std::min(ours, ours_now);
        if (!r.success) {
            std::fprintf(stderr, "export failed: %s\n", r.error.value_or("?").c_str());
            return 1;
        }

        auto floor = encoder_only(*ffmpeg, *r.path, dir / "encoder_only.mp4");
        if (!floor) return 1;
        floor_s = std::min(floor_s, *floor);
        paired.push_back(ours_now / *floor);
        std::error_code ec;
        fs::remove(*r.path, ec);

        // Same encoder settings, but reading the file directly instead of raw frames.
        std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-i", video.string(), "-vf", "fps=60"};
        for (auto& a : encoder_output_args(dir / "plain.mp4")) args.push_back(a);
        t0 = std::chrono::steady_clock::now();
        if (!run(*ffmpeg, args)) return 1;
        plain = std::min(plain, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

        const double ref0 = cpu_seconds().second;
        if (!bench::reference_encode(*ffmpeg, dir)) return 1;
        ref_cpu = std::min(ref_cpu, cpu_seconds().second - ref0);

        std::string end_event, end_payload;
        exporting::WorkflowSink sink;
        sink.progress = [](const std::string&, double, std::optional<double>) {};
        sink.warning = [](const std::string& w) { std::fprintf(stderr, "edit warning: %s\n", w.c_str()); };
        sink.end = [&](const std::string& e, const Json& p) {
            end_event = e;
            end_payload = p.is_string() ? p.get<std::string>() : p.dump();
        };
        auto edit_job = job;
        t0 = std::chrono::steady_clock::now();
        exporting::run_export_workflow(edit_job, exporting::call_context(), sink);
        edit = std::min(edit, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (end_event != "export-completed") {
            std::fprintf(stderr, "edit export failed: %s\n", end_payload.c_str());
            return 1;
        }
        fs::remove(end_payload, ec);
    }

    std::printf("encoder_only_s: %.2f\n", floor_s);
    std::printf("ours_s: %.2f\n", ours);
    std::printf("ffmpeg_s: %.2f\n", plain);
    std::printf("ratio: %.3f\n", ours / plain);
    std::printf("edit_s: %.2f\n", edit);
    std::printf("edit_ratio: %.3f\n", edit / ours);
    std::printf("realtime_x: %.2f\n", bench::kSessionSeconds / ours);
    std::printf("ours_cpu_s: %.1f\n", ours_cpu);
    std::printf("reference_cpu_s: %.1f\n", ref_cpu);
    std::printf("cpu_vs_reference: %.3f\n", ours_cpu / ref_cpu);
    // On a machine whose load drifts, the best of each side can come from different
    // moments; the ratio within a round, its two runs back to back, cannot.
    std::sort(paired.begin(), paired.end());
    std::printf("floor_ratio_paired_median: %.3f\n", paired[paired.size() / 2]);
    std::printf("floor_ratio: %.3f\n", ours / floor_s);
    fs::remove_all(dir);
    return 0;
}
