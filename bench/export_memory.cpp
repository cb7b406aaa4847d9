// The memory an export leaves behind, in one process as the headless program runs them
// (one heap for all threads, as the program's main sets): VELKARO_BENCH_EXPORTS (100
// unless set) exports of a 3-second edit of the generated 60-second 1080p recording
// (smart zoom, the cursor drawn, a caption), the process's PSS at rest after each tenth
// and each export's wall time; then the same edit read with a 300 MB input log, its peak
// resident memory over the rest before it, and its PSS at rest after. At rest means the
// export's threads have ended (the process has the threads it had before the first
// export, or 10 s have passed) and 300 ms more. Standard output carries only
// `name: value` lines; the last, the headline, is what the first export kept: the PSS at
// rest after it less the PSS at rest before it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "compositing/burn_in.h"
#include "export/records/export_context.h"
#include "export/render/burn_in_plan.h"
#include "export/workflow/workflow.h"
#include "platform/heap.h"
#include "util/log.h"
#include "generated_session.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace velkaro;

// One "Name:   123 kB" figure of a /proc/self file, in MB; -1 when it is not there.
static double proc_mb(const char* file, const char* name) {
    std::ifstream in(file);
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::atof(line.c_str() + key.size()) / 1024.0;
    return -1;
}
static double pss_mb() { return proc_mb("/proc/self/smaps_rollup", "Pss"); }
static double rss_mb() { return proc_mb("/proc/self/smaps_rollup", "Rss"); }
static double anon_mb() { return proc_mb("/proc/self/smaps_rollup", "Anonymous"); }
static int thread_count() { return static_cast<int>(proc_mb("/proc/self/status", "Threads") * 1024.0 + 0.5); }
static double peak_mb() { return proc_mb("/proc/self/status", "VmHWM"); }
// Starts the peak resident figure again from the present one.
static void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The threads of the process before its first export.
static int g_threads_at_start = 0;

// PSS once the export's threads have wound down.
static double rest_pss() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > g_threads_at_start && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return pss_mb();
}

// A log of `bytes` or a little more: pointer moves with their window and program over the
// recording's minute, a click every 500 events.
static std::uintmax_t write_large_log(const fs::path& path, std::uintmax_t bytes) {
    std::ofstream log(path);
    log << "[";
    const std::size_t n = 2'600'000;
    std::string buf;
    for (std::size_t i = 0; i < n; ++i) {
        const auto t = i * (bench::kSessionSeconds * 1000ULL) / n;
        const int x = 200 + int(i * 37 % 1500), y = 150 + int(i * 23 % 800);
        buf += fmt::format(R"({}{{"t":{},"x":{},"y":{},"type":"{}","win":"Terminal - ~/work/project: make -j8 build and test {}","proc":"xterm"}})", i ? "," : "", t, x, y,
                           i % 500 == 0 ? "click" : "move", i % 97);
        if (buf.size() > (1 << 20)) {
            log << buf;
            buf.clear();
        }
        if (static_cast<std::uintmax_t>(log.tellp()) + buf.size() > bytes && i % 500 == 499) break;
    }
    log << buf << "]";
    log.close();
    return fs::file_size(path);
}

int main() {
    platform::keep_one_heap();
    set_log_console(LogConsole::Stderr);
    auto ffmpeg = bench::ffmpeg_or_say();
    if (!ffmpeg) return 1;
    int exports = 100;
    if (const char* n = std::getenv("VELKARO_BENCH_EXPORTS")) exports = std::max(10, std::atoi(n));
    auto dir = bench::scratch_dir("bench_export_memory");
    if (!bench::generate_session(*ffmpeg, dir)) return 1;

    exporting::ExportJob job;
    job.base = bench::session_export(dir);
    job.trim_segments = {{20, 23}};
    export_options::TextExportConfig text;
    text.start = 0.5;
    text.end = 2.5;
    text.text = "What the recording shows here";
    text.font_size = 48;
    text.color = "#ffffff";
    text.pos_x = 0.5;
    text.pos_y = 0.85;
    job.user_texts = {text};
    exporting::BurnInInputs burn;
    burn.texts = job.user_texts;
    burn.font_path = compositing::default_caption_font();
    job.base.burn_in = exporting::decide_burn_in(burn);
    exporting::ExportContext context = exporting::call_context();
    exporting::detect_encoder(context, *ffmpeg);

    // With VELKARO_BENCH_FRAMEMD5 set to a folder, the first film's and the large log's film's
    // frame md5s are written there (first.framemd5, log.framemd5): the memory work must
    // leave the films as they were.
    const char* md5_dir = std::getenv("VELKARO_BENCH_FRAMEMD5");
    auto export_once = [&](exporting::ExportJob one, const char* md5_name = nullptr) {
        exporting::WorkflowSink sink;
        std::string end_event, end_payload;
        sink.progress = [](const std::string&, double, std::optional<double>) {};
        sink.warning = [](const std::string& w) { std::fprintf(stderr, "export warning: %s\n", w.c_str()); };
        sink.end = [&](const std::string& e, const Json& p) {
            end_event = e;
            end_payload = p.is_string() ? p.get<std::string>() : p.dump();
        };
        exporting::run_export_workflow(one, context, sink);
        if (end_event != "export-completed") {
            std::fprintf(stderr, "export failed: %s\n", end_payload.c_str());
            return false;
        }
        if (md5_dir && md5_name &&
            !bench::run(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-i", end_payload, "-f", "framemd5", (fs::path(md5_dir) / md5_name).string()}))
            return false;
        std::error_code ec;
        fs::remove(end_payload, ec);
        return true;
    };

    g_threads_at_start = thread_count();
    const double start = rest_pss();
    const double rss_start = rss_mb(), anon_start = anon_mb();
    std::printf("pss_start_mb: %.1f\n", start);
    std::printf("threads_start: %d\n", g_threads_at_start);
    double first = 0, after_ten = 0, last = 0;
    std::vector<double> walls;
    for (int i = 1; i <= exports; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!export_once(job, i == 1 ? "first.framemd5" : nullptr)) return 1;
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (i == 1) {
            std::printf("threads_end_of_first: %d\n", thread_count());
            first = rest_pss();
            std::printf("threads_after_first: %d\n", thread_count());
            std::printf("rss_kept_after_first_mb: %.1f\n", rss_mb() - rss_start);
            std::printf("anon_kept_after_first_mb: %.1f\n", anon_mb() - anon_start);
        }
        if (i % 10 == 0) {
            last = rest_pss();
            if (i == 10) after_ten = last;
            std::printf("pss_after_%d_mb: %.1f\n", i, last);
            std::fflush(stdout);
        }
    }
    std::printf("pss_after_first_mb: %.1f\n", first);
    std::printf("export_first_s: %.3f\n", walls.front());
    std::vector<double> later(walls.begin() + 1, walls.end());
    std::nth_element(later.begin(), later.begin() + later.size() / 2, later.end());
    std::printf("export_median_s: %.3f\n", later[later.size() / 2]);

    // The large log: its export's peak over the rest before it.
    const auto log_path = dir / "large_mouse.json";
    const double log_mb = double(write_large_log(log_path, 300ULL << 20)) / 1048576.0;
    auto large = job;
    large.base.mouse_log_path = log_path.string();
    const double before = rest_pss();
    reset_peak();
    const double rss_before = peak_mb();
    if (!export_once(large, "log.framemd5")) return 1;
    const double peak = peak_mb();
    const double after = rest_pss();
    std::printf("log_mb: %.1f\n", log_mb);
    std::printf("log_rest_before_mb: %.1f\n", before);
    std::printf("log_peak_over_rest_mb: %.1f\n", peak - rss_before);
    std::printf("log_rest_after_mb: %.1f\n", after);
    std::printf("log_peak_over_log_size: %.2f\n", (peak - rss_before) / log_mb);
    std::printf("growth_after_first_ten_mb: %.1f\n", last - after_ten);
    std::printf("kept_after_one_export_mb: %.1f\n", first - start);
    fs::remove_all(dir);
    return 0;
}
