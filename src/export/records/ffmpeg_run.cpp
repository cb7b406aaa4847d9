// One FFmpeg run of the export with its progress: the child spawned with its error output piped,
// "time=" lines turned into the context's progress, the cancel polled, the last lines kept for
// the error.
#include "export/records/ffmpeg_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <re2/re2.h>

#include "export/records/export_context.h"
#include "export/records/export_log.h"
#include "media_io/ffmpeg_cause.h"
#include "platform/process.h"

namespace velkaro::exporting {

Result<void> run_ffmpeg_with_progress(const std::string& ffmpeg, const std::vector<std::string>& args, double total,
                                      const std::string& step, FfmpegProgressStyle style, const ExportContext* context) {
    const ContextOrCall ctx(context);
    // A run whose progress is followed has its time told twice a second, also when it is
    // told to say errors only (which silences it otherwise).
    std::vector<std::string> all = args;
    if (total > 0 || ctx->progress.ffmpeg_time)
        for (std::size_t i = 0; i + 1 < all.size(); ++i)
            if (all[i] == "-v" && (all[i + 1] == "error" || all[i + 1] == "warning" || all[i + 1] == "quiet")) {
                all.insert(all.begin() + static_cast<std::ptrdiff_t>(i) + 2, {"-stats", "-stats_period", "0.5"});
                break;
            }
    platform::Command cmd(ffmpeg, all);
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    cmd.nice = style.nice;
    auto child = platform::spawn(cmd);
    if (!child) return fail("Spawn: {}", child.error().message);
    auto err = child->take_stderr();
    if (!err) {
        child->kill_group();
        return fail("Failed to capture stderr");
    }
    std::mutex mu;
    std::deque<std::string> tail;
    std::thread reader([&, fd = std::move(err)]() mutable {
        static const RE2 time_re(R"(time=(\d+):(\d+):(\d+(?:\.\d+)?))");
        platform::for_each_line(fd.get(), [&](std::string_view raw) {
            std::string line(raw);
            int hh = 0, mm = 0;
            double ss = 0;
            if (RE2::PartialMatch(line, time_re, &hh, &mm, &ss)) {
                double t = hh * 3600.0 + mm * 60.0 + ss;
                if (total > 0) ctx->progress(step, std::clamp(t / total * style.top_percent, 0.0, style.top_percent));
                if (ctx->progress.ffmpeg_time) ctx->progress.ffmpeg_time(t);
            }
            // What FFmpeg always prints (banner, inputs, stream mapping, progress) is no cause.
            if (media_io::is_ffmpeg_noise_line(line)) return true;
            std::lock_guard l(mu);
            tail.push_front(std::move(line));
            if (tail.size() > 32) tail.pop_back();
            return true;
        });
    });
    std::optional<platform::ExitStatus> status;
    bool cancelled = false;
    for (;;) {
        auto w = child->wait_for(std::chrono::milliseconds(100));
        if (!w) {
            child->kill_group();
            reader.join();
            return fail("Wait: {}", w.error().message);
        }
        if (*w) {
            status = **w;
            break;
        }
        if (ctx->cancelled()) {
            logger()->info("[AutoZoom] export cancelled by user during ffmpeg step");
            child->kill_group();
            cancelled = true;
            break;
        }
    }
    reader.join();
    if (cancelled) return fail("cancelled");
    if (!status->success()) {
        std::string stream;
        for (auto it = tail.rbegin(); it != tail.rend(); ++it) stream += *it + "\n";
        // The lines that say what failed (else the last ones), newest first.
        auto lines = media_io::ffmpeg_cause_lines(stream, 8);
        std::reverse(lines.begin(), lines.end());
        std::string text;
        const char* joint = style.tail_only_error ? "\n" : " | ";
        for (auto& l : lines) text += (text.empty() ? "" : joint) + l;
        // a failure always says something, also when FFmpeg wrote nothing
        if (!style.tail_only_error || text.empty()) return fail("FFmpeg failed ({}): {}", status->describe(), text);
        return fail("{}", text);
    }
    return {};
}

}  // namespace velkaro::exporting
